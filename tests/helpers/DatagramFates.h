// The account of one run over datagrams a test holds, spread back to each datagram: its fate and, for a
// dropped one, the packet that dropped its batch.
#pragma once

#include "link/NetworkFrame.h"
#include "tools/velunor-records/FrameAccount.h"

#include <gtest/gtest.h>

#include <vector>

struct CHeldDatagram {
    uint64_t m_qwPacket = 0;
    int64_t m_llTimeNs = 0;
    std::vector<unsigned char> m_bytes;
};

struct CDatagramFates {
    std::vector<EFate> m_fates;       // one per datagram
    std::vector<uint64_t> m_causes;   // the dropping packet, for dropped ones
    std::vector<CFateRange> m_ranges; // as the account handed them out, saved ones included
    CAccountTotals m_totals;
};

// The stream a datagram's range belongs to: 0 for refused ones (wrong lengths too), else its kind.
inline int StreamOf(const std::vector<unsigned char>& bytes) {
    if (bytes.size() != 128) {
        return 0;
    }
    const CNetworkFrame frame(bytes.data(), static_cast<DWORD>(bytes.size()));
    return frame.IsValid() && (frame.Kind() == 1 || frame.Kind() == 2) ? static_cast<int>(frame.Kind()) : 0;
}

inline CDatagramFates AccountDatagrams(const std::vector<CHeldDatagram>& datagrams,
                                       const std::vector<const CLoadedRecord*>& records) {
    CDatagramFates result;
    CAccountSink sink;
    sink.m_fnRange = [&result](const CFateRange& range) { result.m_ranges.push_back(range); };
    CHeldRecords source(records);
    CRunAccount account(source, sink);
    for (const CHeldDatagram& datagram : datagrams) {
        CDatagramView view;
        view.m_qwPacket = datagram.m_qwPacket;
        view.m_llTimeNs = datagram.m_llTimeNs;
        view.m_pbyBytes = datagram.m_bytes.data();
        view.m_dwLength = static_cast<uint32_t>(datagram.m_bytes.size());
        account.Add(view);
    }
    account.Finish();
    result.m_totals = account.Totals();
    result.m_fates.assign(datagrams.size(), EFate::kSaved);
    result.m_causes.assign(datagrams.size(), 0);
    std::vector<bool> set(datagrams.size(), false);
    for (const CFateRange& range : result.m_ranges) {
        for (size_t i = 0; i < datagrams.size(); ++i) {
            const uint64_t qwPacket = datagrams[i].m_qwPacket;
            if (qwPacket >= range.m_qwFirstPacket && qwPacket <= range.m_qwLastPacket &&
                StreamOf(datagrams[i].m_bytes) == range.m_iStream) {
                EXPECT_FALSE(set[i]) << "packet " << qwPacket << " is in two ranges";
                set[i] = true;
                result.m_fates[i] = range.m_eFate;
                result.m_causes[i] = range.m_qwCausePacket;
            }
        }
    }
    for (size_t i = 0; i < datagrams.size(); ++i) {
        EXPECT_TRUE(set[i]) << "packet " << datagrams[i].m_qwPacket << " is in no range";
    }
    return result;
}
