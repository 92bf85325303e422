// Control bytes from outside never reach a terminal as they are.
#include "tools/common/PrintableText.h"

#include <gtest/gtest.h>

#include <string>

// A control byte becomes \x and two lower-case hex digits. Backslashes are doubled so that the
// four typed characters \x1b cannot be mistaken for an escaped control byte.
TEST(PrintableText, ShowsControlBytesAndKeepsTheRest) {
    struct Row {
        const char* pszLegend;
        // Not a char pointer, since the row with a NUL inside would end there; it passes its
        // length of 3 explicitly.
        std::string strIn;
        std::string strOut;
    };
    const Row rows[] = {
        {"plain text passes", "velunor-host 2.0", "velunor-host 2.0"},
        {"escape, the start of a terminal sequence", "\x1b[2J", "\\x1b[2J"},
        {"bell, and a title set", "\x1b]0;x\x07", "\\x1b]0;x\\x07"},
        {"line ends cannot forge a line", "a\r\nrecord #0", "a\\x0d\\x0arecord #0"},
        {"delete", "\x7f", "\\x7f"},
        {"a NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"a backslash stays unambiguous", "\\x1b", "\\\\x1b"},
        {"UTF-8 passes", "20 \xc2\xb0", "20 \xc2\xb0"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PrintableText(row.strIn), row.strOut) << row.pszLegend;
    }
}
