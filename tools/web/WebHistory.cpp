/*
 * Keeps the samples in arrival order in a bounded queue and reads them back as a recent span or as
 * CSV. Append drops from the front what no longer fits and counts it, and Csv reports that count
 * in a comment line ahead of the header.
 */
#include "tools/web/WebHistory.h"
#include "tools/common/JsonLines.h"

#include <cstdio>
#include <cstring>

void CWebHistory::Append(const std::vector<CWebSample>& samples) {
    for (const CWebSample& sample : samples) {
        if (m_samples.size() == m_nMaxSamples) {
            m_samples.pop_front();
            ++m_qwForgotten;
        }
        m_samples.push_back(sample);
    }
}

std::vector<CWebSample> CWebHistory::Recent(uint32_t dwSpanMs) const {
    std::vector<CWebSample> recent;
    if (m_samples.empty()) {
        return recent;
    }
    const uint32_t dwNewest = m_samples.back().m_dwTick;
    auto it = m_samples.end();
    // Walks back from the newest sample and stops at the first one out of span. The unsigned
    // difference survives a wrap: newest 5 and older 0xFFFFFFFB are 10 apart.
    while (it != m_samples.begin() && static_cast<uint32_t>(dwNewest - (it - 1)->m_dwTick) <= dwSpanMs) {
        --it;
    }
    recent.assign(it, m_samples.end());
    return recent;
}

std::string CWebHistory::Csv() const {
    std::string strCsv;
    strCsv.reserve(64 + m_samples.size() * 48);
    if (m_qwForgotten != 0) {
        strCsv += "# the oldest " + std::to_string(m_qwForgotten) + " sample(s) of the run were not kept\n";
    }
    strCsv += "type,tick,value,bits\n";
    for (const CWebSample& sample : m_samples) {
        strCsv += std::to_string(sample.m_iType) + "," + std::to_string(sample.m_dwTick) + "," +
                  WebValueText(sample.m_qwBits) + "," + BitsHex(sample.m_qwBits) + "\n";
    }
    return strCsv;
}

std::string WebValueText(uint64_t qwBits) {
    // An exponent of all ones marks NaN or infinity; a fraction other than zero makes it NaN. The
    // payload is lost in this text, but the bits column of the CSV keeps it.
    if ((qwBits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) {
        if ((qwBits & 0x000FFFFFFFFFFFFFull) != 0) {
            return "nan";
        }
        return (qwBits >> 63) != 0 ? "-inf" : "inf";
    }
    double dValue = 0;
    std::memcpy(&dValue, &qwBits, sizeof(dValue));
    char szValue[32];
    // Seventeen significant digits bring back the same double; the longest such text has 24
    // characters.
    std::snprintf(szValue, sizeof(szValue), "%.17g", dValue);
    return szValue;
}
