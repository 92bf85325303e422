// The per-datagram cost of the receive path: judging a frame, and the whole pipeline up to the record
// handed to a subscriber. The kernel's receive should dominate these.
#include "link/NetworkFrame.h"
#include "link/VehicleIF.h"
#include "module/ModuleApp.h"
#include "tests/support/Network.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> Frame(uint32_t dwKind, uint32_t dwMask, size_t nLength = 128) {
    std::vector<unsigned char> frame(nLength, 0);
    for (size_t i = 32; i < nLength; ++i) {
        frame[i] = static_cast<unsigned char>(i * 7);
    }
    std::memcpy(&frame[8], &dwKind, 4);
    if (nLength >= 36) {
        std::memcpy(&frame[32], &dwMask, 4);
    }
    const DWORD dwSum = CNetworkFrame::Checksum(frame.data() + 32, static_cast<DWORD>(nLength - 32));
    std::memcpy(&frame[26], &dwSum, 4);
    return frame;
}

class CCountingSubscriber : public CRecordSubscriber {
public:
    int SubscriberIndex() const override { return 1; }
    bool StoreRecord(const unsigned char*, const DWORD& dwSize, const DWORD&) override {
        m_dwBytes += dwSize;
        return true;
    }
    DWORD m_dwBytes = 0;
};

void BM_FrameVerdict(benchmark::State& state) {
    const std::vector<unsigned char> frame = Frame(1, 0xF4, static_cast<size_t>(state.range(0)));
    const DWORD dwLength = static_cast<DWORD>(frame.size());
    for (auto _ : state) {
        CNetworkFrame view(frame.data(), dwLength);
        benchmark::DoNotOptimize(view.IsValid());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_FrameVerdict)->Arg(128)->Arg(1400)->Arg(65507);

// One valid kind-1 frame through the pipeline: verdict, five parameters to the host's table, batch, and
// every 25th frame a 3,308-byte record to one subscriber.
void BM_PipelineKind1(benchmark::State& state) {
    CModuleApp app;
    CCriticalParameterTable table;
    app.SetParameterTable(&table);
    CVehicleIF link(FreeUdpPort());
    CCountingSubscriber subscriber;
    link.Subscribe(&subscriber);
    const std::vector<unsigned char> frame = Frame(1, 0xF4);
    const DWORD dwLength = static_cast<DWORD>(frame.size());
    DWORD dwTick = 1;
    for (auto _ : state) {
        link.OnFrame(frame.data(), dwLength, dwTick);
        ++dwTick;
    }
    link.Unsubscribe(&subscriber);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    app.SetParameterTable(nullptr);
}
BENCHMARK(BM_PipelineKind1);

void BM_PipelineInvalid(benchmark::State& state) {
    CModuleApp app;
    CVehicleIF link(FreeUdpPort());
    std::vector<unsigned char> frame = Frame(1, 0xF4);
    frame[26] ^= 0xFF; // wrong checksum
    const DWORD dwLength = static_cast<DWORD>(frame.size());
    DWORD dwTick = 1;
    for (auto _ : state) {
        link.OnFrame(frame.data(), dwLength, dwTick);
        ++dwTick;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PipelineInvalid);

} // namespace

BENCHMARK_MAIN();
