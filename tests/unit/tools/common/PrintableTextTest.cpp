// Control bytes from outside never reach a terminal as they are.
#include "tools/common/PrintableText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A reader's way back: \\ is a backslash, \xHH a byte, any other backslash itself.
std::string Unescape(const std::string& strText) {
    std::string strOut;
    for (size_t i = 0; i < strText.size(); ++i) {
        if (strText[i] == '\\' && i + 1 < strText.size() && strText[i + 1] == '\\') {
            strOut += '\\';
            ++i;
        } else if (strText[i] == '\\' && i + 3 < strText.size() && strText[i + 1] == 'x') {
            strOut += static_cast<char>(std::strtoul(strText.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            strOut += strText[i];
        }
    }
    return strOut;
}

} // namespace

TEST(PrintableText, ShowsControlBytesAndKeepsTheRest) {
    struct Row {
        const char* pszLegend;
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
        {"a registry key shows as it is", "HKEY_USERS\\.DEFAULT\\SOFTWARE\\Velunor",
         "HKEY_USERS\\.DEFAULT\\SOFTWARE\\Velunor"},
        {"a Windows path and a backslash at the end", "C:\\Users\\me\\", "C:\\Users\\me\\"},
        {"a backslash before x stays unambiguous", "\\x1b", "\\\\x1b"},
        {"two backslashes", "a\\\\b", "a\\\\\\b"},
        {"a backslash before a control byte", "\\\x1b", "\\\\\\x1b"},
        {"UTF-8 passes", "20 \xc2\xb0", "20 \xc2\xb0"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.strOut, PrintableText(row.strIn)) << row.pszLegend;
        EXPECT_EQ(row.strIn, Unescape(PrintableText(row.strIn))) << row.pszLegend << ": reads back";
    }
}
