// Which datagrams are copies of one seen before: the same sender, identification and bytes, stamped close
// together; a sender that repeats itself is not one.
#include "tools/velunor-records/CaptureCopies.h"

#include <gtest/gtest.h>

namespace {

TEST(CaptureCopies, ACopyIsTheSameDatagramStampedCloseTogether) {
    const unsigned char byFrame[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const unsigned char byOther[] = {1, 2, 3, 4, 5, 6, 7, 8, 0};
    struct CCase {
        const char* pszLegend;
        int64_t llApartNs;
        uint16_t wIdentification;
        const unsigned char* pbyBytes;
        uint32_t dwInterface;
        bool bCopy;
    };
    const CCase cases[] = {
        {"on another interface, 1 us later", 1000, 7, byFrame, 1, true},
        {"on the same interface, at the same instant (two captures merged)", 0, 7, byFrame, 0, true},
        {"written out of order: 1 us earlier", -1000, 7, byFrame, 1, true},
        {"a sender that repeats itself 2 ms later, identification 0 both times", 2000000, 7, byFrame, 0,
         false},
        {"another identification", 1000, 8, byFrame, 1, false},
        {"other bytes", 1000, 7, byOther, 1, false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        CCaptureCopies copies;
        capture::CCapturedDatagram datagram;
        datagram.llTimeNs = 1000000000;
        datagram.dwSource = 0x7F000001;
        datagram.wSourcePort = 40000;
        datagram.dwDestination = 0x7F000001;
        datagram.wDestinationPort = 3100;
        datagram.wIdentification = 7;
        datagram.pbyPayload = byFrame;
        datagram.dwLength = sizeof(byFrame);
        EXPECT_FALSE(copies.IsCopy(datagram));
        datagram.llTimeNs += c.llApartNs;
        datagram.wIdentification = c.wIdentification;
        datagram.pbyPayload = c.pbyBytes;
        datagram.dwInterface = c.dwInterface;
        EXPECT_EQ(c.bCopy, copies.IsCopy(datagram));
        EXPECT_EQ(c.bCopy ? 1u : 0u, copies.Copies());
        if (c.bCopy) {
            EXPECT_EQ(1u, copies.ByInterfaces().at(std::make_pair(0u, c.dwInterface)));
        }
    }
}

} // namespace
