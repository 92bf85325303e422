// --web [ADDR:]PORT, and which requests the view answers: read-only, its own paths only, under the names
// it listens on only; and who gets a place when more connections come than it takes.
#include "tools/web/WebAddress.h"
#include "tools/web/WebAccess.h"
#include "tools/web/WebAdmission.h"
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
        EWebRoute eRoute;
    };
    const Row aRows[] = {
        {"GET", "/", "127.0.0.1:8080", EWebRoute::kFile},
        {"GET", "/index.html", "localhost:8080", EWebRoute::kFile},
        {"HEAD", "/app.js", "[::1]:8080", EWebRoute::kFile},
        {"GET", "/chart.min.js", "127.0.0.1:8080", EWebRoute::kFile},
        {"GET", "/style.css?v=2", "127.0.0.1:8080", EWebRoute::kFile},
        {"GET", "/events", "127.0.0.1:8080", EWebRoute::kEvents},
        {"GET", "/run.csv", "127.0.0.1:8080", EWebRoute::kCsv},
        {"GET", "/../etc/passwd", "127.0.0.1:8080", EWebRoute::kNotFound},
        {"GET", "/page/app.js", "127.0.0.1:8080", EWebRoute::kNotFound},
        {"GET", "/index.html/", "127.0.0.1:8080", EWebRoute::kNotFound},
        {"GET", "*", "127.0.0.1:8080", EWebRoute::kNotFound},
        {"POST", "/events", "127.0.0.1:8080", EWebRoute::kWrongMethod},
        {"PUT", "/", "127.0.0.1:8080", EWebRoute::kWrongMethod},
        {"DELETE", "/run.csv", "127.0.0.1:8080", EWebRoute::kWrongMethod},
        {"OPTIONS", "/", "127.0.0.1:8080", EWebRoute::kWrongMethod},
        {"get", "/", "127.0.0.1:8080", EWebRoute::kWrongMethod},
        // Under another name: a page of another site whose name was pointed here.
        {"GET", "/events", "evil.example:8080", EWebRoute::kWrongHost},
        {"GET", "/", "", EWebRoute::kWrongHost},
        // An absolute target names the view in its authority, which stands for the Host header.
        {"GET", "http://127.0.0.1:8080/run.csv", "", EWebRoute::kCsv},
        {"GET", "HTTP://LOCALHOST:8080", "evil.example:8080", EWebRoute::kFile},
        {"GET", "http://[::1]:8080?x=1", "", EWebRoute::kFile},
        {"GET", "http://evil.example:8080/run.csv", "127.0.0.1:8080", EWebRoute::kWrongHost},
        {"GET", "http://127.0.0.1:8080@evil.example/", "", EWebRoute::kWrongHost},
        {"GET", "https://127.0.0.1:8080/", "127.0.0.1:8080", EWebRoute::kNotFound},
    };
    const CWebAccess access("127.0.0.1", 8080, "velunor-bench");
    for (const Row& row : aRows) {
        SCOPED_TRACE(std::string(row.pszMethod) + " " + row.pszTarget + " Host: " + row.pszHost);
        const CWebRouting routing =
            RouteWebRequest(row.pszMethod, row.pszTarget, row.pszHost, access, "127.0.0.1");
        EXPECT_EQ(routing.m_eRoute, row.eRoute);
        if (routing.m_eRoute == EWebRoute::kFile) {
            ASSERT_NE(routing.m_pFile, nullptr);
            EXPECT_GT(routing.m_pFile->m_nSize, 0u);
        }
    }
    EXPECT_STREQ(RouteWebRequest("GET", "/", "localhost:8080", access, "127.0.0.1").m_pszContentType,
                 "text/html; charset=utf-8");
    EXPECT_STREQ(RouteWebRequest("GET", "/app.js", "localhost:8080", access, "127.0.0.1").m_pszContentType,
                 "text/javascript; charset=utf-8");
}

// A browser names the view as its address bar does: an address the view listens on (or, listening on
// every address, the one it was reached at), or a name only this machine answers to. Any other name may be
// another site's, pointed at this machine.
TEST(WebAccess, AnswersToTheAddressesItListensOnAndThisMachinesNamesOnly) {
    struct Row {
        const char* pszListen;
        unsigned short wPort;
        const char* pszAuthority;
        const char* pszReachedAt;
        bool bAllowed;
    };
    const Row aRows[] = {
        {"127.0.0.1", 8080, "127.0.0.1:8080", "127.0.0.1", true},
        {"127.0.0.1", 8080, "LocalHost:8080", "127.0.0.1", true},
        {"127.0.0.1", 8080, "[::1]:8080", "127.0.0.1", true},
        {"127.0.0.1", 8080, "[0:0:0:0:0:0:0:1]:8080", "127.0.0.1", true},
        {"127.0.0.1", 8080, "127.0.0.1:8081", "127.0.0.1", false},
        {"127.0.0.1", 8080, "127.0.0.1", "127.0.0.1", false},
        {"127.0.0.1", 8080, "127.0.0.1:", "127.0.0.1", false},
        {"127.0.0.1", 8080, "127.0.0.1:8080:1", "127.0.0.1", false},
        {"127.0.0.1", 8080, "[::1:8080", "127.0.0.1", false},
        {"127.0.0.1", 8080, "::1:8080", "127.0.0.1", false},
        {"127.0.0.1", 8080, "", "127.0.0.1", false},
        {"127.0.0.1", 8080, "evil.example:8080", "127.0.0.1", false},
        {"127.0.0.1", 8080, "localhost.evil.example:8080", "127.0.0.1", false},
        {"127.0.0.1", 8080, "mybox:8080", "127.0.0.1", false}, // its name is for other machines
        {"127.0.0.1", 80, "localhost", "127.0.0.1", true},     // a browser leaves port 80 out
        // Every address: the one the connection came in on, the machine's name, and loopback names when
        // it came in on loopback.
        {"0.0.0.0", 8080, "192.168.1.5:8080", "192.168.1.5", true},
        {"0.0.0.0", 8080, "0.0.0.0:8080", "192.168.1.5", true},
        {"0.0.0.0", 8080, "MYBOX:8080", "192.168.1.5", true},
        {"0.0.0.0", 8080, "evil.example:8080", "192.168.1.5", false},
        {"0.0.0.0", 8080, "10.0.0.9:8080", "192.168.1.5", false},
        {"0.0.0.0", 8080, "localhost:8080", "192.168.1.5", false},
        {"0.0.0.0", 8080, "localhost:8080", "127.0.0.1", true},
        {"::", 8080, "192.168.1.5:8080", "::ffff:192.168.1.5", true},
        {"::", 8080, "[FE80::1]:8080", "fe80::1", true},
        {"192.168.1.5", 8080, "192.168.1.5:8080", "192.168.1.5", true},
        {"192.168.1.5", 8080, "mybox:8080", "192.168.1.5", true},
        {"192.168.1.5", 8080, "[::1]:8080", "192.168.1.5", false},
        {"192.168.1.5", 8080, "rebound.example:8080", "192.168.1.5", false},
    };
    for (const Row& row : aRows) {
        SCOPED_TRACE(std::string(row.pszListen) + " " + row.pszAuthority + " reached at " + row.pszReachedAt);
        const CWebAccess access(row.pszListen, row.wPort, "MyBox");
        EXPECT_EQ(access.Allows(row.pszAuthority, row.pszReachedAt), row.bAllowed);
    }
    EXPECT_TRUE(CWebAccess("127.0.0.1", 1, "").Loopback());
    EXPECT_TRUE(CWebAccess("::1", 1, "").Loopback());
    EXPECT_FALSE(CWebAccess("0.0.0.0", 1, "").Loopback());
    EXPECT_FALSE(CWebAccess("0.0.0.0", 8080, "").Allows(":8080", "192.168.1.5")); // no name, none known
    // Off loopback the run says at its start that other machines reach the view, and by what.
    EXPECT_EQ(
        WebReachNotice("0.0.0.0", 8080, "mybox"),
        "the live view listens on port 8080 of every address of this machine and is reachable from other "
        "machines at http://ADDRESS:8080/ or by this machine's name (http://mybox:8080/): whoever reaches it "
        "sees the run; there is no login and no encryption");
    EXPECT_EQ(
        WebReachNotice("[fe80::1]", 80, ""),
        "the live view at http://[fe80::1]:80/ is reachable from other machines: whoever reaches it sees the "
        "run; there is no login and no encryption");
}

// Each peer its share, and a place still waiting for its request is the first to go.
TEST(WebAdmission, GivesEachPeerAShareAndTakesPlacesFromSlowRequestsBeforeRefusing) {
    CWebAdmission admission(4, 3);
    const CWebAdmission::CVerdict a1 = admission.Arrive("a", true);
    const CWebAdmission::CVerdict a2 = admission.Arrive("a", true);
    const CWebAdmission::CVerdict a3 = admission.Arrive("a", false);
    ASSERT_TRUE(a1.m_bAdmitted && a2.m_bAdmitted && a3.m_bAdmitted);
    EXPECT_EQ(a1.m_qwEvicted + a2.m_qwEvicted + a3.m_qwEvicted, 0u);
    // "a" is at its share: it makes room among its own, the oldest still sending its request first.
    const CWebAdmission::CVerdict a4 = admission.Arrive("a", true);
    EXPECT_TRUE(a4.m_bAdmitted);
    EXPECT_EQ(a4.m_qwEvicted, a1.m_qwPlace);
    const CWebAdmission::CVerdict b1 = admission.Arrive("b", false);
    EXPECT_TRUE(b1.m_bAdmitted);
    EXPECT_EQ(b1.m_qwEvicted, 0u);
    EXPECT_EQ(admission.Count(), 4u);
    // Full: the busiest peer's oldest slow request makes room for a newcomer.
    const CWebAdmission::CVerdict c1 = admission.Arrive("c", true);
    EXPECT_TRUE(c1.m_bAdmitted);
    EXPECT_EQ(c1.m_qwEvicted, a2.m_qwPlace);
    admission.Settle(a4.m_qwPlace);
    admission.Leave(b1.m_qwPlace);
    const CWebAdmission::CVerdict a5 = admission.Arrive("a", true);
    EXPECT_TRUE(a5.m_bAdmitted); // a free place, and "a" held two
    EXPECT_EQ(a5.m_qwEvicted, 0u);
    admission.Settle(a5.m_qwPlace);
    // "a" at its share has none of its own left to give: refused, though "c" still sends its request.
    EXPECT_FALSE(admission.Arrive("a", true).m_bAdmitted);
    // Full with one slow request ("c"): a new peer takes it; then every place is kept and more are refused.
    const CWebAdmission::CVerdict d1 = admission.Arrive("d", false);
    EXPECT_TRUE(d1.m_bAdmitted);
    EXPECT_EQ(d1.m_qwEvicted, c1.m_qwPlace);
    EXPECT_FALSE(admission.Arrive("e", true).m_bAdmitted);
    // A place given up is not given back twice.
    admission.Leave(c1.m_qwPlace);
    EXPECT_EQ(admission.Count(), 4u);
    admission.Leave(d1.m_qwPlace);
    EXPECT_TRUE(admission.Arrive("e", true).m_bAdmitted);
}
