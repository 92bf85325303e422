// Who gets one of a bounded number of places when more ask than there are. Each peer (a remote address)
// holds at most its share, so that one client cannot shut the others out; and a place whose holder is
// still sending its request is given up to a newcomer before one is turned away, so that connections that
// send slowly or nothing at all hold no place for long. Used on the web view's own thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CWebAdmission {
public:
    CWebAdmission(size_t nPlaces, size_t nPerPeer) : m_nPlaces(nPlaces), m_nPerPeer(nPerPeer) {}

    struct CVerdict {
        bool m_bAdmitted = false;
        uint64_t m_qwPlace = 0;   // the newcomer's place, when admitted (never 0)
        uint64_t m_qwEvicted = 0; // the place it took from a holder still sending its request (0: none);
                                  // the caller closes that one, whose place is already free
    };

    // A newcomer from strPeer. bYielding: it gives its place up to later ones until Settle.
    CVerdict Arrive(const std::string& strPeer, bool bYielding);
    // The holder has sent its request: from now on it keeps its place.
    void Settle(uint64_t qwPlace);
    // The place is free again; nothing for one already given up or never given.
    void Leave(uint64_t qwPlace);

    size_t Count() const { return m_places.size(); }

private:
    struct CPlace {
        uint64_t m_qwPlace;
        std::string m_strPeer;
        bool m_bYielding;
    };

    size_t CountOf(const std::string& strPeer) const;
    // The oldest place still yielding: of strPeer when pPeer is given, else of the peer that holds the
    // most places. m_places.end() when there is none.
    std::vector<CPlace>::iterator Yielding(const std::string* pPeer);

    const size_t m_nPlaces;
    const size_t m_nPerPeer;
    std::vector<CPlace> m_places; // the oldest first
    uint64_t m_qwNext = 1;
};
