// A JSON reader for tests, enough to read the host tool's lines back: written apart from the tool's own
// writer, so that a line the tool gets wrong does not read back right by construction.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// A JSON value.
struct CJson {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind m_eKind = kNull;
    bool m_bValue = false;
    double m_dValue = 0;
    std::string m_strValue;
    std::vector<CJson> m_items;
    std::map<std::string, CJson> m_fields;

    bool Has(const char* pszName) const { return m_fields.count(pszName) != 0; }
    // A missing name gives a shared null value and inserts nothing, so lookups can be chained even
    // when an outer field is absent. Has tells a missing field from one that holds null.
    const CJson& operator[](const char* pszName) const {
        static const CJson none;
        const auto it = m_fields.find(pszName);
        return it != m_fields.end() ? it->second : none;
    }
    // The fraction is dropped toward zero, so 2.9 gives 2 and -2.9 gives -2; a value that is not a
    // number gives 0. Integers beyond 2^53 may already have been rounded in the double.
    long long Integer() const { return static_cast<long long>(m_dValue); }
};

// A recursive descent parser: m_nAt is the one position in the text, and each method moves it past
// what it accepts. A failed Value or String neither rewinds it nor clears what was already stored,
// so a failure has to end the whole read.
class CJsonReader {
public:
    // The one value that the whole text holds; false when the text is not exactly one JSON value.
    static bool Read(const std::string& strText, CJson& value) {
        CJsonReader reader(strText);
        // Whitespace may follow the value, but anything else leaves the position short of the end,
        // so "1 2" is refused.
        return reader.Value(value) && reader.Skip() == strText.size();
    }

private:
    explicit CJsonReader(const std::string& strText) : m_strText(strText), m_nAt(0) {}

    size_t Skip() {
        while (m_nAt < m_strText.size() && std::strchr(" \t\r\n", m_strText[m_nAt]) != nullptr) {
            ++m_nAt;
        }
        return m_nAt;
    }
    bool Take(char ch) {
        if (Skip() < m_strText.size() && m_strText[m_nAt] == ch) {
            ++m_nAt;
            return true;
        }
        return false;
    }
    bool Word(const char* pszWord) {
        const size_t nLength = std::strlen(pszWord);
        // Skip returns at most the text's size, a position that compare accepts without throwing.
        // What follows the word is not checked here: "trueish" leaves "ish" for the caller, where
        // it fails as neither a separator nor the end.
        if (m_strText.compare(Skip(), nLength, pszWord) != 0) {
            return false;
        }
        m_nAt += nLength;
        return true;
    }

    bool Value(CJson& value) {
        if (Skip() >= m_strText.size()) {
            return false;
        }
        const char ch = m_strText[m_nAt];
        if (ch == '{') {
            value.m_eKind = CJson::kObject;
            ++m_nAt;
            if (Take('}')) {
                return true;
            }
            // A comma commits the loop to another member, so a trailing comma fails when String
            // meets the closing brace.
            do {
                CJson name, item;
                if (!String(name) || !Take(':') || !Value(item)) {
                    return false;
                }
                // When a name occurs twice, the later value replaces the earlier one.
                value.m_fields[name.m_strValue] = item;
            } while (Take(','));
            return Take('}');
        }
        if (ch == '[') {
            value.m_eKind = CJson::kArray;
            ++m_nAt;
            if (Take(']')) {
                return true;
            }
            do {
                // The item is parsed in place. The nested call grows only that item's own
                // containers, so the reference from back() stays valid.
                value.m_items.emplace_back();
                if (!Value(value.m_items.back())) {
                    return false;
                }
            } while (Take(','));
            return Take(']');
        }
        if (ch == '"') {
            return String(value);
        }
        if (Word("true") || Word("false")) {
            value.m_eKind = CJson::kBool;
            // Word has already moved past the match, so the four characters before m_nAt are
            // "true" for one word and "alse" for the other.
            value.m_bValue = m_strText.compare(m_nAt - 4, 4, "true") == 0;
            return true;
        }
        if (Word("null")) {
            value.m_eKind = CJson::kNull;
            return true;
        }
        // A number: JSON's grammar, read by strtod once the span is known to follow it.
        const size_t nStart = m_nAt;
        // The failed Word calls moved nothing, since whitespace was already skipped, so m_nAt
        // still points at the first character of the value.
        if (m_strText[m_nAt] == '-') {
            ++m_nAt;
        }
        if (!Digits()) {
            return false;
        }
        if (m_nAt < m_strText.size() && m_strText[m_nAt] == '.') {
            ++m_nAt;
            if (!Digits()) {
                return false;
            }
        }
        if (m_nAt < m_strText.size() && (m_strText[m_nAt] == 'e' || m_strText[m_nAt] == 'E')) {
            ++m_nAt;
            if (m_nAt < m_strText.size() && (m_strText[m_nAt] == '+' || m_strText[m_nAt] == '-')) {
                ++m_nAt;
            }
            if (!Digits()) {
                return false;
            }
        }
        value.m_eKind = CJson::kNumber;
        // The copy ends with the checked span, so strtod cannot read on into the text after it. An
        // exponent too large for a double, as in 1e999, is accepted and gives infinity.
        value.m_dValue = std::strtod(m_strText.substr(nStart, m_nAt - nStart).c_str(), nullptr);
        return true;
    }

    // Demands at least one digit, which is what makes "-", "1." and "1e" fail.
    bool Digits() {
        const size_t nStart = m_nAt;
        while (m_nAt < m_strText.size() && m_strText[m_nAt] >= '0' && m_strText[m_nAt] <= '9') {
            ++m_nAt;
        }
        return m_nAt > nStart;
    }

    // Reads object names as well as string values. It appends to m_strValue without clearing it,
    // so it needs a fresh CJson, as the object and array loops supply.
    bool String(CJson& value) {
        if (!Take('"')) {
            return false;
        }
        value.m_eKind = CJson::kString;
        while (m_nAt < m_strText.size()) {
            // Unsigned, so that bytes of 0x80 and above do not turn negative and fail the control
            // character test; UTF-8 text passes through unchanged.
            const unsigned char ch = static_cast<unsigned char>(m_strText[m_nAt++]);
            if (ch == '"') {
                return true;
            }
            if (ch < 0x20) {
                return false; // control characters must be escaped
            }
            if (ch != '\\') {
                value.m_strValue += static_cast<char>(ch);
                continue;
            }
            if (m_nAt >= m_strText.size()) {
                return false;
            }
            const char escape = m_strText[m_nAt++];
            const char* pszNamed = std::strchr("\"\\/bfnrt", escape);
            // strchr also finds the terminator of its list, so a zero byte after the backslash has
            // to be ruled out separately.
            if (pszNamed != nullptr && escape != '\0') {
                value.m_strValue += "\"\\/\b\f\n\r\t"[pszNamed - "\"\\/bfnrt"];
            } else if (escape == 'u' && m_nAt + 4 <= m_strText.size()) {
                const unsigned long ulCode = std::strtoul(m_strText.substr(m_nAt, 4).c_str(), nullptr, 16);
                m_nAt += 4;
                if (ulCode >= 0x80) {
                    return false; // the tool escapes control characters only
                }
                // A code below 0x80 is a single byte in UTF-8, so no encoding step is needed.
                value.m_strValue += static_cast<char>(ulCode);
            } else {
                return false;
            }
        }
        // The text ended before a closing quote.
        return false;
    }

    // A reference, so the text must outlive the reader; Read keeps its reader local to the call
    // for which the text is passed in.
    const std::string& m_strText;
    size_t m_nAt;
};
