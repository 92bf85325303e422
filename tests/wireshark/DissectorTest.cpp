// The Wireshark dissector (tools/wireshark/velunor.lua) run by tshark over captures, its decoding held
// against the module's own judgement of the same datagrams: the frame view's verdict and checksum, the
// pipeline's failure texts and the parameters the module would hand the host.
#include "link/NetworkFrame.h"
#include "link/Parameters.h"
#include "tests/helpers/CaptureBytes.h"
#include "tests/helpers/Frames.h"
#include "tests/helpers/TempPath.h"
#include "tools/capture/CaptureReader.h"
#include "tools/capture/CaptureWriter.h"
#include "tools/os/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef VELUNOR_SOURCE_DIR
#error "VELUNOR_SOURCE_DIR names the source tree"
#endif

namespace {

const std::string kSourceDir = VELUNOR_SOURCE_DIR;
const std::string kDissector = kSourceDir + "/tools/wireshark/velunor.lua";
const std::string kSimulatorCapture = kSourceDir + "/tests/fixtures/capture/simulator-faults.pcap";
const std::string kTsharkAlone = kSourceDir + "/tests/wireshark/tshark-alone.sh";

// The fields asked of tshark, in this order, one line per packet.
const char* const kFields[] = {"frame.number",
                               "velunor.length",
                               "velunor.kind",
                               "velunor.checksum",
                               "velunor.checksum.computed",
                               "velunor.checksum.good",
                               "velunor.status",
                               "velunor.reason",
                               "velunor.sim.sequence",
                               "velunor.sim.datagram",
                               "velunor.sim.fault",
                               "velunor.param.type",
                               "velunor.param.value",
                               "velunor.param.text",
                               "_ws.expert.message"};
enum Field {
    kNumber,
    kLength,
    kKind,
    kChecksum,
    kComputed,
    kGood,
    kStatus,
    kReason,
    kSequence,
    kDatagram,
    kFault,
    kTypes,
    kValues,
    kTexts,
    kExpert,
    kFieldCount
};

bool HaveProgram(const std::string& strName) {
    CChildProcess child;
    std::string strLine;
    return child.Start("command -v " + strName + " 2>/dev/null") && child.ReadLine(strLine) &&
           !strLine.empty() && child.Wait() == 0;
}

std::vector<std::string> Split(const std::string& strText, char chSeparator) {
    std::vector<std::string> parts;
    std::string strPart;
    std::istringstream stream(strText);
    while (std::getline(stream, strPart, chSeparator)) {
        parts.push_back(strPart);
    }
    if (!strText.empty() && strText.back() == chSeparator) {
        parts.push_back(std::string());
    }
    return parts;
}

std::string Hex(uint32_t dwValue) {
    char szText[16];
    std::snprintf(szText, sizeof(szText), "0x%08x", static_cast<unsigned>(dwValue));
    return szText;
}

// tshark with the tree's dissector and no copy installed on the machine beside it.
std::string Tshark() {
    return "sh " + CChildProcess::Quote(kTsharkAlone);
}

// Why tshark cannot be run alone here (its script's own words), or nothing.
std::string WhyNotAlone() {
    static const std::string strWhy = [] {
        const std::string strErrorFile = UniqueTempPath("velunor-tshark-alone", ".err");
        CChildProcess child;
        if (!child.Start(Tshark() + " -v >/dev/null 2>" + CChildProcess::Quote(strErrorFile)) ||
            child.Wait() != 77) {
            std::remove(strErrorFile.c_str());
            return std::string();
        }
        std::ifstream errors(strErrorFile);
        std::string strText((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
        std::remove(strErrorFile.c_str());
        return strText.empty() ? std::string("tshark cannot be run alone") : strText;
    }();
    return strWhy;
}

// tshark's lines for the capture, by packet number; the dissector's own complaints land in strErrors.
std::map<uint64_t, std::vector<std::string>> RunTshark(const std::string& strCapture,
                                                       const std::string& strExtra, std::string& strErrors) {
    const std::string strErrorFile = UniqueTempPath("velunor-tshark", ".err");
    std::string strCommand = Tshark() + " -n -r " + CChildProcess::Quote(strCapture) + " " + strExtra +
                             " -T fields -E separator=/t -E occurrence=a -E aggregator='|'";
    for (const char* pszField : kFields) {
        strCommand += std::string(" -e ") + pszField;
    }
    strCommand += " 2>" + CChildProcess::Quote(strErrorFile);
    std::map<uint64_t, std::vector<std::string>> lines;
    CChildProcess child;
    EXPECT_TRUE(child.Start(strCommand));
    std::string strLine;
    while (child.ReadLine(strLine)) {
        std::vector<std::string> fields = Split(strLine, '\t');
        fields.resize(kFieldCount);
        lines[std::strtoull(fields[kNumber].c_str(), nullptr, 10)] = fields;
    }
    const int iStatus = child.Wait();
    std::ifstream errors(strErrorFile);
    std::string strError;
    while (std::getline(errors, strError)) {
        if (strError.find("Running as user") == std::string::npos) {
            strErrors += strError + "\n";
        }
    }
    EXPECT_EQ(0, iStatus) << strCommand << "\n" << strErrors;
    return lines;
}

struct CPacket {
    uint64_t qwNumber;
    Bytes payload;
};

std::vector<CPacket> ReadCapture(const std::string& strPath) {
    capture::CCaptureReader reader;
    reader.Open(strPath);
    std::vector<CPacket> packets;
    capture::CCapturedDatagram datagram;
    while (reader.Next(datagram)) {
        packets.push_back(
            CPacket{datagram.qwPacket, Bytes(datagram.pbyPayload, datagram.pbyPayload + datagram.dwLength)});
    }
    return packets;
}

// The module's judgement of one datagram, in the fields the dissector shows.
struct CJudgement {
    std::string strStatus;      // "batched" or "refused"
    std::string strReasonStart; // the module's failure text, or "valid"
    std::vector<tagCRITICALPARAMENTRY> values;
};

CJudgement Judge(const Bytes& payload) {
    CJudgement judgement;
    const DWORD dwLength = static_cast<DWORD>(payload.size());
    const CNetworkFrame frame(payload.data(), dwLength);
    CollectParameters(frame, dwLength, 0, judgement.values);
    judgement.strStatus = "refused";
    if (!frame.IsValid()) {
        judgement.strReasonStart = "Velunor network frame is invalid";
    } else if (frame.Kind() != 1 && frame.Kind() != 2) {
        judgement.strReasonStart = "pFrameQueue is invalid";
    } else if (dwLength != 128) {
        judgement.strReasonStart = "pFrameQueue->AddFrame() failed";
    } else {
        judgement.strStatus = "batched";
        judgement.strReasonStart = "valid";
    }
    return judgement;
}

// The expert summary the dissector gives a refusal of this kind; empty for a frame the module batches.
std::string ExpertSummary(const CJudgement& judgement, size_t nLength) {
    if (judgement.strStatus != "refused") {
        return std::string();
    }
    if (judgement.strReasonStart == "Velunor network frame is invalid") {
        return nLength < 32 ? "Velunor network frame is invalid: shorter than the 32-byte header"
                            : "Velunor network frame is invalid: wrong checksum";
    }
    if (judgement.strReasonStart == "pFrameQueue is invalid") {
        return "pFrameQueue is invalid: a kind other than 1 and 2";
    }
    return "pFrameQueue->AddFrame() failed: not 128 bytes; the batch of its kind being collected is dropped";
}

// Every field of the dissector's line against the module's judgement and the datagram's bytes.
void ExpectDecodedAsTheModuleJudges(const CPacket& packet, const std::vector<std::string>& fields) {
    const Bytes& payload = packet.payload;
    const std::string strWhere = "packet " + std::to_string(packet.qwNumber);
    const CJudgement judgement = Judge(payload);
    EXPECT_EQ(std::to_string(payload.size()), fields[kLength]) << strWhere;
    EXPECT_EQ(judgement.strStatus, fields[kStatus]) << strWhere;
    EXPECT_EQ(0u, fields[kReason].find(judgement.strReasonStart)) << strWhere << ": " << fields[kReason];
    // Every refusal is flagged as expert information, with a summary that is the same for every refusal
    // of its kind (so that they group), and nothing else is.
    EXPECT_EQ(ExpertSummary(judgement, payload.size()), fields[kExpert]) << strWhere;
    if (payload.size() < 32) {
        EXPECT_EQ("", fields[kChecksum]) << strWhere;
        return;
    }
    const uint32_t dwStored = GetU32(payload, 26);
    const uint32_t dwComputed =
        CNetworkFrame::Checksum(payload.data() + 32, static_cast<DWORD>(payload.size() - 32));
    EXPECT_EQ(Hex(dwStored), fields[kChecksum]) << strWhere;
    EXPECT_EQ(Hex(dwComputed), fields[kComputed]) << strWhere;
    EXPECT_EQ(dwStored == dwComputed ? "1" : "0", fields[kGood]) << strWhere;
    EXPECT_EQ(std::to_string(GetU32(payload, 8)), fields[kKind]) << strWhere;

    const bool bNumbered =
        payload.size() >= 22 && std::string(payload.begin() + 4, payload.begin() + 8) == "VLNR";
    EXPECT_EQ(bNumbered ? std::to_string(GetU32(payload, 0)) : "", fields[kSequence]) << strWhere;
    EXPECT_EQ(bNumbered ? std::to_string(GetU32(payload, 16)) : "", fields[kDatagram]) << strWhere;
    EXPECT_EQ(bNumbered ? std::to_string(payload[20]) : "", fields[kFault]) << strWhere;

    // The values the module hands the host, in its order, with their type codes. tshark prints 15 digits.
    const std::vector<std::string> types =
        fields[kTypes].empty() ? std::vector<std::string>() : Split(fields[kTypes], '|');
    const std::vector<std::string> values =
        fields[kValues].empty() ? std::vector<std::string>() : Split(fields[kValues], '|');
    ASSERT_EQ(judgement.values.size(), types.size()) << strWhere << ": " << fields[kTypes];
    ASSERT_EQ(judgement.values.size(), values.size()) << strWhere;
    // Their text reads back to the same bits.
    const std::vector<std::string> texts =
        fields[kTexts].empty() ? std::vector<std::string>() : Split(fields[kTexts], '|');
    ASSERT_EQ(judgement.values.size(), texts.size()) << strWhere;
    for (size_t i = 0; i < judgement.values.size(); ++i) {
        EXPECT_EQ(std::to_string(judgement.values[i].nType), types[i]) << strWhere;
        const double dShown = std::strtod(values[i].c_str(), nullptr);
        EXPECT_NEAR(judgement.values[i].dValue, dShown, std::fabs(judgement.values[i].dValue) * 1e-12)
            << strWhere << " type " << types[i];
        const double dText = std::strtod(texts[i].c_str(), nullptr);
        const bool bNan = std::isnan(judgement.values[i].dValue);
        EXPECT_TRUE(bNan ? std::isnan(dText)
                         : std::memcmp(&dText, &judgement.values[i].dValue, sizeof(double)) == 0)
            << strWhere << " type " << types[i] << ": " << texts[i];
    }
}

class TsharkDissectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("tshark")) {
            GTEST_SKIP() << "tshark is not installed (scripts/deps.sh installs it)";
        }
        const std::string strWhy = WhyNotAlone();
        if (!strWhy.empty()) {
            GTEST_SKIP() << strWhy;
        }
    }
};

// The simulator's capture holds valid frames of both kinds and every fault it makes: bad checksums,
// wrong lengths, unknown kinds, garbage and empty datagrams.
TEST_F(TsharkDissectorTest, DecodesTheSimulatorsCaptureAsTheModuleJudgesIt) {
    const std::vector<CPacket> packets = ReadCapture(kSimulatorCapture);
    std::string strErrors;
    const auto lines = RunTshark(kSimulatorCapture, "", strErrors);
    EXPECT_EQ("", strErrors);
    ASSERT_EQ(packets.size(), lines.size());
    std::map<std::string, int> reasons;
    for (const CPacket& packet : packets) {
        const std::vector<std::string>& fields = lines.at(packet.qwNumber);
        if (packet.payload.empty()) {
            // UDP hands an empty payload to no dissector at all.
            EXPECT_EQ("", fields[kLength]) << "an empty datagram is left to UDP, packet " << packet.qwNumber;
            continue;
        }
        ExpectDecodedAsTheModuleJudges(packet, fields);
        ++reasons[Judge(packet.payload).strReasonStart];
        // The fault the simulator meant, where it wrote one, is the one the dissector names.
        if (packet.payload.size() >= 22 && fields[kFault] != "") {
            const char* const kMeant[] = {"valid", "Velunor network frame is invalid",
                                          "pFrameQueue->AddFrame() failed", "pFrameQueue is invalid"};
            EXPECT_EQ(0u, fields[kReason].find(kMeant[packet.payload[20]])) << packet.qwNumber;
        }
    }
    // The expert summaries group: one row for each kind of refusal, however many there are.
    std::set<std::string> summaries;
    for (const auto& line : lines) {
        if (!line.second[kExpert].empty()) {
            summaries.insert(line.second[kExpert]);
        }
    }
    EXPECT_EQ(3u, summaries.size());
    // The fixture must keep showing every case.
    EXPECT_GT(reasons["valid"], 0);
    EXPECT_GT(reasons["Velunor network frame is invalid"], 0);
    EXPECT_GT(reasons["pFrameQueue->AddFrame() failed"], 0);
    EXPECT_GT(reasons["pFrameQueue is invalid"], 0);
}

// Frames that the simulator does not make: the edges of length, mask and flag.
TEST_F(TsharkDissectorTest, DecodesTheEdgeCasesAsTheModuleJudgesThem) {
    Kind1Values values;
    values.fType1 = 88.25f;
    values.dType2 = 123456.789012345;
    values.fType4 = 3100.5f;
    values.fType6 = -40.125f;
    values.fType7 = 359.5f;
    const std::vector<Bytes> datagrams = {
        Bytes(20, 0x5A),                    // shorter than the header
        MakeFrame(1, Bytes()),              // the header alone: valid, but no kind-1 length
        MakeKind1Frame(0xF4, values, 70),   // wrong length: only the single at 52 fits
        MakeKind1Frame(0x24, values),       // two of the five mask bits
        MakeKind1Frame(0xFFFFFF0B, values), // none of the five bits, every other bit
        MakeKind2Frame(0x00, 12.5f),        // kind 2 without its flag
        MakeKind2Frame(0x01, -3.75f, 40),   // kind 2 of the wrong length, its value inside
        MakeFrame(7, Bytes(96, 0x11)),      // an unknown kind
        MakeFrame(0, Bytes(96, 0x22)),      // kind 0
    };
    const std::string strPath = UniqueTempPath("velunor-dissector-edges", ".pcap");
    {
        capture::CCaptureWriter writer;
        writer.Open(strPath);
        for (size_t i = 0; i < datagrams.size(); ++i) {
            capture::CCapturedDatagram datagram;
            datagram.llTimeNs = 1766000000000000000ll + static_cast<int64_t>(i) * 1000000;
            datagram.dwSource = datagram.dwDestination = 0x7F000001;
            datagram.wSourcePort = 50000;
            datagram.wDestinationPort = 4000;
            datagram.pbyPayload = datagrams[i].data();
            datagram.dwLength = static_cast<uint32_t>(datagrams[i].size());
            ASSERT_TRUE(writer.Write(datagram));
        }
        writer.Close();
    }
    const std::vector<CPacket> packets = ReadCapture(strPath);
    ASSERT_EQ(datagrams.size(), packets.size());
    // Port 4000 is found by the port preference, or by Decode As; the heuristic is off for both.
    for (const char* pszOptions : {"-o velunor.port:4000 -o velunor.heuristic:FALSE",
                                   "-o velunor.heuristic:FALSE -d udp.port==4000,velunor"}) {
        std::string strErrors;
        const auto lines = RunTshark(strPath, pszOptions, strErrors);
        EXPECT_EQ("", strErrors);
        for (const CPacket& packet : packets) {
            SCOPED_TRACE(pszOptions);
            ExpectDecodedAsTheModuleJudges(packet, lines.at(packet.qwNumber));
        }
        EXPECT_EQ("1", lines.at(3)[kTypes]) << "the 70-byte frame holds only the single at 52";
    }
    std::remove(strPath.c_str());
}

// Which datagrams the dissector claims: on its port all of them, by the heuristic on another port only
// those longer than the header whose checksum fits, with neither none.
TEST_F(TsharkDissectorTest, ClaimsByPortByHeuristicAndByDecodeAs) {
    const std::vector<CPacket> packets = ReadCapture(kSimulatorCapture);
    const auto checksumFits = [](const Bytes& payload) {
        return payload.size() > 32 &&
               CNetworkFrame(payload.data(), static_cast<DWORD>(payload.size())).IsValid();
    };
    const auto any = [](const Bytes& payload) { return !payload.empty(); };
    struct Row {
        const char* pszLegend;
        std::string strOptions;
        std::function<bool(const Bytes&)> claims;
    };
    const Row rows[] = {
        {"the default port", "", any},
        // WireGuard's heuristic would take a frame whose sequence number looks like its message type.
        {"the port preference moved away: the heuristic alone",
         "-o velunor.port:1 -o velunor.heuristic:TRUE --disable-protocol wg", checksumFits},
        {"the port preference moved away, the heuristic as installed (off)", "-o velunor.port:1",
         [](const Bytes&) { return false; }},
        {"neither port nor heuristic", "-o velunor.port:1 -o velunor.heuristic:FALSE",
         [](const Bytes&) { return false; }},
    };
    for (const Row& row : rows) {
        std::string strErrors;
        const auto lines = RunTshark(kSimulatorCapture, row.strOptions, strErrors);
        EXPECT_EQ("", strErrors) << row.pszLegend;
        for (const CPacket& packet : packets) {
            const std::vector<std::string>& fields = lines.at(packet.qwNumber);
            EXPECT_EQ(row.claims(packet.payload), !fields[kLength].empty())
                << row.pszLegend << ", packet " << packet.qwNumber;
            if (!fields[kLength].empty()) {
                ExpectDecodedAsTheModuleJudges(packet, fields);
            }
        }
    }
}

// A pcap file of Ethernet packets as they are given.
std::string WritePcap(const char* pszName, const std::vector<Bytes>& packets) {
    const Bytes file = PcapBytes(1, packets);
    const std::string strPath = UniqueTempPath(pszName, ".pcap");
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return strPath;
}

// The Ethernet/IPv4/UDP packet of a datagram to port 3100.
Bytes Ipv4Packet(const Bytes& payload) {
    capture::CCapturedDatagram datagram;
    datagram.dwSource = datagram.dwDestination = 0x7F000001;
    datagram.wSourcePort = 50000;
    datagram.wDestinationPort = 3100;
    datagram.pbyPayload = payload.data();
    datagram.dwLength = static_cast<uint32_t>(payload.size());
    Bytes packet(capture::kEthernetUdpOverhead + payload.size());
    packet.resize(capture::BuildEthernetPacket(datagram, 7, packet.data()));
    return packet;
}

// The IPv4 packet cut into two fragments, the first holding nFirst bytes of the UDP datagram (a multiple
// of 8). The header checksums are left as they were: Wireshark does not check them unless asked to.
std::vector<Bytes> Fragments(const Bytes& packet, size_t nFirst) {
    const Bytes head(packet.begin(), packet.begin() + 34); // Ethernet and IPv4 headers
    const Bytes udp(packet.begin() + 34, packet.end());
    std::vector<Bytes> fragments;
    for (int i = 0; i < 2; ++i) {
        Bytes fragment = head;
        const size_t nAt = i == 0 ? 0 : nFirst;
        const size_t nLength = i == 0 ? nFirst : udp.size() - nFirst;
        fragment.insert(fragment.end(), udp.begin() + static_cast<long>(nAt),
                        udp.begin() + static_cast<long>(nAt + nLength));
        fragment[14 + 2] = static_cast<unsigned char>((20 + nLength) >> 8);
        fragment[14 + 3] = static_cast<unsigned char>(20 + nLength);
        const unsigned uFlags = (i == 0 ? 0x2000u : 0u) | static_cast<unsigned>(nAt / 8);
        fragment[14 + 6] = static_cast<unsigned char>(uFlags >> 8);
        fragment[14 + 7] = static_cast<unsigned char>(uFlags);
        fragments.push_back(fragment);
    }
    return fragments;
}

// The datagram over IPv6 from ::1 to ::1, port 3100 (UDP checksum 0: Wireshark does not check it).
Bytes Ipv6Packet(const Bytes& payload) {
    Bytes packet(12, 0);
    packet.push_back(0x86);
    packet.push_back(0xDD);
    const size_t nUdp = 8 + payload.size();
    const unsigned char byHeader[8] = {
        0x60, 0, 0, 0, static_cast<unsigned char>(nUdp >> 8), static_cast<unsigned char>(nUdp), 17, 64};
    packet.insert(packet.end(), byHeader, byHeader + 8);
    for (int iAddress = 0; iAddress < 2; ++iAddress) {
        packet.insert(packet.end(), 15, 0);
        packet.push_back(1);
    }
    const unsigned char byUdp[8] = {
        0xC3, 0x50, 0x0C, 0x1C, static_cast<unsigned char>(nUdp >> 8), static_cast<unsigned char>(nUdp),
        0,    0};
    packet.insert(packet.end(), byUdp, byUdp + 8);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

// What the module makes of datagrams it never receives as they were captured: an IPv6 datagram (its
// socket is IPv4), the fragments of one (the receiving system puts them together first).
TEST_F(TsharkDissectorTest, ShowsIpv6AndFragmentsAsTheModuleMeetsThem) {
    Kind1Values values;
    values.fType1 = 50.0f;
    const Bytes frame = MakeKind1Frame(0xF4, values);
    std::vector<Bytes> packets = Fragments(Ipv4Packet(frame), 72);
    packets.push_back(Ipv6Packet(frame));
    const std::string strPath = WritePcap("velunor-dissector-fragments", packets);
    struct Row {
        const char* pszLegend;
        const char* pszOptions;
        const char* pszStatus[3];
        const char* pszReasonPart[3];
    };
    const Row rows[] = {
        {"reassembled, as Wireshark does by default",
         "",
         {"", "batched", "not received"},
         {"", "reassembled from IPv4 fragments", "an IPv6 datagram: the module's socket is IPv4 only"}},
        {"fragments left apart",
         "-o ip.defragment:FALSE",
         {"fragment", "", "not received"},
         {"a piece of a fragmented IPv4 datagram", "", "an IPv6 datagram"}},
    };
    for (const Row& row : rows) {
        std::string strErrors;
        const auto lines = RunTshark(strPath, row.pszOptions, strErrors);
        EXPECT_EQ("", strErrors) << row.pszLegend;
        ASSERT_EQ(3u, lines.size()) << row.pszLegend;
        for (uint64_t qwNumber = 1; qwNumber <= 3; ++qwNumber) {
            const std::vector<std::string>& fields = lines.at(qwNumber);
            EXPECT_EQ(row.pszStatus[qwNumber - 1], fields[kStatus])
                << row.pszLegend << ", packet " << qwNumber;
            EXPECT_NE(std::string::npos, fields[kReason].find(row.pszReasonPart[qwNumber - 1]))
                << row.pszLegend << ", packet " << qwNumber << ": " << fields[kReason];
            // Nothing here is the module's refusal (UDP over IPv6 has its own complaint of checksum 0).
            EXPECT_EQ(std::string::npos, fields[kExpert].find("Velunor"))
                << qwNumber << ": " << fields[kExpert];
            EXPECT_EQ(std::string::npos, fields[kExpert].find("pFrameQueue"))
                << qwNumber << ": " << fields[kExpert];
        }
    }
    std::remove(strPath.c_str());
}

// A frame that the snap length cut (editcap -s 96 of the loopback capture) shows what was captured of it:
// its kind and numbering as in the whole capture, and no verdict, which needs every byte.
TEST_F(TsharkDissectorTest, ShowsWhatWasCapturedOfACutFrame) {
    std::string strErrors;
    const auto whole = RunTshark(kSourceDir + "/tests/fixtures/capture/tcpdump-lo.pcap", "", strErrors);
    const auto cut = RunTshark(kSourceDir + "/tests/fixtures/capture/snap-96.pcap", "", strErrors);
    EXPECT_EQ("", strErrors);
    size_t nCut = 0;
    for (const auto& line : cut) {
        const std::vector<std::string>& fields = line.second;
        const std::vector<std::string>& full = whole.at(line.first);
        if (fields[kLength].empty() || fields[kStatus] != "") {
            continue; // not ours, or captured whole (the empty ones and the short garbage)
        }
        ++nCut;
        EXPECT_EQ(full[kKind], fields[kKind]) << "packet " << line.first;
        EXPECT_EQ(full[kSequence], fields[kSequence]) << "packet " << line.first;
        EXPECT_EQ("", fields[kTypes]) << "packet " << line.first;
    }
    EXPECT_EQ(2u * 87, nCut); // the 87 frames cut, and the 87 ICMP answers that quote them
}

// A copy installed where Wireshark looks (here a folder holding one, mounted over the global Lua plugin
// folder in a namespace of the test's own) is loaded by tshark unasked, and -X lua_script: with the tree's
// copy fails beside it; the test's tshark still decodes with the tree's copy alone. The installed copy
// names another protocol in the column, so that it shows which copy decoded.
TEST_F(TsharkDissectorTest, DecodesWithTheTreesCopyBesideAnInstalledOne) {
    if (CChildProcess::Run({"unshare", "-r", "-m", "true"}) != 0) {
        GTEST_SKIP() << "no user namespace can be made here (unshare -r -m) to install a copy in";
    }
    std::ifstream source(kDissector);
    std::string strCopy((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    const std::string strColumn = "cols.protocol = \"VELUNOR\"";
    const size_t nAt = strCopy.find(strColumn);
    ASSERT_NE(std::string::npos, nAt);
    strCopy.replace(nAt, strColumn.size(), "cols.protocol = \"INSTALLED\"");
    const std::string strWork = UniqueTempPath("velunor-installed", "");
    const std::string strFolder = strWork + "/plugins", strHome = strWork + "/home";
    ASSERT_EQ(0, CChildProcess::Run({"mkdir", "-p", strFolder, strHome}));
    std::ofstream(strFolder + "/velunor.lua") << strCopy;
    const std::string strScript =
        "global=$(HOME=\"$2\" tshark -G folders 2>/dev/null | sed -n 's/^Global Lua "
        "Plugins:[[:space:]]*//p');"
        "mount --bind \"$1\" \"$global\" || exit 3;"
        "echo \"installed: $(HOME=\"$2\" tshark -n -r \"$3\" -c 1 2>/dev/null)\";"
        "echo \"beside: $(HOME=\"$2\" tshark -n -X lua_script:\"$4\" -r \"$3\" -c 1 2>&1 >/dev/null |"
        " grep -c 'there cannot be two protocols with the same description')\";"
        "echo \"alone: $(sh \"$5\" -n -r \"$3\" -c 1 2>&1 | grep -v 'Running as user')\"";
    CChildProcess child;
    ASSERT_TRUE(child.Start("unshare -r -m sh -c " + CChildProcess::Quote(strScript) + " sh " +
                            CChildProcess::Quote(strFolder) + " " + CChildProcess::Quote(strHome) + " " +
                            CChildProcess::Quote(kSimulatorCapture) + " " + CChildProcess::Quote(kDissector) +
                            " " + CChildProcess::Quote(kTsharkAlone) + " 2>&1"));
    std::map<std::string, std::string> said;
    std::string strLine;
    while (child.ReadLine(strLine)) {
        const size_t nColon = strLine.find(": ");
        said[strLine.substr(0, nColon)] = nColon == std::string::npos ? "" : strLine.substr(nColon + 2);
    }
    EXPECT_EQ(0, child.Wait());
    CChildProcess::Run({"rm", "-rf", strWork});
    EXPECT_NE(std::string::npos, said["installed"].find(" INSTALLED ")) << said["installed"];
    EXPECT_EQ("1", said["beside"]);
    EXPECT_NE(std::string::npos, said["alone"].find(" VELUNOR ")) << said["alone"];
    EXPECT_EQ(std::string::npos, said["alone"].find("INSTALLED")) << said["alone"];
}

// Protocol statistics show the dissector only over the datagrams it claims.
TEST_F(TsharkDissectorTest, ShowsNoProtocolOverDatagramsItDoesNotClaim) {
    const auto hierarchy = [](const std::string& strOptions) {
        CChildProcess child;
        EXPECT_TRUE(child.Start(Tshark() + " -n -q -r " + CChildProcess::Quote(kSimulatorCapture) + " " +
                                strOptions + " -z io,phs 2>/dev/null"));
        std::string strText, strLine;
        while (child.ReadLine(strLine)) {
            strText += strLine + "\n";
        }
        EXPECT_EQ(0, child.Wait());
        return strText;
    };
    const std::string strClaimed = hierarchy("");
    EXPECT_NE(std::string::npos, strClaimed.find("velunor")) << strClaimed;
    const std::string strElsewhere = hierarchy("-o velunor.port:1");
    EXPECT_EQ(std::string::npos, strElsewhere.find("velunor")) << strElsewhere;
    EXPECT_EQ(std::string::npos, strElsewhere.find("lua")) << strElsewhere;
    // Asked for, the heuristic claims the frames elsewhere; Wireshark's own Lua item then shows over all.
    const std::string strHeuristic = hierarchy("-o velunor.port:1 -o velunor.heuristic:TRUE");
    EXPECT_NE(std::string::npos, strHeuristic.find("velunor")) << strHeuristic;
}

// The dissector's byte logic under every Lua interpreter at hand, Lua 5.4 above all (no bit32 there, and
// Wireshark builds with it exist): the same verdicts, checksums and values as the module's.
TEST(LuaDissectorCoreTest, JudgesAsTheModuleUnderEveryLua) {
    std::vector<std::string> interpreters;
    for (const char* pszLua : {"lua5.2", "lua5.3", "lua5.4"}) {
        if (HaveProgram(pszLua)) {
            interpreters.push_back(pszLua);
        }
    }
    if (interpreters.empty()) {
        GTEST_SKIP() << "no Lua interpreter is installed (scripts/deps.sh installs lua5.4 and lua5.2)";
    }
    std::vector<Bytes> datagrams;
    for (const CPacket& packet : ReadCapture(kSimulatorCapture)) {
        datagrams.push_back(packet.payload);
    }
    Kind1Values values;
    values.fType1 = 1.5f;
    datagrams.push_back(MakeKind1Frame(0xF4, values, 70));
    datagrams.push_back(Bytes(31, 0xFF));
    // Every byte value under every key byte: a frame whose payload runs through all 256 values, twice.
    Bytes all(512);
    for (size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<unsigned char>(i * 7 + i / 256);
    }
    datagrams.push_back(MakeFrame(2, all));
    std::string strFiles;
    std::vector<std::string> paths;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        paths.push_back(::testing::TempDir() + "velunor-lua-" + std::to_string(i) + ".bin");
        std::ofstream file(paths.back(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(datagrams[i].data()),
                   static_cast<std::streamsize>(datagrams[i].size()));
        strFiles += " " + CChildProcess::Quote(paths.back());
    }
    for (const std::string& strLua : interpreters) {
        CChildProcess child;
        ASSERT_TRUE(child.Start(strLua + " " +
                                CChildProcess::Quote(kSourceDir + "/tests/wireshark/judge.lua") + " " +
                                CChildProcess::Quote(kDissector) + strFiles + " 2>&1"));
        std::vector<std::string> lines;
        std::string strLine;
        while (child.ReadLine(strLine)) {
            lines.push_back(strLine);
        }
        EXPECT_EQ(0, child.Wait()) << strLua << ": " << (lines.empty() ? "" : lines[0]);
        ASSERT_EQ(datagrams.size(), lines.size()) << strLua << ": " << (lines.empty() ? "" : lines[0]);
        for (size_t i = 0; i < datagrams.size(); ++i) {
            const Bytes& payload = datagrams[i];
            const std::vector<std::string> fields = Split(lines[i], '\t');
            ASSERT_EQ(4u, fields.size()) << strLua << ": " << lines[i];
            if (payload.empty()) {
                EXPECT_EQ("refused", fields[0]) << strLua;
                EXPECT_EQ(0u, fields[1].find("an empty datagram, no frame")) << strLua << ": " << fields[1];
                continue;
            }
            const CJudgement judgement = Judge(payload);
            EXPECT_EQ(judgement.strStatus, fields[0]) << strLua << ", datagram " << i;
            EXPECT_EQ(0u, fields[1].find(judgement.strReasonStart))
                << strLua << ", datagram " << i << ": " << fields[1];
            const std::string strComputed =
                payload.size() < 32 ? "-"
                                    : std::to_string(CNetworkFrame::Checksum(
                                          payload.data() + 32, static_cast<DWORD>(payload.size() - 32)));
            EXPECT_EQ(strComputed, fields[2]) << strLua << ", datagram " << i;
            std::string strTypes;
            for (const tagCRITICALPARAMENTRY& entry : judgement.values) {
                strTypes += (strTypes.empty() ? "" : ",") + std::to_string(entry.nType);
            }
            EXPECT_EQ(strTypes, fields[3]) << strLua << ", datagram " << i;
        }
    }
    for (const std::string& strPath : paths) {
        std::remove(strPath.c_str());
    }
}

} // namespace
