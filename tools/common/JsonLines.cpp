/*
 * Builds JSON text by appending to strings: escaped strings, numbers, hex bit patterns and
 * one-line event objects. JsonNumber, BitsHex and JsonNumberOfBits only wrap the Append function
 * of the same kind, so both forms give the same text. CJsonLine keeps its object open in m_strText
 * while fields are added, each through Name(), and holds the time apart until Str() joins the two.
 */
#include "tools/common/JsonLines.h"
#include "tools/common/WallClock.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kHexDigits[] = "0123456789abcdef";

} // namespace

std::string JsonString(const std::string& strText) {
    std::string strOut;
    strOut.reserve(strText.size() + 2);
    strOut += '"';
    // Runs of bytes that pass unchanged go in whole: a record's data is some 6,600 of them.
    size_t nRun = 0;
    // nRun is the first byte not yet copied. For a"b the quote at i = 1 first copies the a, nRun
    // becomes 2, the escape follows, and the append after the loop adds the b.
    for (size_t i = 0; i < strText.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up count as above 0x20 and by >> 4 stays within
        // the digit table.
        const unsigned char by = static_cast<unsigned char>(strText[i]);
        if (by >= 0x20 && by != 0x7F && by != '"' && by != '\\') {
            continue;
        }
        strOut.append(strText, nRun, i - nRun);
        nRun = i + 1;
        switch (by) {
        case '"':
            strOut += "\\\"";
            break;
        case '\\':
            strOut += "\\\\";
            break;
        case '\n':
            strOut += "\\n";
            break;
        case '\r':
            strOut += "\\r";
            break;
        case '\t':
            strOut += "\\t";
            break;
        case '\b':
            strOut += "\\b";
            break;
        case '\f':
            strOut += "\\f";
            break;
        default:
            strOut += "\\u00";
            strOut += kHexDigits[by >> 4];
            strOut += kHexDigits[by & 0x0F];
        }
    }
    // nRun may equal the size when the text ends in an escaped byte; append accepts that position
    // and adds nothing.
    strOut.append(strText, nRun, std::string::npos);
    strOut += '"';
    return strOut;
}

std::string JsonNumber(double dValue) {
    std::string strOut;
    AppendJsonNumber(strOut, dValue);
    return strOut;
}

void AppendJsonNumber(std::string& strOut, double dValue) {
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(dValue)) {
        strOut += "null";
        return;
    }
    char szText[40];
    // Below 1e15 a whole double converts to long long exactly; larger ones are left to to_chars.
    if (dValue == std::floor(dValue) && std::fabs(dValue) < 1e15) {
        // A whole number as one: 200, not the equally exact 2e+02; and -0 keeps its sign.
        if (dValue == 0 && std::signbit(dValue)) {
            strOut += "-0";
            return;
        }
        AppendDecimal(strOut, static_cast<long long>(dValue));
        return;
    }
    // to_chars gives the shortest text that reads back as the same double, without trying precisions:
    // 1.5 stays 1.5 instead of 1.5000000000000000.
    const std::to_chars_result result = std::to_chars(szText, szText + sizeof(szText), dValue);
    // to_chars writes no terminating zero, so the end of the text is result.ptr.
    strOut.append(szText, result.ptr);
}

void AppendDecimal(std::string& strOut, long long llValue) {
    char szText[24];
    const std::to_chars_result result = std::to_chars(szText, szText + sizeof(szText), llValue);
    strOut.append(szText, result.ptr);
}

std::string DoubleBits(double dValue) {
    uint64_t qwBits = 0;
    static_assert(sizeof(qwBits) == sizeof(dValue), "IEEE 754 double");
    // Copying the bytes keeps the pattern as it is, the sign of -0 included: 1.0 gives
    // 3ff0000000000000.
    std::memcpy(&qwBits, &dValue, sizeof(qwBits));
    return BitsHex(qwBits);
}

std::string BitsHex(uint64_t qwBits) {
    std::string strOut;
    AppendBitsHex(strOut, qwBits);
    return strOut;
}

void AppendBitsHex(std::string& strOut, uint64_t qwBits) {
    char szText[16];
    // Filled from the right, lowest four bits first, over all 16 places, so small values keep
    // their leading zeros.
    for (int i = 15; i >= 0; --i) {
        szText[i] = kHexDigits[qwBits & 0x0F];
        qwBits >>= 4;
    }
    strOut.append(szText, sizeof(szText));
}

std::string JsonNumberOfBits(uint64_t qwBits) {
    std::string strOut;
    AppendJsonNumberOfBits(strOut, qwBits);
    return strOut;
}

void AppendJsonNumberOfBits(std::string& strOut, uint64_t qwBits) {
    // Bits 52 to 62 are the exponent; all ones mean infinity or NaN, whatever the sign and
    // fraction.
    if (((qwBits >> 52) & 0x7FFu) == 0x7FFu) {
        strOut += "null";
        return;
    }
    double dValue = 0;
    std::memcpy(&dValue, &qwBits, sizeof(dValue));
    AppendJsonNumber(strOut, dValue);
}

std::string HexBytes(const unsigned char* pbyData, size_t nLength) {
    // Sized up front and filled in place; a length of 0 gives an empty text and reads nothing from
    // pbyData.
    std::string strOut(2 * nLength, '0');
    for (size_t i = 0; i < nLength; ++i) {
        strOut[2 * i] = kHexDigits[pbyData[i] >> 4];
        strOut[2 * i + 1] = kHexDigits[pbyData[i] & 0x0F];
    }
    return strOut;
}

// The closing brace is left to Str(), so fields can still be added after a call to it.
CJsonLine::CJsonLine(const char* pszEvent)
    : m_strText("{\"event\":" + JsonString(pszEvent)),
      m_strTime(",\"time\":" + JsonString(IsoUtcTime(std::chrono::system_clock::now()))) {}

CJsonLine& CJsonLine::Name(const char* pszName) {
    // The comma needs no test for a first field, because "event" is already there.
    m_strText += ',';
    m_strText += JsonString(pszName);
    m_strText += ':';
    return *this;
}

CJsonLine& CJsonLine::Integer(const char* pszName, long long llValue) {
    AppendDecimal(Name(pszName).m_strText, llValue);
    return *this;
}

CJsonLine& CJsonLine::Text(const char* pszName, const std::string& strValue) {
    Name(pszName).m_strText += JsonString(strValue);
    return *this;
}

CJsonLine& CJsonLine::Bool(const char* pszName, bool bValue) {
    Name(pszName).m_strText += bValue ? "true" : "false";
    return *this;
}

CJsonLine& CJsonLine::Raw(const char* pszName, const std::string& strJson) {
    // Goes in unescaped and unchecked: strJson must be one complete JSON value without line
    // breaks, or the line is spoilt.
    Name(pszName).m_strText += strJson;
    return *this;
}
