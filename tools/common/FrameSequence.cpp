/*
 * Finds gaps in the sequence numbers that frames carry inside records. ReadRecordInfo reads a
 * record's header fields, and CFrameSequence::Add walks its frames, comparing each numbered one
 * with the number expected next. That expectation carries over from record to record, so records
 * must be added in the order they came.
 */
#include "tools/common/FrameSequence.h"

#include <velunor/VelunorVC.h>

#include <cstring>

namespace {

const size_t kSequenceOffset = 0;
const size_t kMagicOffset = 4;
const unsigned char kMagic[4] = {'V', 'L', 'N', 'R'};
// A numbered frame's header reaches up to the end of its magic.
const size_t kNumberedHeader = kMagicOffset + sizeof(kMagic);
// Steps of this size or more are read as going back: sequence numbers wrap at 2^32.
const DWORD kBackwards = 0x80000000u;

DWORD Le32(const unsigned char* pbyAt) {
    return static_cast<DWORD>(pbyAt[0]) | static_cast<DWORD>(pbyAt[1]) << 8 |
           static_cast<DWORD>(pbyAt[2]) << 16 | static_cast<DWORD>(pbyAt[3]) << 24;
}

} // namespace

DWORD CRecordInfo::Limit() const {
    if (!KnownKind()) {
        return 0;
    }
    // Kind 0 has the KIND1 limit; the other known kind has the KIND2 one.
    return m_iKind == 0 ? VELUNOR_KIND1_BATCH : VELUNOR_KIND2_BATCH;
}

CRecordInfo ReadRecordInfo(const unsigned char* pbyRecord, size_t nLength) {
    CRecordInfo info;
    if (pbyRecord == nullptr || nLength < VELUNOR_RECORD_OFF_FRAMES) {
        return info;
    }
    info.m_bHeader = true;
    info.m_dwTick = Le32(pbyRecord + VELUNOR_RECORD_OFF_TICK);
    info.m_dwFrames = Le32(pbyRecord + VELUNOR_RECORD_OFF_COUNT);
    info.m_dwFrameSize = Le32(pbyRecord + VELUNOR_RECORD_OFF_FRAMESIZE);
    info.m_iKind = static_cast<int>(Le32(pbyRecord + VELUNOR_RECORD_OFF_KIND));
    return info;
}

CSequenceResult CFrameSequence::Add(const unsigned char* pbyRecord, size_t nLength) {
    CSequenceResult result;
    const CRecordInfo info = ReadRecordInfo(pbyRecord, nLength);
    // Besides skipping frames too small for a number and magic, this keeps a zero frame size out
    // of the division below.
    if (!info.m_bHeader || info.m_dwFrameSize < kNumberedHeader) {
        return result;
    }
    // A count or a frame size that the record's length does not hold is read only as far as it goes.
    const size_t nRoom = (nLength - VELUNOR_RECORD_OFF_FRAMES) / info.m_dwFrameSize;
    const size_t nFrames = info.m_dwFrames < nRoom ? info.m_dwFrames : nRoom;
    for (size_t i = 0; i < nFrames; ++i) {
        const unsigned char* pbyFrame = pbyRecord + VELUNOR_RECORD_OFF_FRAMES + i * info.m_dwFrameSize;
        if (std::memcmp(pbyFrame + kMagicOffset, kMagic, sizeof(kMagic)) != 0) {
            continue;
        }
        const DWORD dwNumber = Le32(pbyFrame + kSequenceOffset);
        if (m_bStarted) {
            // Unsigned, so it holds across the wrap. With 10 expected, 13 gives 3 missing, while 9
            // gives 0xFFFFFFFF, a step back. A repeated number therefore also counts as a step
            // back.
            const DWORD dwStep = dwNumber - m_dwNext;
            if (dwStep >= kBackwards) {
                ++result.m_dwSteppedBack;
            } else if (result.m_dwNumbered == 0) {
                result.m_qwMissingBefore += dwStep;
            } else {
                result.m_qwMissingInside += dwStep;
            }
        }
        if (result.m_dwNumbered == 0) {
            result.m_dwFirst = dwNumber;
        }
        result.m_dwLast = dwNumber;
        ++result.m_dwNumbered;
        m_bStarted = true;
        // Set after a step back too: counting goes on from the frame just seen.
        m_dwNext = dwNumber + 1;
    }
    return result;
}
