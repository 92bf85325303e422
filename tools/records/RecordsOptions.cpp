/*
 * Turns the command line into a CRecordsOptions and builds the help text. One pass over the
 * arguments fills the options and stops at the first error, leaving its text in strError; checks
 * that depend on several options together wait until the pass has ended. Both functions take the
 * parameter types from ParameterTypes(), so names that --param accepts are the names the help
 * shows.
 */
#include "tools/records/RecordsOptions.h"
#include "tools/records/RecordsContents.h"

bool ParseRecordsOptions(int argc, char** argv, CRecordsOptions& options, std::string& strError) {
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read it
        // again as an option or file. It may begin with a dash, which lets "--csv -" through; a
        // missing or empty one is an error.
        auto value = [&](std::string& strTarget) {
            if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
                strError = strArg + " needs a value";
                return false;
            }
            strTarget = argv[++i];
            return true;
        };
        if (strArg == "--help" || strArg == "-h") {
            options.m_bHelp = true;
        } else if (strArg == "--version") {
            options.m_bVersion = true;
        } else if (strArg == "--values") {
            options.m_bValues = true;
        } else if (strArg == "--quiet") {
            options.m_bQuiet = true;
        } else if (strArg == "--csv") {
            if (!value(options.m_strCsv)) {
                return false;
            }
        } else if (strArg == "--plot") {
            if (!value(options.m_strPlot)) {
                return false;
            }
        } else if (strArg == "--against") {
            if (!value(options.m_strAgainst)) {
                return false;
            }
        } else if (strArg == "--param") {
            std::string strName;
            if (!value(strName)) {
                return false;
            }
            // Type 0 is valid, so only a negative result means not found. The numbers in the
            // message below are written out by hand and must follow any change to the table.
            const int iType = ParameterTypeByName(strName);
            if (iType < 0) {
                strError = "--param " + strName + ": not a parameter type (0, 1, 2, 4, 6, 7 or their names)";
                return false;
            }
            // Repeated options add up in the order given, and a type given twice is kept twice.
            options.m_plotTypes.push_back(iType);
        } else if (!strArg.empty() && strArg[0] == '-' && strArg != "-") {
            // A lone "-" is not taken for an option and goes on to the file name branch.
            strError = "unknown option " + strArg;
            return false;
        } else if (options.m_strFile.empty()) {
            options.m_strFile = strArg;
        } else {
            strError = "one record file only (" + strArg + " is a second)";
            return false;
        }
    }
    // Help and version need no record file, so they skip the checks below. An error found during
    // the pass has already returned false, even with --help present.
    if (options.m_bHelp || options.m_bVersion) {
        return true;
    }
    if (options.m_strFile.empty()) {
        strError = "no record file given";
        return false;
    }
    if (!options.m_plotTypes.empty() && options.m_strPlot.empty()) {
        strError = "--param chooses what --plot draws: give --plot PNG too";
        return false;
    }
    // From here on, plot types are present exactly when a plot file is.
    if (!options.m_strPlot.empty() && options.m_plotTypes.empty()) {
        options.m_plotTypes = {1}; // the speed, when nothing is chosen
    }
    return true;
}

std::string RecordsUsage() {
    std::string strTypes;
    for (const CParameterType& type : ParameterTypes()) {
        // For the speed this makes the line "1 or speed: speed (km/h)", indented to stand under
        // --param.
        strTypes += "                   " + std::to_string(type.m_iType) + " or " + type.pszName + ": " +
                    type.pszLabel + "\n";
    }
    return "usage: velunor-records FILE [options]\n"
           "Reads a record file written by velunor-host --save: lists its runs and records (kind, frames, "
           "tick,\n"
           "frames missing by the simulator's numbers) and checks each record (size field, end word, every\n"
           "frame's checksum). Exit status 0 when everything is whole and sound, 1 when anything is not, 2 "
           "when\n"
           "the file cannot be read.\n"
           "  --values         also print each frame's parameter values\n"
           "  --csv OUT        write one row per frame to OUT (- for standard output; the listing is then "
           "left out)\n"
           "  --plot PNG       draw chosen parameters over time with gnuplot (gnuplot-nox on Debian)\n"
           "  --param P        a parameter to draw, repeatable (default: speed):\n" +
           strTypes +
           "  --against CAPTURE  account for every datagram of the capture (pcap or pcapng) to the runs' "
           "port:\n"
           "                   saved, refused by the module (and why), dropped with its batch (and by which\n"
           "                   frame), or never received (lost before the module); not in the Windows build\n"
           "  --quiet          no listing, only problems and the summary\n"
           "  --help, --version\n";
}
