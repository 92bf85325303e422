// The status line as the line writer draws it on a terminal: never as wide as the terminal (which would
// wrap it), never cut inside a character.
#include "tools/velunor-host/LineWriter.h"

#include <gtest/gtest.h>

TEST(LineWriter, FitsTheStatusLineToTheTerminalLeavingTheLastColumnFree) {
    const std::string strLine = "status     100 frames/s, 4.0 records/s, 0 missing, kernel drops 0";
    const struct {
        std::string strLine;
        size_t nColumns;
        std::string strExpected;
    } cases[] = {
        {strLine, 80, strLine},
        {strLine, 40, strLine.substr(0, 39)},
        {strLine, strLine.size() + 1, strLine},
        {strLine, strLine.size(), strLine.substr(0, strLine.size() - 1)},
        {strLine, 1, ""},
        {strLine, 0, ""},
        // "ü" is two bytes: a cut that would split it leaves it out whole.
        {"status \xc3\xbc", 9, "status "},
        {"status \xc3\xbc", 10, "status \xc3\xbc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.strExpected, CLineWriter::FitStatus(c.strLine, c.nColumns)) << c.nColumns;
    }
}
