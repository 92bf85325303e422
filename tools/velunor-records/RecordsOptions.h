// velunor-records' command line.
#pragma once

#include <string>
#include <vector>

struct CRecordsOptions {
    std::string m_strFile;
    bool m_bValues = false;
    bool m_bQuiet = false;
    std::string m_strCsv;  // "-" for standard output
    std::string m_strPlot; // the PNG to write
    std::vector<int> m_plotTypes;
    std::string m_strAgainst; // a capture to account for
    bool m_bHelp = false;
    bool m_bVersion = false;
};

// False with a message for a command line that cannot be run.
bool ParseRecordsOptions(int argc, char** argv, CRecordsOptions& options, std::string& strError);
std::string RecordsUsage();
