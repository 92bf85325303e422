// velunor-host itself, run as a child process the way a script runs it, while the test sends it frames.
#include "tests/system/HostToolRun.h"
#include "tools/common/JsonLines.h"
#include "tools/os/ChildProcess.h"
#include "tools/settings/SettingsDescription.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <tuple>

namespace {

// Two digits make one byte, so "7f0a" gives 7f, 0a. An odd last digit is dropped, because the loop
// needs i + 1 inside the text, and a pair that is not hex becomes 0 without an error. Callers that
// care must check the digits and the length first.
Bytes FromHex(const std::string& strHex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::strtoul(strHex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

// The expected pattern is worked out here on its own, so that the tool's DoubleBits is not checked
// against itself. 1.5 gives "3ff80000" followed by "00000000".
std::string BitsOf(double dValue) {
    uint64_t qwBits = 0;
    // Copying the bytes reads the pattern without converting the number and without breaking the
    // aliasing rules a pointer cast would break.
    std::memcpy(&qwBits, &dValue, sizeof(qwBits));
    char szBits[17];
    // Printed as two halves of 32 bits, since unsigned long has no more than that on some
    // platforms. Both are padded to eight digits, which with the terminator fill the 17 characters
    // exactly.
    std::snprintf(szBits, sizeof(szBits), "%08lx%08lx", static_cast<unsigned long>(qwBits >> 32),
                  static_cast<unsigned long>(qwBits & 0xFFFFFFFFu));
    return szBits;
}

// Bytes 20..31 hold the record time, which the tool's own process derives from its clock.
Bytes WithoutTime(Bytes record) {
    // A record too short to hold the time comes back unchanged, so a comparison fails on the
    // contents instead of this writing past the end.
    if (record.size() >= 32) {
        std::fill(record.begin() + 20, record.begin() + 32, 0);
    }
    return record;
}

} // namespace

TEST(HostJson, EscapesTextAndWritesNumbersAndBitPatterns) {
    const std::pair<std::string, std::string> strings[] = {
        {"plain [VelunorVC] text", "\"plain [VelunorVC] text\""},
        {"quote \" and backslash \\", "\"quote \\\" and backslash \\\\\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f\x7f", 3) + std::string(1, '\0'), "\"\\u0001\\u001f\\u007f\\u0000\""},
        // Well-formed UTF-8 passes; any other byte becomes the character of its value.
        {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\xe9t\xe9", "\"\\u00e9t\\u00e9\""},                     // Latin-1
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},                       // overlong
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},            // a surrogate
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""}, // past U+10FFFF
        {"a\xe2\x82", "\"a\\u00e2\\u0082\""},                     // cut short at the end
    };
    for (const auto& c : strings) {
        EXPECT_EQ(c.second, JsonString(c.first));
    }
    // value: a number that reads back exactly, or null; bits: the pattern, most significant digit first.
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    // The infinities have one fixed pattern each, so theirs can be written out below. A quiet
    // NaN's sign and payload are the platform's choice, so its expected bits come from BitsOf.
    const double dInfinity = std::numeric_limits<double>::infinity();
    const std::tuple<double, std::string, std::string> numbers[] = {
        std::make_tuple(1.5, "1.5", "3ff8000000000000"),
        std::make_tuple(200.0, "200", "4069000000000000"), // a whole number without an exponent
        std::make_tuple(-0.0, "-0", "8000000000000000"),
        std::make_tuple(dInfinity, "null", "7ff0000000000000"),
        std::make_tuple(-dInfinity, "null", "fff0000000000000"),
        std::make_tuple(dNaN, "null", BitsOf(dNaN)),
    };
    for (const auto& c : numbers) {
        EXPECT_EQ(std::get<1>(c), JsonNumber(std::get<0>(c)));
        EXPECT_EQ(std::get<2>(c), DoubleBits(std::get<0>(c)));
    }
    // Compared as numbers read back, not as text, so a shorter spelling passes as long as no bit
    // is lost. 5e-324 is the smallest subnormal, and 55.2f widened to double differs from the
    // double 55.2, so rounding to a few digits would show.
    for (const double dValue : {0.1, 40000.25, 1e300, 5e-324, static_cast<double>(55.2f)}) {
        EXPECT_EQ(dValue, std::strtod(JsonNumber(dValue).c_str(), nullptr)) << JsonNumber(dValue);
    }
}

// One batch of each kind goes through the whole tool, and the printed events are checked against
// the very frames that were sent: start, log, records, parameters, shutdown and exit.
TEST_F(HostTool, JsonLinesFollowAWholeRunFromStartToExit) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    std::vector<Bytes> kind1 = TestFrames(1, 0, VELUNOR_KIND1_BATCH);
    std::vector<Bytes> kind2 = TestFrames(2, 0, VELUNOR_KIND2_BATCH);
    // The first kind-2 frame gets a value that JSON has no number for. Its parameters event is
    // looked at near the end of the test.
    kind2[0] = MakeKind2Frame(0x01, std::numeric_limits<float>::infinity());
    // The order matters: with the kind-1 frames in front, record 0 is the kind-1 batch, and the
    // update at index VELUNOR_KIND1_BATCH belongs to the first kind-2 frame.
    std::vector<Bytes> datagrams = kind1;
    datagrams.insert(datagrams.end(), kind2.begin(), kind2.end());

    std::vector<std::string> lines;
    // --duration only guards against a hang: the run ends at its second record.
    ASSERT_EQ(0, Run("--jsonl --count 2 --duration 60", lines, datagrams));
    const std::vector<CJson> values = ReadJsonLines(lines);
    // Stops here when nothing was read, because the last checks call back() on this vector.
    ASSERT_FALSE(values.empty());

    const std::vector<CJson> started = Events(values, "started");
    ASSERT_EQ(1u, started.size());
    EXPECT_EQ(0, started[0]["index"].Integer());
    EXPECT_EQ(1, started[0]["result"].Integer());
    EXPECT_EQ("Velunor VC", started[0]["name"].m_strValue);
    EXPECT_EQ(11100, started[0]["device"].Integer());
    EXPECT_EQ(5, started[0]["type"].Integer());
    EXPECT_EQ(1u, Events(values, "ready").size());

    const std::vector<CJson> logs = Events(values, "log");
    // front() and back() below need at least one log line.
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(1, logs.front()["level"].Integer());
    EXPECT_EQ("[VelunorVC] Startup (Index: 0, AutoStart: 0)", logs.front()["text"].m_strValue);
    EXPECT_EQ("[VelunorVC] Shutdown (Index: 0).", logs.back()["text"].m_strValue);

    const std::vector<CJson> records = Events(values, "record");
    ASSERT_EQ(2u, records.size());
    // Pairs the records, in the order they close, with the frames they must hold. The number is
    // the kind as a record stores it, counted from 0: kind 1 is 0 and kind 2 is 1.
    const std::pair<const std::vector<Bytes>*, int> batches[] = {{&kind1, 0}, {&kind2, 1}};
    for (size_t i = 0; i < 2; ++i) {
        const CJson& record = records[i];
        const std::string& strData = record["data"].m_strValue;
        EXPECT_EQ(0, record["index"].Integer());
        // Checked before decoding, as FromHex would quietly turn a wrong digit into a zero byte
        // and would accept capitals.
        EXPECT_EQ(strData.find_first_not_of("0123456789abcdef"), std::string::npos) << "lowercase hex";
        // Two digits per byte: a record of 748 bytes must show 1496 digits.
        EXPECT_EQ(static_cast<size_t>(2 * record["size"].Integer()), strData.size());
        // The tick cannot be known beforehand, so the reported one goes into the expected record.
        // The comparison of the bytes then proves that the reported tick is also the one inside
        // the record.
        const Bytes expected = ExpectedRecord(
            *batches[i].first, static_cast<uint32_t>(record["tick"].Integer()), batches[i].second);
        EXPECT_EQ(static_cast<long long>(expected.size()), record["size"].Integer());
        // The time is blanked on both sides; all other bytes must match exactly.
        EXPECT_EQ(WithoutTime(expected), WithoutTime(FromHex(strData))) << "record " << i;
    }

    // One update per frame; the first frame of each kind checked entry by entry.
    const std::vector<CJson> parameters = Events(values, "parameters");
    // Ensures that an index into the updates is also an index into the datagrams, which the
    // lookups below rely on.
    ASSERT_EQ(datagrams.size(), parameters.size());
    const CJson& first = parameters[0];
    EXPECT_EQ(records[0]["tick"].Integer(), first["tick"].Integer()) << "the batch's first frame";
    ASSERT_EQ(5u, first["entries"].m_items.size());
    // The types in the order the entries are printed. The odometer, type 2, is therefore at index
    // 1.
    const int aiTypes[] = {1, 2, 4, 6, 7};
    for (size_t j = 0; j < 5; ++j) {
        EXPECT_EQ(aiTypes[j], first["entries"].m_items[j]["type"].Integer());
        EXPECT_EQ(first["tick"].Integer(), first["entries"].m_items[j]["tick"].Integer());
    }
    const CJson& odometer = first["entries"].m_items[1];
    // 40000.25 has an exact binary form, so plain equality is right here and no tolerance is
    // needed.
    EXPECT_EQ(40000.25, odometer["value"].m_dValue);
    EXPECT_EQ(BitsOf(40000.25), odometer["bits"].m_strValue);
    // The update of the frame built with the infinity. The frame carried a float, while the bits
    // are shown as those of the double it widens to, 7ff0000000000000.
    const CJson& outside = parameters[VELUNOR_KIND1_BATCH]["entries"];
    ASSERT_EQ(1u, outside.m_items.size());
    EXPECT_EQ(0, outside.m_items[0]["type"].Integer());
    EXPECT_EQ(CJson::kNull, outside.m_items[0]["value"].m_eKind) << "an infinity is not a JSON number";
    EXPECT_EQ("7ff0000000000000", outside.m_items[0]["bits"].m_strValue);

    const std::vector<CJson> shutdowns = Events(values, "shutdown");
    ASSERT_EQ(1u, shutdowns.size());
    EXPECT_EQ(0, shutdowns[0]["index"].Integer());
    EXPECT_EQ(1, shutdowns[0]["result"].Integer());
    // The exit event must be the very last line, after the shutdown, and its count must agree with
    // the two records seen.
    EXPECT_EQ("exit", values.back()["event"].m_strValue);
    EXPECT_EQ(2, values.back()["records"].Integer());
}

// The odometer's double as the frames carry it, NaN payloads and signs included: on every platform the
// bits shown are the bits sent.
TEST_F(HostTool, ShowsTheBitsOfEveryValueAsSent) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    // Patterns a conversion or a pass through a floating-point register could change, with an
    // ordinary number at the end for comparison.
    const uint64_t aqwPatterns[] = {
        0x7ff0deadbeef0001ull, // signalling NaN
        0xfff0deadbeef0001ull, // signalling NaN, negative
        0x7ff8000000000123ull, // quiet NaN with a payload
        0xfff8000000000000ull, // quiet NaN, negative
        0x7ff0000000000000ull, // infinity
        0xfff0000000000000ull, // minus infinity
        0x8000000000000000ull, // minus zero
        0x0000000000000001ull, // the smallest subnormal
        0x800fffffffffffffull, // the largest subnormal, negative
        0x40e3880800000000ull, // 40000.25
    };
    std::vector<Bytes> datagrams;
    for (uint32_t i = 0; i < VELUNOR_KIND1_BATCH; ++i) {
        Bytes frame = TestFrame(1, i);
        // The ten patterns repeat over the batch: frame 12 carries pattern 2, the quiet NaN with a
        // payload. The checking loop uses the same formula, so the two must be changed together.
        const uint64_t qwBits = aqwPatterns[i % (sizeof(aqwPatterns) / sizeof(aqwPatterns[0]))];
        // Written as two integers, the low half at 64 and the high half at 68. Going through a
        // double could turn a signalling NaN into a quiet one before it is even sent.
        PutU32(frame, 64, static_cast<uint32_t>(qwBits));
        PutU32(frame, 68, static_cast<uint32_t>(qwBits >> 32));
        // Sealing comes after both halves are in place, so that it works on the frame's final
        // bytes.
        SealFrame(frame);
        datagrams.push_back(frame);
    }
    std::vector<std::string> lines;
    ASSERT_EQ(0, Run("--jsonl --count 1 --duration 60", lines, datagrams));
    const std::vector<CJson> parameters = Events(ReadJsonLines(lines), "parameters");
    // One update per frame and in the order sent, so index i below means the same frame on both
    // sides.
    ASSERT_EQ(datagrams.size(), parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
        const uint64_t qwBits = aqwPatterns[i % (sizeof(aqwPatterns) / sizeof(aqwPatterns[0]))];
        // at() throws if the entry is absent, which fails the test instead of reading past the
        // end.
        const CJson& odometer = parameters[i]["entries"].m_items.at(1);
        ASSERT_EQ(2, odometer["type"].Integer());
        char szExpected[24];
        std::snprintf(szExpected, sizeof(szExpected), "%016llx", static_cast<unsigned long long>(qwBits));
        EXPECT_EQ(szExpected, odometer["bits"].m_strValue) << "frame " << i;
        // An exponent of all ones marks an infinity or a NaN. 0x7ff8000000000123 shifted by 52
        // gives 0x7ff, so null is expected; 0x40e3880800000000 gives 0x40e, a number. The mask
        // drops the sign bit, so the negative patterns are judged alike.
        const bool bFinite = ((qwBits >> 52) & 0x7FFu) != 0x7FFu;
        EXPECT_EQ(bFinite ? CJson::kNumber : CJson::kNull, odometer["value"].m_eKind) << szExpected;
    }
}

TEST_F(HostTool, PortAndAddressFromTheCommandLineHoldForTheRunOnly) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    // The settings were written with this port. It is kept because the next line replaces m_wPort,
    // and the end of the test compares the stored port with it.
    const uint16_t wStoredPort = m_wPort;
    m_wPort = FreeUdpPort(); // where the frames go now
    // With equal ports the run would pass even if the tool ignored --port.
    ASSERT_NE(wStoredPort, m_wPort);
    std::vector<std::string> lines;
    ASSERT_EQ(0,
              Run("--jsonl --port " + std::to_string(m_wPort) + " --address 10.0.0.9 --count 1 --duration 60",
                  lines, TestFrames(2, 0, VELUNOR_KIND2_BATCH)));
    const std::vector<CJson> values = ReadJsonLines(lines);
    const std::vector<CJson> ready = Events(values, "ready");
    ASSERT_EQ(1u, ready.size());
    EXPECT_EQ(m_wPort, ready[0]["port"].Integer());
    EXPECT_EQ("10.0.0.9", ready[0]["address"].m_strValue);
    // The ready line must also tell the user that the values do not come from the stored settings
    // alone.
    EXPECT_NE(std::string::npos, ready[0]["settings"].m_strValue.find("for this run"))
        << ready[0]["settings"].m_strValue;
    EXPECT_EQ(1u, Events(values, "record").size());
    EXPECT_EQ(wStoredPort, ReadModulePort()) << "the stored settings are untouched afterwards";
    EXPECT_EQ("127.0.0.1", ReadModuleAddress());
}

TEST_F(HostTool, SaysWhichPortIsUsedWhenTheSettingIsOutOfRange) {
    // The free port with a bit above the low 16 set: the module listens on the low 16 bits.
    const uint32_t dwSetting = 0x50000u + m_wPort;
    const std::string strPort = std::to_string(m_wPort), strSetting = std::to_string(dwSetting);
    ASSERT_TRUE(WriteModuleSettings(
        {CSettingValue::Text("Address", "127.0.0.1"), CSettingValue::Dword("Port", dwSetting)}));
    std::vector<std::string> lines;
    // The two outputs are merged so that the warning is read whichever of them it goes to. No
    // frames are sent, so the duration ends the run, and the health interval of 100 seconds lies
    // far beyond it.
    ASSERT_EQ(0, Run("--duration 0.2 --health-interval 100000 2>&1", lines));
    bool bWarned = false;
    bool bReady = false;
    for (const std::string& strLine : lines) {
        // The warning must name both numbers, the one stored and the one really used.
        bWarned = bWarned || strLine.find("velunor-host: the configured Port " + strSetting +
                                          " is outside 1..65535: the module uses its low 16 bits, " +
                                          strPort) != std::string::npos;
        // The space after the port keeps a longer number from matching, such as 40001 when 4000 is
        // expected.
        bReady = bReady || (strLine.rfind("ready ", 0) == 0 &&
                            strLine.find("UDP port " + strPort + " ") != std::string::npos);
    }
    EXPECT_TRUE(bWarned);
    EXPECT_TRUE(bReady);
}

// Settings that cannot be read: the module falls back to its defaults as it always has, and the tool says
// which file it looked at and what it found, starts, shuts down and ends with its exit line. The port for
// the run comes from the command line, so that the run never listens on the default port beside another.
TEST_F(HostTool, SaysWhatIsWrongWithTheSettingsFileAndRunsOnTheDefaults) {
    if (VELUNOR_PLATFORM_WINDOWS) {
        GTEST_SKIP() << "a settings file is the Linux stand-in's; Windows has the registry";
    }
    // The port in the name keeps apart the folders of tests that hold different ports.
    const std::string strFolder = ::testing::TempDir() + "velunor-settings-" + std::to_string(m_wPort);
    const std::string strKey = std::string("[HKEY_USERS\\") + kModuleSettingsKey + "]\n";
    // One state of the settings file and a piece of the message it must cause. bHuge has a
    // default, so just the row that needs it has to give it.
    struct Row {
        const char* pszLegend;
        const char* pszName;     // below the test's folder; "." is the folder itself
        const char* pszContents; // null: no file
        bool bUnreadable;
        const char* pszSays;
        bool bHuge = false; // then made 1 GiB long, sparse: it used to be read whole, several times
    };
    // The sizes in the messages follow from the contents: "3100" stored as text is four characters
    // and a terminator, 5 bytes, too many for a port. "1" takes 2 bytes, which fit, so the message
    // is about its type instead.
    const Row rows[] = {
        {"missing", "missing.reg", nullptr, false, ": not found: defaults (Address=127.0.0.1, Port=3100)"},
        {"a directory", ".", nullptr, false, ": is a directory: defaults"},
        {"unreadable", "unreadable.reg", "REGEDIT4\n", true, ": not readable"},
        {"empty", "empty.reg", "", false, ": empty: defaults"},
        {"not REGEDIT4", "other.reg", "hello\n", false, ": not REGEDIT4 (line 1)"},
        // The key as it is written, its backslashes single.
        {"no key for the module", "other-key.reg", "REGEDIT4\n\n[HKEY_USERS\\Other]\n", false,
         ": no key HKEY_USERS\\.DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor: defaults"},
        {"a port stored as text", "text-port.reg", "REGEDIT4\n\n%s\"Port\"=\"3100\"\n", false,
         "Port of 5 bytes, more than 4, not taken (3100)"},
        {"a port stored as a short text", "short-port.reg", "REGEDIT4\n\n%s\"Port\"=\"1\"\n", false,
         "stored as type 1, read as bytes"},
        {"a line that cannot be read", "garbled.reg", "REGEDIT4\n\n%s\"Port\"=dword:xyz\n", false,
         "unreadable lines skipped: 4"},
        {"larger than a settings file may be", "huge.reg", "REGEDIT4\n\n%s\"Port\"=dword:00000bb9\n", false,
         ": 1073741824 bytes, more than a settings file may hold (65536): not read: defaults", true},
    };
    // mkdir -p also succeeds when the folder is left from an earlier run. The path is quoted
    // because a shell reads the command.
    ASSERT_EQ(0, std::system(("mkdir -p " + CChildProcess::Quote(strFolder)).c_str()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        const std::string strPath = strFolder + "/" + row.pszName;
        if (row.pszContents != nullptr) {
            char szContents[512];
            // The row's contents are the format itself. Rows without %s ignore the extra argument,
            // and a percent sign in a new row would have to be doubled.
            std::snprintf(szContents, sizeof(szContents), row.pszContents, strKey.c_str());
            std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
            ASSERT_NE(nullptr, pFile);
            std::fputs(szContents, pFile);
            std::fclose(pFile);
            if (row.bHuge) {
                // 1 << 30 is the 1073741824 of the expected message. The start of the file stays
                // valid, so its size is the one reason to refuse it.
                std::filesystem::resize_file(strPath, 1 << 30);
            }
        }
        if (row.bUnreadable) {
            ASSERT_EQ(0, std::system(("chmod 000 " + CChildProcess::Quote(strPath)).c_str()));
            // Tries the file after taking the rights away, since for some users the mode changes
            // nothing and the message could not appear.
            if (std::FILE* pFile = std::fopen(strPath.c_str(), "rb")) {
                std::fclose(pFile);
                continue; // root reads it anyway
            }
        }
        // Started directly and not through Run, because the variable has to stand in front of the
        // program's name and Run puts the command first.
        CChildProcess child;
        // The stored settings are what the tool reports on; the run itself listens on a free port.
        ASSERT_TRUE(child.Start("VELUNOR_REGISTRY=" + CChildProcess::Quote(strPath) + " " +
                                Command("--jsonl --duration 0.2 --port " + std::to_string(m_wPort)) +
                                " 2>&1"));
        std::vector<std::string> lines;
        // The output is read to its end before Wait, as in Run, so that the tool is not left
        // blocked on output nobody takes.
        for (std::string strLine; child.ReadLine(strLine);) {
            lines.push_back(strLine);
        }
        EXPECT_EQ(0, child.Wait());
        bool bSaid = false;
        for (const std::string& strLine : lines) {
            // The path and the finding must stand in the same line, so a message about some other
            // file does not count.
            bSaid = bSaid || (strLine.rfind("velunor-host: settings file " + strPath, 0) == 0 &&
                              strLine.find(row.pszSays) != std::string::npos);
        }
        EXPECT_TRUE(bSaid) << "no line says: " << row.pszSays;
        ASSERT_FALSE(lines.empty());
        // Even with both outputs merged, the exit event must come last: no warning may follow it.
        EXPECT_NE(std::string::npos, lines.back().find("\"event\":\"exit\"")) << lines.back();
        EXPECT_NE(std::string::npos, lines.back().find("\"status\":0")) << lines.back();
    }
    // The file with mode 000 does not hinder this, as deleting needs write access to the folder,
    // not to the file.
    EXPECT_EQ(0, std::system(("rm -rf " + CChildProcess::Quote(strFolder)).c_str()));
}

// A start that fails still gives started, ready and exit events, so a script waiting for one of
// them is not left hanging. What must be absent is the name, the port and the shutdown.
TEST_F(HostTool, AFailedStartupEndsTheRunWithStatusOne) {
    ASSERT_TRUE(
        WriteModuleSettings({CSettingValue::Text("Address", ""), CSettingValue::Dword("Port", m_wPort)}));
    std::vector<std::string> lines;
    // The index is not 0, which shows that the one from the command line reaches the events. No
    // count is given, and the status must be 1 although the command line itself is right.
    EXPECT_EQ(1, Run("--jsonl --index 3 --duration 60", lines));
    const std::vector<CJson> values = ReadJsonLines(lines);
    const std::vector<CJson> started = Events(values, "started");
    ASSERT_EQ(1u, started.size());
    EXPECT_EQ(3, started[0]["index"].Integer());
    EXPECT_EQ(0, started[0]["result"].Integer());
    EXPECT_FALSE(started[0].Has("name")) << "no identity without a start";
    EXPECT_TRUE(Events(values, "shutdown").empty()) << "nothing started, nothing to shut down";
    const std::vector<CJson> ready = Events(values, "ready");
    // Ready means here that all starts have been tried, not that they worked: the failed count
    // tells the difference.
    ASSERT_EQ(1u, ready.size());
    EXPECT_FALSE(ready[0].Has("port")) << "nothing listens";
    EXPECT_EQ(1, ready[0]["failed"].Integer());
    ASSERT_FALSE(values.empty());
    EXPECT_EQ("exit", values.back()["event"].m_strValue);
}

// The same kind of run without --jsonl. One full kind-2 batch closes one record, which reaches
// --count 1.
TEST_F(HostTool, ReadableLinesShowEachEventAndASummary) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    std::vector<std::string> lines;
    ASSERT_EQ(0, Run("--count 1 --duration 60", lines, TestFrames(2, 0, VELUNOR_KIND2_BATCH)));
    // Beginnings of lines, cut off before the parts that differ from run to run, such as the tick.
    // Their order is not checked. The 748 bytes are 5 frames of 128 plus 108 more.
    const char* const apszExpected[] = {
        "log        [1] [VelunorVC] Startup (Index: 0, AutoStart: 0)",
        "started    sensor 0: Velunor VC, device 11100, type 5",
        "record     sensor 0: kind-2 batch, 5 frames, 748 bytes, tick ",
        "parameters tick ",
        "shutdown   sensor 0: done",
        "summary    1 record(s)",
        "exit       status 0",
    };
    for (const char* pszExpected : apszExpected) {
        bool bFound = false;
        for (const std::string& strLine : lines) {
            bFound = bFound || strLine.rfind(pszExpected, 0) == 0;
        }
        EXPECT_TRUE(bFound) << "no line begins with: " << pszExpected;
    }
}

// Status 2 is kept for a wrong command line, apart from the 1 of a failed start. Asking for help
// or the version is no error and gives 0.
TEST_F(HostTool, ABadCommandLineExitsWithTwoAndSaysWhy) {
    struct Case {
        const char* pszArguments;
        int iStatus;
        const char* pszSays;
    };
    // Covers an unknown option, values out of range, not numeric or absent, and an option that
    // needs another one. The version is matched up to its first dot, so a new minor number does
    // not break the test.
    const Case cases[] = {
        {"--bogus", 2, "unknown option '--bogus'"},
        {"--count 0", 2, "--count"},
        {"--index x", 2, "--index"},
        {"--duration", 2, "--duration needs a value"},
        {"--seed 3", 2, "--seed requires --simulate"},
        {"--simulate --rate 0", 2, "--rate"},
        {"--help", 0, "--health-interval MS"},
        {"--version", 0, "velunor-host 2."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        // EXPECT and not ASSERT, so one failing command line does not hide the results of those
        // after it.
        EXPECT_EQ(c.iStatus, Run(std::string(c.pszArguments) + " 2>&1", lines)) << c.pszArguments;
        bool bSays = false;
        for (const std::string& strLine : lines) {
            bSays = bSays || strLine.find(c.pszSays) != std::string::npos;
        }
        EXPECT_TRUE(bSays) << c.pszArguments << " should say: " << c.pszSays;
    }
}

namespace {

// The frames' own numbers, read straight from the record bytes: the streams of kind-1 and kind-2 frames each
// go on from 0 without a gap, whatever the tool says about them.
void ExpectNumberedWithoutGaps(const std::vector<CJson>& records) {
    // The next number due for each kind, kept across the records since a stream runs on from one
    // batch to the next.
    DWORD adwNext[2] = {0, 0};
    for (const CJson& record : records) {
        const Bytes bytes = FromHex(record["data"].m_strValue);
        const int iKind = static_cast<int>(RecordField(bytes, VELUNOR_RECORD_OFF_KIND));
        // Must come before the kind is used as an index into the two counters.
        ASSERT_TRUE(iKind == 0 || iKind == 1) << iKind;
        const DWORD dwFrames = RecordField(bytes, VELUNOR_RECORD_OFF_COUNT);
        for (DWORD i = 0; i < dwFrames; ++i) {
            const size_t nFrame = VELUNOR_RECORD_OFF_FRAMES + 128 * i;
            // The mark at bytes 4 to 7 proves that the offset really hits the start of a frame
            // before its number is trusted.
            ASSERT_EQ(0, std::memcmp(bytes.data() + nFrame + 4, "VLNR", 4));
            // The counter moves on by one whatever was read, so after one lost frame all later
            // frames of that kind fail as well.
            EXPECT_EQ(adwNext[iKind]++, RecordField(bytes, nFrame))
                << "kind " << iKind + 1 << ", frame " << i;
        }
        // The counter already stands past this record. After the second kind-1 batch of 25 it is
        // 50, so the tool must report 50 - 25 = 25 as first and 49 as last.
        EXPECT_EQ(static_cast<long long>(adwNext[iKind] - dwFrames), record["first_sequence"].Integer());
        EXPECT_EQ(static_cast<long long>(adwNext[iKind] - 1), record["last_sequence"].Integer());
    }
}

} // namespace

// The tool feeds itself here, so the test sends nothing. Its own account of the run is checked
// first, then the record bytes independently of it.
TEST_F(HostTool, SimulateFeedsTheModuleWithBothKindsAndNothingGoesMissing) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    std::vector<std::string> lines;
    // --count ends the run whatever the machine's speed; --duration only guards against a hang.
    ASSERT_EQ(0, Run("--simulate --jsonl --count 8 --duration 60 --seed 5 --rate 200", lines));
    const std::vector<CJson> values = ReadJsonLines(lines);
    ASSERT_FALSE(values.empty());

    const std::vector<CJson> simulator = Events(values, "simulator");
    ASSERT_EQ(2u, simulator.size());
    EXPECT_EQ("started", simulator[0]["state"].m_strValue);
    EXPECT_EQ(m_wPort, simulator[0]["port"].Integer()) << "the module's own port";
    EXPECT_EQ("127.0.0.1", simulator[0]["address"].m_strValue);
    EXPECT_EQ(5, simulator[0]["seed"].Integer());
    EXPECT_EQ(200, simulator[0]["rate"].m_dValue);
    EXPECT_EQ("stopped", simulator[1]["state"].m_strValue);
    EXPECT_EQ(0, simulator[1]["failed"].Integer());
    // The total is not compared with a fixed number, because more frames may go out between the
    // eighth record and the stop.
    EXPECT_EQ(simulator[1]["sent"].Integer(),
              simulator[1]["kind1"].Integer() + simulator[1]["kind2"].Integer());
    // It starts once the sensor listens and stops before the sensor is shut down.
    size_t nReady = 0, nStarted = 0, nStopped = 0, nShutdown = 0;
    // Lines are kept in the order printed, so comparing indexes compares times. If an event came
    // twice, the last one would count.
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string& strEvent = values[i]["event"].m_strValue;
        nReady = strEvent == "ready" ? i : nReady;
        nShutdown = strEvent == "shutdown" ? i : nShutdown;
        if (strEvent == "simulator") {
            (values[i]["state"].m_strValue == "started" ? nStarted : nStopped) = i;
        }
    }
    EXPECT_LT(nReady, nStarted);
    EXPECT_LT(nStopped, nShutdown);

    const std::vector<CJson> records = Events(values, "record");
    ASSERT_EQ(8u, records.size());
    size_t anByKind[2] = {0, 0};
    for (const CJson& record : records) {
        const long long llKind = record["kind"].Integer();
        // Guards the index into anByKind.
        ASSERT_TRUE(llKind == 0 || llKind == 1) << llKind;
        ++anByKind[llKind];
        // Both sizes are 108 bytes plus 128 per frame: 25 frames give 3308 and 5 give 748.
        EXPECT_EQ(llKind == 0 ? 3308 : 748, record["size"].Integer());
        // The batch closed because it was full, not for some other reason that could leave it with
        // fewer frames.
        EXPECT_EQ("count", record["closed"].m_strValue);
        EXPECT_EQ(0, record["missing"].Integer());
    }
    // A kind-2 frame follows every 5 kind-1 frames, so the 25th kind-1 frame is followed at once
    // by the fifth kind-2 frame. Eight records are thus four of each kind.
    EXPECT_EQ(4u, anByKind[0])
        << "the kinds alternate: a kind-2 record closes right after each kind-1 record";
    EXPECT_EQ(4u, anByKind[1]);
    ExpectNumberedWithoutGaps(records);
    // 120 frames fill the eight records. It is a lower bound, as frames sent after the last record
    // also give updates.
    EXPECT_GE(Events(values, "parameters").size(), 4 * 25 + 4 * 5u) << "one update per frame";

    for (const CJson& shutdown : Events(values, "shutdown")) {
        EXPECT_EQ(1, shutdown["result"].Integer());
    }
    // Needed beside the loop above, which would pass without checking anything if there were no
    // shutdown.
    EXPECT_EQ(1u, Events(values, "shutdown").size());
    const CJson& exit = values.back();
    EXPECT_EQ("exit", exit["event"].m_strValue);
    EXPECT_EQ(8, exit["records"].Integer());
    EXPECT_EQ(0, exit["missing"].Integer());
    EXPECT_EQ(0, exit["status"].Integer());
}

// The readable form of a simulated run, checked in two passes: the first proves that the lines
// exist, the second looks at the ends of those whose middle varies.
TEST_F(HostTool, SimulateShowsAPersonTheRecordsTheValuesAndASummary) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    std::vector<std::string> lines;
    ASSERT_EQ(0, Run("--simulate --count 4 --duration 60 --seed 9 --rate 200", lines));
    const std::string strPort = std::to_string(m_wPort);
    // The spaces in front belong to the match, as they mark the lines below the summary. Four
    // records are two batches of each kind, 2 * 25 + 2 * 5 = 60 frames.
    const std::string apszExpected[] = {
        "simulator  sending to 127.0.0.1:" + strPort +
            ", 200 frames per second, a kind-2 frame after every 5 kind-1, seed 9",
        "record     sensor 0: kind-1 batch, 25 frames, 3308 bytes, tick ",
        "record     sensor 0: kind-2 batch, 5 frames, 748 bytes, tick ",
        "parameters tick ",
        "health     sensor 0: healthy",
        "simulator  stopped after ",
        "shutdown   sensor 0: done",
        "summary    4 record(s) in ",
        "           sensor 0: 2 kind-1 batches, 2 kind-2 batches, 60 frames, 0 missing",
        "           simulator: ",
        "           last values: type 0 = ",
        "exit       status 0",
    };
    for (const std::string& strExpected : apszExpected) {
        bool bFound = false;
        for (const std::string& strLine : lines) {
            bFound = bFound || strLine.rfind(strExpected, 0) == 0;
        }
        EXPECT_TRUE(bFound) << "no line begins with: " << strExpected;
    }
    // This pass alone would accept output without such lines; the search above has already shown
    // that they are there.
    for (const std::string& strLine : lines) {
        if (strLine.rfind("record ", 0) == 0) {
            EXPECT_NE(std::string::npos, strLine.find(", closed by count, frames #")) << strLine;
            EXPECT_NE(std::string::npos, strLine.find(", none missing")) << strLine;
        }
        if (strLine.rfind("summary ", 0) == 0) {
            EXPECT_NE(std::string::npos, strLine.find(", 0 frame(s) missing")) << strLine;
        }
        if (strLine.rfind("           sensor 0: ", 0) == 0) {
            // Asked once more at the end, however short the run.
            EXPECT_NE(std::string::npos, strLine.find("; healthy at the last of ")) << strLine;
        }
    }
}
