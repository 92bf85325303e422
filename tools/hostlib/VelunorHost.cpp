/*
 * Wraps one CModuleHost so that failures and exceptions reach the caller as 0, false or an error
 * text. Open turns the listener into handlers, which the host then calls from its own threads for
 * as long as it is open. Startup and Shutdown also maintain a list of running sensors, which Close
 * uses to stop them before the module is unloaded. The calls into the module first check that one
 * is open.
 */
#include "tools/hostlib/VelunorHost.h"

#include "tools/hostlib/ModuleHost.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

struct CVelunorHost::CImpl {
    CModuleHost m_host;
    CVelunorHostListener* m_pListener = nullptr;
    std::string m_strError;
    std::atomic<uint64_t> m_qwRecords{0};
    // The sensors started and not yet shut down, in start order, for Close to stop them in reverse.
    std::mutex m_startedMutex;
    std::vector<int> m_started;

    void Forget(int iIndex) {
        std::lock_guard<std::mutex> guard(m_startedMutex);
        // Searches from the back, so a repeated index loses its latest start: {0, 1, 0} without 0
        // becomes {0, 1}. The base() of the next reverse iterator is the forward iterator to the
        // element found. An index not in the list changes nothing.
        const auto it = std::find(m_started.rbegin(), m_started.rend(), iIndex);
        if (it != m_started.rend()) {
            m_started.erase(std::next(it).base());
        }
    }
};

CVelunorHost::CVelunorHost() : m_pImpl(new CImpl) {}

CVelunorHost::~CVelunorHost() {
    Close();
}

void CVelunorHost::SetListener(CVelunorHostListener* pListener) {
    m_pImpl->m_pListener = pListener;
}

bool CVelunorHost::Open(const char* pszPath) {
    CImpl& impl = *m_pImpl;
    try {
        impl.m_strError.clear();
        if (pszPath == nullptr || *pszPath == '\0') {
            impl.m_strError = "no module path given";
            return false;
        }
        CModuleHost::CHandlers handlers;
        // The handlers copy this pointer, so a listener set later takes effect at the next Open.
        CVelunorHostListener* pListener = impl.m_pListener;
        if (pListener != nullptr) {
            handlers.m_fnLog = [pListener](const CHostLogLine& line) {
                pListener->OnLog(line.m_iLevel, line.m_strText.c_str());
            };
            handlers.m_fnParameters = [pListener](const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount,
                                                  DWORD dwTick) {
                pListener->OnParameters(pEntries, dwCount, dwTick);
            };
        }
        // Installed even without a listener, because RecordCount depends on it. Capturing impl by
        // reference works since it lives on the heap at a fixed address and owns the host that
        // calls the handler.
        handlers.m_fnRecord = [&impl, pListener](const CHostRecord& record) {
            impl.m_qwRecords.fetch_add(1, std::memory_order_relaxed);
            if (pListener != nullptr) {
                const CVelunorRecord view{record.m_iIndex, record.m_dwTick, record.m_dwSize,
                                          record.m_bytes.data()};
                pListener->OnRecord(view);
            }
        };
        // Only the handlers: a long run keeps nothing.
        impl.m_host.KeepEvents(false);
        impl.m_host.SetHandlers(handlers);
        // Reset before the host opens, since the notify thread may count a record before Open
        // returns.
        impl.m_qwRecords = 0;
        if (!impl.m_host.Open(pszPath)) {
            impl.m_strError = impl.m_host.Error();
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        impl.m_strError = error.what();
    } catch (...) {
        impl.m_strError = "the module could not be opened";
    }
    return false;
}

void CVelunorHost::Close() {
    CImpl& impl = *m_pImpl;
    try {
        std::vector<int> started;
        {
            std::lock_guard<std::mutex> guard(impl.m_startedMutex);
            // Taking the whole list under the lock lets the Shutdown calls run without it, and a
            // second Close, such as the destructor's, finds nothing left to stop.
            started.swap(impl.m_started);
        }
        for (auto it = started.rbegin(); it != started.rend(); ++it) {
            impl.m_host.Shutdown(*it);
        }
        // Comes after the shutdowns because they call into the module. The notify thread runs
        // until here, so the listener must still be valid.
        impl.m_host.Close();
    } catch (...) {
        // A destructor's path: the unload below the failure has still been asked for.
    }
}

bool CVelunorHost::IsOpen() const {
    return m_pImpl->m_host.IsOpen();
}

const char* CVelunorHost::Error() const {
    return m_pImpl->m_strError.c_str();
}

int CVelunorHost::Startup(int iIndex, int iAutoStart, unsigned char* pbyRecord) {
    CImpl& impl = *m_pImpl;
    try {
        if (!impl.m_host.IsOpen()) {
            return 0;
        }
        const CStartupResult result = impl.m_host.Startup(iIndex, iAutoStart);
        if (pbyRecord != nullptr) {
            // The host's record is larger than the module's, so just the module's part is copied.
            // This happens for a failed start too, but not when no module is open.
            std::memcpy(pbyRecord, result.m_record.Bytes().data(), VELUNOR_STARTUP_RECORD_SIZE);
        }
        if (result.m_iResult == 1) {
            // Guards the list alone; the module call above runs outside this lock.
            std::lock_guard<std::mutex> guard(impl.m_startedMutex);
            impl.m_started.push_back(iIndex);
        }
        return result.m_iResult;
    } catch (...) {
        return 0;
    }
}

int CVelunorHost::Shutdown(int iIndex) {
    CImpl& impl = *m_pImpl;
    try {
        if (!impl.m_host.IsOpen()) {
            return 0;
        }
        // The module removes the sensor it finds whatever the sensor's own Shutdown says.
        impl.Forget(iIndex);
        return impl.m_host.Shutdown(iIndex);
    } catch (...) {
        return 0;
    }
}

int CVelunorHost::IsSensorHealthy(int iIndex) {
    try {
        return m_pImpl->m_host.IsOpen() ? m_pImpl->m_host.IsSensorHealthy(iIndex) : 0;
    } catch (...) {
        return 0;
    }
}

int CVelunorHost::ResetSensor(int iIndex) {
    try {
        return m_pImpl->m_host.IsOpen() ? m_pImpl->m_host.ResetSensor(iIndex) : 0;
    } catch (...) {
        return 0;
    }
}

double CVelunorHost::GetModuleVersion() {
    try {
        return m_pImpl->m_host.IsOpen() ? m_pImpl->m_host.GetModuleVersion() : 0.0;
    } catch (...) {
        return 0.0;
    }
}

bool CVelunorHost::LatestParameter(int nType, tagCRITICALPARAMENTRY* pEntry) {
    try {
        // No open check is needed: the table belongs to the host object, not to the loaded module.
        return m_pImpl->m_host.Table().GetParameter(nType, pEntry);
    } catch (...) {
        return false;
    }
}

uint64_t CVelunorHost::RecordCount() const {
    return m_pImpl->m_qwRecords.load(std::memory_order_relaxed);
}
