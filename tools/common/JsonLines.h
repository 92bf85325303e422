// The pieces of the tools' JSON output: strings, numbers, a double's bits, one object per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The text as a JSON string, quotes included, always valid UTF-8. Quote, backslash and the control
// characters are escaped (\n, \t and the like by name, the others as \u00XX); well-formed UTF-8 passes
// unchanged, and every other byte XX becomes \u00XX, the character of its value.
std::string JsonString(const std::string& strText);
// A JSON number that reads back as the same double, or null when the value is not finite.
std::string JsonNumber(double dValue);
// The double's 64-bit pattern as 16 lowercase hex digits, most significant first.
std::string DoubleBits(double dValue);
// A 64-bit pattern as 16 lowercase hex digits, most significant first.
std::string BitsHex(uint64_t qwBits);
// The double with this bit pattern as a JSON number, or null when it is not finite. The bits are looked
// at before any floating-point load, which could change a signalling NaN.
std::string JsonNumberOfBits(uint64_t qwBits);
// The same three, appended to a line in the making: no string of their own.
void AppendJsonNumber(std::string& strOut, double dValue);
void AppendBitsHex(std::string& strOut, uint64_t qwBits);
void AppendJsonNumberOfBits(std::string& strOut, uint64_t qwBits);
// A whole number in decimal, appended.
void AppendDecimal(std::string& strOut, long long llValue);
// Two lowercase hex digits per byte.
std::string HexBytes(const unsigned char* pbyData, size_t nLength);

// Builds one line: {"event":"NAME", then the fields in the order added, then "time":
// "2026-12-25T18:45:27.123456Z" (the wall clock, UTC, when the event was made; last, so that the fields
// before it keep their places)}.
class CJsonLine {
public:
    explicit CJsonLine(const char* pszEvent);
    CJsonLine& Integer(const char* pszName, long long llValue);
    CJsonLine& Text(const char* pszName, const std::string& strValue);
    CJsonLine& Bool(const char* pszName, bool bValue);
    // A value that is already JSON (a number, an array, an object).
    CJsonLine& Raw(const char* pszName, const std::string& strJson);
    // The object, without a line end.
    std::string Str() const { return m_strText + m_strTime + "}"; }

private:
    CJsonLine& Name(const char* pszName);
    std::string m_strText;
    std::string m_strTime;
};
