// Faults from outside the module: a port that someone else holds, data-ready messages that cannot be
// posted, a host log function that calls back into the module, a host that stops fetching, and a host's
// table or support library that throws.
#include "tests/system/RecordCheck.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

const DWORD kTick = 0x00ABCDEFu;

// The module's functions reached directly, beside the host object, for calls that the host object does
// not make: a Startup with a notify thread or a log function of the test's own.
struct CDirectCalls {
    CDynamicLibrary m_library; // a second reference to the loaded module: the same instance
    VELUNOR_PFN_STARTUP m_pfnStartup = nullptr;
    VELUNOR_PFN_SHUTDOWN m_pfnShutdown = nullptr;
    VELUNOR_PFN_LOAD m_pfnLoad = nullptr;
    VELUNOR_PFN_GETMODULEVERSION m_pfnGetModuleVersion = nullptr;
    VELUNOR_PFN_RESETSENSOR m_pfnResetSensor = nullptr;
    VELUNOR_PFN_ISSENSORHEALTHY m_pfnIsSensorHealthy = nullptr;

    bool Open() {
        if (!m_library.Open(CModuleHost::DefaultModulePath())) {
            return false;
        }
        m_pfnStartup = m_library.Function<VELUNOR_PFN_STARTUP>("Startup");
        m_pfnShutdown = m_library.Function<VELUNOR_PFN_SHUTDOWN>("Shutdown");
        m_pfnLoad = m_library.Function<VELUNOR_PFN_LOAD>("Load");
        m_pfnGetModuleVersion = m_library.Function<VELUNOR_PFN_GETMODULEVERSION>("GetModuleVersion");
        m_pfnResetSensor = m_library.Function<VELUNOR_PFN_RESETSENSOR>("ResetSensor");
        m_pfnIsSensorHealthy = m_library.Function<VELUNOR_PFN_ISSENSORHEALTHY>("IsSensorHealthy");
        return m_pfnStartup && m_pfnShutdown && m_pfnLoad && m_pfnGetModuleVersion && m_pfnResetSensor &&
               m_pfnIsSensorHealthy;
    }
    int Startup(int iIndex, DWORD dwNotifyThreadId, VELUNOR_LOGFN pfnLog, CCriticalParameterTable* pTable) {
        CStartupRecord record(iIndex, 0);
        return m_pfnStartup(record.Data(), dwNotifyThreadId, CModuleHost::kDataReadyMessage,
                            CModuleHost::kReplyReadyMessage, pfnLog, pTable);
    }
};

// A host thread that the module is told to post to: with a message queue that it never reads, or with none
// at all. It waits until released.
class CSilentThread {
public:
    explicit CSilentThread(bool bWithQueue) : m_dwId(0), m_bRelease(false) {
        m_thread = std::thread([this, bWithQueue] {
            if (bWithQueue) {
                MSG msg;
                PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            m_dwId = GetCurrentThreadId();
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_bRelease; });
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_dwId != 0; });
    }
    ~CSilentThread() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_bRelease = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    DWORD Id() const { return m_dwId; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    DWORD m_dwId;
    bool m_bRelease;
    std::thread m_thread;
};

class Faults : public CModuleTest {
protected:
    std::vector<unsigned char> LoadOne(int iIndex, int& iResult) {
        std::vector<unsigned char> buffer(VELUNOR_MAX_RECORD_SIZE);
        velunor_u32 dwSize = 0, dwTick = 0;
        iResult = m_host.Load(buffer.data(), &dwSize, &dwTick, iIndex);
        buffer.resize(iResult == 1 && dwSize <= buffer.size() ? dwSize : 0);
        return buffer;
    }
};

// What the re-entering log function of the test sees and does; one test uses it at a time.
struct CReentry {
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    CDirectCalls* m_pCalls = nullptr;
    DWORD m_dwNotifyThreadId = 0;
    CCriticalParameterTable* m_pTable = nullptr;
    std::vector<std::pair<std::string, int>> m_results; // what each call back gave
};
CReentry g_reentry;

int VELUNOR_CDECL ReenteringLog(int, int, int, const char* pszText);

// On chosen lines, calls back into the module from inside its log call: lines logged by those calls are
// only recorded.
void CallBack(const std::string& strLine) {
    static thread_local int iDepth = 0;
    if (iDepth > 0) {
        return;
    }
    ++iDepth;
    CDirectCalls& calls = *g_reentry.m_pCalls;
    std::vector<std::pair<std::string, int>> results;
    if (strLine == "[VelunorVC] Startup (Index: 1, AutoStart: 0)") {
        results.emplace_back(
            "Startup(2)", calls.Startup(2, g_reentry.m_dwNotifyThreadId, &ReenteringLog, g_reentry.m_pTable));
        results.emplace_back("IsSensorHealthy(1)", calls.m_pfnIsSensorHealthy(1));
        results.emplace_back("GetModuleVersion", calls.m_pfnGetModuleVersion() == 2.0 ? 1 : 0);
    } else if (strLine == "[VelunorVC] Shutdown (Index: 2).") {
        results.emplace_back("IsSensorHealthy(1)", calls.m_pfnIsSensorHealthy(1));
        unsigned char abyRecord[VELUNOR_MAX_RECORD_SIZE];
        velunor_u32 dwSize = 0, dwTick = 0;
        results.emplace_back("Load(1)", calls.m_pfnLoad(abyRecord, &dwSize, &dwTick, 1));
        results.emplace_back("ResetSensor(1)", calls.m_pfnResetSensor(1));
    } else if (strLine == "[VelunorVC] Shutdown (Index: 1).") {
        results.emplace_back(
            "Startup(3)", calls.Startup(3, g_reentry.m_dwNotifyThreadId, &ReenteringLog, g_reentry.m_pTable));
    }
    --iDepth;
    std::lock_guard<std::mutex> guard(g_reentry.m_mutex);
    g_reentry.m_results.insert(g_reentry.m_results.end(), results.begin(), results.end());
}

int VELUNOR_CDECL ReenteringLog(int, int, int, const char* pszText) {
    const std::string strLine = pszText != nullptr ? pszText : "";
    {
        std::lock_guard<std::mutex> guard(g_reentry.m_mutex);
        g_reentry.m_lines.push_back(strLine);
    }
    CallBack(strLine);
    return 1;
}

// Why the throwing hosts are not shown on Windows.
const char kNoThrowAcrossImages[] =
    "a C++ exception cannot pass from one Windows image to another when each has its own static runtime: "
    "there the host's throw ends the process, whatever the module catches (the link's own tests show the "
    "guard with a table inside the module's image)";

// The host's table, throwing on its first update only.
class CTableThatThrowsOnce {
public:
    CTableThatThrowsOnce() { m_table.SetObserver(&CTableThatThrowsOnce::Observe, this); }
    ~CTableThatThrowsOnce() { m_table.SetObserver(nullptr, nullptr); }
    CCriticalParameterTable& Table() { return m_table; }
    int Calls() const { return m_iCalls.load(); }

private:
    static void Observe(void* pContext, const DWORD&, const tagCRITICALPARAMENTRY*, const DWORD&) {
        if (++static_cast<CTableThatThrowsOnce*>(pContext)->m_iCalls == 1) {
            throw std::runtime_error("the host's table failed");
        }
    }
    CCriticalParameterTable m_table;
    std::atomic<int> m_iCalls{0};
};

} // namespace

// What the host's table throws ends in the module: the frame that met it is batched all the same, and
// reception goes on.
TEST_F(Faults, AParameterTableThatThrowsCostsNoFrameAndEndsNoReception) {
    if (VELUNOR_PLATFORM_WINDOWS) {
        GTEST_SKIP() << kNoThrowAcrossImages;
    }
    BrennikSetTickOverride(1, kTick); // health without a clock: healthy once anything arrived
    OpenModule();
    CDirectCalls calls;
    ASSERT_TRUE(calls.Open());
    CTableThatThrowsOnce table;
    ASSERT_EQ(1, calls.Startup(1, m_host.NotifyThreadId(), nullptr, &table.Table()));
    const std::vector<Bytes> first = TestFrames(2, 0, VELUNOR_KIND2_BATCH);
    const std::vector<Bytes> second = TestFrames(2, 5, VELUNOR_KIND2_BATCH);
    Send(first);
    ASSERT_TRUE(m_host.WaitForRecords(1, kWaitMs)) << "reception ended at the throw";
    EXPECT_EQ(ExpectedRecord(first, kTick, 1), m_host.Records().Take().front().m_bytes)
        << "the frame that met the throw is in its batch";
    EXPECT_EQ(static_cast<int>(VELUNOR_KIND2_BATCH), table.Calls());
    EXPECT_EQ(1, calls.m_pfnIsSensorHealthy(1));
    Send(second);
    ASSERT_TRUE(m_host.WaitForRecords(1, kWaitMs));
    EXPECT_EQ(ExpectedRecord(second, kTick, 1), m_host.Records().Take().front().m_bytes);
    EXPECT_EQ(1, calls.m_pfnShutdown(1));
}

// A record time that the support library cannot give (it throws) costs that batch only: it is dropped,
// the next batch is whole, and the sensor stays healthy.
TEST_F(Faults, ARecordTimeThatCannotBeHadDropsItsBatchAndEndsNoReception) {
    if (VELUNOR_PLATFORM_WINDOWS) {
        GTEST_SKIP() << kNoThrowAcrossImages;
    }
    BrennikSetTickOverride(1, kTick);
    OpenModule();
    m_host.SetLoadOnNotify(false); // every record stays in the sensor's store, where Load finds it
    ASSERT_EQ(1, m_host.Startup(1).m_iResult);
    const std::vector<Bytes> dropped = TestFrames(2, 0, VELUNOR_KIND2_BATCH);
    const std::vector<Bytes> next = TestFrames(2, 5, VELUNOR_KIND2_BATCH);
    const int iThrew = BrennikSetTimeConversionThrows(1);
    const bool bThrough = SendThrough(m_host, m_wPort, dropped);
    BrennikSetTimeConversionThrows(iThrew);
    ASSERT_TRUE(bThrough) << "reception ended at the throw";
    EXPECT_EQ(1, m_host.IsSensorHealthy(1));
    ASSERT_TRUE(SendThrough(m_host, m_wPort, next));
    int iResult = 0;
    EXPECT_EQ(ExpectedRecord(next, kTick, 1), LoadOne(1, iResult)) << "the first record is the next batch's";
    EXPECT_EQ(1, iResult);
    LoadOne(1, iResult);
    EXPECT_EQ(0, iResult) << "nothing of the dropped batch was kept";
    EXPECT_EQ(1, m_host.Shutdown(1));
}

TEST_F(Faults, APortHeldElsewhereLeavesTheSensorDeafUntilAResetAfterItIsFreed) {
    BrennikSetTickOverride(1, kTick);
    CTestPortHolder holder(m_wPort);
    ASSERT_TRUE(holder.IsBound());
    OpenModule();
    // The sensor starts, but its link cannot bind the port.
    ASSERT_EQ(1, m_host.Startup(1).m_iResult);
    Send(TestFrames(2, 0, VELUNOR_KIND2_BATCH));
    EXPECT_TRUE(holder.Receive(kWaitMs)) << "the datagrams went to the port's holder";
    EXPECT_EQ(0, m_host.IsSensorHealthy(1));
    // A reset while the port is still held reopens nothing that works: true, and still deaf.
    EXPECT_EQ(1, m_host.ResetSensor(1));
    EXPECT_EQ(0, m_host.IsSensorHealthy(1));

    holder.Release();
    ASSERT_EQ(1, m_host.ResetSensor(1));
    const std::vector<Bytes> frames = TestFrames(2, 10, VELUNOR_KIND2_BATCH);
    Send(frames);
    ASSERT_TRUE(m_host.WaitForRecords(1, kWaitMs)) << "reception is back after the reset";
    const std::vector<CHostRecord> records = m_host.Records().Take();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(ExpectedRecord(frames, kTick, 1), records[0].m_bytes);
    EXPECT_EQ(1, m_host.IsSensorHealthy(1));
    EXPECT_EQ(1, m_host.Shutdown(1));
}

TEST_F(Faults, ARecordWhoseDataReadyMessageCannotBePostedIsStillHandedOutByTheNextLoad) {
    BrennikSetTickOverride(1, kTick);
    OpenModule();
    CDirectCalls calls;
    ASSERT_TRUE(calls.Open());
    struct Case {
        const char* pszLegend;
        bool bWithQueue;
    };
    const Case cases[] = {
        {"the notify thread has no message queue", false},
        {"the notify thread's queue is full", true},
    };
    uint32_t dwSerial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        CSilentThread notifyThread(c.bWithQueue);
        if (c.bWithQueue) {
            // Bounded: a system whose queues take more than this never refuses a post for a full queue.
            int iPosted = 0;
            while (iPosted < 20000 && PostThreadMessageA(notifyThread.Id(), WM_USER + 7, 0, 0)) {
                ++iPosted;
            }
            if (iPosted == 20000) {
                std::printf("note: the thread queue took 20,000 messages without refusing one (Windows "
                            "refuses after 10,000); the full "
                            "queue case is not shown here\n");
                continue;
            }
        } else {
            ASSERT_FALSE(PostThreadMessageA(notifyThread.Id(), WM_USER + 7, 0, 0))
                << "the thread has a queue";
        }
        const int iIndex = c.bWithQueue ? 2 : 1;
        ASSERT_EQ(1, calls.Startup(iIndex, notifyThread.Id(), nullptr, &m_host.Table()));
        // Two records, so that the second shows that a failed post stops nothing.
        const std::vector<Bytes> first = TestFrames(2, dwSerial, VELUNOR_KIND2_BATCH);
        const std::vector<Bytes> second = TestFrames(2, dwSerial + 5, VELUNOR_KIND2_BATCH);
        dwSerial += 10;
        ASSERT_TRUE(SendThrough(m_host, m_wPort, first));
        ASSERT_TRUE(SendThrough(m_host, m_wPort, second));
        int iResult = 0;
        EXPECT_EQ(ExpectedRecord(first, kTick, 1), LoadOne(iIndex, iResult));
        EXPECT_EQ(1, iResult);
        EXPECT_EQ(ExpectedRecord(second, kTick, 1), LoadOne(iIndex, iResult));
        EXPECT_EQ(1, iResult);
        LoadOne(iIndex, iResult);
        EXPECT_EQ(0, iResult) << "two records, each handed out once";
        EXPECT_EQ(1, calls.m_pfnShutdown(iIndex));
    }
    EXPECT_EQ(0u, m_host.Notifications().Size() + m_host.Records().Size())
        << "nothing reached the host's thread";
}

TEST_F(Faults, AHostLogFunctionThatCallsBackIntoTheModuleGetsRightAnswersAndNothingHangs) {
    CWatchdog watchdog("the re-entering log function", std::chrono::seconds(120));
    BrennikSetTickOverride(1, kTick);
    OpenModule();
    CDirectCalls calls;
    ASSERT_TRUE(calls.Open());
    g_reentry.m_pCalls = &calls;
    g_reentry.m_dwNotifyThreadId = m_host.NotifyThreadId();
    g_reentry.m_pTable = &m_host.Table();

    // Another host thread logs all the while, so the log path is contended too.
    std::atomic<bool> bStop(false);
    std::thread other([&] {
        while (!bStop) {
            calls.m_pfnIsSensorHealthy(7);
            calls.m_pfnGetModuleVersion();
        }
    });
    ASSERT_EQ(1, calls.Startup(1, m_host.NotifyThreadId(), &ReenteringLog, &m_host.Table()));
    // Records reach both sensors, the one started from inside the log call included.
    const std::vector<Bytes> frames = TestFrames(2, 0, VELUNOR_KIND2_BATCH);
    Send(frames);
    ASSERT_TRUE(m_host.WaitForRecords(2, kWaitMs));
    for (const CHostRecord& record : m_host.Records().Take()) {
        EXPECT_EQ(ExpectedRecord(frames, kTick, 1), record.m_bytes) << "sensor " << record.m_iIndex;
    }
    EXPECT_EQ(1, calls.m_pfnShutdown(2));
    EXPECT_EQ(1, calls.m_pfnShutdown(1));
    EXPECT_EQ(1, calls.m_pfnShutdown(3)) << "the sensor started from inside the last-but-one Shutdown";
    const size_t nLinesAtTheLastShutdown = [] {
        std::lock_guard<std::mutex> guard(g_reentry.m_mutex);
        return g_reentry.m_lines.size();
    }();
    bStop = true;
    other.join();

    const std::vector<std::pair<std::string, int>> expected = {
        {"Startup(2)", 1},         {"IsSensorHealthy(1)", 0},
        {"GetModuleVersion", 1}, // nothing received yet
        {"IsSensorHealthy(1)", 1}, {"Load(1)", 0},
        {"ResetSensor(1)", 1}, // the notify thread took the record
        {"Startup(3)", 1},
    };
    std::lock_guard<std::mutex> guard(g_reentry.m_mutex);
    EXPECT_EQ(expected, g_reentry.m_results);
    // The lines of the calls made from inside a log call arrive too, each in its place.
    const auto Has = [&](const std::string& strLine) {
        return std::find(g_reentry.m_lines.begin(), g_reentry.m_lines.end(), strLine) !=
               g_reentry.m_lines.end();
    };
    EXPECT_TRUE(Has("[VelunorVC] Startup (Index: 2, AutoStart: 0)"));
    EXPECT_TRUE(Has("[VelunorVC] ResetSensor(), Sensor: 1"));
    EXPECT_TRUE(Has("[VelunorVC] Startup (Index: 3, AutoStart: 0)"));
    EXPECT_EQ(nLinesAtTheLastShutdown, g_reentry.m_lines.size()) << "nothing logged after the last Shutdown";
    g_reentry.m_pCalls = nullptr;
}

TEST_F(Faults, AHostThatNeverFetchesKeepsTheOldestHundredRecordsAndLaterOnesAreRefused) {
    BrennikSetTickOverride(1, kTick);
    OpenModule();
    m_host.SetLoadOnNotify(false);
    ASSERT_EQ(1, m_host.Startup(1).m_iResult);
    const size_t kCapacity = 100, kRefused = 3;
    std::vector<std::vector<Bytes>> batches;
    for (size_t i = 0; i < kCapacity + kRefused; ++i) {
        batches.push_back(TestFrames(2, static_cast<uint32_t>(i * VELUNOR_KIND2_BATCH), VELUNOR_KIND2_BATCH));
        // One batch at a time, so that the socket's buffer never drops a frame.
        ASSERT_TRUE(SendThrough(m_host, m_wPort, batches.back()));
    }
    ASSERT_TRUE(DrainNotifications(m_host));
    std::vector<int> notified = m_host.Notifications().Take();
    notified.pop_back(); // the test's own
    EXPECT_EQ(std::vector<int>(kCapacity, 1), notified) << "a refused record is announced to nobody";
    for (size_t i = 0; i < kCapacity; ++i) {
        int iResult = 0;
        ASSERT_EQ(ExpectedRecord(batches[i], kTick, 1), LoadOne(1, iResult)) << "record " << i;
    }
    int iResult = 0;
    LoadOne(1, iResult);
    EXPECT_EQ(0, iResult) << "the refused records are not kept anywhere";

    // Once fetched, the store takes records again.
    const std::vector<Bytes> next = TestFrames(2, 10000, VELUNOR_KIND2_BATCH);
    ASSERT_TRUE(SendThrough(m_host, m_wPort, next));
    ASSERT_TRUE(m_host.Notifications().WaitFor(1, kWaitMs));
    EXPECT_EQ(ExpectedRecord(next, kTick, 1), LoadOne(1, iResult));
    EXPECT_EQ(1, m_host.Shutdown(1));
}
