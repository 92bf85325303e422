// The datagram socket and its receive thread, on 127.0.0.1 with a free port per test: whole datagrams with
// their arrival tick, what ends reception and what does not, and destruction while the thread is busy.
#include "link/DatagramSocket.h"
#include "link/VehicleIF.h"
#include "support/BrennikHost.h"
#include "tests/helpers/FailingAllocation.h"
#include "tests/helpers/Network.h"
#include "tools/os/UdpPortSockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const auto kGuard = 5s; // hang guard for every wait on the receive thread

// What the receive thread handed over, for the test thread to wait on.
struct CRecorder {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<unsigned char>> datagrams;
    std::vector<DWORD> ticks;
    bool bAnswer = true; // what the callback returns

    bool WaitForCount(size_t nCount) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, kGuard, [&] { return datagrams.size() >= nCount; });
    }

    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return datagrams.size();
    }
};

bool Record(void* pUser, const unsigned char* pbyData, const DWORD& dwLength, const DWORD& dwTick) {
    CRecorder* pRecorder = static_cast<CRecorder*>(pUser);
    std::lock_guard<std::mutex> lock(pRecorder->mutex);
    pRecorder->datagrams.emplace_back(pbyData, pbyData + dwLength);
    pRecorder->ticks.push_back(dwTick);
    pRecorder->arrived.notify_all();
    return pRecorder->bAnswer;
}

// A thread's message queue lives exactly as long as the thread, so posting to it tells whether it runs.
bool ThreadRuns(DWORD dwThreadId) {
    return dwThreadId != 0 && PostThreadMessageA(dwThreadId, WM_USER, 0, 0) != FALSE;
}

// A new thread makes its queue as it starts, possibly just after its id is known.
bool WaitThreadRuns(DWORD dwThreadId) {
    const auto deadline = Clock::now() + kGuard;
    while (!ThreadRuns(dwThreadId)) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool WaitThreadEnded(DWORD dwThreadId) {
    const auto deadline = Clock::now() + kGuard;
    while (ThreadRuns(dwThreadId)) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::vector<unsigned char> Pattern(size_t nLength) {
    std::vector<unsigned char> bytes(nLength);
    for (size_t i = 0; i < nLength; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 31u + nLength);
    }
    return bytes;
}

// A plain UDP socket on the port, on all interfaces, optionally with SO_REUSEADDR.
class CPortHolder {
public:
    CPortHolder(uint16_t wPort, bool bReuse) : m_hSocket(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
        const DWORD dwOn = 1;
        if (bReuse) {
            setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&dwOn),
                       sizeof(dwOn));
        } else {
            // Windows lets a later SO_REUSEADDR bind take over a port unless its holder asked for exclusive
            // use (SO_EXCLUSIVEADDRUSE, ~SO_REUSEADDR); where that option is unknown the call just fails.
            setsockopt(m_hSocket, SOL_SOCKET, static_cast<int>(~SO_REUSEADDR),
                       reinterpret_cast<const char*>(&dwOn), sizeof(dwOn));
        }
        sockaddr_in address;
        std::memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_port = htons(wPort);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        m_bBound = bind(m_hSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~CPortHolder() { closesocket(m_hSocket); }
    CPortHolder(const CPortHolder&) = delete;
    CPortHolder& operator=(const CPortHolder&) = delete;

    bool IsBound() const { return m_bBound; }

private:
    SOCKET m_hSocket;
    bool m_bBound = false;
};

class DatagramSocket : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TestSocketsInit());
        m_wPort = FreeUdpPort();
        ASSERT_NE(0, m_wPort);
    }

    uint16_t m_wPort = 0;
    CRecorder m_recorder;
    CReceiveCallback m_callback{&Record, &m_recorder};
};

} // namespace

TEST_F(DatagramSocket, DeliversEachDatagramWholeWithATickTakenAfterItWasSent) {
    CDatagramSocket sock(CDatagramSocket::kReceiveMode, m_wPort, &m_callback);
    ASSERT_TRUE(sock.IsOpen());
    ASSERT_TRUE(sock.HasThread());
    CTestSender sender(m_wPort);
    struct {
        size_t nLength;
        const char* pszLegend;
    } const cases[] = {
        {1, "the smallest datagram"},
        {65507, "the largest IPv4 UDP payload"},
        {128, "one vehicle frame, right after a large one in the same buffer"},
        {1400, "about one Ethernet frame"},
    };
    size_t nExpected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        const std::vector<unsigned char> bytes = Pattern(c.nLength);
        // Let the thread wait in recvfrom first: a tick taken before the wait would come out too early.
        std::this_thread::sleep_for(30ms);
        const DWORD dwBefore = CSystemTime::GetTickCount();
        ASSERT_TRUE(sender.Send(bytes.data(), bytes.size()));
        ++nExpected;
        ASSERT_TRUE(m_recorder.WaitForCount(nExpected));
        const DWORD dwAfter = CSystemTime::GetTickCount();
        std::lock_guard<std::mutex> lock(m_recorder.mutex);
        ASSERT_EQ(nExpected, m_recorder.datagrams.size());
        EXPECT_EQ(bytes, m_recorder.datagrams.back());
        // Within [before, after], in wrap-around arithmetic.
        const DWORD dwTick = m_recorder.ticks.back();
        EXPECT_LE(static_cast<DWORD>(dwTick - dwBefore), static_cast<DWORD>(dwAfter - dwBefore));
    }
}

TEST_F(DatagramSocket, AnEmptyDatagramNeitherReachesTheCallbackNorEndsReception) {
    CDatagramSocket sock(CDatagramSocket::kReceiveMode, m_wPort, &m_callback);
    ASSERT_TRUE(sock.IsOpen());
    CTestSender sender(m_wPort);
    const unsigned char byOne = 0x5A;
    ASSERT_TRUE(sender.Send(&byOne, 0));
    ASSERT_TRUE(sender.Send(&byOne, 1));
    ASSERT_TRUE(m_recorder.WaitForCount(1));
    std::lock_guard<std::mutex> lock(m_recorder.mutex);
    ASSERT_EQ(1u, m_recorder.datagrams.size());
    EXPECT_EQ(std::vector<unsigned char>{byOne}, m_recorder.datagrams[0]);
    EXPECT_TRUE(ThreadRuns(sock.ReceiveThreadId()));
}

// Destruction closes the socket before it stops the thread: the close wakes the blocked receive, so the
// stop never has to wait out its time. The support library's strict stops end the child with a message
// if a stop wait runs out with the thread still running.
TEST_F(DatagramSocket, DestructionWakesAThreadBlockedWithNoDatagramComing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            BrennikSetStrictStops(1);
            auto pSocket =
                std::make_unique<CDatagramSocket>(CDatagramSocket::kReceiveMode, m_wPort, &m_callback);
            CTestSender sender(m_wPort);
            const unsigned char byOne = 1;
            sender.Send(&byOne, 1);
            if (!m_recorder.WaitForCount(1)) {
                std::exit(2);
            }
            std::this_thread::sleep_for(20ms); // the loop is now back in, or on its way to, recvfrom
            const DWORD dwThreadId = pSocket->ReceiveThreadId();
            if (!WaitThreadRuns(dwThreadId)) {
                std::exit(3);
            }
            pSocket.reset();
            std::exit(WaitThreadEnded(dwThreadId) ? 0 : 4); // ended, not abandoned after the stop wait
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DatagramSocket, DestructionWhileDatagramsStreamInIsClean) {
    std::atomic<bool> bSending{true};
    std::thread streamer([&] {
        CTestSender sender(m_wPort);
        const std::vector<unsigned char> bytes = Pattern(600);
        while (bSending) {
            sender.Send(bytes.data(), bytes.size());
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        const size_t nBefore = m_recorder.Count();
        DWORD dwThreadId = 0;
        {
            CDatagramSocket sock(CDatagramSocket::kReceiveMode, m_wPort, &m_callback);
            ASSERT_TRUE(sock.IsOpen());
            dwThreadId = sock.ReceiveThreadId();
            ASSERT_TRUE(m_recorder.WaitForCount(nBefore + 1)); // destroyed mid-stream, not before it
        }
        ASSERT_TRUE(WaitThreadEnded(dwThreadId));
    }
    bSending = false;
    streamer.join();
}

TEST_F(DatagramSocket, BindingAPortHeldWithoutAddressReuseLeavesItUnusable) {
    // SO_REUSEADDR lets a UDP bind share a port only with sockets that set it too.
    struct {
        bool bHolderReuses;
        bool bOpens;
        const char* pszLegend;
    } const cases[] = {
        {false, false, "held exclusively: bind fails, the constructor still returns"},
        {true, true, "held with SO_REUSEADDR: shared, since the socket sets it as well"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        const uint16_t wPort = FreeUdpPort();
        CPortHolder holder(wPort, c.bHolderReuses);
        ASSERT_TRUE(holder.IsBound());
        CDatagramSocket sock(CDatagramSocket::kReceiveMode, wPort, &m_callback);
        EXPECT_EQ(c.bOpens, sock.IsOpen());
        EXPECT_EQ(c.bOpens, sock.HasThread());
        EXPECT_EQ(c.bOpens, sock.ReceiveThreadId() != 0);
    }
}

TEST_F(DatagramSocket, AModeOtherThanReceiveLeavesItUnusable) {
    for (const int iMode : {0, 2, -1}) {
        SCOPED_TRACE(iMode);
        CDatagramSocket sock(iMode, m_wPort, &m_callback);
        EXPECT_FALSE(sock.IsOpen());
        EXPECT_FALSE(sock.HasThread());
        EXPECT_EQ(0u, sock.ReceiveThreadId());
    }
}

TEST_F(DatagramSocket, ModeFailingOnAnOpenSocketClosesItAndEndsItsThread) {
    CDatagramSocket sock(CDatagramSocket::kReceiveMode, m_wPort, &m_callback);
    const DWORD dwThreadId = sock.ReceiveThreadId();
    ASSERT_TRUE(WaitThreadRuns(dwThreadId));
    EXPECT_FALSE(sock.Mode(2, m_wPort));
    EXPECT_FALSE(sock.IsOpen());
    EXPECT_FALSE(sock.HasThread());
    EXPECT_TRUE(WaitThreadEnded(dwThreadId));
    // The port is free again. Once freed, the kernel may hand it at once to a sender of a test running
    // beside this one as its ephemeral port; then only what this process holds on it can be asked.
    CPortHolder holder(m_wPort, false);
    if (!holder.IsBound()) {
        const CPortSockets sockets = CUdpPortWatch(m_wPort).Look();
        EXPECT_TRUE(sockets.m_bKnown && !sockets.m_bOwnSocket) << "the closed socket still holds the port";
    }
}

TEST_F(DatagramSocket, ASecondListenStartsNothing) {
    CDatagramSocket sock(CDatagramSocket::kReceiveMode, m_wPort, &m_callback);
    const DWORD dwThreadId = sock.ReceiveThreadId();
    ASSERT_NE(0u, dwThreadId);
    EXPECT_TRUE(sock.Listen());
    EXPECT_EQ(dwThreadId, sock.ReceiveThreadId());
    EXPECT_TRUE(WaitThreadRuns(dwThreadId));
}

// The support library reports a failed resume with whatever its base object's first field holds, not with a
// fixed number; the receive thread's start then counts as failed, and the link built on it is not set up.
TEST_F(DatagramSocket, AFailedResumeIsKnownByTheBaseObjectsOwnFailureValue) {
    const DWORD values[] = {0x0BADF00Du, 0u, CBaseThread::kResumeFailed};
    for (const DWORD dwValue : values) {
        SCOPED_TRACE(dwValue);
        BrennikSetResumeFailure(1, dwValue);
        {
            CDatagramSocket sock(CDatagramSocket::kReceiveMode, m_wPort, &m_callback);
            EXPECT_TRUE(sock.HasThread()) << "the thread object stays the socket's thread";
            EXPECT_TRUE(sock.StartFailed());
            CVehicleIF link(FreeUdpPort());
            EXPECT_FALSE(link.IsSetUp());
        }
        BrennikSetResumeFailure(0, 0);
    }
    CDatagramSocket sock(CDatagramSocket::kReceiveMode, m_wPort, &m_callback);
    EXPECT_FALSE(sock.StartFailed());
    EXPECT_TRUE(WaitThreadRuns(sock.ReceiveThreadId()));
}

// What the receive thread needs, each refused in turn while the socket opens: the start fails visibly,
// and the next socket starts as usual. A port that cannot be bound is no failure to start.
TEST_F(DatagramSocket, AThreadThatCannotBeHadIsAFailedStart) {
    struct Row {
        const char* legend;
        std::size_t nSize;
    };
    const Row rows[] = {
        {"the receive thread object", sizeof(CSocketThread)},
        {"the receive buffers",
         (CDatagramSocket::kBufferSize + CDatagramSocket::kSlotGap) * CDatagramSocket::kBatchSlots},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        {
            CFailingAllocation failing(CFailingAllocation::ThisThread(), 1, row.nSize);
            CDatagramSocket sock(CDatagramSocket::kReceiveMode, m_wPort, &m_callback);
            EXPECT_EQ(1u, failing.Refused());
            EXPECT_TRUE(sock.StartFailed());
        }
        CDatagramSocket sock(CDatagramSocket::kReceiveMode, m_wPort, &m_callback);
        EXPECT_FALSE(sock.StartFailed());
        EXPECT_TRUE(sock.HasThread());
    }
    CPortHolder holder(m_wPort, false);
    ASSERT_TRUE(holder.IsBound());
    CDatagramSocket sock(CDatagramSocket::kReceiveMode, m_wPort, &m_callback);
    EXPECT_FALSE(sock.IsOpen());
    EXPECT_FALSE(sock.StartFailed());
}

TEST(ReceiveCallback, InvokeCallsTheFunctionOnlyWithBytesToHandOn) {
    struct CCalls {
        int iCount = 0;
        void* pUser = nullptr;
        const unsigned char* pbyData = nullptr;
        DWORD dwLength = 0;
        DWORD dwTick = 0;
        bool bAnswer = true;
    };
    const auto pfnRemember = [](void* pUser, const unsigned char* pbyData, const DWORD& dwLength,
                                const DWORD& dwTick) {
        CCalls* pCalls = static_cast<CCalls*>(pUser);
        ++pCalls->iCount;
        pCalls->pUser = pUser;
        pCalls->pbyData = pbyData;
        pCalls->dwLength = dwLength;
        pCalls->dwTick = dwTick;
        return pCalls->bAnswer;
    };
    unsigned char abyData[3] = {7, 8, 9};
    struct {
        bool bFunction;
        bool bBytes;
        DWORD dwLength;
        bool bAnswer;
        bool bResult;
        int iCalls;
        const char* pszLegend;
    } const cases[] = {
        {true, true, 0, false, true, 0, "nothing to hand on: true, function not called"},
        {false, true, 0, true, true, 0, "nothing to hand on, no function: still true"},
        {false, true, 3, true, false, 0, "no function: false"},
        {true, false, 3, true, false, 0, "no bytes: false, function not called"},
        {true, true, 3, true, true, 1, "the function's true"},
        {true, true, 3, false, false, 1, "the function's false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        CCalls calls;
        calls.bAnswer = c.bAnswer;
        CReceiveCallback callback(c.bFunction ? +pfnRemember : nullptr, &calls);
        EXPECT_EQ(c.bResult, callback.Invoke(c.bBytes ? abyData : nullptr, c.dwLength, 0xFFFFFFF0u));
        ASSERT_EQ(c.iCalls, calls.iCount);
        if (c.iCalls == 1) {
            EXPECT_EQ(&calls, calls.pUser);
            EXPECT_EQ(abyData, calls.pbyData);
            EXPECT_EQ(3u, calls.dwLength);
            EXPECT_EQ(0xFFFFFFF0u, calls.dwTick);
        }
    }
}

// The datagrams of one receive go to the batch function in one call when there is one; otherwise to the
// single function one by one, empty ones skipped, until the first false.
TEST(ReceiveCallback, InvokeBatchCallsTheBatchFunctionOnceOrTheSingleOneForEach) {
    struct CCalls {
        std::vector<DWORD> lengths; // of the datagrams the single function was given
        int iBatchCalls = 0;
        DWORD dwBatchCount = 0;
        DWORD dwTick = 0;
    };
    const auto pfnSingle = [](void* pUser, const unsigned char*, const DWORD& dwLength, const DWORD& dwTick) {
        CCalls* pCalls = static_cast<CCalls*>(pUser);
        pCalls->lengths.push_back(dwLength);
        pCalls->dwTick = dwTick;
        return dwLength != 3; // a datagram of 3 bytes ends reception
    };
    const auto pfnBatch = [](void* pUser, const SDatagramSlot*, const DWORD& dwCount, const DWORD& dwTick) {
        CCalls* pCalls = static_cast<CCalls*>(pUser);
        ++pCalls->iBatchCalls;
        pCalls->dwBatchCount = dwCount;
        pCalls->dwTick = dwTick;
        return true;
    };
    unsigned char abyData[8] = {};
    const SDatagramSlot slots[] = {
        {abyData, 8, 2}, {abyData, 8, 0}, {abyData, 8, 5}, {abyData, 8, 3}, {abyData, 8, 1}};
    {
        CCalls calls;
        CReceiveCallback callback(+pfnSingle, &calls, +pfnBatch);
        EXPECT_TRUE(callback.InvokeBatch(slots, 5, 77));
        EXPECT_EQ(1, calls.iBatchCalls);
        EXPECT_EQ(5u, calls.dwBatchCount);
        EXPECT_EQ(77u, calls.dwTick);
        EXPECT_TRUE(calls.lengths.empty());
        EXPECT_FALSE(callback.InvokeBatch(nullptr, 1, 77));
        EXPECT_TRUE(callback.InvokeBatch(nullptr, 0, 77));
        EXPECT_EQ(1, calls.iBatchCalls);
    }
    CCalls calls;
    CReceiveCallback callback(+pfnSingle, &calls);
    EXPECT_FALSE(callback.InvokeBatch(slots, 5, 78));
    EXPECT_EQ((std::vector<DWORD>{2, 5, 3}), calls.lengths);
    EXPECT_EQ(78u, calls.dwTick);
}

TEST_F(DatagramSocket, ACallbackWithoutFunctionEndsTheReceiveThread) {
    CReceiveCallback empty(nullptr, nullptr);
    CDatagramSocket sock(CDatagramSocket::kReceiveMode, m_wPort, &empty);
    const DWORD dwThreadId = sock.ReceiveThreadId();
    ASSERT_TRUE(WaitThreadRuns(dwThreadId));
    CTestSender sender(m_wPort);
    const unsigned char byOne = 1;
    ASSERT_TRUE(sender.Send(&byOne, 1));
    EXPECT_TRUE(WaitThreadEnded(dwThreadId));
    EXPECT_TRUE(sock.IsOpen()); // bound still, but nothing reads it until the owner replaces it
}

TEST_F(DatagramSocket, ACallbackAnsweringFalseEndsReceptionForGood) {
    m_recorder.bAnswer = false;
    CDatagramSocket sock(CDatagramSocket::kReceiveMode, m_wPort, &m_callback);
    const DWORD dwThreadId = sock.ReceiveThreadId();
    CTestSender sender(m_wPort);
    const unsigned char abyFirst[2] = {1, 2};
    ASSERT_TRUE(sender.Send(abyFirst, sizeof(abyFirst)));
    ASSERT_TRUE(m_recorder.WaitForCount(1));
    EXPECT_TRUE(WaitThreadEnded(dwThreadId));
    const unsigned char bySecond = 3;
    ASSERT_TRUE(sender.Send(&bySecond, 1));
    std::this_thread::sleep_for(100ms); // the thread has ended: a short look suffices
    EXPECT_EQ(1u, m_recorder.Count());
}
