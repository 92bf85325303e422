#include "bench/e2e/BenchHostTool.h"
#include "bench/e2e/BenchTraffic.h"
#include "tools/os/ChildProcess.h"
#include "tools/os/DynamicLibrary.h"
#include "tools/os/UdpPortSockets.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace bench {

namespace {

const uint64_t kBatchFrames = 25; // a kind-1 record's frames

// The number after strKey ("frames":25 or "25 frames"), searched from the start of strLine.
bool NumberAfter(const std::string& strLine, const std::string& strKey, uint64_t& qwValue) {
    const size_t nAt = strLine.find(strKey);
    if (nAt == std::string::npos) {
        return false;
    }
    qwValue = std::strtoull(strLine.c_str() + nAt + strKey.size(), nullptr, 10);
    return true;
}

} // namespace

struct CHostToolReceiver::CRun {
    CChildProcess child;
    std::string strQuietOutput; // the summary lines of --quiet
};

CHostToolReceiver::CHostToolReceiver(bool bJsonLines, std::string strOutputFile)
    : m_bJsonLines(bJsonLines), m_strOutputFile(std::move(strOutputFile)) {}

CHostToolReceiver::~CHostToolReceiver() {
    m_pRun.reset();
    std::remove(m_strOutputFile.c_str());
}

namespace {

// The tool, another process, has its socket on the port.
bool PortHasAnotherSocket(unsigned short wPort) {
    const CPortSockets sockets = CUdpPortWatch(wPort).Look();
    return sockets.m_bKnown &&
           (!sockets.m_sharers.empty() || sockets.m_dwUnknownOwners != 0 || sockets.m_bOwnMaybeUnseen);
}

} // namespace

bool CHostToolReceiver::Start(std::string& strError) {
    m_strProgram = CDynamicLibrary::ExecutableFolder() + CChildProcess::ProgramName("velunor-host");
    if (!std::ifstream(m_strProgram).good()) {
        strError = "no " + m_strProgram;
        return false;
    }
    m_wPort = FreePort();
    if (m_wPort == 0) {
        strError = "no free port";
        return false;
    }
    return true;
}

bool CHostToolReceiver::BeginTrial(double dSeconds) {
    m_pRun = std::make_unique<CRun>();
    std::remove(m_strOutputFile.c_str());
    std::ostringstream command;
    // As a user runs it (every parameter update reported), for the trial's time and a margin for the start.
    command << CChildProcess::Quote(m_strProgram) << " --port " << m_wPort << " --address 127.0.0.1"
            << " --duration " << (dSeconds + 2.0)
            << (m_bJsonLines ? " --jsonl > " + CChildProcess::Quote(m_strOutputFile)
                             : std::string(" --quiet"));
    if (!m_pRun->child.Start(command.str())) {
        return false;
    }
    // Listening: the JSON lines say "ready"; where the system tells, a socket is bound to the port.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_bJsonLines) {
            std::ifstream output(m_strOutputFile);
            std::string strLine;
            while (std::getline(output, strLine)) {
                if (strLine.find("\"event\":\"ready\"") != std::string::npos) {
                    return true;
                }
            }
        } else if (PortHasAnotherSocket(m_wPort)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the rest of the start-up
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Neither tells (the quiet tool where the system has no such count): give it the time a start takes.
    return !m_bJsonLines;
}

bool CHostToolReceiver::EndTrial(uint64_t qwSent, uint64_t& qwDelivered) {
    if (m_pRun == nullptr) {
        return false;
    }
    std::string strLine;
    while (m_pRun->child.ReadLine(strLine)) {
        m_pRun->strQuietOutput += strLine + "\n";
    }
    m_pRun->child.Wait();
    uint64_t qwFrames = 0;
    if (!ReadFrames(qwFrames)) {
        return false;
    }
    const uint64_t qwOpen = qwSent % kBatchFrames;
    qwDelivered = qwFrames + qwOpen <= qwSent ? qwFrames + qwOpen : qwFrames;
    return true;
}

bool CHostToolReceiver::ReadFrames(uint64_t& qwFrames) {
    qwFrames = 0;
    if (!m_bJsonLines) {
        // "           sensor 0: 40 kind-1 batches, 0 kind-2 batches, 1000 frames, ..."
        std::istringstream lines(m_pRun->strQuietOutput);
        std::string strLine;
        while (std::getline(lines, strLine)) {
            const size_t nAt = strLine.find("sensor 0: ");
            const size_t nFrames = strLine.find(" frames");
            if (nAt != std::string::npos && nFrames != std::string::npos) {
                const size_t nStart = strLine.rfind(' ', nFrames - 1);
                qwFrames = std::strtoull(strLine.c_str() + nStart + 1, nullptr, 10);
                return true;
            }
        }
        std::fprintf(stderr, "velunor-host --quiet gave no sensor line:\n%s", m_pRun->strQuietOutput.c_str());
        return false;
    }
    std::ifstream output(m_strOutputFile);
    std::string strLine;
    bool bExit = false;
    while (std::getline(output, strLine)) {
        uint64_t qwRecordFrames = 0;
        if (strLine.find("\"event\":\"record\"") != std::string::npos &&
            NumberAfter(strLine, "\"frames\":", qwRecordFrames)) {
            qwFrames += qwRecordFrames;
        }
        bExit = bExit || strLine.find("\"event\":\"exit\"") != std::string::npos;
    }
    std::remove(m_strOutputFile.c_str());
    return bExit;
}

} // namespace bench
