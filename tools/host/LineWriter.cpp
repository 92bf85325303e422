/*
 * Holds one mutex through each write and sends the line to a given function or, without one, to
 * the C streams. There the status text is wiped first and redrawn after, so m_strStatus must match
 * what was last drawn.
 */
#include "tools/host/LineWriter.h"

#include <cstdio>
#include <utility>

CLineWriter::CLineWriter(LineFunction fnOut, LineFunction fnErr)
    : m_fnOut(std::move(fnOut)), m_fnErr(std::move(fnErr)) {}

void CLineWriter::Out(const std::string& strLine) {
    WriteLine(strLine, true);
}

void CLineWriter::OutUnflushed(const std::string& strLine) {
    WriteLine(strLine, false);
}

void CLineWriter::Flush() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_fnOut) {
        std::fflush(stdout);
    }
}

void CLineWriter::WriteLine(const std::string& strLine, bool bFlush) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fnOut) {
        // Runs with m_mutex held, so the function must not call back into this writer.
        m_fnOut(strLine);
        return;
    }
    WipeStatus();
    std::fputs(strLine.c_str(), stdout);
    std::fputc('\n', stdout);
    DrawStatus();
    if (bFlush) {
        std::fflush(stdout);
    }
}

void CLineWriter::Err(const std::string& strLine) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fnErr) {
        m_fnErr("velunor-host: " + strLine);
        return;
    }
    WipeStatus();
    // Pushes the wipe out before stderr gets its text, which could otherwise land behind the old
    // status.
    std::fflush(stdout);
    std::fprintf(stderr, "velunor-host: %s\n", strLine.c_str());
    std::fflush(stderr);
    DrawStatus();
    std::fflush(stdout);
}

void CLineWriter::Status(const std::string& strLine) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fnOut) {
        return;
    }
    // Must precede the assignment, since the wipe takes its width from the old text.
    WipeStatus();
    m_strStatus = strLine;
    DrawStatus();
    std::fflush(stdout);
}

// Spaces rather than a terminal's erase code, which not every console knows.
void CLineWriter::WipeStatus() {
    if (!m_strStatus.empty()) {
        // Pads an empty string to the status's size: "abc" gives three spaces between two carriage
        // returns.
        std::fprintf(stdout, "\r%*s\r", static_cast<int>(m_strStatus.size()), "");
    }
}

void CLineWriter::DrawStatus() {
    if (!m_strStatus.empty()) {
        std::fputs(m_strStatus.c_str(), stdout);
    }
}
