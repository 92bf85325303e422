// Unloading the module while sensors are still started: the module's sensors go first and take the link
// with them, then the module's own cleanup runs; the port is free for the next load. And a host whose
// process ends with sensors started, without unloading the module: the process ends promptly.
#include "tests/system/HostFixture.h"
#include "tools/os/Environment.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

class Unload : public CModuleTest {};

} // namespace

TEST_F(Unload, WithSensorsStillStartedWhileDatagramsStreamIn) {
    std::atomic<bool> bStop{false};
    std::thread streamer([&] {
        CTestSender sender(m_wPort);
        const std::vector<Bytes> frames = TestFrames(1, 0, 25);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (size_t n = 0; !bStop && std::chrono::steady_clock::now() < deadline; ++n) {
            sender.Send(frames[n % frames.size()].data(), 128);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        OpenModule();
        ASSERT_EQ(1, m_host.Startup(7).m_iResult);
        ASSERT_EQ(1, m_host.Startup(3).m_iResult);
        EXPECT_TRUE(m_host.WaitForRecords(2, kWaitMs)); // both sensors receive: the link is up
        m_host.Close(); // no Shutdown: the unload must clean up by itself, in order
        EXPECT_FALSE(m_host.IsOpen());
        m_host.Records().Take();
    }
    bStop = true;
    streamer.join();
}

// The host ends its process with a sensor started and the module loaded. On Windows the receive thread has
// been killed by the time the module hears of it, so the module must not wait for that thread (it would
// only delay the exit) nor take a lock that it held. The support library's strict stops end the child with
// a message if anything waits on a thread in vain.
TEST_F(Unload, AProcessThatEndsWithASensorStartedEndsPromptly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child ends with its host and the module alive on purpose, which a leak check at its exit would
    // only misread (and LeakSanitizer cannot stop threads that end during the exit).
    ASSERT_TRUE(SetEnvironmentValue("ASAN_OPTIONS", "detect_leaks=0"));
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            BrennikSetStrictStops(1);
            CModuleHost host;
            if (!host.Open(CModuleHost::DefaultModulePath()) || host.Startup(0).m_iResult != 1) {
                std::exit(2);
            }
            CTestSender sender(m_wPort);
            for (const Bytes& frame : TestFrames(2, 0, VELUNOR_KIND2_BATCH)) {
                sender.Send(frame.data(), frame.size());
            }
            if (!host.WaitForRecords(1, kWaitMs)) {
                std::exit(3);
            }
            std::exit(0); // no Shutdown, no unload
        },
        ::testing::ExitedWithCode(0), "");
    // Only a guard against a hang: the child takes a fraction of a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}
