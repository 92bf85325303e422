/*
 * Turns the text of a registry export into lower-case key paths and typed values, and notes the
 * numbers of the lines it could not use. ParseRegFile drives it: CLineReader hands over trimmed
 * lines, the header is checked first, then a key line sets the current key and the value lines
 * after it are stored there. DataStart splits off a value's name and ParseData turns the remainder
 * into a type and bytes. An empty text or a wrong header ends the parse early; a bad line later on
 * is noted and passed over.
 */
#include "RegFileParser.h"

#include <algorithm>
#include <iterator>
#include <optional>

// In lower case because ParseKeyLine compares them with parts that RegSplitPath has already
// lowered.
const char* const kRegRootNames[kRegRootCount] = {"hkey_classes_root", "hkey_current_user",
                                                  "hkey_local_machine", "hkey_users"};

// Changes ASCII letters alone, whatever the locale, so UTF-8 bytes pass through and the length
// stays the same. ParseData relies on that when it tests the lowered copy but cuts the original at
// the same offset.
std::string RegLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// Empty parts are dropped, so doubled, leading and trailing backslashes make no difference:
// "A\\B\" gives "a" and "b".
std::vector<std::string> RegSplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t nStart = 0;
    while (nStart < path.size()) {
        size_t nEnd = path.find('\\', nStart);
        if (nEnd == std::string::npos) {
            nEnd = path.size();
        }
        if (nEnd > nStart) {
            parts.push_back(RegLower(path.substr(nStart, nEnd - nStart)));
        }
        nStart = nEnd + 1;
    }
    return parts;
}

// Joins the first nCount parts, or all of them when there are fewer; ParseRegFile uses this to
// build the path of each ancestor key.
std::string RegJoinPath(const std::vector<std::string>& parts, size_t nCount) {
    std::string path;
    for (size_t i = 0; i < nCount && i < parts.size(); ++i) {
        path += (i == 0 ? "" : "\\") + parts[i];
    }
    return path;
}

namespace {

// Also takes off the "\r" that a Windows line end leaves after the split at "\n".
std::string Trim(const std::string& text) {
    const char* const kSpace = " \t\r\n";
    const size_t nFirst = text.find_first_not_of(kSpace);
    if (nFirst == std::string::npos) {
        return std::string();
    }
    return text.substr(nFirst, text.find_last_not_of(kSpace) - nFirst + 1);
}

// The file's lines one at a time, as std::getline would split them, so that the text is never held twice:
// regedit writes version 5 files as UTF-16LE with a byte order mark, whose ASCII is kept and the rest
// encoded as UTF-8 so that names still compare; a UTF-8 byte order mark is dropped.
class CLineReader {
public:
    // The text is held by reference and must outlive the reader.
    explicit CLineReader(const std::string& raw) : m_raw(raw) {
        if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF &&
            static_cast<unsigned char>(raw[1]) == 0xFE) {
            m_bUtf16 = true;
            m_nPos = 2;
        } else if (raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            m_nPos = 3;
        }
    }

    // The next line, trimmed; false after the last one.
    bool Next(std::string& line) {
        line.clear();
        if (m_bUtf16 ? !NextUtf16(line) : !NextBytes(line)) {
            return false;
        }
        line = Trim(line);
        return true;
    }

private:
    bool NextBytes(std::string& line) {
        if (m_nPos >= m_raw.size()) {
            return false;
        }
        size_t nEnd = m_raw.find('\n', m_nPos);
        if (nEnd == std::string::npos) {
            nEnd = m_raw.size();
        }
        line.assign(m_raw, m_nPos, nEnd - m_nPos);
        // After a last line without "\n" this is one past the size, which the >= test above
        // accepts. A text that ends in "\n" gives no extra empty line.
        m_nPos = nEnd + 1;
        return true;
    }

    bool NextUtf16(std::string& line) {
        if (m_nPos + 1 >= m_raw.size()) {
            return false;
        }
        // Steps by whole 16-bit units, low byte first; a single odd byte at the end is ignored.
        for (; m_nPos + 1 < m_raw.size(); m_nPos += 2) {
            const unsigned uUnit =
                static_cast<unsigned char>(m_raw[m_nPos]) |
                (static_cast<unsigned>(static_cast<unsigned char>(m_raw[m_nPos + 1])) << 8);
            if (uUnit == '\n') {
                // The break skips the loop's own step, so the line end is stepped over here.
                m_nPos += 2;
                break;
            }
            if (uUnit < 0x80) {
                line += static_cast<char>(uUnit);
            } else if (uUnit < 0x800) {
                // For example, unit 0x00E9 becomes the two bytes C3 A9.
                line += static_cast<char>(0xC0 | (uUnit >> 6));
                line += static_cast<char>(0x80 | (uUnit & 0x3F));
            } else {
                line += static_cast<char>(0xE0 | (uUnit >> 12));
                line += static_cast<char>(0x80 | ((uUnit >> 6) & 0x3F));
                line += static_cast<char>(0x80 | (uUnit & 0x3F));
            }
        }
        return true;
    }

    const std::string& m_raw;
    bool m_bUtf16 = false;
    size_t m_nPos = 0;
};

// Reads a quoted string starting at text[nPos] == '"' with regedit's \\ and \" escapes; on success nPos is
// just past the closing quote.
bool ParseQuoted(const std::string& text, size_t& nPos, std::string& result) {
    // On failure nPos stays where it was, but result may already hold part of the string.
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
        // A backslash before any other character is kept as it stands, so "a\b" remains three
        // characters.
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            result += text[++i];
        } else {
            result += c;
        }
    }
    return false;
}

bool ParseHexDigits(const std::string& text, size_t nMaxDigits, uint32_t& dwValue) {
    // The length limit keeps the shifts below from losing digits: callers ask for at most 8, which
    // just fill 32 bits.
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
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::string body = Trim(text);
    if (!body.empty() && body.back() == ',') {
        body.pop_back();
    }
    if (Trim(body).empty()) {
        return true;
    }
    // Items between commas; like std::getline, a comma at the very end starts no further item.
    for (size_t nStart = 0; nStart < body.size();) {
        size_t nEnd = body.find(',', nStart);
        if (nEnd == std::string::npos) {
            nEnd = body.size();
        }
        uint32_t dwByte = 0;
        // An empty item fails here, so "01,,02" is refused as a whole, while "01,02," gives two
        // bytes.
        if (!ParseHexDigits(Trim(body.substr(nStart, nEnd - nStart)), 2, dwByte)) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(dwByte));
        nStart = nEnd + 1;
    }
    return true;
}

// The part after '=' of a value line.
bool ParseData(const std::string& text, CRegValue& value) {
    const std::string data = Trim(text);
    if (!data.empty() && data[0] == '"') {
        size_t nPos = 0;
        std::string result;
        // Anything but blanks after the closing quote makes the line invalid.
        if (!ParseQuoted(data, nPos, result) || !Trim(data.substr(nPos)).empty()) {
            return false;
        }
        value.dwType = kRegTypeSz;
        value.data.assign(result.begin(), result.end());
        // The stored data includes a terminating zero: "ab" becomes three bytes.
        value.data.push_back(0);
        return true;
    }
    const std::string lower = RegLower(data);
    if (lower.compare(0, 6, "dword:") == 0) {
        uint32_t dwNumber = 0;
        if (!ParseHexDigits(Trim(data.substr(6)), 8, dwNumber)) {
            return false;
        }
        value.dwType = kRegTypeDword;
        // Stored low byte first: dword:0000002a becomes 2A 00 00 00.
        value.data = {static_cast<uint8_t>(dwNumber), static_cast<uint8_t>(dwNumber >> 8),
                      static_cast<uint8_t>(dwNumber >> 16), static_cast<uint8_t>(dwNumber >> 24)};
        return true;
    }
    if (lower.compare(0, 4, "hex:") == 0) {
        value.dwType = kRegTypeBinary;
        return ParseHexBytes(data.substr(4), value.data);
    }
    if (lower.compare(0, 4, "hex(") == 0) {
        const size_t nClose = data.find("):", 4);
        // The number in the brackets is the value's type, in hexadecimal: hex(b): gives type 11.
        // The bytes are taken as listed, with no zero added.
        return nClose != std::string::npos && ParseHexDigits(data.substr(4, nClose - 4), 8, value.dwType) &&
               ParseHexBytes(data.substr(nClose + 2), value.data);
    }
    return false; // includes the "=-" of a deletion, which a read-only snapshot has no use for
}

// The key path of a "[...]" line, or nothing for a malformed one or a deletion ("[-...]").
std::optional<std::string> ParseKeyLine(const std::string& line) {
    // The size test comes first, so that line[1] exists.
    if (line.size() < 2 || line.back() != ']' || line[1] == '-') {
        return std::nullopt;
    }
    const std::vector<std::string> parts = RegSplitPath(line.substr(1, line.size() - 2));
    // A path must start with one of the full root names; a short form of a root is refused.
    if (parts.empty() ||
        std::find(std::begin(kRegRootNames), std::end(kRegRootNames), parts[0]) == std::end(kRegRootNames)) {
        return std::nullopt;
    }
    return RegJoinPath(parts, parts.size());
}

// Reads the name of a value line ("Name"=data, or @=data for the default value) and returns where its data
// starts, or npos for a line that is no value line.
size_t DataStart(const std::string& line, std::string& name) {
    size_t nPos = 0;
    // The line must not be empty; ParseRegFile has passed over empty lines before it gets here.
    // The default value gets the empty name.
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

// Looks at the data rather than the whole line, so a value merely named "hex" does not count.
// ParseRegFile asks this before it joins lines, as a string's data may end in a backslash too.
bool IsHexValueLine(const std::string& line) {
    std::string name;
    const size_t nStart = DataStart(line, name);
    return nStart != std::string::npos && RegLower(Trim(line.substr(nStart))).compare(0, 3, "hex") == 0;
}

bool ParseValueLine(const std::string& line, std::string& name, CRegValue& value) {
    const size_t nStart = DataStart(line, name);
    return nStart != std::string::npos && ParseData(line.substr(nStart), value);
}

// An exact match, case included; blanks around the line have been trimmed by then.
bool IsHeader(const std::string& line) {
    return line == "REGEDIT4" || line == "Windows Registry Editor Version 5.00";
}

} // namespace

CRegFile ParseRegFile(const std::string& text) {
    CRegFile file;
    CLineReader reader(text);
    std::string line;
    size_t nLine = 0; // lines read so far
    bool bLine = false;
    // Blank lines before the header are passed over but counted: after two of them nHeaderLine is
    // 3.
    while ((bLine = reader.Next(line)) && line.empty()) {
        ++nLine;
    }
    if (!bLine) {
        file.eStatus = ERegFileStatus::kEmpty;
        return file;
    }
    file.nHeaderLine = ++nLine;
    if (!IsHeader(line)) {
        file.eStatus = ERegFileStatus::kNoHeader;
        return file;
    }
    file.eStatus = ERegFileStatus::kParsed;
    std::optional<std::string> currentKey;
    std::string next;
    while (reader.Next(line)) {
        // Kept apart from nLine, which moves on while lines are joined, so that a bad value is
        // reported at the line where it starts.
        const size_t nFirstLine = ++nLine;
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            // A refused key line clears the current key, so the values below it are noted as
            // skipped and do not land under the key before.
            currentKey = ParseKeyLine(line);
            if (currentKey) {
                const std::vector<std::string> parts = RegSplitPath(*currentKey);
                // Enters the ancestors as well: "hkey_users\a\b" adds "hkey_users", "hkey_users\a"
                // and the full path.
                for (size_t i = 1; i <= parts.size(); ++i) {
                    file.keys.insert(RegJoinPath(parts, i));
                }
                // Gives the key an entry even when no value line follows.
                file.values[*currentKey];
            } else {
                file.skippedLines.push_back(nFirstLine);
            }
            continue;
        }
        // Binary data runs on over lines that end in a backslash.
        if (IsHexValueLine(line)) {
            while (!line.empty() && line.back() == '\\' && reader.Next(next)) {
                ++nLine;
                // The backslash goes and the next line is put on directly: "hex:01,\" and "02"
                // become "hex:01,02".
                line.pop_back();
                line += next;
            }
        }
        std::string name;
        CRegValue value;
        if (currentKey && ParseValueLine(line, name, value)) {
            // Names are stored in lower case, and a name that comes again under the same key
            // replaces the earlier value.
            file.values[*currentKey][RegLower(name)] = std::move(value);
        } else {
            file.skippedLines.push_back(nFirstLine);
        }
    }
    return file;
}
