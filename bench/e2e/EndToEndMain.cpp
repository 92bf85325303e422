// The end-to-end benchmark: the module, loaded through the host library, beside a bare receiver, in one
// run and interleaved trial by trial, fed by sender processes over loopback UDP. Run by hand (see
// scripts/bench.sh); it is not a test and asserts nothing.
//
//   velunor-e2e-bench [--out DIR] [--label NAME] [--rates R,R,...] [--count N] [--reps N]
//                     [--flood-senders N] [--flood-count N] [--latency-rate R] [--paced-only | --flood-only]
//                     [--receivers module,bare,bare-mmsg,host-jsonl,host-quiet] [--sensors N,N,...]
// Each receiver named runs every trial, interleaved with the others at each rate; --sensors gives the
// module's runs a sensor count each ("module" is one sensor, "module-N" N of them). host-jsonl and
// host-quiet are velunor-host, started for each trial. A flood's rate is the frames delivered over the
// time its senders ran.
//   velunor-e2e-bench send --port P --rate R --count N --sender ID     (one sender process; rate 0 floods)
#include "bench/e2e/BenchHostTool.h"
#include "bench/e2e/BenchReceivers.h"
#include "bench/e2e/BenchTraffic.h"
#include "tools/os/ChildProcess.h"
#include "tools/os/DynamicLibrary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Defaults for a run without arguments; main overwrites them one by one. Nothing here is checked
// as a set: sensor counts and receiver names are tested later, in CBench::Run.
struct COptions {
    std::string strOut = ".";
    std::string strLabel = "quiet";
    std::vector<double> rates = {10000, 20000, 50000, 100000, 150000, 200000, 300000};
    uint64_t qwCount = 100000;
    int iReps = 3;
    // Processes, each sending qwFloodCount frames, so the defaults offer 6 x 300,000 = 1,800,000
    // frames per flood trial.
    int iFloodSenders = 6;
    uint64_t qwFloodCount = 300000;
    // Latency samples are kept only from paced trials whose rate equals this exactly, so it has to
    // be one of the values in rates. With no match the latency rows have no samples.
    double dLatencyRate = 10000;
    bool bPacedOnly = false;
    bool bFloodOnly = false;
    // The receivers, in the order their trials run at each rate.
    std::vector<std::string> receivers = {"module", "bare", "bare-mmsg"};
    // Held as double because ParseList serves both this and the rates; CBench::Run cuts each to a
    // whole number.
    std::vector<double> sensors = {1}; // the module's sensor counts: "module" is 1, "module-N" the others
};

// Splits at commas: "10000,20000" gives {10000, 20000} and an empty string gives an empty list.
// atof turns an item that is not a number, an empty one between two commas included, into 0.
std::vector<double> ParseList(const std::string& strList) {
    std::vector<double> values;
    std::stringstream stream(strList);
    std::string strItem;
    while (std::getline(stream, strItem, ',')) {
        values.push_back(std::atof(strItem.c_str()));
    }
    return values;
}

// The same split as ParseList with the text kept. An empty item stays in the list as an empty
// name, which CBench::Run then rejects as an unknown receiver.
std::vector<std::string> ParseNames(const std::string& strList) {
    std::vector<std::string> names;
    std::stringstream stream(strList);
    std::string strItem;
    while (std::getline(stream, strItem, ',')) {
        names.push_back(strItem);
    }
    return names;
}

// Takes the samples by value and sorts that copy, so the caller's order survives; WriteSummary
// relies on this when it pairs flood results by repetition. An empty set gives 0.
double Percentile(std::vector<double> samples, double dFraction) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    // The index is the fraction of the count, rounded down: 3 samples at 0.5 give 1.5, so index 1,
    // the middle one. The min keeps a fraction of 1.0 at the last sample instead of one past it.
    const size_t nAt = std::min(samples.size() - 1, static_cast<size_t>(dFraction * samples.size()));
    return samples[nAt];
}

// With an even count this is the upper of the two middle values, not their mean: 4 values give
// index 2.
double Median(std::vector<double> values) {
    return Percentile(std::move(values), 0.5);
}

// One receiver under test: where the senders aim, what it counted, and what to do before each of its
// trials (the module's sensor count).
struct CTarget {
    // Also the key into m_results and the column heading, so every trial that runs under this name
    // adds to the same results.
    std::string strName;
    unsigned short wPort;
    // A target needs either this or fnFinish, because Finish reads the tally whenever fnFinish is
    // empty. The pointer is borrowed from a receiver that CBench::Run keeps alive.
    bench::CTally* pTally; // null for a receiver that counts for itself (fnFinish)
    unsigned nSensors;
    // May be empty, for a receiver with nothing to set up; returning false makes the caller skip
    // the trial.
    std::function<bool(double dSeconds)> fnPrepare; // given the trial's expected length
    std::function<bool(uint64_t qwSent, uint64_t& qwDelivered)> fnFinish;
};

// What the senders of one trial did: frames accepted by their sockets, and when the first began and the
// last ended (steady clock, which all processes share).
struct CSent {
    uint64_t qwFrames = 0;
    double dSeconds = 0;
};

// What the trials of one receiver gave.
struct CResults {
    // Microseconds, from all repetitions together, so the percentiles are taken over the whole
    // pool and not averaged per repetition.
    std::vector<double> latency; // samples at the latency rate
    // One value per repetition, 0 when no rate qualified.
    std::vector<double> zeroLossRate;
    std::map<double, std::vector<double>> delivered; // rate -> delivered share per repetition
    // Delivered frames per second, in the order of the repetitions; WriteSummary compares two
    // receivers' entries at the same index.
    std::vector<double> flood;
    std::vector<double> floodLoss;
};

// Runs the trials and writes the files. Each trial goes Begin, RunSenders, Finish, in that order:
// the receiver is set up and its tally reset to a new trial number before a frame is sent, and the
// count is read only after the senders have ended. Paced and Flood collect into m_results, which
// the Write methods read, so those come last.
class CBench {
public:
    explicit CBench(const COptions& options) : m_options(options) {}
    int Run();

private:
    CSent RunSenders(const CTarget& target, int iSenders, double dRate, uint64_t qwCount);
    bool Flush(const CTarget& target);
    bool Begin(const CTarget& target, size_t nSamples, double dSeconds);
    // Everything of the trial counted: the frames the receiver delivered.
    uint64_t Finish(const CTarget& target, uint64_t qwSent);
    void Paced(const std::vector<CTarget>& targets);
    void Flood(const std::vector<CTarget>& targets);
    void WriteFloodPlotData(const std::vector<CTarget>& targets);
    void WriteLatency(const std::vector<CTarget>& targets);
    void WriteSummary(const std::vector<CTarget>& targets);
    std::string File(const std::string& strName) const { return m_options.strOut + "/" + strName; }

    COptions m_options;
    // Raised by Begin and carried by the flush frames as their sequence number, so that each
    // trial's closing frames have a number of their own; the first trial is 1.
    DWORD m_dwTrial = 0;
    // Full path of this same program, set at the start of Run; RunSenders starts it again with
    // "send".
    std::string m_strProgram;
    std::map<std::string, CResults> m_results;
};

// Starts all the senders before reading from the first, so they run side by side although their
// reports are collected one after another. With one sender this is a paced trial, with several and
// a rate of 0 a flood.
CSent CBench::RunSenders(const CTarget& target, int iSenders, double dRate, uint64_t qwCount) {
    std::vector<std::unique_ptr<CChildProcess>> children;
    for (int i = 0; i < iSenders; ++i) {
        std::ostringstream command;
        // Sender ids run from 1 upwards. The rate is written in the stream's default six digits,
        // so 1,000,000 goes out as 1e+06, which atof in SendMain reads back as the same value.
        command << CChildProcess::Quote(m_strProgram) << " send --port " << target.wPort << " --rate "
                << dRate << " --count " << qwCount << " --sender " << (i + 1);
        children.push_back(std::make_unique<CChildProcess>());
        if (!children.back()->Start(command.str())) {
            // The trial goes on with the others. A sender that did not start reports nothing, so
            // its frames are missing from the sent count too and do not appear as loss.
            std::fprintf(stderr, "cannot start a sender: %s\n", command.str().c_str());
        }
    }
    CSent sent;
    long long llFirst = 0;
    long long llLast = 0;
    for (auto& pChild : children) {
        std::string strLine;
        // Reads the child's output to its end before waiting for it. The format must match the
        // printf in SendMain; lines that do not give all three numbers are passed over.
        while (pChild->ReadLine(strLine)) {
            unsigned long long qwFrames = 0;
            long long llStart = 0;
            long long llEnd = 0;
            if (std::sscanf(strLine.c_str(), "sent %llu from %lld to %lld", &qwFrames, &llStart, &llEnd) ==
                3) {
                sent.qwFrames += qwFrames;
                // The span runs from the earliest start to the latest end. Senders that ran from
                // 1.0 to 3.0 s and from 1.2 to 3.5 s give 2.5 s. A first time of 0 stands for none
                // read yet.
                llFirst = llFirst == 0 ? llStart : std::min(llFirst, llStart);
                llLast = std::max(llLast, llEnd);
            }
        }
        pChild->Wait();
    }
    // With no report at all both times are still 0 and so is the length, which Flood checks before
    // dividing by it.
    sent.dSeconds = static_cast<double>(llLast - llFirst) / 1e9;
    return sent;
}

// Closes the module's open batch with frames that carry the trial number, and waits until the receiver
// has seen one: everything the senders got through is then counted.
bool CBench::Flush(const CTarget& target) {
    bench::CBenchSender flusher(target.wPort, bench::kFlushSender);
    for (int iAttempt = 0; iAttempt < 10; ++iAttempt) {
        // Each attempt sends 25 frames 20 microseconds apart, by busy wait, and then waits for one
        // to be seen. Flush frames travel over UDP like the rest and can be lost, hence the
        // repeats, up to 250 frames in all.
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

// Prepares the receiver first and starts the tally after that, so the tally begins with the sensor
// count already in force. When preparation fails the trial number is not used up and the caller
// moves on to its next target.
bool CBench::Begin(const CTarget& target, size_t nSamples, double dSeconds) {
    if (target.fnPrepare && !target.fnPrepare(dSeconds)) {
        std::fprintf(stderr, "%s: cannot prepare the receiver\n", target.strName.c_str());
        return false;
    }
    ++m_dwTrial;
    if (target.pTally != nullptr) {
        target.pTally->Begin(m_dwTrial, nSamples, target.nSensors);
    }
    return true;
}

uint64_t CBench::Finish(const CTarget& target, uint64_t qwSent) {
    // A receiver that counts for itself gets no flush frames and is told how many frames were
    // sent. If it cannot tell, the result is whatever it left in qwDelivered, which starts at 0.
    if (target.fnFinish) {
        uint64_t qwDelivered = 0;
        if (!target.fnFinish(qwSent, qwDelivered)) {
            std::fprintf(stderr, "%s: cannot tell what was delivered\n", target.strName.c_str());
        }
        return qwDelivered;
    }
    // The flush has to come before Frames, since frames in a batch that is still open would be
    // missing from the count. A flush that does not come through has printed its message, and the
    // tally is read as it stands.
    Flush(target);
    return target.pTally->Frames();
}

// Sends a fixed number of frames from one sender at each offered rate and records what arrived.
// The receivers take turns within a rate, not one whole ladder each, so a change in the machine's
// load falls on all of them.
void CBench::Paced(const std::vector<CTarget>& targets) {
    std::ofstream csv(File("paced_" + m_options.strLabel + ".csv"));
    csv << "label,receiver,rep,offered_per_s,sent,delivered,lost,loss_pct\n";
    for (int iRep = 0; iRep < m_options.iReps; ++iRep) {
        // Both maps start afresh for each repetition, so a loss in one repetition does not limit
        // the zero-loss rate of the next.
        std::map<std::string, double> best;
        std::map<std::string, bool> broken;
        for (double dRate : m_options.rates) {
            for (const CTarget& target : targets) { // interleaved: every receiver at each rate
                // The expected length is frames over rate: 100,000 frames at 20,000 per second
                // take 5 seconds. One latency sample per frame is asked for.
                if (!Begin(target, static_cast<size_t>(m_options.qwCount),
                           static_cast<double>(m_options.qwCount) / dRate)) {
                    continue;
                }
                const uint64_t qwSent = RunSenders(target, 1, dRate, m_options.qwCount).qwFrames;
                const uint64_t qwDelivered = Finish(target, qwSent);
                // The counts are unsigned, so a delivered count above the sent one gives 0 here
                // instead of wrapping to a huge loss.
                const uint64_t qwLost = qwSent > qwDelivered ? qwSent - qwDelivered : 0;
                csv << m_options.strLabel << ',' << target.strName << ',' << iRep << ',' << dRate << ','
                    << qwSent << ',' << qwDelivered << ',' << qwLost << ','
                    << (qwSent != 0 ? 100.0 * static_cast<double>(qwLost) / static_cast<double>(qwSent) : 0)
                    << '\n';
                // Each row reaches the file as soon as its trial is over, so a run stopped halfway
                // keeps its finished trials.
                csv.flush();
                std::printf("%-10s %-10s rep %d  %8.0f/s  sent %8llu  delivered %8llu  lost %8llu\n",
                            m_options.strLabel.c_str(), target.strName.c_str(), iRep, dRate,
                            static_cast<unsigned long long>(qwSent),
                            static_cast<unsigned long long>(qwDelivered),
                            static_cast<unsigned long long>(qwLost));
                std::fflush(stdout);
                CResults& results = m_results[target.strName];
                results.delivered[dRate].push_back(
                    qwSent != 0 ? static_cast<double>(qwDelivered) / static_cast<double>(qwSent) : 0);
                // The zero-loss rate of a repetition: the highest rate up to which no rate lost a frame.
                const bool bClean = qwLost == 0 && qwSent == m_options.qwCount;
                // Rates are judged in the order of the list, so it should rise. If 10,000 is
                // clean, 20,000 loses frames and 50,000 is clean again, the result is 10,000,
                // because the loss at 20,000 bars everything after it.
                if (!bClean) {
                    broken[target.strName] = true;
                } else if (!broken[target.strName]) {
                    best[target.strName] = std::max(best[target.strName], dRate);
                }
                if (dRate == m_options.dLatencyRate && target.pTally != nullptr) {
                    const std::vector<double>& samples = target.pTally->LatenciesUs();
                    // Copied out now because the tally belongs to the receiver and serves its
                    // later trials too; the repetitions are joined in one pool.
                    results.latency.insert(results.latency.end(), samples.begin(), samples.end());
                }
            }
        }
        for (const CTarget& target : targets) {
            // Pushed even when nothing qualified: the lookup then creates a 0, which pulls the
            // median down as it should.
            m_results[target.strName].zeroLossRate.push_back(best[target.strName]);
        }
    }
    // For the plot: per offered rate, the median delivered rate of each receiver.
    std::ofstream dat(File("delivered_" + m_options.strLabel + ".dat"));
    dat << "offered";
    for (const CTarget& target : targets) {
        dat << ' ' << target.strName;
    }
    dat << '\n';
    for (double dRate : m_options.rates) {
        dat << dRate;
        for (const CTarget& target : targets) {
            // The stored value is a share, so it is multiplied back into a rate: a median share of
            // 0.98 at 50,000 offered plots as 49,000.
            dat << ' ' << dRate * Median(m_results[target.strName].delivered[dRate]);
        }
        dat << '\n';
    }
}

// Several senders at full speed against one receiver at a time. Loss is expected here; the figure
// of interest is the delivered rate, for instance 900,000 frames over 2.0 seconds of sending, or
// 450,000 per second.
void CBench::Flood(const std::vector<CTarget>& targets) {
    std::ofstream csv(File("flood_" + m_options.strLabel + ".csv"));
    csv << "label,receiver,rep,senders,sent,delivered,lost,seconds,delivered_per_s,receive_seconds\n";
    for (int iRep = 0; iRep < m_options.iReps; ++iRep) {
        for (const CTarget& target : targets) {
            // The length a flood takes, from a sender that manages about 200,000 frames a second.
            if (!Begin(target, 0, static_cast<double>(m_options.qwFloodCount) / 200000.0)) {
                continue;
            }
            const CSent sent = RunSenders(target, m_options.iFloodSenders, 0, m_options.qwFloodCount);
            const uint64_t qwSent = sent.qwFrames;
            const uint64_t qwDelivered = Finish(target, qwSent);
            // Over the time the senders ran, which every receiver's trial has alike; the receive side's
            // own window (first to last frame delivered) beside it where the receiver tells.
            const double dSeconds = sent.dSeconds;
            const double dReceiveSeconds = target.pTally != nullptr ? target.pTally->WindowSeconds() : 0;
            const double dRate = dSeconds > 0 ? static_cast<double>(qwDelivered) / dSeconds : 0;
            const uint64_t qwLost = qwSent > qwDelivered ? qwSent - qwDelivered : 0;
            csv << m_options.strLabel << ',' << target.strName << ',' << iRep << ','
                << m_options.iFloodSenders << ',' << qwSent << ',' << qwDelivered << ',' << qwLost << ','
                << dSeconds << ',' << dRate << ',' << dReceiveSeconds << '\n';
            csv.flush();
            std::printf("%-10s %-10s flood rep %d  sent %9llu  delivered %9llu  %.3f s  %.0f/s\n",
                        m_options.strLabel.c_str(), target.strName.c_str(), iRep,
                        static_cast<unsigned long long>(qwSent), static_cast<unsigned long long>(qwDelivered),
                        dSeconds, dRate);
            std::fflush(stdout);
            CResults& results = m_results[target.strName];
            results.flood.push_back(dRate);
            results.floodLoss.push_back(
                qwSent != 0 ? 100.0 * static_cast<double>(qwLost) / static_cast<double>(qwSent) : 0);
        }
    }
}

// For the plot: per receiver, the median flood rate and the lowest and highest repetition.
void CBench::WriteFloodPlotData(const std::vector<CTarget>& targets) {
    std::ofstream dat(File("flood_" + m_options.strLabel + ".dat"));
    dat << "# receiver median_per_s lowest_per_s highest_per_s\n";
    for (const CTarget& target : targets) {
        const std::vector<double>& flood = m_results[target.strName].flood;
        // A receiver whose flood trials were all skipped gets no line; min_element on an empty
        // list would have no element to read.
        if (!flood.empty()) {
            dat << target.strName << ' ' << Median(flood) << ' '
                << *std::min_element(flood.begin(), flood.end()) << ' '
                << *std::max_element(flood.begin(), flood.end()) << '\n';
        }
    }
}

void CBench::WriteLatency(const std::vector<CTarget>& targets) {
    std::ofstream latency(File("latency_" + m_options.strLabel + ".csv"));
    latency << "label,receiver,offered_per_s,samples,p50_us,p99_us,p999_us\n";
    for (const CTarget& target : targets) {
        const std::vector<double>& samples = m_results[target.strName].latency;
        // The row is written even without samples. Its percentiles are then 0, and the sample
        // count of 0 tells that they were not measured.
        latency << m_options.strLabel << ',' << target.strName << ',' << m_options.dLatencyRate << ','
                << samples.size() << ',' << Percentile(samples, 0.5) << ',' << Percentile(samples, 0.99)
                << ',' << Percentile(samples, 0.999) << '\n';
        if (samples.empty()) {
            continue; // a receiver that cannot tell when each frame reached it
        }
        // The distribution for the plot: 2,000 quantiles, then the far tail to the largest sample.
        std::vector<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        std::ofstream dist(File("latency_" + m_options.strLabel + "_" + target.strName + ".dat"));
        std::vector<double> fractions;
        for (int i = 1; i < 2000; ++i) {
            fractions.push_back(i / 2000.0);
        }
        // The even steps end at 0.9995, so these extend the curve into the tail. The last, 1.0, is
        // held at the final index and gives the largest sample.
        fractions.insert(fractions.end(), {0.9999, 0.99999, 1.0});
        for (double dFraction : fractions) {
            if (!sorted.empty()) {
                const size_t nAt =
                    std::min(sorted.size() - 1, static_cast<size_t>(dFraction * sorted.size()));
                dist << sorted[nAt] << ' ' << dFraction << '\n';
            }
        }
    }
}

// One table: a row per measure, a column per receiver; then each other receiver against each bare one, in
// ratios of medians and, for the flood, the range of the per-repetition ratios (trials run interleaved, so
// a repetition's receivers saw the same load).
void CBench::WriteSummary(const std::vector<CTarget>& targets) {
    // The text is built once and then goes both to the summary file and to the console, so the two
    // agree.
    std::ostringstream text;
    char line[512];
    // Writes one measure across all targets, in the same order as the heading. Looking up
    // m_results creates an empty entry for a receiver without results, whose medians then print as
    // 0.
    const auto row = [&](const std::string& strName, const std::function<std::string(CResults&)>& fnCell) {
        std::snprintf(line, sizeof(line), "%-40s", strName.c_str());
        text << line;
        for (const CTarget& target : targets) {
            std::snprintf(line, sizeof(line), " %12s", fnCell(m_results[target.strName]).c_str());
            text << line;
        }
        text << '\n';
    };
    const auto number = [](double dValue, int iDecimals) {
        char cell[64];
        std::snprintf(cell, sizeof(cell), "%.*f", iDecimals, dValue);
        return std::string(cell);
    };
    std::snprintf(line, sizeof(line), "%-40s", m_options.strLabel.c_str());
    text << line;
    for (const CTarget& target : targets) {
        std::snprintf(line, sizeof(line), " %12s", target.strName.c_str());
        text << line;
    }
    text << '\n';
    if (!m_options.bFloodOnly) {
        row("zero loss at every rate up to, frames/s",
            [&](CResults& r) { return number(Median(r.zeroLossRate), 0); });
    }
    if (!m_options.bPacedOnly) {
        row("flood, frames/s (median)", [&](CResults& r) { return number(Median(r.flood), 0); });
        row("flood loss, % (median)", [&](CResults& r) { return number(Median(r.floodLoss), 1); });
    }
    if (!m_options.bFloodOnly) {
        for (double dFraction : {0.5, 0.99, 0.999}) {
            char label[96];
            std::snprintf(label, sizeof(label), "latency p%g at %.0f/s, us", dFraction * 100,
                          m_options.dLatencyRate);
            row(label, [&](CResults& r) {
                // A dash, where the other rows would show 0, since a latency of 0 would read as a
                // very good result.
                return r.latency.empty() ? std::string("-") : number(Percentile(r.latency, dFraction), 1);
            });
        }
    }
    text << '\n';
    // Each receiver of ours against each bare one, and the host tool against the host library.
    const auto isBare = [](const std::string& strName) { return strName.compare(0, 4, "bare") == 0; };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const CTarget& target : targets) {
        for (const CTarget& base : targets) {
            const bool bHostTool = target.strName.compare(0, 4, "host") == 0;
            // With module, bare and bare-mmsg this gives module / bare and module / bare-mmsg. A
            // host tool is compared only with the target named exactly "module", the one with a
            // single sensor. No name is paired with itself.
            if (bHostTool ? base.strName == "module" : !isBare(target.strName) && isBare(base.strName)) {
                pairs.emplace_back(target.strName, base.strName);
            }
        }
    }
    for (const auto& pair : pairs) {
        CResults& mine = m_results[pair.first];
        CResults& theirs = m_results[pair.second];
        // A base of 0 gives 0, so a receiver without results does not put an infinity in the
        // summary.
        const auto ratio = [](double dOf, double dTo) { return dTo > 0 ? dOf / dTo : 0.0; };
        text << pair.first << " / " << pair.second << ":";
        if (!m_options.bFloodOnly) {
            std::snprintf(line, sizeof(line), " zero-loss rate %.2f;",
                          ratio(Median(mine.zeroLossRate), Median(theirs.zeroLossRate)));
            text << line;
            // The share delivered at each rate, against the other's: the lowest over the ladder.
            double dLowest = 0;
            bool bAny = false;
            for (const auto& rate : mine.delivered) {
                const double dShare = ratio(Median(rate.second), Median(theirs.delivered[rate.first]));
                // The first share is taken as it is; starting the minimum from dLowest's 0 would
                // hold the result at 0 for good.
                dLowest = bAny ? std::min(dLowest, dShare) : dShare;
                bAny = true;
            }
            std::snprintf(line, sizeof(line), " delivered at the worst rate %.3f;", dLowest);
            text << line;
        }
        if (!m_options.bPacedOnly) {
            std::vector<double> perRep;
            // Repetition i is set against repetition i. For 400, 500 and 450 thousand against 500,
            // 500 and 600 thousand the ratios are 0.80, 1.00 and 0.75, printed as the range
            // 0.75-1.00, beside 450 / 500 = 0.90 for the medians.
            for (size_t i = 0; i < mine.flood.size() && i < theirs.flood.size(); ++i) {
                perRep.push_back(ratio(mine.flood[i], theirs.flood[i]));
            }
            std::sort(perRep.begin(), perRep.end());
            std::snprintf(line, sizeof(line), " flood %.2f (%.2f-%.2f per repetition);",
                          ratio(Median(mine.flood), Median(theirs.flood)),
                          perRep.empty() ? 0.0 : perRep.front(), perRep.empty() ? 0.0 : perRep.back());
            text << line;
        }
        // Latency is given as a difference in microseconds and not as a ratio, and only when both
        // receivers have samples.
        if (!m_options.bFloodOnly && !mine.latency.empty() && !theirs.latency.empty()) {
            std::snprintf(line, sizeof(line), " latency +%.1f us at p50, +%.1f us at p99",
                          Percentile(mine.latency, 0.5) - Percentile(theirs.latency, 0.5),
                          Percentile(mine.latency, 0.99) - Percentile(theirs.latency, 0.99));
            text << line;
        }
        text << '\n';
    }
    std::ofstream summary(File("summary_" + m_options.strLabel + ".txt"));
    summary << text.str();
    std::printf("\n%s", text.str().c_str());
}

// Starts every receiver, describes each as a CTarget and then runs the chosen phases. Returns 1
// when a receiver cannot be started and 2 for a bad name or sensor count, in both cases before the
// first trial.
int CBench::Run() {
    m_strProgram = CDynamicLibrary::ExecutableFolder() + CChildProcess::ProgramName("velunor-e2e-bench");
    // These three own the receivers while the targets and their lambdas hold plain pointers into
    // them. They are declared before targets so that they outlive it, and the vectors hold
    // unique_ptr so that a receiver keeps its address when the vector grows.
    std::unique_ptr<bench::CModuleReceiver> pModule;
    std::vector<std::unique_ptr<bench::CBareReceiver>> bares;
    std::vector<std::unique_ptr<bench::CHostToolReceiver>> hosts;
    std::vector<CTarget> targets;
    for (const std::string& strName : m_options.receivers) {
        if (strName == "module") {
            pModule = std::make_unique<bench::CModuleReceiver>();
            std::string strError;
            if (!pModule->Start(strError)) {
                std::fprintf(stderr, "cannot start the module: %s\n", strError.c_str());
                return 1;
            }
            bench::CModuleReceiver* pReceiver = pModule.get();
            // One module receiver serves all the sensor counts: the targets share its port and
            // tally, and differ in the count that fnPrepare sets before each trial.
            for (double dSensors : m_options.sensors) {
                const unsigned nSensors = static_cast<unsigned>(dSensors);
                if (nSensors < 1 || nSensors > bench::CTally::kMaxSensors) {
                    std::fprintf(stderr, "--sensors: 1 to %u\n",
                                 static_cast<unsigned>(bench::CTally::kMaxSensors));
                    return 2;
                }
                targets.push_back({nSensors == 1 ? "module" : "module-" + std::to_string(nSensors),
                                   pReceiver->Port(), &pReceiver->Tally(), nSensors,
                                   [pReceiver, nSensors](double) { return pReceiver->SetSensors(nSensors); },
                                   nullptr});
            }
        } else if (strName == "bare" || strName == "bare-mmsg") {
            const bool bBatch = strName == "bare-mmsg";
            if (bBatch && !CBareUdpSocket::CanReceiveMany()) {
                // Left out with a note and not treated as an error, so the default receiver list
                // also works on a platform without recvmmsg.
                std::printf("(no recvmmsg here: the %s receiver is left out)\n", strName.c_str());
                continue;
            }
            bares.push_back(std::make_unique<bench::CBareReceiver>(bBatch));
            if (!bares.back()->Start()) {
                std::fprintf(stderr, "cannot open the %s receiver's socket\n", strName.c_str());
                return 1;
            }
            // Without prepare and finish functions Begin only resets the tally, and Finish uses
            // the flush frames.
            targets.push_back({strName, bares.back()->Port(), &bares.back()->Tally(), 1, nullptr, nullptr});
        } else if (strName == "host-jsonl" || strName == "host-quiet") {
            const bool bJsonLines = strName == "host-jsonl";
            hosts.push_back(std::make_unique<bench::CHostToolReceiver>(bJsonLines, File(strName + ".tmp")));
            bench::CHostToolReceiver* pHost = hosts.back().get();
            std::string strError;
            if (!pHost->Start(strError)) {
                std::fprintf(stderr, "cannot run the host tool: %s\n", strError.c_str());
                return 1;
            }
            // The port is read once here and used for every trial of this receiver. The null tally
            // means no latency samples and a receive time of 0 in the flood file.
            targets.push_back({strName, pHost->Port(), nullptr, 1,
                               [pHost](double dSeconds) { return pHost->BeginTrial(dSeconds); },
                               [pHost](uint64_t qwSent, uint64_t& qwDelivered) {
                                   return pHost->EndTrial(qwSent, qwDelivered);
                               }});
        } else {
            std::fprintf(stderr, "unknown receiver %s (module, bare, bare-mmsg, host-jsonl, host-quiet)\n",
                         strName.c_str());
            return 2;
        }
    }
    if (!m_options.bFloodOnly) {
        Paced(targets);
    }
    if (!m_options.bPacedOnly) {
        Flood(targets);
        WriteFloodPlotData(targets);
    }
    if (!m_options.bFloodOnly) {
        WriteLatency(targets);
    }
    WriteSummary(targets);
    return 0;
}

// The sender process. Arguments are read in pairs from the third on; names it does not know are
// passed over, and without --count nothing is sent.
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
    // Read right around the run, so that process start and argument parsing do not lengthen the
    // flood time that RunSenders works out.
    const long long llStart = bench::NowNs();
    const uint64_t qwSent = sender.Run(qwCount, dRate);
    const long long llEnd = bench::NowNs();
    std::printf("sent %llu from %lld to %lld\n", static_cast<unsigned long long>(qwSent), llStart, llEnd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Tested before the options are parsed, because RunSenders starts this same program and "send"
    // is not an option of the benchmark itself.
    if (argc >= 2 && std::string(argv[1]) == "send") {
        return SendMain(argc, argv);
    }
    COptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string strName = argv[i];
        // A value option given last, with nothing after it, fails its test and ends at the
        // unknown-option message. The ++i in the branches steps over the value so that it is not
        // read as an option.
        const bool bHasValue = i + 1 < argc;
        if (strName == "--paced-only") {
            options.bPacedOnly = true;
        } else if (strName == "--flood-only") {
            options.bFloodOnly = true;
        } else if (strName == "--receivers" && bHasValue) {
            options.receivers = ParseNames(argv[++i]);
        } else if (strName == "--sensors" && bHasValue) {
            options.sensors = ParseList(argv[++i]);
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
