#include "tools/velunor-host/LineWriter.h"
#include "tools/os/Terminal.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

// When the terminal does not tell its width.
const size_t kDefaultColumns = 80;
const char kEraseToEnd[] = "\x1b[K";

} // namespace

CLineWriter::CLineWriter(LineFunction fnOut, LineFunction fnErr)
    : m_fnOut(std::move(fnOut)), m_fnErr(std::move(fnErr)) {}

void CLineWriter::StopOnFailure(std::atomic<bool>* pStop) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_pStop = pStop;
}

int CLineWriter::OutError() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_iOutError;
}

bool CLineWriter::ErrFailed() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_bErrFailed;
}

void CLineWriter::Out(const std::string& strLine) {
    WriteLine(strLine, true);
}

void CLineWriter::OutUnflushed(const std::string& strLine) {
    WriteLine(strLine, false);
}

void CLineWriter::Flush() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_fnOut && !m_bOutFailed) {
        errno = 0;
        std::fflush(stdout);
        CheckOut();
    }
}

void CLineWriter::WriteLine(const std::string& strLine, bool bFlush) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fnOut) {
        m_fnOut(strLine);
        return;
    }
    if (m_bOutFailed) {
        return;
    }
    errno = 0;
    EraseStatus();
    std::fputs(strLine.c_str(), stdout);
    std::fputc('\n', stdout);
    DrawStatus();
    if (bFlush) {
        std::fflush(stdout);
    }
    CheckOut();
}

void CLineWriter::Err(const std::string& strLine) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fnErr) {
        m_fnErr("velunor-host: " + strLine);
        return;
    }
    if (!m_bOutFailed) {
        errno = 0;
        EraseStatus();
        std::fflush(stdout);
        CheckOut();
    }
    if (!m_bErrFailed) {
        errno = 0;
        std::fprintf(stderr, "velunor-host: %s\n", strLine.c_str());
        std::fflush(stderr);
        CheckErr();
    }
    if (!m_bOutFailed) {
        errno = 0;
        DrawStatus();
        std::fflush(stdout);
        CheckOut();
    }
}

void CLineWriter::Status(const std::string& strLine) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fnOut || m_bOutFailed) {
        return;
    }
    if (!m_bEraseKnown) {
        m_bEraseKnown = true;
        m_bErase = TerminalErasesToEnd(stdout);
    }
    errno = 0;
    // Measured at each draw: the terminal may have been resized.
    const size_t nColumns = TerminalColumns(stdout);
    const std::string strFitted = FitStatus(strLine, nColumns != 0 ? nColumns : kDefaultColumns);
    if (m_bErase && !strFitted.empty()) {
        // One write: the old line is overwritten and its rest erased, without a blank moment.
        std::fputc('\r', stdout);
        std::fputs(strFitted.c_str(), stdout);
        std::fputs(kEraseToEnd, stdout);
        m_strStatus = strFitted;
    } else {
        EraseStatus();
        m_strStatus = strFitted;
        DrawStatus();
    }
    std::fflush(stdout);
    CheckOut();
}

std::string CLineWriter::FitStatus(const std::string& strLine, size_t nColumns) {
    const size_t nRoom = nColumns > 1 ? nColumns - 1 : 0;
    if (strLine.size() <= nRoom) {
        return strLine;
    }
    size_t nCut = nRoom;
    // A UTF-8 continuation byte (10xxxxxx) belongs to the character before it.
    while (nCut > 0 && (static_cast<unsigned char>(strLine[nCut]) & 0xC0) == 0x80) {
        --nCut;
    }
    return strLine.substr(0, nCut);
}

void CLineWriter::EraseStatus() {
    if (m_strStatus.empty()) {
        return;
    }
    if (m_bErase) {
        std::fputc('\r', stdout);
        std::fputs(kEraseToEnd, stdout);
    } else {
        // Spaces, for a console that knows no erase sequence.
        std::fprintf(stdout, "\r%*s\r", static_cast<int>(m_strStatus.size()), "");
    }
}

void CLineWriter::DrawStatus() {
    if (!m_strStatus.empty()) {
        std::fputs(m_strStatus.c_str(), stdout);
    }
}

void CLineWriter::CheckOut() {
    if (!std::ferror(stdout)) {
        return;
    }
    m_bOutFailed = true;
    m_iOutError = errno != 0 ? errno : EIO;
    if (m_pStop != nullptr) {
        m_pStop->store(true);
    }
}

void CLineWriter::CheckErr() {
    if (!std::ferror(stderr)) {
        return;
    }
    m_bErrFailed = true;
    if (m_pStop != nullptr) {
        m_pStop->store(true);
    }
}
