// --web [ADDR:]PORT, and which requests the view answers: read-only, its own paths only, and under a
// loopback name only when it listens on loopback.
#include "tools/web/WebAddress.h"
#include "tools/web/WebRoute.h"

#include <gtest/gtest.h>

#include <string>

// Each text is parsed into a fresh address. An accepted one must give the exact host and port, and
// a refused one must come back with an error that quotes the text.
TEST(WebAddress, ParsesThePortWithOrWithoutAnAddress) {
    struct Row {
        const char* pszText;
        bool bOk;
        const char* pszHost;
        unsigned short wPort;
    };
    // A bare port gets 127.0.0.1. An IPv6 address needs brackets, since in "::1:80" nothing says
    // which colon ends the address, and the brackets are not part of the stored host. Port 0 and
    // 65535 are the accepted ends of the range; 65536 is one too many.
    const Row aRows[] = {
        {"8080", true, "127.0.0.1", 8080},
        {"0", true, "127.0.0.1", 0},
        {"0.0.0.0:9000", true, "0.0.0.0", 9000},
        {"[::1]:65535", true, "::1", 65535},
        {"192.168.1.5:80", true, "192.168.1.5", 80},
        {"", false, "", 0},
        {"65536", false, "", 0},
        {"80x", false, "", 0},
        {"-1", false, "", 0},
        {":80", false, "", 0},
        {"::1:80", false, "", 0},
        {"[::1]80", false, "", 0},
        {"[]:80", false, "", 0},
        {"host:", false, "", 0},
        {"123456", false, "", 0},
    };
    for (const Row& row : aRows) {
        SCOPED_TRACE(row.pszText);
        CWebAddress address;
        std::string strError;
        ASSERT_EQ(ParseWebAddress(row.pszText, address, strError), row.bOk) << strError;
        // Host and port are compared for accepted texts alone; in the refused rows they are
        // fillers.
        if (row.bOk) {
            EXPECT_EQ(address.m_strHost, row.pszHost);
            EXPECT_EQ(address.m_wPort, row.wPort);
        } else {
            EXPECT_NE(strError.find(row.pszText), std::string::npos) << strError;
        }
    }
}

TEST(WebRoute, ServesItsOwnPathsToGetAndHeadOnly) {
    struct Row {
        const char* pszMethod;
        const char* pszTarget;
        const char* pszHost;
        bool bLoopback;
        EWebRoute eRoute;
    };
    // Paths match whole: a folder in front or a slash behind gives kNotFound, while a query such
    // as ?v=2 is left out of the match. Methods are case-sensitive, so "get" is refused. The Host
    // needs the right port as well: 8081 is turned away although the address is loopback.
    const Row aRows[] = {
        {"GET", "/", "127.0.0.1:8080", true, EWebRoute::kFile},
        {"GET", "/index.html", "localhost:8080", true, EWebRoute::kFile},
        {"HEAD", "/app.js", "[::1]:8080", true, EWebRoute::kFile},
        {"GET", "/chart.min.js", "127.0.0.1:8080", true, EWebRoute::kFile},
        {"GET", "/style.css?v=2", "127.0.0.1:8080", true, EWebRoute::kFile},
        {"GET", "/events", "127.0.0.1:8080", true, EWebRoute::kEvents},
        {"GET", "/run.csv", "127.0.0.1:8080", true, EWebRoute::kCsv},
        {"GET", "/../etc/passwd", "127.0.0.1:8080", true, EWebRoute::kNotFound},
        {"GET", "/page/app.js", "127.0.0.1:8080", true, EWebRoute::kNotFound},
        {"GET", "/index.html/", "127.0.0.1:8080", true, EWebRoute::kNotFound},
        {"GET", "*", "127.0.0.1:8080", true, EWebRoute::kNotFound},
        {"POST", "/events", "127.0.0.1:8080", true, EWebRoute::kWrongMethod},
        {"PUT", "/", "127.0.0.1:8080", true, EWebRoute::kWrongMethod},
        {"DELETE", "/run.csv", "127.0.0.1:8080", true, EWebRoute::kWrongMethod},
        {"OPTIONS", "/", "127.0.0.1:8080", true, EWebRoute::kWrongMethod},
        {"get", "/", "127.0.0.1:8080", true, EWebRoute::kWrongMethod},
        // A loopback view under another name: a page of another site whose name was pointed here.
        {"GET", "/events", "evil.example:8080", true, EWebRoute::kWrongHost},
        {"GET", "/", "127.0.0.1:8081", true, EWebRoute::kWrongHost},
        {"GET", "/", "", true, EWebRoute::kWrongHost},
        // Listening on another address, the user chose who reaches it.
        {"GET", "/", "velunor-bench.local:8080", false, EWebRoute::kFile},
    };
    for (const Row& row : aRows) {
        SCOPED_TRACE(std::string(row.pszMethod) + " " + row.pszTarget + " Host: " + row.pszHost);
        // 8080 is the port the view is taken to listen on, the one that the port in each row's
        // Host is held against.
        const CWebRouting routing =
            RouteWebRequest(row.pszMethod, row.pszTarget, row.pszHost, row.bLoopback, 8080);
        EXPECT_EQ(routing.m_eRoute, row.eRoute);
        if (routing.m_eRoute == EWebRoute::kFile) {
            // ASSERT, because the next line reads through the pointer.
            ASSERT_NE(routing.m_pFile, nullptr);
            EXPECT_GT(routing.m_pFile->m_nSize, 0u);
        }
    }
    // Host and listening port are both 1 here, so the request passes the host check and the
    // content type is that of the file. "/" yields HTML without naming a file.
    EXPECT_STREQ(RouteWebRequest("GET", "/", "localhost:1", true, 1).m_pszContentType,
                 "text/html; charset=utf-8");
    EXPECT_STREQ(RouteWebRequest("GET", "/app.js", "localhost:1", true, 1).m_pszContentType,
                 "text/javascript; charset=utf-8");
}
