#include "tools/hostlib/PortCheck.h"

#include <gtest/gtest.h>

// The text goes into the library's Error(), which a host prints: a program named with control bytes by
// another user must not reach the host's terminal as such.
TEST(PortCheck, NamesTheOtherProgramsWithTheirNamesMadePrintable) {
    const struct {
        const char* pszLegend;
        std::vector<CPortSharer> sharers;
        uint32_t dwUnknown;
        const char* pszText;
    } cases[] = {
        {"nobody", {}, 0, ""},
        {"only sockets of unseen owners", {}, 2, "2 socket(s) of a program that cannot be seen"},
        {"a name that would clear the screen", {{7, "nc\x1b[2J"}}, 0, "pid 7 (nc\\x1b[2J)"},
        {"named, unnamed and unseen",
         {{7, "nc"}, {8, ""}},
         1,
         "pid 7 (nc), pid 8 and 1 socket(s) of a program that cannot be seen"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.pszText, PortSharersText(c.sharers, c.dwUnknown)) << c.pszLegend;
    }
}
