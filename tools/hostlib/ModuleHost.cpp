#include "tools/hostlib/ModuleHost.h"
#include "link/ByteOrder.h"
#include "tools/os/LoadError.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

// Adds the name of an export that is not found to strMissing instead of stopping, so one error can
// list them all: with Load and ResetSensor absent it ends as "Load, ResetSensor".
template <class T>
void Resolve(const CDynamicLibrary& library, const char* pszName, T& pfn, std::string& strMissing) {
    pfn = library.Function<T>(pszName);
    if (pfn == nullptr) {
        strMissing += strMissing.empty() ? pszName : std::string(", ") + pszName;
    }
}

} // namespace

// The module's log function has no context argument, so its calls reach the one open host through this
// pointer. Its lock is held for a whole call, so a host cannot go away while one of its log calls runs.
struct CHostCallbacks {
    static CCritical& Lock() {
        static CCritical lock;
        return lock;
    }
    static CModuleHost*& Active() {
        static CModuleHost* pHost = nullptr;
        return pHost;
    }
    // Returns 1 when a host took the line and 0 when none is open. The handler runs with the lock
    // held, so a Claim or Release on another thread waits for it.
    static int Log(int iLevel, int iFirst, int iSecond, const char* pszText) {
        CCriticalGuard guard(Lock());
        if (Active() == nullptr) {
            return 0;
        }
        Active()->OnLog(iLevel, iFirst, iSecond, pszText);
        return 1;
    }
    // pContext is the host that its constructor registered with the table's observer.
    static void Parameters(void* pContext, const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                           const DWORD& dwTick) {
        static_cast<CModuleHost*>(pContext)->OnParameters(dwCount, pEntries, dwTick);
    }
    // Test and set happen under one lock, so two hosts opening at once cannot both win. A host
    // that already holds the slot may claim it again.
    static bool Claim(CModuleHost* pHost) {
        CCriticalGuard guard(Lock());
        if (Active() != nullptr && Active() != pHost) {
            return false;
        }
        Active() = pHost;
        return true;
    }
    static void Release(CModuleHost* pHost) {
        CCriticalGuard guard(Lock());
        // A host that does not hold the slot changes nothing here, so it cannot cut another one
        // off from its log lines.
        if (Active() == pHost) {
            Active() = nullptr;
        }
    }
};

extern "C" {
static int VELUNOR_CDECL HostLogFunction(int iLevel, int iFirst, int iSecond, const char* pszText) {
    return CHostCallbacks::Log(iLevel, iFirst, iSecond, pszText);
}
}

// ---- the startup record
// ---------------------------------------------------------------------------------------

CStartupRecord::CStartupRecord(int iIndex, int iAutoStart, unsigned char byFill) : m_bytes(kSize, byFill) {
    // Both fields are written over the fill pattern; the rest of the record keeps byFill. A
    // negative index is stored as its two's complement, so -1 becomes four FF bytes.
    StoreLe32(m_bytes.data() + VELUNOR_STARTUP_INDEX, static_cast<DWORD>(iIndex));
    StoreLe32(m_bytes.data() + VELUNOR_STARTUP_AUTOSTART, static_cast<DWORD>(iAutoStart));
}

// Reads four bytes, so the last offset that yields a value is kSize - 4; past that the result is
// 0, which looks the same as a stored 0.
DWORD CStartupRecord::Field(size_t nOffset) const {
    return nOffset + 4 <= m_bytes.size() ? LoadLe32(m_bytes.data() + nOffset) : 0;
}

std::string CStartupRecord::Name() const {
    const unsigned char* pbyName = m_bytes.data() + VELUNOR_STARTUP_NAME;
    // A name that fills its whole field has no terminator; find then stops at the field's end and
    // the full width is returned.
    const unsigned char* pbyEnd = std::find(pbyName, pbyName + VELUNOR_STARTUP_NAME_SIZE, 0);
    return std::string(pbyName, pbyEnd);
}

// ---- loading and unloading
// --------------------------------------------------------------------------------------

CModuleHost::CModuleHost()
    : m_bKeepEvents(true), m_dwNotifyThreadId(0), m_bLoadOnNotify(true), m_dwEmptyLoads(0),
      m_dwOversizedRecords(0), m_qwMessages(0), m_qwFetched(0) {
    m_table.SetObserver(&CHostCallbacks::Parameters, this);
}

CModuleHost::~CModuleHost() {
    // Close comes first because the module's receive thread may still call the table's observer
    // until the library is unloaded.
    Close();
    m_table.SetObserver(nullptr, nullptr);
}

// A plain assignment without a lock, while the notify, log and parameter paths read the handlers:
// set them before events can arrive.
void CModuleHost::SetHandlers(const CHandlers& handlers) {
    m_handlers = handlers;
}

// With false the handlers still run but nothing more is queued, which keeps a long run from piling
// up events that nobody takes. Events queued earlier stay.
void CModuleHost::KeepEvents(bool bKeep) {
    m_bKeepEvents = bKeep;
}

std::string CModuleHost::DefaultModulePath() {
    // Beside the program in a build and on Windows; in the library folder of an installed Linux tree.
    const std::string strBeside =
        CDynamicLibrary::ExecutableFolder() + CDynamicLibrary::FileName("VelunorVC");
    const std::string strInstalled = CDynamicLibrary::ExecutableFolder() + VELUNOR_INSTALL_BIN_TO_LIB "/" +
                                     CDynamicLibrary::FileName("VelunorVC");
    // The installed path wins only when the file beside the program cannot be opened and the
    // installed one can. If neither opens, the path beside the program is returned, and a later
    // Open names it in its error.
    if (!std::ifstream(strBeside).good() && std::ifstream(strInstalled).good()) {
        return strInstalled;
    }
    return strBeside;
}

bool CModuleHost::Open(const std::string& strPath) {
    m_strError.clear();
    if (IsOpen()) {
        m_strError = "a module is already open";
        return false;
    }
    if (!CHostCallbacks::Claim(this)) {
        m_strError =
            "another module host of this process is open; the module's log function cannot tell two apart";
        return false;
    }
    if (!m_library.Open(strPath)) {
        const std::string strReason = LastLoadErrorText(); // before anything else can change it
        m_strError = "cannot load " + strPath + ": " + m_library.Error();
        if (!strReason.empty()) {
            m_strError += " (" + strReason + ")";
        }
    } else if (!ResolveFunctions()) {
        m_library.Close();
    } else if (!StartNotifyThread()) {
        m_strError = "cannot start the notify thread";
        m_functions = CFunctions();
        m_library.Close();
    }
    if (!m_strError.empty()) {
        CHostCallbacks::Release(this);
        return false;
    }
    return true;
}

bool CModuleHost::ResolveFunctions() {
    std::string strMissing;
    Resolve(m_library, "Startup", m_functions.m_pfnStartup, strMissing);
    Resolve(m_library, "Shutdown", m_functions.m_pfnShutdown, strMissing);
    Resolve(m_library, "Identify", m_functions.m_pfnIdentify, strMissing);
    Resolve(m_library, "Load", m_functions.m_pfnLoad, strMissing);
    Resolve(m_library, "GetModuleVersion", m_functions.m_pfnGetModuleVersion, strMissing);
    Resolve(m_library, "SendCommand", m_functions.m_pfnSendCommand, strMissing);
    Resolve(m_library, "RetrieveStatus", m_functions.m_pfnRetrieveStatus, strMissing);
    Resolve(m_library, "RouteMessage", m_functions.m_pfnRouteMessage, strMissing);
    Resolve(m_library, "ResetSensor", m_functions.m_pfnResetSensor, strMissing);
    Resolve(m_library, "IsSensorHealthy", m_functions.m_pfnIsSensorHealthy, strMissing);
    if (strMissing.empty()) {
        return true;
    }
    // All or nothing: a module lacking one export leaves no pointer set, so a call cannot reach a
    // half-bound module.
    m_functions = CFunctions();
    m_strError = "not a sensor module: it lacks the export(s) " + strMissing;
    return false;
}

void CModuleHost::Close() {
    if (!IsOpen()) {
        return;
    }
    // The notify thread calls Load in the library, so it must have ended before the code is
    // unloaded.
    StopNotifyThread();
    // Unloading destroys the sensors still started; their link stops its receive thread, the last caller of
    // the table, before the library is gone.
    m_library.Close();
    m_functions = CFunctions();
    // Released last, so log lines written while the module unloads still reach this host.
    CHostCallbacks::Release(this);
}

// ---- the notify thread
// ------------------------------------------------------------------------------------------

bool CModuleHost::StartNotifyThread() {
    // Zero means that the thread is not ready yet; the wait below depends on it.
    m_dwNotifyThreadId = 0;
    try {
        m_notifyThread = std::thread(&CModuleHost::NotifyLoop, this);
    } catch (...) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_notifyMutex);
    // Startup hands this id to the module, so Open must not return before it is known. The
    // predicate also covers a thread that notified before this wait began.
    m_notifyStarted.wait(lock, [&] { return m_dwNotifyThreadId.load() != 0; });
    return true;
}

// Must not run on the notify thread, since a thread cannot join itself; a record handler called
// there must therefore not call Close.
void CModuleHost::StopNotifyThread() {
    if (!m_notifyThread.joinable()) {
        return;
    }
    // A full queue refuses the post for a moment; the loop drains it.
    while (!PostThreadMessageA(m_dwNotifyThreadId, WM_QUIT, 0, 0)) {
        Sleep(1);
    }
    m_notifyThread.join();
    m_dwNotifyThreadId = 0;
}

void CModuleHost::NotifyLoop() {
    MSG msg;
    // Gives this thread its message queue before its id is handed out: a post to a thread without one fails.
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    {
        // Set under the mutex, so the change cannot fall between the starter's check and its sleep
        // and be missed.
        std::lock_guard<std::mutex> guard(m_notifyMutex);
        m_dwNotifyThreadId = GetCurrentThreadId();
    }
    m_notifyStarted.notify_all();
    // GetMessageA returns 0 for WM_QUIT and -1 on an error; both end the loop.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == kDataReadyMessage) {
            OnDataReady(static_cast<int>(msg.wParam));
        }
    }
}

void CModuleHost::OnDataReady(int iIndex) {
    ++m_qwMessages;
    if (!m_bLoadOnNotify) {
        if (m_handlers.m_fnNotify) {
            m_handlers.m_fnNotify(iIndex);
        }
        if (m_bKeepEvents) {
            m_notifications.Push(iIndex);
        }
        return;
    }
    // Not only the one record of this message: everything that waits, so that a record whose post failed
    // is not stranded; later messages then find their record fetched already. All are fetched before any
    // is handed on, so that no call of this thread is still inside the module once a record shows.
    m_notifyScratch.resize(VELUNOR_MAX_RECORD_SIZE);
    m_notifyBatch.clear();
    CHostRecord record;
    while (m_bLoadOnNotify && FetchOne(iIndex, m_notifyScratch.data(), record)) {
        m_notifyBatch.push_back(std::move(record));
    }
    if (m_notifyBatch.empty()) {
        ++m_dwEmptyLoads;
    }
    for (CHostRecord& fetched : m_notifyBatch) {
        // Once the caller has had enough (SetLoadOnNotify(false)), the rest is not handed on.
        if (!m_bLoadOnNotify) {
            break;
        }
        Deliver(fetched);
    }
    m_notifyBatch.clear();
}

// Fetches what waits for a sensor without needing a message, on the caller's thread. It has its
// own scratch buffer because the member one belongs to the notify thread, which may be fetching at
// the same time.
uint64_t CModuleHost::Drain(int iIndex) {
    uint64_t qwFetched = 0;
    std::vector<unsigned char> scratch(VELUNOR_MAX_RECORD_SIZE);
    CHostRecord record;
    while (m_bLoadOnNotify && FetchOne(iIndex, scratch.data(), record)) {
        Deliver(record);
        ++qwFetched;
    }
    return qwFetched;
}

uint64_t CModuleHost::FetchedWithoutMessage() const {
    const uint64_t qwFetched = m_qwFetched.load();
    const uint64_t qwMessages = m_qwMessages.load();
    // With 10 fetched and 8 messages the result is 2; with 8 and 10 it is 0, where the unsigned
    // difference would wrap to a huge number. Records that a caller gets through Load directly are
    // not counted as fetched.
    return qwFetched > qwMessages ? qwFetched - qwMessages : 0;
}

bool CModuleHost::FetchOne(int iIndex, unsigned char* pbyScratch, CHostRecord& record) {
    // Load takes no size: the buffer must hold the largest record there is. The record then gets only
    // the bytes it has, and an empty Load allocates nothing.
    velunor_u32 dwSize = 0, dwTick = 0;
    if (Load(pbyScratch, &dwSize, &dwTick, iIndex) != 1) {
        return false;
    }
    ++m_qwFetched;
    // The size comes from the module. Without the cap, the copy below would read past the scratch
    // buffer; the record is kept, cut to the maximum, and counted.
    if (dwSize > VELUNOR_MAX_RECORD_SIZE) {
        ++m_dwOversizedRecords;
        dwSize = VELUNOR_MAX_RECORD_SIZE;
    }
    record = CHostRecord{iIndex, dwTick, dwSize, std::vector<unsigned char>(pbyScratch, pbyScratch + dwSize)};
    return true;
}

void CModuleHost::Deliver(CHostRecord& record) {
    // The notify thread and a Drain may fetch at the same time; the handler need not know.
    std::lock_guard<std::mutex> guard(m_deliverMutex);
    // The handler sees the record before it is moved into the queue; the other way round it would
    // get an emptied one. It runs with the mutex held, so it must not call Drain, which would lock
    // it again.
    if (m_handlers.m_fnRecord) {
        m_handlers.m_fnRecord(record);
    }
    if (m_bKeepEvents) {
        m_records.Push(std::move(record));
    }
}

void CModuleHost::OnLog(int iLevel, int iFirst, int iSecond, const char* pszText) {
    // A null text becomes an empty one, since a string cannot be built from null.
    CHostLogLine line{iLevel, iFirst, iSecond, pszText != nullptr ? pszText : ""};
    if (m_handlers.m_fnLog) {
        m_handlers.m_fnLog(line);
    }
    if (m_bKeepEvents) {
        m_logLines.Push(std::move(line));
    }
}

void CModuleHost::OnParameters(const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                               const DWORD& dwTick) {
    // The handler first, and without a copy: it runs on the module's receive thread.
    if (m_handlers.m_fnParameters) {
        // Without entries the count is passed as 0, so the handler cannot run through a null
        // pointer.
        m_handlers.m_fnParameters(pEntries, pEntries != nullptr ? dwCount : 0, dwTick);
    }
    if (m_bKeepEvents) {
        CHostParameters parameters{dwTick, {}};
        if (pEntries != nullptr) {
            // The queued event outlives this call, so it needs its own copy of the entries.
            parameters.m_entries.assign(pEntries, pEntries + dwCount);
        }
        m_parameters.Push(std::move(parameters));
    }
}

// The map's mutex is held just for the lookup, so a slow call on one sensor does not block calls
// on another. The returned lock is not recursive: a handler that runs inside a module call must
// not call the same index again on that thread.
std::shared_ptr<std::mutex> CModuleHost::IndexLock(int iIndex) {
    std::lock_guard<std::mutex> guard(m_indexLocksMutex);
    std::shared_ptr<std::mutex>& pLock = m_indexLocks[iIndex];
    if (pLock == nullptr) {
        pLock = std::make_shared<std::mutex>();
    }
    return pLock;
}

// A module function under its sensor's lock; 0 when the module lacks the function.
template <class TFunction, class... TArgs>
int CModuleHost::CallLocked(TFunction pfnFunction, int iIndex, TArgs... args) {
    if (pfnFunction == nullptr) {
        return 0;
    }
    const std::shared_ptr<std::mutex> pLock = IndexLock(iIndex);
    std::lock_guard<std::mutex> guard(*pLock);
    return pfnFunction(args...);
}

// ---- the ten functions
// --------------------------------------------------------------------------------------------

CStartupResult CModuleHost::Startup(int iIndex, int iAutoStart, unsigned char byFill) {
    CStartupResult result{0, CStartupRecord(iIndex, iAutoStart, byFill)};
    // The module works on the very record that is returned, so what it writes there can be read
    // through Field and Name.
    result.m_iResult = Startup(result.m_record.Data());
    return result;
}

int CModuleHost::Startup(unsigned char* pbyRecord) {
    if (m_functions.m_pfnStartup == nullptr) {
        return 0;
    }
    if (pbyRecord == nullptr) {
        return m_functions.m_pfnStartup(nullptr, m_dwNotifyThreadId, kDataReadyMessage, kReplyReadyMessage,
                                        &HostLogFunction, &m_table);
    }
    return CallLocked(m_functions.m_pfnStartup, static_cast<int>(LoadLe32(pbyRecord + VELUNOR_STARTUP_INDEX)),
                      pbyRecord, m_dwNotifyThreadId.load(), kDataReadyMessage, kReplyReadyMessage,
                      &HostLogFunction, &m_table);
}

int CModuleHost::Shutdown(int iIndex) {
    return CallLocked(m_functions.m_pfnShutdown, iIndex, iIndex);
}

int CModuleHost::Identify(tagSENSORINFO* pInfo, int iIndex) {
    return CallLocked(m_functions.m_pfnIdentify, iIndex, pInfo, iIndex);
}

int CModuleHost::Load(unsigned char* pbyBuffer, velunor_u32* pdwSize, velunor_u32* pdwTick, int iIndex) {
    return CallLocked(m_functions.m_pfnLoad, iIndex, pbyBuffer, pdwSize, pdwTick, iIndex);
}

// Concerns no single sensor, so it takes no index lock.
double CModuleHost::GetModuleVersion() {
    return m_functions.m_pfnGetModuleVersion != nullptr ? m_functions.m_pfnGetModuleVersion() : 0.0;
}

int CModuleHost::SendCommand(int iIndex, int iCommand, char* pszText) {
    return CallLocked(m_functions.m_pfnSendCommand, iIndex, iIndex, iCommand, pszText);
}

int CModuleHost::RetrieveStatus(unsigned char* pbyBuffer, velunor_u32* pdwA, velunor_u32* pdwB, int iIndex) {
    return CallLocked(m_functions.m_pfnRetrieveStatus, iIndex, pbyBuffer, pdwA, pdwB, iIndex);
}

int CModuleHost::RouteMessage(const unsigned char* pbyData, velunor_u32 dwSize, velunor_u32 dwValue,
                              velunor_u32 dwIgnored, int iIndex) {
    return CallLocked(m_functions.m_pfnRouteMessage, iIndex, pbyData, dwSize, dwValue, dwIgnored, iIndex);
}

int CModuleHost::ResetSensor(int iIndex) {
    return CallLocked(m_functions.m_pfnResetSensor, iIndex, iIndex);
}

int CModuleHost::IsSensorHealthy(int iIndex) {
    return CallLocked(m_functions.m_pfnIsSensorHealthy, iIndex, iIndex);
}
