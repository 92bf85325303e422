/*
 * Decides who gets a place when places run short. Arrive counts the peer's own places first, then
 * the total, and asks Yielding for a place to evict; Settle takes a place out of that choice and
 * Leave frees it. All work on one vector in order of arrival, so a scan from the front meets the
 * oldest first.
 */
#include "tools/web/WebAdmission.h"

#include <algorithm>

CWebAdmission::CVerdict CWebAdmission::Arrive(const std::string& strPeer, bool bYielding) {
    CVerdict verdict;
    auto itEvicted = m_places.end();
    if (CountOf(strPeer) >= m_nPerPeer) {
        // A peer at its share makes room among its own places only.
        itEvicted = Yielding(&strPeer);
        if (itEvicted == m_places.end()) {
            return verdict;
        }
    } else if (m_places.size() >= m_nPlaces) {
        itEvicted = Yielding(nullptr);
        if (itEvicted == m_places.end()) {
            return verdict;
        }
    }
    if (itEvicted != m_places.end()) {
        verdict.m_qwEvicted = itEvicted->m_qwPlace;
        m_places.erase(itEvicted);
    }
    verdict.m_bAdmitted = true;
    // Numbers are not reused, so a late Settle or Leave for an evicted place finds nothing and
    // cannot touch the newcomer's.
    verdict.m_qwPlace = m_qwNext++;
    m_places.push_back(CPlace{verdict.m_qwPlace, strPeer, bYielding});
    return verdict;
}

void CWebAdmission::Settle(uint64_t qwPlace) {
    for (CPlace& place : m_places) {
        if (place.m_qwPlace == qwPlace) {
            place.m_bYielding = false;
        }
    }
}

void CWebAdmission::Leave(uint64_t qwPlace) {
    m_places.erase(std::remove_if(m_places.begin(), m_places.end(),
                                  [qwPlace](const CPlace& place) { return place.m_qwPlace == qwPlace; }),
                   m_places.end());
}

size_t CWebAdmission::CountOf(const std::string& strPeer) const {
    return static_cast<size_t>(
        std::count_if(m_places.begin(), m_places.end(),
                      [&strPeer](const CPlace& place) { return place.m_strPeer == strPeer; }));
}

std::vector<CWebAdmission::CPlace>::iterator CWebAdmission::Yielding(const std::string* pPeer) {
    auto itChosen = m_places.end();
    size_t nChosenCount = 0;
    for (auto it = m_places.begin(); it != m_places.end(); ++it) {
        if (!it->m_bYielding || (pPeer != nullptr && it->m_strPeer != *pPeer)) {
            continue;
        }
        // Settled places count too: a peer with three settled and one yielding (4) gives way
        // before a peer with two yielding (2).
        const size_t nCount = CountOf(it->m_strPeer);
        if (nCount > nChosenCount) { // the oldest of the busiest peer: the first seen of it
            itChosen = it;
            nChosenCount = nCount;
        }
    }
    return itChosen;
}
