/*
 * Works out what became of a capture's datagrams, set against records that are already loaded. The
 * runs decide which destination ports count, the capture reader fills a list of datagrams, and
 * AccountFrames and DescribeAccount turn that list into text. The report is printed after the
 * reading loop has ended, so a capture error gives a message on standard error and status 2, with
 * nothing on pOut.
 */
#include "tools/records/RecordsAgainst.h"
#include "tools/capture/CaptureError.h"
#include "tools/capture/CaptureReader.h"
#include "tools/records/FrameAccount.h"

#include <set>

bool CanReadCaptures() {
    return true;
}

int PrintAgainst(const CFileContents& contents, const std::string& strCapture, std::FILE* pOut) {
    std::set<uint16_t> ports;
    for (const CRunHeader& run : contents.m_runs) {
        // Port 0 counts as not known. If no run names a port, the set stays empty and the filter
        // below lets datagrams to any port through.
        if (run.m_dwPort != 0) {
            ports.insert(static_cast<uint16_t>(run.m_dwPort));
        }
    }
    std::vector<CSentDatagram> datagrams;
    capture::CCaptureReader reader;
    try {
        reader.Open(strCapture);
        capture::CCapturedDatagram datagram;
        while (reader.Next(datagram)) {
            // Only what went to the module's port, when the runs say which it was.
            if (!ports.empty() && ports.count(datagram.wDestinationPort) == 0) {
                continue;
            }
            CSentDatagram sent;
            sent.m_qwPacket = datagram.qwPacket;
            sent.m_llTimeNs = datagram.llTimeNs;
            sent.m_bytes.assign(datagram.pbyPayload, datagram.pbyPayload + datagram.dwLength);
            datagrams.push_back(std::move(sent));
        }
    } catch (const capture::CCaptureError& error) {
        std::fprintf(stderr, "velunor-records: %s: %s\n", strCapture.c_str(), error.what());
        return 2;
    }
    std::string strPorts;
    for (const uint16_t wPort : ports) {
        strPorts += (strPorts.empty() ? "" : ", ") + std::to_string(wPort);
    }
    std::fprintf(pOut, "capture    %s: %s; %zu datagram(s) to %s%s\n", strCapture.c_str(),
                 capture::FormatCounts(reader.Counts()).c_str(), datagrams.size(),
                 ports.empty() ? "any port" : ("port " + strPorts).c_str(),
                 reader.Truncated() ? " (the capture ends inside a packet: read up to the last whole one)"
                                    : "");
    for (const CAccount& account : AccountFrames(datagrams, contents)) {
        for (const std::string& strLine : DescribeAccount(account, datagrams)) {
            std::fprintf(pOut, "against    %s\n", strLine.c_str());
        }
    }
    // Refused or lost datagrams do not change the status: 0 means that the capture was read.
    return 0;
}
