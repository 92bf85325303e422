#include "tools/capture/CaptureReader.h"
#include "tools/capture/CaptureError.h"

#include <pcap/pcap.h>

#include <cstring>

namespace capture {

struct CCaptureReader::CHandle {
    struct CCloser {
        void operator()(pcap_t* pCapture) const { pcap_close(pCapture); }
    };
    std::unique_ptr<pcap_t, CCloser> m_pCapture;
};

namespace {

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
    bool bFirst = true;
    AddCount(strText, counts.qwNotIpv4, "not IPv4", bFirst);
    AddCount(strText, counts.qwNotUdp, "IPv4 not UDP", bFirst);
    AddCount(strText, counts.qwFragments, "IPv4 fragments", bFirst);
    AddCount(strText, counts.qwCutShort, "cut short by the snap length", bFirst);
    AddCount(strText, counts.qwMalformed, "malformed", bFirst);
    return strText;
}

CCaptureReader::CCaptureReader()
    : m_pHandle(new CHandle), m_iLinkType(-1), m_llFirstPacketNs(0), m_bTruncated(false) {}

CCaptureReader::~CCaptureReader() = default;

void CCaptureReader::Open(const std::string& strPath) {
    Close();
    m_strPath = strPath;
    m_counts = CCaptureCounts();
    m_llFirstPacketNs = 0;
    m_bTruncated = false;
    m_strTruncation.clear();
    char szError[PCAP_ERRBUF_SIZE] = "";
    pcap_t* pCapture =
        pcap_open_offline_with_tstamp_precision(strPath.c_str(), PCAP_TSTAMP_PRECISION_NANO, szError);
    if (pCapture == nullptr) {
        throw CCaptureError("cannot read the capture " + strPath + ": " + szError);
    }
    m_pHandle->m_pCapture.reset(pCapture);
    const int iLinkType = pcap_datalink(pCapture);
    if (!IsReadableLinkType(iLinkType)) {
        Close();
        throw CCaptureError("the capture " + strPath + " has the link type " + LinkTypeName(iLinkType) +
                            "; readable are Ethernet, Linux cooked (v1, v2) and loopback/null");
    }
    m_iLinkType = iLinkType;
}

bool CCaptureReader::Next(CCapturedDatagram& datagram) {
    pcap_t* pCapture = m_pHandle->m_pCapture.get();
    if (pCapture == nullptr) {
        return false;
    }
    for (;;) {
        pcap_pkthdr* pHeader = nullptr;
        const u_char* pbyData = nullptr;
        const int iResult = pcap_next_ex(pCapture, &pHeader, &pbyData);
        if (iResult == PCAP_ERROR_BREAK) {
            return false;
        }
        if (iResult != 1) {
            const char* pszText = pcap_geterr(pCapture);
            if (std::strstr(pszText, "truncated") != nullptr) {
                m_bTruncated = true;
                m_strTruncation = pszText;
                return false;
            }
            throw CCaptureError("cannot read the capture " + m_strPath + " after packet " +
                                std::to_string(m_counts.qwPackets) + ": " + pszText);
        }
        // With nanosecond precision asked for, tv_usec holds nanoseconds.
        const int64_t llTimeNs =
            static_cast<int64_t>(pHeader->ts.tv_sec) * 1000000000 + static_cast<int64_t>(pHeader->ts.tv_usec);
        if (m_counts.qwPackets++ == 0) {
            m_llFirstPacketNs = llTimeNs;
        }
        // A pcapng file may name more interfaces than the first: libpcap then reports their type here.
        const int iLinkType = pcap_datalink(pCapture);
        if (iLinkType != m_iLinkType && !IsReadableLinkType(iLinkType)) {
            throw CCaptureError("packet " + std::to_string(m_counts.qwPackets) + " of " + m_strPath +
                                " has the link type " + LinkTypeName(iLinkType));
        }
        const PacketVerdict verdict =
            DecodePacket(iLinkType, pbyData, pHeader->caplen, pHeader->len, datagram);
        switch (verdict) {
        case PacketVerdict::Datagram:
            ++m_counts.qwDatagrams;
            datagram.qwPacket = m_counts.qwPackets;
            datagram.llTimeNs = llTimeNs;
            return true;
        case PacketVerdict::NotIpv4:
            ++m_counts.qwNotIpv4;
            break;
        case PacketVerdict::NotUdp:
            ++m_counts.qwNotUdp;
            break;
        case PacketVerdict::Fragment:
            ++m_counts.qwFragments;
            break;
        case PacketVerdict::CutShort:
            ++m_counts.qwCutShort;
            break;
        case PacketVerdict::Malformed:
            ++m_counts.qwMalformed;
            break;
        }
    }
}

void CCaptureReader::Close() {
    m_pHandle->m_pCapture.reset();
    m_iLinkType = -1;
}

bool CCaptureReader::IsOpen() const {
    return m_pHandle->m_pCapture != nullptr;
}

std::string CCaptureReader::LinkTypeName() const {
    return LinkTypeName(m_iLinkType);
}

std::string CCaptureReader::LinkTypeName(int iLinkType) {
    const char* pszName = pcap_datalink_val_to_name(iLinkType);
    const char* pszDescription = pcap_datalink_val_to_description(iLinkType);
    std::string strName = pszName != nullptr ? pszName : "number " + std::to_string(iLinkType);
    if (pszDescription != nullptr) {
        strName += std::string(" (") + pszDescription + ")";
    }
    return strName;
}

} // namespace capture
