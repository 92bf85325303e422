/*
 * Turns the argument list of velunor-vehicle into an options structure, holds the usage text, and
 * copies out the part the frame generator needs. ParseVehicleOptions walks the arguments once from
 * left to right, and each value passes a strict text check before it is stored. The number parsers
 * leave their output untouched on failure, so a refused value never reaches the options. Rules
 * that involve more than one option are checked after the walk, when the order of the arguments no
 * longer matters.
 */
#include "tools/vehicle/VehicleOptions.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace vehicle {

namespace {

const double kMinRate = 0.01;
const double kMaxRate = 1000000;
const double kMaxDuration = 1e7;
// Rates that add up to a hair over 1 through decimal rounding (0.1 + 0.2 + 0.7) are still accepted.
const double kRateSlack = 1e-9;

// Accepts decimal digits only, so signs, spaces and an empty string fail. Twenty characters are
// enough for the largest 64-bit number, and leading zeros count towards that length.
bool ParseUnsigned(const std::string& strText, uint64_t qwMax, uint64_t& qwValue) {
    if (strText.empty() || strText.size() > 20) {
        return false;
    }
    uint64_t qwResult = 0;
    for (char ch : strText) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        const uint64_t qwDigit = static_cast<uint64_t>(ch - '0');
        // Tests for overflow before multiplying, since a wrapped result would look valid. With
        // qwMax 255, "255" reaches 25 and digit 5: (255 - 5) / 10 is 25, so it passes. For "256"
        // the bound is (255 - 6) / 10 = 24, and 25 is refused. qwMax must be at least 9, or the
        // subtraction itself wraps.
        if (qwResult > (qwMax - qwDigit) / 10) {
            return false;
        }
        qwResult = qwResult * 10 + qwDigit;
    }
    qwValue = qwResult;
    return true;
}

// A plain decimal number such as 100, 0.25 or 2e4: no sign, no hex, no inf or nan, nothing left over.
bool ParseReal(const std::string& strText, double& dValue) {
    // strtod would skip leading blanks and take a sign, so the first character is checked here.
    // The cast matters because isdigit is undefined for negative char values.
    if (strText.empty() || !(std::isdigit(static_cast<unsigned char>(strText[0])) || strText[0] == '.')) {
        return false;
    }
    // Signs stay in the set for exponents such as 2e-4. The missing x keeps out hexadecimal, which
    // strtod would otherwise read.
    if (strText.find_first_not_of("0123456789.eE+-") != std::string::npos) {
        return false;
    }
    char* pszEnd = nullptr;
    const double dResult = std::strtod(strText.c_str(), &pszEnd);
    // strtod stops at the first character it cannot use, so "1.2.3" ends early and fails. "1e999"
    // is consumed whole but gives infinity, which the second test catches.
    if (pszEnd != strText.c_str() + strText.size() || !std::isfinite(dResult)) {
        return false;
    }
    dValue = dResult;
    return true;
}

} // namespace

// Requires exactly four parts of one to three digits, each at most 255. No name lookup takes
// place, so a host name is refused.
bool IsDottedAddress(const std::string& strAddress) {
    size_t nStart = 0;
    for (int iPart = 0; iPart < 4; ++iPart) {
        // The last part runs to the end of the string instead of to a dot. In "1.2.3.4.5" it is
        // therefore "4.5", which fails as a number, while "1.2.3" fails earlier because its third
        // part finds no dot.
        const size_t nEnd = iPart < 3 ? strAddress.find('.', nStart) : strAddress.size();
        if (nEnd == std::string::npos || nEnd == nStart || nEnd - nStart > 3) {
            return false;
        }
        uint64_t qwPart = 0;
        if (!ParseUnsigned(strAddress.substr(nStart, nEnd - nStart), 255, qwPart)) {
            return false;
        }
        nStart = nEnd + 1;
    }
    return true;
}

// Values are stored as they are read, so after a false return the options may already hold those
// from earlier arguments. A repeated option overwrites its previous value.
bool ParseVehicleOptions(const std::vector<std::string>& args, VehicleOptions& options,
                         std::string& strError) {
    bool bCountGiven = false;
    bool bDurationGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string strName = args[i];
        std::string strValue;
        bool bInlineValue = false;
        const size_t nEquals = strName.find('=');
        // Splits at the first equals sign, so "--rate=50" becomes "--rate" and "50", and a value
        // may itself contain an equals sign. Arguments without the double dash stay whole.
        if (strName.compare(0, 2, "--") == 0 && nEquals != std::string::npos) {
            strValue = strName.substr(nEquals + 1);
            strName.resize(nEquals);
            bInlineValue = true;
        }
        // Returns at once, so later arguments and the combined checks below are skipped. An error
        // before this point still wins: "--port 0 --help" fails on the port.
        if (strName == "--help" || strName == "-h") {
            options.bHelp = true;
            return true;
        }
        if (strName == "--version") {
            options.bVersion = true;
            return true;
        }
        if (strName == "--quiet") {
            if (bInlineValue) {
                strError = "--quiet takes no value";
                return false;
            }
            options.bQuiet = true;
            continue;
        }

        // Points at the fault rate to fill, or stays null for the other options. The five rates
        // thus share one range check and one assignment.
        double* pdFault = nullptr;
        if (strName == "--bad-checksum") {
            pdFault = &options.faults.dBadChecksum;
        } else if (strName == "--wrong-length") {
            pdFault = &options.faults.dWrongLength;
        } else if (strName == "--unknown-kind") {
            pdFault = &options.faults.dUnknownKind;
        } else if (strName == "--garbage") {
            pdFault = &options.faults.dGarbage;
        } else if (strName == "--empty") {
            pdFault = &options.faults.dEmpty;
        } else if (strName != "--host" && strName != "--port" && strName != "--rate" &&
                   strName != "--count" && strName != "--duration" && strName != "--seed" &&
                   strName != "--kind2-every") {
            // Unknown names are refused before a value is fetched, so the message names the option
            // and does not complain about a missing value.
            strError = "unknown option '" + args[i] + "'";
            return false;
        }

        // The flag, not an empty strValue, tells whether a value was given: "--rate=" has an empty
        // one and fails in its own check. In the two-argument form the next argument is taken
        // whatever it looks like, and advancing i keeps it from being read as an option.
        if (!bInlineValue) {
            if (i + 1 >= args.size()) {
                strError = strName + " needs a value";
                return false;
            }
            strValue = args[++i];
        }
        const std::string strBad = "bad value '" + strValue + "' for " + strName;

        uint64_t qwValue = 0;
        double dValue = 0;
        if (pdFault != nullptr) {
            // No lower bound is tested because ParseReal admits no leading sign.
            if (!ParseReal(strValue, dValue) || dValue > 1) {
                strError = strBad + ": a rate from 0 to 1";
                return false;
            }
            *pdFault = dValue;
        } else if (strName == "--host") {
            if (!IsDottedAddress(strValue)) {
                strError = strBad + ": an IPv4 address such as 127.0.0.1";
                return false;
            }
            options.strHost = strValue;
        } else if (strName == "--port") {
            // ParseUnsigned lets 0 through, so it is refused separately. The upper limit makes the
            // narrowing cast below lossless.
            if (!ParseUnsigned(strValue, 65535, qwValue) || qwValue == 0) {
                strError = strBad + ": a port from 1 to 65535";
                return false;
            }
            options.wPort = static_cast<unsigned short>(qwValue);
        } else if (strName == "--rate") {
            if (!ParseReal(strValue, dValue) || dValue < kMinRate || dValue > kMaxRate) {
                strError = strBad + ": datagrams per second, from 0.01 to 1000000";
                return false;
            }
            options.dRate = dValue;
        } else if (strName == "--count") {
            // Zero is refused because the options use it to mean a run without a limit.
            if (!ParseUnsigned(strValue, 0xFFFFFFFFu, qwValue) || qwValue == 0) {
                strError = strBad + ": a number of datagrams from 1 to 4294967295";
                return false;
            }
            options.qwCount = qwValue;
            bCountGiven = true;
        } else if (strName == "--duration") {
            if (!ParseReal(strValue, dValue) || dValue <= 0 || dValue > kMaxDuration) {
                strError = strBad + ": seconds, more than 0";
                return false;
            }
            options.dDuration = dValue;
            bDurationGiven = true;
        } else if (strName == "--seed") {
            if (!ParseUnsigned(strValue, 0xFFFFFFFFu, qwValue)) {
                strError = strBad + ": a number from 0 to 4294967295";
                return false;
            }
            // Zero is a valid seed, so a separate flag has to record that one was given.
            options.dwSeed = static_cast<DWORD>(qwValue);
            options.bSeedGiven = true;
        } else if (strName == "--kind2-every") {
            if (!ParseUnsigned(strValue, 1000000, qwValue)) {
                strError = strBad + ": a number of kind-1 frames from 0 (no kind 2) to 1000000";
                return false;
            }
            options.dwKind2Every = static_cast<DWORD>(qwValue);
        }
    }
    // Checked after the loop so that either order is caught.
    if (bCountGiven && bDurationGiven) {
        strError = "--count and --duration exclude each other";
        return false;
    }
    const FaultRates& faults = options.faults;
    const double dTotal =
        faults.dBadChecksum + faults.dWrongLength + faults.dUnknownKind + faults.dGarbage + faults.dEmpty;
    // Each rate may be valid alone and the sum still too large: 0.5 and 0.6 give 1.1 and are
    // refused.
    if (dTotal > 1 + kRateSlack) {
        strError = "the fault rates add up to more than 1";
        return false;
    }
    return true;
}

// The defaults are written out by hand here, so a changed initial value in the options structure
// needs the same change in this text.
const char* VehicleUsage() {
    return "usage: velunor-vehicle [options]\n"
           "Sends simulated Velunor vehicle frames, one per UDP datagram.\n"
           "  --host ADDR          destination IPv4 address (default 127.0.0.1)\n"
           "  --port N             destination port (default 3100)\n"
           "  --rate HZ            datagrams per second (default 100)\n"
           "  --count N            stop after N datagrams\n"
           "  --duration SEC       stop after SEC seconds (default: until Ctrl-C or SIGTERM)\n"
           "  --seed N             repeat a run: the same seed gives the same datagrams and faults\n"
           "  --kind2-every K      a kind-2 frame after every K kind-1 frames (default 5, 0: kind 1 only)\n"
           "Faults, each a probability 0..1 per datagram (together at most 1):\n"
           "  --bad-checksum R     a frame whose checksum is wrong\n"
           "  --wrong-length R     a kind-1 frame of another length than 128, correctly summed\n"
           "  --unknown-kind R     a correctly summed frame of kind 3\n"
           "  --garbage R          1..200 random bytes\n"
           "  --empty R            a zero-byte datagram\n"
           "  --quiet              print only the summary\n"
           "  --help, --version\n"
           "Exit status: 0 on success, 2 on a bad command line or when the socket cannot be used.\n";
}

// The seed is copied without the flag that says whether it was given, so it must be settled before
// this call.
SimulatorOptions SimulatorOptionsOf(const VehicleOptions& options) {
    SimulatorOptions simulator;
    simulator.dwSeed = options.dwSeed;
    simulator.dRate = options.dRate;
    simulator.dwKind2Every = options.dwKind2Every;
    simulator.faults = options.faults;
    return simulator;
}

} // namespace vehicle
