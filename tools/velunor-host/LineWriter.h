// Writes velunor-host's lines whole, one thread at a time, to the standard output and error or to the
// functions given. A status line, when there is one, stays below them: it is erased before each line and
// drawn again after it, cut to the terminal's width so that it never wraps. A write that fails is
// remembered, nothing more is written to that stream, and the run is asked to stop.
#pragma once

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
    // As Out, but the standard output is not flushed: for a stream of lines that ends with a Flush.
    void OutUnflushed(const std::string& strLine);
    void Flush();
    void Err(const std::string& strLine);
    // An empty line removes the status line.
    void Status(const std::string& strLine);

    // Set when a write to the standard output or error fails.
    void StopOnFailure(std::atomic<bool>* pStop);
    // The system's error number of the first failed write to the standard output, or 0.
    int OutError() const;
    // Whether a write to the standard error failed.
    bool ErrFailed() const;

    // The status line as drawn on a terminal of this many columns: cut so that it leaves the last column
    // free (a terminal wraps a line that fills it), never inside a UTF-8 sequence.
    static std::string FitStatus(const std::string& strLine, size_t nColumns);

private:
    void WriteLine(const std::string& strLine, bool bFlush);
    // Under m_mutex.
    void EraseStatus();
    void DrawStatus();
    void CheckOut();
    void CheckErr();

    mutable std::mutex m_mutex;
    LineFunction m_fnOut;
    LineFunction m_fnErr;
    std::string m_strStatus; // as drawn
    bool m_bEraseKnown = false;
    bool m_bErase = false; // the terminal erases to the end of the line itself
    bool m_bOutFailed = false;
    bool m_bErrFailed = false;
    int m_iOutError = 0;
    std::atomic<bool>* m_pStop = nullptr;
};
