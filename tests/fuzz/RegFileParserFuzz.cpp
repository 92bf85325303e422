// Arbitrary text through the settings file parser. Besides memory faults it stops when the contents break
// the parser's own promises, or when writing the parsed values back out as regedit would and parsing that
// again does not give the same keys and values.
#include "platform/posix/RegFileParser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Calls abort, which libFuzzer reports as a crash and keeps the input for. It does not depend on
// NDEBUG as assert does, so the checks also run in optimised builds.
void Require(bool bHolds, const char* pszWhat) {
    if (!bHolds) {
        std::fprintf(stderr, "RegFileParserFuzz: %s\n", pszWhat);
        std::abort();
    }
}

// Backslash and quote each get a backslash in front, so a\b"c becomes "a\\b\"c". Other bytes pass
// through unchanged.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// The values in regedit's own form, each as hex(type):bytes.
std::string Written(const CRegFile& file) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text = "REGEDIT4\r\n";
    // Headers come from values alone. The later comparison of keys therefore holds only if each
    // listed key has an entry here or is an ancestor of one.
    for (const auto& key : file.values) {
        text += "\r\n[" + key.first + "]\r\n";
        for (const auto& value : key.second) {
            // The empty name stands for a key's default value, which regedit writes as a bare @
            // and not as a quoted name.
            text += (value.first.empty() ? std::string("@") : Quoted(value.first)) + "=hex(";
            char szType[16];
            // The type goes out in hexadecimal without a prefix, so type 11 gives hex(b).
            std::snprintf(szType, sizeof(szType), "%x", static_cast<unsigned>(value.second.dwType));
            text += std::string(szType) + "):";
            // A value without data leaves nothing after the colon, and the parser has to take that
            // back as an empty value.
            for (size_t i = 0; i < value.second.data.size(); ++i) {
                text += (i == 0 ? "" : ",");
                text += kDigits[value.second.data[i] >> 4];
                text += kDigits[value.second.data[i] & 15];
            }
            text += "\r\n";
        }
    }
    return text;
}

// Checks one parse result on its own, before the round trip relies on it.
void CheckPromises(const CRegFile& file) {
    if (file.eStatus != ERegFileStatus::kParsed) {
        Require(file.keys.empty() && file.values.empty() && file.skippedLines.empty(),
                "contents without a header");
        Require((file.eStatus == ERegFileStatus::kEmpty) == (file.nHeaderLine == 0), "header line");
        return;
    }
    Require(file.nHeaderLine >= 1, "header line of a parsed file");
    // Starting from the header line makes one loop check two things: skipped lines lie after the
    // header, and they strictly rise, so 3, 3 fails as a duplicate.
    size_t nLast = file.nHeaderLine;
    for (const size_t nLine : file.skippedLines) {
        Require(nLine > nLast, "skipped lines out of order");
        nLast = nLine;
    }
    for (const auto& key : file.values) {
        Require(file.keys.count(key.first) == 1, "values of a key that is not listed");
        const std::vector<std::string> parts = RegSplitPath(key.first);
        // Splitting and joining again must give the same text, otherwise one key could be stored
        // under two spellings.
        Require(!parts.empty() && RegJoinPath(parts, parts.size()) == key.first,
                "a key path not in its form");
        bool bRoot = false;
        for (const char* pszRoot : kRegRootNames) {
            bRoot = bRoot || parts[0] == pszRoot;
        }
        Require(bRoot, "a key under no root");
        // Checks the proper prefixes only: for a\b\c these are a and a\b. The full path was
        // already looked up above.
        for (size_t i = 1; i < parts.size(); ++i) {
            Require(file.keys.count(RegJoinPath(parts, i)) == 1, "an ancestor not listed");
        }
        for (const auto& value : key.second) {
            Require(RegLower(value.first) == value.first, "a value name not lower-cased");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyInput, size_t nSize) {
    // The explicit size keeps zero bytes inside the input, where a plain C string would end at the
    // first one.
    const std::string text(reinterpret_cast<const char*>(pbyInput), nSize);
    const CRegFile file = ParseRegFile(text);
    CheckPromises(file);
    if (file.eStatus == ERegFileStatus::kParsed) {
        const CRegFile again = ParseRegFile(Written(file));
        // The first parse may skip lines of arbitrary input, but text made by Written has to be
        // read without skipping any.
        Require(again.eStatus == ERegFileStatus::kParsed && again.skippedLines.empty(),
                "written form not read");
        Require(again.values == file.values, "values differ after writing them out");
        Require(again.keys == file.keys, "keys differ after writing them out");
    }
    return 0;
}
