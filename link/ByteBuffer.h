// A growable byte buffer that keeps its block when emptied. Batches, records and store slots live in these.
#pragma once

#include "platform/Platform.h"

#include <memory>

class CByteBuffer {
public:
    static const DWORD kDefaultCapacity = 131072;

    // Both constructors let an allocation failure through to their caller.
    CByteBuffer();
    explicit CByteBuffer(DWORD dwCapacity);
    virtual ~CByteBuffer();
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    // Appends; grows the block to twice the needed size when the bytes do not fit. False, with the buffer
    // unchanged, when the larger block cannot be had. A count of 0 reads nothing and succeeds.
    bool Append(const void* pSource, const DWORD& dwCount);
    // Length 0; the block and its capacity stay.
    void Clear();
    unsigned char* Data();
    const unsigned char* Data() const;
    DWORD Length() const;
    DWORD Capacity() const;

private:
    DWORD m_dwCapacity;
    DWORD m_dwLength;
    std::unique_ptr<unsigned char[]> m_pbyData;
};
