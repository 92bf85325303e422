#include "link/NetworkFrame.h"
#include "link/ByteOrder.h"

#include <cstdint>

namespace {

// The byte, zero-extended in dwByte, exclusive-ored with bits 8..15 of the key.
inline void CipherByte(uint32_t& dwByte, const uint32_t& dwKey) {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    // One instruction that reads the key's second byte as a register of its own (%ah and its kin). In C
    // it is a shift, then the exclusive or: one step more on the serial chain (6 cycles a byte instead
    // of 5). Both operands live in the four registers that have such a byte.
    __asm__("xorb %h1, %b0" : "+Q"(dwByte) : "Q"(dwKey));
#else
    dwByte ^= (dwKey >> 8) & 0xFFu;
#endif
}

} // namespace

CNetworkFrame::CNetworkFrame(const unsigned char* pbyData, const DWORD& dwLength)
    : m_dwHeaderLength(kHeaderLength), m_bValid(false), m_pbyFrame(nullptr), m_pbyHeader(nullptr) {
    if (pbyData == nullptr || dwLength < kHeaderLength) {
        return;
    }
    m_pbyFrame = pbyData;
    m_pbyHeader = pbyData;
    const DWORD dwSum = Checksum(pbyData + m_dwHeaderLength, dwLength - m_dwHeaderLength);
    m_bValid = dwSum == LoadLe32(m_pbyHeader + kChecksumOffset);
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
    // The key is held in 32 unsigned bits: a 16-bit key would be promoted to int, and the product could
    // overflow it. Only its low 16 bits count, and they depend on nothing above them, so the bits above
    // are masked where the key is read rather than after each step; the key's own product then runs
    // beside the byte's instead of after it, one step shorter per byte on this serial chain.
    uint32_t dwKey = 55665u;
    uint32_t dwSum = 0;
    for (DWORD i = 0; i < dwLength; ++i) {
        uint32_t dwCipher = pbyPayload[i];
        CipherByte(dwCipher, dwKey);
        dwSum += dwCipher;
        uint32_t dwKeyPart = dwKey * 52845u + 22719u;
#if defined(__GNUC__)
        // Left alone, the compiler folds the two products back into (cipher + key) * 52845, which puts
        // the multiplication after the addition on the chain again (a cycle more a byte).
        __asm__("" : "+r"(dwKeyPart));
#endif
        dwKey = dwCipher * 52845u + dwKeyPart;
    }
    return dwSum;
}
