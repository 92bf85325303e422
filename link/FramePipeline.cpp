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

bool ReceiveFrames(void* pUser, const SDatagramSlot* pDatagrams, const DWORD& dwCount, const DWORD& dwTick) {
    if (pUser == nullptr) {
        return false;
    }
    try {
        static_cast<CVehicleIF*>(pUser)->OnFrames(pDatagrams, dwCount, dwTick);
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

// The datagrams whose checksums are compared together: enough for the chains to fill the processor, few
// enough that their bytes are still in the nearest cache when the pipeline takes them one by one.
const DWORD kJudgedTogether = 16;

} // namespace

void CVehicleIF::RefreshHealth(const DWORD& dwTick) {
    // A plain read first: the tick changes once a millisecond and the flag once, so a flood does not pay a
    // locked write per datagram for them.
    if (__atomic_load_n(&m_lLastDatagramTick, __ATOMIC_RELAXED) != static_cast<LONG>(dwTick)) {
        InterlockedExchange(&m_lLastDatagramTick, static_cast<LONG>(dwTick));
    }
    if (__atomic_load_n(&m_lHeard, __ATOMIC_RELAXED) == 0) {
        InterlockedExchange(&m_lHeard, 1);
    }
}

// No exception and no allocation on this path: a bad datagram is an everyday event, not a failure that
// ends an operation, and it must cost no more than a good one. What the host's table and the support
// library may throw is caught where they are called (ExtractParameters, FormatKovraRecord), so that one
// failure of theirs never ends reception.
bool CVehicleIF::OnFrame(const unsigned char* pbyData, const DWORD& dwLength, const DWORD& dwTick) {
    RefreshHealth(dwTick);
    if (dwLength == 0) {
        return true;
    }
    if (pbyData == nullptr) {
        return false;
    }
    return OnJudgedFrame(CNetworkFrame(pbyData, dwLength), dwLength, dwTick);
}

void CVehicleIF::OnFrames(const SDatagramSlot* pDatagrams, const DWORD& dwCount, const DWORD& dwTick) {
    if (pDatagrams == nullptr) {
        return;
    }
    bool bHeard = false;
    for (DWORD dwFirst = 0; dwFirst < dwCount; dwFirst += kJudgedTogether) {
        const DWORD dwGroup = dwCount - dwFirst < kJudgedTogether ? dwCount - dwFirst : kJudgedTogether;
        const unsigned char* apbyData[kJudgedTogether];
        DWORD adwLengths[kJudgedTogether];
        bool abMatches[kJudgedTogether];
        for (DWORD i = 0; i < dwGroup; ++i) {
            apbyData[i] = pDatagrams[dwFirst + i].pbyData;
            adwLengths[i] = pDatagrams[dwFirst + i].dwLength;
        }
        CNetworkFrame::MatchChecksums(apbyData, adwLengths, dwGroup, abMatches);
        for (DWORD i = 0; i < dwGroup; ++i) {
            if (adwLengths[i] == 0 || apbyData[i] == nullptr) {
                continue;
            }
            if (!bHeard) {
                RefreshHealth(dwTick); // one tick for the whole batch
                bHeard = true;
            }
            OnJudgedFrame(CNetworkFrame(apbyData[i], adwLengths[i], abMatches[i]), adwLengths[i], dwTick);
        }
    }
}

bool CVehicleIF::OnJudgedFrame(const CNetworkFrame& frame, const DWORD& dwLength, const DWORD& dwTick) {
    if (!frame.IsValid()) {
        return false;
    }
    const unsigned char* pbyData = frame.Frame();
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
