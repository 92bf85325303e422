// The ten exported functions of the built module, called through the host library as a host calls them:
// their results, what they write into the host's records and the lines they log.
#include "tests/system/HostFixture.h"

#include <functional>

namespace {

// Runs each exported function through m_host and checks three things: the return value, the bytes
// the module wrote or left alone, and the log lines it sent. A test opens the module, starts the
// sensors it needs, makes its calls and compares what TakeLog hands back, which is only what was
// logged since the previous TakeLog. The log function reaches the module through Startup, so lines
// are expected only while the module's count of starts is above zero. Buffers and outputs are
// filled with patterns beforehand, so that an unwanted write shows up.
class Exports : public CModuleTest {};

// None of the expected values is made of this byte, so a byte that still holds it was not written.
const unsigned char kFill = 0xCC;

// Whether the startup record holds the fixed values that every created sensor writes.
void ExpectFixedValues(const CStartupRecord& record) {
    // Used for successful and refused starts alike, so these values must be written before the
    // settings are judged.
    EXPECT_EQ(1u, record.Field(VELUNOR_STARTUP_FIXED_64));
    EXPECT_EQ(0u, record.Field(VELUNOR_STARTUP_FIXED_68));
    EXPECT_EQ(3u, record.Field(VELUNOR_STARTUP_FIXED_72));
    EXPECT_EQ(2u, record.Field(VELUNOR_STARTUP_FIXED_84));
    EXPECT_EQ(0u, record.Field(VELUNOR_STARTUP_FIXED_168));
    EXPECT_EQ(0u, record.Field(VELUNOR_STARTUP_FIXED_172));
}

} // namespace

TEST_F(Exports, StartupWritesTheFixedValuesAndTheIdentityAndNothingElse) {
    OpenModule();
    const CStartupResult result = m_host.Startup(4, 0, kFill);
    ASSERT_EQ(1, result.m_iResult);
    ExpectFixedValues(result.m_record);
    EXPECT_EQ(11100, result.m_record.Device());
    EXPECT_EQ(5, result.m_record.Type());
    const std::vector<unsigned char>& bytes = result.m_record.Bytes();
    // All 64 bytes are compared, not just the text up to its terminator: "Velunor VC" is 10
    // characters, and the other 54 must be zeros, with no fill byte left behind.
    const std::string strName(bytes.begin(), bytes.begin() + 64);
    EXPECT_EQ(std::string("Velunor VC") + std::string(54, '\0'), strName);
    // The host's own fields: the index and auto-start as written, every other byte as the host left it.
    EXPECT_EQ(4u, result.m_record.Field(VELUNOR_STARTUP_INDEX));
    EXPECT_EQ(0u, result.m_record.Field(VELUNOR_STARTUP_AUTOSTART));
    // Bytes 0 to 87 and 160 to 175 are skipped because the fields checked above lie there;
    // everything else must still be fill.
    for (size_t i = 88; i < CStartupRecord::kSize; ++i) {
        if (i < 160 || i >= 176) {
            EXPECT_EQ(kFill, bytes[i]) << "byte " << i;
        }
    }
    EXPECT_EQ((LogLines{{1, "[VelunorVC] Startup (Index: 4, AutoStart: 0)"}}), TakeLog());

    // The auto-start value is logged as it stands in the record.
    ASSERT_EQ(1, m_host.Startup(-2, -3).m_iResult);
    // The previous TakeLog emptied the list, so only the second start's line is here. A negative
    // index is accepted and printed with its sign.
    EXPECT_EQ((LogLines{{1, "[VelunorVC] Startup (Index: -2, AutoStart: -3)"}}), TakeLog());
}

TEST_F(Exports, RefusedSettingsFailStartupAfterTheFixedValuesAndTheFailedStartStillCounts) {
    struct Case {
        const char* pszLegend;
        std::vector<CSettingValue> settings;
    };
    // Each case spoils one setting and keeps the other usable, so the refusal has a single cause.
    // 65536 is 0x10000: not zero as a DWORD, but 0 once cut to a 16-bit port.
    const Case cases[] = {
        {"an empty Address", {CSettingValue::Text("Address", ""), CSettingValue::Dword("Port", m_wPort)}},
        {"a Port whose low 16 bits are 0",
         {CSettingValue::Text("Address", "127.0.0.1"), CSettingValue::Dword("Port", 65536)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        OpenModule(c.settings);
        const CStartupResult result = m_host.Startup(4, 0, kFill);
        EXPECT_EQ(0, result.m_iResult);
        ExpectFixedValues(result.m_record);
        // No identity: the name, the type and the device as the host left them.
        for (size_t i = 0; i < 64; ++i) {
            EXPECT_EQ(kFill, result.m_record.Bytes()[i]) << "name byte " << i;
        }
        // Four untouched fill bytes read as one DWORD.
        EXPECT_EQ(0xCCCCCCCCu, result.m_record.Field(VELUNOR_STARTUP_TYPE));
        EXPECT_EQ(0xCCCCCCCCu, result.m_record.Field(VELUNOR_STARTUP_DEVICE));
        EXPECT_TRUE(TakeLog().empty()) << "a failed start logs nothing";

        // No sensor was registered: the health lookup logs only its first line.
        EXPECT_EQ(0, m_host.IsSensorHealthy(4));
        EXPECT_EQ((LogLines{{0, "[VelunorVC] IsSensorHealthy(), Sensor: 4"}}), TakeLog());
        // The failed start raised the counter and installed the log function, and a Shutdown that finds no
        // sensor does not lower it: the lines keep arriving.
        EXPECT_EQ(0, m_host.Shutdown(4));
        EXPECT_DOUBLE_EQ(2.0, m_host.GetModuleVersion());
        EXPECT_EQ((LogLines{{1, "[VelunorVC] Shutdown (Index: 4)."},
                            {0, "[VelunorVC] GetModuleVersion(), Version is 2.00"}}),
                  TakeLog());
        // Each round opens the module with its own settings, so the round before has to close it
        // first.
        m_host.Close();
    }
}

TEST_F(Exports, EveryLookupFailsForAnIndexNeverStarted) {
    OpenModule();
    const int iIndex = 99;
    // The arguments are real buffers and non-null pointers, so a 0 cannot be put down to a null
    // argument, which Load refuses by itself.
    unsigned char abyBuffer[VELUNOR_MAX_RECORD_SIZE];
    unsigned char abyData[4] = {1, 2, 3, 4};
    velunor_u32 dwA = 0xA5A5A5A5u, dwB = 0x5A5A5A5Au;
    char szText[] = "text";
    // The calls are wrapped so that the same list can run in both passes. Startup and
    // GetModuleVersion are absent because neither looks up a started sensor.
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"Shutdown", [&] { return m_host.Shutdown(iIndex); }},
        {"Identify", [&] { return m_host.Identify(reinterpret_cast<tagSENSORINFO*>(abyBuffer), iIndex); }},
        {"Load", [&] { return m_host.Load(abyBuffer, &dwA, &dwB, iIndex); }},
        {"SendCommand", [&] { return m_host.SendCommand(iIndex, 1, szText); }},
        {"RetrieveStatus", [&] { return m_host.RetrieveStatus(abyBuffer, &dwA, &dwB, iIndex); }},
        {"RouteMessage", [&] { return m_host.RouteMessage(abyData, sizeof(abyData), 7, 0, iIndex); }},
        {"ResetSensor", [&] { return m_host.ResetSensor(iIndex); }},
        {"IsSensorHealthy", [&] { return m_host.IsSensorHealthy(iIndex); }},
    };
    // Once with no sensor at all, once beside a started one.
    for (const bool bBesideASensor : {false, true}) {
        // The second pass would catch a lookup that returns whichever sensor exists instead of
        // matching the index.
        if (bBesideASensor) {
            ASSERT_EQ(1, m_host.Startup(1).m_iResult);
        }
        for (const auto& call : calls) {
            EXPECT_EQ(0, call.second())
                << call.first << (bBesideASensor ? " beside sensor 1" : " with no sensor");
        }
        // Load and RetrieveStatus were both given these two variables, so one check per pass
        // covers them both.
        EXPECT_EQ(0xA5A5A5A5u, dwA) << "a failed lookup leaves the outputs alone";
        EXPECT_EQ(0x5A5A5A5Au, dwB);
    }
}

TEST_F(Exports, CallsOnAStartedSensorAnswerAndLogAsTheHostExpects) {
    OpenModule();
    ASSERT_EQ(1, m_host.Startup(3).m_iResult);
    // Drops the Startup line, so that the first row sees only its own.
    TakeLog();

    unsigned char abyInfo[64], abyStatus[64];
    std::fill(std::begin(abyInfo), std::end(abyInfo), kFill);
    std::fill(std::begin(abyStatus), std::end(abyStatus), kFill);
    velunor_u32 dwA = 0xA5A5A5A5u, dwB = 0x5A5A5A5Au;
    const unsigned char abyMessage[12] = {0};
    char szCommand[] = "go";
    // The log is compared as well as the result because 0 alone is ambiguous: IsSensorHealthy
    // gives 0 for the silent sensor 3 and for the absent 98, and only the second log line tells
    // them apart.
    struct Case {
        const char* pszLegend;
        std::function<int()> call;
        int iResult;
        LogLines log;
    };
    // The rows run in this order on one sensor. Shutdown has to stay last, since the rows before
    // it need sensor 3, and no datagram is sent, so the health and Load rows find nothing
    // received.
    const Case cases[] = {
        {"Identify: the vehicle sensor does not fill the info",
         [&] { return m_host.Identify(reinterpret_cast<tagSENSORINFO*>(abyInfo), 3); },
         0,
         {{0, "[VelunorVC] Identify() request."}}},
        {"SendCommand with a text",
         [&] { return m_host.SendCommand(3, 7, szCommand); },
         0,
         {{1, "[VelunorVC] Sensor: 3, Command: go"}}},
        {"SendCommand with a null text",
         [&] { return m_host.SendCommand(3, 7, nullptr); },
         0,
         {{1, "[VelunorVC] Sensor: 3, Command: "}}},
        {"RetrieveStatus logs nothing",
         [&] { return m_host.RetrieveStatus(abyStatus, &dwA, &dwB, 3); },
         0,
         {}},
        {"RouteMessage logs the size",
         [&] { return m_host.RouteMessage(abyMessage, sizeof(abyMessage), 5, 9, 3); },
         0,
         {{1, "[VelunorVC] Routed Message, Sensor: 3, Size: 12"}}},
        {"IsSensorHealthy before any datagram: two lines",
         [&] { return m_host.IsSensorHealthy(3); },
         0,
         {{0, "[VelunorVC] IsSensorHealthy(), Sensor: 3"},
          {0, "[VelunorVC] IsSensorHealthy(), Sensor is unhealthy"}}},
        {"IsSensorHealthy without a sensor: one line",
         [&] { return m_host.IsSensorHealthy(98); },
         0,
         {{0, "[VelunorVC] IsSensorHealthy(), Sensor: 98"}}},
        {"ResetSensor",
         [&] { return m_host.ResetSensor(3); },
         1,
         {{0, "[VelunorVC] ResetSensor(), Sensor: 3"}}},
        {"ResetSensor logs before its lookup",
         [&] { return m_host.ResetSensor(98); },
         0,
         {{0, "[VelunorVC] ResetSensor(), Sensor: 98"}}},
        {"Load with nothing waiting logs nothing",
         [&] {
             unsigned char abyRecord[VELUNOR_MAX_RECORD_SIZE];
             return m_host.Load(abyRecord, &dwA, &dwB, 3);
         },
         0,
         {}},
        {"GetModuleVersion",
         [&] { return m_host.GetModuleVersion() == 2.0 ? 1 : 0; },
         1,
         {{0, "[VelunorVC] GetModuleVersion(), Version is 2.00"}}},
        {"Shutdown", [&] { return m_host.Shutdown(3); }, 1, {{1, "[VelunorVC] Shutdown (Index: 3)."}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.iResult, c.call()) << c.pszLegend;
        // Taken after every call, so a stray line is blamed on the row that logged it.
        EXPECT_EQ(c.log, TakeLog()) << c.pszLegend;
    }
    // Checked after all rows: neither Identify nor RetrieveStatus may have touched its buffer, nor
    // RetrieveStatus or Load the two outputs.
    EXPECT_EQ(std::vector<unsigned char>(64, kFill),
              std::vector<unsigned char>(std::begin(abyInfo), std::end(abyInfo)));
    EXPECT_EQ(std::vector<unsigned char>(64, kFill),
              std::vector<unsigned char>(std::begin(abyStatus), std::end(abyStatus)));
    EXPECT_EQ(0xA5A5A5A5u, dwA);
    EXPECT_EQ(0x5A5A5A5Au, dwB);
}

TEST_F(Exports, LoadHandsOutAWaitingRecordOnceAndRefusesNullArgumentsWithoutLosingIt) {
    OpenModule();
    // Otherwise the host's notify thread would fetch the record itself and leave nothing for the
    // Loads below.
    m_host.SetLoadOnNotify(false);
    ASSERT_EQ(1, m_host.Startup(1).m_iResult);
    std::vector<unsigned char> buffer(VELUNOR_MAX_RECORD_SIZE, kFill);
    velunor_u32 dwSize = 0xA5A5A5A5u, dwTick = 0x5A5A5A5Au;
    EXPECT_EQ(0, m_host.Load(buffer.data(), &dwSize, &dwTick, 1)) << "nothing waits yet";

    const std::vector<Bytes> frames = TestFrames(2, 0, VELUNOR_KIND2_BATCH);
    Send(frames);
    // The record is built while the test thread runs on, so a Load made before this notification
    // could come too early.
    ASSERT_TRUE(m_host.Notifications().WaitFor(1, kWaitMs));
    EXPECT_EQ(std::vector<int>{1}, m_host.Notifications().Take()) << "the message's wParam is the index";

    // One null at a time, with the other pointers valid, shows that each is checked. The outputs
    // and the buffer must stay as they were, so nothing is half written.
    EXPECT_EQ(0, m_host.Load(nullptr, &dwSize, &dwTick, 1));
    EXPECT_EQ(0, m_host.Load(buffer.data(), nullptr, &dwTick, 1));
    EXPECT_EQ(0, m_host.Load(buffer.data(), &dwSize, nullptr, 1));
    EXPECT_EQ(0xA5A5A5A5u, dwSize);
    EXPECT_EQ(0x5A5A5A5Au, dwTick);
    EXPECT_EQ(kFill, buffer[0]);

    // Succeeds only if the three refused calls left the record waiting.
    ASSERT_EQ(1, m_host.Load(buffer.data(), &dwSize, &dwTick, 1));
    // A record takes 108 bytes plus 128 for each frame: 5 * 128 + 108 = 748.
    ASSERT_EQ(748u, dwSize);
    // Cut to the record's length, because comparing vectors compares their sizes too.
    buffer.resize(dwSize);
    // The clock is not fixed in this test, so the expected record is built with the tick that Load
    // reported.
    EXPECT_EQ(ExpectedRecord(frames, dwTick, 1), buffer);
    EXPECT_EQ(0, m_host.Load(buffer.data(), &dwSize, &dwTick, 1)) << "a record is handed out once";
}

TEST_F(Exports, VersionIsTwoWithAndWithoutSensors) {
    OpenModule();
    EXPECT_DOUBLE_EQ(2.0, m_host.GetModuleVersion());
    EXPECT_TRUE(TakeLog().empty()) << "no log function before the first Startup";
    ASSERT_EQ(1, m_host.Startup(1).m_iResult);
    TakeLog();
    EXPECT_DOUBLE_EQ(2.0, m_host.GetModuleVersion());
    EXPECT_EQ((LogLines{{0, "[VelunorVC] GetModuleVersion(), Version is 2.00"}}), TakeLog());
    ASSERT_EQ(1, m_host.Shutdown(1));
    // Drops the Shutdown's own line; what follows must add none, as the count of starts is back at
    // zero.
    TakeLog();
    EXPECT_DOUBLE_EQ(2.0, m_host.GetModuleVersion());
    EXPECT_TRUE(TakeLog().empty());
}

// The count goes 1, 2, then 1 after the first Shutdown, so the version line still arrives; the
// second Shutdown takes it to 0 and the lines stop.
TEST_F(Exports, LogLinesStopAtTheShutdownThatBringsTheStartsBackToZero) {
    OpenModule();
    ASSERT_EQ(1, m_host.Startup(1).m_iResult);
    ASSERT_EQ(1, m_host.Startup(2).m_iResult);
    ASSERT_EQ(1, m_host.Shutdown(1));
    m_host.GetModuleVersion();
    EXPECT_EQ((LogLines{{1, "[VelunorVC] Startup (Index: 1, AutoStart: 0)"},
                        {1, "[VelunorVC] Startup (Index: 2, AutoStart: 0)"},
                        {1, "[VelunorVC] Shutdown (Index: 1)."},
                        {0, "[VelunorVC] GetModuleVersion(), Version is 2.00"}}),
              TakeLog());

    // The last Shutdown's own line still arrives; nothing after it does.
    ASSERT_EQ(1, m_host.Shutdown(2));
    m_host.GetModuleVersion();
    // This function logs its first line even for an unknown index, so silence here means that the
    // log function is gone, not merely the sensor.
    EXPECT_EQ(0, m_host.IsSensorHealthy(2));
    EXPECT_EQ((LogLines{{1, "[VelunorVC] Shutdown (Index: 2)."}}), TakeLog());

    // The next start installs the log function again.
    ASSERT_EQ(1, m_host.Startup(3).m_iResult);
    EXPECT_EQ((LogLines{{1, "[VelunorVC] Startup (Index: 3, AutoStart: 0)"}}), TakeLog());
}

TEST_F(Exports, OpenRefusesWhatIsNotASensorModule) {
    // A host of the test's own, since the fixture's is meant for the real module.
    CModuleHost host;
    // The support library loads but has none of the ten functions.
    EXPECT_FALSE(host.Open(CDynamicLibrary::ExecutableFolder() + CDynamicLibrary::FileName("Brennik")));
    // Two of the missing names are looked for, so an error that stopped at the first missing
    // function would fail here.
    EXPECT_NE(std::string::npos, host.Error().find("Startup")) << host.Error();
    EXPECT_NE(std::string::npos, host.Error().find("IsSensorHealthy")) << host.Error();
    EXPECT_FALSE(host.IsOpen());
    // The same object is tried again after a failure, this time with a file that cannot be loaded,
    // and the error must now name that file.
    EXPECT_FALSE(host.Open(CDynamicLibrary::ExecutableFolder() + CDynamicLibrary::FileName("NoSuchModule")));
    EXPECT_NE(std::string::npos, host.Error().find("NoSuchModule")) << host.Error();
    // On a host that is not open, Startup has to report failure instead of calling through a
    // pointer it never got.
    EXPECT_EQ(0, host.Startup(0).m_iResult) << "nothing to call";
}
