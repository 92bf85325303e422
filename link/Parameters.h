// The vehicle values that a valid frame carries for the host's critical parameter table.
#pragma once

#include "link/NetworkFrame.h"
#include <velunor/VelunorVC.h>

#include <vector>

// The most entries one frame yields.
const DWORD kMaxFrameParameters = 5;

// Writes the entries of the frame into pEntries (room for kMaxFrameParameters), in row order, and returns
// how many. Reads only what lies wholly inside the datagram's dwLength bytes: a field that the datagram is
// too short for is skipped.
DWORD CollectParameterEntries(const CNetworkFrame& frame, const DWORD& dwLength, const DWORD& dwTick,
                              tagCRITICALPARAMENTRY* pEntries);
// Empties the list and appends the entries of the frame, in row order. Reads only what lies wholly inside
// the datagram's dwLength bytes: a field that the datagram is too short for is skipped.
void CollectParameters(const CNetworkFrame& frame, const DWORD& dwLength, const DWORD& dwTick,
                       std::vector<tagCRITICALPARAMENTRY>& entries);
