// What the web view answers to a request. Read-only: only GET and HEAD, only the page's own paths, and
// only under a name the view answers to (CWebAccess).
#pragma once

#include "tools/web/WebAccess.h"
#include "tools/web/WebFiles.h"

#include <string>

enum class EWebRoute {
    kFile,        // one of the page's files
    kEvents,      // the live stream
    kCsv,         // the run so far as CSV
    kNotFound,    // 404
    kWrongMethod, // 405
    kWrongHost,   // 403: the view asked for under a name it does not answer to
};

struct CWebRouting {
    EWebRoute m_eRoute = EWebRoute::kNotFound;
    const CEmbeddedFile* m_pFile = nullptr; // kFile
    const char* m_pszContentType = "";      // kFile
};

// strMethod as sent ("GET"); strTarget the request target, a path ("/run.csv") or an absolute URL
// ("http://127.0.0.1:8080/run.csv", whose authority then stands for the Host header, as HTTP/1.1 has
// it); strHost the Host header ("" when absent); strReachedAt the address the connection came in on.
CWebRouting RouteWebRequest(const std::string& strMethod, const std::string& strTarget,
                            const std::string& strHost, const CWebAccess& access,
                            const std::string& strReachedAt);
