// Steady state allocates nothing: 10,000 datagrams of every kind, valid and invalid, over loopback into
// two started sensors, with every record fetched as a host fetches it, after a warm-up that lets every
// buffer reach its size. A property, counted with the replaced allocation functions of this program.
#include "link/VehicleIF.h"
#include "module/ModuleApp.h"
#include "module/SensorAccess.h"
#include "sensors/VehicleData.h"
#include "tests/allocation/CountingAllocator.h"
#include "tests/helpers/Frames.h"
#include "tests/helpers/Network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

const unsigned int kDataReady = WM_USER + 0x61;
const int kIndices[] = {3, 9};

class AllocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TestSocketsInit());
        m_app.SetParameterTable(&m_table);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // this thread is the notify thread
        m_wPort = FreeUdpPort();
        for (int iIndex : kIndices) {
            m_sensors.push_back(std::make_unique<CVehicleData>(iIndex));
            ASSERT_EQ(1, m_sensors.back()->SetConnection("127.0.0.1", m_wPort));
            ASSERT_TRUE(CSensorAccess::Startup(*m_sensors.back(), iIndex, GetCurrentThreadId(), kDataReady,
                                               kDataReady + 1, 0));
        }
        Kind1Values values;
        values.fType1 = 88.5f;
        values.dType2 = 12345.25;
        m_datagrams = {
            MakeKind1Frame(0xF4, values),      // valid kind 1, five parameters
            MakeKind1Frame(0xF4, values),      //
            MakeKind1Frame(0xF4, values),      //
            MakeKind2Frame(0x01, 21.5f),       // valid kind 2
            MakeKind1Frame(0xF4, values, 100), // wrong length: parameters, then the batch is dropped
            MakeFrame(3, Bytes(96, 0x11)),     // unknown kind
            Bytes(20, 0x22),                   // shorter than a header
            MakeKind1Frame(0xF4, values),      // bad checksum, below
        };
        m_datagrams.back()[27] ^= 0x5A;
    }

    void TearDown() override {
        m_sensors.clear();
        m_pVehicleIF.reset();
        m_app.SetParameterTable(nullptr);
    }

    // Answers every data-ready message that is waiting with Load, as a host's notify thread does.
    void FetchWaiting() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, kDataReady, kDataReady, PM_REMOVE) != 0) {
            for (const auto& pSensor : m_sensors) {
                if (pSensor->SensorIndex() == static_cast<int>(msg.wParam)) {
                    DWORD dwSize = 0, dwTick = 0;
                    if (CSensorAccess::Load(*pSensor, m_buffer, &dwSize, &dwTick)) {
                        ++m_dwRecords;
                    }
                }
            }
        }
    }

    // Sends the mix over and over, then fetches until nothing has come for a while, so the receive thread
    // has finished with everything it got.
    void Run(CTestSender& sender, int iDatagrams) {
        for (int i = 0; i < iDatagrams; ++i) {
            const Bytes& datagram = m_datagrams[static_cast<size_t>(i) % m_datagrams.size()];
            sender.Send(datagram.data(), datagram.size());
            if (i % 50 == 49) {
                Sleep(1); // well within what loopback and the receive buffer carry
            }
            FetchWaiting();
        }
        const auto quietFor = std::chrono::milliseconds(100);
        auto lastRecord = std::chrono::steady_clock::now();
        const auto deadline = lastRecord + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() - lastRecord < quietFor &&
               std::chrono::steady_clock::now() < deadline) {
            const DWORD dwBefore = m_dwRecords;
            FetchWaiting();
            if (m_dwRecords != dwBefore) {
                lastRecord = std::chrono::steady_clock::now();
            }
            Sleep(1);
        }
    }

    CModuleApp m_app;
    CCriticalParameterTable m_table;
    unsigned short m_wPort = 0;
    std::vector<std::unique_ptr<CVehicleData>> m_sensors;
    std::vector<Bytes> m_datagrams;
    unsigned char m_buffer[VELUNOR_MAX_RECORD_SIZE] = {};
    DWORD m_dwRecords = 0;
};

} // namespace

TEST_F(AllocationTest, SteadyStateReceptionStorageAndLoadAllocateNothing) {
    CTestSender sender(m_wPort);
    Run(sender, 2000); // warm-up
    const DWORD dwWarmRecords = m_dwRecords;
    const DWORD dwUpdatesBefore = m_table.UpdateCount();
    StartCountingAllocations();
    Run(sender, 10000);
    const uint64_t qwAllocations = StopCountingAllocations();
    EXPECT_EQ(0u, qwAllocations) << "heap allocations over 10,000 datagrams in steady state";
    // Not vacuous: records were stored, posted and fetched for both sensors, and parameters went out.
    EXPECT_GT(dwWarmRecords, 0u);
    EXPECT_GT(m_dwRecords - dwWarmRecords, 200u);
    EXPECT_GT(m_table.UpdateCount() - dwUpdatesBefore, 1000u);
}
