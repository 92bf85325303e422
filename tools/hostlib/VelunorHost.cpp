/*
 * Wraps the module host in a public class that reports failures through results and an error text,
 * and that either pushes records to a listener or lets callers pull them with WaitRecord. Open
 * puts any given settings in place, loads the module, gives the stored settings back and accepts
 * only a module of its own major version. Handlers installed there turn the host's events into
 * listener calls, record counts and wake-ups. Startup checks the UDP port for the first sensor and
 * remembers each start, so that Close can stop the sensors in reverse order before unloading. The
 * listener, the settings and the pull mode take part in Open, so they are set before it.
 */
#include "tools/hostlib/VelunorHost.h"

#include "tools/hostlib/ModuleHost.h"
#include "tools/hostlib/PortCheck.h"
#include "tools/os/DynamicLibrary.h"
#include "tools/settings/RunSettings.h"
#include "tools/settings/SettingsDescription.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// PrepareSettings casts one enum to the other through int, which is right only while the numbers
// agree; a change to one side alone stops the build here.
static_assert(static_cast<int>(ESettingsState::kDefaults) == kVelunorSettingsDefaults &&
                  static_cast<int>(ESettingsState::kTaken) == kVelunorSettingsTaken &&
                  static_cast<int>(ESettingsState::kPartlyTaken) == kVelunorSettingsPartlyTaken &&
                  static_cast<int>(ESettingsState::kUnusable) == kVelunorSettingsUnusable,
              "the public states are the settings description's");

namespace {

// Two steps are needed because # does not expand its argument: the outer macro first replaces
// VELUNOR_VERSION_MAJOR by its number, and the inner one then quotes that number rather than the
// macro's name.
#define VELUNOR_TEXT_(x) #x
#define VELUNOR_TEXT(x) VELUNOR_TEXT_(x)

// A module of another major version keeps another contract (record layout, exports); a newer minor adds
// only what an older host may ignore.
bool IsOurMajor(double dVersion) {
    // The upper end is open: were the major 3, then 3.0 and 3.99 would pass while 2.99 and 4.0
    // would not.
    return dVersion >= VELUNOR_VERSION_MAJOR && dVersion < VELUNOR_VERSION_MAJOR + 1;
}

std::string VersionRefusal(const char* pszPath, double dVersion) {
    char szVersion[32];
    std::snprintf(szVersion, sizeof(szVersion), "%.2f", dVersion);
    return std::string("the module ") + pszPath + " gives version " + szVersion +
           "; this host library takes modules of version " VELUNOR_TEXT(VELUNOR_VERSION_MAJOR) ".x only";
}

// The module's line about records its full store refused: the sensor and the count since its last line.
bool ParseRefusal(const char* pszText, int& iIndex, unsigned& uRefused) {
    // The "- 1" leaves out the terminating zero, so only the prefix itself is compared, and the
    // scan below starts right behind it.
    static const char kPrefix[] = "[VelunorVC] Store full (Index: ";
    if (std::strncmp(pszText, kPrefix, sizeof(kPrefix) - 1) != 0) {
        return false;
    }
    // Both numbers must convert: "3), records refused: 12" gives 3 and 12, while a text that ends
    // after the index converts one and is not taken as a refusal.
    return std::sscanf(pszText + sizeof(kPrefix) - 1, "%d), records refused: %u", &iIndex, &uRefused) == 2;
}

} // namespace

struct CVelunorHost::CImpl {
    CModuleHost m_host;
    CVelunorHostListener* m_pListener = nullptr;
    std::string m_strError;
    // Counted by the record handler in push mode and by WaitRecord in pull mode. It orders no
    // other data, so relaxed access is enough.
    std::atomic<uint64_t> m_qwRecords{0};
    // The sensors started and not yet shut down, in start order, for Close to stop them in reverse.
    std::mutex m_startedMutex;
    // Guarded by m_startedMutex; an index is added only after its Startup gave 1 and the port
    // check passed.
    std::vector<int> m_started;
    bool m_bPull = false;
    CVelunorHostListener* m_pOpenListener = nullptr; // the listener as Open found it
    unsigned short m_wPort = 0;                      // as the module read it at Open
    bool m_bSettingsGiven = false;
    std::string m_strGivenAddress; // empty: the stored one
    velunor_u32 m_dwGivenPort = 0; // 0: the stored one
    std::string m_strSettings;
    EVelunorSettings m_eSettings = kVelunorSettingsDefaults;

    // Before the module loads: the given settings put in place (and what killed runs left put back), the
    // description of what it will read. False with m_strError.
    bool PrepareSettings(CRunSettings& runSettings) {
        std::string strRecovered;
        if (m_bSettingsGiven) {
            for (const std::string& strLine : RecoverKilledRunSettings()) {
                strRecovered += strLine + "; ";
            }
        }
        ESettingsState eState = ESettingsState::kDefaults;
        // Describes what the module would read without given settings; this text and state stand
        // unless the Apply below succeeds and replaces them.
        m_strSettings = DescribeModuleSettings(eState);
        m_eSettings = static_cast<EVelunorSettings>(static_cast<int>(eState));
        if (m_bSettingsGiven) {
            // Address and port fall back separately: a given port of 5000 with no address goes in
            // together with the stored address, so Apply gets both values either way.
            const std::string strAddress =
                m_strGivenAddress.empty() ? ReadModuleAddress() : m_strGivenAddress;
            const uint32_t dwPort = m_dwGivenPort == 0 ? ReadModulePort() : m_dwGivenPort;
            std::string strError;
            if (!runSettings.Apply(strAddress, dwPort, strError)) {
                m_strError = "the settings given could not be put in place: " + strError;
                return false;
            }
            m_strSettings = runSettings.Where();
            m_eSettings = kVelunorSettingsTaken;
        }
        // Each recovered line already ends in "; ", so the description can follow directly.
        m_strSettings = strRecovered + m_strSettings;
        return true;
    }
    std::atomic<bool> m_bOpen{false}; // for WaitRecord on other threads
    // Data-ready messages in pull mode, counted, for WaitRecord to wake on.
    std::mutex m_notifyMutex;
    std::condition_variable m_notified;
    // Guarded by m_notifyMutex. WaitRecord compares it with a value read earlier, so only a change
    // matters, not the number itself.
    uint64_t m_qwNotifications = 0;
    mutable std::mutex m_refusedMutex;
    std::map<int, uint64_t> m_refused; // per sensor, since Open

    // Runs inside the module's log call. A refusal line reaches the listener twice: first as
    // OnRecordsRefused with the numbers, then as the plain log line.
    void OnLog(CVelunorHostListener* pListener, const CHostLogLine& line) {
        int iIndex = 0;
        unsigned uRefused = 0;
        if (ParseRefusal(line.m_strText.c_str(), iIndex, uRefused)) {
            uint64_t qwTotal = 0;
            {
                std::lock_guard<std::mutex> guard(m_refusedMutex);
                // A sensor's first refusal creates its entry at 0. Refusals of 5 and then 7 are
                // reported with totals 5 and 12. The total is copied out so that the listener is
                // called without this mutex and may itself ask RefusedRecords.
                qwTotal = m_refused[iIndex] += uRefused;
            }
            if (pListener != nullptr) {
                pListener->OnRecordsRefused(iIndex, static_cast<velunor_u32>(uRefused), qwTotal);
            }
        }
        if (pListener != nullptr) {
            pListener->OnLog(line.m_iLevel, line.m_strText.c_str());
        }
    }

    // Drops only the latest start of the index: from 1, 2, 1 forgetting 1 leaves 1, 2. An index
    // that is not listed changes nothing.
    void Forget(int iIndex) {
        std::lock_guard<std::mutex> guard(m_startedMutex);
        const auto it = std::find(m_started.rbegin(), m_started.rend(), iIndex);
        if (it != m_started.rend()) {
            // The base of a reverse iterator points one element behind the one it names; stepping
            // on first makes the base point at the found element, as erase needs.
            m_started.erase(std::next(it).base());
        }
    }
};

CVelunorHost::CVelunorHost() : m_pImpl(new CImpl) {}

CVelunorHost::~CVelunorHost() {
    // Must come before the members go: it stops the notify thread, whose handlers use the mutexes
    // and counters of CImpl.
    Close();
}

// Open copies the pointer into its handlers, so a listener set while a module is open gets nothing
// until the next Open.
void CVelunorHost::SetListener(CVelunorHostListener* pListener) {
    m_pImpl->m_pListener = pListener;
}

void CVelunorHost::SetSettings(const char* pszAddress, velunor_u32 dwPort) {
    try {
        m_pImpl->m_bSettingsGiven = true;
        // An empty address and a port of 0 both mean the stored value. If the copy throws, the
        // flag is taken back and Open proceeds as if no settings had been given.
        m_pImpl->m_strGivenAddress = pszAddress != nullptr ? pszAddress : "";
        m_pImpl->m_dwGivenPort = dwPort;
    } catch (...) {
        m_pImpl->m_bSettingsGiven = false;
    }
}

const char* CVelunorHost::SettingsDescription() const {
    return m_pImpl->m_strSettings.c_str();
}

EVelunorSettings CVelunorHost::SettingsState() const {
    return m_pImpl->m_eSettings;
}

// Open uses this to decide whether the notify thread fetches records, and WaitRecord reads it
// directly, so changing it while a module is open would leave the two disagreeing.
void CVelunorHost::SetPullRecords(bool bPull) {
    m_pImpl->m_bPull = bPull;
}

int CVelunorHost::LibraryVersionMajor() {
    return VELUNOR_VERSION_MAJOR;
}

int CVelunorHost::LibraryVersionMinor() {
    return VELUNOR_VERSION_MINOR;
}

const char* CVelunorHost::LibraryVersion() {
    return VELUNOR_TEXT(VELUNOR_VERSION_MAJOR) "." VELUNOR_TEXT(VELUNOR_VERSION_MINOR) "." VELUNOR_TEXT(
        VELUNOR_VERSION_PATCH);
}

const char* CVelunorHost::ModuleBesideProgram() {
    // Looked up once per process: a module file that appears after the first call is not noticed.
    // Without a file the result is an empty string, which Open refuses as no path.
    static const std::string strBeside = [] {
        const std::string strPath =
            CDynamicLibrary::ExecutableFolder() + CDynamicLibrary::FileName("VelunorVC");
        return std::ifstream(strPath).good() ? strPath : std::string();
    }();
    return strBeside.c_str();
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
        CVelunorHostListener* pListener = impl.m_pListener;
        impl.m_pOpenListener = pListener;
        handlers.m_fnLog = [&impl, pListener](const CHostLogLine& line) { impl.OnLog(pListener, line); };
        if (pListener != nullptr) {
            // Without a listener the handler stays empty, and the host skips an empty one.
            handlers.m_fnParameters = [pListener](const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount,
                                                  DWORD dwTick) {
                pListener->OnParameters(pEntries, dwCount, dwTick);
            };
        }
        handlers.m_fnRecord = [&impl, pListener](const CHostRecord& record) {
            impl.m_qwRecords.fetch_add(1, std::memory_order_relaxed);
            if (pListener != nullptr) {
                // The view borrows the record's bytes, which the host drops after the handler
                // returns; a listener that needs them longer must copy them.
                const CVelunorRecord view{record.m_iIndex, record.m_dwTick, record.m_dwSize,
                                          record.m_bytes.data()};
                pListener->OnRecord(view);
            }
        };
        handlers.m_fnNotify = [&impl](int) {
            {
                // Counting under the mutex keeps a WaitRecord that has just tested its condition
                // from missing the wake-up before it sleeps.
                std::lock_guard<std::mutex> guard(impl.m_notifyMutex);
                ++impl.m_qwNotifications;
            }
            impl.m_notified.notify_all();
        };
        impl.m_host.SetLoadOnNotify(!impl.m_bPull);
        // Only the handlers: a long run keeps nothing.
        impl.m_host.KeepEvents(false);
        // Has to precede the host's Open, which starts the notify thread; the handlers are read
        // there without a lock.
        impl.m_host.SetHandlers(handlers);
        impl.m_qwRecords = 0;
        {
            std::lock_guard<std::mutex> guard(impl.m_refusedMutex);
            impl.m_refused.clear();
        }
        // Has to outlive the load below, since the module reads the settings while it loads.
        CRunSettings runSettings;
        if (!impl.PrepareSettings(runSettings)) {
            return false;
        }
        // The module reads its settings as it loads: the same values.
        impl.m_wPort = static_cast<unsigned short>(ReadModulePort() & 0xFFFFu);
        const bool bLoaded = impl.m_host.Open(pszPath);
        // The module has read them: the stored settings are back.
        runSettings.Release();
        if (!bLoaded) {
            impl.m_strError = impl.m_host.Error();
            return false;
        }
        // The version comes from a call into the module, so it can be checked only after loading;
        // a module of another major is unloaded again before any sensor starts.
        const double dVersion = impl.m_host.GetModuleVersion();
        if (!IsOurMajor(dVersion)) {
            impl.m_host.Close();
            impl.m_strError = VersionRefusal(pszPath, dVersion);
            return false;
        }
        // Set last, so that a WaitRecord on another thread does not call Load before the version
        // has been accepted.
        impl.m_bOpen = true;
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
            // Taking the whole list lets the shutdowns run without this lock, and a second Close
            // finds no sensors left to stop.
            std::lock_guard<std::mutex> guard(impl.m_startedMutex);
            started.swap(impl.m_started);
        }
        for (auto it = started.rbegin(); it != started.rend(); ++it) {
            impl.m_host.Shutdown(*it);
        }
        {
            // The flag changes under the mutex the waiters use, so none can test it as open and
            // then sleep through the notification.
            std::lock_guard<std::mutex> guard(impl.m_notifyMutex);
            impl.m_bOpen = false;
        }
        impl.m_notified.notify_all(); // a WaitRecord now finds nothing open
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

// Gives 1 for a running sensor, the module's own result when that is something else, and 0 when no
// module is open, the port check fails or an exception occurs.
int CVelunorHost::Startup(int iIndex, int iAutoStart, unsigned char* pbyRecord) {
    CImpl& impl = *m_pImpl;
    try {
        impl.m_strError.clear();
        if (!impl.m_host.IsOpen()) {
            impl.m_strError = "no module is open";
            return 0;
        }
        // The first sensor's start opens the module's one socket; the others share it, and where the
        // system names no owners (Wine) only a start that opens it can be told by the count.
        bool bFirst = false;
        {
            std::lock_guard<std::mutex> guard(impl.m_startedMutex);
            bFirst = impl.m_started.empty();
        }
        CPortCheck check(impl.m_wPort);
        // Must run before the module's Startup, or the module's new socket would be counted among
        // those that were there already.
        if (bFirst) {
            check.Before();
        }
        const CStartupResult result = impl.m_host.Startup(iIndex, iAutoStart);
        if (pbyRecord != nullptr) {
            // Copied before the result is judged, so the caller sees what the module wrote even
            // when the start failed. The buffer must hold VELUNOR_STARTUP_RECORD_SIZE bytes; the
            // rest of the host's larger record is left out.
            std::memcpy(pbyRecord, result.m_record.Bytes().data(), VELUNOR_STARTUP_RECORD_SIZE);
        }
        if (result.m_iResult != 1) {
            impl.m_strError = "sensor " + std::to_string(iIndex) + ": the module's Startup gave " +
                              std::to_string(result.m_iResult);
            return result.m_iResult;
        }
        // A default verdict says listening with no text, so later sensors pass both tests below
        // without a port check.
        const CPortVerdict verdict = bFirst ? check.After() : CPortVerdict();
        if (!verdict.m_bListening) {
            // A deaf sensor is no start: the host's "failed" is then true, and a later Startup may try again.
            impl.m_host.Shutdown(iIndex);
            impl.m_strError = "sensor " + std::to_string(iIndex) + ": " + verdict.m_strText;
            return 0;
        }
        {
            std::lock_guard<std::mutex> guard(impl.m_startedMutex);
            impl.m_started.push_back(iIndex);
        }
        // Sharing is only a warning: the sensor is already listed as started, and the listener is
        // called with no lock held.
        if (!verdict.m_strText.empty() && impl.m_pOpenListener != nullptr) {
            impl.m_pOpenListener->OnPortShared(iIndex, verdict.m_strText.c_str());
        }
        return 1;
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
        // The table belongs to the host object, not to the module, so it can be asked without an
        // open module.
        return m_pImpl->m_host.Table().GetParameter(nType, pEntry);
    } catch (...) {
        return false;
    }
}

uint64_t CVelunorHost::RecordCount() const {
    return m_pImpl->m_qwRecords.load(std::memory_order_relaxed);
}

uint64_t CVelunorHost::RefusedRecords(int iIndex) const {
    std::lock_guard<std::mutex> guard(m_pImpl->m_refusedMutex);
    const auto it = m_pImpl->m_refused.find(iIndex);
    // An index that had no refusal since Open gives 0, and looking it up adds no entry.
    return it != m_pImpl->m_refused.end() ? it->second : 0;
}

int CVelunorHost::WaitRecord(int iIndex, unsigned char* pbyBuffer, velunor_u32* pdwSize, velunor_u32* pdwTick,
                             velunor_u32 dwTimeoutMs) {
    CImpl& impl = *m_pImpl;
    try {
        // One deadline covers all rounds: with 500 ms, a message for another index after 200 ms
        // leaves 300 ms, not a fresh 500.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwTimeoutMs);
        for (;;) {
            uint64_t qwSeen = 0;
            {
                std::lock_guard<std::mutex> guard(impl.m_notifyMutex);
                // Read before Load on purpose. If the count is 7 here and a message arrives after
                // Load found nothing, it becomes 8 and the wait below returns at once instead of
                // sleeping on a waiting record.
                qwSeen = impl.m_qwNotifications;
            }
            // In push mode the notify thread fetches the records, so a caller here would compete
            // with it.
            if (!impl.m_bPull || !impl.m_bOpen) {
                return 0;
            }
            // The message may have been for another index, or its record fetched by another caller.
            if (impl.m_host.Load(pbyBuffer, pdwSize, pdwTick, iIndex) == 1) {
                // A direct Load does not pass through the record handler, so the record is counted
                // here and the listener's OnRecord is not called for it.
                impl.m_qwRecords.fetch_add(1, std::memory_order_relaxed);
                return 1;
            }
            std::unique_lock<std::mutex> lock(impl.m_notifyMutex);
            // Load is tried before this wait, so a timeout of 0 still fetches a record that is
            // already there. Close also ends the wait, and the next round then returns 0.
            if (!impl.m_notified.wait_until(
                    lock, deadline, [&] { return impl.m_qwNotifications != qwSeen || !impl.m_bOpen; })) {
                return 0;
            }
        }
    } catch (...) {
        return 0;
    }
}
