// Escaping control bytes for the readable outputs.
#include "tools/common/PrintableText.h"

std::string PrintableText(const std::string& strText) {
    static const char szHex[] = "0123456789abcdef";
    std::string strOut;
    strOut.reserve(strText.size());
    for (const char ch : strText) {
        // Unsigned, so that UTF-8 bytes are not taken for negative values below 0x20.
        const unsigned char by = static_cast<unsigned char>(ch);
        // Doubling keeps the result unambiguous: a real line feed becomes \x0a, while those four
        // characters in the text become \\x0a.
        if (ch == '\\') {
            strOut += "\\\\";
        } else if (by < 0x20 || by == 0x7F) {
            strOut += "\\x";
            strOut += szHex[by >> 4];
            strOut += szHex[by & 0x0F];
        } else {
            strOut += ch;
        }
    }
    return strOut;
}
