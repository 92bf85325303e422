// The host services: the start counter, the log line path to the host and the parameter forwarding.
#include "module/ModuleApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LogLine {
    int level, a, b;
    std::string text;
};
std::vector<LogLine> g_lines;
int g_result = 1;

int VELUNOR_CDECL RecordLog(int level, int a, int b, const char* text) {
    g_lines.push_back({level, a, b, text});
    return g_result;
}

int VELUNOR_CDECL OtherLog(int, int, int, const char*) {
    return 1;
}

// A host log function that notes a call made while another one is still under way. The first call waits a
// while inside: unless calls reach the host one at a time, another thread's call comes in meanwhile.
std::atomic<int> g_iInside{0};
std::atomic<int> g_iOverlaps{0};
std::atomic<int> g_iOverlapCalls{0};

int VELUNOR_CDECL DetectOverlap(int, int, int, const char*) {
    if (g_iInside.fetch_add(1) != 0) {
        ++g_iOverlaps;
    }
    if (g_iOverlapCalls.fetch_add(1) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (g_iOverlaps.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
    g_iInside.fetch_sub(1);
    return 1;
}

class HostServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        g_result = 1;
    }
    CModuleApp m_app;
};

} // namespace

TEST_F(HostServicesTest, InstanceIsTheApplicationObject) {
    EXPECT_EQ(static_cast<CHostServices*>(&m_app), CHostServices::Instance());
    EXPECT_EQ(&m_app, CModuleApp::Instance());
    CHostServices second; // a second one never takes over
    EXPECT_EQ(static_cast<CHostServices*>(&m_app), CHostServices::Instance());
}

TEST_F(HostServicesTest, StartCounterNeverGoesBelowZero) {
    EXPECT_EQ(0, m_app.DecrementStarts());
    EXPECT_EQ(1, m_app.IncrementStarts());
    EXPECT_EQ(2, m_app.IncrementStarts());
    EXPECT_EQ(1, m_app.DecrementStarts());
    EXPECT_EQ(0, m_app.DecrementStarts());
    EXPECT_EQ(0, m_app.DecrementStarts());
    EXPECT_EQ(1, m_app.IncrementStarts());
}

TEST_F(HostServicesTest, LogLinesReachTheHostFormatted) {
    EXPECT_FALSE(LogMessage(1, -1, -1, "[VelunorVC] dropped: no callback"));
    m_app.SetLogCallback(&RecordLog);
    EXPECT_TRUE(LogMessage(1, -1, -1, "[VelunorVC] Startup (Index: %d, AutoStart: %d)", 4, 0));
    EXPECT_TRUE(LogMessage(0, -1, -1, "[VelunorVC] GetModuleVersion(), Version is %.2lf", 2.0));
    const std::string longText(5000, 'x');
    EXPECT_TRUE(LogMessage(0, -1, -1, "[VelunorVC] %s", longText.c_str()));
    ASSERT_EQ(3u, g_lines.size());
    EXPECT_EQ(1, g_lines[0].level);
    EXPECT_EQ(-1, g_lines[0].a);
    EXPECT_EQ(-1, g_lines[0].b);
    EXPECT_EQ("[VelunorVC] Startup (Index: 4, AutoStart: 0)", g_lines[0].text);
    EXPECT_EQ("[VelunorVC] GetModuleVersion(), Version is 2.00", g_lines[1].text);
    EXPECT_EQ("[VelunorVC] " + longText, g_lines[2].text);
}

TEST_F(HostServicesTest, LogLinesFromSeveralThreadsReachTheHostOneAtATime) {
    m_app.SetLogCallback(&DetectOverlap);
    const int kThreads = 4, kLines = 50;
    std::mutex mutex;
    std::condition_variable go;
    bool bGo = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return bGo; });
            }
            for (int i = 0; i < kLines; ++i) {
                LogMessage(0, -1, -1, "[VelunorVC] thread %d, line %d", t, i);
            }
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        bGo = true;
    }
    go.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(kThreads * kLines, g_iOverlapCalls.load());
    EXPECT_EQ(0, g_iOverlaps.load()) << "the host's log function was entered while it ran";
}

TEST_F(HostServicesTest, EmptyTextAndFailingCallback) {
    m_app.SetLogCallback(&RecordLog);
    EXPECT_FALSE(LogMessage(0, -1, -1, "%s", ""));
    EXPECT_TRUE(g_lines.empty());
    g_result = 0;
    EXPECT_FALSE(LogMessage(0, -1, -1, "text"));
    EXPECT_EQ(1u, g_lines.size());
    m_app.SetLogCallback(&OtherLog);
    m_app.SetLogCallback(nullptr);
    EXPECT_FALSE(LogMessage(0, -1, -1, "text"));
}

TEST_F(HostServicesTest, ParameterUpdatesGoToTheInstalledTable) {
    const tagCRITICALPARAMENTRY entry = {1, 77, 1.5};
    const DWORD one = 1, tick = 77;
    EXPECT_FALSE(UpdateCriticalParameters(one, &entry, tick));
    CCriticalParameterTable table;
    m_app.SetParameterTable(&table);
    EXPECT_TRUE(UpdateCriticalParameters(one, &entry, tick));
    tagCRITICALPARAMENTRY got = {};
    ASSERT_TRUE(table.GetParameter(1, &got));
    EXPECT_EQ(1.5, got.dValue);
    EXPECT_EQ(77u, got.dwTick);
    m_app.SetParameterTable(nullptr);
    EXPECT_FALSE(UpdateCriticalParameters(one, &entry, tick));
}

TEST(HostServicesAbsent, NothingWithoutTheApplicationObject) {
    ASSERT_EQ(nullptr, CHostServices::Instance());
    EXPECT_FALSE(LogMessage(0, -1, -1, "text"));
    const tagCRITICALPARAMENTRY entry = {1, 0, 0.0};
    const DWORD one = 1, tick = 0;
    EXPECT_FALSE(UpdateCriticalParameters(one, &entry, tick));
}
