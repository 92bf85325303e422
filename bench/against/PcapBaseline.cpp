// The baseline beside velunor-records --against: the same capture read with libpcap alone, every
// packet's bytes touched once (summed), nothing kept.
//   velunor-pcap-baseline CAPTURE
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velunor-pcap-baseline CAPTURE\n");
        return 2;
    }
    char szError[PCAP_ERRBUF_SIZE];
    pcap_t* pCapture = pcap_open_offline(argv[1], szError);
    if (pCapture == nullptr) {
        std::fprintf(stderr, "velunor-pcap-baseline: %s\n", szError);
        return 1;
    }
    pcap_pkthdr* pHeader = nullptr;
    const u_char* pbyData = nullptr;
    uint64_t qwPackets = 0, qwSum = 0;
    while (pcap_next_ex(pCapture, &pHeader, &pbyData) == 1) {
        ++qwPackets;
        for (uint32_t i = 0; i < pHeader->caplen; ++i) {
            qwSum += pbyData[i];
        }
    }
    pcap_close(pCapture);
    std::printf("%llu packets, byte sum %llu\n", static_cast<unsigned long long>(qwPackets),
                static_cast<unsigned long long>(qwSum));
    return 0;
}
