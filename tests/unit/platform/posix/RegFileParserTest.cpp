// The regedit text format, parsed in memory: what the parser makes of each text, as keys and values.
#include "platform/posix/RegFileParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The key that most cases look up, without its root: the lookup puts HKEY_USERS in front. kKeyLine
// is the same key as a bracketed line of the file, so the two must change together or the cases no
// longer find what they wrote.
const char* const kKey = ".DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor";
const std::string kKeyLine = "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor]";

typedef std::vector<uint8_t> Bytes;

// The bytes a string value is expected to hold: its characters and one terminating zero, so
// Text("b") gives {0x62, 0}.
Bytes Text(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// The expected types under their Windows names. REG_EXPAND_SZ is a plain 2, the same number that
// stands in hex(2) in the text.
const uint32_t REG_SZ = kRegTypeSz;
const uint32_t REG_EXPAND_SZ = 2;
const uint32_t REG_BINARY = kRegTypeBinary;
const uint32_t REG_DWORD = kRegTypeDword;

// Each case is parsed on its own and then looked up twice: the path in the set of keys, and the
// name among the values of that path. The two are judged separately because a key can exist
// without holding the value asked for.
TEST(RegFileParser, ValuesAreReadAsRegeditWritesThem) {
    // kNoValue means that the key is there but the value is not; kNoKey means that the path itself
    // is absent. Type and data are compared for kFound alone, which is why the other rows carry 0
    // and {}.
    enum Outcome { kFound, kNoValue, kNoKey };
    struct Case {
        const char* pszLegend;
        std::string contents;
        const char* pszKey;  // under HKEY_USERS
        const char* pszName; // value name, nullptr for the default value
        Outcome outcome;
        uint32_t dwType;
        Bytes data;
    };
    // Header, blank line and key line, so that a case built on it adds just the lines it is about.
    // Cases about the header or the key line spell out their whole text instead.
    const std::string head = "REGEDIT4\n\n" + kKeyLine + "\n";
    // The case of 17 bytes expects all of these, the case of 16 all but the last. The last is 0xFF
    // and not 16, so a byte lost or repeated at the end of the continued lines shows in the
    // comparison.
    const Bytes bytes17 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xFF};
    const Case cases[] = {
        {"a string, its size counting the terminating zero", head + "\"Address\"=\"127.0.0.1\"\n", kKey,
         "Address", kFound, REG_SZ, Text("127.0.0.1")},
        {"backslash and quote escapes in a string",
         head + R"("Path"="C:\\Velunor \"VC\"\\")"
                "\n",
         kKey, "Path", kFound, REG_SZ, Text(R"(C:\Velunor "VC"\)")},
        {"an empty string is one zero byte", head + "\"Empty\"=\"\"\n", kKey, "Empty", kFound, REG_SZ, {0}},
        {"a dword is four bytes, least significant first",
         head + "\"Port\"=dword:0000abcd\n",
         kKey,
         "Port",
         kFound,
         REG_DWORD,
         {0xCD, 0xAB, 0, 0}},
        {"dword digits in upper case and fewer than eight",
         head + "\"Port\"=dword:1F\n",
         kKey,
         "Port",
         kFound,
         REG_DWORD,
         {0x1F, 0, 0, 0}},
        {"hex with no bytes", head + "\"Blob\"=hex:\n", kKey, "Blob", kFound, REG_BINARY, {}},
        {"hex of 2 bytes", head + "\"Blob\"=hex:0f,a0\n", kKey, "Blob", kFound, REG_BINARY, {0x0F, 0xA0}},
        {"hex of 4 bytes",
         head + "\"Blob\"=hex:01,02,03,04\n",
         kKey,
         "Blob",
         kFound,
         REG_BINARY,
         {1, 2, 3, 4}},
        {"hex of 5 bytes",
         head + "\"Blob\"=hex:01,02,03,04,05\n",
         kKey,
         "Blob",
         kFound,
         REG_BINARY,
         {1, 2, 3, 4, 5}},
        {"hex of 16 bytes on one line",
         head + "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\n", kKey, "Blob", kFound,
         REG_BINARY, Bytes(bytes17.begin(), bytes17.end() - 1)},
        {"hex of 17 bytes over continuation lines",
         head + "\"Blob\"=hex:00,01,02,03,04,05,06,07,\\\n  08,09,0a,0b,0c,0d,\\\n  0e,0f,ff\n", kKey, "Blob",
         kFound, REG_BINARY, bytes17},
        {"hex(N) carries type N, in hex",
         head + "\"Wide\"=hex(b):01,00,00,00,00,00,00,00\n",
         kKey,
         "Wide",
         kFound,
         11,
         {1, 0, 0, 0, 0, 0, 0, 0}},
        {"hex(2) is an expandable string",
         head + "\"Expand\"=hex(2):25,00\n",
         kKey,
         "Expand",
         kFound,
         REG_EXPAND_SZ,
         {0x25, 0}},
        {"@ is the default value, read with a null name", head + "@=\"default\"\n", kKey, nullptr, kFound,
         REG_SZ, Text("default")},
        {"@ is the default value, read with an empty name",
         head + "@=dword:00000002\n",
         kKey,
         "",
         kFound,
         REG_DWORD,
         {2, 0, 0, 0}},
        {"key and value names ignore case",
         "REGEDIT4\n[hkey_users\\.default\\software\\norveck\\5817\\VELUNOR]\n\"PORT\"=dword:00000007\n",
         ".Default\\Software\\Norveck\\5817\\velunor",
         "port",
         kFound,
         REG_DWORD,
         {7, 0, 0, 0}},
        {"CRLF line ends, comments and blank lines",
         "REGEDIT4\r\n\r\n; settings\r\n" + kKeyLine + "\r\n; the port\r\n\r\n\"Port\"=dword:00000009\r\n",
         kKey,
         "Port",
         kFound,
         REG_DWORD,
         {9, 0, 0, 0}},
        {"the version 5 header", "Windows Registry Editor Version 5.00\n\n" + kKeyLine + "\n\"A\"=\"b\"\n",
         kKey, "A", kFound, REG_SZ, Text("b")},
        {"malformed lines are skipped and the values after them still count",
         head + "garbage\n\"Bad\"=dword:123456789\n\"Worse\"=hex:1,zz\n\"Open\"=\"unterminated\n"
                "\"Port\"=dword:00000005\n",
         kKey,
         "Port",
         kFound,
         REG_DWORD,
         {5, 0, 0, 0}},
        {"a dword with nine digits is malformed",
         head + "\"Bad\"=dword:123456789\n",
         kKey,
         "Bad",
         kNoValue,
         0,
         {}},
        {"bad hex is malformed", head + "\"Bad\"=hex:01,zz\n", kKey, "Bad", kNoValue, 0, {}},
        {"text after a string is malformed", head + "\"Bad\"=\"a\" b\n", kKey, "Bad", kNoValue, 0, {}},
        {"a later line for the same key adds to it",
         head + "\"A\"=dword:00000001\n[HKEY_USERS\\Other]\n\"B\"=dword:00000002\n" + kKeyLine +
             "\n\"C\"=dword:00000003\n",
         kKey,
         "C",
         kFound,
         REG_DWORD,
         {3, 0, 0, 0}},
        {"values after a malformed key line belong to no key",
         head + "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor\n\"Stray\"=dword:00000001\n",
         kKey,
         "Stray",
         kNoValue,
         0,
         {}},
        {"a missing value", head + "\"Port\"=dword:00000001\n", kKey, "Address", kNoValue, 0, {}},
        {"a missing key",
         head + "\"Port\"=dword:00000001\n",
         ".DEFAULT\\SOFTWARE\\NORVECK\\5817\\Other",
         "Port",
         kNoKey,
         0,
         {}},
        {"a key that only a deeper key implies exists",
         head,
         ".DEFAULT\\SOFTWARE\\NORVECK",
         "Port",
         kNoValue,
         0,
         {}},
        {"a file without the header has no keys",
         "; settings\n" + kKeyLine + "\n\"Port\"=dword:00000001\n",
         kKey,
         "Port",
         kNoKey,
         0,
         {}},
        {"an unknown root names no key",
         "REGEDIT4\n[HKEY_NOWHERE\\.DEFAULT]\n\"A\"=\"b\"\n",
         ".DEFAULT",
         "A",
         kNoKey,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        const CRegFile file = ParseRegFile(c.contents);
        // The path goes through the parser's own helpers so that it has the form used in file.keys
        // and file.values, where names are in lower case. That is how the row asking for
        // ".Default\\Software" finds a key written as ".default\\software".
        const std::string path = RegJoinPath(RegSplitPath(std::string("HKEY_USERS\\") + c.pszKey), 99);
        // Existence is read from file.keys and not from file.values, because a parent such as
        // .DEFAULT\SOFTWARE\NORVECK counts as a key although no value line stands under it.
        const bool bKey = file.keys.count(path) != 0;
        EXPECT_EQ(bKey, c.outcome != kNoKey);
        const auto values = file.values.find(path);
        // Stays null both when the path has no entry in file.values and when the entry lacks the
        // name. Otherwise it points into file, so it must not outlive this round of the loop.
        const CRegValue* pValue = nullptr;
        if (values != file.values.end()) {
            // The default value is stored under the empty name, so a null name is turned into ""
            // and finds what an @ line set. Other names are lowered to match the stored form:
            // "Port" is looked up as "port".
            const auto found = values->second.find(RegLower(c.pszName != nullptr ? c.pszName : ""));
            pValue = found != values->second.end() ? &found->second : nullptr;
        }
        // A fatal check: a mismatch here ends the whole test, and the remaining cases do not run.
        // The checks around it let the loop go on.
        ASSERT_EQ(pValue != nullptr, c.outcome == kFound);
        if (pValue != nullptr) {
            EXPECT_EQ(pValue->dwType, c.dwType);
            EXPECT_EQ(pValue->data, c.data);
        }
    }
}

TEST(RegFileParser, Utf16FilesFromRegeditAreRead) {
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n" + kKeyLine + "\r\n\"Name\"=\"Gr\xC3\xBC\"\r\n";
    // The same text as UTF-16LE with its byte order mark; the one non-ASCII character is U+00FC.
    std::string wide = "\xFF\xFE";
    // Widens the text one character at a time. An ASCII byte becomes itself and a zero; the UTF-8
    // pair C3 BC becomes the single unit FC 00, and the extra step of i passes over BC. Another
    // non-ASCII character in the text would need its own branch.
    for (size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) == 0xC3) {
            // The length is given because the literal holds a zero byte. Without it the string
            // would end after FC, and each later unit would be shifted by one byte.
            wide += std::string("\xFC\x00", 2);
            ++i;
        } else {
            wide += text[i];
            wide += '\0';
        }
    }
    const CRegFile file = ParseRegFile(wide);
    // Fatal, because the at() calls below throw when the path or the name is missing.
    ASSERT_EQ(file.eStatus, ERegFileStatus::kParsed);
    const auto& values = file.values.at("hkey_users\\.default\\software\\norveck\\5817\\velunor");
    ASSERT_EQ(values.count("name"), 1u);
    // The data is expected back in UTF-8, C3 BC again, with a single zero at the end and not the
    // two bytes of a UTF-16 terminator.
    EXPECT_EQ(values.at("name").data, Text("Gr\xC3\xBC"));
}

// What a person is told about a file comes from these: whether there was a header, where, and which lines
// were passed over.
TEST(RegFileParser, StatusHeaderLineAndSkippedLines) {
    const struct {
        const char* pszLegend;
        // A std::string and not a C string, since contents may hold zero bytes. The binary case
        // starts with one and gives its length, 3 + 8 = 11; cut at that zero it would be an empty
        // text and test kEmpty instead.
        std::string contents;
        ERegFileStatus eStatus;
        // Counted from 1, with 0 when there is no text at all. In the kNoHeader cases it is 1, the
        // line where something other than the header stood.
        size_t nHeaderLine;
        std::vector<size_t> skipped;
    } cases[] = {
        {"no text at all", "", ERegFileStatus::kEmpty, 0, {}},
        {"blank lines only", "\r\n  \n\t\n", ERegFileStatus::kEmpty, 0, {}},
        {"a UTF-16 byte order mark and nothing else", "\xFF\xFE", ERegFileStatus::kEmpty, 0, {}},
        {"text that is no regedit file", "[settings]\nport=3100\n", ERegFileStatus::kNoHeader, 1, {}},
        {"the header after blank lines", "\n\nREGEDIT4\n", ERegFileStatus::kParsed, 3, {}},
        {"a header in other case is no header", "regedit4\n", ERegFileStatus::kNoHeader, 1, {}},
        {"binary bytes", std::string("\x00\x01\x02REGEDIT4", 11), ERegFileStatus::kNoHeader, 1, {}},
        {"unreadable lines are counted, blank lines and comments are not",
         "REGEDIT4\n\n; note\n" + kKeyLine + "\n\"Port\"=qword:1\n\"A\"=\"b\"\ngarbage\n",
         ERegFileStatus::kParsed,
         1,
         {5, 7}},
        {"a value before any key, a malformed key line and the value after it",
         "REGEDIT4\n\"Early\"=dword:1\n[HKEY_USERS\\x\n\"Stray\"=dword:2\n",
         ERegFileStatus::kParsed,
         1,
         {2, 3, 4}},
        {"a value continued over lines is skipped at its first line",
         "REGEDIT4\n" + kKeyLine + "\n\"Blob\"=hex:01,\\\n zz\n\"Next\"=dword:1\n",
         ERegFileStatus::kParsed,
         1,
         {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        const CRegFile file = ParseRegFile(c.contents);
        EXPECT_EQ(file.eStatus, c.eStatus);
        EXPECT_EQ(file.nHeaderLine, c.nHeaderLine);
        // Compares order as well as content, so the skipped lines must be listed as they come in
        // the file, each once.
        EXPECT_EQ(file.skippedLines, c.skipped);
    }
}

} // namespace
