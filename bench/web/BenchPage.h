// A page on the web view's live stream, for the benchmark: it reads everything, or asks and never reads
// again. Apart from the benchmark's other source, which sees the module's platform header: the socket
// headers of the system and that header's stand-ins do not go together.
#pragma once

#include <memory>

class CBenchPage {
public:
    CBenchPage(unsigned short wPort, bool bReads);
    ~CBenchPage();
    CBenchPage(const CBenchPage&) = delete;
    CBenchPage& operator=(const CBenchPage&) = delete;

private:
    class CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};
