// Host threads starting and stopping different sensors at once while datagrams flow: the module must stay
// consistent (and, under the sanitizer builds, free of races and memory faults) and keep delivering.
#include "tests/system/HostFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

const int kThreads = 4;
const int kCycles = 20;
const int kAnchorIndex = 100;
const int kFirstCyclingIndex = 10;
// Bounds the stream; the test stops it much earlier.
const size_t kMaxDatagrams = 40000;

// Sends a kind-1 batch, then a kind-2 batch, over and over, until stopped.
class CFrameStream {
public:
    explicit CFrameStream(uint16_t wPort) : m_bStop(false) {
        std::vector<Bytes> frames = TestFrames(1, 0, VELUNOR_KIND1_BATCH);
        const std::vector<Bytes> kind2 = TestFrames(2, 0, VELUNOR_KIND2_BATCH);
        frames.insert(frames.end(), kind2.begin(), kind2.end());
        m_thread = std::thread([this, wPort, frames] {
            CTestSender sender(wPort);
            for (size_t i = 0; !m_bStop && i < kMaxDatagrams; ++i) {
                sender.Send(frames[i % frames.size()].data(), frames[i % frames.size()].size());
                if (i % 16 == 15) {
                    // Paced, so the socket's buffer is not simply overrun.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    ~CFrameStream() { Stop(); }
    void Stop() {
        m_bStop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    std::atomic<bool> m_bStop;
    std::thread m_thread;
};

class Concurrency : public CModuleTest {
protected:
    // Each thread starts and stops its own index, asking for health and a record in between.
    void CycleSensorsConcurrently() {
        std::atomic<int> iFailedStarts(0), iFailedShutdowns(0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const int iIndex = kFirstCyclingIndex + t;
                std::vector<unsigned char> buffer(VELUNOR_MAX_RECORD_SIZE);
                for (int i = 0; i < kCycles; ++i) {
                    if (m_host.Startup(iIndex).m_iResult != 1) {
                        ++iFailedStarts;
                    }
                    m_host.IsSensorHealthy(iIndex);
                    velunor_u32 dwSize = 0, dwTick = 0;
                    m_host.Load(buffer.data(), &dwSize, &dwTick, iIndex); // beside the notify thread's Loads
                    if (m_host.Shutdown(iIndex) != 1) {
                        ++iFailedShutdowns;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(0, iFailedStarts.load());
        EXPECT_EQ(0, iFailedShutdowns.load());
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(0, m_host.Shutdown(kFirstCyclingIndex + t)) << "every cycling sensor is gone";
        }
    }

    // Waits for a record of the anchor sensor while the stream goes on, then checks every record seen.
    void ExpectTheAnchorStillReceives() {
        ASSERT_TRUE(m_host.Records().WaitUntil(
            [](const std::vector<CHostRecord>& records) {
                for (const CHostRecord& record : records) {
                    if (record.m_iIndex == kAnchorIndex) {
                        return true;
                    }
                }
                return false;
            },
            kWaitMs));
        for (const CHostRecord& record : m_host.Records().Take()) {
            const bool bKnownIndex =
                record.m_iIndex == kAnchorIndex ||
                (record.m_iIndex >= kFirstCyclingIndex && record.m_iIndex < kFirstCyclingIndex + kThreads);
            EXPECT_TRUE(bKnownIndex) << record.m_iIndex;
            // Whole records only: the size field, the byte count and the frame count agree.
            ASSERT_GE(record.m_dwSize, static_cast<DWORD>(VELUNOR_RECORD_OFF_FRAMES));
            EXPECT_EQ(record.m_dwSize, RecordField(record.m_bytes, VELUNOR_RECORD_OFF_SIZE));
            EXPECT_EQ(record.m_dwSize, RecordField(record.m_bytes, VELUNOR_RECORD_OFF_COUNT) * 128 + 108);
        }
        EXPECT_EQ(0u, m_host.OversizedRecords());
    }
};

} // namespace

TEST_F(Concurrency, DifferentIndicesStartAndStopAtOnceBesideAStartedSensorWhileRecordsFlow) {
    OpenModule();
    ASSERT_EQ(1, m_host.Startup(kAnchorIndex).m_iResult);
    CFrameStream stream(m_wPort);
    CycleSensorsConcurrently();
    ExpectTheAnchorStillReceives();
    stream.Stop();
    EXPECT_EQ(1, m_host.Shutdown(kAnchorIndex));
}

TEST_F(Concurrency, TheLinkComesAndGoesWhileThreadsStartAndStopAtOnce) {
    // With no other sensor, the first start of a round creates the link and the last stop destroys it.
    OpenModule();
    CFrameStream stream(m_wPort);
    CycleSensorsConcurrently();
    ASSERT_EQ(1, m_host.Startup(kAnchorIndex).m_iResult);
    ExpectTheAnchorStillReceives();
    stream.Stop();
    EXPECT_EQ(1, m_host.Shutdown(kAnchorIndex));
}
