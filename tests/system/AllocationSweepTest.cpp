// Fails each allocation that the module and the support library make in a full host scenario, one at a
// time, and shows that the module survives every one: no crash, no hang, no leak, every failure reported
// as the functions report failures (0) or as a sensor that is visibly unhealthy and recovers on
// ResetSensor, and the same scenario whole again right afterwards. Prints the table of N -> outcome.
#include "tests/system/RecordCheck.h"
#include "tests/system/allocation/ModuleAllocations.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace {

const DWORD kTick = 0x00A110C0u;
// How long a stream may take to come through a link that hears while an allocation is refused: far beyond
// what it needs, and the cost of the rare link that cannot hear.
const DWORD kStreamWaitMs = 1000;
const int kSensors[] = {1, 2};

struct COutcome {
    std::vector<std::string> m_notes;  // what the module reported or showed: allowed
    std::vector<std::string> m_faults; // what it must never do
    bool m_bRefused = false;           // whether the chosen allocation came at all
    size_t m_nCounted = 0;
    std::string m_strRefusedPlace;

    std::string Summary() const {
        std::string strText;
        for (const std::string& strNote : m_notes) {
            strText += (strText.empty() ? "" : "; ") + strNote;
        }
        return strText.empty() ? "no effect" : strText;
    }
};

// One run of the whole scenario with the nFailAt-th allocation refused (0: none).
class CScenario {
public:
    CScenario(uint16_t wPort, size_t nFailAt) : m_wPort(wPort), m_nFailAt(nFailAt) {}

    COutcome Run() {
        CWatchdog watchdog("one run of the allocation scenario", std::chrono::seconds(120));
        BrennikSetTickOverride(1, kTick); // health without a clock: healthy once anything arrived
        {
            CModuleHost host;
            ModuleAllocations::Arm(m_nFailAt);
            if (!host.Open(CModuleHost::DefaultModulePath())) {
                Note("the module did not load");
            } else {
                Drive(host);
                host.Close();
            }
            ModuleAllocations::Disarm();
        }
        BrennikSetTickOverride(0, 0);
        m_outcome.m_bRefused = ModuleAllocations::Refused();
        m_outcome.m_nCounted = ModuleAllocations::Counted();
        m_outcome.m_strRefusedPlace = ModuleAllocations::RefusedPlace();
        return m_outcome;
    }

private:
    void Note(const std::string& strNote) { m_outcome.m_notes.push_back(strNote); }
    void Fault(const std::string& strFault) { m_outcome.m_faults.push_back(strFault); }

    void Drive(CModuleHost& host) {
        std::map<int, bool> started;
        for (int iIndex : kSensors) {
            started[iIndex] = host.Startup(iIndex).m_iResult == 1;
            if (!started[iIndex]) {
                Note("Startup(" + std::to_string(iIndex) + ") gave 0");
            }
        }
        // The first stream: a kind-1 and a kind-2 batch, each a record for every started sensor.
        std::vector<Bytes> kind1 = TestFrames(1, 0, VELUNOR_KIND1_BATCH);
        std::vector<Bytes> kind2 = TestFrames(2, 0, VELUNOR_KIND2_BATCH);
        std::vector<Bytes> datagrams = kind1;
        datagrams.insert(datagrams.end(), kind2.begin(), kind2.end());
        const std::map<int, size_t> arrived = Stream(
            host, started, datagrams, {ExpectedRecord(kind1, kTick, 0), ExpectedRecord(kind2, kTick, 1)});
        std::map<int, bool> needsReset;
        for (int iIndex : kSensors) {
            const int iHealthy = host.IsSensorHealthy(iIndex);
            if (!started[iIndex]) {
                if (iHealthy != 0) {
                    Fault("IsSensorHealthy(" + std::to_string(iIndex) +
                          ") gave 1 for a sensor that failed to start");
                }
                continue;
            }
            if (arrived.at(iIndex) < 2) {
                if (iHealthy == 0) {
                    Note("sensor " + std::to_string(iIndex) + " deaf and unhealthy");
                    needsReset[iIndex] = true;
                } else {
                    Note("sensor " + std::to_string(iIndex) + " healthy, " +
                         std::to_string(2 - arrived.at(iIndex)) + " record(s) refused");
                }
            }
        }
        // The reset: sensor 1 always, and any sensor that showed itself deaf.
        needsReset[1] = true;
        for (int iIndex : kSensors) {
            if (needsReset[iIndex]) {
                Reset(host, iIndex, started[iIndex]);
            }
        }
        // The second stream, after which every started sensor must hear; once more after a further reset if
        // the reset itself left one visibly deaf.
        std::vector<Bytes> later = TestFrames(2, 100, VELUNOR_KIND2_BATCH);
        std::map<int, size_t> arrivedLater = Stream(host, started, later, {ExpectedRecord(later, kTick, 1)});
        std::vector<int> missed, deaf;
        for (int iIndex : kSensors) {
            if (started[iIndex] && arrivedLater.at(iIndex) != 1) {
                missed.push_back(iIndex);
                // Read before any reset: the sensors share one link.
                const bool bHealthy = host.IsSensorHealthy(iIndex) != 0;
                Note("sensor " + std::to_string(iIndex) +
                     (bHealthy ? " healthy, a later record refused" : " deaf and unhealthy after the reset"));
                if (!bHealthy) {
                    deaf.push_back(iIndex);
                }
            }
        }
        for (int iIndex : deaf) {
            Reset(host, iIndex, true);
        }
        if (!missed.empty()) {
            const std::vector<Bytes> last = TestFrames(2, 200, VELUNOR_KIND2_BATCH);
            const std::map<int, size_t> arrivedLast =
                Stream(host, started, last, {ExpectedRecord(last, kTick, 1)});
            for (int iIndex : kSensors) {
                if (started[iIndex] && arrivedLast.at(iIndex) != 1) {
                    Fault("sensor " + std::to_string(iIndex) + " does not receive again");
                }
            }
        }
        for (int iIndex : {2, 1}) {
            const int iResult = host.Shutdown(iIndex);
            if (iResult != (started[iIndex] ? 1 : 0)) {
                Fault("Shutdown(" + std::to_string(iIndex) + ") gave " + std::to_string(iResult));
            }
        }
        if (host.OversizedRecords() != 0) {
            Fault("a record larger than the largest there is");
        }
    }

    // ResetSensor for a started sensor gives 1, or 0 once and 1 on the next call; 0 for one never started.
    void Reset(CModuleHost& host, int iIndex, bool bStarted) {
        const std::string strIndex = std::to_string(iIndex);
        const int iResult = host.ResetSensor(iIndex);
        if (!bStarted) {
            if (iResult != 0) {
                Fault("ResetSensor(" + strIndex + ") gave 1 for a sensor that failed to start");
            }
            return;
        }
        if (iResult == 0) {
            Note("ResetSensor(" + strIndex + ") gave 0");
            if (host.ResetSensor(iIndex) != 1) {
                Fault("ResetSensor(" + strIndex + ") gave 0 twice");
            }
        }
    }

    // Sends the datagrams and waits until they are through the pipeline and every data-ready message they
    // caused has been answered; every record that arrived must be one of the expected, byte for byte, and
    // none may come twice. The count per sensor.
    std::map<int, size_t> Stream(CModuleHost& host, const std::map<int, bool>& started,
                                 const std::vector<Bytes>& datagrams, const std::vector<Bytes>& expected) {
        bool bAnyStarted = false;
        for (const auto& entry : started) {
            bAnyStarted = bAnyStarted || entry.second;
        }
        if (bAnyStarted) {
            // A link that does not hear shows here; a run with nothing refused is given all the time it
            // needs.
            SendThrough(host, m_wPort, datagrams, m_nFailAt == 0 ? kWaitMs : kStreamWaitMs);
            DrainNotifications(host);
        }
        const size_t nFirstOfStream = m_expected.size();
        m_expected.insert(m_expected.end(), expected.begin(), expected.end());
        std::map<int, size_t> arrived;
        for (int iIndex : kSensors) {
            arrived[iIndex] = 0;
        }
        for (const CHostRecord& record : host.Records().Take()) {
            const auto it = started.find(record.m_iIndex);
            // Any record that this run expects, an earlier stream's late one included.
            const auto match = std::find(m_expected.begin(), m_expected.end(), record.m_bytes);
            if (it == started.end() || !it->second || match == m_expected.end()) {
                Fault("an unexpected or damaged record for sensor " + std::to_string(record.m_iIndex) + ": " +
                      RecordFault(record.m_bytes));
                continue;
            }
            const size_t nWhich = static_cast<size_t>(match - m_expected.begin());
            if (!m_delivered.insert({record.m_iIndex, nWhich}).second) {
                Fault("a record delivered twice to sensor " + std::to_string(record.m_iIndex));
            } else if (nWhich >= nFirstOfStream) {
                ++arrived[record.m_iIndex];
            }
        }
        return arrived;
    }

    std::vector<Bytes> m_expected;                // every record of the run so far, in the order sent
    std::set<std::pair<int, size_t>> m_delivered; // which of them each sensor has had
    uint16_t m_wPort;
    size_t m_nFailAt;
    COutcome m_outcome;
};

class AllocationSweep : public CModuleTest {};

} // namespace

TEST_F(AllocationSweep, TheModuleSurvivesEveryFailedAllocationOfAFullScenario) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    // A first run brings the support library's own lasting state into being; what is live after it is the
    // level that every later run must come back to once the module is unloaded.
    const COutcome warmUp = CScenario(m_wPort, 0).Run();
    ASSERT_TRUE(warmUp.m_faults.empty() && warmUp.m_notes.empty()) << warmUp.Summary();
    long nLiveAtRest = ModuleAllocations::Live();
    const size_t nPoints = warmUp.m_nCounted;
    std::printf(
        "allocation sweep: the scenario makes %zu allocations in the module and the support library\n",
        nPoints);

    std::fflush(stdout);

    // VELUNOR_SWEEP_FROM=N starts at the Nth allocation, to look into one case.
    const char* pszFrom = std::getenv("VELUNOR_SWEEP_FROM");
    const size_t nFrom =
        pszFrom != nullptr && std::atoi(pszFrom) > 0 ? static_cast<size_t>(std::atoi(pszFrom)) : 1;
    std::map<std::string, size_t> outcomes;
    size_t nSwept = nFrom - 1, nNotSurvived = 0;
    for (size_t n = nFrom; n < 100000; ++n) {
        COutcome outcome = CScenario(m_wPort, n).Run();
        if (!outcome.m_bRefused) {
            break; // the scenario made fewer than n allocations this time: every one has been failed
        }
        ++nSwept;
        // A stopped receive thread may still be on its way out, freeing its own state as it ends.
        long nLive = ModuleAllocations::Live();
        for (DWORD dwWaited = 0; nLive > nLiveAtRest && dwWaited < kWaitMs; dwWaited += 10) {
            Sleep(10);
            nLive = ModuleAllocations::Live();
        }
        nLiveAtRest = nLive < nLiveAtRest ? nLive : nLiveAtRest; // the warm-up's thread had not quite ended
        if (nLive != nLiveAtRest) {
            outcome.m_faults.push_back(std::to_string(nLive - nLiveAtRest) + " allocation(s) leaked");
        }
        // The same scenario again, with nothing refused, must succeed whole.
        const COutcome again = CScenario(m_wPort, 0).Run();
        if (!again.m_faults.empty() || !again.m_notes.empty()) {
            outcome.m_faults.push_back("the run afterwards: " + again.Summary() +
                                       (again.m_faults.empty() ? "" : "; " + again.m_faults.front()));
        }
        std::string strLine = outcome.Summary();
        if (!outcome.m_faults.empty()) {
            ++nNotSurvived;
            for (const std::string& strFault : outcome.m_faults) {
                strLine += " | NOT SURVIVED: " + strFault;
            }
        }
        ++outcomes[outcome.m_faults.empty() ? outcome.Summary() : "NOT SURVIVED"];
        std::printf("N=%-4zu %-28s %s\n", n, outcome.m_strRefusedPlace.c_str(), strLine.c_str());
        std::fflush(stdout);
        EXPECT_TRUE(outcome.m_faults.empty()) << "N=" << n << ": " << strLine;
    }
    EXPECT_GE(nSwept, nPoints) << "every allocation of the scenario was failed once";
    std::printf("allocation sweep: %zu allocation points failed one at a time, %zu survived\n", nSwept,
                nSwept - nNotSurvived);
    for (const auto& entry : outcomes) {
        std::printf("  %4zu x %s\n", entry.second, entry.first.c_str());
    }
}
