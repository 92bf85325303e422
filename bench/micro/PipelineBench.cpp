// The per-datagram and per-record costs of the receive path, each beside what bounds it: the verdict
// beside a plain loop of the checksum recurrence and the chains of several payloads side by side, the
// pipeline per frame for each kind and each invalid case (one datagram at a time, and the datagrams of one
// receive together), the record build, the store and the notify side's Load, and the pipeline with 1, 4 and
// 16 sensors.
#include "link/FrameChecksum.h"
#include "link/KovraRecord.h"
#include "link/NetworkFrame.h"
#include "link/VehicleIF.h"
#include "module/ModuleApp.h"
#include "module/SensorAccess.h"
#include "sensors/RecordStore.h"
#include "sensors/VehicleData.h"
#include "tests/helpers/Frames.h"
#include "tests/helpers/Network.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

const unsigned int kDataReady = WM_USER + 0x71;

Bytes ValidKind1(size_t nLength = 128) {
    Kind1Values values;
    values.fType1 = 88.5f;
    values.dType2 = 12345.25;
    values.fType4 = 2100.0f;
    values.fType6 = 90.0f;
    values.fType7 = 270.0f;
    return MakeKind1Frame(0xF4, values, nLength);
}

// The checksum recurrence and nothing else, written plainly: the compiler folds its two products into one
// after the addition. The verdict's own loop keeps them apart (one step less on the chain per byte), so
// it runs below this.
uint32_t PlainChecksum(const unsigned char* pbyPayload, size_t nLength) {
    uint32_t dwKey = 55665u;
    uint32_t dwSum = 0;
    for (size_t i = 0; i < nLength; ++i) {
        const uint32_t dwCipher = pbyPayload[i] ^ ((dwKey >> 8) & 0xFFu);
        dwSum += dwCipher;
        dwKey = dwCipher * 52845u + (dwKey * 52845u + 22719u); // only the low 16 bits count
    }
    return dwSum;
}

void BM_ChecksumFloor(benchmark::State& state) {
    const Bytes frame = ValidKind1(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainChecksum(frame.data() + 32, frame.size() - 32));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_ChecksumFloor)->Arg(128)->Arg(1400);

void BM_FrameVerdict(benchmark::State& state) {
    const Bytes frame = ValidKind1(static_cast<size_t>(state.range(0)));
    const DWORD dwLength = static_cast<DWORD>(frame.size());
    for (auto _ : state) {
        CNetworkFrame view(frame.data(), dwLength);
        benchmark::DoNotOptimize(view.IsValid());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_FrameVerdict)->Arg(128)->Arg(1400);

// The checksums of 16 payloads of one length side by side, per payload: beside BM_ChecksumFloor's one chain.
void BM_ChecksumChains(benchmark::State& state) {
    const Bytes frame = ValidKind1(static_cast<size_t>(state.range(0)));
    const DWORD kCount = 16;
    std::vector<Bytes> copies(kCount, frame);
    const unsigned char* apbyPayloads[kCount];
    DWORD adwLengths[kCount];
    DWORD adwSums[kCount];
    for (DWORD i = 0; i < kCount; ++i) {
        apbyPayloads[i] = copies[i].data() + 32;
        adwLengths[i] = static_cast<DWORD>(frame.size() - 32);
    }
    for (auto _ : state) {
        ChecksumChains(apbyPayloads, adwLengths, kCount, adwSums);
        benchmark::DoNotOptimize(adwSums);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}
BENCHMARK(BM_ChecksumChains)->Arg(128)->Arg(1400);

// Started sensors on one link, notifying this thread, which fetches what they store as a host would.
class CSensorRig {
public:
    explicit CSensorRig(int iSensors) {
        TestSocketsInit();
        m_app.SetParameterTable(&m_table);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        const unsigned short wPort = FreeUdpPort();
        for (int i = 0; i < iSensors; ++i) {
            m_sensors.push_back(std::make_unique<CVehicleData>(i));
            m_sensors.back()->SetConnection("127.0.0.1", wPort);
            CSensorAccess::Startup(*m_sensors.back(), i, GetCurrentThreadId(), kDataReady, kDataReady + 1, 0);
        }
    }
    ~CSensorRig() {
        FetchWaiting();
        m_sensors.clear();
        m_pVehicleIF.reset();
        m_app.SetParameterTable(nullptr);
    }
    CVehicleIF& Link() { return *m_pVehicleIF.get(); }
    CVehicleData& Sensor(size_t n) { return *m_sensors[n]; }

    // The notify side: every data-ready message answered with Load.
    void FetchWaiting() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, kDataReady, kDataReady, PM_REMOVE) != 0) {
            const size_t nIndex = static_cast<size_t>(msg.wParam);
            DWORD dwSize = 0, dwTick = 0;
            CSensorAccess::Load(*m_sensors[nIndex], m_buffer, &dwSize, &dwTick);
        }
    }

private:
    CModuleApp m_app;
    CCriticalParameterTable m_table;
    std::vector<std::unique_ptr<CVehicleData>> m_sensors;
    unsigned char m_buffer[VELUNOR_MAX_RECORD_SIZE];
};

// One datagram of each case through OnFrame, with one sensor. Valid kind-1 frames close a 25-frame record
// every 25th call, kind-2 frames a 5-frame one every 5th; the records are fetched outside the timing.
enum EFrameCase { kKind1, kKind2, kBadChecksum, kWrongLength, kUnknownKind, kShort };

Bytes CaseFrame(int iCase) {
    switch (iCase) {
    case kKind1:
        return ValidKind1();
    case kKind2:
        return MakeKind2Frame(0x01, 21.5f);
    case kBadChecksum: {
        Bytes frame = ValidKind1();
        frame[27] ^= 0x5A;
        return frame;
    }
    case kWrongLength:
        return ValidKind1(100);
    case kUnknownKind:
        return MakeFrame(3, Bytes(96, 0x11));
    default:
        return Bytes(20, 0x22);
    }
}

// The same datagram through the pipeline once per iteration, each a millisecond after the one before;
// the stores are emptied, untimed, every 500 datagrams so that no record is ever refused.
void FeedFrames(benchmark::State& state, CSensorRig& rig, const Bytes& frame) {
    const DWORD dwLength = static_cast<DWORD>(frame.size());
    DWORD dwTick = 1;
    int iCalls = 0;
    for (auto _ : state) {
        rig.Link().OnFrame(frame.data(), dwLength, dwTick);
        ++dwTick;
        if (++iCalls == 500) {
            state.PauseTiming();
            rig.FetchWaiting();
            iCalls = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_PipelinePerFrame(benchmark::State& state) {
    const int iCase = static_cast<int>(state.range(0));
    static const char* const kNames[] = {"valid kind 1", "valid kind 2", "bad checksum",
                                         "wrong length", "unknown kind", "short (20 bytes)"};
    state.SetLabel(kNames[iCase]);
    CSensorRig rig(1);
    const Bytes frame = CaseFrame(iCase);
    FeedFrames(state, rig, frame);
}
BENCHMARK(BM_PipelinePerFrame)->DenseRange(kKind1, kShort);

// The same cases as the receive thread hands them over: the datagrams of one receive together, dwBatch of
// them with one tick, through the link's callback, in buffers laid out as the receive thread lays out its
// slots (layout 0), or exactly 64 KiB apart (layout 1, where their first bytes share cache sets). Per
// datagram.
void BM_PipelineBatch(benchmark::State& state) {
    const int iCase = static_cast<int>(state.range(0));
    const DWORD dwBatch = static_cast<DWORD>(state.range(1));
    const DWORD dwStride = state.range(2) == 0 ? CDatagramSocket::kBufferSize + CDatagramSocket::kSlotGap
                                               : CDatagramSocket::kBufferSize;
    static const char* const kNames[] = {"valid kind 1", "valid kind 2", "bad checksum",
                                         "wrong length", "unknown kind", "short (20 bytes)"};
    state.SetLabel(kNames[iCase]);
    CSensorRig rig(1);
    const Bytes frame = CaseFrame(iCase);
    std::unique_ptr<unsigned char[]> pbySlots(new unsigned char[static_cast<size_t>(dwStride) * dwBatch]);
    std::vector<SDatagramSlot> slots;
    for (DWORD i = 0; i < dwBatch; ++i) {
        unsigned char* pbySlot = pbySlots.get() + static_cast<size_t>(dwStride) * i;
        std::copy(frame.begin(), frame.end(), pbySlot);
        slots.push_back(
            SDatagramSlot{pbySlot, CDatagramSocket::kBufferSize, static_cast<DWORD>(frame.size())});
    }
    CReceiveCallback* pCallback = rig.Link().ReceiveCallback();
    DWORD dwTick = 1;
    DWORD dwSinceFetch = 0;
    for (auto _ : state) {
        pCallback->InvokeBatch(slots.data(), dwBatch, dwTick);
        ++dwTick;
        dwSinceFetch += dwBatch;
        if (dwSinceFetch >= 500) {
            state.PauseTiming();
            rig.FetchWaiting();
            dwSinceFetch = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * dwBatch);
}
BENCHMARK(BM_PipelineBatch)
    ->ArgsProduct({{kKind1, kKind2, kBadChecksum, kWrongLength, kUnknownKind}, {1, 4, 16, 64}, {0}})
    ->Args({kKind1, 64, 1});

// Scaling: valid kind-1 frames with 1, 4, 16 and 64 sensors on the link, every record stored for each.
void BM_PipelineSensors(benchmark::State& state) {
    CSensorRig rig(static_cast<int>(state.range(0)));
    const Bytes frame = ValidKind1();
    FeedFrames(state, rig, frame);
}
BENCHMARK(BM_PipelineSensors)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

// The record build: frame, header, 25 frames and end word into the output buffer.
void BM_RecordBuild(benchmark::State& state) {
    CFrameQueue queue;
    queue.SetUp(25, 128, 0);
    const Bytes frame = ValidKind1();
    for (DWORD i = 0; i < 24; ++i) {
        queue.AddFrame(frame.data(), 128, 1000 + i);
    }
    CByteBuffer output(VELUNOR_MAX_RECORD_SIZE);
    for (auto _ : state) {
        output.Clear();
        benchmark::DoNotOptimize(AppendKovraRecord(output, queue));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RecordBuild);

// The store alone: a 3,308-byte record into a slot and out again.
void BM_RecordStoreStoreTake(benchmark::State& state) {
    CRecordStore store(100);
    const Bytes record(VELUNOR_MAX_RECORD_SIZE, 0x33);
    unsigned char buffer[VELUNOR_MAX_RECORD_SIZE];
    for (auto _ : state) {
        DWORD dwSize = 0, dwTick = 0;
        store.Store(record.data(), static_cast<DWORD>(record.size()), 7);
        benchmark::DoNotOptimize(store.Take(buffer, &dwSize, &dwTick));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RecordStoreStoreTake);

// The receive thread's side of a record: StoreRecord (lock, copy into a slot, the data-ready post).
// Fetched outside the timing.
void BM_StoreRecord(benchmark::State& state) {
    CSensorRig rig(1);
    const Bytes record(VELUNOR_MAX_RECORD_SIZE, 0x33);
    int iCalls = 0;
    for (auto _ : state) {
        rig.Sensor(0).StoreRecord(record.data(), static_cast<DWORD>(record.size()), 7);
        if (++iCalls == 50) {
            state.PauseTiming();
            rig.FetchWaiting();
            iCalls = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_StoreRecord);

// StoreRecord and the notify side's work for it (the message taken, Load into the host's buffer): the
// difference to BM_StoreRecord is the notify thread's cost per record, without its wake-up.
void BM_StoreRecordAndLoad(benchmark::State& state) {
    CSensorRig rig(1);
    const Bytes record(VELUNOR_MAX_RECORD_SIZE, 0x33);
    for (auto _ : state) {
        rig.Sensor(0).StoreRecord(record.data(), static_cast<DWORD>(record.size()), 7);
        rig.FetchWaiting();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_StoreRecordAndLoad);

} // namespace

BENCHMARK_MAIN();
