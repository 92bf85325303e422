/*
 * Composes each change to the screen under m_mutex, as the bytes that erase the status line, the
 * message and the status line again, and puts them in m_queue in that order. The queue hands them
 * back to WriteStream, which makes the actual write and records a failure in atomics that the
 * calling side reads. Lines for which a function was given go straight to it and never enter the
 * queue.
 */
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
    : m_fnOut(std::move(fnOut)), m_fnErr(std::move(fnErr)),
      m_queue([this](COutputQueue::EStream eStream, const char* pbyBytes, size_t nBytes) {
          WriteStream(eStream, pbyBytes, nBytes);
      }) {}

// The flag is not owned and must outlive the writes. Set it before the first line: a failure that
// came earlier is not passed on to it.
void CLineWriter::StopOnFailure(std::atomic<bool>* pStop) {
    m_pStop.store(pStop);
}

int CLineWriter::OutError() {
    // A failure is known only once the write has been tried, so the lines still queued go first.
    m_queue.Drain();
    return m_iOutError.load();
}

bool CLineWriter::ErrFailed() {
    m_queue.Drain();
    return m_bErrFailed.load();
}

void CLineWriter::Drain() {
    m_queue.Drain();
}

void CLineWriter::Out(const std::string& strLine) {
    if (m_fnOut) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_fnOut(strLine);
        return;
    }
    WriteLines(strLine, true);
}

void CLineWriter::OutLines(const std::string& strLines) {
    if (!m_fnOut) {
        WriteLines(strLines, false);
        return;
    }
    // Held across the calls, so the function must not call back into Out, OutLines, Err or Status.
    std::lock_guard<std::mutex> guard(m_mutex);
    size_t nStart = 0;
    // "a\nb\n" gives "a" and "b": after the last line end nStart is 4, the size, so no empty line
    // follows. A last line without its end is still passed on.
    while (nStart < strLines.size()) {
        size_t nEnd = strLines.find('\n', nStart);
        if (nEnd == std::string::npos) {
            nEnd = strLines.size();
        }
        m_fnOut(strLines.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
}

void CLineWriter::WriteLines(const std::string& strLines, bool bEndLine) {
    static const std::string s_strLineEnd = "\n";
    // Read without the lock: a stale false only queues bytes that WriteStream then discards.
    if (m_bOutFailed.load(std::memory_order_relaxed)) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    const std::string strNone;
    // Put as one, so that no other bytes come between the erasing and the redrawing. Without a
    // status line the first and last pieces are empty.
    const std::string pieces[] = {EraseStatus(), strLines, bEndLine ? s_strLineEnd : strNone, m_strStatus};
    m_queue.Put(COutputQueue::kOut, pieces, 4);
}

void CLineWriter::Err(const std::string& strLine) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fnErr) {
        m_fnErr("velunor-host: " + strLine);
        return;
    }
    // The status line goes while the message is written, so that the two never share a line.
    if (!m_strStatus.empty()) {
        // Three puts are needed because the message goes to another stream. The queue keeps their
        // order, and m_mutex keeps other lines from coming between them.
        m_queue.Put(COutputQueue::kOut, EraseStatus());
    }
    m_queue.Put(COutputQueue::kErr, "velunor-host: " + strLine + '\n');
    if (!m_strStatus.empty()) {
        m_queue.Put(COutputQueue::kOut, m_strStatus);
    }
}

void CLineWriter::Status(const std::string& strLine) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fnOut || m_bOutFailed.load()) {
        return;
    }
    // Asked once, before the first status line is drawn; until then EraseStatus has nothing to
    // erase and does not need the answer.
    if (!m_bEraseKnown) {
        m_bEraseKnown = true;
        m_bErase = TerminalErasesToEnd(stdout);
    }
    // Measured at each draw: the terminal may have been resized.
    const size_t nColumns = TerminalColumns(stdout);
    const std::string strFitted = FitStatus(strLine, nColumns != 0 ? nColumns : kDefaultColumns);
    if (m_bErase && !strFitted.empty()) {
        // One write: the old line is overwritten and its rest erased, without a blank moment.
        m_queue.Put(COutputQueue::kOut, '\r' + strFitted + kEraseToEnd);
    } else {
        // An empty line comes here too: only the erasing goes out, and m_strStatus becomes empty.
        const std::string pieces[] = {EraseStatus(), strFitted};
        m_queue.Put(COutputQueue::kOut, pieces, 2);
    }
    // The cut text is kept, not strLine, since EraseStatus takes the number of spaces from its
    // size.
    m_strStatus = strFitted;
}

// Counts bytes as columns, so text with multibyte characters may be cut shorter than the room
// allows. With 4 columns nRoom is 3; "abé" has 4 bytes and the cut at 3 falls inside the é, so it
// moves back to 2 and gives "ab".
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

std::string CLineWriter::EraseStatus() const {
    if (m_strStatus.empty()) {
        return std::string();
    }
    if (m_bErase) {
        return std::string("\r") + kEraseToEnd;
    }
    // Spaces, for a console that knows no erase sequence.
    return '\r' + std::string(m_strStatus.size(), ' ') + '\r';
}

// Must not take m_mutex: a caller may hold it while it waits in Put for room, or while Put writes
// directly for want of a thread.
void CLineWriter::WriteStream(COutputQueue::EStream eStream, const char* pbyBytes, size_t nBytes) {
    const bool bOut = eStream == COutputQueue::kOut;
    std::atomic<bool>& bFailed = bOut ? m_bOutFailed : m_bErrFailed;
    if (bFailed.load()) {
        return;
    }
    FILE* pStream = bOut ? stdout : stderr;
    // Cleared so that an older error is not taken for this write's. If the stream reports an error
    // but errno is still 0, EIO stands in, because 0 means no failure.
    errno = 0;
    std::fwrite(pbyBytes, 1, nBytes, pStream);
    std::fflush(pStream);
    if (std::ferror(pStream)) {
        Failed(bFailed, bOut ? (errno != 0 ? errno : EIO) : 0);
    }
}

// Runs once per stream, since WriteStream returns early when the flag is set; the first error
// number therefore stays. The standard error passes 0 and leaves m_iOutError alone.
void CLineWriter::Failed(std::atomic<bool>& bFailed, int iError) {
    if (iError != 0) {
        m_iOutError.store(iError);
    }
    bFailed.store(true);
    std::atomic<bool>* pStop = m_pStop.load();
    if (pStop != nullptr) {
        pStop->store(true);
    }
}
