// Winsock over BSD sockets, on 127.0.0.1 and ephemeral ports only: datagrams, handles that are never
// reused, and a closesocket that wakes a receiver blocked in another thread.
#include "platform/DatagramBatch.h"
#include "platform/posix/WinApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr DWORD kReceiveGuardMs = 8000; // every receive gives up by then, so no test can hang on one
// The IPv4 limit for UDP data: 65535 bytes less 20 for the IP header and 8 for the UDP header.
constexpr int kMaxDatagram = 65507;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Takes the port in host order and stores it in network order. Port 0 makes bind choose a free
// one.
sockaddr_in Loopback(u_short wPort) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(wPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

sockaddr* AsAddress(sockaddr_in& address) {
    return reinterpret_cast<sockaddr*>(&address);
}

// The count includes the entries "." and ".." and the descriptor that opendir itself uses. That
// surplus is the same in each call, so only the difference between two counts means something.
int OpenDescriptors() {
    int nCount = 0;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        while (readdir(pDir) != nullptr) {
            ++nCount;
        }
        closedir(pDir);
    }
    return nCount;
}

// Whether the kernel has the thread asleep, as it is while blocked in recvfrom.
bool IsSleeping(DWORD dwThread) {
    // dwThread must be the kernel's own thread number, since it names the folder under /proc. If
    // the file cannot be read, the line stays empty and the answer is false.
    std::ifstream stat("/proc/self/task/" + std::to_string(dwThread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t nEnd = line.rfind(')'); // the name in parentheses may hold spaces
    // The state letter stands two characters after the last parenthesis: in "41 (a b) S 1" the
    // parenthesis is at index 7 and the S at 9.
    return nEnd != std::string::npos && nEnd + 2 < line.size() && line[nEnd + 2] == 'S';
}

// The bytes that the kernel holds in the receive queue of the UDP socket bound to 127.0.0.1:wPort, from
// /proc/net/udp ("sl local rem st tx_queue:rx_queue ..."); -1 when there is no such socket.
long KernelQueueBytes(u_short wPort) {
    std::ifstream udp("/proc/net/udp");
    std::string line;
    std::getline(udp, line); // the heading
    char szLocal[32];
    std::snprintf(szLocal, sizeof(szLocal), "0100007F:%04X", ntohs(wPort));
    while (std::getline(udp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const size_t nColon = queues.find(':');
        if (local == szLocal && nColon != std::string::npos) {
            // The part after the colon is the receive queue in hex. The tests compare it only with
            // zero or with an earlier reading, not with the payload they sent.
            return std::stol(queues.substr(nColon + 1), nullptr, 16);
        }
    }
    return -1;
}

// Winsock takes this timeout as a DWORD of milliseconds, where BSD sockets take a timeval.
bool SetReceiveTimeout(SOCKET s, DWORD dwMilliseconds) {
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dwMilliseconds),
                      sizeof(dwMilliseconds)) == 0;
}

// Keeps one Winsock start in force around each test and closes the sockets made through Bound and
// Unbound. The WinSockStartup tests do without it because they need to see the state before the
// first start and after the last cleanup.
class WinSock : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    }

    void TearDown() override {
        for (const SOCKET s : m_sockets) {
            closesocket(s); // those the test closed itself just fail
        }
        // Balances the start in SetUp. A start left over would break
        // SocketsNeedAStartAndTheLastCleanupClosesThem, which expects none in force.
        EXPECT_EQ(WSACleanup(), 0);
    }

    // A UDP socket on 127.0.0.1 and an ephemeral port, with that address; receives on it are bounded.
    SOCKET Bound(sockaddr_in& address) {
        const SOCKET s = Unbound();
        address = Loopback(0);
        EXPECT_EQ(bind(s, AsAddress(address), sizeof(address)), 0) << WSAGetLastError();
        // bind was given port 0, so only getsockname can tell which port was chosen. It overwrites
        // the address the caller gets, which is then ready to send to.
        int nLength = sizeof(address);
        EXPECT_EQ(getsockname(s, AsAddress(address), &nLength), 0) << WSAGetLastError();
        // Without this limit a receive that should have found a datagram would block the whole
        // run.
        EXPECT_TRUE(SetReceiveTimeout(s, kReceiveGuardMs));
        return s;
    }

    SOCKET Unbound() {
        const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
        // Stored even when the creation failed; closing INVALID_SOCKET in TearDown merely returns
        // an error.
        m_sockets.push_back(s);
        return s;
    }

    // Returns the result of sendto unchanged: the bytes sent, or SOCKET_ERROR. The address is
    // taken by value because AsAddress needs one that is not const.
    static int SendTo(SOCKET s, const std::string& data, sockaddr_in to) {
        return sendto(s, data.data(), static_cast<int>(data.size()), 0, AsAddress(to), sizeof(to));
    }

private:
    std::vector<SOCKET> m_sockets;
};

TEST(WinSockStartup, VersionsFromOnePointOneUpAreAccepted) {
    // The major version is in the low byte, so 0x0001 means 1.0 and 0x0900 means 0.9.
    const struct {
        const char* pszLegend;
        WORD wRequested; // minor version in the high byte
        int nExpected;
    } cases[] = {
        {"1.1", 0x0101, 0},
        {"2.2 gets 1.1 and decides itself", 0x0202, 0},
        {"1.0", 0x0001, WSAVERNOTSUPPORTED},
        {"0.9", 0x0900, WSAVERNOTSUPPORTED},
    };
    for (const auto& c : cases) {
        WSADATA data;
        // Filled with a non-zero pattern so that the versions and the zeros ending both texts must
        // come from the call.
        std::memset(&data, 0x5A, sizeof(data));
        EXPECT_EQ(WSAStartup(c.wRequested, &data), c.nExpected) << c.pszLegend;
        if (c.nExpected == 0) {
            EXPECT_EQ(data.wVersion, 0x0101) << c.pszLegend;
            EXPECT_EQ(data.wHighVersion, 0x0101) << c.pszLegend;
            EXPECT_GE(data.iMaxUdpDg, kMaxDatagram) << c.pszLegend;
            EXPECT_LT(std::strlen(data.szDescription), sizeof(data.szDescription)) << c.pszLegend;
            EXPECT_STREQ(data.szSystemStatus, "Running") << c.pszLegend;
            // Each accepted start is undone at once, so the rows stay independent and the next
            // test begins with Winsock not started.
            EXPECT_EQ(WSACleanup(), 0) << c.pszLegend;
        }
    }
    EXPECT_EQ(WSAStartup(0x0101, nullptr), WSAEFAULT);
}

TEST(WinSockStartup, SocketsNeedAStartAndTheLastCleanupClosesThem) {
    // Needs a process in which no start is in force, so tests that ran earlier must have balanced
    // theirs.
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    // Taken before the first start, so that descriptors the module might open for itself are
    // covered as well as the socket.
    const int nDescriptors = OpenDescriptors();
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    // Starts are counted: after two, the first cleanup must leave the socket working and only the
    // second may close it.
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(WSACleanup(), 0);
    sockaddr_in address = Loopback(0);
    EXPECT_EQ(bind(s, AsAddress(address), sizeof(address)), 0) << "one start is still in force";
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(OpenDescriptors(), nDescriptors) << "the last cleanup closed the socket";
    // With nothing started, that error comes before the check of the handle. After the restart
    // below, the same handle gives WSAENOTSOCK instead.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(closesocket(s), SOCKET_ERROR) << "the handle did not come back with the restart";
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(WSACleanup(), 0);
}

TEST(WinSockAddresses, ByteOrderAndDottedAddresses) {
    const u_short wShort = htons(0x1234);
    const u_long ulLong = htonl(0x7F000001u);
    // Looking at the first byte in memory tests the layout itself. Converting there and back would
    // also succeed if neither function did anything.
    EXPECT_EQ(reinterpret_cast<const BYTE*>(&wShort)[0], 0x12) << "network order is big-endian";
    EXPECT_EQ(reinterpret_cast<const BYTE*>(&ulLong)[0], 0x7F);
    EXPECT_EQ(ntohs(wShort), 0x1234);
    EXPECT_EQ(ntohl(ulLong), 0x7F000001u);

    const struct {
        const char* pszAddress;
        unsigned long ulExpected;
    } cases[] = {
        {"127.0.0.1", htonl(0x7F000001u)},
        {"10.1.2.3", htonl(0x0A010203u)},
        {"0.0.0.0", 0},
        {"256.0.0.1", INADDR_NONE},
        {"velunor", INADDR_NONE},
        {"", INADDR_NONE},
        {nullptr, INADDR_NONE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inet_addr(c.pszAddress), c.ulExpected)
            << (c.pszAddress != nullptr ? c.pszAddress : "(null)");
    }
}

TEST_F(WinSock, DatagramsTravelOverLoopbackWithTheSendersAddress) {
    sockaddr_in receiverAddress;
    sockaddr_in senderAddress;
    const SOCKET receiver = Bound(receiverAddress);
    const SOCKET sender = Bound(senderAddress);
    EXPECT_EQ(receiverAddress.sin_family, AF_INET);
    EXPECT_EQ(receiverAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_NE(receiverAddress.sin_port, 0);
    EXPECT_NE(receiverAddress.sin_port, senderAddress.sin_port);

    ASSERT_EQ(SendTo(sender, "hello", receiverAddress), 5);
    char abyBuffer[64] = {};
    sockaddr_in from;
    // The filler makes sure that the family, port and address checked below were written by
    // recvfrom.
    std::memset(&from, 0xAB, sizeof(from));
    int nFromLength = sizeof(from);
    ASSERT_EQ(recvfrom(receiver, abyBuffer, sizeof(abyBuffer), 0, AsAddress(from), &nFromLength), 5)
        << WSAGetLastError();
    EXPECT_EQ(std::string(abyBuffer, 5), "hello");
    // 16 is the size of a sockaddr_in, the length Winsock reports for an IPv4 sender.
    EXPECT_EQ(nFromLength, 16);
    EXPECT_EQ(from.sin_family, AF_INET);
    EXPECT_EQ(from.sin_port, senderAddress.sin_port);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    ASSERT_EQ(SendTo(sender, "again", receiverAddress), 5);
    EXPECT_EQ(recvfrom(receiver, abyBuffer, sizeof(abyBuffer), 0, nullptr, nullptr), 5) << "no sender wanted";
}

TEST_F(WinSock, AnEmptyDatagramIsZeroBytesNotAnError) {
    sockaddr_in receiverAddress;
    sockaddr_in senderAddress;
    const SOCKET receiver = Bound(receiverAddress);
    const SOCKET sender = Bound(senderAddress);
    ASSERT_EQ(SendTo(sender, "", receiverAddress), 0);
    // The second datagram separates the cases: if the empty one were lost or merged, the first
    // receive would return 1 and not 0.
    ASSERT_EQ(SendTo(sender, "x", receiverAddress), 1);
    char abyBuffer[8];
    EXPECT_EQ(recvfrom(receiver, abyBuffer, sizeof(abyBuffer), 0, nullptr, nullptr), 0);
    EXPECT_EQ(recvfrom(receiver, abyBuffer, sizeof(abyBuffer), 0, nullptr, nullptr), 1)
        << "it was one datagram";
}

TEST_F(WinSock, ATruncatedDatagramFillsTheBufferAndFails) {
    sockaddr_in receiverAddress;
    sockaddr_in senderAddress;
    const SOCKET receiver = Bound(receiverAddress);
    const SOCKET sender = Bound(senderAddress);
    ASSERT_EQ(SendTo(sender, "0123456789abcdef", receiverAddress), 16);
    ASSERT_EQ(SendTo(sender, "next", receiverAddress), 4);

    // Room for 10 of the 16 bytes sent. Winsock fills the buffer and fails the call, whereas a
    // plain BSD recvfrom would return 10 as a success.
    char abyBuffer[10] = {};
    sockaddr_in from{};
    int nFromLength = sizeof(from);
    EXPECT_EQ(recvfrom(receiver, abyBuffer, sizeof(abyBuffer), 0, AsAddress(from), &nFromLength),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEMSGSIZE))
        << "Winsock's error is the thread's last error";
    EXPECT_EQ(std::string(abyBuffer, sizeof(abyBuffer)), "0123456789");
    // The sender is filled in although the call failed.
    EXPECT_EQ(from.sin_port, senderAddress.sin_port);

    // Receiving "next" here, and not "abcdef", shows that the tail of a cut datagram does not stay
    // in the queue.
    char abyNext[16] = {};
    EXPECT_EQ(recvfrom(receiver, abyNext, sizeof(abyNext), 0, nullptr, nullptr), 4) << "the rest was dropped";
    EXPECT_EQ(std::string(abyNext, 4), "next");
}

TEST_F(WinSock, TheLargestDatagramArrivesWhole) {
    sockaddr_in receiverAddress;
    sockaddr_in senderAddress;
    const SOCKET receiver = Bound(receiverAddress);
    const SOCKET sender = Bound(senderAddress);
    std::string data(kMaxDatagram, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern, so that a
        // misplaced block is noticed. Index 0 gives 0, and index 256 gives 1793, which is 1 as a
        // byte.
        data[i] = static_cast<char>(i * 7 + i / 251);
    }
    ASSERT_EQ(SendTo(sender, data, receiverAddress), kMaxDatagram) << WSAGetLastError();
    // The spare 16 bytes let a result that is too long show itself instead of being cut to the
    // expected size.
    std::vector<char> buffer(kMaxDatagram + 16);
    ASSERT_EQ(recvfrom(receiver, buffer.data(), static_cast<int>(buffer.size()), 0, nullptr, nullptr),
              kMaxDatagram);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));

    EXPECT_EQ(SendTo(sender, data + "!", receiverAddress), SOCKET_ERROR) << "one byte too many for IPv4";
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
}

TEST_F(WinSock, ClosingWakesAReceiverBlockedInAnotherThread) {
    // Counted before the socket exists, so that the same count at the end means its descriptor was
    // released.
    const int nDescriptors = OpenDescriptors();
    sockaddr_in address;
    const SOCKET s = Bound(address);
    std::promise<DWORD> started;
    auto received = std::async(std::launch::async, [&] {
        started.set_value(GetCurrentThreadId());
        char abyBuffer[16];
        const int nResult = recvfrom(s, abyBuffer, sizeof(abyBuffer), 0, nullptr, nullptr);
        // The last error belongs to the thread that made the call, so it has to be read here and
        // passed back with the result.
        return std::make_pair(nResult, WSAGetLastError());
    });
    const DWORD dwReceiver = started.get_future().get();
    const auto waitStart = Clock::now();
    // Waits until the receiver is seen asleep, for 2 seconds at most. A close that came before
    // recvfrom started would test a closed handle and not the waking of a blocked call.
    while (!IsSleeping(dwReceiver) && Clock::now() - waitStart < 2s) {
        std::this_thread::sleep_for(1ms);
    }
    // The thread can be asleep briefly for another reason on its way into recvfrom; the pause
    // gives it time to get there.
    std::this_thread::sleep_for(20ms);

    const auto closeStart = Clock::now();
    EXPECT_EQ(closesocket(s), 0);
    // Waits 10 seconds, longer than the 8 second receive timeout, so a receive that missed the
    // close has still ended by itself before this gives up.
    if (received.wait_for(std::chrono::milliseconds(kReceiveGuardMs + 2000)) != std::future_status::ready) {
        FAIL() << "recvfrom outlived its own receive timeout";
    }
    // Far below the 8 second guard, so a return within this time cannot come from the timeout.
    EXPECT_LT(MillisecondsSince(closeStart), 2000) << "woken by the close, not by its timeout";
    const auto result = received.get();
    EXPECT_EQ(result.first, SOCKET_ERROR);
    EXPECT_EQ(result.second, WSAEINTR);
    // Compared only after the receiver has returned, because a call still in progress may keep the
    // descriptor open.
    EXPECT_EQ(OpenDescriptors(), nDescriptors) << "the descriptor went with the last call using it";
}

// One receive takes what the kernel holds; the calls after it hand those datagrams out one at a time, in
// order, each with its own sender and length, an empty one as 0 bytes and one too long for the buffer
// cut and reported; a receive that finds nothing taken waits, and closing the socket still ends it.
TEST_F(WinSock, OneReceiveTakesTheQueueAndHandsItOutInOrder) {
    sockaddr_in receiverAddress;
    const SOCKET receiver = Bound(receiverAddress);
    // With several senders in rotation, a datagram handed out with its neighbour's address is
    // caught by the port check.
    sockaddr_in senderAddresses[3];
    SOCKET senders[3];
    for (int i = 0; i < 3; ++i) {
        senders[i] = Bound(senderAddresses[i]);
    }
    const int nTruncated = 20;
    const int nEmpty = 10;
    const int nLongLength = 3000;
    const auto Payload = [&](int i) {
        // Ordinary lengths run from 1 to 200 and vary with i: datagram 1 has 38 bytes and datagram
        // 39 has 44. Number 10 is empty, and number 20 has 3000 bytes, more than the 2048 of the
        // receive buffer.
        const size_t nLength = i == nEmpty ? 0 : i == nTruncated ? nLongLength : 1 + (i * 37) % 200;
        std::string data(nLength, '\0');
        for (size_t j = 0; j < nLength; ++j) {
            // The first byte depends on i, so two neighbours that swapped places would differ in
            // content and not only in length.
            data[j] = static_cast<char>(i * 11 + j);
        }
        return data;
    };
    const int nDatagrams = 40;
    long lQueued = 0;
    for (int i = 0; i < nDatagrams; ++i) {
        ASSERT_EQ(SendTo(senders[i % 3], Payload(i), receiverAddress), static_cast<int>(Payload(i).size()));
    }
    // Loopback delivers within the send, but let a busy machine's deferred delivery settle all the same.
    for (auto start = Clock::now(); Clock::now() - start < 2s; std::this_thread::sleep_for(10ms)) {
        const long lNow = KernelQueueBytes(receiverAddress.sin_port);
        // Two equal readings 10 ms apart count as settled. lQueued starts at 0 and lNow must be
        // above 0, so one reading is never enough.
        if (lNow > 0 && lNow == lQueued) {
            break;
        }
        lQueued = lNow;
    }
    ASSERT_GT(lQueued, 0);

    char abyBuffer[2048];
    for (int i = 0; i < nDatagrams; ++i) {
        const std::string expected = Payload(i);
        // Refilled on each pass, so that bytes left from the previous datagram cannot pass for
        // this one's.
        std::memset(abyBuffer, 0x5A, sizeof(abyBuffer));
        sockaddr_in from;
        std::memset(&from, 0, sizeof(from));
        int nFromLength = sizeof(from);
        const int nResult =
            recvfrom(receiver, abyBuffer, sizeof(abyBuffer), 0, AsAddress(from), &nFromLength);
        if (i == 0) {
            // One call returned one datagram, yet the kernel's queue is empty: the other 39 now
            // wait in the module, and the rest of the loop is served from there.
            EXPECT_EQ(KernelQueueBytes(receiverAddress.sin_port), 0) << "the first receive took them all";
        }
        EXPECT_EQ(from.sin_port, senderAddresses[i % 3].sin_port) << "datagram " << i;
        EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << "datagram " << i;
        EXPECT_EQ(nFromLength, 16) << "datagram " << i;
        if (i == nTruncated) {
            EXPECT_EQ(nResult, SOCKET_ERROR);
            EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
            // The cut datagram still delivers its first 2048 bytes, and the loop goes on to number
            // 21 as usual.
            EXPECT_EQ(std::string(abyBuffer, sizeof(abyBuffer)), expected.substr(0, sizeof(abyBuffer)));
        } else {
            ASSERT_EQ(nResult, static_cast<int>(expected.size()))
                << "datagram " << i << ": " << WSAGetLastError();
            EXPECT_EQ(std::string(abyBuffer, expected.size()), expected) << "datagram " << i;
        }
    }

    // Nothing is left over: the next receive waits in the kernel until the close ends it.
    std::promise<DWORD> started;
    auto blocked = std::async(std::launch::async, [&] {
        started.set_value(GetCurrentThreadId());
        const int nResult = recvfrom(receiver, abyBuffer, sizeof(abyBuffer), 0, nullptr, nullptr);
        return std::make_pair(nResult, WSAGetLastError());
    });
    const DWORD dwReceiver = started.get_future().get();
    // Bounded to 2 seconds, so a thread never seen asleep leads to a failed check further down and
    // not to a hang.
    for (auto start = Clock::now(); !IsSleeping(dwReceiver) && Clock::now() - start < 2s;) {
        std::this_thread::sleep_for(1ms);
    }
    const auto closeStart = Clock::now();
    ASSERT_EQ(closesocket(receiver), 0);
    ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(kReceiveGuardMs + 2000)), std::future_status::ready);
    EXPECT_LT(MillisecondsSince(closeStart), 2000) << "woken by the close, not by its timeout";
    // WSAEINTR shows that the call was waiting when the socket closed. Had a datagram been left
    // over, the result would be its length.
    EXPECT_EQ(blocked.get(), std::make_pair(SOCKET_ERROR, WSAEINTR));
}

// A batch receive hands out first what an earlier recvfrom took and left, then takes what the kernel holds
// in one call, all in order; each slot gets its datagram's full length, and one too long for its slot
// holds its first bytes.
TEST_F(WinSock, ABatchReceiveTakesWhatIsLeftThenTheQueueInOrder) {
    sockaddr_in receiverAddress;
    const SOCKET receiver = Bound(receiverAddress);
    sockaddr_in senderAddress;
    const SOCKET sender = Bound(senderAddress);
    // Datagram i is the i-th letter from 'a' repeated 1 + i times, so both length and content
    // identify it. Number 7 has 300 bytes, to overflow a slot of 200.
    const auto Payload = [](int i) { return std::string(i == 7 ? 300 : 1 + i, static_cast<char>('a' + i)); };
    // Sends the numbers from iFirst up to but not including iEnd, then waits until the kernel's
    // queue reads the same twice, so that a later batch count does not depend on timing.
    const auto SendAndSettle = [&](int iFirst, int iEnd) {
        for (int i = iFirst; i < iEnd; ++i) {
            ASSERT_EQ(SendTo(sender, Payload(i), receiverAddress), static_cast<int>(Payload(i).size()));
        }
        long lQueued = 0;
        for (auto start = Clock::now(); Clock::now() - start < 2s; std::this_thread::sleep_for(10ms)) {
            const long lNow = KernelQueueBytes(receiverAddress.sin_port);
            if (lNow > 0 && lNow == lQueued) {
                break;
            }
            lQueued = lNow;
        }
    };
    SendAndSettle(0, 10);
    char abyFirst[16];
    // Returns datagram 0, a single byte, and leaves numbers 1 to 9 taken from the kernel but not
    // handed out.
    ASSERT_EQ(recvfrom(receiver, abyFirst, sizeof(abyFirst), 0, nullptr, nullptr), 1);

    std::vector<std::vector<unsigned char>> buffers(64, std::vector<unsigned char>(200));
    std::vector<SDatagramSlot> slots;
    for (std::vector<unsigned char>& buffer : buffers) {
        // Each slot points into one of the buffers above, so these must be neither resized nor
        // destroyed while the slots are in use.
        slots.push_back(SDatagramSlot{buffer.data(), static_cast<DWORD>(buffer.size()), 0});
    }
    std::vector<std::string> received;
    // Calls ReceiveDatagrams and appends what each slot kept to received. On failure the count is
    // negative, so nothing is appended and the caller sees the error as the return value.
    const auto Receive = [&](DWORD dwSlots) {
        const int nCount = ReceiveDatagrams(receiver, slots.data(), dwSlots);
        for (int i = 0; i < nCount; ++i) {
            // dwLength is the length of the whole datagram even if the slot was too small, so the
            // stored bytes are the smaller of the two: for number 7 that is 200 of 300.
            const DWORD dwKept = std::min(slots[i].dwLength, slots[i].dwCapacity);
            received.emplace_back(reinterpret_cast<const char*>(slots[i].pbyData), dwKept);
            // After the append, the size of received is also the datagram's number, because number
            // 0 went to recvfrom: the first one kept here is number 1, with 2 bytes.
            if (slots[i].dwLength != Payload(static_cast<int>(received.size())).size()) {
                ADD_FAILURE() << "datagram " << received.size() << " gave length " << slots[i].dwLength;
            }
        }
        return nCount;
    };
    // Nine datagrams are waiting: 4 fill the slots offered and 5 remain for the next call, which
    // must return those and not block to fill its 64 slots.
    EXPECT_EQ(Receive(4), 4) << "no more than the slots given";
    EXPECT_EQ(Receive(64), 5) << "the rest of what the recvfrom took, without asking the kernel";
    SendAndSettle(10, 40);
    EXPECT_EQ(Receive(64), 30) << "the kernel's queue in one call";
    // 4, 5 and 30 from the three calls, which are numbers 1 to 39.
    ASSERT_EQ(received.size(), 39u);
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i], Payload(static_cast<int>(i + 1)).substr(0, 200)) << "datagram " << i + 1;
    }
    // A call without slots is refused as a bad argument. It does not wait, and it does not return
    // 0.
    EXPECT_EQ(ReceiveDatagrams(receiver, slots.data(), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

// Taken but not yet handed out when the socket closes: gone with it, as the kernel's queue would be, and a
// receive on the closed handle gets nothing of them.
TEST_F(WinSock, DatagramsTakenButNotHandedOutGoWithTheSocket) {
    const int nDescriptors = OpenDescriptors();
    sockaddr_in receiverAddress;
    const SOCKET receiver = Bound(receiverAddress);
    sockaddr_in senderAddress;
    const SOCKET sender = Bound(senderAddress);
    for (int i = 0; i < 5; ++i) {
        // The payloads are identical because only their number matters: one is received and four
        // are still held when the socket closes.
        ASSERT_EQ(SendTo(sender, "datagram", receiverAddress), 8);
    }
    char abyBuffer[16];
    ASSERT_EQ(recvfrom(receiver, abyBuffer, sizeof(abyBuffer), 0, nullptr, nullptr), 8);
    ASSERT_EQ(closesocket(receiver), 0);
    // The held datagrams must not be served through the old handle: it is refused before they are
    // considered.
    EXPECT_EQ(recvfrom(receiver, abyBuffer, sizeof(abyBuffer), 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    // Closed here and not left to TearDown, because the starting count was taken before either
    // socket existed.
    ASSERT_EQ(closesocket(sender), 0);
    EXPECT_EQ(OpenDescriptors(), nDescriptors) << "the socket and what it had taken were released";
}

// Two threads receiving on one socket: every datagram reaches one of them, once, and each thread sees its
// share in the order sent.
TEST_F(WinSock, ThreadsSharingASocketEachGetTheirShareInOrder) {
    sockaddr_in receiverAddress;
    const SOCKET receiver = Bound(receiverAddress);
    sockaddr_in senderAddress;
    const SOCKET sender = Bound(senderAddress);
    const int nDatagrams = 2000;
    // The sender keeps at most kAhead datagrams in flight, far below what the kernel's queue holds, so that
    // nothing is dropped however slowly the receivers run (a sanitizer, a loaded machine).
    const int kAhead = 64;
    // Raised by both receivers and read by the sender, which uses it to see how far they have
    // come.
    std::atomic<int> nTaken{0};
    // Runs until a negative number, an error or a datagram of the wrong size arrives, then returns
    // the numbers seen, in order of arrival. The receive timeout counts as an error, so a missing
    // stop number does not leave a thread running.
    const auto Receive = [&] {
        std::vector<int> seen;
        for (;;) {
            int nNumber = 0;
            const int nResult =
                recvfrom(receiver, reinterpret_cast<char*>(&nNumber), sizeof(nNumber), 0, nullptr, nullptr);
            if (nResult != sizeof(nNumber) || nNumber < 0) {
                return seen;
            }
            seen.push_back(nNumber);
            ++nTaken;
        }
    };
    auto first = std::async(std::launch::async, Receive);
    auto second = std::async(std::launch::async, Receive);
    for (int i = 0; i < nDatagrams; ++i) {
        ASSERT_EQ(SendTo(sender, std::string(reinterpret_cast<const char*>(&i), sizeof(i)), receiverAddress),
                  4);
        // A datagram lost after all must fail the count below, not hang the sender.
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        // If number 64 has gone out and nothing has been taken, the difference is 64 and the
        // sender waits for the first receive to be counted.
        while (i - nTaken.load() >= kAhead && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::yield();
        }
    }
    const int nStop = -1;
    // One stop number per receiver: a thread returns after its first, so the second is left for
    // the other thread. They are sent after all the data and so queue behind it.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(SendTo(sender, std::string(reinterpret_cast<const char*>(&nStop), sizeof(nStop)),
                         receiverAddress),
                  4);
    }
    ASSERT_EQ(first.wait_for(std::chrono::milliseconds(kReceiveGuardMs + 2000)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::milliseconds(kReceiveGuardMs + 2000)), std::future_status::ready);
    std::vector<int> all;
    for (const std::vector<int>& seen : {first.get(), second.get()}) {
        // There is one sender with rising numbers, so a share that is not sorted means two
        // datagrams changed places on their way to a thread.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        all.insert(all.end(), seen.begin(), seen.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(nDatagrams));
    for (int i = 0; i < nDatagrams; ++i) {
        // With the size already checked, sorted values equal to their index rule out both gaps and
        // duplicates.
        ASSERT_EQ(all[i], i);
    }
}

TEST_F(WinSock, AClosedOrUnknownHandleIsNoSocket) {
    sockaddr_in address;
    const SOCKET closed = Bound(address);
    ASSERT_EQ(closesocket(closed), 0);
    // Replaces address as well, so the sendto in the table below aims at the live socket: a call
    // wrongly let through would put an "x" in its queue.
    const SOCKET live = Bound(address); // may well have the closed socket's descriptor number

    // Each entry supplies valid arguments of its own, so the handle is the only thing that can be
    // refused.
    const struct {
        const char* pszLegend;
        std::function<int(SOCKET)> call;
    } calls[] = {
        {"bind",
         [](SOCKET s) {
             sockaddr_in any = Loopback(0);
             return bind(s, AsAddress(any), sizeof(any));
         }},
        {"getsockname",
         [](SOCKET s) {
             sockaddr_in name{};
             int nLength = sizeof(name);
             return getsockname(s, AsAddress(name), &nLength);
         }},
        {"recvfrom",
         [](SOCKET s) {
             char abyBuffer[4];
             return recvfrom(s, abyBuffer, sizeof(abyBuffer), 0, nullptr, nullptr);
         }},
        {"sendto",
         [address](SOCKET s) {
             sockaddr_in to = address;
             return sendto(s, "x", 1, 0, AsAddress(to), sizeof(to));
         }},
        {"setsockopt",
         [](SOCKET s) {
             const BOOL bOn = TRUE;
             return setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&bOn), sizeof(bOn));
         }},
        {"getsockopt",
         [](SOCKET s) {
             DWORD dwValue = 0;
             int nLength = sizeof(dwValue);
             return getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&dwValue), &nLength);
         }},
        {"closesocket", [](SOCKET s) { return closesocket(s); }},
    };
    const struct {
        const char* pszLegend;
        SOCKET s;
    } handles[] = {{"closed", closed}, {"never issued", live + 1000}, {"INVALID_SOCKET", INVALID_SOCKET}};
    for (const auto& handle : handles) {
        for (const auto& c : calls) {
            // Cleared before each call, so that WSAENOTSOCK from the previous one cannot satisfy
            // the check.
            WSASetLastError(0);
            EXPECT_EQ(c.call(handle.s), SOCKET_ERROR) << c.pszLegend << " on " << handle.pszLegend;
            EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK) << c.pszLegend << " on " << handle.pszLegend;
        }
    }
    char abyBuffer[4];
    // The live socket sends to itself. If a stale sendto had got through, its "x" would be first
    // in the queue and the check for 'y' would fail.
    ASSERT_EQ(sendto(live, "y", 1, 0, AsAddress(address), sizeof(address)), 1);
    EXPECT_EQ(recvfrom(live, abyBuffer, sizeof(abyBuffer), 0, nullptr, nullptr), 1);
    EXPECT_EQ(abyBuffer[0], 'y') << "the stale handle's calls neither sent to nor took from the live socket";
}

TEST_F(WinSock, HandlesAreNeverReused) {
    std::set<SOCKET> seen;
    for (int i = 0; i < 64; ++i) {
        // The socket is closed before the next one is made, so the system is free to give the same
        // descriptor again. A handle derived from that number alone would repeat and insert would
        // report it.
        const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        EXPECT_TRUE(seen.insert(s).second) << "handle " << s << " came back";
        ASSERT_EQ(closesocket(s), 0);
    }
}

TEST_F(WinSock, BindAndNameFailAsWinsockDoes) {
    sockaddr_in taken;
    const SOCKET first = Bound(taken);
    const SOCKET second = Unbound();

    sockaddr_in name{};
    int nLength = sizeof(name);
    // Winsock refuses to name an unbound socket, where a plain BSD getsockname would succeed with
    // a zero address.
    EXPECT_EQ(getsockname(second, AsAddress(name), &nLength), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL) << "an unbound socket has no name";

    // The rows for second depend on one another: each bind must fail and leave it unbound, or the
    // following row would meet a different error.
    const struct {
        const char* pszLegend;
        SOCKET s;
        sockaddr_in address;
        int nLength;
        int nExpected;
    } cases[] = {
        {"the port is taken", second, taken, 16, WSAEADDRINUSE},
        {"the socket is bound already", first, Loopback(0), 16, WSAEINVAL},
        {"the address is too short", second, Loopback(0), 15, WSAEFAULT},
        {"not an IPv4 address", second,
         [] {
             sockaddr_in v6 = Loopback(0);
             v6.sin_family = 23; // AF_INET6 on Windows
             return v6;
         }(),
         16, WSAEAFNOSUPPORT},
    };
    // Copied, not referenced, because bind takes its address through AsAddress, which needs one
    // that is not const.
    for (auto c : cases) {
        EXPECT_EQ(bind(c.s, AsAddress(c.address), c.nLength), SOCKET_ERROR) << c.pszLegend;
        EXPECT_EQ(WSAGetLastError(), c.nExpected) << c.pszLegend;
    }
    // One byte short of a sockaddr_in. The socket is bound, so the length is the only reason to
    // refuse.
    nLength = 15;
    EXPECT_EQ(getsockname(first, AsAddress(name), &nLength), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinSock, SocketRefusesWhatItDoesNotProvide) {
    // The family is given by its Windows number; Linux uses another value for AF_INET6, so a
    // number passed straight through would mean something else.
    EXPECT_EQ(socket(23 /* AF_INET6 */, SOCK_DGRAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    EXPECT_EQ(socket(AF_INET, 3 /* SOCK_RAW */, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAESOCKTNOSUPPORT);
}

TEST_F(WinSock, OptionsTakeWinsockNumbersAndUnits) {
    sockaddr_in address;
    const SOCKET s = Bound(address);
    // The values must survive the translation to the system's own options. Linux, for one, reports
    // twice the buffer size that was set and keeps timeouts as a timeval, yet a Winsock caller has
    // to read back 65536 and 1250. A switch set with 5 reads back as TRUE.
    const struct {
        const char* pszLegend;
        int nName;
        DWORD dwSet;
        DWORD dwExpected;
    } cases[] = {
        {"SO_RCVBUF reads back as set", SO_RCVBUF, 65536, 65536},
        {"SO_SNDBUF reads back as set", SO_SNDBUF, 32768, 32768},
        {"SO_BROADCAST on", SO_BROADCAST, TRUE, TRUE},
        {"SO_BROADCAST off", SO_BROADCAST, FALSE, FALSE},
        {"SO_REUSEADDR on, any non-zero value", SO_REUSEADDR, 5, TRUE},
        {"SO_RCVTIMEO in milliseconds", SO_RCVTIMEO, 1250, 1250},
        {"SO_RCVTIMEO of 0 waits for ever", SO_RCVTIMEO, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            setsockopt(s, SOL_SOCKET, c.nName, reinterpret_cast<const char*>(&c.dwSet), sizeof(c.dwSet)), 0)
            << c.pszLegend << ": " << WSAGetLastError();
        // A start value that no row expects, so that a getsockopt which succeeds without writing
        // is noticed.
        DWORD dwValue = 0xDEADBEEF;
        int nLength = sizeof(dwValue);
        EXPECT_EQ(getsockopt(s, SOL_SOCKET, c.nName, reinterpret_cast<char*>(&dwValue), &nLength), 0)
            << c.pszLegend;
        EXPECT_EQ(dwValue, c.dwExpected) << c.pszLegend;
        EXPECT_EQ(nLength, 4) << c.pszLegend;
    }

    const DWORD dwValue = 1;
    // The same bad arguments go through setsockopt and getsockopt, which must agree on the error.
    // The length of 2 is below the 4 bytes of an int.
    const struct {
        const char* pszLegend;
        int nLevel;
        int nName;
        int nLength;
        int nExpected;
    } failures[] = {
        {"an unknown level", 0x1234, SO_RCVBUF, 4, WSAEINVAL},
        {"an unknown socket option", SOL_SOCKET, 0x7777, 4, WSAENOPROTOOPT},
        {"a value shorter than an int", SOL_SOCKET, SO_RCVBUF, 2, WSAEFAULT},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(setsockopt(s, f.nLevel, f.nName, reinterpret_cast<const char*>(&dwValue), f.nLength),
                  SOCKET_ERROR)
            << f.pszLegend;
        EXPECT_EQ(WSAGetLastError(), f.nExpected) << "setsockopt, " << f.pszLegend;
        DWORD dwRead = 0;
        // A fresh copy for each row, since getsockopt takes the length through a pointer and may
        // change it.
        int nLength = f.nLength;
        EXPECT_EQ(getsockopt(s, f.nLevel, f.nName, reinterpret_cast<char*>(&dwRead), &nLength), SOCKET_ERROR)
            << f.pszLegend;
        EXPECT_EQ(WSAGetLastError(), f.nExpected) << "getsockopt, " << f.pszLegend;
    }
}

TEST_F(WinSock, AReceiveTimeoutEndsAnIdleReceive) {
    sockaddr_in address;
    const SOCKET s = Bound(address);
    // Replaces the 8 second guard that Bound had set.
    ASSERT_TRUE(SetReceiveTimeout(s, 150));
    char abyBuffer[4];
    const auto start = Clock::now();
    EXPECT_EQ(recvfrom(s, abyBuffer, sizeof(abyBuffer), 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    // The 10 ms below the timeout allow for rounding in the timer and the clock. The check proves
    // that the receive waited and did not fail at once.
    EXPECT_GE(MillisecondsSince(start), 140);
}

TEST_F(WinSock, ReceiveChecksTheSenderBuffer) {
    sockaddr_in address;
    const SOCKET s = Bound(address);
    // The socket sends to itself, so a datagram is ready when the bad calls below are made and
    // they have something they could lose.
    ASSERT_EQ(SendTo(s, "kept", address), 4);
    char abyBuffer[8];
    sockaddr_in from{};
    // One byte too short for a sockaddr_in. The arguments must be checked before a datagram is
    // taken, or "kept" would be gone by the last call.
    int nShort = 15;
    EXPECT_EQ(recvfrom(s, abyBuffer, sizeof(abyBuffer), 0, AsAddress(from), &nShort), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // A sender buffer without a length is refused. Leaving out both, as the last call does, is
    // allowed and means that the sender is not wanted.
    EXPECT_EQ(recvfrom(s, abyBuffer, sizeof(abyBuffer), 0, AsAddress(from), nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(recvfrom(s, abyBuffer, sizeof(abyBuffer), 0, nullptr, nullptr), 4)
        << "the refused calls took nothing";
}

} // namespace
