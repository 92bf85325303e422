/*
 * Opens a capture file, tells from its first four bytes whether libpcap or the block reader should
 * read it, and gives both the same packet form. Open fills the handle with one of the two. Next
 * then pulls raw packets through NextPacket, decodes each, and hands out the first UDP datagram it
 * meets, counting what it passes over by kind. IPv4 fragments take a detour through the
 * reassembly, which outlives single calls. The counts, the cut length and the truncation text
 * start anew with each Open and stay readable after Close.
 */
#include "tools/capture/CaptureReader.h"
#include "tools/capture/CaptureError.h"

#include "tools/capture/PcapngReader.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace capture {

// Holds either m_pCapture (pcap) or the other three together (pcapng), and nothing at all while
// closed. The declaration order matters: members are destroyed last to first, so the block reader
// goes before the source it reads from, and the source before its file.
struct CCaptureReader::CHandle {
    struct CPcapCloser {
        void operator()(pcap_t* pCapture) const { pcap_close(pCapture); }
    };
    struct CFileCloser {
        void operator()(std::FILE* pFile) const { std::fclose(pFile); }
    };
    std::unique_ptr<pcap_t, CPcapCloser> m_pCapture; // a pcap file, read by libpcap (which owns the file)
    std::unique_ptr<std::FILE, CFileCloser> m_pFile; // a pcapng file, read by the block reader
    std::unique_ptr<CFileSource> m_pSource;
    std::unique_ptr<CPcapngReader> m_pPcapng;
};

// One packet in the form both readers are brought to, so that Next need not know which gave it.
// pbyData is borrowed from the reader and must not be used after the following packet is read.
// dwInterface stays 0 for a pcap file, as that branch of NextPacket never writes it.
struct CCaptureReader::CRawPacket {
    int iLinkType = 0;
    uint32_t dwInterface = 0;
    int64_t llTimeNs = 0;
    uint32_t dwCaptured = 0;
    uint32_t dwOriginal = 0;
    const unsigned char* pbyData = nullptr;
};

namespace {

const char kReadableLinkTypes[] = "Ethernet, Linux cooked (v1, v2), loopback/null and raw IP";
// The first four bytes choose the reader; the rest serves to tell text from other bytes in the
// error message.
const size_t kHeadLength = 64; // what is read of a file to tell what it is

// Open builds the number with the first byte lowest, whatever the host. A file beginning D4 C3 B2
// A1 gives 0xA1B2C3D4 and matches directly; one beginning A1 B2 C3 D4 gives 0xD4C3B2A1 and matches
// only through the swap.
bool IsPcapMagic(uint32_t dwMagic) {
    // Microsecond, nanosecond and the "modified" (Kuznetsov) forms, in either byte order.
    for (uint32_t dwKnown : {0xA1B2C3D4u, 0xA1B23C4Du, 0xA1B2CD34u}) {
        if (dwMagic == dwKnown || dwMagic == __builtin_bswap32(dwKnown)) {
            return true;
        }
    }
    return false;
}

bool IsText(const unsigned char* pbyHead, size_t nLength) {
    for (size_t i = 0; i < nLength; ++i) {
        const unsigned char by = pbyHead[i];
        // Below 0x20 only newline, carriage return and tab count as text. Everything above 0x7E
        // ends it, so a file with UTF-8 letters beyond ASCII in its head is not called text.
        if (by < 0x20 ? (by != '\n' && by != '\r' && by != '\t') : by > 0x7E) {
            return false;
        }
    }
    return true;
}

// What a file that is no capture is, from its first bytes.
std::string DescribeHead(const unsigned char* pbyHead, size_t nLength) {
    if (nLength >= 2 && pbyHead[0] == 0x1F && pbyHead[1] == 0x8B) {
        return "is gzip-compressed: decompress it first (gunzip -k)";
    }
    if (nLength >= 4 && std::memcmp(pbyHead, "\x28\xB5\x2F\xFD", 4) == 0) {
        return "is zstd-compressed: decompress it first (zstd -d)";
    }
    if (IsText(pbyHead, nLength)) {
        return "is a text file, not a pcap or pcapng capture";
    }
    char szBytes[32];
    // The length tests keep bytes that were never read from the file out of the message; a missing
    // place prints as 00.
    std::snprintf(szBytes, sizeof(szBytes), "%02x %02x %02x %02x", nLength > 0 ? pbyHead[0] : 0,
                  nLength > 1 ? pbyHead[1] : 0, nLength > 2 ? pbyHead[2] : 0, nLength > 3 ? pbyHead[3] : 0);
    return std::string("is not a pcap or pcapng capture (it begins with the bytes ") + szBytes + ")";
}

// What a path that is no regular file is; empty for a regular file.
std::string DescribeKind(const std::string& strPath) {
    std::error_code error;
    // This overload reports through the error code instead of throwing, and it follows symbolic
    // links, so a link to a regular file passes as regular.
    const std::filesystem::file_status status = std::filesystem::status(strPath, error);
    switch (status.type()) {
    case std::filesystem::file_type::regular:
        return std::string();
    case std::filesystem::file_type::not_found:
        return "does not exist";
    case std::filesystem::file_type::directory:
        return "is a directory, not a capture file";
    case std::filesystem::file_type::character:
        return "is a character device, not a capture file";
    case std::filesystem::file_type::block:
        return "is a block device, not a capture file";
    case std::filesystem::file_type::fifo:
        return "is a pipe, not a capture file (the replay reads the file once per pass)";
    case std::filesystem::file_type::socket:
        return "is a socket, not a capture file";
    default:
        return error ? "cannot be looked at: " + error.message() : "is not a regular file";
    }
}

// bFirst is shared by a run of calls: the first count that is not zero opens the list, later ones
// continue it. With 0 not IPv4, 3 not UDP and 2 fragments the text gains "; skipped 3 IPv4 not
// UDP, 2 IPv4 fragments".
void AddCount(std::string& strText, uint64_t qwCount, const char* pszWhat, bool& bFirst) {
    if (qwCount == 0) {
        return;
    }
    strText += bFirst ? "; skipped " : ", ";
    strText += std::to_string(qwCount) + " " + pszWhat;
    bFirst = false;
}

} // namespace

std::string FormatCounts(const CCaptureCounts& counts) {
    std::string strText = std::to_string(counts.qwPackets) +
                          " packets: " + std::to_string(counts.qwDatagrams) + " UDP datagrams";
    if (counts.qwRebuilt != 0) {
        strText += ", " + std::to_string(counts.qwRebuilt) + " of them rebuilt from IPv4 fragments";
    }
    if (counts.qwCutKept != 0) {
        strText += ", " + std::to_string(counts.qwCutKept) + " of them cut by the snap length";
    }
    bool bFirst = true;
    AddCount(strText, counts.qwNotIpv4, "not IPv4", bFirst);
    AddCount(strText, counts.qwNotUdp, "IPv4 not UDP", bFirst);
    AddCount(strText, counts.qwFragments, "IPv4 fragments", bFirst);
    // Belongs to the fragment count just written, so it has to stay directly behind that call.
    if (counts.qwNotRebuilt != 0) {
        strText +=
            " (of " + std::to_string(counts.qwNotRebuilt) + " datagram(s) not rebuilt: a piece missing)";
    }
    AddCount(strText, counts.qwCutShort, "cut short by the snap length", bFirst);
    AddCount(strText, counts.qwMalformed, "malformed", bFirst);
    AddCount(strText, counts.qwOtherLinkType, "on interfaces of a link type not read", bFirst);
    return strText;
}

// The handle object is made once and lives as long as the reader; Close only empties it, so the
// other methods use m_pHandle without a null test.
CCaptureReader::CCaptureReader()
    : m_pHandle(new CHandle), m_iLinkType(-1), m_llFirstPacketNs(0), m_bTruncated(false) {}

// Defined here because the unique_ptr needs the complete CHandle to delete it, and the header only
// declares that type.
CCaptureReader::~CCaptureReader() = default;

// The old capture is closed and its results dropped before the new path is looked at, so a failed
// Open leaves the reader closed with zero counts. The KeepCut setting is not touched and carries
// over to the next capture.
void CCaptureReader::Open(const std::string& strPath) {
    Close();
    m_strPath = strPath;
    m_counts = CCaptureCounts();
    m_llFirstPacketNs = 0;
    m_bTruncated = false;
    m_strTruncation.clear();
    m_dwCutAt = 0;
    // A fresh object, so that pieces left from the previous capture cannot join those of this one.
    m_reassembly = CIpv4Reassembly();
    m_bEnded = false;
    // Asked before fopen, since opening a pipe for reading can block until someone writes to it,
    // and a directory may open without an error and fail only at the read.
    const std::string strKind = DescribeKind(strPath);
    if (!strKind.empty()) {
        throw CCaptureError("cannot read the capture " + strPath + ": it " + strKind);
    }
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr) {
        throw CCaptureError("cannot read the capture " + strPath + ": " + std::strerror(errno));
    }
    // Closes the file on each throw below, until release() passes it on.
    std::unique_ptr<std::FILE, CHandle::CFileCloser> file(pFile);
    unsigned char byHead[kHeadLength];
    const size_t nHead = std::fread(byHead, 1, sizeof(byHead), pFile);
    // Both readers expect the file at its start, so the bytes looked at here must be given back by
    // seeking.
    if (std::ferror(pFile) != 0 || std::fseek(pFile, 0, SEEK_SET) != 0) {
        throw CCaptureError("cannot read the capture " + strPath + ": " + std::strerror(errno));
    }
    if (nHead == 0) {
        throw CCaptureError("cannot read the capture " + strPath + ": it is empty (0 bytes)");
    }
    // Fewer than four bytes give 0, which is no pcap magic, so such a file ends in DescribeHead.
    const uint32_t dwMagic =
        nHead >= 4 ? static_cast<uint32_t>(byHead[0]) | (static_cast<uint32_t>(byHead[1]) << 8) |
                         (static_cast<uint32_t>(byHead[2]) << 16) | (static_cast<uint32_t>(byHead[3]) << 24)
                   : 0;
    if (dwMagic == CPcapngReader::kSectionHeader) {
        OpenPcapng(file.release());
    } else if (IsPcapMagic(dwMagic)) {
        OpenPcap(file.release());
    } else {
        throw CCaptureError("cannot read the capture " + strPath + ": it " + DescribeHead(byHead, nHead));
    }
}

void CCaptureReader::OpenPcap(std::FILE* pFile) {
    char szError[PCAP_ERRBUF_SIZE] = "";
    // libpcap takes the file, and closes it with the handle (or at once when it refuses it).
    pcap_t* pCapture = pcap_fopen_offline_with_tstamp_precision(pFile, PCAP_TSTAMP_PRECISION_NANO, szError);
    if (pCapture == nullptr) {
        throw CCaptureError("cannot read the capture " + m_strPath + ": " + szError);
    }
    m_pHandle->m_pCapture.reset(pCapture);
    int iLinkType = pcap_datalink(pCapture);
    if (iLinkType == DLT_RAW) {
        iLinkType = kLinkRaw; // libpcap gives raw IP its number of the system it was built for
    }
    if (!IsReadableLinkType(iLinkType)) {
        // iLinkType is a local copy, so the message can still name the type after Close has set
        // m_iLinkType to -1.
        Close();
        throw CCaptureError("the capture " + m_strPath + " has the link type " + LinkTypeName(iLinkType) +
                            "; readable are " + kReadableLinkTypes);
    }
    m_iLinkType = iLinkType;
}

// Built from the bottom up, as the source uses the file and the block reader keeps working on the
// source. The file goes into the handle first, so from then on Close or the destructor closes it.
void CCaptureReader::OpenPcapng(std::FILE* pFile) {
    m_pHandle->m_pFile.reset(pFile);
    m_pHandle->m_pSource.reset(new CFileSource(pFile));
    m_pHandle->m_pPcapng.reset(new CPcapngReader(*m_pHandle->m_pSource));
    CPcapngReader& pcapng = *m_pHandle->m_pPcapng;
    if (pcapng.Start() == CPcapngReader::Result::Damaged) {
        // Copied before Close, which destroys the reader that holds the text.
        const std::string strText = pcapng.Text();
        Close();
        throw CCaptureError("cannot read the capture " + m_strPath + ": " + strText);
    }
    // Refused only when no interface described before the first packet is of a type read; the packets of
    // other interfaces are skipped and counted.
    bool bReadable = pcapng.InterfaceCount() == 0;
    for (size_t i = 0; i < pcapng.InterfaceCount(); ++i) {
        bReadable = bReadable || IsReadableLinkType(pcapng.InterfaceLinkType(i));
    }
    if (!bReadable) {
        const int iLinkType = pcapng.InterfaceLinkType(0);
        Close();
        throw CCaptureError("the capture " + m_strPath + " has the link type " + LinkTypeName(iLinkType) +
                            "; readable are " + kReadableLinkTypes);
    }
    // Only for reporting: packets of a pcapng file carry their own link type. If the first
    // interface is of an unreadable type and the second is Ethernet, this names the first while
    // packets of the second are decoded.
    m_iLinkType = pcapng.InterfaceCount() != 0 ? pcapng.InterfaceLinkType(0) : -1;
}

// Fills packet and returns true, or returns false at the end, at a cut-off end or when nothing is
// open. Other damage throws.
bool CCaptureReader::NextPacket(CRawPacket& packet) {
    if (m_pHandle->m_pPcapng) {
        CPacketRecord record;
        switch (m_pHandle->m_pPcapng->Next(record)) {
        case CPcapngReader::Result::Packet:
            packet.iLinkType = record.iLinkType;
            packet.dwInterface = record.dwInterface;
            packet.llTimeNs = record.llTimeNs;
            packet.dwCaptured = record.dwCaptured;
            packet.dwOriginal = record.dwOriginal;
            packet.pbyData = record.pbyData;
            return true;
        case CPcapngReader::Result::End:
            return false;
        case CPcapngReader::Result::Truncated:
            m_bTruncated = true;
            m_strTruncation = m_pHandle->m_pPcapng->Text();
            return false;
        case CPcapngReader::Result::Damaged:
            break;
        }
        // Next raises qwPackets only after this method returns, so the number is that of the last
        // packet read whole.
        throw CCaptureError("cannot read the capture " + m_strPath + " after packet " +
                            std::to_string(m_counts.qwPackets) + ": " + m_pHandle->m_pPcapng->Text());
    }
    pcap_t* pCapture = m_pHandle->m_pCapture.get();
    if (pCapture == nullptr) {
        return false;
    }
    pcap_pkthdr* pHeader = nullptr;
    const u_char* pbyData = nullptr;
    const int iResult = pcap_next_ex(pCapture, &pHeader, &pbyData);
    // For a saved file this is libpcap's normal end, not an error.
    if (iResult == PCAP_ERROR_BREAK) {
        return false;
    }
    if (iResult != 1) {
        const char* pszText = pcap_geterr(pCapture);
        // libpcap returns the same error code for a cut-off file as for other damage, so only its
        // message tells them apart. Should the wording lose this word, a cut-off capture would
        // throw instead of ending quietly.
        if (std::strstr(pszText, "truncated") != nullptr) {
            m_bTruncated = true;
            m_strTruncation = pszText;
            return false;
        }
        throw CCaptureError("cannot read the capture " + m_strPath + " after packet " +
                            std::to_string(m_counts.qwPackets) + ": " + pszText);
    }
    // The type as Open adjusted it, with raw IP as kLinkRaw, not the number libpcap reports.
    packet.iLinkType = m_iLinkType;
    // With nanosecond precision asked for, tv_usec holds nanoseconds.
    packet.llTimeNs =
        static_cast<int64_t>(pHeader->ts.tv_sec) * 1000000000 + static_cast<int64_t>(pHeader->ts.tv_usec);
    packet.dwCaptured = pHeader->caplen;
    packet.dwOriginal = pHeader->len;
    packet.pbyData = pbyData;
    return true;
}

// Loops until a packet yields a datagram. Each packet is counted in qwPackets before its kind is
// known, so Taken can use that count as the packet's number, starting at 1.
bool CCaptureReader::Next(CCapturedDatagram& datagram) {
    CRawPacket packet;
    while (NextPacket(packet)) {
        if (m_counts.qwPackets++ == 0) {
            m_llFirstPacketNs = packet.llTimeNs;
        }
        // Can only happen with pcapng, as OpenPcap refuses a file whose one link type is not
        // readable.
        if (!IsReadableLinkType(packet.iLinkType)) {
            ++m_counts.qwOtherLinkType;
            continue;
        }
        const PacketVerdict verdict =
            DecodePacket(packet.iLinkType, packet.pbyData, packet.dwCaptured, packet.dwOriginal, datagram);
        switch (verdict) {
        case PacketVerdict::Datagram:
            Taken(packet, datagram);
            return true;
        case PacketVerdict::NotIpv4:
            ++m_counts.qwNotIpv4;
            break;
        case PacketVerdict::NotUdp:
            ++m_counts.qwNotUdp;
            break;
        case PacketVerdict::Fragment:
            // Counted as a skipped fragment at first; Fragment takes the pieces off again once
            // their datagram is whole.
            ++m_counts.qwFragments;
            if (Fragment(packet, datagram)) {
                return true;
            }
            break;
        case PacketVerdict::CutShort:
            // Noted whether or not the datagram is kept. Packets cut at 96 and at 128 bytes leave
            // 128.
            m_dwCutAt = std::max(m_dwCutAt, packet.dwCaptured);
            // A cut packet with no wire length in datagram cannot be handed out as a part, so it
            // is counted as cut short even with KeepCut on.
            if (m_bKeepCut && datagram.dwWireLength != 0) {
                ++m_counts.qwCutKept;
                Taken(packet, datagram);
                return true;
            }
            ++m_counts.qwCutShort;
            break;
        case PacketVerdict::Malformed:
            ++m_counts.qwMalformed;
            break;
        }
    }
    // Datagrams still waiting for pieces are given up here, at a cut-off end too. The flag keeps
    // further calls after the end from finishing the reassembly again.
    if (!m_bEnded) {
        m_bEnded = true;
        m_reassembly.Finish();
        m_counts.qwNotRebuilt = m_reassembly.GivenUp();
    }
    return false;
}

// A fragment captured whole goes to its datagram; true when that is whole now and a UDP datagram.
bool CCaptureReader::Fragment(const CRawPacket& packet, CCapturedDatagram& datagram) {
    size_t nIp = 0;
    // Bytes 2 and 3 of the IPv4 header hold the total length, high byte first. With the header at
    // 14 and the bytes 05 DC the fragment is 1500 long, so at least 1514 bytes must have been
    // captured. A shorter one is not added and stays in qwFragments. LocateIpv4 has to succeed
    // first, since it sets nIp.
    if (!LocateIpv4(packet.iLinkType, packet.pbyData, packet.dwCaptured, nIp) ||
        packet.dwCaptured <
            nIp + ((static_cast<size_t>(packet.pbyData[nIp + 2]) << 8) | packet.pbyData[nIp + 3])) {
        return false;
    }
    const bool bWhole = m_reassembly.Add(packet.pbyData + nIp, packet.dwCaptured - nIp, packet.llTimeNs);
    // Copied after each piece, not added up: GivenUp is a running total.
    m_counts.qwNotRebuilt = m_reassembly.GivenUp();
    if (!bWhole) {
        return false;
    }
    // Each piece was counted by Next before it came here. For a datagram in three pieces
    // qwFragments goes 1, 2, 3 and back to 0, while qwDatagrams rises by one; so packets need not
    // equal datagrams plus skipped.
    m_counts.qwFragments -= m_reassembly.RebuiltPieces();
    const std::vector<unsigned char>& rebuilt = m_reassembly.Rebuilt();
    const uint32_t dwLength = static_cast<uint32_t>(rebuilt.size());
    // The rebuilt bytes begin at the IPv4 header, hence the link type without a link header.
    // Captured and original length are the same, as nothing of it is cut.
    if (DecodePacket(kLinkIpv4, rebuilt.data(), dwLength, dwLength, datagram) != PacketVerdict::Datagram) {
        ++m_counts.qwNotUdp; // put together, it is no UDP datagram
        return false;
    }
    ++m_counts.qwRebuilt;
    // packet is the piece that completed the datagram, so number, time and interface are those of
    // that piece.
    Taken(packet, datagram);
    return true;
}

// A datagram handed on: counted, and told which packet it came in, when and on which interface.
void CCaptureReader::Taken(const CRawPacket& packet, CCapturedDatagram& datagram) {
    ++m_counts.qwDatagrams;
    datagram.qwPacket = m_counts.qwPackets;
    datagram.llTimeNs = packet.llTimeNs;
    datagram.dwInterface = packet.dwInterface;
}

// Takes the pcapng parts down from the top: reader, source, file, so that none is left pointing at
// something already gone. Calling it again, or with nothing open, does no harm. Counts, path and
// truncation text are left for the caller to read.
void CCaptureReader::Close() {
    m_pHandle->m_pCapture.reset();
    m_pHandle->m_pPcapng.reset();
    m_pHandle->m_pSource.reset();
    m_pHandle->m_pFile.reset();
    m_iLinkType = -1;
}

// Stays true after the last packet; only Close, or an Open that fails, makes it false.
bool CCaptureReader::IsOpen() const {
    return m_pHandle->m_pCapture != nullptr || m_pHandle->m_pPcapng != nullptr;
}

std::string CCaptureReader::InterfaceName(uint32_t dwInterface) const {
    const CPcapngReader* pPcapng = m_pHandle->m_pPcapng.get();
    std::string strName = "interface " + std::to_string(dwInterface);
    // A pcap file, a closed reader or a number beyond the described interfaces falls back to the
    // capture's own link type.
    if (pPcapng == nullptr || dwInterface >= pPcapng->InterfaceCount()) {
        return strName + " (" + LinkTypeName(m_iLinkType) + ")";
    }
    const std::string& strGiven = pPcapng->InterfaceName(dwInterface);
    // An interface without a name leaves out the name and its comma, as in "interface 0 (EN10MB
    // (Ethernet))".
    return strName + " (" + (strGiven.empty() ? "" : strGiven + ", ") +
           LinkTypeName(pPcapng->InterfaceLinkType(dwInterface)) + ")";
}

std::string CCaptureReader::LinkTypeName() const {
    return LinkTypeName(m_iLinkType);
}

std::string CCaptureReader::LinkTypeName(int iLinkType) {
    // The reverse of the change in OpenPcap; without it libpcap would be asked for a number it may
    // not know as raw IP.
    if (iLinkType == kLinkRaw) {
        iLinkType = DLT_RAW; // libpcap names raw IP by its own number
    }
    const char* pszName = pcap_datalink_val_to_name(iLinkType);
    const char* pszDescription = pcap_datalink_val_to_description(iLinkType);
    // libpcap gives null for a type it does not know, so the -1 of a closed reader reads "number
    // -1".
    std::string strName = pszName != nullptr ? pszName : "number " + std::to_string(iLinkType);
    if (pszDescription != nullptr) {
        strName += std::string(" (") + pszDescription + ")";
    }
    return strName;
}

} // namespace capture
