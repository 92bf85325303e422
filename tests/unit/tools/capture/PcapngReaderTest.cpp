// The pcapng block reader over pcapng made by hand: both byte orders, several sections and interfaces of
// different link types, time stamp resolutions and offsets, every packet block, skipped blocks, and the
// damage a file can carry.
#include "tools/capture/PcapngReader.h"
#include "tests/helpers/CaptureBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace capture;

namespace {

typedef std::vector<unsigned char> Bytes;

// What one run over a file gave. records and packets share their index. Compare the bytes through
// packets, which holds copies: the source and reader behind a record's pbyData are gone once
// ReadAll returns.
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
    // Start also answers Packet when the file may be read on. If it answers anything else, the
    // left side is false, Next is not called, and the result of Start becomes the final one.
    while (result == CPcapngReader::Result::Packet &&
           (result = reader.Next(record)) == CPcapngReader::Result::Packet) {
        read.records.push_back(record);
        read.packets.emplace_back(record.pbyData, record.pbyData + record.dwCaptured);
    }
    read.final = result;
    read.strText = reader.Text();
    return read;
}

// The value of option 9, the time stamp resolution. With the high bit clear it is a negative power
// of ten (9 gives nanoseconds); with it set, a negative power of two (0x80 | 20 gives 2^-20 s).
Bytes Resolution(unsigned char by) {
    return Bytes{by};
}

// The value of option 14, the seconds to add to each stamp, as 8 bytes with the least significant
// first: 100 gives 0x64 and seven zeros. It fits little-endian sections only. The cast to unsigned
// makes the shift well defined for a negative offset.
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
    CPcapngBytes file;
    // Interfaces are numbered from 0 in the order they are described, and the first argument of
    // Enhanced and Obsolete picks one. The third packet's stamp has bit 19 set, half of 2^20,
    // which adds half a second.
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
    // A simple packet block names no interface and belongs to interface 0, hence link type 1 for
    // the last packet.
    const int kTypes[] = {1, 113, 101, 113, 1};
    // The third time is the second count plus the offset of 100 plus the half second. The obsolete
    // block's 5 counts nanoseconds, as interface 1 does, and the simple block has no stamp of its
    // own.
    const int64_t kTimes[] = {kSecond * 1000000000 + 250000000, kSecond * 1000000000 + 7,
                              (kSecond + 100) * 1000000000 + 500000000, 5, 5};
    const Bytes kPackets[] = {kA, kB, kA, kB, kA};
    for (size_t i = 0; i < read.records.size(); ++i) {
        EXPECT_EQ(kTypes[i], read.records[i].iLinkType) << i;
        EXPECT_EQ(kTimes[i], read.records[i].llTimeNs) << i << " (a simple packet keeps its predecessor's)";
        EXPECT_EQ(kPackets[i], read.packets[i]) << i;
    }
    // The second packet was captured with 2 bytes but says it was 60 long on the wire; the two
    // lengths must be kept apart.
    EXPECT_EQ(60u, read.records[1].dwOriginal);
}

TEST(PcapngReaderTest, ReadsBothByteOrdersAndCountsInterfacesAnewInEachSection) {
    CPcapngBytes big(true);
    big.Section().Interface(276).Enhanced(0, 2000000, kA);
    CPcapngBytes little;
    // The packet is on interface 1 of the first section, so a reader that ignored the interface
    // number would report link type 1 instead of 0.
    little.Section().Interface(1).Interface(0).Enhanced(1, 3000000, kB);
    Bytes file = little.File();
    // The big-endian section follows in the same file, so the reader has to change its byte order
    // midway. Had numbering gone on across sections, its interface would be 2, and its packet on
    // interface 0 would get link type 1.
    file.insert(file.end(), big.File().begin(), big.File().end());
    const CRead read = ReadAll(file);
    EXPECT_EQ(CPcapngReader::Result::End, read.final) << read.strText;
    ASSERT_EQ(2u, read.records.size());
    EXPECT_EQ(0, read.records[0].iLinkType);
    EXPECT_EQ(276, read.records[1].iLinkType); // interface 0 of the second section
    EXPECT_EQ(2000000000, read.records[1].llTimeNs);
    EXPECT_EQ(kA, read.packets[1]);
}

TEST(PcapngReaderTest, ReadsInterfaceOptionsInEitherByteOrder) {
    // A big-endian section's options are big-endian too: the 8-byte offset most significant word first.
    Bytes offsetBig;
    // The same value as Offset(100) with the bytes reversed: seven zeros, then 0x64.
    for (int i = 7; i >= 0; --i) {
        offsetBig.push_back(static_cast<unsigned char>(static_cast<uint64_t>(100) >> (8 * i)));
    }
    CPcapngBytes big(true);
    big.Section()
        .Interface(1, {{2, Bytes{'l', 'o', 0}}, {9, Resolution(9)}, {14, offsetBig}})
        .Enhanced(0, 5000000007ull, kA);
    CPcapngBytes little;
    little.Section()
        .Interface(113, {{2, Bytes{'a', 'n', 'y'}}, {9, Resolution(9)}, {14, Offset(100)}})
        .Enhanced(0, 5000000007ull, kB);
    for (CPcapngBytes* pFile : {&big, &little}) {
        // The source is given a pointer to the bytes held by the file object, so that object must
        // stay unchanged while the reader is in use.
        CMemorySource source(pFile->File().data(), pFile->File().size());
        CPcapngReader reader(source);
        CPacketRecord record;
        ASSERT_EQ(CPcapngReader::Result::Packet, reader.Start()) << reader.Text();
        ASSERT_EQ(CPcapngReader::Result::Packet, reader.Next(record)) << reader.Text();
        // 5000000007 ns from the packet plus the offset of 100 s. Reading the offset in the wrong
        // byte order would give a far larger number.
        EXPECT_EQ(105000000007ll, record.llTimeNs);
        ASSERT_EQ(1u, reader.InterfaceCount());
        EXPECT_EQ(pFile == &big ? "lo" : "any", reader.InterfaceName(0)); // with or without its terminator
    }
}

TEST(PcapngReaderTest, SaysWhereAFileEndsInsideABlockAndHowOneIsDamaged) {
    CPcapngBytes good;
    // Block sizes that the offsets below rely on: section header 28, interface 20, then 32 plus
    // the padded data for each packet, so 40 for the first and 36 for the second, 124 in all.
    good.Section().Interface(1).Enhanced(0, 1, kA).Enhanced(0, 2, kB);
    const Bytes whole = good.File();
    struct Row {
        const char* pszLegend;
        Bytes file;
        CPcapngReader::Result expected;
        size_t nPackets;
        const char* pszText;
    };
    // Drops bytes from the end. cut(6) ends inside the second packet, so the first is still read.
    // cut(124 - 48 - 3) keeps 51 bytes, which is 3 bytes into the first packet's block header.
    auto cut = [&whole](size_t nLess) {
        return Bytes(whole.begin(), whole.end() - static_cast<long>(nLess));
    };
    // Changes one byte of a copy. From the start of the first packet block, offset 4 is its length
    // (40), offset 20 the captured length (5), and offset 36 the closing length, which must repeat
    // the first.
    auto patched = [&whole](size_t nAt, unsigned char by) {
        Bytes file = whole;
        file[nAt] = by;
        return file;
    };
    const size_t kFirstPacket = 28 + 20; // the section header, the interface
    CPcapngBytes version2;
    version2.Section(2).Interface(1).Enhanced(0, 1, kA);
    // Interface 1 is asked for where only interface 0 is described: the number must be below the
    // count.
    CPcapngBytes otherInterface;
    otherInterface.Section().Interface(1).Enhanced(1, 1, kA);
    CPcapngBytes noInterface;
    noInterface.Section().Simple(kA);
    CPcapngBytes longOption;
    longOption.Section().Interface(1, {{9, Resolution(6)}}).Enhanced(0, 1, kA);
    // Options start 16 bytes into the interface block, and an option's length follows its 2-byte
    // code. The true length is 1, so the claimed 40 runs past the end of the block.
    longOption.File()[28 + 16 + 2] = 40; // the option claims 40 bytes
    // The last row keeps only 10 bytes, less than a section header. That counts as damaged and not
    // truncated, since nothing yet shows that the file is pcapng.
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
        // Packets before the fault must still be handed out, so the count is checked for failing
        // files too.
        EXPECT_EQ(row.nPackets, read.records.size()) << row.pszLegend;
        EXPECT_NE(std::string::npos, read.strText.find(row.pszText)) << row.pszLegend << ": " << read.strText;
    }
}

} // namespace
