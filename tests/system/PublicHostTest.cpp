// The installed host library, CVelunorHost, over the built module: what a host writer gets from it.
// The test links the shared library as an outside host does.
#include "tests/helpers/TempPath.h"
#include "tests/system/HostFixture.h"
#include "tools/hostlib/VelunorHost.h"
#include "tools/os/ChildProcess.h"
#include "tools/os/DynamicLibrary.h"
#include "tools/os/Environment.h"
#include "tools/os/UdpPortSockets.h"
#include "tools/settings/SettingsDescription.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// Keeps what the library hands on; each handler runs on one of the library's threads.
class CCollector : public CVelunorHostListener {
public:
    void OnLog(int, const char* pszText) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_log.push_back(pszText);
    }
    void OnRecord(const CVelunorRecord& record) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_records.push_back({record.m_iIndex, record.FrameCount(), record.Kind(),
                             Bytes(record.m_pbyData, record.m_pbyData + record.m_dwSize)});
        m_changed.notify_all();
        // A slow host: the notify thread stays here while m_bHold is set.
        m_changed.wait(lock, [&] { return !m_bHold; });
    }
    void OnRecordsRefused(int iIndex, velunor_u32 dwRefused, uint64_t qwTotal) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_refusals.push_back({iIndex, dwRefused, qwTotal});
        m_changed.notify_all();
    }
    void Hold(bool bHold) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bHold = bHold;
        m_changed.notify_all();
    }
    bool WaitForRefusals(size_t nCount) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                  [&] { return m_refusals.size() >= nCount; });
    }
    void OnPortShared(int, const char* pszText) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_portShared.push_back(pszText);
    }
    void OnParameters(const tagCRITICALPARAMENTRY*, velunor_u32 dwCount, velunor_u32) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_nParameterEntries += dwCount;
    }

    // Counts all records since the collector was made, as none is ever removed; false means that
    // kWaitMs passed first.
    bool WaitForRecords(size_t nCount) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                  [&] { return m_records.size() >= nCount; });
    }
    // Matches whole lines, not parts of them, so the expected text needs its prefix and full stop.
    size_t CountLog(const std::string& strText) {
        std::lock_guard<std::mutex> guard(m_mutex);
        return static_cast<size_t>(std::count(m_log.begin(), m_log.end(), strText));
    }

    struct CRecord {
        int m_iIndex;
        velunor_u32 m_dwFrames;
        int m_iKind;
        Bytes m_bytes;
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_log;
    std::vector<CRecord> m_records;
    struct CRefusal {
        int m_iIndex;
        velunor_u32 m_dwRefused;
        uint64_t m_qwTotal;
    };
    std::vector<CRefusal> m_refusals;
    std::vector<std::string> m_portShared;
    bool m_bHold = false;
    size_t m_nParameterEntries = 0;
};

class PublicHost : public ::testing::Test {
protected:
    void SetUp() override {
        m_wPort = FreeUdpPort();
        ASSERT_NE(0, m_wPort);
        ASSERT_TRUE(WriteModuleSettings(
            {CSettingValue::Text("Address", "127.0.0.1"), CSettingValue::Dword("Port", m_wPort)}));
        m_host.SetListener(&m_collector);
        ASSERT_TRUE(m_host.Open(CModuleHost::DefaultModulePath().c_str())) << m_host.Error();
    }

    // Declared before the host so that it is destroyed after it: a handler that runs while the
    // host is torn down still finds its listener.
    CCollector m_collector;
    CVelunorHost m_host;
    uint16_t m_wPort = 0;
};

} // namespace

TEST(PublicHostClosed, OpenFailsWithAReasonAndEveryCallAnswersNo) {
    for (const char* pszPath : {static_cast<const char*>(nullptr), "", "/nonexistent/libNothing.so"}) {
        CVelunorHost host;
        EXPECT_FALSE(host.Open(pszPath)) << (pszPath != nullptr ? pszPath : "null");
        EXPECT_FALSE(host.IsOpen());
        EXPECT_STRNE("", host.Error());
        EXPECT_EQ(0, host.Startup(0));
        EXPECT_EQ(0, host.Shutdown(0));
        EXPECT_EQ(0, host.IsSensorHealthy(0));
        EXPECT_EQ(0, host.ResetSensor(0));
        EXPECT_EQ(0.0, host.GetModuleVersion());
        tagCRITICALPARAMENTRY entry;
        EXPECT_FALSE(host.LatestParameter(1, &entry));
        host.Close(); // harmless when nothing is open
    }
}

TEST(PublicHostVersion, TheLibraryGivesItsVersionAndOpenRefusesAModuleOfAnotherMajor) {
    EXPECT_EQ(VELUNOR_VERSION_MAJOR, CVelunorHost::LibraryVersionMajor());
    EXPECT_EQ(VELUNOR_VERSION_MINOR, CVelunorHost::LibraryVersionMinor());
    EXPECT_EQ(std::to_string(VELUNOR_VERSION_MAJOR) + "." + std::to_string(VELUNOR_VERSION_MINOR) + "." +
                  std::to_string(VELUNOR_VERSION_PATCH),
              CVelunorHost::LibraryVersion());

    const std::string strModule =
        CDynamicLibrary::ExecutableFolder() + CDynamicLibrary::FileName("velunor_test_versioned_module");
    const struct {
        const char* m_pszVersion;
        bool m_bOpens;
    } kCases[] = {{"2.0", true}, {"2.9", true}, {"3.0", false}, {"1.99", false}, {"0", false}};
    for (const auto& c : kCases) {
        ASSERT_TRUE(SetEnvironmentValue("VELUNOR_TEST_MODULE_VERSION", c.m_pszVersion));
        CVelunorHost host;
        EXPECT_EQ(c.m_bOpens, host.Open(strModule.c_str())) << c.m_pszVersion << ": " << host.Error();
        EXPECT_EQ(c.m_bOpens, host.IsOpen()) << c.m_pszVersion;
        if (!c.m_bOpens) {
            // Says which version it found and which it takes.
            EXPECT_NE(nullptr, std::strstr(host.Error(), "version")) << host.Error();
            EXPECT_NE(nullptr, std::strstr(host.Error(), "2.x")) << host.Error();
            // The refused module is unloaded: another host may open a good one.
            EXPECT_EQ(0, host.Startup(0));
        }
    }
    ASSERT_TRUE(SetEnvironmentValue("VELUNOR_TEST_MODULE_VERSION", "2.0"));
}

TEST_F(PublicHost, RecordsAndLiveValuesReachTheListenerAndCloseShutsTheSensorDown) {
    EXPECT_EQ(2.0, m_host.GetModuleVersion());
    unsigned char record[VELUNOR_STARTUP_RECORD_SIZE];
    ASSERT_EQ(1, m_host.Startup(3, 0, record));
    EXPECT_STREQ(VELUNOR_SENSOR_NAME, reinterpret_cast<const char*>(record + VELUNOR_STARTUP_NAME));
    // A full batch, so the record closes on the frame count and the test needn't wait for a batch
    // to age.
    const std::vector<Bytes> frames = TestFrames(1, 100, VELUNOR_KIND1_BATCH);
    CTestSender sender(m_wPort);
    for (const Bytes& frame : frames) {
        ASSERT_TRUE(sender.Send(frame.data(), frame.size()));
    }
    ASSERT_TRUE(m_collector.WaitForRecords(1));
    {
        // The block frees the mutex before Close, whose shutdown line goes through OnLog and needs
        // it.
        std::lock_guard<std::mutex> guard(m_collector.m_mutex);
        ASSERT_EQ(1u, m_collector.m_records.size());
        EXPECT_EQ(3, m_collector.m_records[0].m_iIndex);
        EXPECT_EQ(static_cast<velunor_u32>(VELUNOR_KIND1_BATCH), m_collector.m_records[0].m_dwFrames);
        // Kind counts from 0: frames of kind 1 give 0, the same value that ExpectedRecord takes
        // last.
        EXPECT_EQ(0, m_collector.m_records[0].m_iKind);
        // The clock isn't fixed here, so the expected record borrows the tick of the received one;
        // every other byte is truly compared.
        EXPECT_EQ(
            ExpectedRecord(frames, GetU32(m_collector.m_records[0].m_bytes, VELUNOR_RECORD_OFF_TICK), 0),
            m_collector.m_records[0].m_bytes);
        EXPECT_EQ(5u * VELUNOR_KIND1_BATCH, m_collector.m_nParameterEntries); // five values a frame
    }
    EXPECT_EQ(1u, m_host.RecordCount());
    tagCRITICALPARAMENTRY speed;
    ASSERT_TRUE(m_host.LatestParameter(1, &speed));
    // With 25 frames numbered from 100 the last is 124, so the value is 134.5, which a float holds
    // exactly.
    EXPECT_EQ(10.5 + 100 + VELUNOR_KIND1_BATCH - 1, speed.dValue); // the last frame's
    EXPECT_EQ(1, m_host.IsSensorHealthy(3));

    m_host.Close();
    EXPECT_FALSE(m_host.IsOpen());
    // The test never called Shutdown for index 3, so this line can only stem from Close.
    EXPECT_EQ(1u, m_collector.CountLog("[VelunorVC] Shutdown (Index: 3)."));
}

TEST_F(PublicHost, RecordsRefusedByAFullStoreAreCountedPerSensorAndTold) {
    ASSERT_EQ(1, m_host.Startup(3));
    ASSERT_EQ(1, m_host.Startup(4));
    m_collector.Hold(true);
    CTestSender sender(m_wPort);
    const size_t nBatches = VELUNOR_STORE_RECORDS + 20;
    for (size_t iBatch = 0; iBatch <= nBatches; ++iBatch) {
        size_t nSent = 0;
        for (const Bytes& frame : TestFrames(1, static_cast<uint32_t>(iBatch) * 100, VELUNOR_KIND1_BATCH)) {
            ASSERT_TRUE(sender.Send(frame.data(), frame.size()));
            if (++nSent % 5 == 0) {
                // Slow enough that the socket's buffer loses nothing, even under Wine on a busy machine:
                // every batch sent is then one the module closed.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (iBatch == 0) {
            ASSERT_TRUE(m_collector.WaitForRecords(1)); // the notify thread now waits in OnRecord
        }
    }
    // Both sensors' stores fill while the host does not fetch; the first refusal is told at once.
    ASSERT_TRUE(m_collector.WaitForRefusals(2));
    m_collector.Hold(false);
    // One sensor's first record was held in OnRecord; then each store was full: all are handed on now.
    ASSERT_TRUE(m_collector.WaitForRecords(2 * VELUNOR_STORE_RECORDS + 1));
    m_host.Close();

    std::lock_guard<std::mutex> guard(m_collector.m_mutex);
    for (int iIndex : {3, 4}) {
        const size_t nDelivered = static_cast<size_t>(
            std::count_if(m_collector.m_records.begin(), m_collector.m_records.end(),
                          [&](const CCollector::CRecord& r) { return r.m_iIndex == iIndex; }));
        uint64_t qwSum = 0, qwLast = 0;
        for (const CCollector::CRefusal& refusal : m_collector.m_refusals) {
            if (refusal.m_iIndex == iIndex) {
                qwSum += refusal.m_dwRefused;
                EXPECT_GT(refusal.m_qwTotal, qwLast);
                qwLast = refusal.m_qwTotal;
            }
        }
        EXPECT_GE(qwSum, 1u) << iIndex;
        EXPECT_EQ(qwSum, qwLast) << iIndex;
        EXPECT_EQ(qwSum, m_host.RefusedRecords(iIndex)) << iIndex;
        // Every batch was either handed on or told as refused, the last refusals of the burst too (they
        // came within a second of the first, so they were told at the sensor's shutdown).
        EXPECT_EQ(nBatches + 1, nDelivered + qwSum) << iIndex;
        EXPECT_LE(nDelivered, VELUNOR_STORE_RECORDS + 1u) << iIndex;
        EXPECT_EQ(1u, std::count(m_collector.m_log.begin(), m_collector.m_log.end(),
                                 "[VelunorVC] Store full (Index: " + std::to_string(iIndex) +
                                     "), records refused: 1, in all: 1."));
    }
    EXPECT_EQ(0u, m_host.RefusedRecords(0));
}

TEST_F(PublicHost, WaitRecordAnswersOnlyInPullMode) {
    ASSERT_EQ(1, m_host.Startup(1));
    CTestSender sender(m_wPort);
    for (const Bytes& frame : TestFrames(1, 100, VELUNOR_KIND1_BATCH)) {
        ASSERT_TRUE(sender.Send(frame.data(), frame.size()));
    }
    ASSERT_TRUE(m_collector.WaitForRecords(1)); // pushed to the listener
    unsigned char buffer[VELUNOR_MAX_RECORD_SIZE];
    velunor_u32 dwSize = 0, dwTick = 0;
    EXPECT_EQ(0, m_host.WaitRecord(1, buffer, &dwSize, &dwTick, 50));
}

TEST(PublicHostPull, RecordsWaitInTheModuleUntilWaitRecordFetchesThemInOrder) {
    const uint16_t wPort = FreeUdpPort();
    ASSERT_NE(0, wPort);
    ASSERT_TRUE(WriteModuleSettings(
        {CSettingValue::Text("Address", "127.0.0.1"), CSettingValue::Dword("Port", wPort)}));
    CCollector collector;
    CVelunorHost host;
    host.SetListener(&collector);
    host.SetPullRecords(true);
    ASSERT_TRUE(host.Open(CModuleHost::DefaultModulePath().c_str())) << host.Error();
    ASSERT_EQ(1, host.Startup(2));
    unsigned char buffer[VELUNOR_MAX_RECORD_SIZE];
    velunor_u32 dwSize = 0, dwTick = 0;
    EXPECT_EQ(0, host.WaitRecord(2, buffer, &dwSize, &dwTick, 0)); // nothing waits yet

    CTestSender sender(wPort);
    const uint32_t kFirstSerials[] = {100, 200, 300};
    std::vector<std::vector<Bytes>> batches;
    for (uint32_t dwFirst : kFirstSerials) {
        batches.push_back(TestFrames(1, dwFirst, VELUNOR_KIND1_BATCH));
        for (const Bytes& frame : batches.back()) {
            ASSERT_TRUE(sender.Send(frame.data(), frame.size()));
        }
    }
    for (const std::vector<Bytes>& frames : batches) {
        ASSERT_EQ(1, host.WaitRecord(2, buffer, &dwSize, &dwTick, kWaitMs));
        const Bytes record(buffer, buffer + dwSize);
        EXPECT_EQ(ExpectedRecord(frames, GetU32(record, VELUNOR_RECORD_OFF_TICK), 0), record);
    }
    EXPECT_EQ(0, host.WaitRecord(2, buffer, &dwSize, &dwTick, 20)); // no more came
    EXPECT_EQ(3u, host.RecordCount());
    host.Close();
    EXPECT_EQ(0, host.WaitRecord(2, buffer, &dwSize, &dwTick, 0));
    std::lock_guard<std::mutex> guard(collector.m_mutex);
    EXPECT_TRUE(collector.m_records.empty()); // pulled, never pushed
}

// The stored settings say one port and the host gives another before Open: the module listens on the
// given one, and once Open returns the stored settings are back and no journal is left. Stored settings
// that the module cannot fully take are said.
TEST(PublicHostSettings, SettingsGivenBeforeOpenHoldForTheLoadOnlyAndBadOnesAreSaid) {
    namespace fs = std::filesystem;
    const std::string strState = UniqueTempPath("velunor-state", "");
    fs::create_directories(strState);
    fs::permissions(strState, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(SetEnvironmentValue("VELUNOR_STATE_DIR", strState.c_str()));
    const uint16_t wStored = FreeUdpPort();
    const uint16_t wGiven = FreeUdpPort();
    ASSERT_TRUE(wStored != 0 && wGiven != 0 && wStored != wGiven);
    {
        ASSERT_TRUE(WriteModuleSettings(
            {CSettingValue::Text("Address", "127.0.0.1"), CSettingValue::Dword("Port", wStored)}));
        CCollector collector;
        CVelunorHost host;
        host.SetListener(&collector);
        host.SetSettings("127.0.0.1", wGiven);
        ASSERT_TRUE(host.Open(CModuleHost::DefaultModulePath().c_str())) << host.Error();
        EXPECT_EQ(kVelunorSettingsTaken, host.SettingsState()) << host.SettingsDescription();
        EXPECT_EQ(wStored, ReadModulePort()) << "the stored settings are back";
        std::error_code error;
        EXPECT_TRUE(fs::is_empty(strState, error)) << "a journal was left";
        ASSERT_EQ(1, host.Startup(0)) << host.Error();
        CTestSender sender(wGiven);
        for (const Bytes& frame : TestFrames(1, 100, VELUNOR_KIND1_BATCH)) {
            ASSERT_TRUE(sender.Send(frame.data(), frame.size()));
        }
        EXPECT_TRUE(collector.WaitForRecords(1)) << "nothing came on the given port";
    }
    {
        ASSERT_TRUE(WriteModuleSettings({CSettingValue::Text("Port", "3200")})); // not a DWORD
        CVelunorHost host;
        EXPECT_STREQ("", host.SettingsDescription());
        ASSERT_TRUE(host.Open(CModuleHost::DefaultModulePath().c_str())) << host.Error();
        EXPECT_EQ(kVelunorSettingsPartlyTaken, host.SettingsState());
        EXPECT_NE(nullptr, std::strstr(host.SettingsDescription(), "Port")) << host.SettingsDescription();
    }
    std::error_code error;
    fs::remove_all(strState, error);
}

// Not run by itself: the test below starts this program as a child that holds a port (another program's
// socket, which this process's own would not be) while the file it names exists.
TEST(PublicHostPortHolder, DISABLED_HoldsThePortWhileTheFileExists) {
    const char* pszPort = std::getenv("VELUNOR_TEST_HOLD_PORT");
    const char* pszFile = std::getenv("VELUNOR_TEST_HOLD_FILE");
    ASSERT_TRUE(pszPort != nullptr && pszFile != nullptr);
    CTestPortHolder holder(static_cast<uint16_t>(std::atoi(pszPort)), nullptr,
                           std::getenv("VELUNOR_TEST_HOLD_REUSE") != nullptr &&
                               *std::getenv("VELUNOR_TEST_HOLD_REUSE") == '1');
    ASSERT_TRUE(holder.IsBound());
    std::printf("holding\n");
    std::fflush(stdout);
    for (int i = 0; i < 3000 && std::ifstream(pszFile).good(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(PublicHostPort, APortHeldByAnotherProgramFailsTheStartAndASharedOneIsTold) {
    const struct {
        bool m_bReuse; // the holder asks for address reuse, as the module does: the two share the port
        int m_iStarted;
    } kCases[] = {{false, 0}, {true, 1}};
    for (const auto& c : kCases) {
        const uint16_t wPort = FreeUdpPort();
        ASSERT_NE(0, wPort);
        ASSERT_TRUE(WriteModuleSettings(
            {CSettingValue::Text("Address", "127.0.0.1"), CSettingValue::Dword("Port", wPort)}));
        const std::string strFile = UniqueTempPath("holder", ".run");
        std::ofstream(strFile) << "hold\n";
        ASSERT_TRUE(SetEnvironmentValue("VELUNOR_TEST_HOLD_PORT", std::to_string(wPort).c_str()));
        ASSERT_TRUE(SetEnvironmentValue("VELUNOR_TEST_HOLD_FILE", strFile.c_str()));
        ASSERT_TRUE(SetEnvironmentValue("VELUNOR_TEST_HOLD_REUSE", c.m_bReuse ? "1" : "0"));
        CChildProcess holder;
        ASSERT_TRUE(holder.Start(CChildProcess::Quote(CDynamicLibrary::ExecutableFolder() +
                                                      CChildProcess::ProgramName("system_PublicHostTest")) +
                                 " --gtest_also_run_disabled_tests --gtest_filter=PublicHostPortHolder.*"));
        std::string strLine;
        while (holder.ReadLine(strLine) && strLine != "holding") {
        }
        ASSERT_EQ("holding", strLine);
        // Wine's table of sockets may show a new one a moment late, and without its owner (the text then
        // says "a program that cannot be seen" where Linux gives the pid).
        CUdpPortWatch watch(wPort);
        for (int i = 0; i < 100; ++i) {
            const CPortSockets sockets = watch.Look();
            if (!sockets.m_bKnown || !sockets.m_sharers.empty() || sockets.m_dwUnknownOwners != 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }

        CCollector collector;
        CVelunorHost host;
        host.SetListener(&collector);
        ASSERT_TRUE(host.Open(CModuleHost::DefaultModulePath().c_str())) << host.Error();
        EXPECT_EQ(c.m_iStarted, host.Startup(0)) << host.Error();
        const std::string strPort = "UDP port " + std::to_string(wPort);
        if (c.m_iStarted == 0) {
            EXPECT_NE(nullptr, std::strstr(host.Error(), ("could not listen on " + strPort).c_str()))
                << host.Error();
            EXPECT_NE(nullptr, std::strstr(host.Error(), "held by ")) << host.Error();
            EXPECT_EQ(0, host.Shutdown(0)) << "the deaf sensor was shut down again";
        } else {
            EXPECT_STREQ("", host.Error());
            std::lock_guard<std::mutex> guard(collector.m_mutex);
            ASSERT_EQ(1u, collector.m_portShared.size());
            EXPECT_EQ(0u, collector.m_portShared[0].find(strPort + " is shared with "))
                << collector.m_portShared[0];
        }
        host.Close();
        std::remove(strFile.c_str());
        while (holder.ReadLine(strLine)) {
        }
        EXPECT_EQ(0, holder.Wait());
    }
}

TEST_F(PublicHost, CloseStopsOnlyTheSensorsStillStartedAndASecondHostIsRefused) {
    ASSERT_EQ(1, m_host.Startup(1));
    ASSERT_EQ(1, m_host.Startup(2));
    // Sensor 1 is stopped by hand, so a Close that stopped it again would raise its count below to
    // 2.
    EXPECT_EQ(1, m_host.Shutdown(1));
    // Opened while the first host still holds the module, which is what makes the same path fail
    // here.
    CVelunorHost second;
    EXPECT_FALSE(second.Open(CModuleHost::DefaultModulePath().c_str()));
    EXPECT_STRNE("", second.Error());

    m_host.Close();
    EXPECT_EQ(1u, m_collector.CountLog("[VelunorVC] Shutdown (Index: 1)."));
    EXPECT_EQ(1u, m_collector.CountLog("[VelunorVC] Shutdown (Index: 2)."));
    // Open again after Close: the same host serves another run.
    ASSERT_TRUE(m_host.Open(CModuleHost::DefaultModulePath().c_str())) << m_host.Error();
    // The index used in the first run is free again.
    EXPECT_EQ(1, m_host.Startup(1));
}
