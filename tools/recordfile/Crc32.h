// CRC-32 as zip, PNG and Ethernet use it (reflected polynomial 0xEDB88320), for the record file's entries.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a CRC over more bytes: start with 0, feed the result back for the next piece.
uint32_t Crc32(const unsigned char* pbyData, size_t nLength, uint32_t dwCrc = 0);
