#include "tools/simulator/VehicleSender.h"
#include "platform/afx/Failure.h"
#include "tools/capture/CaptureError.h"
#include "tools/os/HostName.h"
#include "tools/simulator/SentCapture.h"
#include "tools/simulator/VehicleSimulator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace vehicle {

// ---- sender
// ------------------------------------------------------------------------------------------------

CVehicleSender::CVehicleSender()
    : m_hSocket(INVALID_SOCKET), m_wLocalPort(0), m_bSocketsStarted(false), m_bResolveFailed(false) {
    std::memset(&m_target, 0, sizeof(m_target));
}

// The socket is closed before WSACleanup, which balances the single successful WSAStartup of this
// object.
CVehicleSender::~CVehicleSender() {
    Close();
    if (m_bSocketsStarted) {
        WSACleanup();
    }
}

// A nonzero code wins over the text; code 0 marks a failure that has only a text. Longer messages
// are cut to the buffer.
void CVehicleSender::Fail(const char* pszCall, int iCode, const char* pszText) {
    char szText[160];
    if (iCode != 0) {
        std::snprintf(szText, sizeof(szText), "%s failed with Winsock error %d", pszCall, iCode);
    } else {
        std::snprintf(szText, sizeof(szText), "%s: %s", pszCall, pszText);
    }
    m_strError = szText;
}

// Can be called again to change the target: the old socket is closed first, while Winsock stays
// started until the destructor.
bool CVehicleSender::Open(const std::string& strAddress, unsigned short wPort) {
    Close();
    m_bResolveFailed = false;
    try {
        if (!m_bSocketsStarted) {
            WSADATA data;
            const int iResult = WSAStartup(0x0101, &data);
            if (iResult != 0) {
                throw CFailure(iResult);
            }
            m_bSocketsStarted = true;
        }
        uint32_t dwAddress = 0;
        if (!ResolveIPv4(strAddress, dwAddress, m_strError)) {
            m_bResolveFailed = true;
            throw CFailure("no IPv4 address for this host");
        }
        std::memset(&m_target, 0, sizeof(m_target));
        m_target.sin_family = AF_INET;
        m_target.sin_port = htons(wPort);
        // Stored without htonl, unlike the port above, so ResolveIPv4 has to deliver the address
        // in network byte order.
        m_target.sin_addr.s_addr = static_cast<decltype(m_target.sin_addr.s_addr)>(dwAddress);
        const SOCKET hSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (hSocket == INVALID_SOCKET) {
            throw CFailure(WSAGetLastError());
        }
        m_hSocket = hSocket;
        m_strError.clear();
        return true;
    } catch (const CFailure& failure) {
        // m_strError already holds the resolver's reason; the exception's own text only served to
        // leave the try block, and Fail would overwrite the reason.
        if (m_bResolveFailed) {
            m_strError = strAddress + ": " + m_strError;
            return false;
        }
        // The flag is still false only if WSAStartup itself failed, which tells the two calls
        // apart.
        Fail(m_bSocketsStarted ? "socket" : "WSAStartup", failure.Code(), failure.Text());
        return false;
    }
}

bool CVehicleSender::Send(const unsigned char* pbyData, DWORD dwLength) {
    static const char kNothing = 0;
    try {
        if (m_hSocket == INVALID_SOCKET) {
            throw CFailure("the sender is not open");
        }
        // An empty datagram is legal in UDP, but an empty vector's data() may be null, so sendto
        // gets the address of a real byte with length 0.
        const char* pData = dwLength != 0 ? reinterpret_cast<const char*>(pbyData) : &kNothing;
        const int iSent = sendto(m_hSocket, pData, static_cast<int>(dwLength), 0,
                                 reinterpret_cast<const sockaddr*>(&m_target), sizeof(m_target));
        if (iSent == SOCKET_ERROR) {
            throw CFailure(WSAGetLastError());
        }
        if (iSent != static_cast<int>(dwLength)) {
            throw CFailure("the datagram went out cut short");
        }
        return true;
    } catch (const CFailure& failure) {
        Fail("sendto", failure.Code(), failure.Text());
        return false;
    }
}

bool CVehicleSender::Send(const std::vector<unsigned char>& datagram) {
    return Send(datagram.data(), static_cast<DWORD>(datagram.size()));
}

void CVehicleSender::Close() {
    if (m_hSocket != INVALID_SOCKET) {
        closesocket(m_hSocket);
        m_hSocket = INVALID_SOCKET;
    }
    // Makes LocalPort ask again for the next socket, which gets a port of its own.
    m_wLocalPort = 0;
}

// Asks the system once and keeps the answer. Before the first send the socket has no port, and the
// 0 returned then is not kept as an answer: the next call asks again.
unsigned short CVehicleSender::LocalPort() {
    if (m_wLocalPort == 0 && m_hSocket != INVALID_SOCKET) {
        sockaddr_in local;
        std::memset(&local, 0, sizeof(local));
        int iLength = sizeof(local);
        if (getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&local), &iLength) == 0) {
            m_wLocalPort = ntohs(local.sin_port);
        }
    }
    return m_wLocalPort;
}

// ---- schedule
// ----------------------------------------------------------------------------------------------

CSendSchedule::CSendSchedule(double dRate, uint64_t qwCount, uint64_t qwDurationUs)
    : m_dRate(dRate), m_qwCount(qwCount), m_qwDurationUs(qwDurationUs), m_qwLimit(kUnlimited) {
    // A count takes precedence over a duration. With neither, the limit stays kUnlimited.
    if (m_qwCount != 0) {
        m_qwLimit = m_qwCount;
    } else if (m_qwDurationUs != 0) {
        // Less one microsecond, because a datagram due exactly at the end no longer belongs to the
        // run: at 100 per second, one second gives Due(999999) = 100, that is indexes 0 to 99,
        // while index 100 would fall due at 1000000.
        m_qwLimit = Due(m_qwDurationUs - 1);
    }
}

// Computed from the index rather than by adding intervals, so rounding errors do not pile up: at 3
// per second, indexes 1, 2 and 3 are due at 333333, 666667 and 1000000.
uint64_t CSendSchedule::DueAtUs(uint64_t qwIndex) const {
    return static_cast<uint64_t>(std::llround(static_cast<double>(qwIndex) * 1e6 / m_dRate));
}

// The number of datagrams due up to and including this moment. Index 0 is due at 0, so the result
// is at least 1.
uint64_t CSendSchedule::Due(uint64_t qwElapsedUs) const {
    // An estimate from the rate, then settled against DueAtUs so that both agree to the microsecond.
    uint64_t qwDue = static_cast<uint64_t>(std::floor(static_cast<double>(qwElapsedUs) * m_dRate / 1e6)) + 1;
    while (qwDue > 0 && DueAtUs(qwDue - 1) > qwElapsedUs) {
        --qwDue;
    }
    // Needed where DueAtUs rounds down: at 3 per second and 333333 us the estimate is
    // floor(0.999999) + 1 = 1, yet index 1 is due at exactly 333333, so the result becomes 2.
    while (DueAtUs(qwDue) <= qwElapsedUs) {
        ++qwDue;
    }
    return qwDue;
}

uint64_t CSendSchedule::DueBy(uint64_t qwElapsedUs) const {
    return std::min(Due(qwElapsedUs), m_qwLimit);
}

// The comparison keeps the unsigned subtraction from wrapping when the caller is ahead. A backlog
// larger than kMaxBurst is spread over several calls.
uint64_t CSendSchedule::Burst(uint64_t qwSent, uint64_t qwElapsedUs) const {
    const uint64_t qwDue = DueBy(qwElapsedUs);
    return qwDue > qwSent ? std::min(qwDue - qwSent, kMaxBurst) : 0;
}

// A run with a duration ends by the clock, even if its last datagram went out earlier; one with
// neither limit ends only through the stop flag.
bool CSendSchedule::Finished(uint64_t qwSent, uint64_t qwElapsedUs) const {
    if (m_qwCount != 0) {
        return qwSent >= m_qwCount;
    }
    if (m_qwDurationUs != 0) {
        return qwElapsedUs >= m_qwDurationUs;
    }
    return false;
}

uint64_t CSendSchedule::Missed(uint64_t qwSent, uint64_t qwElapsedUs) const {
    const uint64_t qwDue = DueBy(qwElapsedUs);
    return qwDue > qwSent && DueAtUs(qwSent) + kStallUs < qwElapsedUs ? qwDue - qwSent : 0;
}

uint64_t CSendSchedule::WakeUs(uint64_t qwSent) const {
    // Once a timed run has sent its last datagram, the next event is its end, not another
    // datagram.
    if (qwSent >= m_qwLimit && m_qwDurationUs != 0) {
        return m_qwDurationUs;
    }
    return DueAtUs(qwSent);
}

// ---- the run
// -----------------------------------------------------------------------------------------------

DWORD DrawSeed() {
    std::random_device device;
    const auto qwNow = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The clock is mixed in because the standard allows random_device to be deterministic; both
    // halves of the time are used.
    return static_cast<DWORD>(device()) ^ static_cast<DWORD>(qwNow) ^ static_cast<DWORD>(qwNow >> 32);
}

bool RunVehicle(const CVehicleOptions& options, std::atomic<bool>& stop, VehicleSummary& summary,
                const ProgressFunction& onProgress) {
    typedef std::chrono::steady_clock Clock;
    // Sleeps no longer than this, so that a stop is seen at once even at a low rate.
    const uint64_t kLongestSleepUs = 50000;
    const uint64_t kProgressEveryUs = 1000000;

    summary = VehicleSummary();
    summary.dwSeed = options.m_bSeedGiven ? options.m_dwSeed : DrawSeed();
    CVehicleSender sender;
    if (!sender.Open(options.m_strHost, options.m_wPort)) {
        summary.strError = "cannot open a UDP socket to " + options.m_strHost + ":" +
                           std::to_string(options.m_wPort) + ": " + sender.Error();
        return false;
    }
    CSentCapture sent;
    if (!options.m_strPcapOut.empty()) {
        try {
            sent.Open(options.m_strPcapOut, options.m_strHost, options.m_wPort);
        } catch (const capture::CCaptureError& error) {
            summary.strError = error.what();
            return false;
        }
    }
    SimulatorOptions simulatorOptions = SimulatorOptionsOf(options);
    simulatorOptions.dwSeed = summary.dwSeed;
    CVehicleSimulator simulator(simulatorOptions);
    const uint64_t qwDurationUs =
        options.m_dDuration > 0
            ? std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(options.m_dDuration * 1e6)))
            : 0;
    const CSendSchedule schedule(options.m_dRate, options.m_qwCount, qwDurationUs);

    std::vector<unsigned char> datagram;
    datagram.reserve(kMaxDatagram);
    uint64_t qwAttempted = 0;
    bool bSentAny = false;
    uint64_t qwNextProgressUs = kProgressEveryUs;
    const Clock::time_point start = Clock::now();
    const auto elapsedUs = [&start] {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    };
    // The schedule's time runs behind the clock by the stalls: after one, the vehicle goes on from where
    // it was, at its rate, rather than sending the slots it missed in a burst.
    uint64_t qwStalledUs = 0;

    while (!stop.load()) {
        // What fell due is sent before the end is judged, so that a run that woke just after its
        // duration still sends the datagrams due before it (at most one burst).
        const uint64_t qwNowUs = elapsedUs();
        const uint64_t qwMissed = schedule.Missed(qwAttempted, qwNowUs - qwStalledUs);
        if (qwMissed != 0) {
            ++summary.qwStalls;
            summary.qwSkipped += qwMissed;
            qwStalledUs = qwNowUs - schedule.DueAtUs(qwAttempted);
        }
        const uint64_t qwBurst = schedule.Burst(qwAttempted, qwNowUs - qwStalledUs);
        for (uint64_t i = 0; i < qwBurst; ++i) {
            const DatagramKind kind = simulator.Next(datagram);
            ++qwAttempted;
            if (sender.Send(datagram)) {
                sent.Record(sender.LocalPort(), datagram.data(), static_cast<DWORD>(datagram.size()));
                ++summary.qwSent;
                ++summary.qwByKind[static_cast<int>(kind)];
            } else {
                if (summary.qwFailed == 0) {
                    summary.strSendError = sender.Error();
                }
                ++summary.qwFailed;
            }
        }
        if (qwBurst != 0) {
            const double dNow = static_cast<double>(elapsedUs()) / 1e6;
            if (!bSentAny) {
                summary.dFirstSend = static_cast<double>(qwNowUs) / 1e6;
                bSentAny = true;
            }
            summary.dLastSend = dNow;
        }
        if (schedule.Finished(qwAttempted, elapsedUs())) {
            break; // a count is done with its last datagram, not one interval later
        }
        if (onProgress && qwNowUs >= qwNextProgressUs) {
            summary.dSeconds = static_cast<double>(qwNowUs) / 1e6;
            onProgress(summary);
            qwNextProgressUs = (qwNowUs / kProgressEveryUs + 1) * kProgressEveryUs;
        }
        if (qwBurst == CSendSchedule::kMaxBurst) {
            continue; // still behind: no sleep
        }
        const uint64_t qwWakeUs = schedule.WakeUs(qwAttempted) + qwStalledUs;
        const uint64_t qwAfterUs = elapsedUs();
        if (qwWakeUs > qwAfterUs) {
            const uint64_t qwSleepUs = std::min(qwWakeUs - qwAfterUs, kLongestSleepUs);
            sent.FlushIfDue();
            std::this_thread::sleep_until(start + std::chrono::microseconds(qwAfterUs + qwSleepUs));
        }
    }
    summary.dSeconds = static_cast<double>(elapsedUs()) / 1e6;
    summary.bStopped = stop.load() && !schedule.Finished(qwAttempted, elapsedUs());
    if (sent.IsOpen()) {
        sent.Close(summary.strCaptureError);
    }
    return true;
}

std::string FormatSummary(const CVehicleOptions& options, const VehicleSummary& summary) {
    char szLine[256];
    std::string strText;
    std::snprintf(
        szLine, sizeof(szLine),
        "velunor-vehicle: %llu datagrams to %s:%u in %.3f s, %.1f per second (asked %.10g), seed %lu%s\n",
        static_cast<unsigned long long>(summary.qwSent), options.m_strHost.c_str(),
        static_cast<unsigned>(options.m_wPort), summary.dSeconds, summary.Rate(), options.m_dRate,
        static_cast<unsigned long>(summary.dwSeed), summary.bStopped ? ", stopped" : "");
    strText += szLine;
    const auto count = [&summary](DatagramKind kind) {
        return static_cast<unsigned long long>(summary.qwByKind[static_cast<int>(kind)]);
    };
    std::snprintf(szLine, sizeof(szLine), "  frames: kind 1 %llu, kind 2 %llu\n", count(DatagramKind::Kind1),
                  count(DatagramKind::Kind2));
    strText += szLine;
    std::snprintf(
        szLine, sizeof(szLine),
        "  faults: bad checksum %llu, wrong length %llu, unknown kind %llu, garbage %llu, empty %llu\n",
        count(DatagramKind::BadChecksum), count(DatagramKind::WrongLength), count(DatagramKind::UnknownKind),
        count(DatagramKind::Garbage), count(DatagramKind::Empty));
    strText += szLine;
    if (summary.qwStalls != 0) {
        std::snprintf(
            szLine, sizeof(szLine),
            "  fell behind %llu time(s) (held for more than %.1f s): %llu slot(s) skipped, not sent "
            "late in a burst\n",
            static_cast<unsigned long long>(summary.qwStalls),
            static_cast<double>(CSendSchedule::kStallUs) / 1e6,
            static_cast<unsigned long long>(summary.qwSkipped));
        strText += szLine;
    }
    if (summary.qwFailed != 0) {
        std::snprintf(szLine, sizeof(szLine), "  not sent: %llu (%s)\n",
                      static_cast<unsigned long long>(summary.qwFailed), summary.strSendError.c_str());
        strText += szLine;
    }
    return strText;
}

} // namespace vehicle
