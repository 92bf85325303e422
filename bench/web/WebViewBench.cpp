// What the web view costs the module's receive thread: the host's parameter observer (one update of six
// entries, as a kind-1 frame gives) at 20,000 updates a second, its time on the calling thread only, side
// by side: the ring push alone (the bare floor), the writer without a view, and with the view and no
// page, a page that reads, a page that stopped reading. Drops and the view's own are counted.
#include "bench/web/BenchPage.h"
#include "tools/velunor-host/HostOutput.h"
#include "tools/velunor-host/ParameterRing.h"
#include "tools/velunor-host/ParameterWriter.h"
#include "tools/web/WebView.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

typedef std::chrono::steady_clock Clock;

const auto kPeriod = std::chrono::microseconds(50); // 20,000 updates a second

struct CUpdate {
    tagCRITICALPARAMENTRY m_aEntries[6];
    CUpdate() {
        std::memset(m_aEntries, 0, sizeof(m_aEntries));
        const int aiTypes[6] = {0, 1, 2, 4, 6, 7};
        for (int i = 0; i < 6; ++i) {
            m_aEntries[i].nType = aiTypes[i];
        }
    }
    void Next(DWORD dwTick) {
        for (int i = 0; i < 6; ++i) {
            m_aEntries[i].dwTick = dwTick;
            m_aEntries[i].dValue = static_cast<double>(dwTick % 1000) * (i + 1);
        }
    }
};

// The receive thread's side of one update, timed alone; the loop keeps the pace of a real flood.
template <class Observe> void Paced(benchmark::State& state, Observe fnObserve) {
    CUpdate update;
    DWORD dwTick = 0;
    Clock::time_point next = Clock::now();
    for (auto _ : state) {
        while (Clock::now() < next) {
        }
        next += kPeriod;
        update.Next(++dwTick);
        const Clock::time_point start = Clock::now();
        fnObserve(update.m_aEntries, 6, dwTick);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

class CNullSource : public IWebStatusSource {
public:
    void FillStatus(CWebStatus& status) override { status.m_dSeconds = 1; }
    void FillHealthTurns(std::vector<CWebHealthTurn>&) override {}
};

std::unique_ptr<CHostOutput> NullOutput() {
    return CHostOutput::Create(
        true, [](const std::string&) {}, [](const std::string&) {});
}

void BM_RingPushBare(benchmark::State& state) {
    CParameterRing ring(CParameterWriter::kDefaultSlots);
    std::atomic<bool> bStop(false);
    std::thread consumer([&] {
        CParameterEvent event;
        while (!bStop) {
            while (ring.Pop(event)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Paced(state, [&](const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount, DWORD dwTick) {
        ring.Push(pEntries, dwCount, dwTick);
    });
    bStop = true;
    consumer.join();
    state.counters["drops"] = static_cast<double>(ring.Dropped());
    state.counters["view_drops"] = 0; // every run has every counter, or the CSV report aborts
}
BENCHMARK(BM_RingPushBare)->UseManualTime()->Iterations(100000);

// 0: no view; 1: the view, no page; 2: a page that reads; 3: a page that stopped reading.
void BM_ObserveWithView(benchmark::State& state) {
    const int iCase = static_cast<int>(state.range(0));
    const std::unique_ptr<CHostOutput> pOutput = NullOutput();
    CWebSampler sampler;
    CParameterWriter::TapFunction fnTap;
    if (iCase != 0) {
        fnTap = [&sampler](const CParameterEvent& event) {
            for (DWORD i = 0; i < event.Count(); ++i) {
                const CParameterEntry entry = event.Entry(i);
                sampler.Add(entry.m_iType, entry.m_dwTick, entry.m_qwBits);
            }
        };
    }
    CParameterWriter writer(*pOutput, EParameterReport::kEvery, CParameterWriter::kDefaultSlots, fnTap);
    writer.Start();
    CNullSource source;
    std::unique_ptr<CWebView> pView;
    std::unique_ptr<CBenchPage> pPage;
    if (iCase != 0) {
        pView = std::make_unique<CWebView>(source, sampler);
        std::string strError;
        if (!pView->Start(CWebAddress(), strError)) {
            state.SkipWithError(strError.c_str());
            return;
        }
        const std::string strUrl = pView->Url();
        const unsigned short wPort =
            static_cast<unsigned short>(std::stoi(strUrl.substr(strUrl.rfind(':') + 1)));
        if (iCase >= 2) {
            pPage = std::make_unique<CBenchPage>(wPort, iCase == 2);
        }
    }
    Paced(state, [&](const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount, DWORD dwTick) {
        writer.Observe(pEntries, dwCount, dwTick);
    });
    writer.Stop();
    state.counters["drops"] = static_cast<double>(writer.Dropped());
    state.counters["view_drops"] = pView != nullptr ? static_cast<double>(pView->DroppedUpdates()) : 0;
}
BENCHMARK(BM_ObserveWithView)->UseManualTime()->Iterations(100000)->DenseRange(0, 3);

} // namespace

BENCHMARK_MAIN();
