// velunor-records: reads a record file that velunor-host --save wrote.
#include "platform/afx/Failure.h"
#include "tools/common/PrintableText.h"
#include "tools/velunor-records/RecordsAgainst.h"
#include "tools/velunor-records/RecordsOptions.h"
#include "tools/velunor-records/RecordsReport.h"

#include <cstdio>

#ifndef VELUNOR_RECORDS_VERSION
#define VELUNOR_RECORDS_VERSION "unknown"
#endif

namespace {

// A file asked for (the CSV, the plot) takes the listing's place: only the problems that make the exit
// status 1 are said beside it. With --against the account is the news, and the CSV on the standard output
// leaves the standard error to the rest: both keep the problems and the summary.
EListing ListingFor(const CRecordsOptions& options) {
    if (options.m_bQuiet || options.m_strCsv == "-" || !options.m_strAgainst.empty()) {
        return EListing::kProblemsAndSummary;
    }
    return options.m_strCsv.empty() && options.m_strPlot.empty() ? EListing::kFull : EListing::kProblemsOnly;
}

} // namespace

int main(int argc, char** argv) {
    CRecordsOptions options;
    std::string strError;
    if (!ParseRecordsOptions(argc, argv, options, strError)) {
        std::fprintf(stderr, "velunor-records: %s\n(velunor-records --help lists the options)\n",
                     strError.c_str());
        return 2;
    }
    if (options.m_bHelp) {
        std::printf("%s", RecordsUsage().c_str());
        return 0;
    }
    if (options.m_bVersion) {
        std::printf("velunor-records %s\n", VELUNOR_RECORDS_VERSION);
        return 0;
    }
    CFileContents contents;
    try {
        // The account reads the records again as it needs them: without anything else that needs their
        // bytes, the listing keeps none.
        const bool bKeepBytes = options.m_strAgainst.empty() || options.m_bValues ||
                                !options.m_strCsv.empty() || !options.m_strPlot.empty();
        contents = ReadRecordFile(options.m_strFile, bKeepBytes);
    } catch (const CFailure& failure) {
        std::fprintf(stderr, "velunor-records: %s %s\n", PrintableText(options.m_strFile).c_str(),
                     failure.Text());
        return 2;
    }
    const bool bCsvToStdout = options.m_strCsv == "-";
    std::FILE* pOut = bCsvToStdout ? stderr : stdout;
    size_t nProblems = PrintListing(contents, options.m_bValues, ListingFor(options), pOut);
    if (!options.m_strCsv.empty()) {
        std::FILE* pCsv = bCsvToStdout ? stdout : std::fopen(options.m_strCsv.c_str(), "w");
        if (pCsv == nullptr) {
            std::fprintf(stderr, "velunor-records: %s cannot be written\n", options.m_strCsv.c_str());
            return 2;
        }
        const size_t nRows = WriteCsv(contents, pCsv);
        const bool bWritten = std::fflush(pCsv) == 0 && (bCsvToStdout || std::fclose(pCsv) == 0);
        if (!bWritten) {
            std::fprintf(stderr, "velunor-records: %s could not be written whole\n",
                         options.m_strCsv.c_str());
            return 2;
        }
        if (!bCsvToStdout) {
            std::fprintf(pOut, "csv        wrote %zu row(s) to %s\n", nRows,
                         PrintableText(options.m_strCsv).c_str());
        }
    }
    if (!options.m_strPlot.empty()) {
        if (!DrawPlot(contents, options.m_plotTypes, options.m_strPlot, strError)) {
            std::fprintf(stderr, "velunor-records: no plot: %s\n", strError.c_str());
            return 2;
        }
        std::fprintf(pOut, "plot       wrote %s\n", PrintableText(options.m_strPlot).c_str());
    }
    if (!options.m_strAgainst.empty()) {
        const int iStatus =
            PrintAgainst(contents, options.m_strFile, options.m_strAgainst, options.m_bQuiet, pOut);
        if (iStatus != 0) {
            return iStatus;
        }
    }
    return nProblems == 0 ? 0 : 1;
}
