#include "tools/velunor-host/HostOptions.h"
#include "tools/velunor-host/ExitStatus.h"
#include "tools/velunor-host/ParameterReport.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Up to a year: beyond that a millisecond deadline would not fit the clock's arithmetic anyway.
const CRealRange kDurationRange = {0, 366.0 * 86400, true};

const char kAbout[] =
    "Loads a sensor module as a data-acquisition host does, starts sensors, fetches every\n"
    "record the module announces and shows it. The module's port and address come from its\n"
    "own settings.";

const char kFooter[] =
    "Without --jsonl each record shows its sensor, kind, frame count, size, tick, whether its batch\n"
    "closed by count (25 kind-1 or 5 kind-2 frames) or by age (a late frame), and, for frames that\n"
    "carry the vehicle's sequence numbers, the frames missing since that sensor's previous record\n"
    "of that kind. Parameter updates show at most once a second, with the latest value of each type.";

// As wide as the lines above.
const size_t kFooterWidth = 98;

} // namespace

void AddHostOptions(COptionTable& table, CHostOptions& options) {
    table.Text("--module", "PATH", options.m_strModule,
               "the sensor module to load (default: the module beside this program)");
    table.SignedList("--index", "N", options.m_indices, INT32_MIN, INT32_MAX,
                     "start a sensor with index N; repeatable, started in the order given (default: one "
                     "sensor, index 0)");
    table.Signed("--auto-start", "V", options.m_iAutoStart, INT32_MIN, INT32_MAX,
                 "the value written at offset 160 of each startup record (default 0)");
    table.Unsigned("--count", "N", options.m_qwCount, 1, INT64_MAX,
                   "stop after N records in total have been loaded");
    table.Real("-d,--duration", "SEC", options.m_dDuration, kDurationRange,
               "stop after SEC seconds from ready (default: until SIGINT/SIGTERM or Ctrl-C)");
    table.Flag("--jsonl", options.m_bJsonLines, "machine output: one JSON object per line on stdout");
    table.Value("--health-interval", "MS",
                COptionTable::UnsignedStore("--health-interval", 1, 86400000,
                                            [&options](uint64_t qwMs) {
                                                options.m_dwHealthIntervalMs = static_cast<DWORD>(qwMs);
                                                options.m_bHealthGiven = true;
                                            }),
                "every MS milliseconds, ask each sensor whether it is healthy (readable output: every 1000 "
                "ms unless given; --jsonl: only when given)");
    table.Text("--save", "FILE", options.m_strSave,
               "also write every fetched record to the record file FILE (appended to when it exists); "
               "velunor-records reads it");
    table.Value("-p,--port", "N",
                COptionTable::UnsignedStore("--port", 1, 65535,
                                            [&options](uint64_t qwPort) {
                                                options.m_dwPort = static_cast<uint32_t>(qwPort);
                                                options.m_bPortGiven = true;
                                            }),
                "run the module with this UDP port instead of the stored one");
    table.Value(
        "--address", "A",
        [&options](const std::string& strValue) {
            // The module takes at most 16 bytes, its zero byte included.
            if (strValue.empty() || strValue.size() > 15) {
                return "--address wants a text of 1 to 15 characters, not '" + strValue + "'";
            }
            options.m_strAddress = strValue;
            options.m_bAddressGiven = true;
            return std::string();
        },
        "run the module with this address setting instead of the stored one (on Linux a settings "
        "file made for the run; on Windows the registry key, put back afterwards)");
    table.Choice("--parameters", "WHICH", options.m_strParameters, ParameterReportWordList(),
                 "which parameter updates to show: every one, only the values that changed, or none");
    table.Flag("-q,--quiet", options.m_bQuiet,
               "readable output: the summary only (and a status line on a terminal)");
    table.Flag("--allow-sharers", options.m_bAllowSharers,
               "end with status 0 also when frames were lost while other programs shared the module's "
               "port, which may have taken them (status 5 otherwise); they are named either way");
    table.Value(
        "--web", "[ADDR:]PORT",
        [&options](const std::string& strValue) {
            std::string strError;
            if (!ParseWebAddress(strValue, options.m_web, strError)) {
                return strError;
            }
            options.m_bWeb = true;
            return std::string();
        },
        "also serve a live view of the run to browsers at http://ADDR:PORT/ (default address 127.0.0.1; "
        "port 0: a free one, shown at start); read-only");
    table.Flag("-V,--version", options.m_bVersion, "show the version and exit");

    table.Section("The simulated vehicle");
    table.Flag("--simulate", options.m_bSimulate,
               "also run the built-in simulated vehicle: valid kind-1 and kind-2 frames to the module's port "
               "on 127.0.0.1, once every sensor is started");
    vehicle::AddDriveOptions(table, options.m_vehicle);
    table.Needs("--rate", "--simulate");
    table.Needs("--seed", "--simulate");
    table.Footer(std::string(kFooter) + "\n\n" + ExitStatusHelp(kFooterWidth));
}

bool ParseHostOptions(const std::vector<std::string>& args, CHostOptions& options, std::string& strError) {
    COptionTable table("velunor-host", kAbout);
    AddHostOptions(table, options);
    if (!table.Parse(args, strError)) {
        return false;
    }
    options.m_bHelp = table.HelpAsked();
    return true;
}

std::string HostUsage() {
    COptionTable table("velunor-host", kAbout);
    CHostOptions options;
    AddHostOptions(table, options);
    return table.Help();
}
