#include "support/Brennik.h"
#include "support/BrennikHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// From the environment at first use; a host tool or test may change it later.
std::atomic<int>& StrictFlag() {
    static std::atomic<int> s_iStrict([] {
        const char* pszValue = std::getenv("BRENNIK_STRICT_LOCKS");
        return pszValue != nullptr && std::strcmp(pszValue, "1") == 0 ? 1 : 0;
    }());
    return s_iStrict;
}

bool StrictLocks() {
    return StrictFlag().load() != 0;
}

} // namespace

CCritical::CCritical() : m_owner(std::thread::id()), m_iDepth(0) {}
CCritical::~CCritical() = default;

void CCritical::Enter() {
    // Only the holder itself can see its own id here, so the check needs no lock.
    if (m_owner.load() == std::this_thread::get_id() && StrictLocks()) {
        std::fprintf(stderr,
                     "Brennik: CCritical %p entered again by the thread that holds it "
                     "(BRENNIK_STRICT_LOCKS=1)\n",
                     static_cast<void*>(this));
        std::fflush(stderr);
        std::abort();
    }
    m_mutex.lock();
    if (m_iDepth++ == 0) {
        m_owner.store(std::this_thread::get_id());
    }
}

void CCritical::Leave() {
    if (--m_iDepth == 0) {
        m_owner.store(std::thread::id());
    }
    m_mutex.unlock();
}

int BrennikSetStrictLocks(int bStrict) {
    return StrictFlag().exchange(bStrict != 0 ? 1 : 0);
}
