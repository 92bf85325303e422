// The command line of velunor-vehicle and the program's exit status.
#include "tools/velunor-vehicle/VehicleCommandLine.h"
#include "tools/velunor-vehicle/VehicleProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

using namespace vehicle;

namespace {

typedef std::vector<std::string> Args;

Args Words(const std::string& strLine) {
    Args words;
    std::istringstream stream(strLine);
    for (std::string strWord; stream >> strWord;) {
        words.push_back(strWord);
    }
    return words;
}

} // namespace

TEST(VehicleOptions, DefaultsWithoutArguments) {
    CVehicleOptions options;
    std::string strError;
    ASSERT_TRUE(ParseVehicleOptions({}, options, strError)) << strError;
    EXPECT_EQ("127.0.0.1", options.m_strHost);
    EXPECT_EQ(3100, options.m_wPort);
    EXPECT_EQ(100.0, options.m_dRate);
    EXPECT_EQ(0u, options.m_qwCount);
    EXPECT_EQ(0.0, options.m_dDuration);
    EXPECT_FALSE(options.m_bSeedGiven);
    EXPECT_EQ(5u, options.m_dwKind2Every);
    EXPECT_EQ(0.0, options.m_faults.dBadChecksum + options.m_faults.dWrongLength +
                       options.m_faults.dUnknownKind + options.m_faults.dGarbage + options.m_faults.dEmpty);
    EXPECT_FALSE(options.m_bQuiet);
}

TEST(VehicleOptions, ReadsEveryOption) {
    CVehicleOptions options;
    std::string strError;
    const Args args =
        Words("--host 10.1.2.3 --port 4000 --rate 20000 --count 60 --seed 0 --kind2-every=0 "
              "--bad-checksum 0.1 --wrong-length 0.2 --unknown-kind=0.3 --garbage 0.15 --empty 0.25 "
              "--quiet");
    ASSERT_TRUE(ParseVehicleOptions(args, options, strError)) << strError;
    EXPECT_EQ("10.1.2.3", options.m_strHost);
    EXPECT_EQ(4000, options.m_wPort);
    EXPECT_EQ(20000.0, options.m_dRate);
    EXPECT_EQ(60u, options.m_qwCount);
    EXPECT_TRUE(options.m_bSeedGiven);
    EXPECT_EQ(0u, options.m_dwSeed);
    EXPECT_EQ(0u, options.m_dwKind2Every);
    EXPECT_EQ(0.1, options.m_faults.dBadChecksum);
    EXPECT_EQ(0.2, options.m_faults.dWrongLength);
    EXPECT_EQ(0.3, options.m_faults.dUnknownKind);
    EXPECT_EQ(0.15, options.m_faults.dGarbage);
    EXPECT_EQ(0.25, options.m_faults.dEmpty);
    EXPECT_TRUE(options.m_bQuiet);

    CVehicleOptions replay;
    ASSERT_TRUE(ParseVehicleOptions(Words("--replay field.pcapng --speed 0 --loop=3 --replay-port 3100 "
                                          "--replay-from 10.0.0.2 --start 1.5 --end 9 --pcap-out sent.pcap "
                                          "--port 3200"),
                                    replay, strError))
        << strError;
    EXPECT_EQ("field.pcapng", replay.m_strReplay);
    EXPECT_EQ(0, replay.m_dSpeed);
    EXPECT_EQ(3u, replay.m_qwLoops);
    EXPECT_EQ(3100, replay.m_wReplayPort);
    EXPECT_EQ("10.0.0.2", replay.m_strReplayFrom);
    EXPECT_EQ(1.5, replay.m_dStart);
    EXPECT_EQ(9, replay.m_dEnd);
    EXPECT_EQ("sent.pcap", replay.m_strPcapOut);
    EXPECT_EQ(3200, replay.m_wPort);

    CVehicleOptions timed;
    ASSERT_TRUE(
        ParseVehicleOptions({"--duration", "2.5", "--rate=0.5", "--seed", "4294967295"}, timed, strError));
    EXPECT_EQ(2.5, timed.m_dDuration);
    EXPECT_EQ(0.5, timed.m_dRate);
    EXPECT_EQ(4294967295u, timed.m_dwSeed);
}

TEST(VehicleOptions, RefusesBadLines) {
    struct Row {
        const char* pszLegend;
        Args args;
        const char* pszError; // part of the message
    };
    const Row rows[] = {
        {"unknown option", {"--velocity", "3"}, "unknown option '--velocity'"},
        {"a positional argument", {"3100"}, "unexpected argument '3100'"},
        {"a single-dash word", {"-p", "3100"}, "unknown option '-p'"},
        {"value missing at the end", {"--port"}, "--port needs a value"},
        {"port 0", {"--port", "0"}, "--port wants a whole number from 1 to 65535, not '0'"},
        {"port beyond 16 bits", {"--port", "65536"}, "from 1 to 65535, not '65536'"},
        {"port with a sign", {"--port", "+80"}, "not '+80'"},
        {"port with a space before", {"--port", " 80"}, "not ' 80'"},
        {"port in hex", {"--port", "0x10"}, "not '0x10'"},
        {"port with trailing text", {"--port", "80x"}, "not '80x'"},
        {"an empty host", {"--host="}, "--host needs a value"},
        {"rate 0", {"--rate", "0"}, "--rate wants a number from 0.01 to 1000000, not '0'"},
        {"negative rate", {"--rate", "-5"}, "not '-5'"},
        {"rate with a plus sign", {"--rate", "+5"}, "not '+5'"},
        {"rate as hex", {"--rate", "0x10"}, "not '0x10'"},
        {"rate infinite", {"--rate", "inf"}, "not 'inf'"},
        {"rate too high", {"--rate", "2e6"}, "not '2e6'"},
        {"rate with a dangling exponent", {"--rate", "5e"}, "not '5e'"},
        {"count 0", {"--count", "0"}, "--count wants a whole number from 1 to 4294967295, not '0'"},
        {"count beyond 32 bits", {"--count", "4294967296"}, "not '4294967296'"},
        {"duration 0", {"--duration", "0"}, "--duration wants a number above 0, up to 10000000, not '0'"},
        {"seed beyond 32 bits", {"--seed", "4294967296"}, "--seed wants a whole number from 0 to 4294967295"},
        {"seed negative", {"--seed", "-1"}, "not '-1'"},
        {"kind-2 spacing beyond its range", {"--kind2-every", "1000001"}, "from 0 to 1000000"},
        {"fault rate above 1", {"--garbage", "1.5"}, "--garbage wants a number from 0 to 1, not '1.5'"},
        {"fault rate negative", {"--empty", "-0.1"}, "--empty wants a number from 0 to 1"},
        {"a bad value before a good one", {"--port", "x", "--port", "80"}, "not 'x'"},
        {"fault rates adding up beyond 1",
         {"--bad-checksum", "0.6", "--empty", "0.5"},
         "add up to more than 1"},
        {"count and duration together", {"--count", "5", "--duration", "1"}, "--count excludes --duration"},
        {"a flag given a value", {"--quiet=1"}, "--quiet takes no value"},
        {"a replay option without --replay", {"--speed", "2"}, "--speed requires --replay"},
        {"a simulation option with --replay",
         {"--replay", "a.pcap", "--rate", "10"},
         "--rate does not go with --replay"},
        {"a fault with --replay",
         {"--replay", "a.pcap", "--garbage", "0.1"},
         "--garbage does not go with --replay"},
        {"negative speed",
         {"--replay", "a.pcap", "--speed", "-1"},
         "--speed wants a number from 0 to 1000000"},
        {"loop with a fraction", {"--replay", "a.pcap", "--loop", "1.5"}, "not '1.5'"},
        {"replay port 0", {"--replay", "a.pcap", "--replay-port", "0"}, "--replay-port wants a whole number"},
        {"replay source as a name",
         {"--replay", "a.pcap", "--replay-from", "vehicle"},
         "--replay-from wants"},
        {"end before start",
         {"--replay", "a.pcap", "--start", "5", "--end", "4"},
         "--end lies before --start"},
        {"an empty capture name", {"--pcap-out="}, "--pcap-out needs a value"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        CVehicleOptions options;
        std::string strError;
        EXPECT_FALSE(ParseVehicleOptions(row.args, options, strError));
        EXPECT_NE(std::string::npos, strError.find(row.pszError)) << strError;
    }
}

TEST(VehicleOptions, AcceptsTheEdgesOfEachRange) {
    struct Row {
        const char* pszLegend;
        Args args;
    };
    const Row rows[] = {
        {"lowest and highest port", {"--port", "1", "--port=65535"}},
        {"lowest and highest rate", {"--rate", "0.01", "--rate", "1e6"}},
        {"a rate without a leading digit", {"--rate", ".5"}},
        {"a count of 32 bits", {"--count", "4294967295"}},
        {"a tiny duration", {"--duration", "1e-3"}},
        {"a host name", {"--host", "localhost"}},
        {"no kind 2 at all", {"--kind2-every", "0"}},
        {"every datagram a fault", {"--garbage", "1"}},
        // 1 in decimal, a hair above 1 when summed in binary floating point.
        {"fault rates adding up to 1",
         {"--bad-checksum", "0.01", "--wrong-length", "0.14", "--unknown-kind", "0.17", "--garbage", "0.34",
          "--empty", "0.34"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        CVehicleOptions options;
        std::string strError;
        EXPECT_TRUE(ParseVehicleOptions(row.args, options, strError)) << strError;
    }
    CVehicleOptions options;
    std::string strError;
    ASSERT_TRUE(ParseVehicleOptions({"--port", "1", "--port=65535"}, options, strError));
    EXPECT_EQ(65535, options.m_wPort) << "the last one given counts";
}

TEST(VehicleProgram, ExitStatusAndWhereTextGoes) {
    struct Row {
        const char* pszLegend;
        Args args;
        int iStatus;
        const char* pszOut;
        const char* pszErr;
    };
    const Row rows[] = {
        {"help", {"--help"}, kExitOk, "Usage: velunor-vehicle", ""},
        {"version", {"--version"}, kExitOk, "velunor-vehicle ", ""},
        {"unknown option", {"--bogus"}, kExitError, "", "unknown option '--bogus'"},
        {"bad value",
         {"--rate", "fast"},
         kExitError,
         "",
         "--rate wants a number from 0.01 to 1000000, not 'fast'"},
        {"a host without an address",
         {"--host", "no-such-host.invalid", "--count", "1"},
         kExitError,
         "",
         "cannot open a UDP socket to no-such-host.invalid:3100: no-such-host.invalid: unknown host"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        std::ostringstream out;
        std::ostringstream err;
        std::atomic<bool> stop(false);
        EXPECT_EQ(row.iStatus, VehicleProgram(row.args, out, err, stop));
        EXPECT_NE(std::string::npos, out.str().find(row.pszOut)) << out.str();
        EXPECT_NE(std::string::npos, err.str().find(row.pszErr)) << err.str();
        if (row.iStatus == kExitOk) {
            EXPECT_EQ("", err.str());
        }
    }
}
