// The frame batcher: frames of one length, back to back, until the count limit or a late frame closes
// the batch.
#pragma once

#include "link/ByteBuffer.h"

class CFrameQueue {
public:
    CFrameQueue();
    virtual ~CFrameQueue();
    CFrameQueue(const CFrameQueue&) = delete;
    CFrameQueue& operator=(const CFrameQueue&) = delete;

    // Stores the three; the batch is not touched.
    void SetUp(const DWORD& dwCountLimit, const DWORD& dwFrameSize, const int& iKind);
    // False, with nothing changed, when the length is not the frame size; false when the bytes cannot be
    // kept (the batch must then be Reset by its user).
    bool AddFrame(const unsigned char* pbyData, const DWORD& dwLength, const DWORD& dwTick);
    bool IsClosed() const;
    // Empties the batch; the limits, the frame size and the kind stay.
    void Reset();

    DWORD FirstTick() const;
    DWORD Count() const;
    DWORD FrameSize() const;
    // The batcher kind that the batch's records carry (0 or 1), not the frame kind.
    int Kind() const;
    DWORD Length() const;
    const unsigned char* Data() const;

private:
    DWORD m_dwAgeLimit;
    bool m_bClosed;
    DWORD m_dwFirstTick;
    DWORD m_dwFrameSize;
    DWORD m_dwCount;
    DWORD m_dwCountLimit;
    CByteBuffer m_frames;
    int m_iKind;
};
