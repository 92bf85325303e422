// What the load, fault and bad-input tests share: a check of every fetched record against the record
// layout alone, a ledger that catches a record handed out twice, a serial-numbered frame source, and a
// watchdog that ends a hung test loudly instead of letting it wait for the suite's timeout.
#pragma once

#include "tests/system/HostFixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// The sanitizer builds run the same scenarios with fewer repetitions (they are many times slower); the
// plain build runs them in full.
#if defined(VELUNOR_TEST_SANITIZED)
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif
const int kLoadScale = kSanitized ? 2 : 1;

// Why a fetched record is not a well-formed one, or empty when it is: its length, size field, frame count,
// frame size, batcher kind and end word agree; every enclosed frame is of the batch's kind and carries a
// right checksum; and, unless told otherwise, the frames' serials (bytes 0..3) rise strictly, so no frame is
// doubled or reordered.
inline std::string RecordFault(const std::vector<unsigned char>& record, bool bSerialsRise = true) {
    const size_t nHeader = 104, nFrameSize = 128;
    if (record.size() < nHeader + nFrameSize + 4) {
        return "record of " + std::to_string(record.size()) + " bytes";
    }
    const DWORD dwCount = GetU32(record, 76);
    if (GetU32(record, 8) != record.size() || dwCount * nFrameSize + 108 != record.size()) {
        return "size field " + std::to_string(GetU32(record, 8)) + ", count " + std::to_string(dwCount) +
               ", length " + std::to_string(record.size());
    }
    if (GetU32(record, 80) != nFrameSize || GetU32(record, 84) > 1) {
        return "frame size " + std::to_string(GetU32(record, 80)) + ", batcher kind " +
               std::to_string(GetU32(record, 84));
    }
    if (GetU32(record, record.size() - 4) != 0) {
        return "end word is not zero";
    }
    const DWORD dwKind = GetU32(record, 84) == 0 ? 1 : 2;
    for (DWORD i = 0; i < dwCount; ++i) {
        const size_t nAt = nHeader + i * nFrameSize;
        const Bytes frame(record.begin() + static_cast<std::ptrdiff_t>(nAt),
                          record.begin() + static_cast<std::ptrdiff_t>(nAt + nFrameSize));
        if (GetU32(frame, 8) != dwKind) {
            return "frame " + std::to_string(i) + " of kind " + std::to_string(GetU32(frame, 8));
        }
        if (GetU32(frame, 26) != ReferenceChecksum(frame.data() + 32, nFrameSize - 32)) {
            return "frame " + std::to_string(i) + " has a wrong checksum";
        }
        if (bSerialsRise && i > 0 && GetU32(frame, 0) <= GetU32(record, nAt - nFrameSize)) {
            return "frame " + std::to_string(i) + " does not follow its predecessor";
        }
    }
    return std::string();
}

// Sends the datagrams, then a kind-1 frame of a wrong length, and waits until that frame's values reach the
// host's table: the receive thread handles datagrams one after another, so by then every record that the
// datagrams made is stored and announced. (The last frame only empties a kind-1 batch being collected.)
inline bool SendThrough(CModuleHost& host, uint16_t wPort, const std::vector<Bytes>& datagrams,
                        DWORD dwTimeoutMs = kWaitMs) {
    Bytes last = TestFrame(1, 0x7FFFu);
    last.resize(129, 0);
    SealFrame(last);
    float fLastValue = 0.0f;
    std::memcpy(&fLastValue, &last[52], sizeof(fLastValue));
    const size_t nUpdates = host.Parameters().Size() + 1;
    CTestSender sender(wPort);
    for (const Bytes& datagram : datagrams) {
        sender.Send(datagram.data(), datagram.size());
    }
    sender.Send(last.data(), last.size());
    return host.Parameters().WaitUntil(
        [nUpdates, fLastValue](const std::vector<CHostParameters>& updates) {
            if (updates.size() < nUpdates) {
                return false;
            }
            for (const tagCRITICALPARAMENTRY& entry : updates.back().m_entries) {
                if (entry.nType == 1 && entry.dValue == static_cast<double>(fLastValue)) {
                    return true;
                }
            }
            return false;
        },
        dwTimeoutMs);
}

// Posts a data-ready message of the test's own for an index with no sensor to the host's notify thread and
// waits until its Load came back empty (or, when the host does not load, until its index is queued): then
// every message queued before it has been handled.
inline bool DrainNotifications(CModuleHost& host) {
    const int kNoSensor = 99999;
    const DWORD dwEmptyLoads = host.EmptyLoads();
    if (!PostThreadMessageA(host.NotifyThreadId(), CModuleHost::kDataReadyMessage, kNoSensor, 0)) {
        return false;
    }
    for (DWORD dwWaited = 0; dwWaited < kWaitMs; ++dwWaited) {
        const std::vector<int> queued = host.Notifications().Peek();
        if (host.EmptyLoads() != dwEmptyLoads || (!queued.empty() && queued.back() == kNoSensor)) {
            return true;
        }
        Sleep(1);
    }
    return false;
}

// Every record fetched by any thread, by sensor index, kind and first serial: a record handed out twice
// (or to two Loads) shows as a repeated entry. Thread-safe.
class CRecordLedger {
public:
    // False, with the reason in Faults(), when the record is malformed or was seen before for this index.
    bool Enter(int iIndex, const std::vector<unsigned char>& record) {
        std::string strFault = RecordFault(record);
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_nRecords;
        if (strFault.empty()) {
            const auto key = std::make_tuple(iIndex, GetU32(record, 84), GetU32(record, 104));
            if (!m_seen.insert(key).second) {
                strFault = "delivered twice";
            }
        }
        if (!strFault.empty()) {
            m_faults.push_back("sensor " + std::to_string(iIndex) + ": " + strFault);
            return false;
        }
        return true;
    }
    size_t Records() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_nRecords;
    }
    std::vector<std::string> Faults() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_faults;
    }

private:
    mutable std::mutex m_mutex;
    size_t m_nRecords = 0;
    std::set<std::tuple<int, DWORD, DWORD>> m_seen;
    std::vector<std::string> m_faults;
};

// Ends the process with a message when it is not disarmed within the bound: a deadlock then fails the test
// at once and says where, instead of running into the suite's timeout.
class CWatchdog {
public:
    CWatchdog(const char* pszWhat, std::chrono::seconds bound) : m_bDone(false) {
        m_thread = std::thread([this, pszWhat, bound] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_done.wait_for(lock, bound, [this] { return m_bDone; })) {
                std::fprintf(stderr, "watchdog: %s did not finish within %lld s: a hang\n", pszWhat,
                             static_cast<long long>(bound.count()));
                std::fflush(stderr);
                std::abort();
            }
        });
    }
    ~CWatchdog() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_bDone = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_bDone;
    std::thread m_thread;
};

// Sends valid kind-1 and kind-2 frames with serials that rise per kind (one kind-2 after every iKind1Run
// kind-1 frames), and, when asked, a garbage datagram after every valid one, until stopped. Bounded in
// count; paced lightly unless it floods.
class CSerialStream {
public:
    struct COptions {
        bool bGarbage = false;
        bool bFlood = false;
        int iKind1Run = 1;
        size_t nMaxDatagrams = 4000000;
    };
    CSerialStream(uint16_t wPort, const COptions& options) : m_bStop(false), m_nSent(0) {
        m_thread = std::thread([this, wPort, options] { Run(wPort, options); });
    }
    ~CSerialStream() { Stop(); }
    CSerialStream(const CSerialStream&) = delete;
    CSerialStream& operator=(const CSerialStream&) = delete;

    void Stop() {
        m_bStop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    size_t Sent() const { return m_nSent; }

private:
    void Run(uint16_t wPort, const COptions& options) {
        CTestSender sender(wPort);
        uint32_t dwSerial1 = 0, dwSerial2 = 0, dwNoise = 0x9E3779B9u;
        Bytes garbage;
        for (size_t i = 0; !m_bStop && i < options.nMaxDatagrams; ++i) {
            const bool bKind2 =
                static_cast<int>(i % static_cast<size_t>(options.iKind1Run + 1)) == options.iKind1Run;
            const Bytes frame = bKind2 ? TestFrame(2, dwSerial2++) : TestFrame(1, dwSerial1++);
            sender.Send(frame.data(), frame.size());
            if (options.bGarbage) {
                dwNoise = dwNoise * 1664525u + 1013904223u;
                garbage.assign(dwNoise >> 25, 0); // 0 to 127 bytes
                for (size_t j = 0; j < garbage.size(); ++j) {
                    garbage[j] = static_cast<unsigned char>((dwNoise >> (j % 24)) + j);
                }
                if (garbage.size() >= 12) {
                    PutU32(garbage, 8, 1 + (dwNoise & 1)); // a kind the module knows, never a right checksum
                }
                sender.Send(garbage.data(), garbage.size());
            }
            ++m_nSent;
            if (!options.bFlood && i % 16 == 15) {
                // Paced, so the socket's buffer is not simply overrun.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (options.bFlood && i % 256 == 255) {
                std::this_thread::yield();
            }
        }
    }

    std::atomic<bool> m_bStop;
    std::atomic<size_t> m_nSent;
    std::thread m_thread;
};
