#include "link/ByteBuffer.h"

#include <cstring>
#include <new>

CByteBuffer::CByteBuffer() : CByteBuffer(kDefaultCapacity) {}

// Not value-initialised: only the first length bytes are ever read.
CByteBuffer::CByteBuffer(DWORD dwCapacity)
    : m_dwCapacity(dwCapacity), m_dwLength(0), m_pbyData(new unsigned char[dwCapacity]) {}

CByteBuffer::~CByteBuffer() = default;

bool CByteBuffer::Append(const void* pSource, const DWORD& dwCount) {
    if (dwCount == 0) {
        return true;
    }
    if (pSource == nullptr) {
        return false;
    }
    const DWORD dwMax = 0xFFFFFFFFu;
    if (dwCount > dwMax - m_dwLength) {
        return false; // no block of 32-bit size could hold it
    }
    const DWORD dwNeeded = m_dwLength + dwCount;
    if (dwNeeded > m_dwCapacity) {
        if (dwNeeded > dwMax / 2) {
            return false; // twice the need would not fit the capacity field
        }
        const DWORD dwCapacity = 2 * dwNeeded;
        std::unique_ptr<unsigned char[]> pbyGrown;
        try {
            pbyGrown.reset(new unsigned char[dwCapacity]);
        } catch (const std::bad_alloc&) {
            return false; // the old block, capacity and length stay
        }
        if (m_dwLength > 0) {
            std::memcpy(pbyGrown.get(), m_pbyData.get(), m_dwLength);
        }
        m_pbyData = std::move(pbyGrown);
        m_dwCapacity = dwCapacity;
    }
    std::memcpy(m_pbyData.get() + m_dwLength, pSource, dwCount);
    m_dwLength = dwNeeded;
    return true;
}

void CByteBuffer::Clear() {
    m_dwLength = 0;
}

unsigned char* CByteBuffer::Data() {
    return m_pbyData.get();
}

const unsigned char* CByteBuffer::Data() const {
    return m_pbyData.get();
}

DWORD CByteBuffer::Length() const {
    return m_dwLength;
}

DWORD CByteBuffer::Capacity() const {
    return m_dwCapacity;
}
