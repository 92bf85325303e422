// What the web view answers to a request. Read-only: only GET and HEAD, only the page's own paths.
#pragma once

#include "tools/web/WebFiles.h"

#include <string>

enum class EWebRoute {
    kFile,        // one of the page's files
    kEvents,      // the live stream
    kCsv,         // the run so far as CSV
    kNotFound,    // 404
    kWrongMethod, // 405
    kWrongHost,   // 403: a loopback view asked under another name
};

struct CWebRouting {
    EWebRoute m_eRoute = EWebRoute::kNotFound;
    const CEmbeddedFile* m_pFile = nullptr; // kFile
    const char* m_pszContentType = "";      // kFile
};

// strMethod as sent ("GET"), strTarget the request target, strHost the Host header ("" when absent).
// bLoopback: the view listens on a loopback address on wPort, so only a loopback Host is served.
CWebRouting RouteWebRequest(const std::string& strMethod, const std::string& strTarget,
                            const std::string& strHost, bool bLoopback, unsigned short wPort);
