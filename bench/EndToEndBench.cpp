// The module's receive path against real loopback UDP: a sender paced at a chosen rate, the link's receive
// thread running the whole pipeline, and a subscriber that counts records. Reports the frames that did
// not arrive as records; at rates the machine's loopback can carry, the module should lose none.
#include "link/VehicleIF.h"
#include "module/ModuleApp.h"
#include "tests/support/Frames.h"
#include "tests/support/Network.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class CCountingSubscriber : public CRecordSubscriber {
public:
    int SubscriberIndex() const override { return 0; }
    bool StoreRecord(const unsigned char*, const DWORD&, const DWORD&) override {
        ++m_records;
        return true;
    }
    std::atomic<long> m_records{0};
};

void BM_LoopbackPaced(benchmark::State& state) {
    const long lRate = static_cast<long>(state.range(0));
    const long lFrames = lRate; // one second of traffic
    CModuleApp app;
    CCriticalParameterTable table;
    app.SetParameterTable(&table);
    const uint16_t wPort = FreeUdpPort();
    Bytes frame = MakeFrame(1, Bytes(96, 0x5A));
    PutU32(frame, 32, 0xF4);
    SealFrame(frame);
    long lLost = 0;
    for (auto _ : state) {
        CVehicleIF link(wPort);
        CCountingSubscriber subscriber;
        link.Subscribe(&subscriber);
        CTestSender sender(wPort);
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < lFrames; ++i) {
            const auto due = start + std::chrono::nanoseconds(1000000000LL * i / lRate);
            while (std::chrono::steady_clock::now() < due) {
            }
            sender.Send(frame.data(), frame.size());
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (subscriber.m_records < lFrames / 25 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lLost += lFrames - subscriber.m_records * 25;
        link.Unsubscribe(&subscriber);
    }
    state.counters["frames_lost"] = static_cast<double>(lLost) / static_cast<double>(state.iterations());
    state.counters["frames_per_s"] = static_cast<double>(lRate);
    app.SetParameterTable(nullptr);
}
BENCHMARK(BM_LoopbackPaced)
    ->Arg(20000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
