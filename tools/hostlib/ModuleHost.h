// A host for one sensor module, doing what a data-acquisition host does: it loads the module through the
// dynamic loader, runs a notify thread with a message loop, hands the module its log function and its
// critical parameter table, answers every data-ready message with Load, and reports what happened.
//
// The host's duty towards the module: calls for one sensor index must never overlap that index's Shutdown,
// because the module's registry does not protect a sensor that one thread uses while another destroys it.
// CModuleHost keeps that duty itself: every call it makes for an index, the notify thread's Load included,
// holds a lock of that index, so calls for one index run one at a time while different indices run
// concurrently. A caller that reaches the module by other means must keep the same rule.
#pragma once

#include "platform/Platform.h"
#include "support/Brennik.h"
#include "tools/hostlib/EventQueue.h"
#include "tools/os/DynamicLibrary.h"
#include <velunor/VelunorVC.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One line that the module wrote through the host's log function.
struct CHostLogLine {
    int m_iLevel;
    int m_iFirst;  // the module always passes -1
    int m_iSecond; // likewise
    std::string m_strText;
};

// One record fetched with Load after a data-ready message.
struct CHostRecord {
    int m_iIndex;
    DWORD m_dwTick;
    DWORD m_dwSize;
    std::vector<unsigned char> m_bytes; // exactly m_dwSize bytes
};

// One UpdateParameters call that the module made on the host's table.
struct CHostParameters {
    DWORD m_dwTick;
    std::vector<tagCRITICALPARAMENTRY> m_entries;
};

// The host's startup record. Larger than the module's 176 bytes, as a real host's record is; the module
// must touch only its own fields.
class CStartupRecord {
public:
    enum : size_t { kSize = 256 };

    // Every byte set to byFill, then the index at 76 and the auto-start value at 160.
    CStartupRecord(int iIndex, int iAutoStart, unsigned char byFill = 0);

    unsigned char* Data() { return m_bytes.data(); }
    const std::vector<unsigned char>& Bytes() const { return m_bytes; }
    // The little-endian 32-bit field at nOffset.
    DWORD Field(size_t nOffset) const;
    // The name field up to its first zero byte (at most 64 bytes).
    std::string Name() const;
    int Device() const { return static_cast<int>(Field(VELUNOR_STARTUP_DEVICE)); }
    int Type() const { return static_cast<int>(Field(VELUNOR_STARTUP_TYPE)); }

private:
    std::vector<unsigned char> m_bytes;
};

struct CStartupResult {
    int m_iResult;
    CStartupRecord m_record; // as the module left it
};

class CModuleHost {
public:
    // The message numbers handed to Startup. Only the data-ready message is ever posted.
    enum : UINT { kDataReadyMessage = WM_USER + 0x100, kReplyReadyMessage = WM_USER + 0x101 };

    // Called as the events happen, besides the queues below. They must not call into the host or the module:
    // the log handler runs inside the module's log call, the parameter handler on the module's receive
    // thread under the table's lock, the record handler on the notify thread or on the thread that calls
    // Drain, one call at a time.
    struct CHandlers {
        std::function<void(const CHostLogLine&)> m_fnLog;
        std::function<void(const CHostRecord&)> m_fnRecord;
        // The entries exactly as the module passed them, valid during the call only.
        std::function<void(const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount, DWORD dwTick)>
            m_fnParameters;
        // A data-ready message for the index, while the notify thread does not Load (SetLoadOnNotify).
        std::function<void(int iIndex)> m_fnNotify;
    };

    CModuleHost();
    ~CModuleHost(); // Close
    CModuleHost(const CModuleHost&) = delete;
    CModuleHost& operator=(const CModuleHost&) = delete;

    // Before Open only.
    void SetHandlers(const CHandlers& handlers);
    // Whether events are also kept in the queues (the default). A long-running host that uses only the
    // handlers turns it off so that nothing accumulates. Before Open only.
    void KeepEvents(bool bKeep);

    // Loads the module, resolves the ten functions by their plain names and starts the notify thread. False
    // with Error() when the library does not load, lacks one of the functions, or another host object of
    // this process is open (the log function carries no context, so only one host can receive it).
    bool Open(const std::string& strPath);
    // Stops the notify thread, then unloads the module, which destroys every sensor still started.
    void Close();
    bool IsOpen() const { return m_library.IsLoaded(); }
    const std::string& Error() const { return m_strError; }
    // The module built beside the running program.
    static std::string DefaultModulePath();

    // Whether the notify thread answers a data-ready message with Load (the default). When it does not, it
    // only records the message's index in the notification queue, and the caller fetches with Load itself.
    // May be changed at any time, also from a handler.
    void SetLoadOnNotify(bool bLoad) { m_bLoadOnNotify = bLoad; }
    DWORD NotifyThreadId() const { return m_dwNotifyThreadId; }
    CCriticalParameterTable& Table() { return m_table; }

    // Startup with a fresh record for iIndex: the result and the record as the module left it.
    CStartupResult Startup(int iIndex, int iAutoStart = 0, unsigned char byFill = 0);

    // The ten functions, passed through with the host's thread id, messages, log function and table.
    int Startup(unsigned char* pbyRecord);
    int Shutdown(int iIndex);
    int Identify(tagSENSORINFO* pInfo, int iIndex);
    int Load(unsigned char* pbyBuffer, velunor_u32* pdwSize, velunor_u32* pdwTick, int iIndex);
    double GetModuleVersion();
    int SendCommand(int iIndex, int iCommand, char* pszText);
    int RetrieveStatus(unsigned char* pbyBuffer, velunor_u32* pdwA, velunor_u32* pdwB, int iIndex);
    int RouteMessage(const unsigned char* pbyData, velunor_u32 dwSize, velunor_u32 dwValue,
                     velunor_u32 dwIgnored, int iIndex);
    int ResetSensor(int iIndex);
    int IsSensorHealthy(int iIndex);

    // What happened, oldest first. Waits are bounded: false when fewer than nCount are queued at the end.
    CEventQueue<CHostLogLine>& LogLines() { return m_logLines; }
    CEventQueue<CHostRecord>& Records() { return m_records; }
    CEventQueue<CHostParameters>& Parameters() { return m_parameters; }
    CEventQueue<int>& Notifications() { return m_notifications; }
    bool WaitForRecords(size_t nCount, DWORD dwTimeoutMs) { return m_records.WaitFor(nCount, dwTimeoutMs); }
    // Data-ready messages whose Load gave 0 (the sensor was gone, or the record had been fetched already),
    // and records larger than the Load buffer, which no module may deliver.
    DWORD EmptyLoads() const { return m_dwEmptyLoads; }
    DWORD OversizedRecords() const { return m_dwOversizedRecords; }

    // Fetches every record that waits for iIndex, handing each to the record handler, until Load reports
    // none. Unless SetLoadOnNotify(false) stops it. The number of records fetched.
    uint64_t Drain(int iIndex);
    // Records fetched beyond the data-ready messages received: a post that failed would have stranded
    // them. Final once the notify thread has stopped (Close).
    uint64_t FetchedWithoutMessage() const;

private:
    struct CFunctions {
        VELUNOR_PFN_STARTUP m_pfnStartup = nullptr;
        VELUNOR_PFN_SHUTDOWN m_pfnShutdown = nullptr;
        VELUNOR_PFN_IDENTIFY m_pfnIdentify = nullptr;
        VELUNOR_PFN_LOAD m_pfnLoad = nullptr;
        VELUNOR_PFN_GETMODULEVERSION m_pfnGetModuleVersion = nullptr;
        VELUNOR_PFN_SENDCOMMAND m_pfnSendCommand = nullptr;
        VELUNOR_PFN_RETRIEVESTATUS m_pfnRetrieveStatus = nullptr;
        VELUNOR_PFN_ROUTEMESSAGE m_pfnRouteMessage = nullptr;
        VELUNOR_PFN_RESETSENSOR m_pfnResetSensor = nullptr;
        VELUNOR_PFN_ISSENSORHEALTHY m_pfnIsSensorHealthy = nullptr;
    };

    friend struct CHostCallbacks;

    bool ResolveFunctions();
    bool StartNotifyThread();
    void StopNotifyThread();
    void NotifyLoop();
    void OnDataReady(int iIndex);
    // One Load for iIndex through pbyScratch (VELUNOR_MAX_RECORD_SIZE bytes) into the record; false when
    // nothing waits.
    bool FetchOne(int iIndex, unsigned char* pbyScratch, CHostRecord& record);
    // To the record handler and the queue.
    void Deliver(CHostRecord& record);
    void OnLog(int iLevel, int iFirst, int iSecond, const char* pszText);
    void OnParameters(const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries, const DWORD& dwTick);
    // The lock that keeps the calls for one index apart.
    std::shared_ptr<std::mutex> IndexLock(int iIndex);
    template <class TFunction, class... TArgs>
    int CallLocked(TFunction pfnFunction, int iIndex, TArgs... args);

    CDynamicLibrary m_library;
    CFunctions m_functions;
    std::string m_strError;
    CCriticalParameterTable m_table;
    CHandlers m_handlers;
    bool m_bKeepEvents;

    std::thread m_notifyThread;
    std::mutex m_notifyMutex;
    std::condition_variable m_notifyStarted;
    std::atomic<DWORD> m_dwNotifyThreadId;
    std::atomic<bool> m_bLoadOnNotify;
    std::atomic<DWORD> m_dwEmptyLoads;
    std::atomic<DWORD> m_dwOversizedRecords;
    std::atomic<uint64_t> m_qwMessages; // data-ready messages received
    std::atomic<uint64_t> m_qwFetched;  // records fetched, on a message or by Drain
    std::mutex m_deliverMutex;          // one record handler call at a time
    // The notify thread's own, kept from record to record: a pass allocates only the records it hands on.
    std::vector<unsigned char> m_notifyScratch;
    std::vector<CHostRecord> m_notifyBatch;

    std::mutex m_indexLocksMutex;
    std::map<int, std::shared_ptr<std::mutex>> m_indexLocks;

    CEventQueue<CHostLogLine> m_logLines;
    CEventQueue<CHostRecord> m_records;
    CEventQueue<CHostParameters> m_parameters;
    CEventQueue<int> m_notifications;
};
