// Unloading the module while sensors are still started: the module's sensors go first and take the link
// with them, then the module's own cleanup runs; the port is free for the next load.
#include "tests/system/HostFixture.h"

#include <atomic>
#include <chrono>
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
