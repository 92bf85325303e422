// The end-to-end benchmark: the module, loaded through the host library, beside a bare receiver, in one
// run and interleaved trial by trial, fed by sender processes over loopback UDP. Run by hand (see
// scripts/bench.sh); it is not a test and asserts nothing.
//
//   velunor-e2e-bench [--out DIR] [--label NAME] [--rates R,R,...] [--count N] [--reps N]
//                     [--flood-senders N] [--flood-count N] [--latency-rate R] [--paced-only]
//   velunor-e2e-bench send --port P --rate R --count N --sender ID     (one sender process; rate 0 floods)
#include "bench/e2e/BenchReceivers.h"
#include "bench/e2e/BenchTraffic.h"
#include "platform/host/ChildProcess.h"
#include "platform/host/DynamicLibrary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct COptions {
    std::string strOut = ".";
    std::string strLabel = "quiet";
    std::vector<double> rates = {10000, 20000, 50000, 100000, 150000, 200000, 300000};
    uint64_t qwCount = 100000;
    int iReps = 3;
    int iFloodSenders = 6;
    uint64_t qwFloodCount = 300000;
    double dLatencyRate = 10000;
    bool bPacedOnly = false;
};

std::vector<double> ParseList(const std::string& strList) {
    std::vector<double> values;
    std::stringstream stream(strList);
    std::string strItem;
    while (std::getline(stream, strItem, ',')) {
        values.push_back(std::atof(strItem.c_str()));
    }
    return values;
}

double Percentile(std::vector<double> samples, double dFraction) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const size_t nAt = std::min(samples.size() - 1, static_cast<size_t>(dFraction * samples.size()));
    return samples[nAt];
}

double Median(std::vector<double> values) {
    return Percentile(std::move(values), 0.5);
}

// One receiver under test: where the senders aim and what it counted.
struct CTarget {
    std::string strName;
    unsigned short wPort;
    bench::CTally* pTally;
};

class CBench {
public:
    explicit CBench(const COptions& options) : m_options(options) {}
    int Run();

private:
    uint64_t RunSenders(const CTarget& target, int iSenders, double dRate, uint64_t qwCount);
    bool Flush(const CTarget& target);
    void Paced(const std::vector<CTarget>& targets);
    void Flood(const std::vector<CTarget>& targets);
    std::string File(const std::string& strName) const { return m_options.strOut + "/" + strName; }

    COptions m_options;
    DWORD m_dwTrial = 0;
    std::string m_strProgram;
    std::map<std::string, std::vector<double>> m_latency; // receiver -> samples at the latency rate
    std::map<std::string, std::vector<double>> m_zeroLossRate;
    std::map<std::string, std::map<double, std::vector<double>>> m_delivered; // receiver -> rate -> share
    std::map<std::string, std::vector<double>> m_flood;
    std::map<std::string, std::vector<double>> m_floodLoss;
};

uint64_t CBench::RunSenders(const CTarget& target, int iSenders, double dRate, uint64_t qwCount) {
    std::vector<std::unique_ptr<CChildProcess>> children;
    for (int i = 0; i < iSenders; ++i) {
        std::ostringstream command;
        command << CChildProcess::Quote(m_strProgram) << " send --port " << target.wPort << " --rate "
                << dRate << " --count " << qwCount << " --sender " << (i + 1);
        children.push_back(std::make_unique<CChildProcess>());
        if (!children.back()->Start(command.str())) {
            std::fprintf(stderr, "cannot start a sender: %s\n", command.str().c_str());
        }
    }
    uint64_t qwSent = 0;
    for (auto& pChild : children) {
        std::string strLine;
        while (pChild->ReadLine(strLine)) {
            if (strLine.compare(0, 5, "sent ") == 0) {
                qwSent += std::strtoull(strLine.c_str() + 5, nullptr, 10);
            }
        }
        pChild->Wait();
    }
    return qwSent;
}

// Closes the module's open batch with frames that carry the trial number, and waits until the receiver
// has seen one: everything the senders got through is then counted.
bool CBench::Flush(const CTarget& target) {
    bench::CBenchSender flusher(target.wPort, bench::kFlushSender);
    for (int iAttempt = 0; iAttempt < 10; ++iAttempt) {
        for (int i = 0; i < 25; ++i) {
            flusher.Send(m_dwTrial);
            const int64_t llDue = bench::NowNs() + 20000;
            while (bench::NowNs() < llDue) {
            }
        }
        if (target.pTally->WaitForFlush(500)) {
            return true;
        }
    }
    std::fprintf(stderr, "%s: the flush frames did not come through\n", target.strName.c_str());
    return false;
}

void CBench::Paced(const std::vector<CTarget>& targets) {
    std::ofstream csv(File("paced_" + m_options.strLabel + ".csv"));
    csv << "label,receiver,rep,offered_per_s,sent,delivered,lost,loss_pct\n";
    for (int iRep = 0; iRep < m_options.iReps; ++iRep) {
        std::map<std::string, double> best;
        std::map<std::string, bool> broken;
        for (double dRate : m_options.rates) {
            for (const CTarget& target : targets) { // interleaved: module, bare, at each rate
                ++m_dwTrial;
                target.pTally->Begin(m_dwTrial, static_cast<size_t>(m_options.qwCount));
                const uint64_t qwSent = RunSenders(target, 1, dRate, m_options.qwCount);
                Flush(target);
                const uint64_t qwDelivered = target.pTally->Frames();
                const uint64_t qwLost = qwSent > qwDelivered ? qwSent - qwDelivered : 0;
                csv << m_options.strLabel << ',' << target.strName << ',' << iRep << ',' << dRate << ','
                    << qwSent << ',' << qwDelivered << ',' << qwLost << ','
                    << (qwSent != 0 ? 100.0 * static_cast<double>(qwLost) / static_cast<double>(qwSent) : 0)
                    << '\n';
                csv.flush();
                std::printf("%-10s %-6s rep %d  %8.0f/s  sent %8llu  delivered %8llu  lost %8llu\n",
                            m_options.strLabel.c_str(), target.strName.c_str(), iRep, dRate,
                            static_cast<unsigned long long>(qwSent),
                            static_cast<unsigned long long>(qwDelivered),
                            static_cast<unsigned long long>(qwLost));
                std::fflush(stdout);
                m_delivered[target.strName][dRate].push_back(
                    qwSent != 0 ? static_cast<double>(qwDelivered) / static_cast<double>(qwSent) : 0);
                // The zero-loss rate of a repetition: the highest rate up to which no rate lost a frame.
                const bool bClean = qwLost == 0 && qwSent == m_options.qwCount;
                if (!bClean) {
                    broken[target.strName] = true;
                } else if (!broken[target.strName]) {
                    best[target.strName] = std::max(best[target.strName], dRate);
                }
                if (dRate == m_options.dLatencyRate) {
                    std::vector<double>& all = m_latency[target.strName];
                    const std::vector<double>& samples = target.pTally->LatenciesUs();
                    all.insert(all.end(), samples.begin(), samples.end());
                }
            }
        }
        for (const CTarget& target : targets) {
            m_zeroLossRate[target.strName].push_back(best[target.strName]);
        }
    }
    // For the plot: per offered rate, the median delivered rate of each receiver.
    std::ofstream dat(File("delivered_" + m_options.strLabel + ".dat"));
    dat << "# offered_per_s module_delivered_per_s bare_delivered_per_s (medians)\n";
    for (double dRate : m_options.rates) {
        dat << dRate << ' ' << dRate * Median(m_delivered["module"][dRate]) << ' '
            << dRate * Median(m_delivered["bare"][dRate]) << '\n';
    }
}

void CBench::Flood(const std::vector<CTarget>& targets) {
    std::ofstream csv(File("flood_" + m_options.strLabel + ".csv"));
    csv << "label,receiver,rep,senders,sent,delivered,lost,seconds,delivered_per_s\n";
    for (int iRep = 0; iRep < m_options.iReps; ++iRep) {
        for (const CTarget& target : targets) {
            ++m_dwTrial;
            target.pTally->Begin(m_dwTrial, 0);
            const uint64_t qwSent = RunSenders(target, m_options.iFloodSenders, 0, m_options.qwFloodCount);
            Flush(target);
            const uint64_t qwDelivered = target.pTally->Frames();
            const double dSeconds = target.pTally->WindowSeconds();
            const double dRate = dSeconds > 0 ? static_cast<double>(qwDelivered) / dSeconds : 0;
            const uint64_t qwLost = qwSent > qwDelivered ? qwSent - qwDelivered : 0;
            csv << m_options.strLabel << ',' << target.strName << ',' << iRep << ','
                << m_options.iFloodSenders << ',' << qwSent << ',' << qwDelivered << ',' << qwLost << ','
                << dSeconds << ',' << dRate << '\n';
            csv.flush();
            std::printf("%-10s %-6s flood rep %d  sent %9llu  delivered %9llu  %.3f s  %.0f/s\n",
                        m_options.strLabel.c_str(), target.strName.c_str(), iRep,
                        static_cast<unsigned long long>(qwSent), static_cast<unsigned long long>(qwDelivered),
                        dSeconds, dRate);
            std::fflush(stdout);
            m_flood[target.strName].push_back(dRate);
            m_floodLoss[target.strName].push_back(
                qwSent != 0 ? 100.0 * static_cast<double>(qwLost) / static_cast<double>(qwSent) : 0);
        }
    }
}

int CBench::Run() {
    m_strProgram = CDynamicLibrary::ExecutableFolder() + CChildProcess::ProgramName("velunor-e2e-bench");
    bench::CModuleReceiver module;
    std::string strError;
    if (!module.Start(strError)) {
        std::fprintf(stderr, "cannot start the module: %s\n", strError.c_str());
        return 1;
    }
    bench::CBareReceiver bare;
    if (!bare.Start()) {
        std::fprintf(stderr, "cannot open the bare receiver's socket\n");
        return 1;
    }
    const std::vector<CTarget> targets = {{"module", module.Port(), &module.Tally()},
                                          {"bare", bare.Port(), &bare.Tally()}};
    Paced(targets);
    if (!m_options.bPacedOnly) {
        Flood(targets);
    }

    std::ofstream latency(File("latency_" + m_options.strLabel + ".csv"));
    latency << "label,receiver,offered_per_s,samples,p50_us,p99_us,p999_us\n";
    for (const CTarget& target : targets) {
        const std::vector<double>& samples = m_latency[target.strName];
        latency << m_options.strLabel << ',' << target.strName << ',' << m_options.dLatencyRate << ','
                << samples.size() << ',' << Percentile(samples, 0.5) << ',' << Percentile(samples, 0.99)
                << ',' << Percentile(samples, 0.999) << '\n';
        // The distribution for the plot: 2,000 quantiles, then the far tail to the largest sample.
        std::vector<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        std::ofstream dist(File("latency_" + m_options.strLabel + "_" + target.strName + ".dat"));
        std::vector<double> fractions;
        for (int i = 1; i < 2000; ++i) {
            fractions.push_back(i / 2000.0);
        }
        fractions.insert(fractions.end(), {0.9999, 0.99999, 1.0});
        for (double dFraction : fractions) {
            if (!sorted.empty()) {
                const size_t nAt =
                    std::min(sorted.size() - 1, static_cast<size_t>(dFraction * sorted.size()));
                dist << sorted[nAt] << ' ' << dFraction << '\n';
            }
        }
    }

    std::ofstream summary(File("summary_" + m_options.strLabel + ".txt"));
    std::ostringstream text;
    const auto ratio = [](double dModule, double dBare) { return dBare > 0 ? dModule / dBare : 0.0; };
    const std::vector<double>& mLat = m_latency["module"];
    const std::vector<double>& bLat = m_latency["bare"];
    char line[256];
    std::snprintf(line, sizeof(line), "%-44s %14s %14s %8s\n", m_options.strLabel.c_str(), "module", "bare",
                  "ratio");
    text << line;
    const double dModuleZero = Median(m_zeroLossRate["module"]);
    const double dBareZero = Median(m_zeroLossRate["bare"]);
    std::snprintf(line, sizeof(line), "%-44s %14.0f %14.0f %8.2f\n",
                  "zero loss at every rate up to, frames/s", dModuleZero, dBareZero,
                  ratio(dModuleZero, dBareZero));
    text << line;
    if (!m_options.bPacedOnly) {
        const double dModuleFlood = Median(m_flood["module"]);
        const double dBareFlood = Median(m_flood["bare"]);
        std::snprintf(line, sizeof(line), "%-44s %14.0f %14.0f %8.2f\n",
                      "flood throughput, frames/s (median)", dModuleFlood, dBareFlood,
                      ratio(dModuleFlood, dBareFlood));
        text << line;
        std::snprintf(line, sizeof(line), "%-44s %14.1f %14.1f\n", "flood loss, % (median)",
                      Median(m_floodLoss["module"]), Median(m_floodLoss["bare"]));
        text << line;
    }
    for (double dFraction : {0.5, 0.99, 0.999}) {
        char label[64];
        std::snprintf(label, sizeof(label), "latency p%g at %.0f/s, us (module: to Load)", dFraction * 100,
                      m_options.dLatencyRate);
        const double dModule = Percentile(mLat, dFraction);
        const double dBare = Percentile(bLat, dFraction);
        std::snprintf(line, sizeof(line), "%-44s %14.1f %14.1f %8.2f  (+%.1f)\n", label, dModule, dBare,
                      ratio(dModule, dBare), dModule - dBare);
        text << line;
    }
    summary << text.str();
    std::printf("\n%s", text.str().c_str());
    return 0;
}

int SendMain(int argc, char** argv) {
    unsigned short wPort = 0;
    double dRate = 0;
    uint64_t qwCount = 0;
    DWORD dwSender = 1;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string strName = argv[i];
        if (strName == "--port") {
            wPort = static_cast<unsigned short>(std::atoi(argv[i + 1]));
        } else if (strName == "--rate") {
            dRate = std::atof(argv[i + 1]);
        } else if (strName == "--count") {
            qwCount = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (strName == "--sender") {
            dwSender = static_cast<DWORD>(std::strtoul(argv[i + 1], nullptr, 10));
        }
    }
    bench::CBenchSender sender(wPort, dwSender);
    const uint64_t qwSent = sender.Run(qwCount, dRate);
    std::printf("sent %llu\n", static_cast<unsigned long long>(qwSent));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "send") {
        return SendMain(argc, argv);
    }
    COptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string strName = argv[i];
        const bool bHasValue = i + 1 < argc;
        if (strName == "--paced-only") {
            options.bPacedOnly = true;
        } else if (strName == "--out" && bHasValue) {
            options.strOut = argv[++i];
        } else if (strName == "--label" && bHasValue) {
            options.strLabel = argv[++i];
        } else if (strName == "--rates" && bHasValue) {
            options.rates = ParseList(argv[++i]);
        } else if (strName == "--count" && bHasValue) {
            options.qwCount = std::strtoull(argv[++i], nullptr, 10);
        } else if (strName == "--reps" && bHasValue) {
            options.iReps = std::atoi(argv[++i]);
        } else if (strName == "--flood-senders" && bHasValue) {
            options.iFloodSenders = std::atoi(argv[++i]);
        } else if (strName == "--flood-count" && bHasValue) {
            options.qwFloodCount = std::strtoull(argv[++i], nullptr, 10);
        } else if (strName == "--latency-rate" && bHasValue) {
            options.dLatencyRate = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "unknown option %s\n", strName.c_str());
            return 2;
        }
    }
    CBench bench(options);
    return bench.Run();
}
