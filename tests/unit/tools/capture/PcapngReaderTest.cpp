// The pcapng block reader over pcapng made by hand: both byte orders, several sections and interfaces of
// different link types, time stamp resolutions and offsets, every packet block, skipped blocks, and the
// damage a file can carry.
#include "tools/capture/PcapngReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace capture;

namespace {

typedef std::vector<unsigned char> Bytes;

// Builds blocks in either byte order.
class CPcapng {
public:
    explicit CPcapng(bool bBigEndian = false) : m_bBig(bBigEndian) {}

    CPcapng& Section(uint16_t wMajor = 1) {
        Bytes body;
        Put(body, 0x1A2B3C4D, 4);
        Put(body, wMajor, 2);
        Put(body, 0, 2);
        Put(body, ~0ull, 8);
        return Block(0x0A0D0D0A, body);
    }
    // Options: (code, value bytes).
    CPcapng& Interface(int iLinkType, const std::vector<std::pair<uint16_t, Bytes>>& options = {},
                       uint32_t dwSnap = 262144) {
        Bytes body;
        Put(body, static_cast<uint64_t>(iLinkType), 2);
        Put(body, 0, 2);
        Put(body, dwSnap, 4);
        for (const auto& option : options) {
            Put(body, option.first, 2);
            Put(body, option.second.size(), 2);
            body.insert(body.end(), option.second.begin(), option.second.end());
            body.resize((body.size() + 3) / 4 * 4, 0);
        }
        if (!options.empty()) {
            Put(body, 0, 4);
        }
        return Block(1, body);
    }
    CPcapng& Enhanced(uint32_t dwInterface, uint64_t qwUnits, const Bytes& packet, uint32_t dwOriginal = 0) {
        Bytes body;
        Put(body, dwInterface, 4);
        Put(body, qwUnits >> 32, 4);
        Put(body, qwUnits & 0xFFFFFFFF, 4);
        Put(body, packet.size(), 4);
        Put(body, dwOriginal != 0 ? dwOriginal : packet.size(), 4);
        body.insert(body.end(), packet.begin(), packet.end());
        return Block(6, body);
    }
    CPcapng& Obsolete(uint16_t wInterface, uint64_t qwUnits, const Bytes& packet) {
        Bytes body;
        Put(body, wInterface, 2);
        Put(body, 0, 2);
        Put(body, qwUnits >> 32, 4);
        Put(body, qwUnits & 0xFFFFFFFF, 4);
        Put(body, packet.size(), 4);
        Put(body, packet.size(), 4);
        body.insert(body.end(), packet.begin(), packet.end());
        return Block(2, body);
    }
    CPcapng& Simple(const Bytes& packet, uint32_t dwOriginal = 0) {
        Bytes body;
        Put(body, dwOriginal != 0 ? dwOriginal : packet.size(), 4);
        body.insert(body.end(), packet.begin(), packet.end());
        return Block(3, body);
    }
    CPcapng& Block(uint32_t dwType, Bytes body) {
        body.resize((body.size() + 3) / 4 * 4, 0);
        const uint64_t qwLength = body.size() + 12;
        Put(m_file, dwType, 4);
        Put(m_file, qwLength, 4);
        m_file.insert(m_file.end(), body.begin(), body.end());
        Put(m_file, qwLength, 4);
        return *this;
    }
    Bytes& File() { return m_file; }

private:
    void Put(Bytes& bytes, uint64_t qwValue, int iWidth) const {
        for (int i = 0; i < iWidth; ++i) {
            const int iByte = m_bBig ? iWidth - 1 - i : i;
            bytes.push_back(static_cast<unsigned char>(qwValue >> (8 * iByte)));
        }
    }

    bool m_bBig;
    Bytes m_file;
};

struct CRead {
    std::vector<CPacketRecord> records;
    std::vector<Bytes> packets;
    CPcapngReader::Result final = CPcapngReader::Result::Packet;
    std::string strText;
};

CRead ReadAll(const Bytes& file) {
    CMemorySource source(file.data(), file.size());
    CPcapngReader reader(source);
    CRead read;
    CPacketRecord record;
    CPcapngReader::Result result = reader.Start();
    while (result == CPcapngReader::Result::Packet &&
           (result = reader.Next(record)) == CPcapngReader::Result::Packet) {
        read.records.push_back(record);
        read.packets.emplace_back(record.pbyData, record.pbyData + record.dwCaptured);
    }
    read.final = result;
    read.strText = reader.Text();
    return read;
}

Bytes Resolution(unsigned char by) {
    return Bytes{by};
}

Bytes Offset(int64_t llSeconds) {
    Bytes bytes;
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<unsigned char>(static_cast<uint64_t>(llSeconds) >> (8 * i)));
    }
    return bytes;
}

const Bytes kA = {1, 2, 3, 4, 5};
const Bytes kB = {6, 7};

TEST(PcapngReaderTest, ReadsEachPacketWithItsInterfacesLinkTypeAndTime) {
    const int64_t kSecond = 1700000000;
    CPcapng file;
    file.Section()
        .Interface(1)                                                    // microseconds
        .Interface(113, {{9, Resolution(9)}})                            // nanoseconds
        .Interface(101, {{9, Resolution(0x80 | 20)}, {14, Offset(100)}}) // 2^-20 s, 100 s on
        .Block(5, Bytes(16, 0xEE))                                       // interface statistics: skipped
        .Enhanced(0, static_cast<uint64_t>(kSecond) * 1000000 + 250000, kA)
        .Enhanced(1, static_cast<uint64_t>(kSecond) * 1000000000 + 7, kB, 60)
        .Enhanced(2, (static_cast<uint64_t>(kSecond) << 20) | (1u << 19), kA)
        .Obsolete(1, 5, kB)
        .Simple(kA);
    const CRead read = ReadAll(file.File());
    EXPECT_EQ(CPcapngReader::Result::End, read.final) << read.strText;
    ASSERT_EQ(5u, read.records.size());
    const int kTypes[] = {1, 113, 101, 113, 1};
    const int64_t kTimes[] = {kSecond * 1000000000 + 250000000, kSecond * 1000000000 + 7,
                              (kSecond + 100) * 1000000000 + 500000000, 5, 5};
    const Bytes kPackets[] = {kA, kB, kA, kB, kA};
    for (size_t i = 0; i < read.records.size(); ++i) {
        EXPECT_EQ(kTypes[i], read.records[i].iLinkType) << i;
        EXPECT_EQ(kTimes[i], read.records[i].llTimeNs) << i << " (a simple packet keeps its predecessor's)";
        EXPECT_EQ(kPackets[i], read.packets[i]) << i;
    }
    EXPECT_EQ(60u, read.records[1].dwOriginal);
}

TEST(PcapngReaderTest, ReadsBothByteOrdersAndCountsInterfacesAnewInEachSection) {
    CPcapng big(true);
    big.Section().Interface(276).Enhanced(0, 2000000, kA);
    CPcapng little;
    little.Section().Interface(1).Interface(0).Enhanced(1, 3000000, kB);
    Bytes file = little.File();
    file.insert(file.end(), big.File().begin(), big.File().end());
    const CRead read = ReadAll(file);
    EXPECT_EQ(CPcapngReader::Result::End, read.final) << read.strText;
    ASSERT_EQ(2u, read.records.size());
    EXPECT_EQ(0, read.records[0].iLinkType);
    EXPECT_EQ(276, read.records[1].iLinkType); // interface 0 of the second section
    EXPECT_EQ(2000000000, read.records[1].llTimeNs);
    EXPECT_EQ(kA, read.packets[1]);
}

TEST(PcapngReaderTest, SaysWhereAFileEndsInsideABlockAndHowOneIsDamaged) {
    CPcapng good;
    good.Section().Interface(1).Enhanced(0, 1, kA).Enhanced(0, 2, kB);
    const Bytes whole = good.File();
    struct Row {
        const char* pszLegend;
        Bytes file;
        CPcapngReader::Result expected;
        size_t nPackets;
        const char* pszText;
    };
    auto cut = [&whole](size_t nLess) {
        return Bytes(whole.begin(), whole.end() - static_cast<long>(nLess));
    };
    auto patched = [&whole](size_t nAt, unsigned char by) {
        Bytes file = whole;
        file[nAt] = by;
        return file;
    };
    const size_t kFirstPacket = 28 + 20; // the section header, the interface
    CPcapng version2;
    version2.Section(2).Interface(1).Enhanced(0, 1, kA);
    CPcapng otherInterface;
    otherInterface.Section().Interface(1).Enhanced(1, 1, kA);
    CPcapng noInterface;
    noInterface.Section().Simple(kA);
    CPcapng longOption;
    longOption.Section().Interface(1, {{9, Resolution(6)}}).Enhanced(0, 1, kA);
    longOption.File()[28 + 16 + 2] = 40; // the option claims 40 bytes
    const Row rows[] = {
        {"whole", whole, CPcapngReader::Result::End, 2, ""},
        {"cut in the last packet", cut(6), CPcapngReader::Result::Truncated, 1, "truncated"},
        {"cut in a block header", cut(whole.size() - kFirstPacket - 3), CPcapngReader::Result::Truncated, 0,
         "truncated"},
        {"a length not a multiple of 4", patched(kFirstPacket + 4, 37), CPcapngReader::Result::Damaged, 0,
         "multiple of 4"},
        {"a length below 12", patched(kFirstPacket + 4, 8), CPcapngReader::Result::Damaged, 0, "12 to"},
        {"the lengths disagree", patched(kFirstPacket + 32 + 8 - 4, 0x30), CPcapngReader::Result::Damaged, 0,
         "another length"},
        {"a packet longer than its block", patched(kFirstPacket + 20, 200), CPcapngReader::Result::Damaged, 0,
         "in a block that holds"},
        {"no byte-order magic", patched(8, 0), CPcapngReader::Result::Damaged, 0, "byte-order magic"},
        {"another version", version2.File(), CPcapngReader::Result::Damaged, 0, "version 2.0"},
        {"an interface not described", otherInterface.File(), CPcapngReader::Result::Damaged, 0,
         "1 interface(s)"},
        {"a simple packet without interface", noInterface.File(), CPcapngReader::Result::Damaged, 0,
         "0 interface(s)"},
        {"an option past its block", longOption.File(), CPcapngReader::Result::Damaged, 0, "option"},
        {"not pcapng", Bytes(40, 'x'), CPcapngReader::Result::Damaged, 0, "not a pcapng file"},
        {"a section header cut short", cut(whole.size() - 10), CPcapngReader::Result::Damaged, 0,
         "not a pcapng file"},
    };
    for (const Row& row : rows) {
        const CRead read = ReadAll(row.file);
        EXPECT_EQ(row.expected, read.final) << row.pszLegend << ": " << read.strText;
        EXPECT_EQ(row.nPackets, read.records.size()) << row.pszLegend;
        EXPECT_NE(std::string::npos, read.strText.find(row.pszText)) << row.pszLegend << ": " << read.strText;
    }
}

} // namespace
