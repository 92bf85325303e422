// What happens to a received datagram, on the receive thread: health time, verdict, parameters, batch,
// and for a closed batch the record handed to every subscriber.
#include "link/VehicleIF.h"

bool ReceiveFrame(void* pUser, const unsigned char* pbyData, const DWORD& dwLength, const DWORD& dwTick) {
    if (pUser == nullptr) {
        return false;
    }
    try {
        static_cast<CVehicleIF*>(pUser)->OnFrame(pbyData, dwLength, dwTick);
        return true; // no frame, however bad, stops reception
    } catch (...) {
        return false;
    }
}

// No exception and no allocation on this path: a bad datagram is an everyday event, not a failure that
// ends an operation, and it must cost no more than a good one. What the host's table and the support
// library may throw is caught where they are called (ExtractParameters, FormatKovraRecord), so that one
// failure of theirs never ends reception.
bool CVehicleIF::OnFrame(const unsigned char* pbyData, const DWORD& dwLength, const DWORD& dwTick) {
    // Every datagram refreshes the health time, valid or not. A plain read first: the tick changes once a
    // millisecond and the flag once, so a flood does not pay a locked write per datagram for them.
    if (__atomic_load_n(&m_lLastDatagramTick, __ATOMIC_RELAXED) != static_cast<LONG>(dwTick)) {
        InterlockedExchange(&m_lLastDatagramTick, static_cast<LONG>(dwTick));
    }
    if (__atomic_load_n(&m_lHeard, __ATOMIC_RELAXED) == 0) {
        InterlockedExchange(&m_lHeard, 1);
    }
    if (dwLength == 0) {
        return true;
    }
    if (pbyData == nullptr) {
        return false;
    }
    const CNetworkFrame frame(pbyData, dwLength);
    if (!frame.IsValid()) {
        return false;
    }
    CFrameQueue* pFrameQueue = nullptr;
    switch (frame.Kind()) {
    case 1:
        pFrameQueue = &m_kind1;
        break;
    case 2:
        pFrameQueue = &m_kind2;
        break;
    default:
        DropBatch(nullptr);
        return false;
    }
    // Before batching: a frame of the wrong length still updates the host's table.
    ExtractParameters(&frame, dwLength, dwTick);
    if (!pFrameQueue->AddFrame(pbyData, dwLength, dwTick)) {
        DropBatch(pFrameQueue);
        return false;
    }
    if (!pFrameQueue->IsClosed()) {
        return true;
    }
    if (!FormatKovraRecord(pFrameQueue)) {
        DropBatch(pFrameQueue);
        return false;
    }
    const bool bNotified =
        NotifySubscribers(m_pOutput->Data(), m_pOutput->Length(), pFrameQueue->FirstTick());
    // A record is never kept for a second attempt, handed over or not.
    DropBatch(pFrameQueue);
    return bNotified;
}

void CVehicleIF::DropBatch(CFrameQueue* pFrameQueue) {
    if (m_pOutput != nullptr) {
        m_pOutput->Clear();
    }
    if (pFrameQueue != nullptr) {
        pFrameQueue->Reset();
    }
}

bool CVehicleIF::NotifySubscribers(const unsigned char* pbyRecord, const DWORD& dwSize, const DWORD& dwTick) {
    CCriticalGuard guard(m_subscriberGuard);
    if (m_subscribers.empty()) {
        return false;
    }
    bool bResult = true;
    try {
        for (const SubscriberEntry& entry : m_subscribers) {
            if (!entry.m_pSensor->StoreRecord(pbyRecord, dwSize, dwTick)) {
                bResult = false; // the others are still offered the record
            }
        }
    } catch (...) {
        return false;
    }
    return bResult;
}
