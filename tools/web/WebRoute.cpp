/*
 * Decides what a request gets, without sending anything. The method is checked first, then the
 * Host header, then the path, so a request under a foreign name learns nothing about which paths
 * exist. Files are found by exact comparison with the embedded table, not on a disk.
 */
#include "tools/web/WebRoute.h"
#include "tools/web/WebAddress.h"

#include <cstring>

namespace {

const char* ContentTypeOf(const char* pszPath) {
    // The last dot counts, so /chart.min.js is a .js file. The type has to be right for scripts
    // and styles, as the server sends nosniff and browsers then refuse a wrong one.
    const char* pszDot = std::strrchr(pszPath, '.');
    const std::string strExtension = pszDot != nullptr ? pszDot : "";
    if (strExtension == ".html") {
        return "text/html; charset=utf-8";
    }
    if (strExtension == ".js") {
        return "text/javascript; charset=utf-8";
    }
    if (strExtension == ".css") {
        return "text/css; charset=utf-8";
    }
    if (strExtension == ".png") {
        return "image/png";
    }
    return "application/octet-stream";
}

} // namespace

CWebRouting RouteWebRequest(const std::string& strMethod, const std::string& strTarget,
                            const std::string& strHost, bool bLoopback, unsigned short wPort) {
    CWebRouting routing;
    if (strMethod != "GET" && strMethod != "HEAD") {
        routing.m_eRoute = EWebRoute::kWrongMethod;
        return routing;
    }
    if (bLoopback && !IsLoopbackHostHeader(strHost, wPort)) {
        routing.m_eRoute = EWebRoute::kWrongHost;
        return routing;
    }
    // The query is ignored: the page adds none, and nothing it could say changes an answer.
    const std::string strPath = strTarget.substr(0, strTarget.find('?'));
    if (strPath == "/events") {
        routing.m_eRoute = EWebRoute::kEvents;
        return routing;
    }
    if (strPath == "/run.csv") {
        routing.m_eRoute = EWebRoute::kCsv;
        return routing;
    }
    const std::string strFile = strPath == "/" ? "/index.html" : strPath;
    size_t nCount = 0;
    const CEmbeddedFile* pFiles = WebPageFiles(nCount);
    for (size_t i = 0; i < nCount; ++i) {
        if (strFile == pFiles[i].m_pszPath) {
            routing.m_eRoute = EWebRoute::kFile;
            // Points into the table itself, so the table must outlast the answer.
            routing.m_pFile = &pFiles[i];
            routing.m_pszContentType = ContentTypeOf(pFiles[i].m_pszPath);
            return routing;
        }
    }
    // No path matched: the route still has its default, kNotFound.
    return routing;
}
