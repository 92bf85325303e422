// A saved record read the module's way: its frames, their numbering by the simulator, their parameters,
// and what is wrong with the record.
#pragma once

#include "tools/common/FrameSequence.h"

#include <velunor/VelunorVC.h>

#include <string>
#include <vector>

struct CFrameView {
    const unsigned char* m_pbyFrame = nullptr;
    DWORD m_dwLength = 0;
    bool m_bNumbered = false; // carries the simulator's "VLNR" numbering
    DWORD m_dwSequence = 0;   // bytes 0..3 when numbered
    DWORD m_dwVehicleMs = 0;  // bytes 12..15 when numbered
};

// The simulator's numbering of a datagram, when it carries one.
CFrameView ViewFrame(const unsigned char* pbyFrame, DWORD dwLength);

// The frames of a record, as far as both its frame count and its length reach.
std::vector<CFrameView> RecordFrames(const std::vector<unsigned char>& record);

// Every way the record differs from one the module makes: the size Load gave against the size field and
// against count × frame size + 108, the fixed header fields, the end word, each frame's checksum and kind.
// Empty for a sound record.
std::vector<std::string> CheckRecord(const std::vector<unsigned char>& record);

// The frame's parameter entries, through the module's own reading of a frame.
std::vector<tagCRITICALPARAMENTRY> FrameParameters(const CFrameView& frame, DWORD dwTick);

// "kind-1" for batcher kind 0, "kind-2" for 1.
const char* BatchName(int iKind);
