// The link's own record and parameter operations: the record built in its output buffer, and one
// forwarding call per frame to the host's table, or none.
#include "link/VehicleIF.h"
#include "tests/helpers/Frames.h"
#include "tests/helpers/Network.h"
#include "tests/unit/link/TableSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

struct SCall {
    DWORD dwCount;
    std::vector<tagCRITICALPARAMENTRY> entries; // copied byte for byte, so NaN payloads survive
    DWORD dwTick;
};

class LinkOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pSink = std::make_unique<CTableSink>(&m_table);
        ASSERT_TRUE(m_pSink->Installed());
        m_table.SetObserver(&LinkOperationsTest::Observe, this);
        m_pLink = std::make_unique<CVehicleIF>(FreeUdpPort());
    }
    void TearDown() override {
        m_pLink.reset();
        m_pSink.reset();
    }
    static void Observe(void* pContext, const DWORD& dwCount, const tagCRITICALPARAMENTRY* pEntries,
                        const DWORD& dwTick) {
        SCall call{dwCount, std::vector<tagCRITICALPARAMENTRY>(dwCount), dwTick};
        std::memcpy(call.entries.data(), pEntries, dwCount * sizeof(tagCRITICALPARAMENTRY));
        static_cast<LinkOperationsTest*>(pContext)->m_calls.push_back(call);
    }
    bool Extract(const Bytes& frame, DWORD dwTick) {
        const CNetworkFrame view(frame.data(), static_cast<DWORD>(frame.size()));
        return m_pLink->ExtractParameters(&view, static_cast<DWORD>(frame.size()), dwTick);
    }

    std::unique_ptr<CTableSink> m_pSink;
    CCriticalParameterTable m_table;
    std::vector<SCall> m_calls;
    std::unique_ptr<CVehicleIF> m_pLink;
};

const Kind1Values kValues{1.5f, 2.5, 4.5f, 6.5f, 7.5f};

uint64_t Bits(const double& dValue) {
    uint64_t qwBits;
    std::memcpy(&qwBits, &dValue, sizeof(qwBits));
    return qwBits;
}

} // namespace

TEST_F(LinkOperationsTest, AFrameIsForwardedInOneCall) {
    Bytes frame = MakeKind1Frame(0xF4, kValues);
    const uint64_t qwSignalling = 0x7FF0000000000001ull;
    for (int i = 0; i < 8; ++i) {
        frame[64 + i] = static_cast<unsigned char>(qwSignalling >> (8 * i));
    }
    SealFrame(frame);
    EXPECT_TRUE(Extract(frame, 5150));
    ASSERT_EQ(1u, m_calls.size());
    EXPECT_EQ(5u, m_calls[0].dwCount);
    EXPECT_EQ(5150u, m_calls[0].dwTick);
    const int types[] = {1, 2, 4, 6, 7};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(types[i], m_calls[0].entries[i].nType);
        EXPECT_EQ(5150u, m_calls[0].entries[i].dwTick);
    }
    EXPECT_EQ(1.5, m_calls[0].entries[0].dValue);
    EXPECT_EQ(qwSignalling, Bits(m_calls[0].entries[1].dValue)); // through to the host unchanged
    EXPECT_EQ(5u, m_pLink->ParameterList().size());

    // The next frame replaces the list; a frame with nothing to give makes no call and succeeds.
    EXPECT_TRUE(Extract(MakeKind1Frame(0x0B, kValues), 5160));
    EXPECT_EQ(1u, m_calls.size());
    EXPECT_TRUE(m_pLink->ParameterList().empty());
    EXPECT_TRUE(Extract(MakeKind2Frame(0x01, 0.25f), 5170));
    ASSERT_EQ(2u, m_calls.size());
    EXPECT_EQ(1u, m_calls[1].dwCount);
    EXPECT_EQ(0, m_calls[1].entries[0].nType);
    EXPECT_EQ(0.25, m_calls[1].entries[0].dValue);

    // A datagram too short for some fields: only those are left out.
    EXPECT_TRUE(Extract(MakeKind1Frame(0xF4, kValues, 76), 5180));
    ASSERT_EQ(3u, m_calls.size());
    EXPECT_EQ(3u, m_calls[2].dwCount);
}

TEST_F(LinkOperationsTest, WithoutATableOrAHostNothingIsForwarded) {
    m_pSink->SetTable(nullptr);
    EXPECT_FALSE(Extract(MakeKind1Frame(0x24, kValues), 10)); // no table: false, the entries stay
    EXPECT_EQ(2u, m_pLink->ParameterList().size());
    EXPECT_FALSE(m_pLink->ExtractParameters(nullptr, 128, 11));

    m_pSink.reset();
    EXPECT_FALSE(Extract(MakeKind2Frame(0x01, 3.0f), 12)); // no host: the list is not touched
    ASSERT_EQ(2u, m_pLink->ParameterList().size());
    EXPECT_EQ(1, m_pLink->ParameterList()[0].nType);
    EXPECT_EQ(7, m_pLink->ParameterList()[1].nType);
    EXPECT_TRUE(m_calls.empty());
}

TEST_F(LinkOperationsTest, TheRecordIsBuiltInTheOutputBuffer) {
    EXPECT_FALSE(m_pLink->FormatKovraRecord(nullptr));
    ASSERT_NE(nullptr, m_pLink->OutputBuffer());
    EXPECT_EQ(0u, m_pLink->OutputBuffer()->Length());
    EXPECT_EQ(208u, m_pLink->OutputBuffer()->Capacity());

    CFrameQueue queue;
    queue.SetUp(5, 128, 1);
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < 5; ++i) {
        frames.push_back(MakeKind2Frame(0x01, 1.0f * i, 128, i));
        ASSERT_TRUE(queue.AddFrame(frames.back().data(), 128, 800 + i));
    }
    ASSERT_TRUE(queue.IsClosed());
    ASSERT_TRUE(m_pLink->FormatKovraRecord(&queue));
    const CByteBuffer* pOutput = m_pLink->OutputBuffer();
    EXPECT_EQ(ExpectedRecord(frames, 800, 1), Bytes(pOutput->Data(), pOutput->Data() + pOutput->Length()));
    EXPECT_EQ(1488u, pOutput->Capacity());
    EXPECT_EQ(5u, queue.Count()); // the batch is left for its user

    // Emptying the buffer is the pipeline's business: a second record goes after the first.
    ASSERT_TRUE(m_pLink->FormatKovraRecord(&queue));
    const Bytes once = ExpectedRecord(frames, 800, 1);
    Bytes twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(twice, Bytes(pOutput->Data(), pOutput->Data() + pOutput->Length()));
}
