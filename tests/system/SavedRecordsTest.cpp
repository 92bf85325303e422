// Records saved as velunor-host --save saves them, from a simulated vehicle with faults whose traffic was
// captured whole but reached the module only in part (datagrams held back in a controlled way, as a
// blocked receiver or a lossy network loses them): the account of the capture against the saved records
// must give every datagram its true fate, which a model of the module written here from its documented
// rules works out from what was really delivered.
#include "tests/helpers/DatagramFates.h"
#include "tests/system/HostFixture.h"
#include "tools/capture/CaptureReader.h"
#include "tools/capture/CaptureWriter.h"
#include "tools/os/ChildProcess.h"
#include "tools/os/DynamicLibrary.h"
#include "tools/recordfile/RecordSaver.h"
#include "tools/simulator/VehicleFrames.h"
#include "tools/simulator/VehicleSimulator.h"
#include "tools/velunor-records/FrameAccount.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The module as its documentation describes it, over the datagrams it was given, in order.
struct CModel {
    std::vector<EFate> m_fates;                 // for the delivered datagrams; kSaved for a stored one
    std::vector<size_t> m_causes;               // for kDroppedWithBatch
    std::vector<std::vector<size_t>> m_records; // stored records, as datagram indices
    std::vector<int> m_kinds;                   // 1 or 2 for a valid frame of a batched kind
};

CModel RunModel(const std::vector<Bytes>& datagrams, const std::vector<bool>& delivered) {
    CModel model;
    model.m_fates.assign(datagrams.size(), EFate::kNeverReceived);
    model.m_causes.assign(datagrams.size(), 0);
    model.m_kinds.assign(datagrams.size(), 0);
    std::vector<size_t> batches[3];
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const Bytes& d = datagrams[i];
        EFate eVerdict = EFate::kSaved; // batched
        if (d.empty()) {
            eVerdict = EFate::kRefusedEmpty;
        } else if (d.size() < 32 || ReferenceChecksum(d.data() + 32, d.size() - 32) != GetU32(d, 26)) {
            eVerdict = EFate::kRefusedInvalid;
        } else if (GetU32(d, 8) != 1 && GetU32(d, 8) != 2) {
            eVerdict = EFate::kRefusedUnknownKind;
        } else {
            model.m_kinds[i] = static_cast<int>(GetU32(d, 8));
            if (d.size() != 128) {
                eVerdict = EFate::kRefusedWrongLength;
            }
        }
        if (!delivered[i]) {
            // Held back: what the module would refuse is refused all the same.
            model.m_fates[i] = eVerdict == EFate::kSaved ? EFate::kNeverReceived : eVerdict;
            continue;
        }
        model.m_fates[i] = eVerdict;
        const int iKind = model.m_kinds[i];
        if (eVerdict == EFate::kRefusedWrongLength) {
            for (const size_t n : batches[iKind]) {
                model.m_fates[n] = EFate::kDroppedWithBatch;
                model.m_causes[n] = i;
            }
            batches[iKind].clear();
        } else if (eVerdict == EFate::kSaved) {
            batches[iKind].push_back(i);
            if (batches[iKind].size() == (iKind == 1 ? 25u : 5u)) {
                model.m_records.push_back(batches[iKind]);
                batches[iKind].clear();
            }
        }
    }
    for (int iKind = 1; iKind <= 2; ++iKind) {
        for (const size_t n : batches[iKind]) {
            model.m_fates[n] = EFate::kOpenAtEnd;
        }
    }
    // A held-back wrong-length frame is refused all the same, even inside a stored record's frames (where,
    // had it arrived, it would have dropped the batch).
    return model;
}

class SavedRecords : public CModuleTest {
protected:
    void SetUp() override {
        CModuleTest::SetUp();
        const std::string strName =
            std::to_string(m_wPort) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_file = fs::temp_directory_path() / ("velunor-saved-" + strName + ".vrec");
        m_capture = fs::temp_directory_path() / ("velunor-saved-" + strName + ".pcap");
        fs::remove(m_file);
        fs::remove(m_capture);
    }
    void TearDown() override {
        CModuleTest::TearDown();
        fs::remove(m_file);
        fs::remove(m_capture);
    }

    // The capture of everything the vehicle sent, with the times it went out.
    void WriteCapture(const std::vector<Bytes>& datagrams, const std::vector<int64_t>& times) {
        capture::CCaptureWriter writer;
        writer.Open(m_capture.string());
        for (size_t i = 0; i < datagrams.size(); ++i) {
            capture::CCapturedDatagram datagram;
            datagram.llTimeNs = times[i];
            capture::ParseAddress("127.0.0.1", datagram.dwSource);
            datagram.dwDestination = datagram.dwSource;
            datagram.wSourcePort = 40000;
            datagram.wDestinationPort = m_wPort;
            datagram.pbyPayload = datagrams[i].data();
            datagram.dwLength = static_cast<uint32_t>(datagrams[i].size());
            ASSERT_TRUE(writer.Write(datagram)) << writer.Error();
        }
        writer.Close();
    }

    // Hosts the module with sensor 0, saving every record where it is fetched, as velunor-host --save does.
    void StartSaving(std::function<void(const tagCRITICALPARAMENTRY*, DWORD, DWORD)> fnParameters = nullptr) {
        CRunHeader run;
        run.m_strToolVersion = "velunor-host test";
        run.m_strAddress = "127.0.0.1";
        run.m_dwPort = m_wPort;
        m_pSaver = std::make_unique<CRecordSaver>(m_file.string(), run);
        CModuleHost::CHandlers handlers;
        handlers.m_fnRecord = [this](const CHostRecord& record) {
            m_pSaver->Save(record.m_iIndex, record.m_dwTick, record.m_bytes.data(), record.m_bytes.size());
        };
        handlers.m_fnParameters = fnParameters;
        m_host.SetHandlers(handlers);
        OpenModule();
        ASSERT_EQ(1, m_host.Startup(0).m_iResult);
    }

    // Once the module has stored what the model says: the saved records must be the model's, and the
    // account of the capture must give every datagram the model's fate, in the tool's output too.
    void ExpectTheModelsAccount(const std::vector<Bytes>& datagrams, const std::vector<bool>& delivered,
                                const CModel& model, uint64_t* pqwExpected) {
        ASSERT_TRUE(m_host.Records().WaitFor(model.m_records.size(), kWaitMs));
        ASSERT_EQ(1, m_host.Shutdown(0));
        m_host.Close();
        m_pSaver.reset();

        const CFileContents contents = ReadRecordFile(m_file.string());
        ASSERT_EQ(model.m_records.size(), contents.m_records.size());
        for (size_t r = 0; r < model.m_records.size(); ++r) {
            const Bytes& saved = contents.m_records[r].m_record.m_bytes;
            ASSERT_EQ(104 + 128 * model.m_records[r].size() + 4, saved.size());
            for (size_t n = 0; n < model.m_records[r].size(); ++n) {
                const Bytes& frame = datagrams[model.m_records[r][n]];
                EXPECT_TRUE(std::equal(frame.begin(), frame.end(), saved.begin() + 104 + 128 * n))
                    << "record " << r << " frame " << n;
            }
        }

        std::vector<CHeldDatagram> sent;
        capture::CCaptureReader reader;
        reader.Open(m_capture.string());
        capture::CCapturedDatagram datagram;
        while (reader.Next(datagram)) {
            CHeldDatagram one;
            one.m_qwPacket = datagram.qwPacket;
            one.m_llTimeNs = datagram.llTimeNs;
            one.m_bytes.assign(datagram.pbyPayload, datagram.pbyPayload + datagram.dwLength);
            sent.push_back(std::move(one));
        }
        ASSERT_EQ(datagrams.size(), sent.size());
        std::vector<const CLoadedRecord*> records;
        for (const CLoadedRecord& loaded : contents.m_records) {
            records.push_back(&loaded);
        }
        const CDatagramFates account = AccountDatagrams(sent, records);
        for (int i = 0; i < kFates; ++i) {
            pqwExpected[i] = 0;
        }
        size_t nWrong = 0;
        for (size_t i = 0; i < datagrams.size(); ++i) {
            ++pqwExpected[static_cast<int>(model.m_fates[i])];
            if (model.m_fates[i] != account.m_fates[i] && ++nWrong <= 10) {
                ADD_FAILURE() << "datagram " << i << (delivered[i] ? "" : " (not delivered)") << ": "
                              << FateText(account.m_fates[i]) << " instead of " << FateText(model.m_fates[i]);
            }
            if (model.m_fates[i] == EFate::kDroppedWithBatch) {
                EXPECT_EQ(sent[model.m_causes[i]].m_qwPacket, account.m_causes[i]) << "datagram " << i;
            }
        }
        EXPECT_EQ(0u, nWrong);
        for (int i = 0; i < kFates; ++i) {
            EXPECT_EQ(pqwExpected[i], account.m_totals.m_qwCounts[i]) << FateText(static_cast<EFate>(i));
        }
        EXPECT_EQ(contents.m_records.size(), account.m_totals.m_nRecordsRebuilt);

        CChildProcess child;
        ASSERT_TRUE(child.Start(CChildProcess::Quote(CDynamicLibrary::ExecutableFolder() +
                                                     CChildProcess::ProgramName("velunor-records")) +
                                " " + CChildProcess::Quote(m_file.string()) + " --against " +
                                CChildProcess::Quote(m_capture.string())));
        std::string strLine, strAccount;
        while (child.ReadLine(strLine)) {
            if (strLine.rfind("against    run 1, sensor 0: ", 0) == 0 &&
                strLine.find(" datagram(s) sent: ") != std::string::npos) {
                strAccount = strLine;
            }
        }
        EXPECT_EQ(0, child.Wait());
        const uint64_t* pqw = pqwExpected;
        auto count = [pqw](EFate eFate) { return std::to_string(pqw[static_cast<int>(eFate)]); };
        EXPECT_EQ("against    run 1, sensor 0: " + std::to_string(datagrams.size()) + " datagram(s) sent: " +
                      count(EFate::kSaved) + " saved, " + std::to_string(pqw[1] + pqw[2] + pqw[3] + pqw[4]) +
                      " refused, " + count(EFate::kDroppedWithBatch) +
                      " dropped with their batch, 0 dropped or "
                      "lost, " +
                      count(EFate::kNeverReceived) + " never received, 0 in records not saved, " +
                      count(EFate::kOpenAtEnd) + " in the batch open at the end",
                  strAccount);
    }

    fs::path m_file;
    fs::path m_capture;
    std::unique_ptr<CRecordSaver> m_pSaver; // written on the notify thread while the module runs
};

TEST_F(SavedRecords, TheAccountOfACaptureGivesEveryDatagramItsTrueFate) {
    // A run of the simulator with every kind of fault.
    vehicle::SimulatorOptions options;
    options.dwSeed = 11;
    options.faults.dBadChecksum = 0.03;
    options.faults.dWrongLength = 0.03;
    options.faults.dUnknownKind = 0.02;
    options.faults.dGarbage = 0.02;
    options.faults.dEmpty = 0.02;
    vehicle::CVehicleSimulator simulator(options);
    std::vector<Bytes> datagrams(400);
    for (Bytes& datagram : datagrams) {
        simulator.Next(datagram);
    }
    // Held back: a burst of 40 datagrams (a blocked receiver's overflow) and one more later on, where the
    // records tell what happened: no wrong-length frame among them, and after each held-back frame the
    // next one of its kind that arrives is saved. (A frame lost just before a wrong-length frame that
    // dropped its batch reads as dropped: the records cannot tell the two apart, and the account says so.)
    auto clear = [&](const std::vector<bool>& delivered) {
        const CModel model = RunModel(datagrams, delivered);
        for (size_t i = 0; i < datagrams.size(); ++i) {
            if (delivered[i]) {
                continue;
            }
            if (model.m_fates[i] == EFate::kRefusedWrongLength) {
                return false;
            }
            if (model.m_kinds[i] == 0) {
                continue; // refused whether it arrives or not
            }
            size_t n = i + 1;
            while (n < datagrams.size() && (!delivered[n] || model.m_kinds[n] != model.m_kinds[i])) {
                ++n;
            }
            if (n == datagrams.size() || model.m_fates[n] != EFate::kSaved) {
                return false;
            }
        }
        return true;
    };
    std::vector<bool> delivered(datagrams.size(), true);
    size_t nBurst = 100;
    for (; nBurst < 300; ++nBurst) {
        std::vector<bool> candidate(datagrams.size(), true);
        std::fill(candidate.begin() + static_cast<std::ptrdiff_t>(nBurst),
                  candidate.begin() + static_cast<std::ptrdiff_t>(nBurst + 40), false);
        if (clear(candidate)) {
            delivered = candidate;
            break;
        }
    }
    ASSERT_LT(nBurst, 300u) << "no place for the burst in this run of the simulator";
    for (size_t i = nBurst + 70; i < datagrams.size(); ++i) {
        std::vector<bool> candidate = delivered;
        candidate[i] = false;
        if (RunModel(datagrams, candidate).m_kinds[i] != 0 && clear(candidate)) {
            delivered = candidate;
            break;
        }
    }
    const CModel model = RunModel(datagrams, delivered);
    if (std::getenv("VELUNOR_TEST_DUMP")) {
        for (size_t i = 0; i < datagrams.size(); ++i) {
            std::printf("%zu len %zu kind %d fate %d%s\n", i, datagrams[i].size(), model.m_kinds[i],
                        static_cast<int>(model.m_fates[i]), delivered[i] ? "" : " held");
        }
    }

    // The capture holds everything the vehicle sent, 1 ms apart.
    std::vector<int64_t> times;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        times.push_back(1766000000000000000ll + static_cast<int64_t>(i) * 1000000);
    }
    WriteCapture(datagrams, times);
    StartSaving();
    {
        CTestSender sender(m_wPort);
        for (size_t i = 0; i < datagrams.size(); ++i) {
            if (delivered[i]) {
                ASSERT_TRUE(sender.Send(datagrams[i].data(), datagrams[i].size()));
                // Paced, so that loopback loses nothing of its own.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
    }
    uint64_t qwExpected[kFates];
    ExpectTheModelsAccount(datagrams, delivered, model, qwExpected);
    // Every cause occurs, so each is counted against a real case.
    for (const EFate eFate :
         {EFate::kSaved, EFate::kRefusedEmpty, EFate::kRefusedInvalid, EFate::kRefusedUnknownKind,
          EFate::kRefusedWrongLength, EFate::kDroppedWithBatch, EFate::kOpenAtEnd, EFate::kNeverReceived}) {
        EXPECT_NE(0u, qwExpected[static_cast<int>(eFate)]) << FateText(eFate);
    }
}

TEST_F(SavedRecords, AReceiverThatStopsReadingLosesFramesInTheKernelAndTheAccountFindsEachOne) {
    // Faults first, then a burst far larger than a socket's receive buffer while the module's receive
    // thread is held in the host's parameter table, then enough valid frames for the batches to close.
    // Every valid frame carries its serial in its values, so the table shows which ones arrived.
    std::vector<Bytes> datagrams;
    uint32_t dwSerial = 0;
    auto valid = [&](size_t nCount) {
        for (size_t i = 0; i < nCount; ++i, ++dwSerial) {
            datagrams.push_back(TestFrame(dwSerial % 6 == 5 ? 2 : 1, dwSerial));
        }
    };
    valid(40);
    Kind1Values values;
    const uint32_t dwWrongLength = dwSerial++;
    values.fType1 = 10.5f + static_cast<float>(dwWrongLength);
    datagrams.push_back(MakeKind1Frame(0xF4, values, 130, dwWrongLength)); // wrong length: drops a batch
    valid(20);
    Bytes bad = TestFrame(1, dwSerial++);
    bad[90] ^= 0x10;
    datagrams.push_back(bad);                                    // a wrong checksum
    datagrams.push_back(MakeFrame(3, Bytes(96, 0), dwSerial++)); // an unknown kind
    datagrams.push_back(Bytes());                                // empty
    valid(30);
    const size_t nBurstStart = datagrams.size();
    const size_t nBurst = 5000;
    valid(nBurst);
    const size_t nAfterBurst = datagrams.size();
    valid(80);

    // The serials that reached the module, from its parameter calls; the receive thread is held at the
    // burst's first frame until the burst has been sent.
    std::mutex mutex;
    std::condition_variable sentAll;
    bool bBurstSent = false;
    std::set<uint32_t> arrived;
    auto serialOf = [](const tagCRITICALPARAMENTRY& entry) {
        return static_cast<uint32_t>(entry.nType == 1 ? entry.dValue - 10.5 : (entry.dValue + 5) * 8);
    };
    StartSaving([&](const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount, DWORD) {
        for (const tagCRITICALPARAMENTRY& entry :
             std::vector<tagCRITICALPARAMENTRY>(pEntries, pEntries + dwCount)) {
            if (entry.nType != 1 && entry.nType != 0) {
                continue;
            }
            const uint32_t dwArrived = serialOf(entry);
            std::unique_lock<std::mutex> lock(mutex);
            arrived.insert(dwArrived);
            if (dwArrived == GetU32(datagrams[nBurstStart], 0)) {
                sentAll.wait_for(lock, std::chrono::seconds(10), [&] { return bBurstSent; });
            }
        }
    });
    std::vector<int64_t> times(datagrams.size());
    auto now = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
    };
    {
        CTestSender sender(m_wPort);
        for (size_t i = 0; i < datagrams.size(); ++i) {
            times[i] = now();
            ASSERT_TRUE(sender.Send(datagrams[i].data(), datagrams[i].size()));
            if (i + 1 == nAfterBurst) {
                std::lock_guard<std::mutex> lock(mutex);
                bBurstSent = true;
                sentAll.notify_all();
            }
            if (i < nBurstStart || i >= nAfterBurst) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
    }
    // Loopback keeps the order: once the last frame's values are in, nothing else is on its way.
    const uint32_t dwLast = GetU32(datagrams.back(), 0);
    for (int iWait = 0; iWait < 1500; ++iWait) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (arrived.count(dwLast) != 0) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<bool> delivered(datagrams.size(), true);
    size_t nLost = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(1u, arrived.count(dwLast));
        for (size_t i = 0; i < datagrams.size(); ++i) {
            const Bytes& d = datagrams[i];
            if (d.size() >= 32 && (GetU32(d, 8) == 1 || GetU32(d, 8) == 2) &&
                ReferenceChecksum(d.data() + 32, d.size() - 32) == GetU32(d, 26)) {
                delivered[i] = arrived.count(GetU32(d, 0)) != 0;
                nLost += delivered[i] ? 0 : 1;
            }
        }
    }
    if (nLost == 0) {
        GTEST_SKIP() << "this machine's receive buffers held the whole burst of " << nBurst
                     << " datagrams: no kernel loss to account for";
    }
    // The kernel dropped part of the burst (and maybe the first frames after it, while the buffer was
    // still full), nothing before it and nothing at the end, where the batches close.
    for (size_t i = 0; i < datagrams.size(); ++i) {
        if (i < nBurstStart || i + 50 >= datagrams.size()) {
            EXPECT_TRUE(delivered[i]) << "datagram " << i << " lost";
        }
    }
    RecordProperty("lost_in_the_kernel", static_cast<int>(nLost));
    WriteCapture(datagrams, times);
    const CModel model = RunModel(datagrams, delivered);
    uint64_t qwExpected[kFates];
    ExpectTheModelsAccount(datagrams, delivered, model, qwExpected);
    EXPECT_EQ(nLost, qwExpected[static_cast<int>(EFate::kNeverReceived)]);
    EXPECT_NE(0u, qwExpected[static_cast<int>(EFate::kDroppedWithBatch)]);
}

} // namespace
