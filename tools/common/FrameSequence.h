// What a record tells a host about its frames: the record header's fields, how the batch closed, and the
// frames missing from a numbered stream. The simulated vehicle numbers its frames (bytes 0..3, from 0, one
// stream per valid frame kind, no gaps at the sender) and marks them with "VLNR" at bytes 4..7, so a jump
// between two numbered frames that reached the host is frames lost on the way or dropped by the module.
#pragma once

#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>

// The record header's fields. A record shorter than its header has none of them.
struct CRecordInfo {
    bool m_bHeader = false;
    DWORD m_dwTick = 0;      // arrival tick of the first frame
    DWORD m_dwFrames = 0;    // frame count
    DWORD m_dwFrameSize = 0; // bytes per frame
    int m_iKind = -1;        // batcher kind: 0 for kind-1 frames, 1 for kind-2 frames

    bool KnownKind() const { return m_bHeader && (m_iKind == 0 || m_iKind == 1); }
    // The frame count at which a batch of this kind closes: 25 or 5; 0 for an unknown kind.
    DWORD Limit() const;
    // Closed because it was full; otherwise a frame came too late for it (closed by age).
    bool ClosedByCount() const { return KnownKind() && m_dwFrames >= Limit(); }
};

CRecordInfo ReadRecordInfo(const unsigned char* pbyRecord, size_t nLength);

// The numbered frames of one record, seen against the stream's earlier records.
struct CSequenceResult {
    DWORD m_dwNumbered = 0; // frames carrying "VLNR"; the rest say nothing about gaps
    DWORD m_dwFirst = 0;    // the first and the last number among them, when there are any
    DWORD m_dwLast = 0;
    uint64_t m_qwMissingBefore = 0; // between the stream's previous numbered frame and this record's first
    uint64_t m_qwMissingInside = 0; // between this record's own numbered frames
    // Numbers that did not move forward (a restarted sender, a repeated or reordered frame). The count
    // starts afresh from such a number, so a restarted vehicle is not taken for four billion lost frames.
    DWORD m_dwSteppedBack = 0;

    uint64_t Missing() const { return m_qwMissingBefore + m_qwMissingInside; }
};

// One numbered stream: the records of one batcher kind that one sensor receives, in the order fetched.
class CFrameSequence {
public:
    // The frames are read as far as both the record's frame count and its length reach.
    CSequenceResult Add(const unsigned char* pbyRecord, size_t nLength);

private:
    bool m_bStarted = false;
    DWORD m_dwNext = 0; // the number the stream's next frame should carry
};
