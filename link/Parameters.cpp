#include "link/Parameters.h"
#include "link/ByteOrder.h"
#include "link/HostSink.h"
#include "link/VehicleIF.h"

#include <cstdint>
#include <cstring>

namespace {

const DWORD kMaskOffset = 32;
const DWORD kKind2ValueOffset = 36;

struct SParameterRow {
    uint32_t dwBit;
    int32_t iType;
    DWORD dwOffset;
    bool bDouble;
};

// Row order is entry order; the host's table relies on nothing else.
const SParameterRow kKind1Rows[] = {
    {2, 1, 52, false}, {4, 2, 64, true}, {7, 4, 80, false}, {6, 6, 76, false}, {5, 7, 72, false},
};
static_assert(sizeof(kKind1Rows) / sizeof(kKind1Rows[0]) <= kMaxFrameParameters, "a frame's entries fit");

// Whether the field lies wholly inside the datagram; a short frame loses only the fields it cannot hold.
bool Holds(const DWORD& dwLength, DWORD dwOffset, DWORD dwWidth) {
    return dwLength >= dwOffset && dwLength - dwOffset >= dwWidth;
}

// Straight into the entry's bytes: a pass through an x87 register would quieten a signalling NaN.
void FillEntry(tagCRITICALPARAMENTRY& entry, int32_t iType, const DWORD& dwTick,
               const unsigned char* pbyValue, bool bDouble) {
    entry.nType = iType;
    entry.dwTick = dwTick;
    if (bDouble) {
        std::memcpy(&entry.dValue, pbyValue, sizeof(entry.dValue));
    } else {
        float fValue;
        std::memcpy(&fValue, pbyValue, sizeof(fValue));
        entry.dValue = static_cast<double>(fValue);
    }
}

} // namespace

DWORD CollectParameterEntries(const CNetworkFrame& frame, const DWORD& dwLength, const DWORD& dwTick,
                              tagCRITICALPARAMENTRY* pEntries) {
    const unsigned char* pbyFrame = frame.Frame();
    if (!frame.IsValid() || pbyFrame == nullptr) {
        return 0;
    }
    DWORD dwCount = 0;
    switch (frame.Kind()) {
    case 1: {
        if (!Holds(dwLength, kMaskOffset, 4)) {
            return 0;
        }
        const uint32_t dwMask = LoadLe32(pbyFrame + kMaskOffset);
        for (const SParameterRow& row : kKind1Rows) {
            const DWORD dwWidth = row.bDouble ? 8 : 4;
            if ((dwMask & (1u << row.dwBit)) != 0 && Holds(dwLength, row.dwOffset, dwWidth)) {
                FillEntry(pEntries[dwCount++], row.iType, dwTick, pbyFrame + row.dwOffset, row.bDouble);
            }
        }
        break;
    }
    case 2:
        if (Holds(dwLength, kMaskOffset, 1) && (pbyFrame[kMaskOffset] & 0x01) != 0 &&
            Holds(dwLength, kKind2ValueOffset, 4)) {
            FillEntry(pEntries[dwCount++], 0, dwTick, pbyFrame + kKind2ValueOffset, false);
        }
        break;
    default:
        break;
    }
    return dwCount;
}

void CollectParameters(const CNetworkFrame& frame, const DWORD& dwLength, const DWORD& dwTick,
                       std::vector<tagCRITICALPARAMENTRY>& entries) {
    tagCRITICALPARAMENTRY found[kMaxFrameParameters];
    const DWORD dwCount = CollectParameterEntries(frame, dwLength, dwTick, found);
    entries.assign(found, found + dwCount);
}

bool CVehicleIF::ExtractParameters(const CNetworkFrame* pFrame, const DWORD& dwLength, const DWORD& dwTick) {
    // Per datagram: plain returns, and nothing of ours throws.
    CHostSink* pSink = CHostSink::Installed();
    if (pSink == nullptr || pFrame == nullptr) {
        return false;
    }
    // The host's table is the host's code and may throw; what it throws ends here, and the frame is
    // batched all the same. The guard costs nothing while nothing is thrown through it.
    try {
        tagCRITICALPARAMENTRY found[kMaxFrameParameters];
        const DWORD dwCount = CollectParameterEntries(*pFrame, dwLength, dwTick, found);
        m_parameters.assign(found, found + dwCount); // within the room reserved: no allocation
        if (dwCount == 0) {
            return true;
        }
        // All of a frame's values in one call to the host.
        return pSink->UpdateParameters(dwCount, found, dwTick);
    } catch (...) {
        return false;
    }
}
