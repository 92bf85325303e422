// The vehicle link and its frame pipeline, driven with injected ticks: routing, batching, hand-over to the
// subscribers in index order, the failure rows, health and reset.
#include "link/VehicleIF.h"
#include "support/BrennikHost.h"
#include "tests/helpers/FailingAllocation.h"
#include "tests/helpers/Frames.h"
#include "tests/helpers/Network.h"
#include "tests/unit/link/TableSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Frame(uint32_t dwKind, size_t nLength = 128, uint32_t dwMask = 0xF4,
                                 unsigned char bySeed = 1) {
    std::vector<unsigned char> frame(nLength, 0);
    for (size_t i = 0; i < nLength; ++i) {
        frame[i] = static_cast<unsigned char>(bySeed + i * 13);
    }
    if (nLength >= 12) {
        std::memcpy(&frame[8], &dwKind, 4);
    }
    if (nLength >= 36) {
        std::memcpy(&frame[32], &dwMask, 4);
    }
    if (nLength >= 32) {
        SealFrame(frame); // the checksum from the tests' own reference, not the code under test
    }
    return frame;
}

struct Delivery {
    int index;
    std::vector<unsigned char> record;
    DWORD tick;
};

// A subscriber that records what it is handed, and can refuse.
class CFakeSubscriber : public CRecordSubscriber {
public:
    CFakeSubscriber(int iIndex, std::vector<Delivery>* pLog) : m_iIndex(iIndex), m_pLog(pLog) {}
    int SubscriberIndex() const override { return m_iIndex; }
    bool StoreRecord(const unsigned char* pbyRecord, const DWORD& dwSize, const DWORD& dwTick) override {
        m_pLog->push_back({m_iIndex, std::vector<unsigned char>(pbyRecord, pbyRecord + dwSize), dwTick});
        if (m_bThrow) {
            throw std::runtime_error("store failed");
        }
        return m_bAccept;
    }
    bool m_bAccept = true;
    bool m_bThrow = false; // as a subscriber whose store fails beyond its own handling

private:
    int m_iIndex;
    std::vector<Delivery>* m_pLog;
};

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_table.SetObserver(
            [](void* pContext, const DWORD& dwCount, const tagCRITICALPARAMENTRY*, const DWORD&) {
                static_cast<PipelineTest*>(pContext)->m_forwarded.push_back(dwCount);
            },
            this);
        m_pLink = std::make_unique<CVehicleIF>(FreeUdpPort());
    }
    void TearDown() override { m_pLink.reset(); }
    bool Feed(const std::vector<unsigned char>& frame, DWORD dwTick) {
        const DWORD dwLength = static_cast<DWORD>(frame.size());
        return m_pLink->OnFrame(frame.empty() ? nullptr : frame.data(), dwLength, dwTick);
    }

    CCriticalParameterTable m_table;
    CTableSink m_sink{&m_table};
    std::vector<DWORD> m_forwarded;
    std::unique_ptr<CVehicleIF> m_pLink;
    std::vector<Delivery> m_deliveries;
};

} // namespace

TEST_F(PipelineTest, FullKind1BatchGoesToEverySubscriberInIndexOrder) {
    CFakeSubscriber five(5, &m_deliveries), two(2, &m_deliveries);
    ASSERT_TRUE(m_pLink->Subscribe(&five));
    ASSERT_TRUE(m_pLink->Subscribe(&two));
    std::vector<unsigned char> frames;
    for (DWORD i = 0; i < 25; ++i) {
        const std::vector<unsigned char> frame = Frame(1, 128, 0xF4, static_cast<unsigned char>(i));
        frames.insert(frames.end(), frame.begin(), frame.end());
        EXPECT_TRUE(Feed(frame, 1000 + 10 * i));
        EXPECT_EQ(i < 24 ? 0u : 2u, m_deliveries.size());
    }
    ASSERT_EQ(2u, m_deliveries.size());
    EXPECT_EQ(2, m_deliveries[0].index);
    EXPECT_EQ(5, m_deliveries[1].index);
    for (const Delivery& d : m_deliveries) {
        ASSERT_EQ(3308u, d.record.size());
        EXPECT_EQ(1000u, d.tick);
        EXPECT_EQ(0, std::memcmp(d.record.data() + 104, frames.data(), frames.size()));
    }
    EXPECT_EQ(m_deliveries[0].record, m_deliveries[1].record);
    EXPECT_EQ(0u, m_pLink->OutputBuffer()->Length());
    EXPECT_EQ(0u, m_pLink->Kind1Batcher().Count());
    EXPECT_EQ(25u, m_forwarded.size()); // one forwarding call per frame
}

TEST_F(PipelineTest, KindsAreBatchedIndependentlyAndALateFrameBelongsToItsBatch) {
    CFakeSubscriber one(1, &m_deliveries);
    m_pLink->Subscribe(&one);
    for (DWORD i = 0; i < 5; ++i) {
        Feed(Frame(1), 100 + i);
        Feed(Frame(2, 128, 0x01), 100 + i);
    }
    ASSERT_EQ(1u, m_deliveries.size());
    EXPECT_EQ(748u, m_deliveries[0].record.size());
    EXPECT_EQ(5u, m_pLink->Kind1Batcher().Count());

    Feed(Frame(1), 100 + 1001); // more than 1000 ms after the batch's first frame
    ASSERT_EQ(2u, m_deliveries.size());
    EXPECT_EQ(6u * 128u + 108u, m_deliveries[1].record.size());
    EXPECT_EQ(100u, m_deliveries[1].tick);
    EXPECT_EQ(0u, m_pLink->Kind1Batcher().Count());
}

// What the host's table throws ends in the extraction: the receive loop is told to go on, the frame that
// met the throw is batched, and its batch closes whole.
TEST_F(PipelineTest, ATableThatThrowsEndsNeitherReceptionNorTheFramesBatch) {
    CFakeSubscriber one(1, &m_deliveries);
    m_pLink->Subscribe(&one);
    m_sink.ThrowOnNextUpdate();
    std::vector<unsigned char> frames;
    for (DWORD i = 0; i < 5; ++i) {
        std::vector<unsigned char> frame = Frame(2, 128, 0x01, static_cast<unsigned char>(i));
        frames.insert(frames.end(), frame.begin(), frame.end());
        // As the receive thread hands it over: a false answer would end its loop.
        EXPECT_TRUE(m_pLink->ReceiveCallback()->Invoke(frame.data(), 128, 10 + i)) << "frame " << i;
    }
    ASSERT_EQ(1u, m_deliveries.size());
    ASSERT_EQ(748u, m_deliveries[0].record.size());
    EXPECT_EQ(0, std::memcmp(m_deliveries[0].record.data() + 104, frames.data(), frames.size()));
    EXPECT_EQ(10u, m_deliveries[0].tick);
    EXPECT_EQ(4u, m_forwarded.size()) << "the other frames' values reached the table";
}

// Every row: the health time is refreshed, ReceiveFrame still answers true, and reception goes on.
TEST_F(PipelineTest, FailureRows) {
    CFakeSubscriber one(1, &m_deliveries);
    struct Row {
        const char* legend;
        std::vector<unsigned char> datagram;
        bool nullBytes;
        bool result;
        DWORD kind1After; // the kind-1 batch held 3 frames before the row
        DWORD kind2After; // the kind-2 batch held 2 frames before the row
        size_t forwarded;
    };
    const std::vector<Row> rows = {
        {"length 0", {}, false, true, 3, 2, 0},
        {"null bytes", std::vector<unsigned char>(128), true, false, 3, 2, 0},
        {"31 bytes",
         [] {
             auto f = Frame(1);
             f.resize(31);
             return f;
         }(),
         false, false, 3, 2, 0},
        {"wrong checksum",
         [] {
             auto f = Frame(1);
             f[40] ^= 0x10;
             return f;
         }(),
         false, false, 3, 2, 0},
        {"kind 3", Frame(3), false, false, 3, 2, 0},
        {"kind 1 of 100 bytes: values forwarded, kind-1 batch dropped", Frame(1, 100), false, false, 0, 2, 1},
        {"kind 2 of 129 bytes: kind-2 batch dropped", Frame(2, 129, 0x01), false, false, 3, 0, 1},
    };
    DWORD dwTick = 5000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        m_pLink->Unsubscribe(&one);
        m_pLink->Subscribe(&one);
        for (int i = 0; i < 3; ++i) {
            Feed(Frame(1), dwTick);
        }
        for (int i = 0; i < 2; ++i) {
            Feed(Frame(2, 128, 0x01), dwTick);
        }
        m_forwarded.clear();
        ++dwTick;
        const DWORD dwLength = static_cast<DWORD>(row.datagram.size());
        const unsigned char* pbyData = row.nullBytes || row.datagram.empty() ? nullptr : row.datagram.data();
        EXPECT_EQ(row.result, m_pLink->OnFrame(pbyData, dwLength, dwTick));
        EXPECT_EQ(dwTick, m_pLink->LastDatagramTick());
        EXPECT_EQ(row.kind1After, m_pLink->Kind1Batcher().Count());
        EXPECT_EQ(row.kind2After, m_pLink->Kind2Batcher().Count());
        EXPECT_EQ(row.forwarded, m_forwarded.size());
        EXPECT_EQ(0u, m_pLink->OutputBuffer()->Length());
        EXPECT_TRUE(ReceiveFrame(m_pLink.get(), pbyData, dwLength, dwTick));

        // Reception goes on: the batches fill and close as before.
        const DWORD dwBefore = m_pLink->Kind1Batcher().Count();
        EXPECT_TRUE(Feed(Frame(1), ++dwTick));
        EXPECT_EQ(dwBefore + 1, m_pLink->Kind1Batcher().Count());
        m_pLink->Reset();
    }
    EXPECT_TRUE(m_deliveries.empty());
    EXPECT_FALSE(ReceiveFrame(nullptr, Frame(1).data(), 128, 1));
}

TEST_F(PipelineTest, AClosedBatchIsDroppedWhenTheHandOverFails) {
    // No subscriber: parameters still go out, the batch closes and is dropped.
    for (DWORD i = 0; i < 25; ++i) {
        EXPECT_EQ(i < 24, Feed(Frame(1), 10 + i));
    }
    EXPECT_EQ(25u, m_forwarded.size());
    EXPECT_EQ(0u, m_pLink->Kind1Batcher().Count());
    EXPECT_EQ(0u, m_pLink->OutputBuffer()->Length());

    // The first subscriber refuses: the second still gets the record, and the batch is emptied all the same.
    CFakeSubscriber refusing(1, &m_deliveries), taking(2, &m_deliveries);
    refusing.m_bAccept = false;
    m_pLink->Subscribe(&taking);
    m_pLink->Subscribe(&refusing);
    for (DWORD i = 0; i < 5; ++i) {
        EXPECT_EQ(i < 4, Feed(Frame(2, 128, 0x01), 10 + i));
    }
    ASSERT_EQ(2u, m_deliveries.size());
    EXPECT_EQ(1, m_deliveries[0].index);
    EXPECT_EQ(2, m_deliveries[1].index);
    EXPECT_EQ(0u, m_pLink->Kind2Batcher().Count());
    EXPECT_EQ(0u, m_pLink->OutputBuffer()->Length());
}

// A failure that escapes a subscriber's store ends that hand-over: the subscribers after it are not
// offered the record, the batch is dropped, and the next batch goes to everyone.
TEST_F(PipelineTest, AThrowingStoreStopsTheHandOverAndReceptionGoesOn) {
    CFakeSubscriber first(1, &m_deliveries), throwing(2, &m_deliveries), last(3, &m_deliveries);
    throwing.m_bThrow = true;
    m_pLink->Subscribe(&last);
    m_pLink->Subscribe(&throwing);
    m_pLink->Subscribe(&first);
    for (DWORD i = 0; i < 5; ++i) {
        EXPECT_EQ(i < 4, Feed(Frame(2, 128, 0x01), 10 + i));
    }
    ASSERT_EQ(2u, m_deliveries.size());
    EXPECT_EQ(1, m_deliveries[0].index);
    EXPECT_EQ(2, m_deliveries[1].index);
    EXPECT_EQ(0u, m_pLink->Kind2Batcher().Count());
    EXPECT_EQ(0u, m_pLink->OutputBuffer()->Length());

    m_deliveries.clear();
    throwing.m_bThrow = false;
    for (DWORD i = 0; i < 5; ++i) {
        Feed(Frame(2, 128, 0x01), 20 + i);
    }
    ASSERT_EQ(3u, m_deliveries.size());
    EXPECT_EQ(20u, m_deliveries[2].tick);
}

// The record cannot be built (the output buffer cannot grow): the batch is dropped whole, nothing is
// handed over, and the next batch is built and delivered as usual.
TEST_F(PipelineTest, ARecordThatCannotBeBuiltDropsItsBatchAndReceptionGoesOn) {
    CFakeSubscriber one(1, &m_deliveries);
    m_pLink->Subscribe(&one);
    {
        CFailingAllocation failing(6608); // the growth that a full kind-1 record needs
        for (DWORD i = 0; i < 25; ++i) {
            EXPECT_EQ(i < 24, Feed(Frame(1), 100 + i));
        }
        EXPECT_EQ(1u, failing.Refused());
    }
    EXPECT_TRUE(m_deliveries.empty());
    EXPECT_EQ(0u, m_pLink->Kind1Batcher().Count());
    EXPECT_EQ(0u, m_pLink->OutputBuffer()->Length());
    EXPECT_EQ(25u, m_forwarded.size()) << "the frames' values went out all the same";
    for (DWORD i = 0; i < 25; ++i) {
        Feed(Frame(1), 200 + i);
    }
    ASSERT_EQ(1u, m_deliveries.size());
    EXPECT_EQ(3308u, m_deliveries[0].record.size());
    EXPECT_EQ(200u, m_deliveries[0].tick);
}

TEST_F(PipelineTest, SubscriberListStaysSortedAndUnique) {
    std::vector<Delivery> unused;
    CFakeSubscriber s5(5, &unused), s2(2, &unused), s9(9, &unused), sMinus(-3, &unused), other5(5, &unused);
    EXPECT_TRUE(m_pLink->Subscribe(&s5));
    EXPECT_TRUE(m_pLink->Subscribe(&s2));
    EXPECT_TRUE(m_pLink->Subscribe(&s9));
    EXPECT_TRUE(m_pLink->Subscribe(&sMinus));
    EXPECT_TRUE(m_pLink->Subscribe(&other5)); // an index already listed keeps its first entry
    EXPECT_FALSE(m_pLink->Subscribe(nullptr));
    EXPECT_EQ((std::vector<int>{-3, 2, 5, 9}), m_pLink->SubscriberIndices());

    // Only a subscriber's own entry goes: not one never listed, nor that of another with its index.
    CFakeSubscriber s7(7, &unused);
    m_pLink->Unsubscribe(&s7);
    m_pLink->Unsubscribe(&other5);
    EXPECT_EQ((std::vector<int>{-3, 2, 5, 9}), m_pLink->SubscriberIndices());
    EXPECT_TRUE(m_pLink->IsSubscribed(&s5));
    EXPECT_FALSE(m_pLink->IsSubscribed(&other5));
    m_pLink->Unsubscribe(&s5);
    m_pLink->Unsubscribe(&sMinus);
    EXPECT_EQ((std::vector<int>{2, 9}), m_pLink->SubscriberIndices());
    EXPECT_FALSE(m_pLink->IsSubscribed(&s5));

    // The entry of index 5 that came back is the new object, not the one refused earlier.
    std::vector<Delivery> log;
    CFakeSubscriber fresh5(5, &log);
    m_pLink->Unsubscribe(&s2);
    m_pLink->Unsubscribe(&s9);
    m_pLink->Subscribe(&fresh5);
    for (DWORD i = 0; i < 5; ++i) {
        Feed(Frame(2, 128, 0x01), 1 + i);
    }
    EXPECT_EQ(1u, log.size());
    EXPECT_TRUE(unused.empty());
}

TEST_F(PipelineTest, HealthNeedsADatagramWithinTheLimit) {
    struct Row {
        const char* legend;
        bool received;
        DWORD lastTick;
        DWORD now;
        bool healthy;
    };
    const Row rows[] = {
        {"nothing received, clock just after boot", false, 0, 500, false},
        {"nothing received, clock just after the wrap", false, 0, 0, false},
        {"nothing received, later", false, 0, 100000, false},
        {"999 ms after the datagram", true, 5000, 5999, true},
        {"exactly 1000 ms after", true, 5000, 6000, false},
        {"across the wrap, 512 ms", true, 0xFFFFFF00u, 0x00000100u, true},
        {"across the wrap, 1001 ms", true, 0xFFFFFC17u, 0x00000000u, false},
        {"a datagram at tick 0, the wrap itself, read at once", true, 0, 0, true},
        {"a datagram at tick 0, 999 ms later", true, 0, 999, true},
        {"a datagram at tick 0, 1000 ms later", true, 0, 1000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        m_pLink->Reset();
        if (row.received) {
            Feed(std::vector<unsigned char>(31, 0), row.lastTick); // any datagram refreshes the health time
        }
        BrennikSetTickOverride(1, row.now);
        EXPECT_EQ(row.healthy, m_pLink->IsHealthy());
        BrennikSetTickOverride(0, 0);
    }
}

TEST_F(PipelineTest, ResetDropsHalfBatchesAndForgetsTheLastDatagram) {
    CFakeSubscriber one(1, &m_deliveries);
    m_pLink->Subscribe(&one);
    for (DWORD i = 0; i < 24; ++i) {
        Feed(Frame(1), 100 + i);
    }
    BrennikSetTickOverride(1, 200);
    EXPECT_TRUE(m_pLink->IsHealthy());
    EXPECT_TRUE(m_pLink->Reset());
    EXPECT_EQ(0u, m_pLink->LastDatagramTick());
    EXPECT_FALSE(m_pLink->IsHealthy());
    BrennikSetTickOverride(0, 0);
    EXPECT_EQ(0u, m_pLink->Kind1Batcher().Count());
    EXPECT_EQ((std::vector<int>{1}), m_pLink->SubscriberIndices()); // subscribers stay
    Feed(Frame(1), 300);
    EXPECT_TRUE(m_deliveries.empty());
    EXPECT_EQ(1u, m_pLink->Kind1Batcher().Count());
    EXPECT_EQ(300u, m_pLink->Kind1Batcher().FirstTick());
}

// The datagrams of one receive, handed over together as the receive thread does, give what the same
// datagrams give one at a time with the same tick: the same records, the same values for the table, the
// same health time. A mix of every kind and fault, in batches of several sizes (above and below the
// number whose checksums are compared together).
TEST_F(PipelineTest, DatagramsHandedOverTogetherGiveWhatTheyGiveOneByOne) {
    std::vector<std::vector<unsigned char>> datagrams;
    for (int i = 0; i < 160; ++i) {
        const unsigned char bySeed = static_cast<unsigned char>(i);
        switch (i % 11) {
        case 3:
            datagrams.push_back(Frame(2, 128, 0x01, bySeed));
            break;
        case 5:
            datagrams.push_back(Frame(1, 128, 0xF4, bySeed));
            datagrams.back()[60] ^= 0x20; // a wrong checksum
            break;
        case 7:
            // A kind-1 frame of the wrong length, once: it drops the kind-1 batch.
            datagrams.push_back(i == 95 ? Frame(1, 100, 0xF4, bySeed) : Frame(3, 128, 0, bySeed));
            break;
        case 9:
            datagrams.push_back(i % 2 == 0 ? std::vector<unsigned char>()
                                           : std::vector<unsigned char>(20, bySeed));
            break;
        default:
            datagrams.push_back(Frame(1, 128, 0xF4, bySeed));
        }
    }
    const DWORD batchSizes[] = {1, 5, 16, 17, 64};
    struct Outcome {
        std::vector<Delivery> deliveries;
        std::vector<DWORD> forwarded;
        DWORD dwLastTick;
    };
    const auto Run = [&](bool bTogether) {
        CFakeSubscriber one(1, &m_deliveries);
        m_pLink->Subscribe(&one);
        DWORD dwTick = 700;
        size_t nAt = 0;
        for (size_t b = 0; nAt < datagrams.size(); ++b) {
            const DWORD dwBatch = batchSizes[b % 5];
            std::vector<SDatagramSlot> slots;
            for (; nAt < datagrams.size() && slots.size() < dwBatch; ++nAt) {
                std::vector<unsigned char>& datagram = datagrams[nAt];
                const DWORD dwLength = static_cast<DWORD>(datagram.size());
                slots.push_back(SDatagramSlot{datagram.data(), dwLength, dwLength});
            }
            dwTick += 3;
            if (bTogether) {
                EXPECT_TRUE(m_pLink->ReceiveCallback()->InvokeBatch(
                    slots.data(), static_cast<DWORD>(slots.size()), dwTick));
            } else {
                for (const SDatagramSlot& slot : slots) {
                    EXPECT_TRUE(m_pLink->ReceiveCallback()->Invoke(slot.pbyData, slot.dwLength, dwTick));
                }
            }
        }
        Outcome outcome{m_deliveries, m_forwarded, m_pLink->LastDatagramTick()};
        m_pLink->Unsubscribe(&one);
        m_pLink->Reset();
        m_deliveries.clear();
        m_forwarded.clear();
        return outcome;
    };
    const Outcome oneByOne = Run(false);
    const Outcome together = Run(true);
    ASSERT_GE(oneByOne.deliveries.size(), 3u);
    ASSERT_EQ(oneByOne.deliveries.size(), together.deliveries.size());
    for (size_t i = 0; i < oneByOne.deliveries.size(); ++i) {
        EXPECT_EQ(oneByOne.deliveries[i].record, together.deliveries[i].record) << "record " << i;
        EXPECT_EQ(oneByOne.deliveries[i].tick, together.deliveries[i].tick) << "record " << i;
    }
    EXPECT_EQ(oneByOne.forwarded, together.forwarded);
    EXPECT_EQ(oneByOne.dwLastTick, together.dwLastTick);
}
