// Runs a program as a child process and reads what it writes to its standard output, line by line:
// popen on POSIX, _popen on Windows (which Wine provides too).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess(); // waits for the child if it is still open
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts the command line through the system's shell. False when no child could be started.
    bool Start(const std::string& strCommandLine);
    // The next line of the child's output without its line end; false at the end of the output.
    bool ReadLine(std::string& strLine);
    // Closes the pipe, waits for the child and gives its exit status, or -1 when it did not exit normally.
    int Wait();

    // Runs the program args[0] (looked up on the PATH) with the arguments as they are, through no shell,
    // and waits for it: its exit status, kNotFound when there is no such program, -1 when it could not be
    // run or did not exit normally.
    static const int kNotFound = -2;
    static int Run(const std::vector<std::string>& args);

    // The file name of a program called strBase on this platform: velunor-host / velunor-host.exe.
    static std::string ProgramName(const std::string& strBase);
    // An argument for the shell's command line, quoted when it needs to be.
    static std::string Quote(const std::string& strArgument);

private:
    FILE* m_pPipe = nullptr; // owned: closed by Wait
};
