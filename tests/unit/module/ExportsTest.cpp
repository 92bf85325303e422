// The exported functions over the module's classes, linked in: their refusals without a module object or
// a record, the start counter across a failed start, and starts that cannot have what they need.
#include "link/VehicleIF.h"
#include "module/ModuleApp.h"
#include "sensors/VehicleData.h"
#include "tests/helpers/FailingAllocation.h"
#include "tests/helpers/Frames.h"
#include "tests/helpers/Network.h"
#include "tools/settings/SettingsWriter.h"
#include <velunor/VelunorVC.h>

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace {

const unsigned int kDataReady = WM_USER + 0x61;
const unsigned int kReplyReady = WM_USER + 0x62;

std::vector<std::string> g_log;

int VELUNOR_CDECL RecordLog(int, int, int, const char* pszText) {
    g_log.push_back(pszText);
    return 1;
}

// The application object with its counter and what the host handed in made visible.
class CVisibleApp : public CModuleApp {
public:
    int Starts() {
        CCriticalGuard guard(m_lock);
        return m_iStarts;
    }
    VELUNOR_LOGFN LogCallback() {
        CCriticalGuard guard(m_lock);
        return m_pfnLog;
    }
    CCriticalParameterTable* Table() { return m_pParameterTable.load(); }
};

// Reaches the sensors' share count, which the sensor classes keep protected. Never instantiated.
class CShareCount : public CVehicleData {
public:
    using CSensor::RefCount;
};

// Allocates nothing of its own, so that a failing allocation is always one of the module's.
int StartIndex(int iIndex, CCriticalParameterTable* pTable) {
    unsigned char abyRecord[176] = {0};
    abyRecord[VELUNOR_STARTUP_INDEX] = static_cast<unsigned char>(iIndex);
    return Startup(abyRecord, GetCurrentThreadId(), kDataReady, kReplyReady, &RecordLog, pTable);
}

class ExportsUnit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TestSocketsInit());
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // this thread takes the data-ready messages
        m_wPort = FreeUdpPort();
        ASSERT_TRUE(WriteModuleSettings(
            {CSettingValue::Text("Address", "127.0.0.1"), CSettingValue::Dword("Port", m_wPort)}));
        m_app.ReadSettings();
        g_log.clear();
        m_iShareCountBefore = CShareCount::RefCount();
    }
    void TearDown() override {
        EXPECT_FALSE(m_pVehicleIF) << "a sensor or the link was left behind";
        EXPECT_EQ(m_iShareCountBefore, CShareCount::RefCount());
        RemoveModuleSettings();
    }

    // Sends one kind-2 batch and waits until index iIndex can load its record.
    bool ReceivesABatch(int iIndex) {
        CTestSender sender(m_wPort);
        for (uint32_t i = 0; i < VELUNOR_KIND2_BATCH; ++i) {
            const Bytes frame = MakeKind2Frame(0x01, 1.5f, 128, i);
            sender.Send(frame.data(), frame.size());
        }
        std::vector<unsigned char> buffer(VELUNOR_MAX_RECORD_SIZE);
        velunor_u32 dwSize = 0, dwTick = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15); // hang guard
        while (std::chrono::steady_clock::now() < deadline) {
            if (Load(buffer.data(), &dwSize, &dwTick, iIndex) == 1) {
                return dwSize == 748;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    CVisibleApp m_app;
    CCriticalParameterTable m_table;
    uint16_t m_wPort = 0;
    int m_iShareCountBefore = 0;
};

} // namespace

TEST(ExportsWithoutTheModuleObject, EveryFunctionAnswersZero) {
    ASSERT_EQ(nullptr, CHostServices::Instance());
    std::vector<unsigned char> record(176, 0);
    unsigned char abyBuffer[VELUNOR_MAX_RECORD_SIZE];
    velunor_u32 dwA = 0, dwB = 0;
    char szText[] = "text";
    EXPECT_EQ(0, Startup(record.data(), GetCurrentThreadId(), kDataReady, kReplyReady, &RecordLog, nullptr));
    EXPECT_EQ(std::vector<unsigned char>(176, 0), record) << "nothing written";
    EXPECT_EQ(0, Shutdown(0));
    EXPECT_EQ(0, Identify(reinterpret_cast<tagSENSORINFO*>(abyBuffer), 0));
    EXPECT_EQ(0, Load(abyBuffer, &dwA, &dwB, 0));
    EXPECT_EQ(0.0, GetModuleVersion());
    EXPECT_EQ(0, SendCommand(0, 1, szText));
    EXPECT_EQ(0, RetrieveStatus(abyBuffer, &dwA, &dwB, 0));
    EXPECT_EQ(0, RouteMessage(abyBuffer, 4, 0, 0, 0));
    EXPECT_EQ(0, ResetSensor(0));
    EXPECT_EQ(0, IsSensorHealthy(0));
    EXPECT_FALSE(m_pVehicleIF);
}

TEST_F(ExportsUnit, ANullStartupRecordIsRefusedAndNotCounted) {
    EXPECT_EQ(0, Startup(nullptr, GetCurrentThreadId(), kDataReady, kReplyReady, &RecordLog, &m_table));
    EXPECT_EQ(0, m_app.Starts());
    EXPECT_EQ(nullptr, m_app.LogCallback());
    EXPECT_EQ(nullptr, m_app.Table());
}

// A failed start counts and installs the host's objects; a start and a stop after it leave the counter at
// 1, so the objects stay.
TEST_F(ExportsUnit, AFailedStartCountsAndAStartAndStopAfterItKeepTheHostObjects) {
    {
        // The start's first allocation cannot be had: the sensor is not created.
        CFailingAllocation failing(CFailingAllocation::ThisThread(), 1);
        EXPECT_EQ(0, StartIndex(1, &m_table));
        EXPECT_EQ(1u, failing.Refused());
    }
    EXPECT_EQ(1, m_app.Starts());
    EXPECT_EQ(&RecordLog, m_app.LogCallback());
    EXPECT_EQ(&m_table, m_app.Table());
    EXPECT_TRUE(g_log.empty()) << "a failed start logs nothing";
    EXPECT_EQ(0, IsSensorHealthy(1)) << "nothing was registered";
    EXPECT_EQ((std::vector<std::string>{"[VelunorVC] IsSensorHealthy(), Sensor: 1"}), g_log);

    CCriticalParameterTable otherTable;
    EXPECT_EQ(1, StartIndex(2, &otherTable));
    EXPECT_EQ(1, Shutdown(2));
    EXPECT_EQ(1, m_app.Starts());
    EXPECT_EQ(&RecordLog, m_app.LogCallback());
    EXPECT_EQ(&m_table, m_app.Table()) << "the first start's table stays";
    g_log.clear();
    EXPECT_EQ(2.0, GetModuleVersion());
    EXPECT_EQ((std::vector<std::string>{"[VelunorVC] GetModuleVersion(), Version is 2.00"}), g_log);
}

// A start that cannot have one of its allocations fails as a start fails (0, no log line, no sensor, no
// link), or, for one that it can do without, starts a sensor that receives; and the next start, with
// memory to spare, works. Each allocation of the start is refused in turn, so the test needs to know
// nothing of which ones the start makes, nor of their sizes.
TEST_F(ExportsUnit, AStartThatCannotHaveAnAllocationFailsWholeAndTheNextStartWorks) {
    size_t nFailedStarts = 0;
    for (size_t nOccurrence = 1;; ++nOccurrence) {
        SCOPED_TRACE("allocation " + std::to_string(nOccurrence) + " of the start refused");
        ASSERT_LT(nOccurrence, 10000u) << "a start without end";
        g_log.clear();
        int iResult = 0;
        size_t nRefused = 0;
        {
            CFailingAllocation failing(CFailingAllocation::ThisThread(), nOccurrence);
            iResult = StartIndex(7, &m_table);
            nRefused = failing.Refused();
        }
        if (nRefused == 0) {
            // The start made fewer allocations than that: each of them has been refused once.
            EXPECT_EQ(1, iResult);
            EXPECT_TRUE(ReceivesABatch(7));
            EXPECT_EQ(1, Shutdown(7));
            break;
        }
        if (iResult == 1) {
            // Started all the same. A socket that the socket layer could not open leaves the sensor deaf,
            // as a port that cannot be bound does, until a reset; every other start receives.
            if (!m_pVehicleIF->IsReceiving()) {
                EXPECT_EQ(0, IsSensorHealthy(7));
                EXPECT_EQ(1, ResetSensor(7));
            }
            EXPECT_TRUE(ReceivesABatch(7)) << "a start that reports success receives";
            EXPECT_EQ(1, Shutdown(7));
            continue;
        }
        ++nFailedStarts;
        EXPECT_TRUE(g_log.empty()) << "a failed start logs nothing";
        EXPECT_EQ(nullptr, m_app.Registry().Find(7));
        EXPECT_FALSE(m_pVehicleIF);
        EXPECT_EQ(m_iShareCountBefore, CShareCount::RefCount());

        ASSERT_EQ(1, StartIndex(7, &m_table));
        EXPECT_EQ((std::vector<std::string>{"[VelunorVC] Startup (Index: 7, AutoStart: 0)"}), g_log);
        EXPECT_TRUE(ReceivesABatch(7));
        EXPECT_EQ(1, Shutdown(7));
    }
    EXPECT_NE(0u, nFailedStarts);
}
