// Where a capture's bytes come from: a file for the tools, a block of memory for the fuzz target and the
// tests, so that the block reader never needs to know which.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace capture {

class CByteSource {
public:
    virtual ~CByteSource() = default;
    // Up to nCount bytes into pbyOut; fewer only at the end of the bytes (or on a read error, which
    // Failed() then tells).
    virtual size_t Read(unsigned char* pbyOut, size_t nCount) = 0;
    virtual bool Failed() const { return false; }
};

// An open file, not owned.
class CFileSource : public CByteSource {
public:
    explicit CFileSource(std::FILE* pFile) : m_pFile(pFile) {}
    size_t Read(unsigned char* pbyOut, size_t nCount) override {
        return std::fread(pbyOut, 1, nCount, m_pFile);
    }
    bool Failed() const override { return std::ferror(m_pFile) != 0; }

private:
    std::FILE* m_pFile;
};

// Bytes in memory, not owned.
class CMemorySource : public CByteSource {
public:
    CMemorySource(const unsigned char* pbyData, size_t nLength)
        : m_pbyData(pbyData), m_nLength(nLength), m_nAt(0) {}
    size_t Read(unsigned char* pbyOut, size_t nCount) override {
        const size_t nTaken = nCount < m_nLength - m_nAt ? nCount : m_nLength - m_nAt;
        if (nTaken != 0) {
            std::memcpy(pbyOut, m_pbyData + m_nAt, nTaken);
        }
        m_nAt += nTaken;
        return nTaken;
    }

private:
    const unsigned char* m_pbyData;
    size_t m_nLength;
    size_t m_nAt;
};

} // namespace capture
