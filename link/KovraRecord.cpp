#include "link/KovraRecord.h"
#include "link/ByteOrder.h"
#include "link/VehicleIF.h"
#include "support/Brennik.h"

#include <cstdint>

namespace {

const DWORD kRecordFrameSize = VELUNOR_RECORD_FRAME_SIZE;
const DWORD kRecordHeaderSize = VELUNOR_RECORD_HEADER_SIZE;
const DWORD kEndWordSize = VELUNOR_RECORD_END_SIZE;
static_assert(VELUNOR_RECORD_FRAME_SIZE + VELUNOR_RECORD_HEADER_SIZE == VELUNOR_RECORD_OFF_FRAMES,
              "the frames follow the record frame and header");
static_assert(VELUNOR_RECORD_OFF_FRAMES + VELUNOR_RECORD_END_SIZE == VELUNOR_RECORD_OVERHEAD,
              "a record's overhead is everything but its frames");
static_assert(VELUNOR_RECORD_OFF_TIME + VELUNOR_RECORD_TIME_SIZE == VELUNOR_RECORD_OFF_ID,
              "the record time ends where the identifier begins");

void StoreTime(unsigned char* pbyField, const tagTIMEKOVRA& time) {
    StoreLe16(pbyField + 0, time.wYear);
    pbyField[2] = time.byMonth;
    pbyField[3] = time.byDay;
    pbyField[4] = time.byHour;
    pbyField[5] = time.byMinute;
    pbyField[6] = time.bySecond;
    pbyField[7] = time.byReserved;
    StoreLe16(pbyField + 8, time.wMilliseconds);
    StoreLe16(pbyField + 10, time.wReserved);
}

} // namespace

bool AppendKovraRecord(CByteBuffer& output, const CFrameQueue& frames) {
    unsigned char byFrame[kRecordFrameSize] = {};
    StoreLe16(byFrame + VELUNOR_RECORD_OFF_LEADING, 2);
    StoreLe16(byFrame + VELUNOR_RECORD_OFF_DISTANCE, kRecordFrameSize - VELUNOR_RECORD_OFF_MARKER);
    StoreLe32(byFrame + VELUNOR_RECORD_OFF_MARKER, 0x0000FFFFu);
    StoreLe32(byFrame + VELUNOR_RECORD_OFF_SIZE,
              frames.FrameSize() * frames.Count() + VELUNOR_RECORD_OVERHEAD);
    // Whatever the conversion leaves unwritten stays 0; its verdict does not matter to the record.
    tagTIMEKOVRA time{};
    CSystemTime::TimeStampToKovraTime(frames.FirstTick(), &time);
    StoreTime(byFrame + VELUNOR_RECORD_OFF_TIME, time);
    StoreLe32(byFrame + VELUNOR_RECORD_OFF_ID, VELUNOR_RECORD_ID);
    StoreLe32(byFrame + VELUNOR_RECORD_OFF_DEVICE, VELUNOR_DEVICE_ID);
    for (DWORD dwOffset = 0; dwOffset < VELUNOR_RECORD_ONES_SIZE; dwOffset += 4) {
        StoreLe32(byFrame + VELUNOR_RECORD_OFF_ONES + dwOffset, 0xFFFFFFFFu);
    }

    // The header's fields, at their record offsets less the frame before them.
    unsigned char byHeader[kRecordHeaderSize] = {};
    StoreLe32(byHeader + (VELUNOR_RECORD_OFF_TICK - kRecordFrameSize), frames.FirstTick());
    StoreLe32(byHeader + (VELUNOR_RECORD_OFF_COUNT - kRecordFrameSize), frames.Count());
    StoreLe32(byHeader + (VELUNOR_RECORD_OFF_FRAMESIZE - kRecordFrameSize), frames.FrameSize());
    StoreLe32(byHeader + (VELUNOR_RECORD_OFF_KIND - kRecordFrameSize), static_cast<uint32_t>(frames.Kind()));

    const unsigned char byEnd[kEndWordSize] = {};
    return output.Append(byFrame, kRecordFrameSize) && output.Append(byHeader, kRecordHeaderSize) &&
           output.Append(frames.Data(), frames.Length()) && output.Append(byEnd, kEndWordSize);
}

bool CVehicleIF::FormatKovraRecord(CFrameQueue* pFrameQueue) {
    if (pFrameQueue == nullptr || m_pOutput == nullptr) {
        return false; // m_pOutput is missing in a link reduced by a failed construction
    }
    // The support library's conversion may fail by throwing, beyond its result: that record is not made,
    // and the pipeline drops its batch as it drops any batch whose record cannot be built.
    try {
        return AppendKovraRecord(*m_pOutput, *pFrameQueue);
    } catch (...) {
        return false;
    }
}
