// Read-only registry keys taken from a regedit export (REGEDIT4, or the version 5 header) named by
// $VELUNOR_REGISTRY. The file is read each time a key is opened, and the key keeps what it saw then.
#include "WinApi.h"
#include "platform/Immortal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct RegValue {
    DWORD dwType = REG_NONE;
    std::vector<BYTE> data;
};

// Value names lower-cased; the default value is "".
typedef std::map<std::string, RegValue> ValueMap;

} // namespace

// What an HKEY from RegOpenKeyExA points at.
struct VelunorRegKey {
    std::string path; // lower-cased, components joined by '\'
    ValueMap values;
};

namespace {

const char* const kRootNames[] = {"hkey_classes_root", "hkey_current_user", "hkey_local_machine",
                                  "hkey_users"};
constexpr uintptr_t kFirstPredefined = 0x80000000u;
constexpr uintptr_t kLastPredefined = 0x80000006u; // HKEY_DYN_DATA

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

std::string Trim(const std::string& text) {
    const char* const kSpace = " \t\r\n";
    const size_t nFirst = text.find_first_not_of(kSpace);
    if (nFirst == std::string::npos) {
        return std::string();
    }
    return text.substr(nFirst, text.find_last_not_of(kSpace) - nFirst + 1);
}

bool IsPredefined(HKEY hKey) {
    const uintptr_t uValue = reinterpret_cast<uintptr_t>(hKey);
    return uValue >= kFirstPredefined && uValue <= kLastPredefined;
}

// The lower-cased path of a predefined root, or nothing for one that a file cannot name.
std::optional<std::string> RootPath(HKEY hKey) {
    const uintptr_t uIndex = reinterpret_cast<uintptr_t>(hKey) - kFirstPredefined;
    if (!IsPredefined(hKey) || uIndex >= std::size(kRootNames)) {
        return std::nullopt;
    }
    return std::string(kRootNames[uIndex]);
}

// Splits on '\', drops empty components (doubled or trailing separators) and lower-cases.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(Lower(path));
    while (std::getline(stream, part, '\\')) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

std::string JoinPath(const std::vector<std::string>& parts, size_t nCount) {
    std::string path;
    for (size_t i = 0; i < nCount; ++i) {
        path += (i == 0 ? "" : "\\") + parts[i];
    }
    return path;
}

// ---- the file ------------------------------------------------------------------------------------------

struct RegFile {
    std::set<std::string> keys;             // every key the file names, and all their ancestors
    std::map<std::string, ValueMap> values; // by key path
};

// regedit writes version 5 files as UTF-16LE with a byte order mark; keep their ASCII and encode the rest
// as UTF-8 so that names still compare.
std::string DecodeText(const std::string& raw) {
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF &&
        static_cast<unsigned char>(raw[1]) == 0xFE) {
        std::string text;
        for (size_t i = 2; i + 1 < raw.size(); i += 2) {
            const unsigned uUnit = static_cast<unsigned char>(raw[i]) |
                                   (static_cast<unsigned>(static_cast<unsigned char>(raw[i + 1])) << 8);
            if (uUnit < 0x80) {
                text += static_cast<char>(uUnit);
            } else if (uUnit < 0x800) {
                text += static_cast<char>(0xC0 | (uUnit >> 6));
                text += static_cast<char>(0x80 | (uUnit & 0x3F));
            } else {
                text += static_cast<char>(0xE0 | (uUnit >> 12));
                text += static_cast<char>(0x80 | ((uUnit >> 6) & 0x3F));
                text += static_cast<char>(0x80 | (uUnit & 0x3F));
            }
        }
        return text;
    }
    if (raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        return raw.substr(3);
    }
    return raw;
}

// Reads a quoted string starting at text[nPos] == '"' with regedit's \\ and \" escapes; on success nPos is
// just past the closing quote.
bool ParseQuoted(const std::string& text, size_t& nPos, std::string& result) {
    if (nPos >= text.size() || text[nPos] != '"') {
        return false;
    }
    result.clear();
    for (size_t i = nPos + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            nPos = i + 1;
            return true;
        }
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            result += text[++i];
        } else {
            result += c;
        }
    }
    return false;
}

bool ParseHexDigits(const std::string& text, size_t nMaxDigits, DWORD& dwValue) {
    if (text.empty() || text.size() > nMaxDigits) {
        return false;
    }
    dwValue = 0;
    for (const char c : text) {
        unsigned uDigit;
        if (c >= '0' && c <= '9') {
            uDigit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            uDigit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            uDigit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        dwValue = (dwValue << 4) | uDigit;
    }
    return true;
}

// "01,02,ff" (a trailing comma is what a joined continuation may leave); "" is no bytes.
bool ParseHexBytes(const std::string& text, std::vector<BYTE>& bytes) {
    bytes.clear();
    std::string body = Trim(text);
    if (!body.empty() && body.back() == ',') {
        body.pop_back();
    }
    if (Trim(body).empty()) {
        return true;
    }
    std::istringstream stream(body);
    std::string item;
    while (std::getline(stream, item, ',')) {
        DWORD dwByte = 0;
        if (!ParseHexDigits(Trim(item), 2, dwByte)) {
            return false;
        }
        bytes.push_back(static_cast<BYTE>(dwByte));
    }
    return true;
}

// The part after '=' of a value line.
bool ParseData(const std::string& text, RegValue& value) {
    const std::string data = Trim(text);
    if (!data.empty() && data[0] == '"') {
        size_t nPos = 0;
        std::string result;
        if (!ParseQuoted(data, nPos, result) || !Trim(data.substr(nPos)).empty()) {
            return false;
        }
        value.dwType = REG_SZ;
        value.data.assign(result.begin(), result.end());
        value.data.push_back(0);
        return true;
    }
    const std::string lower = Lower(data);
    if (lower.compare(0, 6, "dword:") == 0) {
        DWORD dwNumber = 0;
        if (!ParseHexDigits(Trim(data.substr(6)), 8, dwNumber)) {
            return false;
        }
        value.dwType = REG_DWORD;
        value.data = {static_cast<BYTE>(dwNumber), static_cast<BYTE>(dwNumber >> 8),
                      static_cast<BYTE>(dwNumber >> 16), static_cast<BYTE>(dwNumber >> 24)};
        return true;
    }
    if (lower.compare(0, 4, "hex:") == 0) {
        value.dwType = REG_BINARY;
        return ParseHexBytes(data.substr(4), value.data);
    }
    if (lower.compare(0, 4, "hex(") == 0) {
        const size_t nClose = data.find("):", 4);
        return nClose != std::string::npos && ParseHexDigits(data.substr(4, nClose - 4), 8, value.dwType) &&
               ParseHexBytes(data.substr(nClose + 2), value.data);
    }
    return false; // includes the "=-" of a deletion, which a read-only snapshot has no use for
}

// The key path of a "[...]" line, or nothing for a malformed one or a deletion ("[-...]").
std::optional<std::string> ParseKeyLine(const std::string& line) {
    if (line.size() < 2 || line.back() != ']' || line[1] == '-') {
        return std::nullopt;
    }
    const std::vector<std::string> parts = SplitPath(line.substr(1, line.size() - 2));
    if (parts.empty() ||
        std::find(std::begin(kRootNames), std::end(kRootNames), parts[0]) == std::end(kRootNames)) {
        return std::nullopt;
    }
    return JoinPath(parts, parts.size());
}

// Reads the name of a value line ("Name"=data, or @=data for the default value) and returns where its data
// starts, or npos for a line that is no value line.
size_t DataStart(const std::string& line, std::string& name) {
    size_t nPos = 0;
    if (line[0] == '@') {
        name.clear();
        nPos = 1;
    } else if (!ParseQuoted(line, nPos, name)) {
        return std::string::npos;
    }
    while (nPos < line.size() && (line[nPos] == ' ' || line[nPos] == '\t')) {
        ++nPos;
    }
    return nPos < line.size() && line[nPos] == '=' ? nPos + 1 : std::string::npos;
}

bool IsHexValueLine(const std::string& line) {
    std::string name;
    const size_t nStart = DataStart(line, name);
    return nStart != std::string::npos && Lower(Trim(line.substr(nStart))).compare(0, 3, "hex") == 0;
}

bool ParseValueLine(const std::string& line, std::string& name, RegValue& value) {
    const size_t nStart = DataStart(line, name);
    return nStart != std::string::npos && ParseData(line.substr(nStart), value);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(Trim(line));
    }
    return lines;
}

bool IsHeader(const std::string& line) {
    return line == "REGEDIT4" || line == "Windows Registry Editor Version 5.00";
}

RegFile ParseFile(const std::string& text) {
    RegFile file;
    const std::vector<std::string> lines = SplitLines(DecodeText(text));
    size_t nLine = 0;
    while (nLine < lines.size() && lines[nLine].empty()) {
        ++nLine;
    }
    if (nLine == lines.size() || !IsHeader(lines[nLine])) {
        return file; // not a regedit file
    }
    std::optional<std::string> currentKey;
    for (++nLine; nLine < lines.size(); ++nLine) {
        std::string line = lines[nLine];
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            currentKey = ParseKeyLine(line);
            if (currentKey) {
                const std::vector<std::string> parts = SplitPath(*currentKey);
                for (size_t i = 1; i <= parts.size(); ++i) {
                    file.keys.insert(JoinPath(parts, i));
                }
                file.values[*currentKey];
            }
            continue;
        }
        // Binary data runs on over lines that end in a backslash.
        if (IsHexValueLine(line)) {
            while (!line.empty() && line.back() == '\\' && nLine + 1 < lines.size()) {
                line.pop_back();
                line += lines[++nLine];
            }
        }
        std::string name;
        RegValue value;
        if (currentKey && ParseValueLine(line, name, value)) {
            file.values[*currentKey][Lower(name)] = std::move(value);
        }
    }
    return file;
}

// The file named by $VELUNOR_REGISTRY, or nothing when there is none to read.
std::optional<RegFile> LoadFile() {
    const char* const pszPath = std::getenv("VELUNOR_REGISTRY");
    if (pszPath == nullptr || *pszPath == '\0') {
        return std::nullopt;
    }
    std::ifstream stream(pszPath, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) {
        return std::nullopt;
    }
    return ParseFile(text);
}

std::optional<RegValue> FindValue(const RegFile& file, const std::string& path, const std::string& name) {
    const auto key = file.values.find(path);
    if (key == file.values.end()) {
        return std::nullopt;
    }
    const auto found = key->second.find(name);
    return found != key->second.end() ? std::optional<RegValue>(found->second) : std::nullopt;
}

// ---- handles -------------------------------------------------------------------------------------------

// The keys handed out and not yet closed, so that a stale or foreign handle is refused, not followed.
class OpenKeys {
public:
    HKEY Add(std::unique_ptr<VelunorRegKey> pKey) {
        std::lock_guard<std::mutex> lock(m_mutex);
        HKEY hKey = pKey.get();
        m_keys.emplace(hKey, std::move(pKey));
        return hKey;
    }

    bool Remove(HKEY hKey) {
        std::unique_ptr<VelunorRegKey> pKey; // freed after the lock is released
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_keys.find(hKey);
        if (it == m_keys.end()) {
            return false;
        }
        pKey = std::move(it->second);
        m_keys.erase(it);
        return true;
    }

    // Copies out what the caller needs under the lock, so that another thread may close the key meanwhile.
    bool Path(HKEY hKey, std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_keys.find(hKey);
        if (it == m_keys.end()) {
            return false;
        }
        path = it->second->path;
        return true;
    }

    bool Value(HKEY hKey, const std::string& name, std::optional<RegValue>& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_keys.find(hKey);
        if (it == m_keys.end()) {
            return false;
        }
        const auto found = it->second->values.find(name);
        value = found != it->second->values.end() ? std::optional<RegValue>(found->second) : std::nullopt;
        return true;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<HKEY, std::unique_ptr<VelunorRegKey>> m_keys;
};

OpenKeys& Keys() {
    return ImmortalInstance<OpenKeys>();
}

// The rights that change a key; everything else (reading, enumerating, notification, READ_CONTROL,
// SYNCHRONIZE, MAXIMUM_ALLOWED, GENERIC_READ/EXECUTE) is granted.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                0x00010000u /* DELETE */ | 0x00040000u /* WRITE_DAC */ |
                                0x00080000u /* WRITE_OWNER */ | 0x40000000u /* GENERIC_WRITE */ |
                                0x10000000u /* GENERIC_ALL */;

} // namespace

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR pszSubKey, DWORD /*dwOptions*/, REGSAM samDesired, PHKEY phkResult) {
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    std::string basePath;
    if (IsPredefined(hKey)) {
        const std::optional<std::string> root = RootPath(hKey);
        if (!root) {
            return ERROR_FILE_NOT_FOUND;
        }
        basePath = *root;
    } else if (hKey == nullptr || !Keys().Path(hKey, basePath)) {
        return ERROR_INVALID_HANDLE;
    }
    const std::string subKey = pszSubKey != nullptr ? pszSubKey : "";
    const std::vector<std::string> subParts = SplitPath(subKey);
    // Windows hands back the predefined handle itself for the root.
    if (subParts.empty() && IsPredefined(hKey)) {
        if ((samDesired & kWriteRights) != 0) {
            return ERROR_ACCESS_DENIED;
        }
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    const std::string path =
        subParts.empty() ? basePath : basePath + "\\" + JoinPath(subParts, subParts.size());

    const std::optional<RegFile> file = LoadFile();
    if (!file || file->keys.count(path) == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    if ((samDesired & kWriteRights) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    auto pKey = std::make_unique<VelunorRegKey>();
    pKey->path = path;
    const auto values = file->values.find(path);
    if (values != file->values.end()) {
        pKey->values = values->second;
    }
    *phkResult = Keys().Add(std::move(pKey));
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR pszValueName, LPDWORD pReserved, LPDWORD pdwType, LPBYTE pbyData,
                         LPDWORD pcbData) {
    if (pReserved != nullptr || (pbyData != nullptr && pcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::string name = Lower(pszValueName != nullptr ? pszValueName : "");
    std::optional<RegValue> value;
    if (IsPredefined(hKey)) {
        // A root has no snapshot of its own; it reads the file now.
        const std::optional<std::string> root = RootPath(hKey);
        const std::optional<RegFile> file = root ? LoadFile() : std::nullopt;
        value = file ? FindValue(*file, *root, name) : std::nullopt;
    } else if (hKey == nullptr || !Keys().Value(hKey, name, value)) {
        return ERROR_INVALID_HANDLE;
    }
    if (!value) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (pdwType != nullptr) {
        *pdwType = value->dwType;
    }
    const DWORD cbNeeded = static_cast<DWORD>(value->data.size());
    if (pbyData == nullptr) {
        if (pcbData != nullptr) {
            *pcbData = cbNeeded;
        }
        return ERROR_SUCCESS;
    }
    if (*pcbData < cbNeeded) {
        *pcbData = cbNeeded;
        return ERROR_MORE_DATA;
    }
    if (cbNeeded != 0) {
        std::memcpy(pbyData, value->data.data(), cbNeeded);
    }
    *pcbData = cbNeeded;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (IsPredefined(hKey)) {
        return ERROR_SUCCESS;
    }
    return Keys().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
