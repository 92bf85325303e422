/*
 * Takes a saved record's raw bytes apart in place and lists what does not fit together in them.
 * RecordFrames finds the frames from the record's own count and size fields and has ViewFrame read
 * the simulator's numbering of each. CheckRecord tests the record as a whole first, then walks
 * those same frames one by one. The views point into the record's buffer and copy nothing, so they
 * hold only while that buffer lives and is not resized.
 */
#include "tools/velunor-records/RecordView.h"
#include "link/ByteOrder.h"
#include "link/NetworkFrame.h"
#include "link/Parameters.h"

#include <cstring>

namespace {

// Texts longer than 159 characters are cut, not overrun. The format must use %lu for each number;
// arguments it does not use are ignored.
std::string Text(const char* pszFormat, unsigned long ulA, unsigned long ulB = 0, unsigned long ulC = 0) {
    char szText[160];
    std::snprintf(szText, sizeof(szText), pszFormat, ulA, ulB, ulC);
    return szText;
}

} // namespace

CFrameView ViewFrame(const unsigned char* pbyFrame, DWORD dwLength) {
    CFrameView view;
    view.m_pbyFrame = pbyFrame;
    view.m_dwLength = dwLength;
    // 16 bytes are the least that reach the last field read, bytes 12..15. The null and length
    // tests must stay ahead of the memcmp, which reads bytes 4..7.
    if (pbyFrame != nullptr && dwLength >= 16 && std::memcmp(pbyFrame + 4, "VLNR", 4) == 0) {
        view.m_bNumbered = true;
        view.m_dwSequence = LoadLe32(pbyFrame);
        view.m_dwVehicleMs = LoadLe32(pbyFrame + 12);
    }
    return view;
}

std::vector<CFrameView> RecordFrames(const std::vector<unsigned char>& record) {
    std::vector<CFrameView> frames;
    const CRecordInfo info = ReadRecordInfo(record.data(), record.size());
    // A frame size of 0 would divide by zero below, and a record shorter than its header would
    // wrap the unsigned subtraction to a huge room.
    if (!info.m_bHeader || info.m_dwFrameSize == 0 || record.size() < VELUNOR_RECORD_OFF_FRAMES) {
        return frames;
    }
    const size_t nRoom = (record.size() - VELUNOR_RECORD_OFF_FRAMES) / info.m_dwFrameSize;
    // The smaller of the two counts wins: a record that claims 5 frames but has room for 3 gives 3
    // views, and none reaches past the buffer.
    const size_t nCount = info.m_dwFrames < nRoom ? info.m_dwFrames : nRoom;
    for (size_t i = 0; i < nCount; ++i) {
        frames.push_back(ViewFrame(record.data() + VELUNOR_RECORD_OFF_FRAMES + i * info.m_dwFrameSize,
                                   info.m_dwFrameSize));
    }
    return frames;
}

std::vector<std::string> CheckRecord(const std::vector<unsigned char>& record) {
    std::vector<std::string> problems;
    const unsigned long ulSize = static_cast<unsigned long>(record.size());
    // The checks below read at fixed offsets and back from the end, so a record this short gets
    // this one problem and nothing more.
    if (record.size() < VELUNOR_RECORD_OVERHEAD) {
        problems.push_back(Text("%lu bytes: shorter than a record's header and end word", ulSize));
        return problems;
    }
    const unsigned char* pby = record.data();
    const CRecordInfo info = ReadRecordInfo(pby, record.size());
    const DWORD dwSizeField = LoadLe32(pby + VELUNOR_RECORD_OFF_SIZE);
    if (dwSizeField != record.size()) {
        problems.push_back(Text("size field %lu, but Load gave %lu bytes", dwSizeField, ulSize));
    }
    // Multiplied in 64 bits: 33554432 frames of 128 bytes are 4294967296, which 32 bits would wrap
    // to 0. A matching example is 3 frames of 128 bytes, 384 + 108 = 492.
    const unsigned long long ullExpected =
        static_cast<unsigned long long>(info.m_dwFrames) * info.m_dwFrameSize + VELUNOR_RECORD_OVERHEAD;
    if (ullExpected != record.size()) {
        problems.push_back(Text("%lu frames of %lu bytes do not make a record of %lu bytes", info.m_dwFrames,
                                info.m_dwFrameSize, ulSize));
    }
    if (!info.KnownKind()) {
        problems.push_back(
            Text("batcher kind %lu is neither 0 nor 1", static_cast<unsigned long>(info.m_iKind)));
    }
    if (LoadLe32(pby) != 0x00440002u || LoadLe32(pby + 4) != 0x0000FFFFu ||
        LoadLe32(pby + VELUNOR_RECORD_OFF_ID) != VELUNOR_RECORD_ID ||
        LoadLe32(pby + VELUNOR_RECORD_OFF_DEVICE) != VELUNOR_DEVICE_ID) {
        problems.push_back("the record's fixed header fields differ from the module's");
    }
    if (LoadLe32(pby + record.size() - VELUNOR_RECORD_END_SIZE) != 0) {
        problems.push_back("the end word is not 0");
    }
    const std::vector<CFrameView> frames = RecordFrames(record);
    for (size_t i = 0; i < frames.size(); ++i) {
        const CNetworkFrame frame(frames[i].m_pbyFrame, frames[i].m_dwLength);
        std::string strLabel = Text("frame %lu", static_cast<unsigned long>(i));
        if (frames[i].m_bNumbered) {
            strLabel += Text(" (#%lu)", frames[i].m_dwSequence);
        }
        // At most one problem a frame: with a wrong checksum its kind is not looked at. Batcher
        // kind 0 takes frames of kind 1 and batcher kind 1 those of kind 2, hence the + 1; in a
        // record of unknown kind the frames' kinds are not compared.
        if (!frame.IsValid()) {
            problems.push_back(strLabel + ": checksum wrong");
        } else if (info.KnownKind() && frame.Kind() != static_cast<DWORD>(info.m_iKind + 1)) {
            problems.push_back(strLabel + Text(": a kind-%lu frame in a ", frame.Kind()) +
                               BatchName(info.m_iKind) + " batch");
        }
    }
    return problems;
}

std::vector<tagCRITICALPARAMENTRY> FrameParameters(const CFrameView& frame, DWORD dwTick) {
    std::vector<tagCRITICALPARAMENTRY> entries;
    const CNetworkFrame view(frame.m_pbyFrame, frame.m_dwLength);
    CollectParameters(view, frame.m_dwLength, dwTick, entries);
    return entries;
}

const char* BatchName(int iKind) {
    return iKind == 0 ? "kind-1" : iKind == 1 ? "kind-2" : "unknown";
}
