// The vehicle sensor: the shared link's life across sensors, configuration and identity, Load, health and
// the operations that this sensor does not offer.
#include "sensors/VehicleData.h"
#include "link/VehicleIF.h"
#include "module/ModuleApp.h"
#include "module/SensorAccess.h"
#include "platform/afx/Failure.h"
#include "support/BrennikHost.h"
#include "tests/helpers/Network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const unsigned int kDataReady = WM_USER + 0x61;
const unsigned int kReplyReady = WM_USER + 0x62;

// Reaches the share count, which the sensor classes keep protected. Never instantiated.
class CShareCount : public CVehicleData {
public:
    using CSensor::RefCount;
};

class VehicleDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TestSocketsInit());
        // The link is shared by all sensors. One left over would be joined instead of created, and
        // the test would run on a port it did not choose.
        ASSERT_FALSE(m_pVehicleIF) << "an earlier test left the link behind";
        // The count is compared with its value at the start, so the tests do not depend on it
        // being 0 when they begin.
        m_iCountBefore = CShareCount::RefCount();
    }

    void TearDown() override {
        // The tests hold their sensors in local variables, which are gone by now. A link or a
        // raised count at this point means that a sensor did not clean up after itself.
        EXPECT_FALSE(m_pVehicleIF);
        EXPECT_EQ(m_iCountBefore, CShareCount::RefCount());
        m_pVehicleIF.reset();
    }

    // A sensor on a port of its own, configured and started as the exported Startup does it.
    static std::unique_ptr<CVehicleData> Started(int iIndex, unsigned short* pwPort = nullptr) {
        auto pSensor = std::make_unique<CVehicleData>(iIndex);
        const unsigned short wPort = FreeUdpPort();
        // Fatal assertions need a function that returns nothing, so these checks only record a
        // failure and the sensor is returned in either case.
        EXPECT_EQ(1, pSensor->SetConnection("127.0.0.1", wPort));
        EXPECT_TRUE(
            CSensorAccess::Startup(*pSensor, iIndex, GetCurrentThreadId(), kDataReady, kReplyReady, 0));
        // The port is the link's own only if this sensor created the link. For a sensor that
        // joins, it is just the sensor's configured value.
        if (pwPort != nullptr) {
            *pwPort = wPort;
        }
        return pSensor;
    }

    CModuleApp m_app;
    int m_iCountBefore = 0;
};

struct Loaded {
    bool bLoaded;
    std::vector<unsigned char> bytes;
    DWORD dwTick;
};

Loaded LoadFrom(CVehicleData& sensor) {
    std::vector<unsigned char> buffer(VELUNOR_MAX_RECORD_SIZE, 0xEE);
    DWORD dwSize = 0, dwTick = 0;
    // Load runs before dwTick is copied, because braced members are initialised in order. If
    // nothing was waiting, dwTick stays 0 and bytes stays empty.
    Loaded loaded{CSensorAccess::Load(sensor, buffer.data(), &dwSize, &dwTick), {}, dwTick};
    if (loaded.bLoaded) {
        buffer.resize(dwSize);
        loaded.bytes = buffer;
    }
    return loaded;
}

} // namespace

TEST_F(VehicleDataTest, TheFirstStartupCreatesTheLinkAndTheSecondJoinsIt) {
    unsigned short wFirstPort = 0;
    auto pFirst = Started(5, &wFirstPort);
    EXPECT_TRUE(pFirst->IsStarted());
    ASSERT_TRUE(m_pVehicleIF);
    // The raw pointer is kept to show that the second Startup reuses the same object. It is valid
    // only until the last sensor is deleted.
    CVehicleIF* pLink = m_pVehicleIF.get();
    EXPECT_EQ(wFirstPort, pLink->Port());

    auto pSecond = Started(2);
    EXPECT_TRUE(pSecond->IsStarted());
    EXPECT_EQ(pLink, m_pVehicleIF.get());
    EXPECT_EQ(wFirstPort, pLink->Port()); // the link keeps its creator's port
    // The indices come back in ascending order, not in order of joining: sensor 5 subscribed first
    // and still follows 2.
    EXPECT_EQ((std::vector<int>{2, 5}), pLink->SubscriberIndices());

    // One record, one copy for each sensor.
    const unsigned char abyRecord[] = {9, 8, 7, 6, 5};
    ASSERT_TRUE(pLink->NotifySubscribers(abyRecord, sizeof(abyRecord), 4321));
    for (CVehicleData* pSensor : {pFirst.get(), pSecond.get()}) {
        // Each sensor keeps its own copy in its own store, so loading from the first does not use
        // up the record of the second.
        const Loaded loaded = LoadFrom(*pSensor);
        ASSERT_TRUE(loaded.bLoaded) << "sensor " << pSensor->SensorIndex();
        EXPECT_EQ(std::vector<unsigned char>(abyRecord, abyRecord + sizeof(abyRecord)), loaded.bytes);
        EXPECT_EQ(4321u, loaded.dwTick);
    }

    pFirst.reset(); // not the last one: the link stays for the other
    ASSERT_TRUE(m_pVehicleIF);
    EXPECT_EQ((std::vector<int>{2}), pLink->SubscriberIndices());
    // Deleting the last sensor also destroys the link, so pLink must not be used after this line.
    pSecond.reset();
    EXPECT_FALSE(m_pVehicleIF);
}

TEST_F(VehicleDataTest, TheLastSensorTakesTheLinkAndANewStartupMakesAnother) {
    auto pSensor = Started(1);
    ASSERT_TRUE(m_pVehicleIF);
    EXPECT_TRUE(m_pVehicleIF->IsReceiving());

    // Shutdown unsubscribes and keeps everything else for the deletion that follows it.
    const unsigned char abyRecord[] = {1, 2, 3};
    ASSERT_TRUE(pSensor->StoreRecord(abyRecord, sizeof(abyRecord), 10));
    // Leaving the link and destroying it are separate steps: Shutdown ends the subscription, while
    // the link goes only with the deletion of the last sensor.
    EXPECT_TRUE(CSensorAccess::Shutdown(*pSensor));
    ASSERT_TRUE(m_pVehicleIF);
    EXPECT_TRUE(m_pVehicleIF->SubscriberIndices().empty());
    EXPECT_TRUE(pSensor->IsStarted());
    EXPECT_EQ(10u, LoadFrom(*pSensor).dwTick);
    EXPECT_TRUE(CSensorAccess::Shutdown(*pSensor)); // nothing left to remove is no failure

    pSensor.reset();
    EXPECT_FALSE(m_pVehicleIF);

    auto pAgain = Started(3);
    // The new link has only sensor 3 as a subscriber, so nothing of sensor 1 was carried over from
    // the link before it.
    ASSERT_TRUE(m_pVehicleIF);
    EXPECT_EQ((std::vector<int>{3}), m_pVehicleIF->SubscriberIndices());
    EXPECT_TRUE(m_pVehicleIF->IsReceiving());
}

TEST_F(VehicleDataTest, ASensorWithoutALinkOnlyChangesTheCount) {
    {
        CVehicleData sensor(4);
        // The count follows construction and destruction, not Startup, so a sensor that was never
        // started is included in it.
        EXPECT_EQ(m_iCountBefore + 1, CShareCount::RefCount());
        // Without a link Shutdown reports false, whereas with a link it reports true even when the
        // sensor is no longer subscribed.
        EXPECT_FALSE(CSensorAccess::Shutdown(sensor)); // no link to leave
    }
    EXPECT_EQ(m_iCountBefore, CShareCount::RefCount());
    EXPECT_FALSE(m_pVehicleIF);

    // Not the last one: deleting a never-started sensor leaves a running link and its subscribers alone.
    auto pStarted = Started(6);
    { CVehicleData idle(8); }
    // The idle sensor's deletion finds the started one still counted, so it must not take the link
    // down.
    ASSERT_TRUE(m_pVehicleIF);
    EXPECT_EQ((std::vector<int>{6}), m_pVehicleIF->SubscriberIndices());
}

TEST_F(VehicleDataTest, SetConnectionStoresBothValuesAndJudgesThem) {
    struct Case {
        const char* pszLegend;
        const char* pszAddress;
        unsigned short wPort;
        int iExpected;
    };
    const Case cases[] = {
        {"address and port", "10.1.2.3", 4000, 1},
        {"empty address", "", 4000, 0},
        {"port 0", "10.1.2.3", 0, 0},
        {"neither", "", 0, 0},
    };
    for (const Case& c : cases) {
        CVehicleData sensor(1);
        EXPECT_EQ(CString("127.0.0.1"), sensor.Address()) << c.pszLegend;
        EXPECT_EQ(3100, sensor.Port()) << c.pszLegend;
        // The result is only a verdict and does not undo anything: an empty address with port 4000
        // returns 0, and both values are in place afterwards.
        EXPECT_EQ(c.iExpected, sensor.SetConnection(c.pszAddress, c.wPort)) << c.pszLegend;
        EXPECT_EQ(CString(c.pszAddress), sensor.Address()) << c.pszLegend;
        EXPECT_EQ(c.wPort, sensor.Port()) << c.pszLegend;
    }
}

TEST_F(VehicleDataTest, GetIdentityWritesTheNumbersEvenWithoutANameField) {
    CVehicleData sensor(1);
    int iDevice = 0, iType = 0;
    // The result depends on the name field alone, but the numbers are written before or despite
    // that refusal. A caller must not take false to mean that its outputs are untouched.
    EXPECT_FALSE(sensor.GetIdentity(&iDevice, &iType, nullptr));
    EXPECT_EQ(11100, iDevice);
    EXPECT_EQ(5, iType);

    // The six bytes beyond the 64-byte field are guards, and the 'x' fill makes any byte that is
    // not written visible.
    char achName[70];
    std::memset(achName, 'x', sizeof(achName));
    // Both number pointers may be null as long as there is room for the name.
    EXPECT_TRUE(sensor.GetIdentity(nullptr, nullptr, achName));
    EXPECT_EQ(std::string("Velunor VC"), std::string(achName));
    // The name has 10 characters, so bytes 10 to 63 must all be zero. The whole field is padded,
    // not just ended with a single terminator.
    for (int i = 10; i < 64; ++i) {
        EXPECT_EQ('\0', achName[i]) << "byte " << i;
    }
    EXPECT_EQ('x', achName[64]); // a 64-byte field, not one byte more
}

TEST_F(VehicleDataTest, LoadWithoutALinkRaisesAndTheExportedLoadSaysNo) {
    CVehicleData sensor(4);
    unsigned char abyBuffer[8];
    DWORD dwSize = 0, dwTick = 0;
    try {
        // Inside the module a missing link is raised as a failure, not returned, so that it
        // differs from false for nothing waiting. The exported function below has to turn it into
        // 0 for its caller.
        CSensorAccess::Load(sensor, abyBuffer, &dwSize, &dwTick);
        ADD_FAILURE() << "Load returned without a link";
    } catch (const CFailure& failure) {
        EXPECT_STREQ("CVehicleData::Load() failed", failure.Text());
    }

    ASSERT_NE(nullptr, m_app.Registry().Create(4)); // registered but never started: no link
    velunor_u32 dwExportSize = 0, dwExportTick = 0;
    EXPECT_EQ(0, ::Load(abyBuffer, &dwExportSize, &dwExportTick, 4));
    // The registry belongs to m_app, which is still alive during TearDown, so the sensor is
    // removed here before the share count is compared.
    EXPECT_TRUE(m_app.Registry().Remove(4));
}

TEST_F(VehicleDataTest, LoadWithNothingWaitingLeavesTheOutputsAlone) {
    auto pSensor = Started(1);
    unsigned char abyBuffer[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    // The presets are values that a real result would overwrite, so even writing a zero would be
    // noticed.
    DWORD dwSize = 55, dwTick = 66;
    EXPECT_FALSE(CSensorAccess::Load(*pSensor, abyBuffer, &dwSize, &dwTick));
    EXPECT_EQ(0xA1, abyBuffer[0]);
    EXPECT_EQ(0xA4, abyBuffer[3]);
    EXPECT_EQ(55u, dwSize);
    EXPECT_EQ(66u, dwTick);
}

TEST_F(VehicleDataTest, ANullOutputIsRefusedAndTheRecordWaitsForTheNextLoad) {
    auto pSensor = Started(1);
    const unsigned char abyRecord[] = {4, 5, 6, 7};
    // A record must be waiting, otherwise Load would return false for lack of one and the null
    // checks would prove nothing.
    ASSERT_TRUE(pSensor->StoreRecord(abyRecord, sizeof(abyRecord), 99));

    unsigned char abyBuffer[16];
    DWORD dwSize = 0, dwTick = 0;
    struct Case {
        const char* pszLegend;
        unsigned char* pbyBuffer;
        DWORD* pdwSize;
        DWORD* pdwTick;
    };
    const Case cases[] = {
        {"no buffer", nullptr, &dwSize, &dwTick},
        {"no size", abyBuffer, nullptr, &dwTick},
        {"no tick", abyBuffer, &dwSize, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(CSensorAccess::Load(*pSensor, c.pbyBuffer, c.pdwSize, c.pdwTick)) << c.pszLegend;
    }
    // One valid call after three refused ones still gets the record, so a refusal does not release
    // the slot.
    const Loaded loaded = LoadFrom(*pSensor);
    ASSERT_TRUE(loaded.bLoaded);
    EXPECT_EQ(std::vector<unsigned char>(abyRecord, abyRecord + sizeof(abyRecord)), loaded.bytes);
    EXPECT_EQ(99u, loaded.dwTick);
}

TEST_F(VehicleDataTest, HealthFollowsTheLastDatagramAndResetForgetsIt) {
    {
        CVehicleData unstarted(2);
        // Without a link there is no datagram to judge and none to forget, so both calls report
        // false.
        EXPECT_FALSE(CSensorAccess::IsSensorHealthy(unstarted));
        EXPECT_FALSE(CSensorAccess::Reset(unstarted));
    }
    auto pSensor = Started(1);
    EXPECT_FALSE(CSensorAccess::IsSensorHealthy(*pSensor)); // nothing heard yet
    // One byte is enough, because any datagram counts for health whether or not it can be read as
    // a frame.
    const unsigned char byJunk = 0;
    // A datagram heard the full limit ago no longer counts.
    m_pVehicleIF->OnFrame(&byJunk, 1, CSystemTime::GetTickCount() - 1000);
    // Time may pass before the query, so the age is 1000 milliseconds or more. It can only grow,
    // and a slow run cannot make this check fail.
    EXPECT_FALSE(CSensorAccess::IsSensorHealthy(*pSensor));
    m_pVehicleIF->OnFrame(&byJunk, 1, CSystemTime::GetTickCount());
    EXPECT_TRUE(CSensorAccess::IsSensorHealthy(*pSensor));

    // Reset forgets the datagram, and the records already waiting stay.
    const unsigned char abyRecord[] = {1, 1, 2, 3, 5};
    ASSERT_TRUE(pSensor->StoreRecord(abyRecord, sizeof(abyRecord), 8));
    EXPECT_TRUE(CSensorAccess::Reset(*pSensor));
    EXPECT_FALSE(CSensorAccess::IsSensorHealthy(*pSensor));
    EXPECT_EQ(8u, LoadFrom(*pSensor).dwTick);
}

namespace {

// A clock that a datagram overtakes: each read gives the current time, and a datagram stamped one
// millisecond later arrives right after the read, before the caller can look at the link.
struct CRacedClock {
    CVehicleIF* pLink;
    DWORD dwNow;
    static DWORD Read(void* pContext) {
        CRacedClock& clock = *static_cast<CRacedClock*>(pContext);
        // The value is saved before the datagram is delivered and returned unchanged, so the
        // caller always gets a time one millisecond older than the newest datagram.
        const DWORD dwRead = clock.dwNow;
        const unsigned char byJunk = 0;
        // With dwNow at 5005 the link is stamped 5006 while the caller receives 5005. Taking the
        // datagram's tick after the clock would give 5005 - 5006, which wraps to 4294967295 and
        // looks far too old.
        clock.pLink->OnFrame(&byJunk, 1, dwRead + 1);
        clock.dwNow += 1;
        return dwRead;
    }
};

} // namespace

// The health query reads the last datagram before the clock: a datagram arriving between the two reads
// must not make a live link look a whole wrap old.
TEST_F(VehicleDataTest, ADatagramArrivingDuringTheHealthQueryKeepsTheLinkHealthy) {
    auto pSensor = Started(1);
    const unsigned char byJunk = 0;
    m_pVehicleIF->OnFrame(&byJunk, 1, 5000);
    CRacedClock clock{m_pVehicleIF.get(), 5005};
    BrennikSetTickSource(&CRacedClock::Read, &clock);
    // The first query sees datagram 5000 and clock 5005, an age of 5. The second sees 5006 and
    // 5006 and the third 5007 and 5007, both an age of 0.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(CSensorAccess::IsSensorHealthy(*pSensor)) << "query " << i;
    }
    // The tick source holds a pointer to the local clock, so it has to be taken out before the
    // test returns.
    BrennikSetTickSource(nullptr, nullptr);
    // The clock starts at 5005 and the last stamp is one past the third read, 5007 + 1. This value
    // also shows that each query reads the clock exactly once.
    EXPECT_EQ(5008u, m_pVehicleIF->LastDatagramTick()) << "each query was overtaken by a datagram";
}

TEST_F(VehicleDataTest, ARealDatagramMakesTheSensorHealthy) {
    unsigned short wPort = 0;
    // The sender needs the port on which the link listens, and this sensor created the link, so
    // its port is the right one.
    auto pSensor = Started(1, &wPort);
    ASSERT_TRUE(m_pVehicleIF->IsReceiving());
    EXPECT_FALSE(CSensorAccess::IsSensorHealthy(*pSensor));

    CTestSender sender(wPort);
    const unsigned char abyJunk[4] = {1, 2, 3, 4}; // not a frame, still a sign of life
    ASSERT_TRUE(sender.Send(abyJunk, sizeof(abyJunk)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10); // hang guard only
    // The datagram arrives some time after Send returns, so the test polls instead of asking once.
    while (!CSensorAccess::IsSensorHealthy(*pSensor) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(CSensorAccess::IsSensorHealthy(*pSensor));
}

TEST_F(VehicleDataTest, TheOperationsThisSensorDoesNotOfferSayNoAndTouchNothing) {
    auto pSensor = Started(1);
    unsigned char abyBuffer[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // The copy is compared after all four calls, which use the same buffer, so a write by any one
    // of them shows.
    const std::vector<unsigned char> before(abyBuffer, abyBuffer + sizeof(abyBuffer));
    DWORD dwA = 12, dwB = 34;
    char szText[] = "ping";

    // The cast only supplies a pointer that is not null. These eight bytes serve as long as
    // Identify writes nothing; if it filled in the structure, a real one would be needed here.
    EXPECT_FALSE(CSensorAccess::Identify(*pSensor, reinterpret_cast<tagSENSORINFO*>(abyBuffer)));
    EXPECT_FALSE(CSensorAccess::SendCommand(*pSensor, 1, szText));
    EXPECT_FALSE(CSensorAccess::RetrieveStatus(*pSensor, abyBuffer, &dwA, &dwB));
    EXPECT_FALSE(CSensorAccess::RouteMessage(*pSensor, abyBuffer, sizeof(abyBuffer), 3));
    EXPECT_EQ(before, std::vector<unsigned char>(abyBuffer, abyBuffer + sizeof(abyBuffer)));
    EXPECT_EQ(12u, dwA);
    EXPECT_EQ(34u, dwB);
    EXPECT_STREQ("ping", szText);
}
