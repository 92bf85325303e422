/*
 * Turns the command line into a CRecordsOptions. One function describes the options to a
 * COptionTable, and both parsing and the help text go through it, so the two cannot drift apart.
 * The table is bound to the fields of the options it is given; the checks that span several fields
 * come after the parse.
 */
#include "tools/velunor-records/RecordsOptions.h"
#include "tools/common/OptionTable.h"
#include "tools/common/ValueTypes.h"
#include "tools/velunor-records/RecordsContents.h"

namespace {

const char* const kAbout =
    "velunor-records FILE [options] reads a record file written by velunor-host --save: it lists\n"
    "the runs and records (kind, frames, tick, frames missing by the simulator's numbers) and checks\n"
    "each record (size field, end word, every frame's checksum). Exit status 0 when everything is whole\n"
    "and sound, 1 when anything is not, 2 when the file cannot be read or the command line is wrong,\n"
    "3 when --against could not account for every frame for a reason in the capture itself (it says\n"
    "why first: packets cut by the snap length, fragments missing, time that steps back too often).";

// Built from ValueTypes(), the same list the --param error message uses, so a type added there
// shows up in both.
std::string ParameterNames() {
    std::string strTypes = "Parameters for --param, by type number or name:\n";
    for (const CValueType& type : ValueTypes()) {
        strTypes += "  " + std::to_string(type.m_iType) + " or " + type.pszName + ": " +
                    ValueTypeLabel(type.m_iType) + "\n";
    }
    return strTypes;
}

// The --param handler keeps a reference to options, so options must outlive the table's use.
void AddRecordsOptions(COptionTable& table, CRecordsOptions& options) {
    table.Flag("--values", options.m_bValues, "also print each frame's parameter values");
    table.Flag("--quiet", options.m_bQuiet,
               "no listing: only the problems and the summary (with --against, its totals only)");
    table.Text("--csv", "OUT", options.m_strCsv,
               "write one row per frame to OUT instead of the listing: one line says what was written, "
               "beside the file's problems if any (- for standard output: the problems and the summary "
               "then go to the standard error)");
    table.Text("--plot", "PNG", options.m_strPlot,
               "draw the chosen parameters over time into PNG with gnuplot (gnuplot-nox on Debian), "
               "instead of the listing: one line says what was written, beside the file's problems if any");
    // The handler returns an error message, or an empty string when the value is accepted.
    table.Value(
        "--param", "P",
        [&options](const std::string& strName) {
            const int iType = ValueTypeByName(strName);
            if (iType < 0) {
                std::string strNumbers;
                for (const CValueType& type : ValueTypes()) {
                    // The separator goes before each number but the first: types 1, 2 and 3 would
                    // give "1, 2, 3".
                    strNumbers += (strNumbers.empty() ? "" : ", ") + std::to_string(type.m_iType);
                }
                return "--param " + strName + ": not a parameter type (" + strNumbers + " or their names)";
            }
            // Order and repeats are kept, and DrawPlot draws one panel per element: a type given
            // twice is drawn twice.
            options.m_plotTypes.push_back(iType);
            return std::string();
        },
        "a parameter for --plot to draw; repeatable (default: speed)");
    table.Text(
        "--against", "CAPTURE", options.m_strAgainst,
        "account for every datagram of the capture (pcap or pcapng) to the runs' port: saved, refused "
        "by the module (and why), dropped with its batch (and by which frame), or never received (lost "
        "before the module); not in the Windows build, which has no libpcap");
    table.Flag("--version", options.m_bVersion, "show the version and exit");
    table.Needs("--param", "--plot");
    table.Footer(ParameterNames());
}

} // namespace

bool ParseRecordsOptions(int argc, char** argv, CRecordsOptions& options, std::string& strError) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The file comes first; everything after it is an option.
    if (!args.empty() && !args.front().empty() && args.front()[0] != '-') {
        // With "a.rec --values" the file is a.rec and the table sees only --values. With "--values
        // a.rec" nothing is taken here, and a.rec is left among the arguments for the table.
        options.m_strFile = args.front();
        args.erase(args.begin());
    }
    COptionTable table("velunor-records", kAbout);
    AddRecordsOptions(table, options);
    if (!table.Parse(args, strError)) {
        return false;
    }
    options.m_bHelp = table.HelpAsked();
    // Help and version need no file, so they return before the check for one; main answers both
    // before it reads anything.
    if (options.m_bHelp || options.m_bVersion) {
        return true;
    }
    if (options.m_strFile.empty()) {
        strError = "no record file given: velunor-records FILE [options]";
        return false;
    }
    if (!options.m_strPlot.empty() && options.m_plotTypes.empty()) {
        // Filled in after the parse, so that a --param replaces the default rather than adding to
        // it. DrawPlot refuses an empty list.
        options.m_plotTypes = {1}; // the speed, when nothing is chosen
    }
    return true;
}

// Nothing is parsed here: the options are a throwaway that only gives the table fields to bind to,
// and they live until the text is made.
std::string RecordsUsage() {
    COptionTable table("velunor-records", kAbout);
    CRecordsOptions options;
    AddRecordsOptions(table, options);
    return table.Help();
}
