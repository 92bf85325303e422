// The port watch against sockets that this test binds and closes itself, on a free port of its own.
#include "tools/os/UdpPortSockets.h"
#include "platform/Platform.h"
#include "tests/helpers/Network.h"
#include "tests/helpers/OpenHandles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// Wine's table of sockets may show a change a moment late: looks again, a bounded number of times, until
// the wanted state shows; the last look is returned either way.
CPortSockets LookUntil(CUdpPortWatch& watch, const std::function<bool(const CPortSockets&)>& wanted) {
    CPortSockets sockets = watch.Look();
    for (int i = 0; i < 100 && !wanted(sockets); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sockets = watch.Look();
    }
    return sockets;
}

// Linux always knows the owner of this process's socket; Wine gives none for it, and then the socket
// shows as the port's one more socket than before, which may be this process's.
bool Own(const CPortSockets& sockets) {
    return sockets.m_bOwnSocket || (VELUNOR_PLATFORM_WINDOWS && sockets.m_bOwnMaybeUnseen);
}

bool NoneOwn(const CPortSockets& sockets) {
    return !sockets.m_bOwnSocket && !sockets.m_bOwnMaybeUnseen;
}

} // namespace

// One watch through the port's life: nothing of ours before the bind, our socket (and no one else's) while
// it is bound, nothing once it is closed, and a new socket on the same port found again, although the
// watch remembers the owners of the sockets it saw before.
TEST(UdpPortWatch, SeesTheSocketThisProcessBindsAndNotOnceItIsClosed) {
    ASSERT_TRUE(TestSocketsInit());
    const uint16_t wPort = FreeUdpPort();
    ASSERT_NE(0, wPort);
    CUdpPortWatch watch(wPort);
    watch.CountBefore();
    const CPortSockets before = watch.Look();
    ASSERT_TRUE(before.m_bKnown);
    EXPECT_TRUE(NoneOwn(before));

    for (int iRound = 0; iRound < 2; ++iRound) {
        SCOPED_TRACE(iRound == 0 ? "the first socket" : "a new socket on the same port");
        CTestPortHolder holder(wPort); // without address reuse: no other program can share the port
        ASSERT_TRUE(holder.IsBound());
        const CPortSockets bound = LookUntil(watch, &Own);
        ASSERT_TRUE(bound.m_bKnown);
        EXPECT_TRUE(Own(bound));
        EXPECT_TRUE(bound.m_sharers.empty()) << bound.m_sharers.front().m_dwPid;
        EXPECT_EQ(0u, bound.m_dwUnknownOwners);
        if (!VELUNOR_PLATFORM_WINDOWS) {
            EXPECT_TRUE(bound.m_bDropsKnown) << "the kernel counts the drops of every socket";
            EXPECT_EQ(0u, bound.m_qwDrops);
        }

        holder.Release();
        const CPortSockets closed = LookUntil(watch, &NoneOwn);
        EXPECT_TRUE(closed.m_bKnown);
        EXPECT_TRUE(NoneOwn(closed));
        EXPECT_FALSE(closed.m_bDropsKnown);
    }
}

// A look reads the system's tables and, for a socket it has not seen, every process's open files: all of
// that is closed again, look after look, with a new watch or the same one.
TEST(UdpPortWatch, RepeatedLooksLeaveNoHandleOpen) {
    ASSERT_TRUE(TestSocketsInit());
    const uint16_t wPort = FreeUdpPort();
    ASSERT_NE(0, wPort);
    CTestPortHolder holder(wPort);
    ASSERT_TRUE(holder.IsBound());
    CUdpPortWatch kept(wPort);
    kept.Look(); // whatever the first look of a process sets up for good
    std::size_t nBefore = 0;
    ASSERT_TRUE(CountOpenHandles(nBefore)) << "the system does not count a process's handles";
    for (int i = 0; i < 50; ++i) {
        CUdpPortWatch fresh(wPort);
        fresh.CountBefore();
        EXPECT_TRUE(fresh.Look().m_bKnown);
        EXPECT_TRUE(kept.Look().m_bKnown);
    }
    std::size_t nAfter = 0;
    ASSERT_TRUE(CountOpenHandles(nAfter));
    EXPECT_EQ(nBefore, nAfter);
}
