/*
 * Makes the benchmark's UDP traffic on the loopback address and reads back the fields it stamps. A
 * sender builds one frame when constructed and reuses it: Send rewrites the sequence number,
 * sender id and send time in place, seals the frame and sends it, and Run repeats that at a chosen
 * rate. ReadStamp is the receiving side's counterpart and needs a whole frame, as it checks no
 * length.
 */
#include "bench/e2e/BenchTraffic.h"
#include "link/ByteOrder.h"
#include "tools/simulator/VehicleFrames.h"
#include "tools/simulator/VehicleModel.h"

#include <cstring>

namespace bench {

bool SocketsInit() {
    // The static initialiser runs once even with several threads calling; later calls return the
    // first result.
    static const bool bStarted = [] {
        WSADATA data;
        return WSAStartup(0x0101, &data) == 0;
    }();
    return bStarted;
}

unsigned short FreePort() {
    SocketsInit();
    const SOCKET hSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (hSocket == INVALID_SOCKET) {
        return 0;
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned short wPort = 0;
    int iLength = sizeof(address);
    // The port is still zero from the memset, so bind lets the system choose one and getsockname
    // reads it back. Closing the socket releases the port, so another program could take it before
    // the caller binds it.
    if (bind(hSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(hSocket, reinterpret_cast<sockaddr*>(&address), &iLength) == 0) {
        wPort = ntohs(address.sin_port);
    }
    closesocket(hSocket);
    return wPort;
}

CFrameStamp ReadStamp(const unsigned char* pbyFrame) {
    CFrameStamp stamp{};
    stamp.dwSequence = LoadLe32(pbyFrame + vehicle::kSequenceOffset);
    stamp.dwSender = LoadLe32(pbyFrame + kSenderOffset);
    stamp.llSentNs = static_cast<int64_t>(LoadLe64(pbyFrame + kSendTimeOffset));
    return stamp;
}

CBenchSender::CBenchSender(unsigned short wPort, DWORD dwSender)
    : m_hSocket(INVALID_SOCKET), m_address(), m_dwSender(dwSender) {
    SocketsInit();
    m_hSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    std::memset(&m_address, 0, sizeof(m_address));
    m_address.sin_family = AF_INET;
    m_address.sin_port = htons(wPort);
    m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The simulator's kind-1 frame with its moving values, so the module does all of its usual work.
    vehicle::CVehicleModel model(7);
    model.AdvanceTo(60.0);
    vehicle::FrameHeader header;
    header.dwKind = 1;
    vehicle::BuildKind1Frame(m_frame, header, model.Values());
}

CBenchSender::~CBenchSender() {
    if (m_hSocket != INVALID_SOCKET) {
        closesocket(m_hSocket);
    }
}

bool CBenchSender::Send(DWORD dwSequence) {
    unsigned char* pbyFrame = m_frame.data();
    StoreLe32(pbyFrame + vehicle::kSequenceOffset, dwSequence);
    StoreLe32(pbyFrame + kSenderOffset, m_dwSender);
    // Taken before the seal, which must cover the stamp, so the measured latency includes the
    // sealing.
    const uint64_t qwNow = static_cast<uint64_t>(NowNs());
    StoreLe64(pbyFrame + kSendTimeOffset, qwNow);
    vehicle::SealFrame(m_frame);
    const int iSent =
        sendto(m_hSocket, reinterpret_cast<const char*>(pbyFrame), static_cast<int>(m_frame.size()), 0,
               reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address));
    return iSent == static_cast<int>(m_frame.size());
}

uint64_t CBenchSender::Run(uint64_t qwCount, double dRate) {
    uint64_t qwSent = 0;
    const int64_t llStart = NowNs();
    for (uint64_t i = 0; i < qwCount; ++i) {
        if (dRate > 0) {
            // Due times count from the start, not from the previous frame, so delays do not add
            // up: at 50000 per second frame 3 is due 60000 ns after the start. After a stall,
            // overdue frames leave without waiting.
            const int64_t llDue = llStart + static_cast<int64_t>(static_cast<double>(i) * 1e9 / dRate);
            while (NowNs() < llDue) {
            }
        }
        if (Send(static_cast<DWORD>(i))) {
            ++qwSent;
        }
    }
    return qwSent;
}

} // namespace bench
