// Writes velunor-host's lines whole, in the order they come, to the standard output and error or to the
// functions given. The standard streams are written by one output thread (COutputQueue): a caller only
// hands its bytes over, and a line reaches the stream as soon as that thread is free to write it. A status
// line, when there is one, stays below the others: it is erased before each line and drawn again after it,
// cut to the terminal's width so that it never wraps. A write that fails is remembered, nothing more is
// written to that stream, and the run is asked to stop.
#pragma once

#include "tools/velunor-host/OutputQueue.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class CLineWriter {
public:
    // Takes one line without its line end; an empty function stands for the standard output or error.
    typedef std::function<void(const std::string&)> LineFunction;

    CLineWriter(LineFunction fnOut, LineFunction fnErr);

    void Out(const std::string& strLine);
    // Several lines at once, each ending with its line end, none broken by the status line.
    void OutLines(const std::string& strLines);
    void Err(const std::string& strLine);
    // An empty line removes the status line.
    void Status(const std::string& strLine);
    // Returns once every line given so far has been written.
    void Drain();

    // Set when a write to the standard output or error fails.
    void StopOnFailure(std::atomic<bool>* pStop);
    // The system's error number of the first failed write to the standard output, or 0; of the lines
    // given so far, which are written first.
    int OutError();
    // Whether a write to the standard error failed, as OutError.
    bool ErrFailed();

    // The status line as drawn on a terminal of this many columns: cut so that it leaves the last column
    // free (a terminal wraps a line that fills it), never inside a UTF-8 sequence.
    static std::string FitStatus(const std::string& strLine, size_t nColumns);

private:
    void WriteLines(const std::string& strLines, bool bEndLine);
    // Under m_mutex: the bytes that erase the status line, or none.
    std::string EraseStatus() const;
    // On the output thread.
    void WriteStream(COutputQueue::EStream eStream, const char* pbyBytes, size_t nBytes);
    void Failed(std::atomic<bool>& bFailed, int iError);

    std::mutex m_mutex; // the status line, and the order in which lines are handed over
    LineFunction m_fnOut;
    LineFunction m_fnErr;
    std::string m_strStatus; // as drawn
    bool m_bEraseKnown = false;
    bool m_bErase = false; // the terminal erases to the end of the line itself
    std::atomic<bool> m_bOutFailed{false};
    std::atomic<bool> m_bErrFailed{false};
    std::atomic<int> m_iOutError{0};
    std::atomic<std::atomic<bool>*> m_pStop{nullptr};
    // Last: it ends, with everything written, before what its thread uses goes.
    COutputQueue m_queue;
};
