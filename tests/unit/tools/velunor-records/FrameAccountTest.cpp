// Where each captured datagram went: scripted module runs (what the module received, batched and saved
// is written out by hand here) against the account that the module's own code makes of the capture.
#include "tools/velunor-records/FrameAccount.h"
#include "tests/helpers/DatagramFates.h"
#include "tests/helpers/Frames.h"
#include "tools/simulator/VehicleFrames.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

Bytes Numbered(DWORD dwKind, DWORD dwSequence, DWORD dwLength = 128) {
    vehicle::FrameHeader header;
    header.dwKind = dwKind;
    header.dwSequence = dwSequence;
    header.byFault = dwLength == 128 ? vehicle::kFaultNone : vehicle::kFaultWrongLength;
    vehicle::VehicleValues values;
    values.fSpeedKmh = static_cast<float>(dwSequence);
    Bytes frame;
    if (dwKind == 2) {
        vehicle::BuildKind2Frame(frame, header, values);
    } else {
        vehicle::BuildKind1Frame(frame, header, values);
    }
    frame.resize(dwLength, 0);
    vehicle::SealFrame(frame);
    return frame;
}

CLoadedRecord Saved(const std::vector<Bytes>& frames, int iBatcherKind, uint32_t dwTick) {
    CLoadedRecord loaded;
    loaded.m_record.m_dwTick = dwTick;
    loaded.m_record.m_bytes = ExpectedRecord(frames, dwTick, iBatcherKind);
    return loaded;
}

std::vector<Bytes> Kind1(DWORD dwFirst, DWORD dwLast, DWORD dwSkip = 0xFFFFFFFFu) {
    std::vector<Bytes> frames;
    for (DWORD i = dwFirst; i <= dwLast; ++i) {
        if (i != dwSkip) {
            frames.push_back(Numbered(1, i));
        }
    }
    return frames;
}

TEST(FrameAccount, AccountsForEveryDatagramWithItsCause) {
    // The vehicle sent kind-1 #0..#89 with a kind-2 frame after every sixth, a wrong-length kind-1 frame W
    // after #30, and a bad checksum, an unknown kind and an empty datagram; 10 ms apart.
    std::vector<CHeldDatagram> datagrams;
    size_t nWrongLength = 0;
    DWORD dwKind2 = 0;
    auto send = [&](Bytes bytes) {
        CHeldDatagram datagram;
        datagram.m_qwPacket = datagrams.size() + 1;
        datagram.m_llTimeNs = 1700000000000000000ll + static_cast<int64_t>(datagrams.size()) * 10000000;
        datagram.m_bytes = std::move(bytes);
        datagrams.push_back(std::move(datagram));
    };
    for (DWORD i = 0; i < 90; ++i) {
        send(Numbered(1, i));
        if (i % 6 == 5) {
            send(Numbered(2, dwKind2++));
        }
        if (i == 30) {
            nWrongLength = datagrams.size();
            send(Numbered(1, 0, 130));
        }
        if (i == 10) {
            Bytes bad = Numbered(1, 1000);
            bad[100] ^= 1;
            send(bad);
            send(Numbered(3, 0));
            send(Bytes());
        }
    }
    ASSERT_EQ(15u, dwKind2);
    std::vector<Bytes> kind2A, kind2B, kind2C;
    for (DWORD i = 0; i < 5; ++i) {
        kind2A.push_back(Numbered(2, i));
        kind2B.push_back(Numbered(2, i + 5));
        kind2C.push_back(Numbered(2, i + 10));
    }

    struct Case {
        const char* pszLegend;
        std::vector<CLoadedRecord> saved; // what the module stored and the host saved
        uint64_t qwCounts[kFates];        // saved, empty, invalid, unknown kind, wrong length, dropped,
                                          // dropped or lost, not saved, open at the end, never received
    };
    const std::vector<Case> cases = {
        {"W arrived and dropped #25..#30, #40 was lost in the kernel; the last two kind-2 records were not "
         "fetched when the run ended",
         {Saved(Kind1(0, 24), 0, 100), Saved(kind2A, 1, 150), Saved(Kind1(31, 56, 40), 0, 400),
          Saved(Kind1(57, 81), 0, 700)},
         {80, 1, 1, 1, 1, 6, 0, 10, 8, 1}},
        {"W and #40 were lost in the kernel, so #25..#50 made a record; W is refused all the same",
         {Saved(Kind1(0, 24), 0, 100), Saved(kind2A, 1, 150), Saved(Kind1(25, 50, 40), 0, 300),
          Saved(kind2B, 1, 500), Saved(Kind1(51, 75), 0, 600), Saved(kind2C, 1, 900)},
         {90, 1, 1, 1, 1, 0, 0, 0, 14, 1}},
        {"nothing saved: #0..#24, #31..#55, #56..#80 and the kind-2 frames closed batches, #81..#89 is open",
         {},
         {0, 1, 1, 1, 1, 6, 0, 75 + 15, 9, 0}},
        {"a burst lost between two saved records: #31..#60 never arrived, none of it was a batch of its own",
         {Saved(Kind1(0, 24), 0, 100), Saved(kind2A, 1, 150), Saved(kind2B, 1, 500), Saved(kind2C, 1, 900),
          Saved(Kind1(61, 85), 0, 1000)},
         {65, 1, 1, 1, 1, 6, 0, 0, 4, 30}},
        {"no kind-1 record before W: #0..#30 are more than one open batch holds, so which of them W dropped "
         "and which were lost cannot be told",
         {Saved(kind2A, 1, 150), Saved(kind2B, 1, 500), Saved(kind2C, 1, 900), Saved(Kind1(31, 55), 0, 1000),
          Saved(Kind1(56, 80), 0, 1300)},
         {65, 1, 1, 1, 1, 0, 31, 0, 9, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        std::vector<const CLoadedRecord*> records;
        for (const CLoadedRecord& loaded : c.saved) {
            records.push_back(&loaded);
        }
        const CDatagramFates account = AccountDatagrams(datagrams, records);
        uint64_t qwTotal = 0;
        for (int i = 0; i < kFates; ++i) {
            EXPECT_EQ(c.qwCounts[i], account.m_totals.m_qwCounts[i]) << FateText(static_cast<EFate>(i));
            qwTotal += account.m_totals.m_qwCounts[i];
        }
        EXPECT_EQ(datagrams.size(), qwTotal);
        EXPECT_EQ(c.saved.size(), account.m_totals.m_nRecordsRebuilt);
        EXPECT_EQ(0u, account.m_totals.m_qwFramesNotCaptured);
        std::vector<std::string> lines;
        for (const CFateRange& range : account.m_ranges) {
            lines.push_back(DescribeRange(range));
            EXPECT_LE(range.m_qwFirstPacket, range.m_qwLastPacket);
            EXPECT_LE(range.m_dwFirstNumber, range.m_dwLastNumber);
        }
        const std::string strDropped = "dropped with their batch when packet " +
                                       std::to_string(datagrams[nWrongLength].m_qwPacket) +
                                       " (130 bytes) was refused";
        const bool bNamesTheCause = std::any_of(lines.begin(), lines.end(), [&](const std::string& strLine) {
            return strLine.find("kind-1 frame(s) #25..30: " + strDropped) != std::string::npos;
        });
        EXPECT_EQ(c.qwCounts[5] != 0, bNamesTheCause);
        const bool bNamesTheDoubt = std::any_of(lines.begin(), lines.end(), [&](const std::string& strLine) {
            return strLine.find("kind-1 frame(s) #0..30: lost, or " + strDropped) != std::string::npos;
        });
        EXPECT_EQ(c.qwCounts[6] != 0, bNamesTheDoubt);
    }
}

} // namespace
