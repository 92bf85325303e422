// The host tool as a receiver of the end-to-end benchmark: velunor-host started for each trial with the
// module on a port of its own, writing JSON lines to a file (--jsonl) or only its summary (--quiet), and
// stopped by its --duration once the trial's senders are done. What it delivered is read from its output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace bench {

class CHostToolReceiver {
public:
    // bJsonLines: --jsonl into strOutputFile; otherwise --quiet, whose summary is read from the pipe.
    CHostToolReceiver(bool bJsonLines, std::string strOutputFile);
    ~CHostToolReceiver();

    // Picks the port. False when there is none free or no host tool beside this program.
    bool Start(std::string& strError);
    unsigned short Port() const { return m_wPort; }

    // Starts the host tool for a trial of about dSeconds, and waits until its module listens.
    bool BeginTrial(double dSeconds);
    // Waits for the host tool to end and reads the frames that reached it in records. A stopping host
    // shuts its sensor down with the open batch unsent, so that batch (what sent leaves over a whole
    // number of 25-frame batches) counts as delivered: with no loss the count is exactly qwSent.
    bool EndTrial(uint64_t qwSent, uint64_t& qwDelivered);

private:
    bool ReadFrames(uint64_t& qwFrames);

    const bool m_bJsonLines;
    const std::string m_strOutputFile;
    std::string m_strProgram;
    unsigned short m_wPort = 0;
    struct CRun;
    std::unique_ptr<CRun> m_pRun; // the host tool of the current trial
};

} // namespace bench
