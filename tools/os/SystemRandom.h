// Bytes from the system's own random source (getrandom or /dev/urandom; BCryptGenRandom on Windows), for
// names that nobody else may guess or share.
#pragma once

#include <cstddef>
#include <string>

// False when the system gives none.
bool SystemRandomBytes(unsigned char* pbyData, size_t nCount);
// nBytes random bytes as lowercase hex digits; empty when the system gives none.
std::string SystemRandomHex(size_t nBytes);
