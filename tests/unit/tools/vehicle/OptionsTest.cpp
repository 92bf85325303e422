// The command line of velunor-vehicle and the program's exit status.
#include "tools/vehicle/VehicleOptions.h"
#include "tools/vehicle/VehicleProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

using namespace vehicle;

namespace {

// Checks the path from a list of arguments to a filled CVehicleOptions, and from there to the exit
// status and text of the whole program. ParseVehicleOptions returns false and sets an error text
// when it refuses a line, and VehicleProgram passes such a text on to its error stream. The tables
// cover single values at and beyond their limits as well as options that exclude or need one
// another. Each parse starts from a fresh CVehicleOptions, so nothing carries over from an earlier
// line.
typedef std::vector<std::string> Args;

// Splits at white space and knows no quoting. An argument that is empty or contains a space cannot
// be written this way, so tests that need one give the list directly, as the row with ' 80' does.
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
    VehicleOptions options;
    std::string strError;
    ASSERT_TRUE(ParseVehicleOptions({}, options, strError)) << strError;
    EXPECT_EQ("127.0.0.1", options.strHost);
    EXPECT_EQ(3100, options.wPort);
    EXPECT_EQ(100.0, options.dRate);
    EXPECT_EQ(0u, options.qwCount);
    EXPECT_EQ(0.0, options.dDuration);
    EXPECT_FALSE(options.bSeedGiven);
    EXPECT_EQ(5u, options.dwKind2Every);
    EXPECT_EQ(0.0, options.faults.dBadChecksum + options.faults.dWrongLength + options.faults.dUnknownKind +
                       options.faults.dGarbage + options.faults.dEmpty);
    EXPECT_FALSE(options.bQuiet);
}

TEST(VehicleOptions, ReadsEveryOption) {
    VehicleOptions options;
    std::string strError;
    const Args args =
        Words("--host 10.1.2.3 --port 4000 --rate 20000 --count 60 --seed 0 --kind2-every=0 "
              "--bad-checksum 0.1 --wrong-length 0.2 --unknown-kind=0.3 --garbage 0.15 --empty 0.25 "
              "--quiet");
    ASSERT_TRUE(ParseVehicleOptions(args, options, strError)) << strError;
    EXPECT_EQ("10.1.2.3", options.strHost);
    EXPECT_EQ(4000, options.wPort);
    EXPECT_EQ(20000.0, options.dRate);
    EXPECT_EQ(60u, options.qwCount);
    EXPECT_TRUE(options.bSeedGiven);
    EXPECT_EQ(0u, options.dwSeed);
    EXPECT_EQ(0u, options.dwKind2Every);
    EXPECT_EQ(0.1, options.faults.dBadChecksum);
    EXPECT_EQ(0.2, options.faults.dWrongLength);
    EXPECT_EQ(0.3, options.faults.dUnknownKind);
    EXPECT_EQ(0.15, options.faults.dGarbage);
    EXPECT_EQ(0.25, options.faults.dEmpty);
    EXPECT_TRUE(options.bQuiet);

    VehicleOptions timed;
    ASSERT_TRUE(
        ParseVehicleOptions({"--duration", "2.5", "--rate=0.5", "--seed", "4294967295"}, timed, strError));
    EXPECT_EQ(2.5, timed.dDuration);
    EXPECT_EQ(0.5, timed.dRate);
    EXPECT_EQ(4294967295u, timed.dwSeed);
}

TEST(VehicleOptions, RefusesBadLines) {
    struct Row {
        const char* pszLegend;
        Args args;
        const char* pszError; // part of the message
    };
    const Row rows[] = {
        {"unknown option", {"--speed", "3"}, "unknown option '--speed'"},
        {"a positional argument", {"3100"}, "unknown option '3100'"},
        {"value missing at the end", {"--port"}, "--port needs a value"},
        {"port 0", {"--port", "0"}, "'0' for --port"},
        {"port beyond 16 bits", {"--port", "65536"}, "'65536' for --port"},
        {"port with a sign", {"--port", "+80"}, "'+80' for --port"},
        {"port with trailing text", {"--port", "80x"}, "'80x' for --port"},
        {"host name instead of an address", {"--host", "localhost"}, "for --host"},
        {"address with a part above 255", {"--host", "127.0.0.256"}, "for --host"},
        {"address with three parts", {"--host", "127.0.1"}, "for --host"},
        {"address with an empty part", {"--host", "127..0.1"}, "for --host"},
        {"rate 0", {"--rate", "0"}, "for --rate"},
        {"negative rate", {"--rate", "-5"}, "for --rate"},
        {"rate as hex", {"--rate", "0x10"}, "for --rate"},
        {"rate infinite", {"--rate", "inf"}, "for --rate"},
        {"rate too high", {"--rate", "2e6"}, "for --rate"},
        {"count 0", {"--count", "0"}, "for --count"},
        {"count beyond 32 bits", {"--count", "4294967296"}, "for --count"},
        {"duration 0", {"--duration", "0"}, "for --duration"},
        {"seed beyond 32 bits", {"--seed", "4294967296"}, "for --seed"},
        {"seed negative", {"--seed", "-1"}, "for --seed"},
        {"fault rate above 1", {"--garbage", "1.5"}, "for --garbage"},
        {"fault rate negative", {"--empty", "-0.1"}, "for --empty"},
        {"fault rates adding up beyond 1",
         {"--bad-checksum", "0.6", "--empty", "0.5"},
         "add up to more than 1"},
        {"count and duration together", {"--count", "5", "--duration", "1"}, "exclude each other"},
        {"a flag given a value", {"--quiet=1"}, "--quiet takes no value"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        VehicleOptions options;
        std::string strError;
        EXPECT_FALSE(ParseVehicleOptions(row.args, options, strError));
        EXPECT_NE(std::string::npos, strError.find(row.pszError)) << strError;
    }
    VehicleOptions options;
    std::string strError;
    // 1 in decimal, a hair above 1 when summed in binary floating point.
    EXPECT_TRUE(ParseVehicleOptions({"--bad-checksum", "0.01", "--wrong-length", "0.14", "--unknown-kind",
                                     "0.17", "--garbage", "0.34", "--empty", "0.34"},
                                    options, strError))
        << strError;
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
        {"help", {"--help"}, kExitOk, "usage: velunor-vehicle", ""},
        {"version", {"--version"}, kExitOk, "velunor-vehicle ", ""},
        {"unknown option", {"--bogus"}, kExitError, "", "unknown option '--bogus'"},
        {"bad value", {"--rate", "fast"}, kExitError, "", "bad value 'fast' for --rate"},
        {"a socket that cannot be aimed",
         {"--host", "255.255.255.255", "--count", "1"},
         kExitError,
         "",
         "cannot open a UDP socket to 255.255.255.255:3100"},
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
