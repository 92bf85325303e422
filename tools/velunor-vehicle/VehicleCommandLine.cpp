#include "tools/velunor-vehicle/VehicleCommandLine.h"
#include "tools/capture/CapturedDatagram.h"
#include "tools/velunor-vehicle/VehicleReplay.h"

namespace vehicle {

namespace {

const CRealRange kDurationRange = {0, 1e7, true};
const CRealRange kFaultRange = {0, 1, false};
const CRealRange kSpeedRange = {0, 1000000, false};
const CRealRange kRateCapRange = {0, 1e9, true};
const CRealRange kCaptureTimeRange = {0, 1e7, false};
// Rates that add up to a hair over 1 through decimal rounding (0.1 + 0.2 + 0.7) are still accepted.
const double kRateSlack = 1e-9;

const char kAbout[] = "Sends simulated Velunor vehicle frames, one per UDP datagram.";
const char kFooter[] =
    "Exit status: 0 on success, 2 on a bad command line or when the socket, the capture or "
    "--pcap-out cannot be used.";

// The rows that only a replay reads, and those that only the simulation reads.
const char* const kReplayOnly[] = {"--speed",       "--pps",         "--mbps",  "--loop",
                                   "--replay-port", "--replay-from", "--start", "--end"};
const char* const kSimulationOnly[] = {"--rate",        "--count",        "--duration",     "--seed",
                                       "--kind2-every", "--bad-checksum", "--wrong-length", "--unknown-kind",
                                       "--garbage",     "--empty"};

// Fills the table; true when it read a good line.
bool ReadLine(COptionTable& table, const std::vector<std::string>& args, CVehicleOptions& options,
              std::string& strError) {
    AddVehicleOptions(table, options);
    if (!table.Parse(args, strError)) {
        return false;
    }
    options.m_bHelp = table.HelpAsked();
    const FaultRates& faults = options.m_faults;
    const double dTotal =
        faults.dBadChecksum + faults.dWrongLength + faults.dUnknownKind + faults.dGarbage + faults.dEmpty;
    if (!options.m_bHelp && dTotal > 1 + kRateSlack) {
        strError = "the fault rates add up to more than 1";
        return false;
    }
    if (options.m_bHelp) {
        return true;
    }
    // Checked here rather than as exclusions in the table, which --help would list at every row.
    for (const char* pszName : kSimulationOnly) {
        if (!options.m_strReplay.empty() && table.Given(pszName)) {
            strError = std::string(pszName) + " does not go with --replay";
            return false;
        }
    }
    if (options.m_dEnd >= 0 && options.m_dEnd < options.m_dStart) {
        strError = "--end lies before --start";
        return false;
    }
    return true;
}

} // namespace

void AddVehicleOptions(COptionTable& table, CVehicleOptions& options) {
    table.Text("--host", "HOST", options.m_strHost,
               "destination: a host name or an IPv4 address (default " VELUNOR_DEFAULT_ADDRESS ")");
    static const std::string strPortHelp =
        "destination port (default " + std::to_string(VELUNOR_DEFAULT_PORT) + ")";
    table.Unsigned("--port", "N", options.m_wPort, 1, 65535, strPortHelp.c_str());
    AddDriveOptions(table, options);
    table.Unsigned("--count", "N", options.m_qwCount, 1, 0xFFFFFFFFu, "stop after N datagrams");
    table.Real("--duration", "SEC", options.m_dDuration, kDurationRange,
               "stop after SEC seconds (default: until Ctrl-C or SIGTERM)");
    table.Excludes("--count", "--duration");
    table.Unsigned("--kind2-every", "K", options.m_dwKind2Every, 0, 1000000,
                   "a kind-2 frame after every K kind-1 frames (default 5, 0: kind 1 only)");
    table.Flag("--quiet", options.m_bQuiet, "print only the summary");
    table.Flag("--version", options.m_bVersion, "show the version and exit");

    table.Section("Faults, each a probability 0..1 per datagram (together at most 1)");
    table.Real("--bad-checksum", "R", options.m_faults.dBadChecksum, kFaultRange,
               "a frame whose checksum is wrong");
    table.Real("--wrong-length", "R", options.m_faults.dWrongLength, kFaultRange,
               "a kind-1 frame of another length than 128, correctly summed");
    table.Real("--unknown-kind", "R", options.m_faults.dUnknownKind, kFaultRange,
               "a correctly summed frame of kind 3");
    table.Real("--garbage", "R", options.m_faults.dGarbage, kFaultRange, "1..200 random bytes");
    table.Real("--empty", "R", options.m_faults.dEmpty, kFaultRange, "a zero-byte datagram");

    table.Section("Capture");
    table.Text("--pcap-out", "FILE", options.m_strPcapOut,
               "keep what is sent as a pcap capture (tcpdump and Wireshark read it)");

    table.Section(ReplayAvailable() ? "Replay, instead of simulated frames"
                                    : "Replay (not in this build: it has no libpcap; use the Linux build)");
    table.Text("--replay", "FILE", options.m_strReplay,
               "send the UDP payloads of a pcap or pcapng capture with its own timing "
               "(the options of the simulation do not go with it)");
    table.Real("--speed", "X", options.m_dSpeed, kSpeedRange,
               "the capture's time runs X times as fast (default 1, 0: as fast as possible)");
    table.Real(
        "--pps", "N", options.m_dPacketsPerSecond, kRateCapRange,
        "send at most N datagrams a second, each no sooner after the one before (a cap on any --speed)");
    table.Real("--mbps", "N", options.m_dMegabitsPerSecond, kRateCapRange,
               "send at most N megabits a second (payload and the 28 bytes of IPv4 and UDP headers)");
    table.Unsigned("--loop", "N", options.m_qwLoops, 0, 1000000000,
                   "play the capture N times (default 1, 0: until Ctrl-C or SIGTERM)");
    table.Unsigned("--replay-port", "N", options.m_wReplayPort, 1, 65535,
                   "only the datagrams sent to port N");
    table.Value(
        "--replay-from", "ADDR",
        [&options](const std::string& strValue) {
            capture::Ipv4Address dwAddress = 0;
            if (!capture::ParseAddress(strValue, dwAddress)) {
                return "--replay-from wants an IPv4 address such as 10.0.0.2, not '" + strValue + "'";
            }
            options.m_strReplayFrom = strValue;
            return std::string();
        },
        "only the datagrams sent from ADDR");
    table.Real("--start", "SEC", options.m_dStart, kCaptureTimeRange,
               "only the datagrams from SEC seconds after the capture's first packet");
    table.Real("--end", "SEC", options.m_dEnd, kCaptureTimeRange,
               "only the datagrams up to SEC seconds after the capture's first packet");
    for (const char* pszName : kReplayOnly) {
        table.Needs(pszName, "--replay");
    }
    table.Footer(kFooter);
}

bool ParseVehicleOptions(const std::vector<std::string>& args, CVehicleOptions& options,
                         std::string& strError) {
    COptionTable table("velunor-vehicle", kAbout);
    return ReadLine(table, args, options, strError);
}

std::string VehicleUsage() {
    COptionTable table("velunor-vehicle", kAbout);
    CVehicleOptions options;
    AddVehicleOptions(table, options);
    return table.Help();
}

} // namespace vehicle
