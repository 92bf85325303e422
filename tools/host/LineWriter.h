// Writes velunor-host's lines whole, one thread at a time, to the standard output and error or to the
// functions given. A status line, when there is one, stays below them: it is wiped before each line and
// drawn again after it.
#pragma once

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

private:
    void WriteLine(const std::string& strLine, bool bFlush);
    // Under m_mutex.
    void WipeStatus();
    void DrawStatus();

    std::mutex m_mutex;
    LineFunction m_fnOut;
    LineFunction m_fnErr;
    std::string m_strStatus;
};
