// Reads the IPv4 UDP datagrams of a pcap or pcapng capture (as tcpdump, dumpcap, editcap, mergecap and
// Wireshark write them): pcap through libpcap, pcapng through the block reader, each packet by the link
// type of its interface. Link types: Ethernet, Linux cooked v1 and v2, loopback/null, raw IP; a capture
// with no interface of these is refused with the type's name, and the packets of such an interface in a
// pcapng file with others are skipped and counted. IPv4 fragments are put together into their datagrams
// (handed out at their last piece); packets that are not whole IPv4 UDP datagrams are skipped and counted
// by kind. Not in the Windows build, which has no libpcap.
#pragma once

#include "tools/capture/CapturedDatagram.h"
#include "tools/capture/Ipv4Reassembly.h"
#include "tools/capture/PacketLayout.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace capture {

struct CCaptureCounts {
    uint64_t qwPackets = 0;   // packet records read
    uint64_t qwDatagrams = 0; // of those, IPv4 UDP datagrams handed out
    uint64_t qwNotIpv4 = 0;   // the rest, by why they were skipped
    uint64_t qwNotUdp = 0;
    uint64_t qwFragments = 0;  // IPv4 fragments that went into no rebuilt datagram
    uint64_t qwRebuilt = 0;    // datagrams rebuilt from fragments (counted in qwDatagrams)
    uint64_t qwNotRebuilt = 0; // datagrams whose fragments did not all come: given up
    uint64_t qwCutShort = 0;
    uint64_t qwCutKept = 0; // datagrams cut by the snap length, handed out as far as captured (KeepCut)
    uint64_t qwMalformed = 0;
    uint64_t qwOtherLinkType = 0; // on a pcapng interface of a link type not read

    uint64_t Skipped() const {
        return qwNotIpv4 + qwNotUdp + qwFragments + qwCutShort + qwMalformed + qwOtherLinkType;
    }
};

// "12 packets: 10 UDP datagrams; skipped 1 not IPv4, 1 IPv4 fragment", naming only the kinds that occur
// ("10 UDP datagrams, 4 of them cut by the snap length" for those kept).
std::string FormatCounts(const CCaptureCounts& counts);

class CCaptureReader {
public:
    CCaptureReader();
    ~CCaptureReader();
    CCaptureReader(const CCaptureReader&) = delete;
    CCaptureReader& operator=(const CCaptureReader&) = delete;

    // Opens the capture and checks its link type. Throws CCaptureError when the file cannot be read as a
    // capture (the message says what the file is instead: missing, a folder, a device, empty, text,
    // compressed, of other bytes), or its link type is not one of those above (the message names it).
    // Starts the counts anew.
    void Open(const std::string& strPath);
    // The next IPv4 UDP datagram, skipping and counting everything else; false at the end. A capture that
    // ends inside a packet (a capture program that was killed) ends at its last whole packet, and
    // Truncated() then says so. Throws CCaptureError for any other damage. No allocation, but for a pcapng
    // block larger than every one before it.
    bool Next(CCapturedDatagram& datagram);
    void Close();
    bool IsOpen() const;
    // Hand out datagrams that the snap length cut, with what was captured of their payload (dwLength short
    // of dwWireLength), instead of skipping them; for a reader that can match such a part. Off by default.
    void KeepCut(bool bKeep) { m_bKeepCut = bKeep; }
    // The most that the capture kept of any packet it cut (the snap length it was made with); 0 while none.
    uint32_t CutAt() const { return m_dwCutAt; }

    const CCaptureCounts& Counts() const { return m_counts; }
    bool Truncated() const { return m_bTruncated; }
    // libpcap's message for the cut-off end, when Truncated().
    const std::string& TruncationText() const { return m_strTruncation; }
    // The time stamp of the first packet record, of whatever kind, once one has been read.
    bool HasFirstPacket() const { return m_counts.qwPackets != 0; }
    int64_t FirstPacketTimeNs() const { return m_llFirstPacketNs; }
    // The link type of a pcap file, or of a pcapng file's first interface (-1 while none is described).
    int LinkType() const { return m_iLinkType; }
    // "EN10MB (Ethernet)", as libpcap names link types.
    std::string LinkTypeName() const;
    static std::string LinkTypeName(int iLinkType);
    // "interface 1 (any, LINUX_SLL2 (Linux cooked v2))": the interface of a datagram, as far as the capture
    // names it (a pcap file has interface 0 only).
    std::string InterfaceName(uint32_t dwInterface) const;
    const std::string& Path() const { return m_strPath; }

private:
    struct CHandle;
    struct CRawPacket;

    void OpenPcap(std::FILE* pFile);
    void OpenPcapng(std::FILE* pFile);
    bool NextPacket(CRawPacket& packet);
    bool Fragment(const CRawPacket& packet, CCapturedDatagram& datagram);
    void Taken(const CRawPacket& packet, CCapturedDatagram& datagram);

    std::unique_ptr<CHandle> m_pHandle;
    std::string m_strPath;
    int m_iLinkType;
    CCaptureCounts m_counts;
    int64_t m_llFirstPacketNs;
    bool m_bTruncated;
    std::string m_strTruncation;
    bool m_bKeepCut = false;
    CIpv4Reassembly m_reassembly;
    bool m_bEnded = false;
    uint32_t m_dwCutAt = 0;
};

} // namespace capture
