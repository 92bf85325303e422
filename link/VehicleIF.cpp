#include "link/VehicleIF.h"
#include "platform/Immortal.h"
#include "platform/afx/Failure.h"

#include <type_traits>

CVehicleIFPtr m_pVehicleIF;
static_assert(std::is_trivially_destructible<CVehicleIFPtr>::value,
              "the link's owner must not be destroyed by static destruction; its cleanup is explicit");

namespace {

const DWORD kFrameSize = VELUNOR_FRAME_SIZE;
// The output buffer's first block; a full kind-1 record grows it once, and it keeps that block.
const DWORD kOutputBufferSize = 208;
static_assert(VELUNOR_KIND1_BATCH * VELUNOR_FRAME_SIZE + VELUNOR_RECORD_OVERHEAD == VELUNOR_MAX_RECORD_SIZE,
              "the largest record is a full kind-1 batch");

// Links whose receive thread did not stop in time; never freed.
struct CParkedLinks {
    std::mutex m_mutex;
    std::vector<std::unique_ptr<CVehicleIF>> m_links;
};

} // namespace

CVehicleIF::CVehicleIF(const unsigned short& wPort)
    : m_dwOutputBufferSize(kOutputBufferSize), m_dwKind1Limit(VELUNOR_KIND1_BATCH),
      m_dwKind2Limit(VELUNOR_KIND2_BATCH), m_dwHealthLimit(VELUNOR_HEALTHY_MS), m_wPort(wPort),
      m_lLastDatagramTick(0), m_lHeard(0) {
    try {
        m_parameters.reserve(24);
        m_pOutput = std::make_unique<CByteBuffer>(m_dwOutputBufferSize);
        m_pCallback = std::make_unique<CReceiveCallback>(&ReceiveFrame, this, &ReceiveFrames);
        m_kind1.SetUp(m_dwKind1Limit, kFrameSize, 0);
        m_kind2.SetUp(m_dwKind2Limit, kFrameSize, 1);
        InterlockedExchange(&m_lHeard, 0);
        InterlockedExchange(&m_lLastDatagramTick, 0);
        // Last: its receive thread starts at once and uses everything above.
        OpenSocket();
    } catch (...) {
        // A reduced link: whatever was not created stays missing, and without a callback no socket opens.
    }
}

CVehicleIF::~CVehicleIF() {
    // The receive thread uses every other member, so the socket goes first.
    try {
        CloseSocket();
    } catch (...) {
    }
    try {
        m_pCallback.reset();
        m_pOutput.reset();
        CCriticalGuard guard(m_subscriberGuard);
        m_subscribers.clear();
    } catch (...) {
    }
}

void CVehicleIF::OpenSocket() {
    if (m_pCallback == nullptr) {
        return;
    }
    m_pSocket = std::make_unique<CDatagramSocket>(CDatagramSocket::kReceiveMode, m_wPort, m_pCallback.get());
}

void CVehicleIF::CloseSocket() {
    m_pSocket.reset();
}

bool CVehicleIF::StopReceiving() {
    return m_pSocket == nullptr || m_pSocket->Close();
}

bool CVehicleIF::Reset() {
    try {
        if (!StopReceiving()) {
            // The socket is closed and the old thread may still be in the pipeline, so the batches and the
            // output stay as they are. The link hears nothing now: it reads unhealthy at once, whatever the
            // clock shows (the tick alone would still read healthy in the counter's first second), and the
            // next reset, once the thread has come free, opens a new socket. The held thread has written
            // both already: they are written first for every datagram.
            InterlockedExchange(&m_lHeard, 0);
            InterlockedExchange(&m_lLastDatagramTick, 0);
            return false;
        }
        CloseSocket();
        if (m_pOutput != nullptr) {
            m_pOutput->Clear();
        }
        m_kind1.Reset();
        m_kind2.Reset();
        InterlockedExchange(&m_lHeard, 0);
        InterlockedExchange(&m_lLastDatagramTick, 0);
        OpenSocket();
        return IsSetUp();
    } catch (...) {
        return false;
    }
}

bool CVehicleIF::Subscribe(CRecordSubscriber* pParent) {
    try {
        if (pParent == nullptr) {
            throw CFailure("pParent is NULL");
        }
        const int iIndex = pParent->SubscriberIndex();
        CCriticalGuard guard(m_subscriberGuard);
        for (const SubscriberEntry& entry : m_subscribers) {
            if (entry.m_iSensorIndex == iIndex) {
                return true;
            }
        }
        m_subscribers.emplace_back(iIndex, pParent);
        if (m_subscribers.size() >= 2) {
            // Stable: the new entry goes after lower indices and before higher ones.
            m_subscribers.sort([](const SubscriberEntry& a, const SubscriberEntry& b) {
                return a.m_iSensorIndex < b.m_iSensorIndex;
            });
        }
        return true;
    } catch (...) {
        return false;
    }
}

void CVehicleIF::Unsubscribe(const CRecordSubscriber* pSensor) {
    // By the sensor, not only by its index: two sensors may share an index, and one that was refused an
    // entry must not take away the entry of another.
    CCriticalGuard guard(m_subscriberGuard);
    for (auto it = m_subscribers.begin(); it != m_subscribers.end(); ++it) {
        if (it->m_pSensor == pSensor) {
            m_subscribers.erase(it);
            return;
        }
    }
}

bool CVehicleIF::IsSubscribed(const CRecordSubscriber* pSensor) {
    CCriticalGuard guard(m_subscriberGuard);
    for (const SubscriberEntry& entry : m_subscribers) {
        if (entry.m_pSensor == pSensor) {
            return true;
        }
    }
    return false;
}

DWORD CVehicleIF::LastDatagramTick() const {
    return static_cast<DWORD>(
        InterlockedCompareExchange(const_cast<volatile LONG*>(&m_lLastDatagramTick), 0, 0));
}

DWORD CVehicleIF::HealthLimit() const {
    return m_dwHealthLimit;
}

bool CVehicleIF::IsHealthy() const {
    // Nothing heard since creation or reset, however early the clock is. A flag of its own, as a datagram
    // may well arrive at tick 0, when the clock wraps.
    if (InterlockedCompareExchange(const_cast<volatile LONG*>(&m_lHeard), 0, 0) == 0) {
        return false;
    }
    // The last datagram first, the clock second: a datagram that arrives between the two reads is then
    // older than "now", never younger, and the difference cannot wrap on a live link.
    const DWORD dwLast = LastDatagramTick();
    const DWORD dwNow = CSystemTime::GetTickCount();
    return static_cast<DWORD>(dwNow - dwLast) < m_dwHealthLimit;
}

std::vector<int> CVehicleIF::SubscriberIndices() {
    CCriticalGuard guard(m_subscriberGuard);
    std::vector<int> indices;
    for (const SubscriberEntry& entry : m_subscribers) {
        indices.push_back(entry.m_iSensorIndex);
    }
    return indices;
}

bool CVehicleIF::IsSetUp() const {
    // The socket comes last, and only when everything before it exists.
    return m_pSocket != nullptr && !m_pSocket->StartFailed();
}

bool CVehicleIF::IsReceiving() const {
    return m_pSocket != nullptr && m_pSocket->IsOpen() && m_pSocket->HasThread();
}

DWORD CVehicleIF::ReceiveThreadId() const {
    return m_pSocket != nullptr ? m_pSocket->ReceiveThreadId() : 0;
}

CReceiveCallback* CVehicleIF::ReceiveCallback() const {
    return m_pCallback.get();
}

unsigned short CVehicleIF::Port() const {
    return m_wPort;
}

const CByteBuffer* CVehicleIF::OutputBuffer() const {
    return m_pOutput.get();
}

const CFrameQueue& CVehicleIF::Kind1Batcher() const {
    return m_kind1;
}

const CFrameQueue& CVehicleIF::Kind2Batcher() const {
    return m_kind2;
}

const std::vector<tagCRITICALPARAMENTRY>& CVehicleIF::ParameterList() const {
    return m_parameters;
}

void CVehicleIFPtr::reset(std::unique_ptr<CVehicleIF> pLink) {
    std::unique_ptr<CVehicleIF> pOld(m_pLink.exchange(pLink.release()));
    if (pOld != nullptr && !pOld->StopReceiving()) {
        // A bounded leak beats freeing memory that a live thread still uses.
        CParkedLinks& parked = ImmortalInstance<CParkedLinks>();
        std::lock_guard<std::mutex> guard(parked.m_mutex);
        parked.m_links.push_back(std::move(pOld));
        return;
    }
    pOld.reset();
}

void CVehicleIFPtr::EndOfModuleCleanup() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    reset();
}
