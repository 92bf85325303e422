// Whatever arrives on the port, the module goes on: after every kind of bad datagram, sent as real
// datagrams to the module's socket, the next full batch arrives as a record, byte for byte.
#include "tests/system/RecordCheck.h"

#include <cstring>
#include <functional>
#include <random>

namespace {

const DWORD kTick = 0x00BADF00u;
const size_t kRandomDatagrams = 100000 / static_cast<size_t>(kLoadScale);

// A 128-byte frame of the kind given, with a right checksum.
Bytes SealedFrame(uint32_t dwKind, uint32_t dwSerial) {
    Bytes frame = TestFrame(1, dwSerial);
    PutU32(frame, 8, dwKind);
    SealFrame(frame);
    return frame;
}

// A frame of kind 1 or 2 cut or padded to nLength bytes, with a right checksum for that length.
Bytes SealedOfLength(uint32_t dwKind, size_t nLength, uint32_t dwSerial) {
    Bytes frame = TestFrame(dwKind, dwSerial);
    frame.resize(nLength, static_cast<unsigned char>(dwSerial));
    SealFrame(frame);
    return frame;
}

Bytes WithWrongChecksum(Bytes frame) {
    PutU32(frame, 26, GetU32(frame, 26) + 1);
    return frame;
}

// The frames with every header byte that the module does not read (all but the kind and the checksum) set
// to 0xFF.
std::vector<Bytes> UnreadHeaderBytesSet(const std::vector<Bytes>& batch) {
    std::vector<Bytes> frames = batch;
    for (Bytes& frame : frames) {
        for (size_t i = 0; i < 32; ++i) {
            if (i < 8 || (i >= 12 && i < 26) || i >= 30) {
                frame[i] = 0xFF;
            }
        }
        SealFrame(frame);
    }
    return frames;
}

struct Row {
    const char* pszLegend;
    std::function<std::vector<Bytes>()> bad; // sent first
    // Sent after the bad datagrams are through; by default the full kind-1 batch itself.
    std::function<std::vector<Bytes>(const std::vector<Bytes>& batch)> following;
    // The kind-1 frames that the following datagrams must make into one record; by default the batch.
    std::function<std::vector<Bytes>(const std::vector<Bytes>& batch)> expected;
    bool bRandomFlood;
};

class BadInput : public CModuleTest {
protected:
    // Sends kind-2 frames of their own values until one of them reaches the table: then everything sent
    // before it has been through the pipeline, however much of it the socket's buffer had to hold.
    void WaitUntilThrough() {
        const size_t nAttempts = kWaitMs / 100;
        for (size_t i = 0; i < nAttempts; ++i) {
            const Bytes frame = TestFrame(2, m_dwKind2Serial++);
            float fValue = 0.0f;
            std::memcpy(&fValue, &frame[36], 4);
            Send({frame});
            const bool bSeen = m_host.Parameters().WaitUntil(
                [fValue](const std::vector<CHostParameters>& updates) {
                    for (const CHostParameters& update : updates) {
                        for (const tagCRITICALPARAMENTRY& entry : update.m_entries) {
                            if (entry.nType == 0 && entry.dValue == static_cast<double>(fValue)) {
                                return true;
                            }
                        }
                    }
                    return false;
                },
                100);
            if (bSeen) {
                m_host.Parameters().Clear();
                return;
            }
        }
        FAIL() << "a kind-2 frame never got through after the bad datagrams";
    }

    uint32_t m_dwKind2Serial = 1000000;
};

} // namespace

TEST_F(BadInput, AfterEveryKindOfBadDatagramTheNextFullBatchArrivesIntact) {
    CWatchdog watchdog("the bad-input table", std::chrono::seconds(600));
    const auto Batch = [](const std::vector<Bytes>& batch) { return batch; };
    const Row rows[] = {
        {"an empty datagram", [] { return std::vector<Bytes>{Bytes()}; }, Batch, Batch, false},
        {"1 to 31 bytes, kind 1 where the bytes reach it",
         [] {
             std::vector<Bytes> datagrams;
             for (size_t n = 1; n < 32; ++n) {
                 Bytes datagram(n, static_cast<unsigned char>(n));
                 if (n >= 12) {
                     PutU32(datagram, 8, 1);
                 }
                 datagrams.push_back(datagram);
             }
             return datagrams;
         },
         Batch, Batch, false},
        {"127 and 129 bytes of kind 1 and 2 with a right checksum",
         [] {
             return std::vector<Bytes>{SealedOfLength(1, 127, 1), SealedOfLength(1, 129, 2),
                                       SealedOfLength(2, 127, 3), SealedOfLength(2, 129, 4)};
         },
         Batch, Batch, false},
        {"65,507 bytes of kind 1 with a right checksum, and of noise",
         [] {
             Bytes noise(65507);
             for (size_t i = 0; i < noise.size(); ++i) {
                 noise[i] = static_cast<unsigned char>(i * 131 + 7);
             }
             return std::vector<Bytes>{SealedOfLength(1, 65507, 5), noise};
         },
         Batch, Batch, false},
        {"a wrong checksum on each kind",
         [] {
             return std::vector<Bytes>{WithWrongChecksum(TestFrame(1, 6)),
                                       WithWrongChecksum(TestFrame(2, 7))};
         },
         Batch, Batch, false},
        {"kinds 0, 3 and 0xFFFFFFFF with a right checksum",
         [] {
             return std::vector<Bytes>{SealedFrame(0, 8), SealedFrame(3, 9), SealedFrame(0xFFFFFFFFu, 10)};
         },
         Batch, Batch, false},
        {"a wrong-length frame in the middle of a kind-1 batch drops what was collected",
         [] {
             std::vector<Bytes> datagrams = TestFrames(1, 500, 10);
             datagrams.push_back(SealedOfLength(1, 127, 510));
             return datagrams;
         },
         Batch, Batch, false},
        {"every header byte that the module does not read set to 0xFF", [] { return std::vector<Bytes>(); },
         UnreadHeaderBytesSet, UnreadHeaderBytesSet, false},
        {"kind-2 frames inside a kind-1 batch", [] { return std::vector<Bytes>(); },
         [](const std::vector<Bytes>& batch) {
             std::vector<Bytes> datagrams(batch.begin(), batch.begin() + 10);
             for (uint32_t i = 0; i < 3; ++i) {
                 datagrams.push_back(TestFrame(2, 900 + i));
             }
             datagrams.insert(datagrams.end(), batch.begin() + 10, batch.end());
             return datagrams;
         },
         Batch, false},
        {"random datagrams at full speed", [] { return std::vector<Bytes>(); }, Batch, Batch, true},
    };

    BrennikSetTickOverride(1, kTick);
    OpenModule();
    ASSERT_EQ(1, m_host.Startup(1).m_iResult);
    CTestSender sender(m_wPort);
    uint32_t dwSerial = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszLegend);
        for (const Bytes& datagram : row.bad()) {
            ASSERT_TRUE(sender.Send(datagram.data(), datagram.size())) << datagram.size() << " bytes";
        }
        if (row.bRandomFlood) {
            std::mt19937 random(20261223);
            Bytes datagram;
            for (size_t i = 0; i < kRandomDatagrams; ++i) {
                // Mostly around a frame's size, now and then far longer; often a kind the module knows.
                const size_t nLength = random() % 16 == 0 ? random() % 2048 : random() % 160;
                datagram.resize(nLength);
                for (unsigned char& byte : datagram) {
                    byte = static_cast<unsigned char>(random());
                }
                if (nLength >= 12 && random() % 2 == 0) {
                    PutU32(datagram, 8, 1 + random() % 2);
                }
                sender.Send(datagram.data(), datagram.size()); // the socket's buffer may drop some: allowed
            }
        }
        WaitUntilThrough();
        m_host.Records().Clear(); // kind-2 records of the frames that showed the way
        const std::vector<Bytes> batch = TestFrames(1, dwSerial, VELUNOR_KIND1_BATCH);
        dwSerial += 100;
        for (const Bytes& datagram : row.following(batch)) {
            ASSERT_TRUE(sender.Send(datagram.data(), datagram.size()));
        }
        ASSERT_TRUE(m_host.Records().WaitUntil(
            [](const std::vector<CHostRecord>& records) {
                for (const CHostRecord& record : records) {
                    if (RecordField(record.m_bytes, 84) == 0) {
                        return true;
                    }
                }
                return false;
            },
            kWaitMs));
        size_t nKind1 = 0;
        for (const CHostRecord& record : m_host.Records().Take()) {
            if (RecordField(record.m_bytes, 84) == 0) {
                ++nKind1;
                EXPECT_EQ(ExpectedRecord(row.expected(batch), kTick, 0), record.m_bytes);
            } else {
                EXPECT_EQ("", RecordFault(record.m_bytes, false)) << "a kind-2 record";
            }
        }
        EXPECT_EQ(1u, nKind1);
    }
    EXPECT_EQ(1, m_host.Shutdown(1));
    std::printf("bad input: %zu rows, the random row %zu datagrams\n", sizeof(rows) / sizeof(rows[0]),
                kRandomDatagrams);
}
