// The command line of velunor-host: good lines, bad ones and values just outside their range.
#include "tools/velunor-host/HostOptions.h"
#include "tools/velunor-host/ParameterReport.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Args;

// An option's entry in --help as one line: its first line and those that continue it, spaces joined.
std::string HelpEntry(const std::string& strHelp, const std::string& strOption) {
    std::istringstream lines(strHelp);
    std::string strEntry;
    bool bIn = false;
    for (std::string strLine; std::getline(lines, strLine);) {
        const bool bOptionLine = strLine.rfind("  -", 0) == 0;
        if (bOptionLine || strLine.empty()) {
            bIn = bOptionLine && strLine.find(" " + strOption + " ") != std::string::npos;
        }
        if (bIn) {
            std::istringstream words(strLine);
            for (std::string strWord; words >> strWord;) {
                strEntry += (strEntry.empty() ? "" : " ") + strWord;
            }
        }
    }
    return strEntry;
}

} // namespace

TEST(HostOptions, ReadsEveryOption) {
    CHostOptions options;
    std::string strError;
    ASSERT_TRUE(ParseHostOptions({"--module", "m.so", "--index", "2", "--index=-7", "--auto-start", "-1",
                                  "--count", "9223372036854775807", "--duration", "0.5", "--jsonl",
                                  "--health-interval", "250", "--simulate", "--rate", "2e4", "--seed", "0"},
                                 options, strError))
        << strError;
    EXPECT_EQ("m.so", options.m_strModule);
    EXPECT_EQ((std::vector<int>{2, -7}), options.m_indices);
    EXPECT_EQ(-1, options.m_iAutoStart);
    EXPECT_EQ(9223372036854775807u, options.m_qwCount);
    EXPECT_EQ(0.5, options.m_dDuration);
    EXPECT_TRUE(options.m_bJsonLines);
    EXPECT_EQ(250u, options.m_dwHealthIntervalMs);
    EXPECT_TRUE(options.m_bHealthGiven);
    EXPECT_TRUE(options.m_bSimulate);
    EXPECT_EQ(20000.0, options.m_vehicle.m_dRate);
    EXPECT_TRUE(options.m_vehicle.m_bSeedGiven);
    EXPECT_EQ(0u, options.m_vehicle.m_dwSeed);

    CHostOptions defaults;
    ASSERT_TRUE(ParseHostOptions({}, defaults, strError)) << strError;
    EXPECT_TRUE(defaults.m_indices.empty());
    EXPECT_EQ(0u, defaults.m_qwCount);
    EXPECT_FALSE(defaults.m_bHealthGiven);
    EXPECT_FALSE(defaults.m_vehicle.m_bSeedGiven);
    EXPECT_EQ(100.0, defaults.m_vehicle.m_dRate);
}

TEST(HostOptions, TakesTheEdgesOfEachRange) {
    struct Row {
        const char* pszLegend;
        Args args;
    };
    const Row rows[] = {
        {"the lowest and highest index", {"--index", "-2147483648", "--index", "2147483647"}},
        {"a count of 1", {"--count", "1"}},
        {"a duration of a year", {"--duration", "31622400"}},
        {"the longest health interval", {"--health-interval", "86400000"}},
        {"the slowest and fastest simulated vehicle", {"--simulate", "--rate", "0.01", "--rate=1000000"}},
        {"the highest seed", {"--simulate", "--seed", "4294967295"}},
        {"help, whatever follows", {"--help", "--bogus"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        CHostOptions options;
        std::string strError;
        EXPECT_TRUE(ParseHostOptions(row.args, options, strError)) << strError;
    }
}

TEST(HostOptions, RefusesBadLinesNamingTheRange) {
    struct Row {
        const char* pszLegend;
        Args args;
        const char* pszError; // part of the message
    };
    const Row rows[] = {
        {"unknown option", {"--bogus"}, "unknown option '--bogus'"},
        {"a positional argument", {"3100"}, "unexpected argument '3100'"},
        {"value missing at the end", {"--duration"}, "--duration needs a value"},
        {"an empty module path", {"--module="}, "--module needs a value"},
        {"index with a plus sign",
         {"--index", "+5"},
         "--index wants a whole number from -2147483648 to 2147483647"},
        {"index with a space before", {"--index", " 5"}, "not ' 5'"},
        {"index in hex", {"--index", "0x10"}, "not '0x10'"},
        {"index beyond 32 bits", {"--index", "2147483648"}, "not '2147483648'"},
        {"index below 32 bits", {"--index", "-2147483649"}, "not '-2147483649'"},
        {"a lone minus", {"--auto-start", "-"}, "--auto-start wants a whole number"},
        {"count 0", {"--count", "0"}, "--count wants a whole number from 1 to 9223372036854775807, not '0'"},
        {"count beyond 63 bits", {"--count", "9223372036854775808"}, "not '9223372036854775808'"},
        {"negative duration", {"--duration", "-1"}, "--duration wants a number above 0, up to 31622400"},
        {"duration over a year", {"--duration", "31622401"}, "not '31622401'"},
        {"duration as nan", {"--duration", "nan"}, "not 'nan'"},
        {"health interval 0",
         {"--health-interval", "0"},
         "--health-interval wants a whole number from 1 to 86400000"},
        {"rate with a plus sign",
         {"--simulate", "--rate", "+5"},
         "--rate wants a number from 0.01 to 1000000"},
        {"rate in hex", {"--simulate", "--rate", "0x10"}, "not '0x10'"},
        {"rate below its range", {"--simulate", "--rate", "0.001"}, "not '0.001'"},
        {"seed beyond 32 bits",
         {"--simulate", "--seed", "4294967296"},
         "--seed wants a whole number from 0 to 4294967295"},
        {"the simulated vehicle's rate without --simulate", {"--rate", "5"}, "--rate requires --simulate"},
        {"the simulated vehicle's seed without --simulate", {"--seed", "3"}, "--seed requires --simulate"},
        {"a flag given a value", {"--jsonl=yes"}, "--jsonl takes no value"},
        {"an option of the vehicle alone", {"--simulate", "--garbage", "0.5"}, "unknown option '--garbage'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        CHostOptions options;
        std::string strError;
        EXPECT_FALSE(ParseHostOptions(row.args, options, strError));
        EXPECT_NE(std::string::npos, strError.find(row.pszError)) << strError;
    }
}

TEST(HostOptions, HelpComesFromTheSameTable) {
    const std::string strHelp = HostUsage();
    for (const char* pszRow : {"--module PATH", "--index N", "--auto-start V", "--count N", "--duration SEC",
                               "--jsonl", "--health-interval MS", "--simulate", "--rate HZ", "--seed N",
                               "--help", "--version", "(needs --simulate)"}) {
        EXPECT_NE(std::string::npos, strHelp.find(pszRow)) << pszRow;
    }
}

// --help (and so the man page and the completion made from it) names the words --parameters takes: each
// one the parser accepts, and none that it refuses; the one marked the default is what no --parameters gives.
TEST(HostOptions, HelpNamesEveryWordThatParametersTakes) {
    const std::string strEntry = HelpEntry(HostUsage(), "--parameters");
    const size_t nList = strEntry.find("WHICH: ");
    ASSERT_NE(std::string::npos, nList) << strEntry;
    std::vector<std::string> tokens; // "every (the default), changes or none", commas dropped
    std::istringstream words(strEntry.substr(nList + 7));
    for (std::string strWord; words >> strWord;) {
        tokens.push_back(strWord.back() == ',' ? strWord.substr(0, strWord.size() - 1) : strWord);
    }
    std::set<std::string> listed;
    std::string strDefault;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == "(the" && i > 0 && i + 1 < tokens.size() && tokens[i + 1] == "default)") {
            strDefault = tokens[i - 1];
            ++i;
        } else if (tokens[i] != "or") {
            listed.insert(tokens[i]);
        }
    }
    std::set<std::string> accepted;
    for (const CParameterReportWord& word : ParameterReportWords()) {
        accepted.insert(word.m_pszWord);
    }
    EXPECT_EQ(accepted, listed) << strEntry;
    for (const std::string& strWord : listed) {
        CHostOptions options;
        std::string strError;
        EXPECT_TRUE(ParseHostOptions({"--parameters", strWord}, options, strError)) << strError;
        EXPECT_EQ(strWord, options.m_strParameters);
        EParameterReport eReport = EParameterReport::kEvery;
        EXPECT_TRUE(ParameterReportOf(strWord, eReport)) << strWord << ": the run reads it too";
    }
    CHostOptions defaults;
    std::string strError;
    ASSERT_TRUE(ParseHostOptions({}, defaults, strError));
    EXPECT_EQ(defaults.m_strParameters, strDefault) << strEntry;
    EXPECT_FALSE(ParseHostOptions({"--parameters", "all"}, defaults, strError));
    for (const std::string& strWord : listed) {
        EXPECT_NE(std::string::npos, strError.find(strWord)) << strError;
    }
}

TEST(HostOptions, ShortFormsOfTheCommonOptions) {
    CHostOptions options;
    std::string strError;
    ASSERT_TRUE(ParseHostOptions({"-p", "3200", "-q", "-d", "2.5"}, options, strError)) << strError;
    EXPECT_TRUE(options.m_bPortGiven);
    EXPECT_EQ(3200u, options.m_dwPort);
    EXPECT_TRUE(options.m_bQuiet);
    EXPECT_EQ(2.5, options.m_dDuration);
    CHostOptions version;
    ASSERT_TRUE(ParseHostOptions({"-V"}, version, strError)) << strError;
    EXPECT_TRUE(version.m_bVersion);
    // A bad value is named by the long form; a short one without its value is said to need one.
    CHostOptions bad;
    EXPECT_FALSE(ParseHostOptions({"-d", "x"}, bad, strError));
    EXPECT_NE(std::string::npos, strError.find("--duration wants")) << strError;
    EXPECT_FALSE(ParseHostOptions({"-p"}, bad, strError));
    EXPECT_NE(std::string::npos, strError.find("-p needs a value")) << strError;
}
