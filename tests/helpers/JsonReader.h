// A JSON reader for tests, over Debian's nlohmann-json: written apart from the tool's own writer, so that a
// line the tool gets wrong does not read back right by construction. It is strict: a line that is not valid
// UTF-8 does not read.
#pragma once

#include <nlohmann/json.hpp>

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

class CJsonReader {
public:
    // The one value that the whole text holds; false when the text is not exactly one JSON value.
    static bool Read(const std::string& strText, CJson& value) {
        const nlohmann::json parsed = nlohmann::json::parse(strText, nullptr, false);
        if (parsed.is_discarded()) {
            return false;
        }
        value = From(parsed);
        return true;
    }

private:
    static CJson From(const nlohmann::json& parsed) {
        CJson value;
        if (parsed.is_boolean()) {
            value.m_eKind = CJson::kBool;
            value.m_bValue = parsed.get<bool>();
        } else if (parsed.is_number()) {
            value.m_eKind = CJson::kNumber;
            value.m_dValue = parsed.get<double>();
        } else if (parsed.is_string()) {
            value.m_eKind = CJson::kString;
            value.m_strValue = parsed.get<std::string>();
        } else if (parsed.is_array()) {
            value.m_eKind = CJson::kArray;
            for (const nlohmann::json& item : parsed) {
                value.m_items.push_back(From(item));
            }
        } else if (parsed.is_object()) {
            value.m_eKind = CJson::kObject;
            for (auto it = parsed.begin(); it != parsed.end(); ++it) {
                value.m_fields[it.key()] = From(it.value());
            }
        }
        return value;
    }
};
