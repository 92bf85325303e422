// The frame verdict: length, the eexec-keyed payload sum at 26..29, the kind, and the view's pointers.
#include "link/NetworkFrame.h"
#include "link/FrameChecksum.h"
#include "tests/helpers/Frames.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A frame with the given payload and the given value at 26..29, not sealed by the reference.
Bytes FrameWithSum(const Bytes& payload, uint32_t dwSum) {
    Bytes frame(32, 0);
    PutU32(frame, 8, 1);
    PutU32(frame, 26, dwSum);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

bool Valid(const Bytes& frame) {
    return CNetworkFrame(frame.data(), static_cast<DWORD>(frame.size())).IsValid();
}

} // namespace

TEST(NetworkFrameTest, KnownChecksumsDecideTheVerdict) {
    const struct {
        const char* legend;
        Bytes payload;
        uint32_t dwSum;
    } cases[] = {
        {"32-byte frame, empty payload", {}, 0},
        {"one byte 0x00", {0x00}, 217},
        {"the letters abc", {'a', 'b', 'c'}, 413},
        {"96 zero bytes (a 128-byte frame)", Bytes(96, 0), 12771},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        EXPECT_EQ(c.dwSum, CNetworkFrame::Checksum(c.payload.data(), static_cast<DWORD>(c.payload.size())));
        EXPECT_EQ(c.dwSum, ReferenceChecksum(c.payload.data(), c.payload.size()));
        EXPECT_TRUE(Valid(FrameWithSum(c.payload, c.dwSum)));
        EXPECT_FALSE(Valid(FrameWithSum(c.payload, c.dwSum + 1)));
        EXPECT_FALSE(Valid(FrameWithSum(c.payload, c.dwSum | 0x01000000u))); // the high byte counts too
    }
}

TEST(NetworkFrameTest, ShortOrNullBytesGiveAnInvalidViewWithoutPointers) {
    const Bytes zeros(32, 0); // valid at 32 bytes: empty payload, sum 0
    const CNetworkFrame whole(zeros.data(), 32);
    EXPECT_TRUE(whole.IsValid());
    EXPECT_EQ(zeros.data(), whole.Frame());
    EXPECT_EQ(zeros.data() + 32, whole.Payload());

    const CNetworkFrame shortFrame(zeros.data(), 31);
    EXPECT_FALSE(shortFrame.IsValid());
    EXPECT_EQ(nullptr, shortFrame.Frame());
    EXPECT_EQ(nullptr, shortFrame.Payload());

    const CNetworkFrame null(nullptr, 128);
    EXPECT_FALSE(null.IsValid());
    EXPECT_EQ(nullptr, null.Frame());
    EXPECT_EQ(nullptr, null.Payload());
}

TEST(NetworkFrameTest, OnlyTheChecksumFieldOfTheHeaderCounts) {
    const Bytes sealed = MakeKind1Frame(0xF4, Kind1Values{1.5f, 2.25, 3.0f, 4.0f, 5.0f});
    ASSERT_TRUE(Valid(sealed));
    for (size_t i = 0; i < 32; ++i) {
        Bytes changed = sealed;
        changed[i] ^= 0x5A;
        const bool bChecksumByte = i >= 26 && i <= 29;
        EXPECT_EQ(!bChecksumByte, Valid(changed)) << "header byte " << i;
    }
    // The last byte's change cannot be made up by a later key: the sum moves.
    Bytes changed = sealed;
    changed.back() ^= 0x01;
    EXPECT_FALSE(Valid(changed));
}

TEST(NetworkFrameTest, KindIsLittleEndianAndAnyKindIsValid) {
    const Bytes kind3 = MakeFrame(3, Bytes(96, 0x11));
    const CNetworkFrame frame3(kind3.data(), static_cast<DWORD>(kind3.size()));
    EXPECT_TRUE(frame3.IsValid());
    EXPECT_EQ(3u, frame3.Kind());

    const Bytes odd = MakeFrame(0x04030201u, {});
    const CNetworkFrame frameOdd(odd.data(), static_cast<DWORD>(odd.size()));
    EXPECT_TRUE(frameOdd.IsValid());
    EXPECT_EQ(0x04030201u, frameOdd.Kind());
}

TEST(NetworkFrameTest, ChecksumMatchesTheReferenceOnRandomPayloads) {
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<int> byteValue(0, 255);
    std::uniform_int_distribution<size_t> length(0, 1500);
    std::vector<size_t> lengths = {65536 - 32}; // the largest datagram
    for (int i = 0; i < 200; ++i) {
        lengths.push_back(length(random));
    }
    for (size_t nLength : lengths) {
        Bytes payload(nLength);
        for (unsigned char& b : payload) {
            b = static_cast<unsigned char>(byteValue(random));
        }
        SCOPED_TRACE("payload of " + std::to_string(nLength) + " bytes");
        ASSERT_EQ(ReferenceChecksum(payload.data(), nLength),
                  CNetworkFrame::Checksum(payload.data(), static_cast<DWORD>(nLength)));
        // The view over an exact-size copy: it must read neither before byte 0 nor past the end.
        const Bytes frame = MakeFrame(1, payload);
        const Bytes exact(frame.begin(), frame.end());
        EXPECT_TRUE(Valid(exact));
    }
}

// Several chains side by side give each payload the sum its chain alone gives: batches of 1 to 40 payloads
// (more than one group of lanes), of one random length or of a random length each, every payload in a
// block of its own size so that a read past its end shows under the sanitizers.
TEST(NetworkFrameTest, ChainsSideBySideSumAsEachChainAlone) {
    std::mt19937 random(20270104u);
    std::uniform_int_distribution<int> byteValue(0, 255);
    std::uniform_int_distribution<DWORD> length(0, 1500);
    for (DWORD dwCount = 1; dwCount <= 40; ++dwCount) {
        for (const bool bOneLength : {true, false}) {
            SCOPED_TRACE(std::to_string(dwCount) + (bOneLength ? " payloads of one length" : " payloads"));
            const DWORD dwShared = length(random);
            std::vector<Bytes> payloads;
            std::vector<DWORD> lengths;
            for (DWORD i = 0; i < dwCount; ++i) {
                lengths.push_back(bOneLength ? dwShared : length(random));
                Bytes payload(lengths.back());
                for (unsigned char& b : payload) {
                    b = static_cast<unsigned char>(byteValue(random));
                }
                payloads.push_back(std::move(payload));
            }
            std::vector<const unsigned char*> pointers;
            for (const Bytes& payload : payloads) {
                pointers.push_back(payload.data());
            }
            std::vector<DWORD> sums(dwCount, 0xDEADBEEFu);
            ChecksumChains(pointers.data(), lengths.data(), dwCount, sums.data());
            for (DWORD i = 0; i < dwCount; ++i) {
                ASSERT_EQ(CNetworkFrame::Checksum(payloads[i].data(), lengths[i]), sums[i])
                    << "payload " << i << " of " << lengths[i] << " bytes";
            }
        }
    }
}

// The verdicts of a batch are those of each view alone: sealed frames, a changed byte, a wrong sum,
// headers only, too short and no bytes, in one batch.
TEST(NetworkFrameTest, MatchedChecksumsGiveTheVerdictsOfSingleViews) {
    Bytes changed = MakeKind1Frame(0xF4, Kind1Values{1.5f, 2.25, 3.0f, 4.0f, 5.0f});
    changed[100] ^= 0x01;
    const std::vector<Bytes> frames = {
        MakeKind1Frame(0xF4, Kind1Values{1.5f, 2.25, 3.0f, 4.0f, 5.0f}),
        changed,
        FrameWithSum(Bytes(96, 0), 12771 + 1),
        MakeFrame(2, Bytes(1400, 0x77)),
        Bytes(32, 0),
        Bytes(31, 0),
        MakeKind1Frame(0xF4, Kind1Values{}, 100),
        Bytes(),
        MakeFrame(5, Bytes(17, 0x01)),
    };
    std::vector<const unsigned char*> pointers;
    std::vector<DWORD> lengths;
    for (const Bytes& frame : frames) {
        pointers.push_back(frame.empty() ? nullptr : frame.data());
        lengths.push_back(static_cast<DWORD>(frame.empty() ? 128 : frame.size()));
    }
    // Twice over, so that the batch fills more than one group of lanes.
    pointers.insert(pointers.end(), pointers.begin(), pointers.end());
    lengths.insert(lengths.end(), lengths.begin(), lengths.end());
    std::unique_ptr<bool[]> pbMatches(new bool[pointers.size()]);
    CNetworkFrame::MatchChecksums(pointers.data(), lengths.data(), static_cast<DWORD>(pointers.size()),
                                  pbMatches.get());
    for (size_t i = 0; i < pointers.size(); ++i) {
        const bool bAlone = CNetworkFrame(pointers[i], lengths[i]).IsValid();
        EXPECT_EQ(bAlone, pbMatches[i]) << "datagram " << i;
        EXPECT_EQ(bAlone, CNetworkFrame(pointers[i], lengths[i], pbMatches[i]).IsValid()) << "datagram " << i;
    }
    EXPECT_TRUE(pbMatches[0]);
    EXPECT_FALSE(pbMatches[1]);
}
