// The REGEDIT4 text format (and regedit's version 5 header, UTF-16 or not), read into keys and values.
// Pure: text in, contents out; no files, no handles, no OS types, so that it runs in memory in tests and
// under a fuzzer on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// The registry value types, numbered as Windows numbers them.
constexpr uint32_t kRegTypeNone = 0;
constexpr uint32_t kRegTypeSz = 1;
constexpr uint32_t kRegTypeBinary = 3;
constexpr uint32_t kRegTypeDword = 4;

struct CRegValue {
    uint32_t dwType = kRegTypeNone;
    std::vector<uint8_t> data;
};

inline bool operator==(const CRegValue& left, const CRegValue& right) {
    return left.dwType == right.dwType && left.data == right.data;
}

// Value names lower-cased; the default value is "".
typedef std::map<std::string, CRegValue> RegValueMap;

enum class ERegFileStatus {
    kParsed,   // the header was found; keys and values hold what the file names
    kEmpty,    // nothing but blank lines
    kNoHeader, // the first line that is not blank is no regedit header
};

struct CRegFile {
    ERegFileStatus eStatus = ERegFileStatus::kEmpty;
    size_t nHeaderLine = 0;                    // 1-based line of the header, or of what stands in its place
    std::set<std::string> keys;                // every key the file names, and all their ancestors
    std::map<std::string, RegValueMap> values; // by key path
    std::vector<size_t> skippedLines;          // 1-based lines that are neither blank, comment, key nor value
};

// The roots a file may name, lower-cased, in the order of the predefined handles from HKEY_CLASSES_ROOT.
constexpr size_t kRegRootCount = 4;
extern const char* const kRegRootNames[kRegRootCount];

// Key paths as the file and the API compare them: lower-cased, components joined by '\'.
std::string RegLower(std::string text);
// Splits on '\', drops empty components (doubled or trailing separators) and lower-cases.
std::vector<std::string> RegSplitPath(const std::string& path);
std::string RegJoinPath(const std::vector<std::string>& parts, size_t nCount);

// Never fails: what cannot be read is reported in the result. Throws only std::bad_alloc.
CRegFile ParseRegFile(const std::string& text);
