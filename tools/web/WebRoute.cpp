/*
 * Turns a request's method, target and Host into a routing value, without touching the connection.
 * The checks run in a fixed order: method, form of the target, name, then path, so a request under
 * a wrong name gets kWrongHost even for a path that does not exist. Whatever no check claims keeps
 * the default kNotFound.
 */
#include "tools/web/WebRoute.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

const char* ContentTypeOf(const char* pszPath) {
    const char* pszDot = std::strrchr(pszPath, '.');
    // The extension keeps its dot; a path without one gives "" and falls through to the generic
    // type.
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

// An absolute target ("http://host:port/path?query") into its authority and the path with its query.
bool SplitAbsolute(const std::string& strTarget, std::string& strAuthority, std::string& strPath) {
    const char kScheme[] = "http://";
    const size_t nScheme = sizeof(kScheme) - 1;
    if (strTarget.size() < nScheme) {
        return false;
    }
    for (size_t i = 0; i < nScheme; ++i) {
        if (std::tolower(static_cast<unsigned char>(strTarget[i])) != kScheme[i]) {
            return false;
        }
    }
    const size_t nPath = std::min(strTarget.find_first_of("/?", nScheme), strTarget.size());
    strAuthority = strTarget.substr(nScheme, nPath - nScheme);
    strPath = strTarget.substr(nPath);
    if (strPath.empty() || strPath[0] != '/') {
        strPath = "/" + strPath;
    }
    return true;
}

} // namespace

CWebRouting RouteWebRequest(const std::string& strMethod, const std::string& strTarget,
                            const std::string& strHost, const CWebAccess& access,
                            const std::string& strReachedAt) {
    CWebRouting routing;
    if (strMethod != "GET" && strMethod != "HEAD") {
        routing.m_eRoute = EWebRoute::kWrongMethod;
        return routing;
    }
    std::string strAuthority = strHost;
    std::string strPath = strTarget;
    // SplitAbsolute leaves both strings alone when it returns false, so a plain path keeps the
    // Host header as its authority.
    if (!SplitAbsolute(strTarget, strAuthority, strPath) && (strTarget.empty() || strTarget[0] != '/')) {
        return routing; // "*", or another scheme
    }
    if (!access.Allows(strAuthority, strReachedAt)) {
        routing.m_eRoute = EWebRoute::kWrongHost;
        return routing;
    }
    // The query is ignored: the page adds none, and nothing it could say changes an answer.
    strPath = strPath.substr(0, strPath.find('?'));
    if (strPath == "/events") {
        routing.m_eRoute = EWebRoute::kEvents;
        return routing;
    }
    if (strPath == "/run.csv") {
        routing.m_eRoute = EWebRoute::kCsv;
        return routing;
    }
    // The comparison is exact and nothing is decoded, so only the literal text of a listed path
    // matches. The result points into the table and does not own the file.
    const std::string strFile = strPath == "/" ? "/index.html" : strPath;
    size_t nCount = 0;
    const CEmbeddedFile* pFiles = WebPageFiles(nCount);
    for (size_t i = 0; i < nCount; ++i) {
        if (strFile == pFiles[i].m_pszPath) {
            routing.m_eRoute = EWebRoute::kFile;
            routing.m_pFile = &pFiles[i];
            routing.m_pszContentType = ContentTypeOf(pFiles[i].m_pszPath);
            return routing;
        }
    }
    return routing;
}
