// Every exported function and every member of the sensor classes switches to the module's own state before
// anything else: called from outside, each one shows as an entry of its own in the calling thread's record.
#include "link/VehicleIF.h"
#include "module/ModuleApp.h"
#include "module/SensorAccess.h"
#include "sensors/VehicleData.h"
#include "tests/helpers/Network.h"
#include "tests/helpers/PlainSensor.h"
#include "tools/settings/SettingsWriter.h"
#include <velunor/VelunorVC.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const unsigned int kDataReady = WM_USER + 0x63;
const unsigned int kReplyReady = WM_USER + 0x64;

// "bool CSensor::operator==(const int&) const" -> "CSensor::operator==": the name before the parameters.
std::string QualifiedName(const char* pszSignature) {
    // A null signature becomes an empty string, because building a std::string from a null pointer
    // is undefined. The empty string passes through the steps below and comes out as an empty
    // name.
    const std::string strSignature = pszSignature != nullptr ? pszSignature : "";
    const size_t nOpen = strSignature.find('(');
    // The search runs backwards from the parenthesis, so spaces inside the parameter list do not
    // count. In "bool CSensor::operator==(const int&) const" the parenthesis is at 24 and the last
    // space before it at 4, so the name starts at 5 and is 19 characters long. A constructor has
    // no return type and so no such space: its name starts at 0.
    const size_t nSpace = strSignature.rfind(' ', nOpen);
    const size_t nStart = nSpace == std::string::npos ? 0 : nSpace + 1;
    // Without a parenthesis nOpen is npos; the length is then far too large and substr cuts it at
    // the end of the string.
    return strSignature.substr(nStart, nOpen - nStart);
}

// The names of the functions that entered the module's state during the call, in order.
std::vector<std::string> EntriesOf(const std::function<void()>& call) {
    // Empties the record first, so that the entries read below come from this call and not from an
    // earlier row or the fixture.
    AfxEmptyEntryRecord();
    call();
    const AFX_ENTRY_RECORD& record = AfxEntryRecord();
    std::vector<std::string> names;
    for (int i = 0; i < record.m_nEntries; ++i) {
        // Copies the text out of the record, so the result stays valid when the next row empties
        // it.
        names.push_back(QualifiedName(record.m_apszSwitchers[i]));
    }
    return names;
}

// One call to check. The rows of a table run in the order they are listed, and many rely on what
// an earlier one has done.
struct Row {
    const char* pszName; // the function that must enter the module's state itself
    std::function<void()> call;
};

// A row passes when its name stands anywhere among the entries, so a function may enter through
// others or call others on the way. The failed expectation does not stop the loop: the later rows,
// among them those that shut down and destroy the sensor, still run.
void ExpectEveryRowEnters(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        const std::vector<std::string> entries = EntriesOf(row.call);
        std::string strEntries;
        for (const std::string& strEntry : entries) {
            strEntries += " " + strEntry;
        }
        // std::find compares the std::string entries with pszName by content, not by pointer.
        EXPECT_NE(entries.end(), std::find(entries.begin(), entries.end(), row.pszName))
            << row.pszName << " did not switch to the module's state; the entries were:" << strEntries;
    }
}

// Gives Startup a log callback with the right signature and calling convention that drops what it
// is told.
int VELUNOR_CDECL IgnoreLog(int, int, int, const char*) {
    return 1;
}

class ModuleState : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no row runs without sockets
        // or settings.
        ASSERT_TRUE(TestSocketsInit());
        MSG msg;
        // Peeking gives this thread a message queue without taking anything from it. The tests
        // hand this thread's id to Startup, and a message posted to a thread without a queue is
        // refused.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        m_wPort = FreeUdpPort();
        // The settings must be in place before ReadSettings below. They point the link at the
        // local machine and at a port that was just found free.
        ASSERT_TRUE(WriteModuleSettings(
            {CSettingValue::Text("Address", "127.0.0.1"), CSettingValue::Dword("Port", m_wPort)}));
        m_pApp = std::make_unique<CModuleApp>();
        m_pApp->ReadSettings();
    }
    void TearDown() override {
        // TearDown runs even when SetUp has failed, so m_pApp may still be null here; reset
        // accepts that.
        m_pApp.reset();
        RemoveModuleSettings();
    }

    std::unique_ptr<CModuleApp> m_pApp;
    uint16_t m_wPort = 0;
};

} // namespace

// The rows form one life of sensor 4: Startup has to come first and Shutdown last, since the calls
// between them address the sensor by its index.
TEST_F(ModuleState, EveryExportedFunctionSwitchesFirst) {
    unsigned char abyRecord[176] = {0};
    // Puts sensor index 4 into the startup record; the later rows pass the same 4. The other bytes
    // of the record stay 0.
    abyRecord[VELUNOR_STARTUP_INDEX] = 4;
    unsigned char abyBuffer[VELUNOR_MAX_RECORD_SIZE];
    velunor_u32 dwA = 0, dwB = 0;
    char szText[] = "text";
    // The lambdas capture the locals by reference and run later, inside ExpectEveryRowEnters, so
    // the locals must outlive that call.
    const std::vector<Row> rows = {
        {"Startup",
         [&] { Startup(abyRecord, GetCurrentThreadId(), kDataReady, kReplyReady, &IgnoreLog, nullptr); }},
        {"Identify", [&] { Identify(reinterpret_cast<tagSENSORINFO*>(abyBuffer), 4); }},
        {"Load", [&] { Load(abyBuffer, &dwA, &dwB, 4); }},
        {"GetModuleVersion", [] { GetModuleVersion(); }},
        {"SendCommand", [&] { SendCommand(4, 1, szText); }},
        {"RetrieveStatus", [&] { RetrieveStatus(abyBuffer, &dwA, &dwB, 4); }},
        {"RouteMessage", [&] { RouteMessage(abyBuffer, 4, 0, 0, 4); }},
        {"ResetSensor", [] { ResetSensor(4); }},
        {"IsSensorHealthy", [] { IsSensorHealthy(4); }},
        {"Shutdown", [] { Shutdown(4); }},
    };
    ExpectEveryRowEnters(rows);
    EXPECT_FALSE(m_pVehicleIF) << "the sensor and its link are gone";
}

// Reaches the base class through CPlainSensor: building, copying, assigning or destroying one runs
// the matching CSensor member. QualifiedName drops the parameters, so overloads such as the two
// constructors or the two SensorIndex functions share a name. They are still checked apart,
// because each row starts with an empty record.
TEST_F(ModuleState, EveryMemberOfTheBaseClassSwitchesFirst) {
    CPlainSensor sensor(3);
    CPlainSensor other(5);
    // Filled by the first row, emptied by the second and filled again by the copy in the third.
    // The assignment and the index setter then use that copy, so these rows cannot be reordered
    // freely.
    std::unique_ptr<CPlainSensor> pCopy;
    unsigned char abyBuffer[16] = {0};
    DWORD dwA = 0, dwB = 0;
    char szText[] = "text";
    const DWORD dwThreadId = 7;
    const unsigned int uMessage = 8;
    const int iIndex = 3, iActivate = 1;
    const std::vector<Row> rows = {
        {"CSensor::CSensor", [&] { pCopy = std::make_unique<CPlainSensor>(9); }},
        {"CSensor::~CSensor", [&] { pCopy.reset(); }},
        {"CSensor::CSensor", [&] { pCopy = std::make_unique<CPlainSensor>(sensor); }},
        {"CSensor::operator=", [&] { *pCopy = other; }},
        {"CSensor::operator==", [&] { static_cast<void>(sensor == 3); }},
        {"CSensor::operator<", [&] { static_cast<void>(sensor < other); }},
        {"CSensor::SensorIndex", [&] { static_cast<void>(sensor.SensorIndex()); }},
        {"CSensor::SensorIndex", [&] { pCopy->SensorIndex(iIndex); }},
        {"CSensor::ActivateOnStartup", [&] { static_cast<void>(sensor.ActivateOnStartup()); }},
        {"CSensor::DataReadyMessage", [&] { static_cast<void>(sensor.DataReadyMessage()); }},
        {"CSensor::ReplyReadyMessage", [&] { static_cast<void>(sensor.ReplyReadyMessage()); }},
        {"CSensor::NotifyThreadId", [&] { static_cast<void>(sensor.NotifyThreadId()); }},
        {"CSensor::IsStarted", [&] { static_cast<void>(sensor.IsStarted()); }},
        {"CSensor::Startup", [&] { sensor.Startup(iIndex, dwThreadId, uMessage, uMessage, iActivate); }},
        {"CSensor::Shutdown", [&] { sensor.Shutdown(); }},
        {"CSensor::Load", [&] { sensor.Load(abyBuffer, &dwA, &dwB); }},
        {"CSensor::SendCommand", [&] { sensor.SendCommand(1, szText); }},
        {"CSensor::RetrieveStatus", [&] { sensor.RetrieveStatus(abyBuffer, &dwA, &dwB); }},
        {"CSensor::IsSensorHealthy", [&] { sensor.IsSensorHealthy(); }},
        {"CSensor::Reset", [&] { sensor.Reset(); }},
        {"CSensor::RouteMessage", [&] { sensor.RouteMessage(abyBuffer, dwA, dwB); }},
        {"CSensor::Identify", [&] { sensor.Identify(nullptr); }},
        {"CSensor::AddRef", [] { CPlainSensor::AddRef(); }},
        {"CSensor::ReleaseRef", [] { CPlainSensor::ReleaseRef(); }},
        {"CSensor::RefCount", [] { static_cast<void>(CPlainSensor::RefCount()); }},
    };
    ExpectEveryRowEnters(rows);
}

TEST_F(ModuleState, EveryMemberOfTheVehicleSensorSwitchesFirst) {
    // Null until the first row builds the sensor, and destroyed by the last one. The rows between
    // dereference it, so construction must stay first and destruction last.
    std::unique_ptr<CVehicleData> pSensor;
    unsigned char abyBuffer[VELUNOR_MAX_RECORD_SIZE] = {0};
    DWORD dwA = 0, dwB = 0;
    char szText[] = "text";
    char szName[CVehicleData::kNameBytes];
    int iDevice = 0, iType = 0;
    const int iIndex = 6, iActivate = 0;
    // Startup gets this thread as the one to notify; SetUp has already given it a queue.
    const DWORD dwThreadId = GetCurrentThreadId();
    // The port chosen in SetUp, handed to SetConnection before the Startup row runs.
    const unsigned short wPort = m_wPort;
    const std::vector<Row> rows = {
        {"CVehicleData::CVehicleData", [&] { pSensor = std::make_unique<CVehicleData>(iIndex); }},
        {"CVehicleData::SetConnection", [&] { pSensor->SetConnection("127.0.0.1", wPort); }},
        {"CVehicleData::Address", [&] { static_cast<void>(pSensor->Address()); }},
        {"CVehicleData::Port", [&] { static_cast<void>(pSensor->Port()); }},
        {"CVehicleData::Startup",
         [&] { CSensorAccess::Startup(*pSensor, iIndex, dwThreadId, kDataReady, kReplyReady, iActivate); }},
        {"CVehicleData::GetIdentity", [&] { pSensor->GetIdentity(&iDevice, &iType, szName); }},
        {"CVehicleData::SubscriberIndex", [&] { static_cast<void>(pSensor->SubscriberIndex()); }},
        {"CVehicleData::StoreRecord", [&] { pSensor->StoreRecord(abyBuffer, 4, dwA); }},
        {"CVehicleData::Load", [&] { CSensorAccess::Load(*pSensor, abyBuffer, &dwA, &dwB); }},
        {"CVehicleData::SendCommand", [&] { CSensorAccess::SendCommand(*pSensor, 1, szText); }},
        {"CVehicleData::RetrieveStatus",
         [&] { CSensorAccess::RetrieveStatus(*pSensor, abyBuffer, &dwA, &dwB); }},
        {"CVehicleData::IsSensorHealthy", [&] { CSensorAccess::IsSensorHealthy(*pSensor); }},
        {"CVehicleData::Reset", [&] { CSensorAccess::Reset(*pSensor); }},
        {"CVehicleData::RouteMessage", [&] { CSensorAccess::RouteMessage(*pSensor, abyBuffer, dwA, dwB); }},
        {"CVehicleData::Identify", [&] { CSensorAccess::Identify(*pSensor, nullptr); }},
        {"CVehicleData::Shutdown", [&] { CSensorAccess::Shutdown(*pSensor); }},
        {"CVehicleData::~CVehicleData", [&] { pSensor.reset(); }},
    };
    // The overridden members are called through CSensorAccess, yet the names expected are those of
    // CVehicleData, so an entry made by the base class alone does not satisfy a row.
    ExpectEveryRowEnters(rows);
    EXPECT_FALSE(m_pVehicleIF) << "the last sensor took the link with it";
}
