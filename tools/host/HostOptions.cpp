/*
 * Turns the host's arguments into a CHostOptions in one pass from left to right, stopping at the
 * first bad one. Each argument is split into a name and perhaps a value, sorted into switches and
 * options with a value, and then checked and stored. The number readers check the whole text and
 * the range and write their result only on success. A rule that spans two options waits until the
 * pass is over, so their order does not matter. After a failure, the options read before the bad
 * one stay stored.
 */
#include "tools/host/HostOptions.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// Both limits are allowed values; llValue is left alone on failure.
bool ParseInteger(const std::string& strText, long long llMin, long long llMax, long long& llValue) {
    // strtoll would turn an empty text into 0 with pszEnd already at the terminator, so "--index="
    // would pass as 0.
    if (strText.empty()) {
        return false;
    }
    char* pszEnd = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // refuse a good number. The check matters where llMax is LLONG_MAX: 9223372036854775808 comes
    // back clamped to exactly that limit and would pass the range test.
    errno = 0;
    const long long llParsed = std::strtoll(strText.c_str(), &pszEnd, 10);
    if (errno != 0 || *pszEnd != '\0' || llParsed < llMin || llParsed > llMax) {
        return false;
    }
    llValue = llParsed;
    return true;
}

// Zero is refused because m_dDuration uses 0 for a run without a time limit.
bool ParseSeconds(const std::string& strText, double& dValue) {
    if (strText.empty()) {
        return false;
    }
    char* pszEnd = nullptr;
    // An overflow such as 1e999 comes back as infinity, and "nan" would slip through both range
    // comparisons, since they are false for it; isfinite refuses both. The upper limit is 366 *
    // 86400 = 31622400 seconds.
    const double dParsed = std::strtod(strText.c_str(), &pszEnd);
    // Up to a year: beyond that a millisecond deadline would not fit the clock's arithmetic anyway.
    if (*pszEnd != '\0' || !std::isfinite(dParsed) || dParsed <= 0 || dParsed > 366.0 * 86400) {
        return false;
    }
    dValue = dParsed;
    return true;
}

// Datagrams per second, as the simulated vehicle accepts them.
bool ParseRate(const std::string& strText, double& dValue) {
    if (strText.empty()) {
        return false;
    }
    char* pszEnd = nullptr;
    // As in ParseSeconds, isfinite is what stops a NaN; both limits, 0.01 and 1000000, are
    // themselves allowed.
    const double dParsed = std::strtod(strText.c_str(), &pszEnd);
    if (*pszEnd != '\0' || !std::isfinite(dParsed) || dParsed < 0.01 || dParsed > 1000000) {
        return false;
    }
    dValue = dParsed;
    return true;
}

} // namespace

// A repeated option overwrites its earlier value, except --index, which adds a sensor each time.
// The caller's options are filled in place, so fields that no argument names keep what they held.
bool ParseHostOptions(const std::vector<std::string>& args, CHostOptions& options, std::string& strError) {
    std::string strVehicleOption; // the first of the simulated vehicle's options given
    for (size_t i = 0; i < args.size(); ++i) {
        std::string strName = args[i];
        std::string strValue;
        bool bInlineValue = false;
        const size_t nEquals = strName.find('=');
        // Only the first '=' splits, so "--module=a=b" gives the value "a=b". Names with a single
        // dash are not split: "-h=1" stays whole and ends as an unknown option.
        if (strName.compare(0, 2, "--") == 0 && nEquals != std::string::npos) {
            strValue = strName.substr(nEquals + 1);
            strName = strName.substr(0, nEquals);
            // Kept apart from strValue because "--count=" has an inline value that is empty; it
            // must be refused as such and not take the next argument instead.
            bInlineValue = true;
        }
        const bool bFlag = strName == "--jsonl" || strName == "--simulate" || strName == "--help" ||
                           strName == "-h" || strName == "--version";
        if (bFlag) {
            if (bInlineValue) {
                strError = strName + " takes no value";
                return false;
            }
            if (strName == "--jsonl") {
                options.m_bJsonLines = true;
            } else if (strName == "--simulate") {
                options.m_bSimulate = true;
            } else if (strName == "--version") {
                options.m_bVersion = true;
                // Ends the reading at once: later arguments are not looked at, and the check for
                // --simulate at the end is skipped. --help does the same.
                return true;
            } else {
                options.m_bHelp = true;
                return true;
            }
            continue;
        }
        const bool bKnown = strName == "--module" || strName == "--index" || strName == "--auto-start" ||
                            strName == "--count" || strName == "--duration" ||
                            strName == "--health-interval" || strName == "--rate" || strName == "--seed";
        if (!bKnown) {
            // Shows the argument as typed, with any "=value" that was cut from strName.
            strError = "unknown option " + args[i];
            return false;
        }
        if (!bInlineValue) {
            if (i + 1 >= args.size()) {
                strError = strName + " needs a value";
                return false;
            }
            // Steps i past the value, so the loop does not read it as an option. The value may
            // begin with a dash: "--index -3" gives -3.
            strValue = args[++i];
        }
        long long llValue = 0;
        if (strName == "--module") {
            // An empty m_strModule stands for the default module, so an empty path given here
            // would silently load that one.
            if (strValue.empty()) {
                strError = "--module needs a path";
                return false;
            }
            options.m_strModule = strValue;
        } else if (strName == "--index") {
            // The limits are those of a 32-bit int, so the cast below loses nothing.
            if (!ParseInteger(strValue, INT32_MIN, INT32_MAX, llValue)) {
                strError = "--index wants a whole number, not '" + strValue + "'";
                return false;
            }
            options.m_indices.push_back(static_cast<int>(llValue));
        } else if (strName == "--auto-start") {
            if (!ParseInteger(strValue, INT32_MIN, INT32_MAX, llValue)) {
                strError = "--auto-start wants a whole number, not '" + strValue + "'";
                return false;
            }
            options.m_iAutoStart = static_cast<int>(llValue);
        } else if (strName == "--count") {
            // Starts at 1 because 0 in m_qwCount means no limit.
            if (!ParseInteger(strValue, 1, LLONG_MAX, llValue)) {
                strError = "--count wants a number of records of at least 1, not '" + strValue + "'";
                return false;
            }
            options.m_qwCount = static_cast<uint64_t>(llValue);
        } else if (strName == "--duration") {
            if (!ParseSeconds(strValue, options.m_dDuration)) {
                strError = "--duration wants a number of seconds above 0, not '" + strValue + "'";
                return false;
            }
        } else if (strName == "--rate") {
            if (!ParseRate(strValue, options.m_dRate)) {
                strError = "--rate wants datagrams per second from 0.01 to 1000000, not '" + strValue + "'";
                return false;
            }
            // Keeps the first name, for the message after the loop: "--seed 1 --rate 5" without
            // --simulate names --seed.
            strVehicleOption = strVehicleOption.empty() ? strName : strVehicleOption;
        } else if (strName == "--seed") {
            if (!ParseInteger(strValue, 0, 0xFFFFFFFFLL, llValue)) {
                strError = "--seed wants a number from 0 to 4294967295, not '" + strValue + "'";
                return false;
            }
            options.m_dwSeed = static_cast<DWORD>(llValue);
            // Tells a given seed of 0 from no seed at all, as m_dwSeed is 0 in both cases.
            options.m_bSeedGiven = true;
            strVehicleOption = strVehicleOption.empty() ? strName : strVehicleOption;
        } else {
            // Only --health-interval is left here, since bKnown let through just the names handled
            // in this chain; a new name added there needs its own branch above. The range starts
            // at 1, so the 0 that means never asking cannot be typed, and ends at one day: 24 *
            // 3600 * 1000 ms.
            if (!ParseInteger(strValue, 1, 86400000, llValue)) {
                strError = "--health-interval wants milliseconds from 1 to 86400000, not '" + strValue + "'";
                return false;
            }
            options.m_dwHealthIntervalMs = static_cast<DWORD>(llValue);
            options.m_bHealthGiven = true;
        }
    }
    // Checked after the loop because --simulate may follow the options that need it, as in "--rate
    // 50 --simulate".
    if (!strVehicleOption.empty() && !options.m_bSimulate) {
        strError = strVehicleOption + " sets up the simulated vehicle: it needs --simulate";
        return false;
    }
    return true;
}

// One string literal, so the pointer stays valid for the whole run and is not freed. The defaults
// in the text are typed by hand: a change to m_dRate (100) or kDefaultReadableHealthMs (1000) has
// to be repeated here.
const char* HostUsage() {
    return "usage: velunor-host [options]\n"
           "Loads a sensor module as a data-acquisition host does, starts sensors, fetches every record the\n"
           "module announces and shows it. The module's port and address come from its own settings.\n"
           "\n"
           "  --module PATH         the sensor module to load (default: the module beside this program)\n"
           "  --index N             start a sensor with index N; repeatable, started in the order given\n"
           "                        (default: one sensor, index 0)\n"
           "  --auto-start V        the value written at offset 160 of each startup record (default 0)\n"
           "  --count N             stop after N records in total have been loaded\n"
           "  --duration SEC        stop after SEC seconds (default: until SIGINT/SIGTERM or Ctrl-C)\n"
           "  --simulate            also run the built-in simulated vehicle: valid kind-1 and kind-2\n"
           "                        frames to the module's port on 127.0.0.1, once every sensor is started\n"
           "  --rate HZ             with --simulate: datagrams per second (default 100)\n"
           "  --seed N              with --simulate: the vehicle's seed, to repeat a drive (default: drawn)\n"
           "  --jsonl               machine output: one JSON object per line on stdout\n"
           "  --health-interval MS  every MS milliseconds, ask each sensor whether it is healthy\n"
           "                        (readable output: every 1000 ms unless given; --jsonl: only when given)\n"
           "  --help, --version\n"
           "\n"
           "Without --jsonl each record shows its sensor, kind, frame count, size, tick, whether its batch\n"
           "closed by count (25 kind-1 or 5 kind-2 frames) or by age (a late frame), and, for frames that\n"
           "carry the vehicle's sequence numbers, the frames missing since that sensor's previous record\n"
           "of that kind. Parameter updates show at most once a second, with the latest value of each type.\n"
           "\n"
           "Exit status: 0 when every Startup and Shutdown returned 1 and the simulated vehicle could send,\n"
           "1 otherwise, 2 for a bad command line.\n";
}
