/*
 * Keeps the run's samples and sums in two deques, the oldest in front, and gives them out as
 * recent slices or as CSV. Append drops from the front and counts the lost samples in
 * m_qwForgotten, so a sample's number in the run less that count is its index in m_samples. CSV
 * cursors hold such numbers, not indexes, and so stay valid while samples are dropped between
 * pieces.
 */
#include "tools/web/WebHistory.h"
#include "tools/common/JsonLines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// How far the tick lies before the newest; negative after it (values of two types come in any order).
int32_t Before(uint32_t dwNewest, uint32_t dwTick) {
    // Unsigned subtraction wraps with the tick counter: newest 5 and tick 0xFFFFFFFB give 10, not
    // a huge distance.
    return static_cast<int32_t>(dwNewest - dwTick);
}

} // namespace

void CWebHistory::Append(const std::vector<CWebSample>& samples, const std::vector<CWebSum>& sums) {
    for (const CWebSample& sample : samples) {
        if (m_samples.size() == m_nMaxSamples) {
            m_samples.pop_front();
            ++m_qwForgotten;
        }
        m_samples.push_back(sample);
    }
    m_sums.insert(m_sums.end(), sums.begin(), sums.end());
    ForgetOldSums();
}

void CWebHistory::ForgetOldSums() {
    // With no samples there is no newest tick to measure from, so only the count bounds the sums.
    while (m_sums.size() > kMaxSums || (!m_sums.empty() && !m_samples.empty() &&
                                        Before(m_samples.back().m_dwTick, m_sums.front().m_dwFirstTick) >
                                            static_cast<int32_t>(kSumSpanMs))) {
        m_sums.pop_front();
    }
}

std::vector<CWebSum> CWebHistory::RecentSums(uint32_t dwSpanMs) const {
    std::vector<CWebSum> recent;
    if (m_samples.empty()) {
        return recent;
    }
    const uint32_t dwNewest = m_samples.back().m_dwTick;
    auto it = m_sums.end();
    while (it != m_sums.begin() &&
           Before(dwNewest, (it - 1)->m_dwFirstTick) <= static_cast<int32_t>(dwSpanMs)) {
        --it;
    }
    recent.assign(it, m_sums.end());
    return recent;
}

std::vector<CWebSample> CWebHistory::Recent(uint32_t dwSpanMs) const {
    std::vector<CWebSample> recent;
    if (m_samples.empty()) {
        return recent;
    }
    const uint32_t dwNewest = m_samples.back().m_dwTick;
    auto it = m_samples.end();
    while (it != m_samples.begin() && static_cast<uint32_t>(dwNewest - (it - 1)->m_dwTick) <= dwSpanMs) {
        --it;
    }
    recent.assign(it, m_samples.end());
    return recent;
}

bool CWebHistory::NextCsvPiece(CWebCsvCursor& cursor, std::string& strPiece, size_t nBytes) const {
    if (!cursor.m_bStarted) {
        // The first call gives the heading alone and fixes the end, so samples appended later are
        // not part of this download.
        cursor.m_bStarted = true;
        cursor.m_qwNext = m_qwForgotten;
        cursor.m_qwEnd = m_qwForgotten + m_samples.size();
        if (m_qwForgotten != 0) {
            strPiece +=
                "# the oldest " + std::to_string(m_qwForgotten) + " sample(s) of the run were not kept\n";
        }
        strPiece += "type,tick,value,bits\n";
        return true;
    }
    if (cursor.m_qwNext >= cursor.m_qwEnd) {
        return false;
    }
    if (cursor.m_qwNext < m_qwForgotten) {
        // With next 100, end 1000 and 250 forgotten, 150 are reported lost; with 1200 forgotten
        // the minimum holds it to 900 and no rows follow.
        const uint64_t qwGone = std::min(m_qwForgotten, cursor.m_qwEnd) - cursor.m_qwNext;
        strPiece += "# " + std::to_string(qwGone) +
                    " sample(s) went from the view's memory while this file was sent\n";
        cursor.m_qwNext += qwGone;
    }
    const size_t nStart = strPiece.size();
    // The size is tested before each row, so a piece may run over nBytes by part of a row. It is
    // measured from nStart because Csv passes the same growing string each time.
    for (; cursor.m_qwNext < cursor.m_qwEnd && strPiece.size() - nStart < nBytes; ++cursor.m_qwNext) {
        const CWebSample& sample = m_samples[static_cast<size_t>(cursor.m_qwNext - m_qwForgotten)];
        strPiece += std::to_string(sample.m_iType) + "," + std::to_string(sample.m_dwTick) + "," +
                    WebValueText(sample.m_qwBits) + "," + BitsHex(sample.m_qwBits) + "\n";
    }
    return true;
}

std::string CWebHistory::Csv() const {
    std::string strCsv;
    CWebCsvCursor cursor;
    while (NextCsvPiece(cursor, strCsv)) {
    }
    return strCsv;
}

std::string WebValueText(uint64_t qwBits) {
    // An exponent of all ones means infinity or NaN, which printf spells differently between
    // platforms.
    if ((qwBits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) {
        if ((qwBits & 0x000FFFFFFFFFFFFFull) != 0) {
            return "nan";
        }
        return (qwBits >> 63) != 0 ? "-inf" : "inf";
    }
    double dValue = 0;
    std::memcpy(&dValue, &qwBits, sizeof(dValue));
    char szValue[32];
    // 17 significant digits are enough for any double to read back exactly: 0.1 becomes
    // 0.10000000000000001.
    std::snprintf(szValue, sizeof(szValue), "%.17g", dValue);
    return szValue;
}
