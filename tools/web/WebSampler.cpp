/*
 * Add files each value into its type's open interval under the lock; Take swaps the whole interval
 * out and does its sorting after the lock is released, so the producer waits only for the swap. An
 * order number shared by all types lets Take rebuild the sequence of arrival. Take's working
 * vectors are used outside the lock, so calls to Take must not overlap.
 */
#include "tools/web/WebSampler.h"

#include <algorithm>
#include <cstring>

namespace {

const uint64_t kExponentMask = 0x7FF0000000000000ull;
const uint64_t kFractionMask = 0x000FFFFFFFFFFFFFull;
const uint64_t kSignBit = 0x8000000000000000ull;

} // namespace

// Both interval vectors need full room because they trade places at each Take; otherwise Add could
// allocate while holding the lock.
CWebSampler::CWebSampler() {
    m_intervals.reserve(kMaxTypes);
    m_taken.reserve(kMaxTypes);
    m_order.reserve(kMaxTypes * kKeptCount);
}

void CWebSampler::Keep(CKept& kept, uint64_t qwOrder, const CWebSample& sample) {
    kept.m_bSet = true;
    kept.m_qwOrder = qwOrder;
    kept.m_sample = sample;
}

void CWebSampler::Add(int iType, uint32_t dwTick, uint64_t qwBits) {
    const CWebSample sample{iType, dwTick, qwBits};
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = std::find_if(m_intervals.begin(), m_intervals.end(),
                           [&](const CInterval& interval) { return interval.m_iType == iType; });
    if (it == m_intervals.end()) {
        // The limit holds per interval: after a Take, a type refused before can find a place. The
        // refused count runs on.
        if (m_intervals.size() == kMaxTypes) {
            ++m_qwRefused;
            return;
        }
        m_intervals.emplace_back();
        it = m_intervals.end() - 1;
        it->m_iType = iType;
    }
    const uint64_t qwOrder = m_qwOrder++;
    CInterval& interval = *it;
    Keep(interval.m_aKept[kLast], qwOrder, sample);
    // The bits decide what is not finite: a signalling NaN is never loaded as a double.
    if ((qwBits & kExponentMask) == kExponentMask) {
        const EKept eKind = (qwBits & kFractionMask) != 0
                                ? kNaN
                                : ((qwBits & kSignBit) != 0 ? kMinusInfinity : kPlusInfinity);
        if (!interval.m_aKept[eKind].m_bSet) {
            Keep(interval.m_aKept[eKind], qwOrder, sample);
        }
        // Leaving here keeps non-finite values out of the sum and the extremes, though they still
        // count as the last value.
        return;
    }
    double dValue = 0;
    std::memcpy(&dValue, &qwBits, sizeof(dValue));
    if (interval.m_sum.m_dwCount++ == 0) {
        interval.m_sum.m_iType = iType;
        interval.m_sum.m_dwFirstTick = dwTick;
    }
    interval.m_sum.m_dSum += dValue;
    // The first finite value becomes both extremes, and strict comparisons keep the earliest of
    // equals. For 5, 3, 9, 3 the kept values are the first 3, the 9 and the last 3.
    if (!interval.m_aKept[kMin].m_bSet || dValue < interval.m_dMin) {
        interval.m_dMin = dValue;
        Keep(interval.m_aKept[kMin], qwOrder, sample);
    }
    if (!interval.m_aKept[kMax].m_bSet || dValue > interval.m_dMax) {
        interval.m_dMax = dValue;
        Keep(interval.m_aKept[kMax], qwOrder, sample);
    }
}

void CWebSampler::Take(std::vector<CWebSample>& samples, std::vector<CWebSum>& sums) {
    m_taken.clear();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_intervals.swap(m_taken);
    }
    m_order.clear();
    for (const CInterval& interval : m_taken) {
        if (interval.m_sum.m_dwCount != 0) {
            sums.push_back(interval.m_sum);
        }
        for (const CKept& kept : interval.m_aKept) {
            if (kept.m_bSet) {
                m_order.push_back(kept);
            }
        }
    }
    // Kept values arrive grouped by type, and unique drops only neighbours, so the sort must come
    // first.
    std::sort(m_order.begin(), m_order.end(),
              [](const CKept& a, const CKept& b) { return a.m_qwOrder < b.m_qwOrder; });
    // One value can be the last, the smallest and the largest at once.
    m_order.erase(std::unique(m_order.begin(), m_order.end(),
                              [](const CKept& a, const CKept& b) { return a.m_qwOrder == b.m_qwOrder; }),
                  m_order.end());
    // Appended to what the caller's vector already holds.
    for (const CKept& kept : m_order) {
        samples.push_back(kept.m_sample);
    }
}

uint64_t CWebSampler::Refused() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_qwRefused;
}
