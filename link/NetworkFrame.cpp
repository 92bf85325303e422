/*
 * Judges a datagram by comparing the checksum of the bytes after its header with the little-endian
 * value stored in the header. A single datagram is judged in the two-argument constructor; several
 * go through MatchChecksums first, and each verdict is then passed to the constructor that takes a
 * flag. Both ways start from the same key, so they agree. The view keeps pointers into the
 * caller's bytes and copies nothing.
 */
#include "link/NetworkFrame.h"
#include "link/ByteOrder.h"
#include "link/FrameChecksum.h"

namespace {

// The datagrams whose payloads are summed together.
const DWORD kMatchedTogether = 16;

} // namespace

CNetworkFrame::CNetworkFrame(const unsigned char* pbyData, const DWORD& dwLength)
    : m_dwHeaderLength(kHeaderLength), m_bValid(false), m_pbyFrame(nullptr), m_pbyHeader(nullptr) {
    // Returning here leaves both pointers null and the frame invalid. It also keeps the payload
    // length below from wrapping under zero.
    if (pbyData == nullptr || dwLength < kHeaderLength) {
        return;
    }
    // Set before the verdict, so Frame and Kind still read the bytes of a frame whose checksum
    // does not match.
    m_pbyFrame = pbyData;
    m_pbyHeader = pbyData;
    const DWORD dwSum = Checksum(pbyData + m_dwHeaderLength, dwLength - m_dwHeaderLength);
    m_bValid = dwSum == LoadLe32(m_pbyHeader + kChecksumOffset);
}

CNetworkFrame::CNetworkFrame(const unsigned char* pbyData, const DWORD& dwLength, bool bChecksumMatches)
    : m_dwHeaderLength(kHeaderLength), m_bValid(false), m_pbyFrame(nullptr), m_pbyHeader(nullptr) {
    // Tested here too, so a true flag cannot make a null or short datagram valid.
    if (pbyData == nullptr || dwLength < kHeaderLength) {
        return;
    }
    m_pbyFrame = pbyData;
    m_pbyHeader = pbyData;
    m_bValid = bChecksumMatches;
}

CNetworkFrame::~CNetworkFrame() = default;

bool CNetworkFrame::IsValid() const {
    return m_bValid;
}

DWORD CNetworkFrame::Kind() const {
    return m_pbyHeader != nullptr ? LoadLe32(m_pbyHeader + kKindOffset) : 0;
}

const unsigned char* CNetworkFrame::Payload() const {
    return m_pbyFrame != nullptr ? m_pbyFrame + m_dwHeaderLength : nullptr;
}

const unsigned char* CNetworkFrame::Frame() const {
    return m_pbyFrame;
}

DWORD CNetworkFrame::Checksum(const unsigned char* pbyPayload, DWORD dwLength) {
    return ChecksumChain(pbyPayload, dwLength, kChecksumStartKey, 0);
}

void CNetworkFrame::MatchChecksums(const unsigned char* const* ppbyData, const DWORD* pdwLengths,
                                   DWORD dwCount, bool* pbMatches) {
    for (DWORD dwFirst = 0; dwFirst < dwCount; dwFirst += kMatchedTogether) {
        const DWORD dwGroup = dwCount - dwFirst < kMatchedTogether ? dwCount - dwFirst : kMatchedTogether;
        const unsigned char* apbyPayloads[kMatchedTogether];
        DWORD adwLengths[kMatchedTogether];
        DWORD adwSums[kMatchedTogether];
        DWORD adwFrames[kMatchedTogether]; // which datagram of the group each payload is
        DWORD dwPayloads = 0;
        for (DWORD i = 0; i < dwGroup; ++i) {
            const unsigned char* pbyData = ppbyData[dwFirst + i];
            const DWORD dwLength = pdwLengths[dwFirst + i];
            pbMatches[dwFirst + i] = false;
            // Datagrams without a full header keep the false set above and take no payload slot.
            // In the group that starts at 16, if datagram 17 is too short, slots 0 and 1 hold
            // datagrams 16 and 18, and adwFrames leads each sum back to its place in the whole
            // array.
            if (pbyData != nullptr && dwLength >= kHeaderLength) {
                apbyPayloads[dwPayloads] = pbyData + kHeaderLength;
                adwLengths[dwPayloads] = dwLength - kHeaderLength;
                adwFrames[dwPayloads] = dwFirst + i;
                ++dwPayloads;
            }
        }
        ChecksumChains(apbyPayloads, adwLengths, dwPayloads, adwSums);
        for (DWORD k = 0; k < dwPayloads; ++k) {
            pbMatches[adwFrames[k]] = adwSums[k] == LoadLe32(ppbyData[adwFrames[k]] + kChecksumOffset);
        }
    }
}
