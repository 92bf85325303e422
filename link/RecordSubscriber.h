// What the link hands finished records to. The vehicle sensor is one; the link knows no more of it, so the
// link layer stays below the sensors.
#pragma once

#include "platform/Platform.h"

class CRecordSubscriber {
public:
    virtual ~CRecordSubscriber() = default;
    // The subscriber's sensor index, taken when it subscribes.
    virtual int SubscriberIndex() const = 0;
    // Files one record; false when it was refused or the host could not be told.
    virtual bool StoreRecord(const unsigned char* pbyRecord, const DWORD& dwSize, const DWORD& dwTick) = 0;
};
