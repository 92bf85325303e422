// Sensors started, reset and stopped many times over while frames flow, and host threads working on
// several indices at once while a sender floods the port with frames and garbage. Whatever the timing: no
// crash, no hang, every fetched record whole and fetched once, and memory that does not grow with the work.
#include "tests/system/RecordCheck.h"

#include <fstream>
#include <map>
#include <random>

namespace {

const int kChurnCycles = 1000 / kLoadScale;

// The process's resident memory in bytes, where the system shows it as a file; 0 elsewhere.
size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t nPages = 0, nResident = 0;
    if (!(statm >> nPages >> nResident)) {
        return 0;
    }
    return nResident * 4096;
}

class Churn : public CModuleTest {
protected:
    void SetUp() override {
        CModuleTest::SetUp();
        CModuleHost::CHandlers handlers;
        // Checked on the notify thread as each record arrives; the host keeps none of them.
        handlers.m_fnRecord = [this](const CHostRecord& record) {
            m_ledger.Enter(record.m_iIndex, record.m_bytes);
            std::lock_guard<std::mutex> guard(m_arrivedMutex);
            ++m_arrived[record.m_iIndex];
            m_arrivedChanged.notify_all();
        };
        m_host.SetHandlers(handlers);
        m_host.KeepEvents(false);
    }

    size_t Arrived(int iIndex) {
        std::lock_guard<std::mutex> guard(m_arrivedMutex);
        return m_arrived[iIndex];
    }
    bool WaitForArrivals(int iIndex, size_t nCount) {
        std::unique_lock<std::mutex> lock(m_arrivedMutex);
        return m_arrivedChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                         [&] { return m_arrived[iIndex] >= nCount; });
    }

    void ExpectNoFaults() {
        const std::vector<std::string> faults = m_ledger.Faults();
        EXPECT_TRUE(faults.empty()) << faults.size() << " bad record(s), the first: " << faults.front();
        EXPECT_EQ(0u, m_host.OversizedRecords());
    }

    CRecordLedger m_ledger;
    std::mutex m_arrivedMutex;
    std::condition_variable m_arrivedChanged;
    std::map<int, size_t> m_arrived;
};

} // namespace

TEST_F(Churn, AThousandStartResetStopCyclesWhileFramesFlow) {
    CWatchdog watchdog("the start/reset/stop cycles", std::chrono::seconds(600));
    OpenModule();
    CSerialStream::COptions options;
    CSerialStream stream(m_wPort, options);
    // The first half creates and destroys the link in every cycle; the second runs beside a sensor that
    // keeps it, so each cycle joins and leaves a live link (and resets the other sensor's reception too).
    const int kAnchor = kChurnCycles + 1;
    size_t nResidentAtWarmUp = 0;
    for (int i = 0; i < kChurnCycles; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        if (i == kChurnCycles / 2) {
            ASSERT_EQ(1, m_host.Startup(kAnchor).m_iResult);
        }
        if (i == kChurnCycles / 10) {
            nResidentAtWarmUp = ResidentBytes();
        }
        // A fresh index per cycle: a record of an earlier sensor can never pass for one of this one.
        ASSERT_EQ(1, m_host.Startup(i).m_iResult);
        ASSERT_TRUE(WaitForArrivals(i, 1)) << "a record before the reset";
        ASSERT_EQ(1, m_host.ResetSensor(i));
        ASSERT_TRUE(WaitForArrivals(i, 2)) << "a record after the reset";
        m_host.IsSensorHealthy(i);
        ASSERT_EQ(1, m_host.Shutdown(i));
    }
    EXPECT_EQ(1, m_host.Shutdown(kAnchor));
    stream.Stop();
    const size_t nResidentAtEnd = ResidentBytes();
    // The sanitizers hold freed memory back on purpose; there the leak checker speaks instead.
    if (!kSanitized && nResidentAtWarmUp != 0 && nResidentAtEnd != 0) {
        EXPECT_LT(nResidentAtEnd, nResidentAtWarmUp + 16u * 1024 * 1024)
            << "resident memory grew from " << nResidentAtWarmUp << " to " << nResidentAtEnd << " bytes";
    }
    m_host.Close();
    ExpectNoFaults();
    EXPECT_GE(m_ledger.Records(), 2u * kChurnCycles);
    std::printf("churn: %d start/reset/stop cycles, %zu records checked, %zu datagrams sent, resident memory "
                "%zu -> %zu KiB\n",
                kChurnCycles, m_ledger.Records(), stream.Sent(), nResidentAtWarmUp / 1024,
                nResidentAtEnd / 1024);
}

TEST_F(Churn, HostThreadsWorkOnSeveralIndicesWhileTheSenderFloodsThePort) {
    CWatchdog watchdog("the host threads' stress", std::chrono::seconds(600));
    const int kThreads = 4, kIndicesPerThread = 3;
    const int kOperations = 3000 / kLoadScale;
    OpenModule();
    // A sensor that stays: the link lives throughout and records keep coming.
    const int kAnchor = 50;
    ASSERT_EQ(1, m_host.Startup(kAnchor).m_iResult);
    CSerialStream::COptions options;
    options.bGarbage = true;
    options.bFlood = true;
    CSerialStream stream(m_wPort, options);

    std::atomic<int> iWrongResults(0);
    std::atomic<size_t> nLoaded(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1);
            bool abStarted[kIndicesPerThread] = {false, false, false};
            std::vector<unsigned char> buffer(VELUNOR_MAX_RECORD_SIZE);
            for (int i = 0; i < kOperations; ++i) {
                const int iSlot = static_cast<int>(random() % kIndicesPerThread);
                const int iIndex = 10 * (t + 1) + iSlot; // each thread its own indices
                bool& bStarted = abStarted[iSlot];
                int iExpected = -1, iResult = 0;
                switch (random() % 6) {
                case 0:
                    iResult = bStarted ? m_host.Shutdown(iIndex) : m_host.Startup(iIndex).m_iResult;
                    iExpected = 1;
                    bStarted = !bStarted;
                    break;
                case 1:
                    iResult = m_host.ResetSensor(iIndex);
                    iExpected = bStarted ? 1 : 0;
                    break;
                case 2:
                    iResult = m_host.IsSensorHealthy(iIndex);
                    iExpected = bStarted ? -1 : 0;
                    break;
                default: {
                    // Beside the notify thread's Loads for the same index.
                    velunor_u32 dwSize = 0, dwTick = 0;
                    iResult = m_host.Load(buffer.data(), &dwSize, &dwTick, iIndex);
                    iExpected = bStarted ? -1 : 0;
                    if (iResult == 1) {
                        ++nLoaded;
                        const size_t nSize = dwSize <= buffer.size() ? dwSize : 0;
                        m_ledger.Enter(iIndex,
                                       std::vector<unsigned char>(buffer.begin(), buffer.begin() + nSize));
                    }
                    break;
                }
                }
                if (iExpected != -1 && iResult != iExpected) {
                    ++iWrongResults;
                }
            }
            for (int iSlot = 0; iSlot < kIndicesPerThread; ++iSlot) {
                if (abStarted[iSlot] && m_host.Shutdown(10 * (t + 1) + iSlot) != 1) {
                    ++iWrongResults;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, iWrongResults.load());
    ASSERT_TRUE(WaitForArrivals(kAnchor, Arrived(kAnchor) + 1)) << "the anchor still receives";
    EXPECT_EQ(1, m_host.Shutdown(kAnchor));
    stream.Stop();
    m_host.Close(); // the notify thread answers every message still queued before it ends
    ExpectNoFaults();
    // Each stored record is announced once, and each message is answered with one Load: a record that a
    // thread's own Load took leaves its message an empty Load, never a second record.
    EXPECT_LE(nLoaded.load(), static_cast<size_t>(m_host.EmptyLoads()));
    std::printf(
        "stress: %d threads x %d operations, %zu records checked (%zu by the threads' own Loads), %zu "
        "valid frames and as many garbage datagrams sent\n",
        kThreads, kOperations, m_ledger.Records(), nLoaded.load(), stream.Sent());
}
