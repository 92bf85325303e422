// The JSON lines against their description in docs/velunor-host.md, which scripts are written from: every
// field a line can carry is named for its event, and the fields that are sometimes left out are those the
// description says are.
#include "tests/helpers/JsonReader.h"
#include "tools/velunor-host/HostOutput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

typedef std::map<std::string, std::set<std::string>> FieldsByEvent;

// The cells of a table row: "| a | b | c |" gives a, b and c.
std::vector<std::string> Cells(const std::string& strLine) {
    std::vector<std::string> cells;
    size_t nStart = 1;
    for (size_t nBar = strLine.find('|', nStart); nBar != std::string::npos;
         nBar = strLine.find('|', nStart)) {
        cells.push_back(strLine.substr(nStart, nBar - nStart));
        nStart = nBar + 1;
    }
    return cells;
}

// The names in backquotes that can be fields (not options, not values in quotes); what stands in braces
// names the fields of a list's items, which are not the line's own.
std::set<std::string> Names(std::string strCell) {
    for (size_t nOpen = strCell.find('{'); nOpen != std::string::npos; nOpen = strCell.find('{')) {
        strCell.erase(nOpen, strCell.find('}', nOpen) - nOpen + 1);
    }
    std::set<std::string> names;
    for (size_t nOpen = strCell.find('`'); nOpen != std::string::npos;) {
        const size_t nClose = strCell.find('`', nOpen + 1);
        const std::string strName = strCell.substr(nOpen + 1, nClose - nOpen - 1);
        if (strName.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos) {
            names.insert(strName);
        }
        nOpen = strCell.find('`', nClose + 1);
    }
    return names;
}

// The two tables of the JSON lines: the fields of each event, and those that are not always there.
void ReadDescription(FieldsByEvent& fields, FieldsByEvent& sometimes) {
    std::ifstream file(std::string(VELUNOR_SOURCE_DIR) + "/docs/velunor-host.md");
    ASSERT_TRUE(file.good());
    FieldsByEvent* pTable = nullptr;
    for (std::string strLine; std::getline(file, strLine);) {
        if (strLine.rfind("| event | fields | when |", 0) == 0) {
            pTable = &fields;
        } else if (strLine.rfind("| event | fields | there only when |", 0) == 0) {
            pTable = &sometimes;
        } else if (strLine.rfind("| `", 0) != 0) {
            pTable = strLine.rfind("|", 0) == 0 ? pTable : nullptr;
        } else if (pTable != nullptr) {
            const std::vector<std::string> cells = Cells(strLine);
            ASSERT_GE(cells.size(), 2u) << strLine;
            for (const std::string& strEvent : Names(cells[0])) {
                const std::set<std::string> names = Names(cells[1]);
                (*pTable)[strEvent].insert(names.begin(), names.end());
            }
        }
    }
}

CStartupResult Started(int iResult) {
    return CStartupResult{iResult, CStartupRecord(0, 0)};
}

CHostReady Ready(bool bListening, bool bFailedToListen, size_t nFailed, bool bSocketsKnown) {
    CHostReady ready;
    ready.m_nStarted = 1;
    ready.m_nFailed = nFailed;
    ready.m_bListening = bListening;
    ready.m_bFailedToListen = bFailedToListen;
    ready.m_dwPort = 3100;
    ready.m_strAddress = "127.0.0.1";
    ready.m_strSettings = "no VELUNOR_REGISTRY set";
    ready.m_sockets.m_bKnown = bSocketsKnown;
    ready.m_sockets.m_bOwnSocket = bSocketsKnown;
    ready.m_sockets.m_sharers = {CPortSharer{42, "other"}};
    ready.m_sockets.m_dwUnknownOwners = 1;
    return ready;
}

CPortSockets Sockets(bool bKnown, bool bOwnMaybeUnseen, uint32_t dwUnknown) {
    CPortSockets sockets;
    sockets.m_bKnown = bKnown;
    sockets.m_bOwnMaybeUnseen = bOwnMaybeUnseen;
    sockets.m_dwUnknownOwners = dwUnknown;
    return sockets;
}

CRecordReport Report(bool bHeader, int iKind, DWORD dwNumbered, DWORD dwSteppedBack) {
    CRecordReport report;
    report.m_info.m_bHeader = bHeader;
    report.m_info.m_iKind = iKind;
    report.m_info.m_dwFrames = 25;
    report.m_sequence.m_dwNumbered = dwNumbered;
    report.m_sequence.m_dwLast = dwNumbered;
    report.m_sequence.m_dwSteppedBack = dwSteppedBack;
    return report;
}

CHostRunSummary Summary(bool bEverything) {
    CHostRunSummary summary;
    summary.m_bStarted = bEverything;
    summary.m_bKernelDropsKnown = bEverything;
    summary.m_bWeb = bEverything;
    summary.m_dwUnknownSharersSeen = bEverything ? 1 : 0;
    summary.m_bAllowSharers = bEverything;
    summary.m_bSaving = bEverything;
    summary.m_strSaveError = bEverything ? "could not be written" : "";
    return summary;
}

// Every event the tool writes, each in the cases that leave out or add a field.
std::vector<std::string> EveryKindOfLine() {
    std::vector<std::string> lines;
    std::unique_ptr<CHostOutput> pOutput = CHostOutput::Create(
        true, [&lines](const std::string& strLine) { lines.push_back(strLine); }, [](const std::string&) {});
    pOutput->Log(CHostLogLine{1, -1, -1, "[VelunorVC] Startup"});
    pOutput->Started(0, Started(1));
    pOutput->Started(1, Started(0));
    pOutput->Web("http://127.0.0.1:8080/");
    pOutput->Ready(Ready(true, false, 0, true));
    pOutput->Ready(Ready(false, true, 1, false));
    pOutput->PortChanged(3100, Sockets(true, false, 2));
    pOutput->PortChanged(3100, Sockets(true, true, 0));
    pOutput->PortChanged(3100, Sockets(false, false, 0));
    vehicle::CVehicleOptions start;
    pOutput->SimulatorStarted(start);
    pOutput->SimulatorStopped(CSimulatorRun());
    const CHostRecord record{0, 500, 4, {1, 2, 3, 4}};
    pOutput->Record(record, Report(false, -1, 0, 0));
    pOutput->Record(record, Report(true, 7, 0, 0));
    pOutput->Record(record, Report(true, 0, 25, 1));
    const tagCRITICALPARAMENTRY entry = {};
    CParameterEvent event;
    event.Assign(&entry, 1, 500);
    pOutput->Parameters(event);
    pOutput->FlushParameters();
    pOutput->Health(0, true);
    pOutput->Error("the module did not load");
    pOutput->Shutdown(0, 1);
    pOutput->Finish(Summary(true));
    pOutput->Finish(Summary(false));
    return lines;
}

} // namespace

TEST(JsonContract, TheDescriptionNamesEveryFieldAndWhenItIsLeftOut) {
    FieldsByEvent described;
    FieldsByEvent sometimesDescribed;
    ReadDescription(described, sometimesDescribed);
    ASSERT_FALSE(described.empty()) << "no table of the events in docs/velunor-host.md";

    FieldsByEvent seen;   // every field of an event in any of its lines
    FieldsByEvent always; // those in every one of its lines
    for (const std::string& strLine : EveryKindOfLine()) {
        CJson line;
        ASSERT_TRUE(CJsonReader::Read(strLine, line)) << strLine;
        const std::string strEvent = line["event"].m_strValue;
        std::set<std::string> names;
        for (const auto& field : line.m_fields) {
            // Every line has these two, as the text above the table says.
            if (field.first != "event" && field.first != "time") {
                names.insert(field.first);
            }
        }
        if (seen.count(strEvent) == 0) {
            always[strEvent] = names;
        }
        std::set<std::string> kept;
        for (const std::string& strField : always[strEvent]) {
            if (names.count(strField) != 0) {
                kept.insert(strField);
            }
        }
        always[strEvent] = kept;
        seen[strEvent].insert(names.begin(), names.end());
    }
    std::set<std::string> events;
    for (const auto& event : seen) {
        events.insert(event.first);
    }
    for (const auto& event : described) {
        events.insert(event.first);
    }
    for (const std::string& strEvent : events) {
        SCOPED_TRACE("event " + strEvent);
        EXPECT_EQ(seen[strEvent], described[strEvent]) << "the fields of the table";
        std::set<std::string> sometimes;
        for (const std::string& strField : seen[strEvent]) {
            if (always[strEvent].count(strField) == 0) {
                sometimes.insert(strField);
            }
        }
        EXPECT_EQ(sometimes, sometimesDescribed[strEvent]) << "the fields that are not always there";
    }
}
