// velunor-records FILE --against CAPTURE: reads the capture's datagrams to the port the runs used and
// accounts for each of them against the saved records.
#pragma once

#include "tools/velunor-records/RecordsContents.h"

#include <cstdio>
#include <string>

// Whether this build can read captures (the Windows build has no libpcap).
bool CanReadCaptures();

// The exit status of an account that the capture itself keeps from being whole (cut packets that cannot
// be told, fragments not read, time steps beyond what is put in order): the tool's own, beside 1 (a
// problem in the record file) and 2 (a file that cannot be read).
const int kAgainstIncomplete = 3;

// Prints the account, run by run and sensor by sensor (bQuiet: the totals only), streaming the capture.
// Gives the exit status for the tool: 0 when every datagram is accounted for, kAgainstIncomplete when
// the capture itself kept some from being placed (the output says why before the totals), 2 when the
// capture cannot be read.
// The records are read again from strFile, a window at a time, so that memory stays bounded whatever the
// lengths of the file and the capture (contents may be read without the records' bytes).
int PrintAgainst(const CFileContents& contents, const std::string& strFile, const std::string& strCapture,
                 bool bQuiet, std::FILE* pOut);
