/*
 * Gathers frames of one length into a single run of bytes and decides when that run is complete.
 * SetUp comes first, since until then the frame size is 0 and a non-empty frame is refused.
 * AddFrame then marks the batch closed by count or by age, the user reads it through the
 * accessors, and Reset makes room for the next one.
 */
#include "link/FrameQueue.h"
#include <velunor/VelunorVC.h>

CFrameQueue::CFrameQueue()
    : m_dwAgeLimit(VELUNOR_BATCH_AGE_MS), m_bClosed(false), m_dwFirstTick(0), m_dwFrameSize(0), m_dwCount(0),
      m_dwCountLimit(0), m_frames(CByteBuffer::kDefaultCapacity), m_iKind(-1) {}

CFrameQueue::~CFrameQueue() = default;

void CFrameQueue::SetUp(const DWORD& dwCountLimit, const DWORD& dwFrameSize, const int& iKind) {
    m_dwCountLimit = dwCountLimit;
    m_dwFrameSize = dwFrameSize;
    m_iKind = iKind;
}

bool CFrameQueue::AddFrame(const unsigned char* pbyData, const DWORD& dwLength, const DWORD& dwTick) {
    if (dwLength != m_dwFrameSize || pbyData == nullptr) {
        return false;
    }
    if (m_dwCount == 0) {
        m_dwFirstTick = dwTick;
    }
    ++m_dwCount;
    if (!m_frames.Append(pbyData, dwLength)) {
        return false; // count and bytes now disagree: the user resets the batch
    }
    // The frame just added stays in the batch even when it is the late one. Age is checked only
    // here, so a batch that gets no further frame stays open. From first tick 0xFFFFFFF0 to tick
    // 0x10 the age is 32.
    if (m_dwCount >= m_dwCountLimit) {
        m_bClosed = true;
    } else if (static_cast<DWORD>(dwTick - m_dwFirstTick) > m_dwAgeLimit) {
        // Unsigned difference: a batch across the wrap of the tick counter is judged by the true age.
        m_bClosed = true;
    }
    return true;
}

bool CFrameQueue::IsClosed() const {
    return m_bClosed;
}

void CFrameQueue::Reset() {
    m_dwCount = 0;
    m_dwFirstTick = 0;
    m_bClosed = false;
    m_frames.Clear();
}

DWORD CFrameQueue::FirstTick() const {
    return m_dwFirstTick;
}

DWORD CFrameQueue::Count() const {
    return m_dwCount;
}

DWORD CFrameQueue::FrameSize() const {
    return m_dwFrameSize;
}

int CFrameQueue::Kind() const {
    return m_iKind;
}

DWORD CFrameQueue::Length() const {
    return m_frames.Length();
}

const unsigned char* CFrameQueue::Data() const {
    return m_frames.Data();
}
