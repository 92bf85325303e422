// Escaping control bytes for the readable outputs.
#include "tools/common/PrintableText.h"

namespace {

bool IsControl(unsigned char by) {
    return by < 0x20 || by == 0x7F;
}

// Whether a backslash before this byte would be read as the start of an escape: before 'x' (\xHH), before
// another backslash, or before a byte that is itself written as \xHH.
bool StartsEscape(unsigned char by) {
    return by == 'x' || by == '\\' || IsControl(by);
}

} // namespace

std::string PrintableText(const std::string& strText) {
    static const char szHex[] = "0123456789abcdef";
    std::string strOut;
    strOut.reserve(strText.size());
    for (size_t i = 0; i < strText.size(); ++i) {
        const unsigned char by = static_cast<unsigned char>(strText[i]);
        if (by == '\\') {
            const bool bNextStarts =
                i + 1 < strText.size() && StartsEscape(static_cast<unsigned char>(strText[i + 1]));
            strOut += bNextStarts ? "\\\\" : "\\";
        } else if (IsControl(by)) {
            strOut += "\\x";
            strOut += szHex[by >> 4];
            strOut += szHex[by & 0x0F];
        } else {
            strOut += strText[i];
        }
    }
    return strOut;
}
