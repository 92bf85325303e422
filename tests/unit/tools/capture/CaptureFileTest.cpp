// Capture files written by the writer, and by hand in the other forms that capture programs write
// (pcapng, other link types, nanosecond stamps, a cut-off end), read back through libpcap.
#include "tests/helpers/CaptureBytes.h"
#include "tests/helpers/Fixtures.h"
#include "tests/helpers/TempPath.h"
#include "tools/capture/CaptureError.h"
#include "tools/capture/CaptureReader.h"
#include "tools/capture/CaptureWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace capture;

namespace {

typedef std::vector<unsigned char> Bytes;

// Only builds a path and creates nothing. The tests that write to the path remove the file
// themselves once they are done with it.
std::string TempPath(const char* pszName) {
    return UniqueTempPath(std::string("velunor-capture-") + pszName, "");
}

// Binary mode keeps the bytes as given, with no newline translation, and trunc drops what an
// earlier file of that name held. The stream closes as the function returns, so a reader opened
// next finds all the bytes.
void WriteFile(const std::string& strPath, const Bytes& bytes) {
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The result borrows the payload: pbyPayload points into the caller's vector, which must outlive
// each use of the datagram. An empty payload gives a length of 0 and a pointer that must not be
// read.
CCapturedDatagram Datagram(const Bytes& payload, int64_t llTimeNs, uint16_t wPort = 3100) {
    CCapturedDatagram datagram;
    datagram.llTimeNs = llTimeNs;
    datagram.dwSource = 0x7F000001;
    datagram.wSourcePort = 51000;
    datagram.dwDestination = 0x7F000001;
    datagram.wDestinationPort = wPort;
    datagram.pbyPayload = payload.data();
    datagram.dwLength = static_cast<uint32_t>(payload.size());
    return datagram;
}

// An IPv4 UDP packet behind the link header of the given type.
Bytes LinkPacket(int iLinkType, const Bytes& payload) {
    // The buffer is sized for the headers plus the payload before the build, then cut to the
    // length the builder returns, so no unused bytes stay at the end.
    Bytes ethernet(kEthernetUdpOverhead + payload.size());
    ethernet.resize(BuildEthernetPacket(Datagram(payload, 0), 1, ethernet.data()));
    // An Ethernet header is 14 bytes: two 6-byte addresses and the 2-byte EtherType. What follows
    // it is the IPv4 packet, which the other link types wrap in their own header.
    const Bytes ip(ethernet.begin() + 14, ethernet.end());
    Bytes head;
    switch (iLinkType) {
    case kLinkLinuxCooked2:
        // The cooked v2 header is 20 bytes and starts with the protocol in network byte order, so
        // 0x08 followed by the 0 already there reads as 0x0800, IPv4.
        head.assign(20, 0);
        head[0] = 0x08;
        break;
    case kLinkNull:
        // The null link header is a 4-byte address family in the byte order of the capturing
        // machine; here it is 2, the IPv4 family, written little-endian.
        head = {2, 0, 0, 0};
        break;
    // Raw link types have no link header, so head stays empty and the result starts at the IP
    // header.
    case kLinkRaw:
    case kLinkIpv4:
        break;
    default:
        // Ethernet, and a type without a case of its own, gets the packet as it was built.
        return ethernet;
    }
    head.insert(head.end(), ip.begin(), ip.end());
    return head;
}

// A pcapng section (as dumpcap writes it) with one interface and an enhanced packet block per packet,
// stamped in microseconds.
Bytes PcapngFile(int iLinkType, const std::vector<Bytes>& packets) {
    CPcapngBytes file;
    file.Section().Interface(iLinkType);
    // The first packet is stamped 1700000000.25 s and each later one half a second after the one
    // before. In nanoseconds the first is 1700000000250000000, which the table of link types below
    // expects.
    uint64_t qwMicroseconds = 1700000000ull * 1000000 + 250000;
    for (const Bytes& packet : packets) {
        file.Enhanced(0, qwMicroseconds, packet);
        qwMicroseconds += 500000;
    }
    return file.File();
}

// Drains the reader from where it stands. Each payload is copied, so the result stays usable after
// the reader moves on or is destroyed. Times are appended to pTimes at the same index as the
// payloads. Next returning false ends the loop for a clean end and for a cut-off file alike, so
// callers check Truncated() themselves.
std::vector<Bytes> ReadPayloads(CCaptureReader& reader, std::vector<int64_t>* pTimes = nullptr) {
    std::vector<Bytes> payloads;
    CCapturedDatagram datagram;
    while (reader.Next(datagram)) {
        payloads.emplace_back(datagram.pbyPayload, datagram.pbyPayload + datagram.dwLength);
        if (pTimes != nullptr) {
            pTimes->push_back(datagram.llTimeNs);
        }
    }
    return payloads;
}

TEST(CaptureFileTest, WhatTheWriterWritesReadsBackWhole) {
    const std::string strPath = TempPath("roundtrip.pcap");
    // An empty payload sits between full ones, so a reader that took length 0 for the end of the
    // file would lose the last two.
    const std::vector<Bytes> payloads = {Bytes(128, 0x11), Bytes(), Bytes(1400, 0x22), Bytes(7, 0x33)};
    // The stamp ends in 789 ns, which a file of microseconds cannot hold, so the loss of precision
    // shows when it is read back.
    const int64_t kStart = 1766000000123456789ll;
    CCaptureWriter writer;
    writer.Open(strPath);
    for (size_t i = 0; i < payloads.size(); ++i) {
        // Each datagram gets a time 10 ms later and a port one higher (3100 to 3103), so a swapped
        // or repeated packet would show up in the comparison below.
        ASSERT_TRUE(writer.Write(Datagram(payloads[i], kStart + static_cast<int64_t>(i) * 10000000,
                                          static_cast<uint16_t>(3100 + i))))
            << writer.Error();
    }
    // One byte over the largest payload. Write must refuse it by returning false, and Written()
    // must stay at the 4 datagrams accepted before it.
    const Bytes tooLong(kMaxUdpPayload + 1);
    EXPECT_FALSE(writer.Write(Datagram(tooLong, kStart)));
    EXPECT_EQ(payloads.size(), writer.Written());
    EXPECT_THROW(writer.Close(), CCaptureError); // the refused datagram is not in the file, and Close says so

    // The file is read after Close has thrown: the error reports the refused datagram, while the
    // four accepted ones must still be there and complete.
    CCaptureReader reader;
    reader.Open(strPath);
    EXPECT_EQ(kLinkEthernet, reader.LinkType());
    CCapturedDatagram datagram;
    for (size_t i = 0; i < payloads.size(); ++i) {
        ASSERT_TRUE(reader.Next(datagram)) << i;
        EXPECT_EQ(i + 1, datagram.qwPacket);
        // The file keeps microseconds.
        EXPECT_EQ((kStart + static_cast<int64_t>(i) * 10000000) / 1000 * 1000, datagram.llTimeNs) << i;
        EXPECT_EQ(0x7F000001u, datagram.dwSource);
        EXPECT_EQ(51000, datagram.wSourcePort);
        EXPECT_EQ(3100 + i, datagram.wDestinationPort);
        EXPECT_EQ(payloads[i], Bytes(datagram.pbyPayload, datagram.pbyPayload + datagram.dwLength)) << i;
    }
    EXPECT_FALSE(reader.Next(datagram));
    EXPECT_FALSE(reader.Truncated());
    EXPECT_EQ(payloads.size(), reader.Counts().qwPackets);
    EXPECT_EQ(0u, reader.Counts().Skipped());
    std::remove(strPath.c_str());
}

TEST(CaptureFileTest, ReadsPcapAndPcapngOfEveryReadableLinkType) {
    const std::vector<Bytes> payloads = {Bytes(128, 0xA1), Bytes(), Bytes(3, 0xA2)};
    struct Row {
        const char* pszLegend;
        bool bPcapng;
        int iLinkType;
        // The stamp expected on the first packet: the one PcapBytes gives for pcap rows, or the
        // quarter second of PcapngFile for pcapng rows. The pcap value ends in 789 ns, so a reader
        // that rounds to microseconds fails here.
        int64_t llFirstNs;
    };
    const Row rows[] = {
        {"pcap, nanoseconds, Ethernet", false, kLinkEthernet, 1700000000123456789ll},
        {"pcap, nanoseconds, Linux cooked v2", false, kLinkLinuxCooked2, 1700000000123456789ll},
        {"pcap, nanoseconds, null", false, kLinkNull, 1700000000123456789ll},
        {"pcapng, microseconds, Ethernet", true, kLinkEthernet, 1700000000250000000ll},
        {"pcapng, microseconds, Linux cooked v2", true, kLinkLinuxCooked2, 1700000000250000000ll},
        {"pcap, nanoseconds, raw IP", false, kLinkRaw, 1700000000123456789ll},
        {"pcap, nanoseconds, raw IPv4", false, kLinkIpv4, 1700000000123456789ll},
        {"pcapng, microseconds, raw IP", true, kLinkRaw, 1700000000250000000ll},
    };
    for (const Row& row : rows) {
        std::vector<Bytes> packets;
        for (const Bytes& payload : payloads) {
            packets.push_back(LinkPacket(row.iLinkType, payload));
        }
        const std::string strPath = TempPath("links.cap");
        WriteFile(strPath,
                  row.bPcapng ? PcapngFile(row.iLinkType, packets) : PcapBytes(row.iLinkType, packets));
        CCaptureReader reader;
        ASSERT_NO_THROW(reader.Open(strPath)) << row.pszLegend;
        std::vector<int64_t> times;
        EXPECT_EQ(payloads, ReadPayloads(reader, &times)) << row.pszLegend;
        // This check must stop the test when it fails, because times[0] is read next and would not
        // exist if no packet had come back.
        ASSERT_EQ(payloads.size(), times.size()) << row.pszLegend;
        EXPECT_EQ(row.llFirstNs, times[0]) << row.pszLegend;
        EXPECT_FALSE(reader.Truncated()) << row.pszLegend;
        std::remove(strPath.c_str());
    }
}

TEST(CaptureFileTest, SkipsAndCountsWhatIsNoWholeDatagram) {
    const Bytes udp = LinkPacket(kLinkEthernet, Bytes(128, 0x42));
    Bytes tcp = udp;
    // Byte 9 of the IPv4 header, after the 14 of the Ethernet header, is the protocol: 6 is TCP
    // where UDP has 17.
    tcp[14 + 9] = 6;
    Bytes fragment = udp;
    // Byte 6 of the IPv4 header holds the flags. 0x20 sets "more fragments" with offset 0, which
    // makes this the first piece of a datagram whose other pieces never come.
    fragment[14 + 6] = 0x20;
    Bytes ipv6 = udp;
    // Bytes 12 and 13 are the EtherType, and 0x86DD is IPv6. Only the type changes; what follows
    // is still the IPv4 packet.
    ipv6[12] = 0x86;
    ipv6[13] = 0xDD;
    const std::string strPath = TempPath("skips.pcap");
    WriteFile(strPath, PcapBytes(kLinkEthernet, {ipv6, udp, tcp, fragment, udp}));
    CCaptureReader reader;
    reader.Open(strPath);
    CCapturedDatagram datagram;
    // The first Next passes over the IPv6 packet and returns packet 2; the second passes over the
    // TCP packet and the fragment and returns packet 5. Skipped packets still use up a number.
    ASSERT_TRUE(reader.Next(datagram));
    EXPECT_EQ(2u, datagram.qwPacket);
    ASSERT_TRUE(reader.Next(datagram));
    EXPECT_EQ(5u, datagram.qwPacket); // numbered as Wireshark numbers the packets
    EXPECT_FALSE(reader.Next(datagram));
    const CCaptureCounts& counts = reader.Counts();
    // Every packet lands in exactly one count: 2 datagrams, 1 not IPv4, 1 not UDP and 1 fragment
    // make 5.
    EXPECT_EQ(5u, counts.qwPackets);
    EXPECT_EQ(1700000000123456789ll, reader.FirstPacketTimeNs()); // the IPv6 packet's, though it is skipped
    EXPECT_EQ(2u, counts.qwDatagrams);
    EXPECT_EQ(1u, counts.qwNotIpv4);
    EXPECT_EQ(1u, counts.qwNotUdp);
    EXPECT_EQ(1u, counts.qwFragments);
    EXPECT_EQ("5 packets: 2 UDP datagrams; skipped 1 not IPv4, 1 IPv4 not UDP, 1 IPv4 fragments (of 1 "
              "datagram(s) not rebuilt: a piece missing)",
              FormatCounts(counts));
    std::remove(strPath.c_str());
}

TEST(CaptureFileTest, RefusesOtherLinkTypesAndNonCapturesSayingWhatTheFileIs) {
    struct Row {
        const char* pszLegend;
        Bytes file;
        const char* pszMessagePart;
    };
    // 1F 8B is the gzip signature and 8 its deflate method. The zeros after it are no valid
    // compressed data, so the file has to be recognised by its start alone.
    Bytes gzip = {0x1F, 0x8B, 8, 0};
    gzip.resize(40, 0);
    Bytes binary = {0xDE, 0xAD, 0xBE, 0xEF, 0};
    const std::string strText = "Frame 1: 170 bytes on wire\n";
    // The two captures of other link types hold no packets, so Open must refuse them from the link
    // type in the header or interface block, before a packet is asked for.
    const Row rows[] = {
        {"802.11 with radiotap", PcapBytes(127, {}), "the link type IEEE802_11_RADIO"},
        {"pcapng, USB", PcapngFile(189, {}), "the link type USB_LINUX"},
        {"a text file", Bytes(strText.begin(), strText.end()), "it is a text file"},
        {"an empty file", Bytes(), "it is empty (0 bytes)"},
        {"gzip", gzip, "gzip-compressed"},
        {"other bytes", binary, "it begins with the bytes de ad be ef"},
    };
    for (const Row& row : rows) {
        const std::string strPath = TempPath("refused.cap");
        WriteFile(strPath, row.file);
        CCaptureReader reader;
        try {
            reader.Open(strPath);
            // Reached only if Open returns. ADD_FAILURE records the failure and does not throw, so
            // the handler below is not entered and the remaining rows still run.
            ADD_FAILURE() << row.pszLegend << ": opened";
        } catch (const CCaptureError& error) {
            EXPECT_NE(std::string::npos, std::string(error.what()).find(row.pszMessagePart))
                << row.pszLegend << ": " << error.what();
        }
        // A refused file must not leave the reader half open.
        EXPECT_FALSE(reader.IsOpen());
        std::remove(strPath.c_str());
    }
    // Paths that are no regular file: one never created, a directory and a device. None of them is
    // removed afterwards, as the test made none of them.
    const std::pair<std::string, const char*> paths[] = {
        {TempPath("no-such-file.pcap"), "does not exist"},
        {::testing::TempDir(), "is a directory"},
        {"/dev/null", "is a character device"},
    };
    for (const auto& path : paths) {
        CCaptureReader reader;
        try {
            reader.Open(path.first);
            ADD_FAILURE() << path.first << ": opened";
        } catch (const CCaptureError& error) {
            EXPECT_NE(std::string::npos, std::string(error.what()).find(path.second)) << error.what();
        }
    }
}

// What capture programs write, read against libpcap's reading of the same packets: mergecap's pcapng of an
// Ethernet, a Linux cooked and a raw IP capture (editcap's) holds what the three pcap files hold.
TEST(CaptureFileTest, ReadsAPcapngOfMixedLinkTypesPacketByPacket) {
    // With an empty name the helper gives the prefix of the fixture folder, to which the file
    // names are appended below.
    const std::string strFixtures = CaptureFixture("");
    struct CSeen {
        int64_t llTimeNs;
        Bytes payload;
        // Orders by time and then by payload, so packets with the same stamp still have one
        // definite order. The sorted lists could not be compared one by one without that.
        bool operator<(const CSeen& other) const {
            return llTimeNs != other.llTimeNs ? llTimeNs < other.llTimeNs : payload < other.payload;
        }
        bool operator==(const CSeen& other) const {
            return llTimeNs == other.llTimeNs && payload == other.payload;
        }
    };
    // Reads a whole file through a reader of its own and pairs each payload with its time. The
    // payloads are copies, so they outlive the reader; the counts go out through the second
    // parameter.
    const auto read = [](const std::string& strPath, CCaptureCounts& counts) {
        CCaptureReader reader;
        reader.Open(strPath);
        std::vector<int64_t> times;
        const std::vector<Bytes> payloads = ReadPayloads(reader, &times);
        counts = reader.Counts();
        EXPECT_FALSE(reader.Truncated()) << strPath;
        std::vector<CSeen> seen;
        for (size_t i = 0; i < payloads.size(); ++i) {
            seen.push_back(CSeen{times[i], payloads[i]});
        }
        return seen;
    };
    std::vector<CSeen> parts;
    CCaptureCounts sum;
    for (const char* pszPart : {"tcpdump-lo.pcap", "tcpdump-any.pcap", "raw-ip.pcap"}) {
        CCaptureCounts counts;
        const std::vector<CSeen> seen = read(strFixtures + pszPart, counts);
        parts.insert(parts.end(), seen.begin(), seen.end());
        sum.qwPackets += counts.qwPackets;
        sum.qwDatagrams += counts.qwDatagrams;
        sum.qwNotUdp += counts.qwNotUdp;
    }
    CCaptureCounts counts;
    std::vector<CSeen> merged = read(strFixtures + "mixed-links.pcapng", counts);
    // 90 datagrams in each file, and the ICMP answers of the loopback capture twice (Ethernet, raw IP).
    EXPECT_EQ(450u, counts.qwPackets);
    // Three parts of 90 datagrams make 270, and the other 180 of the 450 packets are the ICMP
    // ones, counted as not UDP.
    EXPECT_EQ(270u, counts.qwDatagrams);
    EXPECT_EQ(180u, counts.qwNotUdp);
    EXPECT_EQ(sum.qwPackets, counts.qwPackets);
    EXPECT_EQ(sum.qwDatagrams, counts.qwDatagrams);
    // Nothing may be skipped for another reason: a packet decoded with the wrong interface's link
    // type would turn up here as not IPv4, for example.
    EXPECT_EQ(0u, counts.Skipped() - counts.qwNotUdp);
    // Checked before the sort below, since it is about the order in which the reader returns
    // packets. Equal stamps are allowed.
    EXPECT_TRUE(std::is_sorted(merged.begin(), merged.end(),
                               [](const CSeen& a, const CSeen& b) { return a.llTimeNs < b.llTimeNs; }));
    // The parts were appended file after file while the merged capture mixes them by time, so both
    // are sorted before they are compared. Duplicates count: a packet read twice makes the lists
    // differ.
    std::sort(parts.begin(), parts.end());
    std::sort(merged.begin(), merged.end());
    EXPECT_TRUE(parts == merged);

    CCaptureCounts raw;
    read(strFixtures + "raw-ipv4.pcapng", raw);
    EXPECT_EQ("180 packets: 90 UDP datagrams; skipped 90 IPv4 not UDP", FormatCounts(raw));
}

// A pcapng interface of a link type not read: its packets are skipped and counted, the others read.
TEST(CaptureFileTest, SkipsThePacketsOfAnInterfaceOfAnotherLinkType) {
    const Bytes udp = LinkPacket(kLinkEthernet, Bytes(128, 0x42));
    Bytes file = PcapngFile(kLinkEthernet, {udp});
    // A second interface, USB, and one packet on it, appended to the section.
    const Bytes usb = {0x01, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0xBD, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x14, 0x00, 0x00, 0x00};
    // The block reads, little-endian: type 1 (interface description), length 20, link type 0xBD =
    // 189, a reserved field, the snap length, and the length 20 again. Being the second in the
    // section, it becomes interface 1.
    file.insert(file.end(), usb.begin(), usb.end());
    // An enhanced packet block: type 6, length 36, interface 1, an 8-byte time of 0, captured and
    // original length 4, four data bytes, and the length again. 28 + 4 + 4 gives the 36.
    const Bytes packet = {0x06, 0, 0, 0, 36, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,  0, 0, 0,
                          0,    0, 4, 0, 0,  0, 4, 0, 0, 0, 9, 9, 9, 9, 36, 0, 0, 0};
    file.insert(file.end(), packet.begin(), packet.end());
    const Bytes again = PcapngFile(kLinkEthernet, {udp});
    // The first 48 bytes are the 28-byte section header and the 20-byte interface block. Left in,
    // they would start a new section with its own interface 0, and the case of a packet after the
    // USB one in the same section would be lost.
    file.insert(file.end(), again.begin() + 48, again.end()); // the packet block alone, on interface 0
    const std::string strPath = TempPath("usb.pcapng");
    WriteFile(strPath, file);
    CCaptureReader reader;
    reader.Open(strPath);
    // Open accepts the file because its first interface is Ethernet, and the USB packet in the
    // middle must not end the reading. A file with only a USB interface is refused by Open, as
    // tested above.
    EXPECT_EQ(2u, ReadPayloads(reader).size());
    EXPECT_EQ("3 packets: 2 UDP datagrams; skipped 1 on interfaces of a link type not read",
              FormatCounts(reader.Counts()));
    std::remove(strPath.c_str());
}

// What was written reaches the file within a second, so that a writer that is killed keeps all but its
// last second: read while the writer still holds the file open.
TEST(CaptureFileTest, WhatIsWrittenReachesTheFileWithinASecond) {
    const std::string strPath = TempPath("flushed.pcap");
    const Bytes payload(128, 0x5A);
    CCaptureWriter writer;
    writer.Open(strPath);
    ASSERT_TRUE(writer.Write(Datagram(payload, 1766000000000000000ll)));
    // Slightly more than the one second, so that the flush is due when FlushIfDue is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    writer.FlushIfDue(); // what the tools' idle loops call
    CCaptureReader reader;
    reader.Open(strPath);
    EXPECT_EQ(std::vector<Bytes>{payload}, ReadPayloads(reader));
    EXPECT_FALSE(reader.Truncated());
    // Closed only after the reading: closing first would bring the bytes to the file anyway and
    // the test would show nothing about the flush.
    writer.Close();
    std::remove(strPath.c_str());
}

// A capture program killed while it wrote leaves half a packet: the whole ones before it are read.
TEST(CaptureFileTest, ACutOffCaptureEndsAtItsLastWholePacket) {
    const std::vector<Bytes> payloads = {Bytes(128, 1), Bytes(128, 2), Bytes(128, 3)};
    std::vector<Bytes> packets;
    for (const Bytes& payload : payloads) {
        packets.push_back(LinkPacket(kLinkEthernet, payload));
    }
    for (bool bPcapng : {false, true}) {
        const Bytes whole = bPcapng ? PcapngFile(kLinkEthernet, packets) : PcapBytes(kLinkEthernet, packets);
        // Both cuts are shorter than the 128-byte payload, so each ends inside the third packet
        // and leaves the first two whole. In pcapng the 10 bytes include the block's closing
        // length of 4.
        for (size_t nCut : {size_t(10), size_t(60)}) {
            const std::string strPath = TempPath("cut.cap");
            WriteFile(strPath, Bytes(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(nCut)));
            CCaptureReader reader;
            reader.Open(strPath);
            EXPECT_EQ(std::vector<Bytes>(payloads.begin(), payloads.end() - 1), ReadPayloads(reader))
                << bPcapng << " " << nCut;
            // The reader hands out the whole packets first and ends without throwing; that the
            // file was cut short shows only in Truncated() and TruncationText().
            EXPECT_TRUE(reader.Truncated()) << bPcapng << " " << nCut;
            EXPECT_NE(std::string::npos, reader.TruncationText().find("truncated"))
                << reader.TruncationText();
            std::remove(strPath.c_str());
        }
    }
}

// The simulator's capture sent over a link of MTU 100 (tests/fixtures/capture/fragment.py): each datagram
// in two pieces, put together again at its last, as it was sent; with two pieces lost, their datagrams are
// counted as not rebuilt.
TEST(CaptureFile, FragmentsArePutTogetherIntoTheirDatagrams) {
    struct CCase {
        const char* pszFile;
        uint64_t qwDatagrams;
        uint64_t qwNotRebuilt;
        uint64_t qwFragments; // pieces left over
    };
    // Each of the two lost pieces leaves its partner behind: 90 - 2 = 88 datagrams rebuilt, 2 not
    // rebuilt, and 2 pieces left over.
    const CCase cases[] = {{"fragments.pcap", 90, 0, 0}, {"fragments-lost.pcap", 88, 2, 2}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszFile);
        CCaptureReader whole;
        whole.Open(CaptureFixture("simulator-faults.pcap"));
        CCaptureReader pieces;
        pieces.Open(CaptureFixture(c.pszFile));
        CCapturedDatagram expected;
        CCapturedDatagram got;
        uint64_t qwMatched = 0;
        while (pieces.Next(got)) {
            // The lost pieces' datagrams are not there: the next whole one is the same as the sent one.
            bool bFound = false;
            // Walks the unfragmented capture forward until the time stamps agree, and never back.
            // This needs both files in the same order, and a rebuilt datagram to carry the stamp
            // of the one that was sent.
            while (!bFound && whole.Next(expected)) {
                bFound = expected.llTimeNs == got.llTimeNs;
            }
            ASSERT_TRUE(bFound) << "packet " << got.qwPacket;
            EXPECT_EQ(expected.dwLength, got.dwLength);
            EXPECT_EQ(expected.wDestinationPort, got.wDestinationPort);
            // The length is tested first so that memcmp is not called for an empty payload, whose
            // pointer need not be valid.
            EXPECT_TRUE(expected.dwLength == 0 ||
                        std::memcmp(expected.pbyPayload, got.pbyPayload, expected.dwLength) == 0);
            ++qwMatched;
        }
        EXPECT_EQ(c.qwDatagrams, qwMatched);
        EXPECT_EQ(c.qwDatagrams, pieces.Counts().qwDatagrams);
        EXPECT_EQ(c.qwNotRebuilt, pieces.Counts().qwNotRebuilt);
        EXPECT_EQ(c.qwFragments, pieces.Counts().qwFragments);
    }
}

} // namespace
