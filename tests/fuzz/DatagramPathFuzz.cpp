// The whole datagram path, as a host meets it: two sensors started through the exported Startup, the
// datagrams handed to the link's receive callback as the receive thread hands them (those of one receive
// together, each in a heap block of exactly its size, with their arrival tick), and every data-ready message
// answered with Load into a buffer of exactly the largest record size. Stops on a memory fault, on a record
// that breaks the layout or holds a frame that was never sent, on a data-ready message without a record or a
// record without a message, on the two sensors being given different records, and on a wrong health answer.
// The sensors stay started across inputs; each input begins with ResetSensor, so that no batch or health time
// carries over.
//
// The input is split into datagrams by its own framing. Byte 0: bit 0 starts the clock 0..255 ms before
// the tick wraps (byte 1 says how far), otherwise at 1,000,000. Then per datagram three control bytes and
// its bytes:
//   c0 bit 0    seal: set the checksum right (after any forced kind)
//   c0 bits 1-2 force the kind at bytes 8..11: 0 leave, 1 kind 1, 2 kind 2, 3 kind taken from c2
//   c0 bit 3    force 128 bytes (cut or padded with zeros)
//   c0 bits 4-7 advance the clock before the datagram by kAdvance[...] ms; 0 also hands the datagram over
//               in one receive with the one before (the receive thread's batch), 1 (0 ms) in one of its own
//   c1, c2      length, little-endian (cut to what the input holds); c2 is also the kind that c0 may force
#include "link/VehicleIF.h"
#include "module/ModuleApp.h"
#include "platform/Immortal.h"
#include "support/BrennikHost.h"
#include "tests/helpers/Frames.h"
#include "tests/helpers/Network.h"
#include "tools/settings/SettingsWriter.h"

#include <velunor/VelunorVC.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const unsigned int kDataReady = WM_USER + 0x71;
const unsigned int kReplyReady = WM_USER + 0x72;
const size_t kFrameSize = 128;
const size_t kRecordHead = 104;
// Around the batch age limit (1000 ms) and the health limit, and jumps far enough to wrap the clock.
const uint32_t kAdvance[16] = {0,    0,    1,    10,   100,   500,     999,         1000,
                               1001, 1500, 2000, 5000, 65536, 1000000, 0x7FFFFFFFu, 0xFFFFFF00u};

void Require(bool bHolds, const char* pszWhat) {
    if (!bHolds) {
        std::fprintf(stderr, "DatagramPathFuzz: %s\n", pszWhat);
        std::abort();
    }
}

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int VELUNOR_CDECL QuietLog(int, int, int, const char*) {
    return 1;
}

void StartSensor(int iIndex, CCriticalParameterTable* pTable) {
    unsigned char abyRecord[VELUNOR_STARTUP_RECORD_SIZE] = {};
    abyRecord[VELUNOR_STARTUP_INDEX] = static_cast<unsigned char>(iIndex);
    Require(Startup(abyRecord, GetCurrentThreadId(), kDataReady, kReplyReady, &QuietLog, pTable) == 1,
            "Startup");
}

// What the process sets up once: the module's application object with settings that point at a port of
// its own, this thread's message queue, and the two sensors, started as a host starts them. They stay
// started: a start allocates the records' room, which would cost each input more than its datagrams do.
// The port is held here first, so the link cannot bind it and runs no receive thread: the datagrams come
// through its callback anyway, and the ResetSensor of every input then costs no thread stopped and
// started (that was nine tenths of an input's time).
struct CModuleUnderTest {
    CModuleUnderTest() : m_wPort(FreeUdpPort()), m_portHolder(m_wPort) {
        Require(TestSocketsInit(), "socket layer");
        Require(WriteModuleSettings(
                    {CSettingValue::Text("Address", "127.0.0.1"), CSettingValue::Dword("Port", m_wPort)}),
                "settings");
        Require(m_app.InitInstance() != FALSE, "application object");
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        StartSensor(0, &m_table);
        StartSensor(1, &m_table);
    }

    uint16_t m_wPort;
    CTestPortHolder m_portHolder;
    CModuleApp m_app;
    CCriticalParameterTable m_table;
};

CModuleUnderTest& Module() {
    return ImmortalInstance<CModuleUnderTest>();
}

// FNV-1a, 64 bits: the frames sent and the records given are compared by it, which costs no allocation.
const uint64_t kFnvBasis = 14695981039346656037ull;
uint64_t Fnv(const unsigned char* pbyData, size_t nLength, uint64_t qwHash = kFnvBasis) {
    for (size_t i = 0; i < nLength; ++i) {
        qwHash = (qwHash ^ pbyData[i]) * 1099511628211ull;
    }
    return qwHash;
}

// The 128-byte frames handed in during one input, by their hashes.
typedef std::vector<uint64_t> SentFrames;

bool WasSent(const SentFrames& sent, const unsigned char* pbyFrame) {
    return std::find(sent.begin(), sent.end(), Fnv(pbyFrame, kFrameSize)) != sent.end();
}

// Checks one record as Load gave it: its size, fixed fields, end word, and every enclosed frame.
void CheckRecord(const unsigned char* pbyRecord, uint32_t dwSize, uint32_t dwTick, const SentFrames& sent) {
    Require(dwSize >= kRecordHead + 4 + kFrameSize && dwSize <= VELUNOR_MAX_RECORD_SIZE, "record size");
    Require(Le32(pbyRecord + 8) == dwSize, "size field");
    Require(Le32(pbyRecord + 72) == dwTick, "tick field");
    const uint32_t dwCount = Le32(pbyRecord + 76);
    const uint32_t dwFrameSize = Le32(pbyRecord + 80);
    const uint32_t dwBatcher = Le32(pbyRecord + 84);
    Require(dwFrameSize == kFrameSize, "frame size");
    Require(dwBatcher <= 1 && dwCount >= 1 && dwCount <= (dwBatcher == 0 ? 25u : 5u), "frame count");
    Require(dwSize == dwCount * dwFrameSize + kRecordHead + 4, "size against the frame count");
    Require(Le32(pbyRecord + kRecordHead + dwCount * dwFrameSize) == 0, "end word");
    Require(Le32(pbyRecord) == 0x00440002u && Le32(pbyRecord + 4) == 0x0000FFFFu, "record type");
    Require(Le32(pbyRecord + 32) == 3100 && Le32(pbyRecord + 36) == 11100, "identifiers");
    for (uint32_t i = 0; i < dwCount; ++i) {
        const unsigned char* pbyFrame = pbyRecord + kRecordHead + i * dwFrameSize;
        Require(ReferenceChecksum(pbyFrame + 32, dwFrameSize - 32) == Le32(pbyFrame + 26), "frame checksum");
        Require(Le32(pbyFrame + 8) == dwBatcher + 1, "frame kind against the batcher");
        Require(WasSent(sent, pbyFrame), "a frame that was never sent");
    }
}

// The records one sensor was given, in order, as a running hash: the two sensors' trails must be equal.
struct CRecordTrail {
    uint64_t qwCount = 0;
    uint64_t qwHash = kFnvBasis; // over the records and their sizes

    void Add(const unsigned char* pbyRecord, uint32_t dwSize) {
        ++qwCount;
        const unsigned char abySize[4] = {
            static_cast<unsigned char>(dwSize), static_cast<unsigned char>(dwSize >> 8),
            static_cast<unsigned char>(dwSize >> 16), static_cast<unsigned char>(dwSize >> 24)};
        qwHash = Fnv(abySize, sizeof(abySize), Fnv(pbyRecord, dwSize, qwHash));
    }
    bool operator==(const CRecordTrail& other) const {
        return qwCount == other.qwCount && qwHash == other.qwHash;
    }
};

// A heap block of exactly the largest record, so that a write past it is caught; one for the process, as
// a block per message cost more than the Load it served.
unsigned char* LoadBuffer() {
    static const std::unique_ptr<unsigned char[]> pbyBuffer(new unsigned char[VELUNOR_MAX_RECORD_SIZE]);
    return pbyBuffer.get();
}

// Answers every data-ready message with Load; the records of both sensors go to their trails.
void AnswerMessages(const SentFrames& sent, CRecordTrail trails[2]) {
    unsigned char* const pbyBuffer = LoadBuffer();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        Require(msg.message == kDataReady && msg.lParam == 0 && msg.wParam <= 1, "an unexpected message");
        const int iIndex = static_cast<int>(msg.wParam);
        velunor_u32 dwSize = 0, dwTick = 0;
        std::memset(pbyBuffer, 0xA5, VELUNOR_MAX_RECORD_SIZE);
        Require(Load(pbyBuffer, &dwSize, &dwTick, iIndex) == 1, "no record for a data-ready message");
        CheckRecord(pbyBuffer, dwSize, dwTick, sent);
        trails[iIndex].Add(pbyBuffer, dwSize);
    }
}

// A record filed without its message stays in the store, so one look at the end of the input finds it.
void RequireNoRecordLeft() {
    for (int iIndex = 0; iIndex < 2; ++iIndex) {
        velunor_u32 dwSize = 0, dwTick = 0;
        Require(Load(LoadBuffer(), &dwSize, &dwTick, iIndex) == 0, "a record without a message");
    }
}

// The datagrams of one receive, each in a heap block of its own.
struct CReceived {
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    std::vector<SDatagramSlot> slots;
};

// Hands the datagrams of one receive to the link's callback together, as the receive thread does, and
// answers what they made.
void HandOver(CVehicleIF* pLink, CReceived& batch, uint32_t dwTick, const SentFrames& sent,
              CRecordTrail trails[2]) {
    if (batch.slots.empty()) {
        return;
    }
    Require(pLink->ReceiveCallback()->InvokeBatch(batch.slots.data(), static_cast<DWORD>(batch.slots.size()),
                                                  dwTick),
            "the callback ended reception");
    AnswerMessages(sent, trails);
    batch.slots.clear();
    batch.blocks.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyInput, size_t nSize) {
    if (nSize < 2) {
        return 0;
    }
    Module();
    uint32_t dwTick = (pbyInput[0] & 1) != 0 ? 0xFFFFFFFFu - pbyInput[1] : 1000000u;
    BrennikSetTickOverride(1, dwTick);
    // Every input begins with a link that holds nothing: no batch, no last datagram.
    Require(ResetSensor(0) == 1, "ResetSensor");
    Require(IsSensorHealthy(0) == 0 && IsSensorHealthy(1) == 0, "healthy without a datagram");
    CVehicleIF* pLink = m_pVehicleIF.get();
    Require(pLink != nullptr && pLink->ReceiveCallback() != nullptr, "the link and its callback");

    static SentFrames sent; // keeps its room from input to input
    sent.clear();
    CRecordTrail trails[2];
    std::vector<unsigned char> bytes; // keeps its room from datagram to datagram
    CReceived batch;
    bool bHeard = false;
    uint32_t dwHeardTick = 0;
    size_t nPos = 2;
    while (nPos + 3 <= nSize) {
        const uint8_t byControl = pbyInput[nPos];
        size_t nLength = pbyInput[nPos + 1] | static_cast<size_t>(pbyInput[nPos + 2]) << 8;
        const uint8_t byKind = pbyInput[nPos + 2];
        nPos += 3;
        const size_t nAvailable = std::min(nLength, nSize - nPos);
        bytes.assign(pbyInput + nPos, pbyInput + nPos + nAvailable);
        nPos += nAvailable;
        if ((byControl & 8) != 0) {
            bytes.resize(kFrameSize, 0);
        }
        const uint32_t dwForcedKind[4] = {0, 1, 2, byKind};
        if (((byControl >> 1) & 3) != 0 && bytes.size() >= 12) {
            PutU32(bytes, 8, dwForcedKind[(byControl >> 1) & 3]);
        }
        if ((byControl & 1) != 0 && bytes.size() >= 32) {
            SealFrame(bytes);
        }
        nLength = bytes.size();
        if (nLength == kFrameSize) {
            sent.push_back(Fnv(bytes.data(), kFrameSize));
        }

        // A datagram that does not move the clock at all (nibble 0) came in the same receive as the one
        // before; the others (nibble 1 too: 0 ms, but a receive of its own) start a new receive.
        if ((byControl >> 4) != 0) {
            HandOver(pLink, batch, dwTick, sent, trails);
        }
        dwTick += kAdvance[byControl >> 4];
        BrennikSetTickOverride(1, dwTick);
        // Exactly the datagram's size on the heap, as a read past it must be caught.
        batch.blocks.emplace_back(new unsigned char[nLength]);
        if (nLength != 0) {
            std::memcpy(batch.blocks.back().get(), bytes.data(), nLength);
        }
        const DWORD dwLength = static_cast<DWORD>(nLength);
        batch.slots.push_back(SDatagramSlot{batch.blocks.back().get(), dwLength, dwLength});
        if (dwLength != 0) {
            bHeard = true;
            dwHeardTick = dwTick;
        }
    }
    HandOver(pLink, batch, dwTick, sent, trails);
    // Healthy when any datagram arrived less than 1000 ms ago (an empty one is never handed on).
    const int iHealthy = bHeard && dwTick - dwHeardTick < 1000 ? 1 : 0;
    Require(IsSensorHealthy(0) == iHealthy && IsSensorHealthy(1) == iHealthy, "health");
    RequireNoRecordLeft();
    Require(trails[0] == trails[1], "the two sensors were given different records");
    BrennikSetTickOverride(0, 0);
    return 0;
}
