/*
 * Collects IPv4 fragments until they cover a whole datagram, then joins them into one unfragmented
 * packet. Add validates a piece, drops stale datagrams, files the piece under its datagram's key
 * and asks Complete whether the set has no holes; Complete builds m_rebuilt when it has none. Time
 * is taken from the packets' stamps, not from a clock, so expiry happens only when another
 * fragment arrives.
 */
#include "tools/capture/Ipv4Reassembly.h"

#include <algorithm>

namespace capture {

namespace {

uint16_t Big16(const unsigned char* pby) {
    return static_cast<uint16_t>((pby[0] << 8) | pby[1]);
}

const size_t kMaxDatagram = 65535;

} // namespace

// The caller must pass at least 4 bytes, because the header length and total length are read
// before any check.
bool CIpv4Reassembly::Add(const unsigned char* pbyIp, size_t nLength, int64_t llTimeNs) {
    const size_t nHeader = static_cast<size_t>(pbyIp[0] & 0x0F) * 4;
    // The smaller of the two lengths leaves out link-layer padding behind the packet and keeps
    // later reads within nLength.
    const size_t nTotal = std::min<size_t>(Big16(pbyIp + 2), nLength);
    if (nHeader < 20 || nTotal < nHeader) {
        return false;
    }
    const uint16_t wFlags = Big16(pbyIp + 6);
    // The header counts offsets in units of 8 bytes: a field of 185 means byte 1480.
    const size_t nOffset = static_cast<size_t>(wFlags & 0x1FFF) * 8;
    const bool bMore = (wFlags & 0x2000) != 0;
    const size_t nPiece = nTotal - nHeader;
    // Sender, receiver, protocol and identification: the datagram the piece belongs to.
    uint64_t qwKey = 1469598103934665603ull;
    for (const size_t nAt : {size_t(4), size_t(5), size_t(9), size_t(12), size_t(13), size_t(14), size_t(15),
                             size_t(16), size_t(17), size_t(18), size_t(19)}) {
        qwKey = (qwKey ^ pbyIp[nAt]) * 1099511628211ull;
    }
    // Let go of what waited too long.
    for (size_t i = 0; i < m_open.size();) {
        if (llTimeNs - m_open[i].m_llFirstNs > kTimeoutNs) {
            m_open.erase(m_open.begin() + static_cast<std::ptrdiff_t>(i));
            ++m_qwGivenUp;
        } else {
            ++i;
        }
    }
    auto it = std::find_if(m_open.begin(), m_open.end(),
                           [qwKey](const COpen& open) { return open.m_qwKey == qwKey; });
    if (it == m_open.end()) {
        if (m_open.size() == kMaxOpen) {
            // New entries go to the back, so the front one was opened first.
            m_open.erase(m_open.begin());
            ++m_qwGivenUp;
        }
        m_open.emplace_back();
        it = m_open.end() - 1;
        it->m_qwKey = qwKey;
        it->m_llFirstNs = llTimeNs;
    }
    COpen& open = *it;
    if (nOffset + nPiece > kMaxDatagram - nHeader) {
        return false; // a piece beyond what a datagram holds: not one to rebuild
    }
    if (nOffset == 0) {
        open.m_header.assign(pbyIp, pbyIp + nHeader);
    }
    if (!bMore) {
        // Only the last piece reveals the payload length, and it may arrive before the others.
        open.m_nEnd = nOffset + nPiece;
    }
    open.m_pieces.push_back(CPiece{nOffset, std::vector<unsigned char>(pbyIp + nHeader, pbyIp + nTotal)});
    open.m_nHeld += nPiece;
    if (!Complete(open)) {
        return false;
    }
    m_open.erase(it);
    return true;
}

bool CIpv4Reassembly::Complete(COpen& open) {
    // A cheap test before sorting. Duplicates and overlaps count in m_nHeld too, so reaching
    // m_nEnd does not yet prove that there are no holes; the walk below does.
    if (open.m_header.empty() || open.m_nEnd == 0 || open.m_nHeld < open.m_nEnd) {
        return false;
    }
    std::sort(open.m_pieces.begin(), open.m_pieces.end(),
              [](const CPiece& a, const CPiece& b) { return a.m_nOffset < b.m_nOffset; });
    size_t nCovered = 0;
    for (const CPiece& piece : open.m_pieces) {
        if (piece.m_nOffset > nCovered) {
            return false; // a hole: a piece is still to come
        }
        nCovered = std::max(nCovered, piece.m_nOffset + piece.m_bytes.size());
    }
    if (nCovered < open.m_nEnd) {
        return false;
    }
    const size_t nHeader = open.m_header.size();
    m_rebuilt.assign(nHeader + open.m_nEnd, 0);
    std::copy(open.m_header.begin(), open.m_header.end(), m_rebuilt.begin());
    for (const CPiece& piece : open.m_pieces) {
        // Bytes beyond the datagram's end are trimmed: with m_nEnd 3000, a piece of 1480 bytes at
        // 2960 gives only 40.
        const size_t nCopy =
            std::min(piece.m_bytes.size(), open.m_nEnd - std::min(open.m_nEnd, piece.m_nOffset));
        std::copy(piece.m_bytes.begin(), piece.m_bytes.begin() + static_cast<std::ptrdiff_t>(nCopy),
                  m_rebuilt.begin() + static_cast<std::ptrdiff_t>(nHeader + piece.m_nOffset));
    }
    const size_t nTotal = m_rebuilt.size();
    m_rebuilt[2] = static_cast<unsigned char>(nTotal >> 8);
    m_rebuilt[3] = static_cast<unsigned char>(nTotal);
    m_rebuilt[6] = 0; // whole now: no more pieces, no offset
    m_rebuilt[7] = 0;
    m_nRebuiltPieces = open.m_pieces.size();
    return true;
}

void CIpv4Reassembly::Finish() {
    m_qwGivenUp += m_open.size();
    m_open.clear();
}

} // namespace capture
