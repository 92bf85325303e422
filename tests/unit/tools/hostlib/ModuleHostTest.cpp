// The host library on its own: the startup record it hands the module, a host that has no module, and the
// event queue its waits stand on.
#include "tools/hostlib/ModuleHost.h"
#include "tools/hostlib/EventQueue.h"

#include <gtest/gtest.h>

#include <thread>

TEST(StartupRecord, FillsEveryByteAndPutsTheIndexAndAutoStartWhereTheModuleReadsThem) {
    const CStartupRecord record(-7, 1, 0xAB);
    ASSERT_EQ(static_cast<size_t>(CStartupRecord::kSize), record.Bytes().size());
    EXPECT_EQ(static_cast<DWORD>(-7), record.Field(VELUNOR_STARTUP_INDEX));
    EXPECT_EQ(1u, record.Field(VELUNOR_STARTUP_AUTOSTART));
    for (size_t i = 0; i < record.Bytes().size(); ++i) {
        const bool bIndex = i >= VELUNOR_STARTUP_INDEX && i < VELUNOR_STARTUP_INDEX + 4;
        const bool bAutoStart = i >= VELUNOR_STARTUP_AUTOSTART && i < VELUNOR_STARTUP_AUTOSTART + 4;
        if (!bIndex && !bAutoStart) {
            ASSERT_EQ(0xAB, record.Bytes()[i]) << "byte " << i;
        }
    }
    // A name without its zero ends at the field's 64 bytes, never past them.
    EXPECT_EQ(std::string(VELUNOR_STARTUP_NAME_SIZE, '\xAB'), record.Name());
    EXPECT_EQ(0u, record.Field(CStartupRecord::kSize - 2)) << "a field past the record reads as 0";
}

TEST(ModuleHost, WithoutAModuleEveryCallIsRefusedAndAFailedOpenSaysWhichFile) {
    CModuleHost host;
    EXPECT_FALSE(host.IsOpen());
    unsigned char byBuffer[VELUNOR_MAX_RECORD_SIZE] = {};
    velunor_u32 dwSize = 0;
    velunor_u32 dwTick = 0;
    EXPECT_EQ(0, host.Startup(0, 0).m_iResult);
    EXPECT_EQ(0, host.Load(byBuffer, &dwSize, &dwTick, 0));
    EXPECT_EQ(0, host.IsSensorHealthy(0));
    EXPECT_EQ(0, host.ResetSensor(0));
    EXPECT_EQ(0, host.Shutdown(0));
    EXPECT_EQ(0.0, host.GetModuleVersion());

    const std::string strMissing = "no-such-folder/no-such-module.library";
    EXPECT_FALSE(host.Open(strMissing));
    EXPECT_NE(std::string::npos, host.Error().find(strMissing)) << host.Error();
    EXPECT_FALSE(host.IsOpen());
}

TEST(EventQueue, WaitsForWhatComesFromAnotherThreadAndGivesUpWhenNothingDoes) {
    CEventQueue<int> queue;
    EXPECT_FALSE(queue.WaitFor(1, 10)) << "nothing was pushed";
    std::thread pusher([&queue] {
        for (int i = 0; i < 3; ++i) {
            queue.Push(i);
        }
    });
    EXPECT_TRUE(queue.WaitUntil([](const std::vector<int>& items) { return items.size() == 3; }, 10000));
    pusher.join();
    EXPECT_EQ((std::vector<int>{0, 1, 2}), queue.Peek());
    EXPECT_EQ((std::vector<int>{0, 1, 2}), queue.Take()) << "oldest first";
    EXPECT_EQ(0u, queue.Size()) << "taken";
}
