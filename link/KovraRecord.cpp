#include "link/KovraRecord.h"
#include "link/VehicleIF.h"
#include "platform/afx/Failure.h"
#include "support/Brennik.h"

#include <cstdint>

namespace {

const DWORD kRecordFrameSize = VELUNOR_RECORD_FRAME_SIZE;
const DWORD kRecordHeaderSize = VELUNOR_RECORD_HEADER_SIZE;
const DWORD kEndWordSize = VELUNOR_RECORD_END_SIZE;

// Byte stores, so the record is little-endian whatever the host's byte order and alignment.
void StoreU16(unsigned char* pbyField, uint32_t dwValue) {
    pbyField[0] = static_cast<unsigned char>(dwValue);
    pbyField[1] = static_cast<unsigned char>(dwValue >> 8);
}

void StoreU32(unsigned char* pbyField, uint32_t dwValue) {
    StoreU16(pbyField, dwValue);
    StoreU16(pbyField + 2, dwValue >> 16);
}

void StoreTime(unsigned char* pbyField, const tagTIMEKOVRA& time) {
    StoreU16(pbyField + 0, time.wYear);
    pbyField[2] = time.byMonth;
    pbyField[3] = time.byDay;
    pbyField[4] = time.byHour;
    pbyField[5] = time.byMinute;
    pbyField[6] = time.bySecond;
    pbyField[7] = time.byReserved;
    StoreU16(pbyField + 8, time.wMilliseconds);
    StoreU16(pbyField + 10, time.wReserved);
}

} // namespace

bool AppendKovraRecord(CByteBuffer& output, const CFrameQueue& frames) {
    unsigned char byFrame[kRecordFrameSize] = {};
    StoreU16(byFrame + 0, 2);
    StoreU16(byFrame + 2, kRecordFrameSize - 4); // from byte 4 to the record header
    StoreU32(byFrame + 4, 0x0000FFFFu);
    StoreU32(byFrame + VELUNOR_RECORD_OFF_SIZE,
             frames.FrameSize() * frames.Count() + VELUNOR_RECORD_OVERHEAD);
    // Whatever the conversion leaves unwritten stays 0; its verdict does not matter to the record.
    tagTIMEKOVRA time{};
    CSystemTime::TimeStampToKovraTime(frames.FirstTick(), &time);
    StoreTime(byFrame + VELUNOR_RECORD_OFF_TIME, time);
    StoreU32(byFrame + VELUNOR_RECORD_OFF_ID, VELUNOR_RECORD_ID);
    StoreU32(byFrame + VELUNOR_RECORD_OFF_DEVICE, VELUNOR_DEVICE_ID);
    for (DWORD dwOffset = 52; dwOffset < 68; dwOffset += 4) {
        StoreU32(byFrame + dwOffset, 0xFFFFFFFFu);
    }

    unsigned char byHeader[kRecordHeaderSize] = {};
    StoreU32(byHeader + 0, frames.FirstTick());
    StoreU32(byHeader + 4, frames.Count());
    StoreU32(byHeader + 8, frames.FrameSize());
    StoreU32(byHeader + 12, static_cast<uint32_t>(frames.Kind()));

    const unsigned char byEnd[kEndWordSize] = {};
    return output.Append(byFrame, kRecordFrameSize) && output.Append(byHeader, kRecordHeaderSize) &&
           output.Append(frames.Data(), frames.Length()) && output.Append(byEnd, kEndWordSize);
}

bool CVehicleIF::FormatKovraRecord(CFrameQueue* pFrameQueue) {
    try {
        if (pFrameQueue == nullptr) {
            throw CFailure("pFrameQueue is NULL");
        }
        if (m_pOutput == nullptr) {
            return false; // a link reduced by a failed construction
        }
        return AppendKovraRecord(*m_pOutput, *pFrameQueue);
    } catch (...) {
        return false;
    }
}
