#include "sensors/VehicleData.h"
#include "link/HostSink.h"
#include "link/VehicleIF.h"
#include "platform/afx/Failure.h"
#include <velunor/VelunorVC.h>

#include <cstdio>
#include <cstring>
#include <mutex>

// Every member switches to the module's own state first, as the base class does.
#define SENSOR_STATE() AFX_MANAGE_STATE(AfxGetStaticModuleState())

namespace {
const char kSensorName[] = VELUNOR_SENSOR_NAME;
static_assert(sizeof(kSensorName) <= CVehicleData::kNameBytes, "the name and its zero fit the name field");
} // namespace

CVehicleData::CVehicleData(const int& iIndex)
    : CSensor(iIndex), m_strAddress(VELUNOR_DEFAULT_ADDRESS), m_wPort(VELUNOR_DEFAULT_PORT),
      m_store(kStoreCapacity) {
    SENSOR_STATE();
    std::lock_guard<std::recursive_mutex> guard(m_pVehicleIF.Lock());
    AddRef();
}

CVehicleData::~CVehicleData() {
    SENSOR_STATE();
    try {
        std::lock_guard<std::recursive_mutex> guard(m_pVehicleIF.Lock());
        try {
            if (m_pVehicleIF) {
                // Once this returns the link hands this sensor nothing more, so the store can go.
                m_pVehicleIF->Unsubscribe(this);
            }
        } catch (...) {
        }
        if (ReleaseRef() == 0 && m_pVehicleIF) {
            m_pVehicleIF.reset(); // closes the socket and stops the receive thread
        }
    } catch (...) {
    }
}

int CVehicleData::SetConnection(const CString& strAddress, const unsigned short& wPort) {
    SENSOR_STATE();
    m_strAddress = strAddress;
    m_wPort = wPort;
    return (!m_strAddress.IsEmpty() && m_wPort != 0) ? 1 : 0;
}

bool CVehicleData::GetIdentity(int* piDevice, int* piType, char* pszName) {
    SENSOR_STATE();
    if (piDevice != nullptr) {
        *piDevice = kDeviceId;
    }
    if (piType != nullptr) {
        *piType = kTypeCode;
    }
    if (pszName == nullptr) {
        return false;
    }
    std::memset(pszName, 0, kNameBytes);
    std::memcpy(pszName, kSensorName, sizeof(kSensorName) - 1);
    return true;
}

const CString& CVehicleData::Address() const {
    SENSOR_STATE();
    return m_strAddress;
}

unsigned short CVehicleData::Port() const {
    SENSOR_STATE();
    return m_wPort;
}

bool CVehicleData::Startup(const int& iIndex, const DWORD& dwNotifyThreadId,
                           const unsigned int& uDataReadyMessage, const unsigned int& uReplyReadyMessage,
                           const int& iActivateOnStartup) {
    SENSOR_STATE();
    bool bResult = false;
    try {
        if (!CSensor::Startup(iIndex, dwNotifyThreadId, uDataReadyMessage, uReplyReadyMessage,
                              iActivateOnStartup)) {
            throw CFailure("CSensor::Startup() failed");
        }
        std::lock_guard<std::recursive_mutex> guard(m_pVehicleIF.Lock());
        if (!m_pVehicleIF) {
            // The link keeps the port of the sensor that created it.
            std::unique_ptr<CVehicleIF> pLink;
            try {
                pLink = std::make_unique<CVehicleIF>(m_wPort);
            } catch (...) {
            }
            // A link that lacks a part for want of memory would never receive: that is a failed start,
            // not a deaf sensor. (A port that cannot be bound still leaves a started, deaf sensor.)
            if (pLink == nullptr || !pLink->IsSetUp()) {
                throw CFailure("Can't construct m_pVehicleIF object");
            }
            m_pVehicleIF.reset(std::move(pLink));
        }
        if (!m_pVehicleIF->Subscribe(this)) {
            throw CFailure("m_pVehicleIF->Subscribe() failed"); // the link stays; the last sensor takes it
        }
        bResult = static_cast<bool>(m_pVehicleIF);
    } catch (...) {
        bResult = false;
    }
    m_bStarted = bResult;
    return bResult;
}

bool CVehicleData::Shutdown() {
    SENSOR_STATE();
    try {
        std::lock_guard<std::recursive_mutex> guard(m_pVehicleIF.Lock());
        if (!m_pVehicleIF) {
            throw CFailure("m_pVehicleIF is NULL");
        }
        m_pVehicleIF->Unsubscribe(this);
        ReportRefusals(true); // the link hands this sensor nothing more: the count is final
        return true;
    } catch (...) {
        return false;
    }
}

bool CVehicleData::Load(unsigned char* pbyBuffer, DWORD* pdwSize, DWORD* pdwTick) {
    SENSOR_STATE();
    try {
        if (!m_pVehicleIF) {
            throw CFailure("m_pVechicleIF is NULL");
        }
        bool bTaken = false;
        bool bTell = false;
        DWORD dwRefused = 0;
        DWORD dwTotal = 0;
        {
            CCriticalGuard guard(m_lock);
            bTaken = m_store.Take(pbyBuffer, pdwSize, pdwTick);
            bTell = TakeRefusals(false, dwRefused, dwTotal);
        }
        if (bTell) {
            SendRefusalLine(dwRefused, dwTotal);
        }
        return bTaken;
    } catch (...) {
        throw CFailure("CVehicleData::Load() failed");
    }
}

bool CVehicleData::SendCommand(int, char*) {
    SENSOR_STATE();
    return false;
}

bool CVehicleData::RetrieveStatus(unsigned char*, DWORD*, DWORD*) {
    SENSOR_STATE();
    return false;
}

bool CVehicleData::IsSensorHealthy() {
    SENSOR_STATE();
    try {
        ReportRefusals(false); // the host asks about once a second: a burst's last refusals are told here
        std::lock_guard<std::recursive_mutex> guard(m_pVehicleIF.Lock());
        if (!m_pVehicleIF) {
            return false;
        }
        // A sensor whose index was already served when it started has no entry of its own: the link may
        // hear the vehicle, but this sensor receives nothing, and says so.
        return m_pVehicleIF->IsHealthy() && m_pVehicleIF->IsSubscribed(this);
    } catch (...) {
        return false;
    }
}

bool CVehicleData::Reset() {
    SENSOR_STATE();
    try {
        std::lock_guard<std::recursive_mutex> guard(m_pVehicleIF.Lock());
        if (!m_pVehicleIF) {
            return false;
        }
        const bool bReset = m_pVehicleIF->Reset(); // the records already waiting stay
        // A sensor left without an entry (its index was served by an earlier sensor, since shut down)
        // takes the free index now; while that index is still served, nothing changes.
        m_pVehicleIF->Subscribe(this);
        return bReset;
    } catch (...) {
        return false;
    }
}

bool CVehicleData::RouteMessage(const unsigned char*, const DWORD&, const DWORD&) {
    SENSOR_STATE();
    return false;
}

bool CVehicleData::Identify(tagSENSORINFO* pInfo) {
    SENSOR_STATE();
    return CSensor::Identify(pInfo);
}

bool CVehicleData::StoreRecord(const unsigned char* pbyRecord, const DWORD& dwSize, const DWORD& dwTick) {
    SENSOR_STATE();
    if (dwSize == 0) {
        return true;
    }
    if (pbyRecord == nullptr) {
        return false;
    }
    try {
        bool bStored = false;
        bool bTell = false;
        DWORD dwRefused = 0;
        DWORD dwTotal = 0;
        {
            CCriticalGuard guard(m_lock);
            bStored = m_store.Store(pbyRecord, dwSize, dwTick);
            if (!bStored) {
                ++m_dwRefusedUnreported;
                ++m_dwRefusedTotal;
            }
            bTell = TakeRefusals(false, dwRefused, dwTotal);
        }
        if (bTell) {
            SendRefusalLine(dwRefused, dwTotal);
        }
        if (!bStored) {
            return false; // refused: nothing new to announce
        }
        // Never under the lock: Load may take the record before the host has even been told.
        return PostThreadMessageA(NotifyThreadId(), DataReadyMessage(), static_cast<WPARAM>(SensorIndex()),
                                  0) != FALSE;
    } catch (...) {
        return false;
    }
}

bool CVehicleData::TakeRefusals(bool bAtEnd, DWORD& dwRefused, DWORD& dwTotal) {
    if (m_dwRefusedUnreported == 0 || CHostSink::Installed() == nullptr) {
        return false;
    }
    const DWORD dwNow = GetTickCount();
    if (!bAtEnd && m_bRefusalLineSent && dwNow - m_dwLastRefusalLine < kRefusalLineMs) {
        return false;
    }
    dwRefused = m_dwRefusedUnreported;
    dwTotal = m_dwRefusedTotal;
    m_dwRefusedUnreported = 0;
    m_dwLastRefusalLine = dwNow;
    m_bRefusalLineSent = true;
    return true;
}

void CVehicleData::ReportRefusals(bool bAtEnd) {
    DWORD dwRefused = 0;
    DWORD dwTotal = 0;
    bool bTell = false;
    {
        CCriticalGuard guard(m_lock);
        bTell = TakeRefusals(bAtEnd, dwRefused, dwTotal);
    }
    if (bTell) {
        SendRefusalLine(dwRefused, dwTotal);
    }
}

void CVehicleData::SendRefusalLine(DWORD dwRefused, DWORD dwTotal) const {
    CHostSink* pSink = CHostSink::Installed();
    if (pSink == nullptr) {
        return;
    }
    // On the stack: the receive thread allocates nothing per datagram.
    char szLine[128];
    std::snprintf(szLine, sizeof(szLine),
                  "[VelunorVC] Store full (Index: %d), records refused: %u, in all: %u.", SensorIndex(),
                  static_cast<unsigned>(dwRefused), static_cast<unsigned>(dwTotal));
    pSink->LogLine(0, szLine);
}

int CVehicleData::SubscriberIndex() const {
    SENSOR_STATE();
    return SensorIndex();
}
