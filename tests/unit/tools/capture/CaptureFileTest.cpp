// Capture files written by the writer, and by hand in the other forms that capture programs write
// (pcapng, other link types, nanosecond stamps, a cut-off end), read back through libpcap.
#include "tools/capture/CaptureError.h"
#include "tools/capture/CaptureReader.h"
#include "tools/capture/CaptureWriter.h"
#include "tests/helpers/TempPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace capture;

namespace {

typedef std::vector<unsigned char> Bytes;

std::string TempPath(const char* pszName) {
    return UniqueTempPath(std::string("velunor-capture-") + pszName, "");
}

void PutLe(Bytes& bytes, uint64_t qwValue, int iWidth) {
    for (int i = 0; i < iWidth; ++i) {
        bytes.push_back(static_cast<unsigned char>(qwValue >> (8 * i)));
    }
}

void WriteFile(const std::string& strPath, const Bytes& bytes) {
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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
    Bytes ethernet(kEthernetUdpOverhead + payload.size());
    ethernet.resize(BuildEthernetPacket(Datagram(payload, 0), 1, ethernet.data()));
    const Bytes ip(ethernet.begin() + 14, ethernet.end());
    Bytes head;
    switch (iLinkType) {
    case kLinkLinuxCooked2:
        head.assign(20, 0);
        head[0] = 0x08;
        break;
    case kLinkNull:
        head = {2, 0, 0, 0};
        break;
    default:
        return ethernet;
    }
    head.insert(head.end(), ip.begin(), ip.end());
    return head;
}

// A classic pcap file with the link type, nanosecond stamps and the given packets, one per second.
Bytes PcapFile(int iLinkType, const std::vector<Bytes>& packets) {
    Bytes file;
    PutLe(file, 0xA1B23C4D, 4); // nanosecond magic
    PutLe(file, 2, 2);
    PutLe(file, 4, 2);
    PutLe(file, 0, 8);
    PutLe(file, 65535, 4);
    PutLe(file, static_cast<uint64_t>(iLinkType), 4);
    uint32_t dwSecond = 1700000000;
    for (const Bytes& packet : packets) {
        PutLe(file, dwSecond++, 4);
        PutLe(file, 123456789, 4);
        PutLe(file, packet.size(), 4);
        PutLe(file, packet.size(), 4);
        file.insert(file.end(), packet.begin(), packet.end());
    }
    return file;
}

// A pcapng section (as dumpcap writes it) with one interface and an enhanced packet block per packet,
// stamped in microseconds.
Bytes PcapngFile(int iLinkType, const std::vector<Bytes>& packets) {
    Bytes file;
    PutLe(file, 0x0A0D0D0A, 4);
    PutLe(file, 28, 4);
    PutLe(file, 0x1A2B3C4D, 4);
    PutLe(file, 1, 2);
    PutLe(file, 0, 2);
    PutLe(file, ~0ull, 8);
    PutLe(file, 28, 4);
    PutLe(file, 1, 4); // interface description
    PutLe(file, 20, 4);
    PutLe(file, static_cast<uint64_t>(iLinkType), 2);
    PutLe(file, 0, 2);
    PutLe(file, 262144, 4);
    PutLe(file, 20, 4);
    uint64_t qwMicroseconds = 1700000000ull * 1000000 + 250000;
    for (const Bytes& packet : packets) {
        const size_t nPadded = (packet.size() + 3) / 4 * 4;
        const uint64_t qwBlock = 32 + nPadded;
        PutLe(file, 6, 4);
        PutLe(file, qwBlock, 4);
        PutLe(file, 0, 4);
        PutLe(file, qwMicroseconds >> 32, 4);
        PutLe(file, qwMicroseconds & 0xFFFFFFFF, 4);
        PutLe(file, packet.size(), 4);
        PutLe(file, packet.size(), 4);
        file.insert(file.end(), packet.begin(), packet.end());
        file.resize(file.size() + nPadded - packet.size(), 0);
        PutLe(file, qwBlock, 4);
        qwMicroseconds += 500000;
    }
    return file;
}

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
    const std::vector<Bytes> payloads = {Bytes(128, 0x11), Bytes(), Bytes(1400, 0x22), Bytes(7, 0x33)};
    const int64_t kStart = 1766000000123456789ll;
    CCaptureWriter writer;
    writer.Open(strPath);
    for (size_t i = 0; i < payloads.size(); ++i) {
        ASSERT_TRUE(writer.Write(Datagram(payloads[i], kStart + static_cast<int64_t>(i) * 10000000,
                                          static_cast<uint16_t>(3100 + i))))
            << writer.Error();
    }
    const Bytes tooLong(kMaxUdpPayload + 1);
    EXPECT_FALSE(writer.Write(Datagram(tooLong, kStart)));
    EXPECT_EQ(payloads.size(), writer.Written());
    EXPECT_THROW(writer.Close(), CCaptureError); // the refused datagram is not in the file, and Close says so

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
        int64_t llFirstNs;
    };
    const Row rows[] = {
        {"pcap, nanoseconds, Ethernet", false, kLinkEthernet, 1700000000123456789ll},
        {"pcap, nanoseconds, Linux cooked v2", false, kLinkLinuxCooked2, 1700000000123456789ll},
        {"pcap, nanoseconds, null", false, kLinkNull, 1700000000123456789ll},
        {"pcapng, microseconds, Ethernet", true, kLinkEthernet, 1700000000250000000ll},
        {"pcapng, microseconds, Linux cooked v2", true, kLinkLinuxCooked2, 1700000000250000000ll},
    };
    for (const Row& row : rows) {
        std::vector<Bytes> packets;
        for (const Bytes& payload : payloads) {
            packets.push_back(LinkPacket(row.iLinkType, payload));
        }
        const std::string strPath = TempPath("links.cap");
        WriteFile(strPath,
                  row.bPcapng ? PcapngFile(row.iLinkType, packets) : PcapFile(row.iLinkType, packets));
        CCaptureReader reader;
        ASSERT_NO_THROW(reader.Open(strPath)) << row.pszLegend;
        std::vector<int64_t> times;
        EXPECT_EQ(payloads, ReadPayloads(reader, &times)) << row.pszLegend;
        ASSERT_EQ(payloads.size(), times.size()) << row.pszLegend;
        EXPECT_EQ(row.llFirstNs, times[0]) << row.pszLegend;
        EXPECT_FALSE(reader.Truncated()) << row.pszLegend;
        std::remove(strPath.c_str());
    }
}

TEST(CaptureFileTest, SkipsAndCountsWhatIsNoWholeDatagram) {
    const Bytes udp = LinkPacket(kLinkEthernet, Bytes(128, 0x42));
    Bytes tcp = udp;
    tcp[14 + 9] = 6;
    Bytes fragment = udp;
    fragment[14 + 6] = 0x20;
    Bytes ipv6 = udp;
    ipv6[12] = 0x86;
    ipv6[13] = 0xDD;
    const std::string strPath = TempPath("skips.pcap");
    WriteFile(strPath, PcapFile(kLinkEthernet, {ipv6, udp, tcp, fragment, udp}));
    CCaptureReader reader;
    reader.Open(strPath);
    CCapturedDatagram datagram;
    ASSERT_TRUE(reader.Next(datagram));
    EXPECT_EQ(2u, datagram.qwPacket);
    ASSERT_TRUE(reader.Next(datagram));
    EXPECT_EQ(5u, datagram.qwPacket); // numbered as Wireshark numbers the packets
    EXPECT_FALSE(reader.Next(datagram));
    const CCaptureCounts& counts = reader.Counts();
    EXPECT_EQ(5u, counts.qwPackets);
    EXPECT_EQ(1700000000123456789ll, reader.FirstPacketTimeNs()); // the IPv6 packet's, though it is skipped
    EXPECT_EQ(2u, counts.qwDatagrams);
    EXPECT_EQ(1u, counts.qwNotIpv4);
    EXPECT_EQ(1u, counts.qwNotUdp);
    EXPECT_EQ(1u, counts.qwFragments);
    EXPECT_EQ("5 packets: 2 UDP datagrams; skipped 1 not IPv4, 1 IPv4 not UDP, 1 IPv4 fragments",
              FormatCounts(counts));
    std::remove(strPath.c_str());
}

TEST(CaptureFileTest, RefusesOtherLinkTypesAndNonCapturesWithTheReason) {
    struct Row {
        const char* pszLegend;
        Bytes file;
        const char* pszMessagePart;
    };
    const Row rows[] = {
        {"802.11 with radiotap", PcapFile(127, {}), "IEEE802_11_RADIO"},
        {"raw IP", PcapFile(101, {}), "RAW"},
        {"pcapng, USB", PcapngFile(189, {}), "USB_LINUX"},
        {"not a capture", Bytes(64, 'x'), "cannot read the capture"},
        {"empty file", Bytes(), "cannot read the capture"},
    };
    for (const Row& row : rows) {
        const std::string strPath = TempPath("refused.cap");
        WriteFile(strPath, row.file);
        CCaptureReader reader;
        try {
            reader.Open(strPath);
            ADD_FAILURE() << row.pszLegend << ": opened";
        } catch (const CCaptureError& error) {
            EXPECT_NE(std::string::npos, std::string(error.what()).find(row.pszMessagePart))
                << row.pszLegend << ": " << error.what();
        }
        EXPECT_FALSE(reader.IsOpen());
        std::remove(strPath.c_str());
    }
    CCaptureReader reader;
    EXPECT_THROW(reader.Open(TempPath("no-such-file.pcap")), CCaptureError);
}

// A capture program killed while it wrote leaves half a packet: the whole ones before it are read.
TEST(CaptureFileTest, ACutOffCaptureEndsAtItsLastWholePacket) {
    const std::vector<Bytes> payloads = {Bytes(128, 1), Bytes(128, 2), Bytes(128, 3)};
    std::vector<Bytes> packets;
    for (const Bytes& payload : payloads) {
        packets.push_back(LinkPacket(kLinkEthernet, payload));
    }
    for (bool bPcapng : {false, true}) {
        const Bytes whole = bPcapng ? PcapngFile(kLinkEthernet, packets) : PcapFile(kLinkEthernet, packets);
        for (size_t nCut : {size_t(10), size_t(60)}) {
            const std::string strPath = TempPath("cut.cap");
            WriteFile(strPath, Bytes(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(nCut)));
            CCaptureReader reader;
            reader.Open(strPath);
            EXPECT_EQ(std::vector<Bytes>(payloads.begin(), payloads.end() - 1), ReadPayloads(reader))
                << bPcapng << " " << nCut;
            EXPECT_TRUE(reader.Truncated()) << bPcapng << " " << nCut;
            EXPECT_NE(std::string::npos, reader.TruncationText().find("truncated"))
                << reader.TruncationText();
            std::remove(strPath.c_str());
        }
    }
}

} // namespace
