// What happens to a received datagram, on the receive thread: health time, verdict, parameters, batch,
// and for a closed batch the record handed to every subscriber.
#include "link/VehicleIF.h"
#include "platform/afx/Failure.h"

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

bool CVehicleIF::OnFrame(const unsigned char* pbyData, const DWORD& dwLength, const DWORD& dwTick) {
    // Every datagram refreshes the health time, valid or not.
    InterlockedExchange(&m_lLastDatagramTick, static_cast<LONG>(dwTick));
    InterlockedExchange(&m_lHeard, 1);
    if (dwLength == 0) {
        return true;
    }
    try {
        if (pbyData == nullptr) {
            throw CFailure("pbyData is NULL");
        }
        const CNetworkFrame frame(pbyData, dwLength);
        if (!frame.IsValid()) {
            throw CFailure("Velunor network frame is invalid");
        }
        CFrameQueue* pFrameQueue = nullptr;
        try {
            switch (frame.Kind()) {
            case 1:
                pFrameQueue = &m_kind1;
                break;
            case 2:
                pFrameQueue = &m_kind2;
                break;
            default:
                throw CFailure("pFrameQueue is invalid");
            }
            // Before batching: a frame of the wrong length still updates the host's table.
            ExtractParameters(&frame, dwLength, dwTick);
            if (!pFrameQueue->AddFrame(pbyData, dwLength, dwTick)) {
                throw CFailure("pFrameQueue->AddFrame() failed");
            }
            if (pFrameQueue->IsClosed()) {
                if (!FormatKovraRecord(pFrameQueue)) {
                    throw CFailure("FormatKovraRecord() failed");
                }
                const DWORD dwFirstTick = pFrameQueue->FirstTick();
                const DWORD dwSize = m_pOutput->Length();
                if (!NotifySubscribers(m_pOutput->Data(), dwSize, dwFirstTick)) {
                    throw CFailure("NotifySubscribers failed");
                }
                m_pOutput->Clear();
                pFrameQueue->Reset();
            }
        } catch (...) {
            // A record is never kept for a second attempt, and a failed batch is dropped whole.
            if (m_pOutput != nullptr) {
                m_pOutput->Clear();
            }
            if (pFrameQueue != nullptr) {
                pFrameQueue->Reset();
            }
            throw;
        }
        return true;
    } catch (...) {
        return false;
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
