#include "link/FrameChecksum.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

const uint32_t kKeyFactor = 52845u;
const uint32_t kKeyAddend = 22719u;

// The checksums of up to kGroupLanes payloads, each chain on its own.
void ChainsOneByOne(const unsigned char* const* ppbyPayloads, const DWORD* pdwLengths, DWORD dwCount,
                    DWORD* pdwSums) {
    for (DWORD i = 0; i < dwCount; ++i) {
        pdwSums[i] = ChecksumChain(ppbyPayloads[i], pdwLengths[i], kChecksumStartKey, 0);
    }
}

#if defined(__SSE2__)

// Eight chains to a register, a 16-bit lane each: only the key's low 16 bits count, and the lane's
// multiplication keeps exactly those. Two registers side by side: one register's chain alone would leave
// the multiplier waiting for the step before.
const DWORD kLanes = 8;
const DWORD kGroupLanes = 2 * kLanes;
// The bytes of each lane taken per pass: what one 16-byte load of each lane gives.
const DWORD kBlock = 16;

// Bytes dwAt..dwAt+15 of eight lanes, turned around: column j holds byte dwAt+j of every lane, widened to
// 16 bits. The lanes' byte pairs are turned around as 16-bit units (three rounds of interleaving); the
// pair's first byte is then its low half, the second its high half.
inline void Transpose(const unsigned char* const* ppbyLanes, DWORD dwAt, __m128i* pColumns) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppbyLanes[0] + dwAt));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppbyLanes[1] + dwAt));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppbyLanes[2] + dwAt));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppbyLanes[3] + dwAt));
    const __m128i r4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppbyLanes[4] + dwAt));
    const __m128i r5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppbyLanes[5] + dwAt));
    const __m128i r6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppbyLanes[6] + dwAt));
    const __m128i r7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppbyLanes[7] + dwAt));
    // Pairs 0..3 and 4..7 of lanes 0 and 1, 2 and 3, ...
    const __m128i a0 = _mm_unpacklo_epi16(r0, r1);
    const __m128i a1 = _mm_unpackhi_epi16(r0, r1);
    const __m128i a2 = _mm_unpacklo_epi16(r2, r3);
    const __m128i a3 = _mm_unpackhi_epi16(r2, r3);
    const __m128i a4 = _mm_unpacklo_epi16(r4, r5);
    const __m128i a5 = _mm_unpackhi_epi16(r4, r5);
    const __m128i a6 = _mm_unpacklo_epi16(r6, r7);
    const __m128i a7 = _mm_unpackhi_epi16(r6, r7);
    // Pairs 0..1, 2..3, 4..5, 6..7 of lanes 0..3, and of lanes 4..7.
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    // Pair p of all eight lanes.
    const __m128i pairs[8] = {
        _mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4), _mm_unpacklo_epi64(b1, b5),
        _mm_unpackhi_epi64(b1, b5), _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
        _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7),
    };
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (DWORD p = 0; p < 8; ++p) {
        pColumns[2 * p] = _mm_and_si128(pairs[p], low);
        pColumns[2 * p + 1] = _mm_srli_epi16(pairs[p], 8);
    }
}

// dwSteps bytes (a multiple of kBlock) of 8 * G lanes, each from its key and sum, which it leaves updated.
template <DWORD G>
void RunLanes(const unsigned char* const* ppbyLanes, DWORD dwSteps, uint16_t* pwKeys, uint32_t* pdwSums) {
    const __m128i factor = _mm_set1_epi16(static_cast<short>(kKeyFactor));
    const __m128i addend = _mm_set1_epi16(static_cast<short>(kKeyAddend));
    const __m128i zero = _mm_setzero_si128();
    __m128i keys[G];
    __m128i sumsLow[G];
    __m128i sumsHigh[G];
    for (DWORD g = 0; g < G; ++g) {
        keys[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pwKeys + kLanes * g));
        sumsLow[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pdwSums + kLanes * g));
        sumsHigh[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pdwSums + kLanes * g + 4));
    }
    for (DWORD dwAt = 0; dwAt < dwSteps; dwAt += kBlock) {
        __m128i columns[G][kBlock];
        __m128i sums[G];
        for (DWORD g = 0; g < G; ++g) {
            Transpose(ppbyLanes + kLanes * g, dwAt, columns[g]);
            sums[g] = zero;
        }
        for (DWORD j = 0; j < kBlock; ++j) {
            for (DWORD g = 0; g < G; ++g) {
                const __m128i cipher = _mm_xor_si128(columns[g][j], _mm_srli_epi16(keys[g], 8));
                sums[g] = _mm_add_epi16(sums[g], cipher); // 16 bytes of at most 255 fit 16 bits
                const __m128i keyPart = _mm_add_epi16(_mm_mullo_epi16(keys[g], factor), addend);
                keys[g] = _mm_add_epi16(_mm_mullo_epi16(cipher, factor), keyPart);
            }
        }
        for (DWORD g = 0; g < G; ++g) {
            sumsLow[g] = _mm_add_epi32(sumsLow[g], _mm_unpacklo_epi16(sums[g], zero));
            sumsHigh[g] = _mm_add_epi32(sumsHigh[g], _mm_unpackhi_epi16(sums[g], zero));
        }
    }
    for (DWORD g = 0; g < G; ++g) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pwKeys + kLanes * g), keys[g]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pdwSums + kLanes * g), sumsLow[g]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pdwSums + kLanes * g + 4), sumsHigh[g]);
    }
}

// Where each payload's chain stands.
struct SChainState {
    uint32_t dwKey;
    uint32_t dwSum;
    DWORD dwDone;
};

// One pass over the payloads that still have a block or more: the stretch that all of them have, side by
// side. False when fewer than two have, and the rest is for the plain chain.
bool RunSideBySide(const unsigned char* const* ppbyPayloads, const DWORD* pdwLengths, DWORD dwCount,
                   SChainState* pStates) {
    DWORD adwLive[kGroupLanes];
    DWORD dwLive = 0;
    DWORD dwSteps = ~0u;
    for (DWORD i = 0; i < dwCount; ++i) {
        const DWORD dwLeft = pdwLengths[i] - pStates[i].dwDone;
        if (dwLeft >= kBlock) {
            adwLive[dwLive++] = i;
            dwSteps = std::min(dwSteps, dwLeft - dwLeft % kBlock);
        }
    }
    if (dwLive < 2) {
        return false;
    }
    // Lanes beyond the live ones repeat the first, whose stretch is long enough; their results are dropped.
    const DWORD dwWidth = dwLive > kLanes ? kGroupLanes : kLanes;
    const unsigned char* apbyLanes[kGroupLanes];
    uint16_t awKeys[kGroupLanes];
    uint32_t adwSums[kGroupLanes];
    for (DWORD k = 0; k < dwWidth; ++k) {
        const DWORD i = adwLive[k < dwLive ? k : 0];
        apbyLanes[k] = ppbyPayloads[i] + pStates[i].dwDone;
        awKeys[k] = static_cast<uint16_t>(pStates[i].dwKey);
        adwSums[k] = pStates[i].dwSum;
    }
    if (dwWidth == kGroupLanes) {
        RunLanes<2>(apbyLanes, dwSteps, awKeys, adwSums);
    } else {
        RunLanes<1>(apbyLanes, dwSteps, awKeys, adwSums);
    }
    for (DWORD k = 0; k < dwLive; ++k) {
        SChainState& state = pStates[adwLive[k]];
        state.dwKey = awKeys[k];
        state.dwSum = adwSums[k];
        state.dwDone += dwSteps;
    }
    return true;
}

void ChecksumGroup(const unsigned char* const* ppbyPayloads, const DWORD* pdwLengths, DWORD dwCount,
                   DWORD* pdwSums) {
    if (dwCount < 2) {
        ChainsOneByOne(ppbyPayloads, pdwLengths, dwCount, pdwSums);
        return;
    }
    SChainState states[kGroupLanes];
    for (DWORD i = 0; i < dwCount; ++i) {
        states[i] = SChainState{kChecksumStartKey, 0, 0};
    }
    // Each pass ends at least one payload's stretch of whole blocks, so there are at most dwCount passes.
    while (RunSideBySide(ppbyPayloads, pdwLengths, dwCount, states)) {
    }
    for (DWORD i = 0; i < dwCount; ++i) {
        const SChainState& state = states[i];
        pdwSums[i] = ChecksumChain(ppbyPayloads[i] + state.dwDone, pdwLengths[i] - state.dwDone, state.dwKey,
                                   state.dwSum);
    }
}

#else

const DWORD kGroupLanes = 16;

void ChecksumGroup(const unsigned char* const* ppbyPayloads, const DWORD* pdwLengths, DWORD dwCount,
                   DWORD* pdwSums) {
    ChainsOneByOne(ppbyPayloads, pdwLengths, dwCount, pdwSums);
}

#endif

} // namespace

uint32_t ChecksumChain(const unsigned char* pbyPayload, DWORD dwLength, uint32_t dwKey, uint32_t dwSum) {
    // The key is held in 32 unsigned bits: a 16-bit key would be promoted to int, and the product could
    // overflow it. Only its low 16 bits count, and they depend on nothing above them, so the bits above
    // are masked where the key is read rather than after each step; the key's own product then runs
    // beside the byte's instead of after it, one step shorter per byte on this serial chain.
    for (DWORD i = 0; i < dwLength; ++i) {
        uint32_t dwCipher = pbyPayload[i];
        CipherByte(dwCipher, dwKey);
        dwSum += dwCipher;
        uint32_t dwKeyPart = dwKey * kKeyFactor + kKeyAddend;
#if defined(__GNUC__)
        // Left alone, the compiler folds the two products back into (cipher + key) * 52845, which puts
        // the multiplication after the addition on the chain again (a cycle more a byte).
        __asm__("" : "+r"(dwKeyPart));
#endif
        dwKey = dwCipher * kKeyFactor + dwKeyPart;
    }
    return dwSum;
}

void ChecksumChains(const unsigned char* const* ppbyPayloads, const DWORD* pdwLengths, DWORD dwCount,
                    DWORD* pdwSums) {
    for (DWORD dwFirst = 0; dwFirst < dwCount; dwFirst += kGroupLanes) {
        const DWORD dwGroup = std::min(kGroupLanes, dwCount - dwFirst);
        ChecksumGroup(ppbyPayloads + dwFirst, pdwLengths + dwFirst, dwGroup, pdwSums + dwFirst);
    }
}
