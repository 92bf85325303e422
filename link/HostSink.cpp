#include "link/HostSink.h"

#include <atomic>

namespace {

// Read on the receive thread for every frame, written only while a module object is built or destroyed.
std::atomic<CHostSink*> g_pSink{nullptr};

} // namespace

CHostSink* CHostSink::Installed() {
    return g_pSink.load();
}

bool CHostSink::Install(CHostSink* pSink) {
    CHostSink* pExpected = nullptr;
    return g_pSink.compare_exchange_strong(pExpected, pSink);
}

void CHostSink::Withdraw(CHostSink* pSink) {
    CHostSink* pExpected = pSink;
    g_pSink.compare_exchange_strong(pExpected, nullptr);
}
