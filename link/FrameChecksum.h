// The payload checksum: the sum of the payload's bytes enciphered with the eexec key schedule. Each byte's
// key depends on the byte before, so one payload is a serial chain of a few cycles a byte; several
// payloads are computed side by side, where the processor has room for their chains.
#pragma once

#include "platform/Platform.h"

#include <cstdint>

// The key and the sum before the first byte.
const uint32_t kChecksumStartKey = 55665u;

// One payload's chain, continued from a key (only its low 16 bits count) and a sum.
uint32_t ChecksumChain(const unsigned char* pbyPayload, DWORD dwLength, uint32_t dwKey, uint32_t dwSum);

// The checksums of dwCount payloads, the same as ChecksumChain from the start key for each. Their chains
// run side by side in groups, the longest stretch that every payload of a group still has at once.
void ChecksumChains(const unsigned char* const* ppbyPayloads, const DWORD* pdwLengths, DWORD dwCount,
                    DWORD* pdwSums);
