// The end-to-end benchmark's traffic: valid kind-1 frames as the simulated vehicle makes them, numbered
// per sender and stamped with their send time, and the sender that paces or floods them.
//
// Beyond the simulator's header the benchmark uses three fields that the module carries but does not read:
//   0..3    u32  sequence number within the sender's run, from 0
//   16..19  u32  sender id (kFlushSender and kStopSender are the benchmark's own control frames)
//   88..95  u64  send time, steady-clock nanoseconds
#pragma once

#include "platform/Platform.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace bench {

const DWORD kSenderOffset = 16;
const DWORD kSendTimeOffset = 88;
const DWORD kFlushSender = 0xFFFFFF01u; // closes the open batch after a trial
const DWORD kStopSender = 0xFFFFFF02u;  // ends a bare receiver's loop

inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Starts the socket layer once per process (a no-op where there is none to start).
bool SocketsInit();

// A UDP port on 127.0.0.1 that nothing is bound to just now; 0 when there is none.
unsigned short FreePort();

// Reads the three benchmark fields of a 128-byte frame.
struct CFrameStamp {
    DWORD dwSequence;
    DWORD dwSender;
    int64_t llSentNs;
};
CFrameStamp ReadStamp(const unsigned char* pbyFrame);

// A UDP sender to 127.0.0.1:wPort with one frame that it renumbers, stamps and seals before each send.
class CBenchSender {
public:
    CBenchSender(unsigned short wPort, DWORD dwSender);
    ~CBenchSender();
    CBenchSender(const CBenchSender&) = delete;
    CBenchSender& operator=(const CBenchSender&) = delete;

    bool Send(DWORD dwSequence);
    // dRate 0 floods; otherwise frame i leaves at start + i / rate (a busy wait, so that the rate holds at
    // tens of thousands per second). Returns the frames that the socket accepted.
    uint64_t Run(uint64_t qwCount, double dRate);

private:
    SOCKET m_hSocket;
    sockaddr_in m_address;
    DWORD m_dwSender;
    std::vector<unsigned char> m_frame;
};

} // namespace bench
