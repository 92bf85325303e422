#include "tools/velunor-host/ParameterWriter.h"

#include <chrono>
#include <system_error>
#include <utility>

CParameterWriter::CParameterWriter(CHostOutput& output, EParameterReport eReport, size_t nSlots,
                                   TapFunction fnTap)
    : m_output(output), m_eReport(eReport), m_fnTap(std::move(fnTap)),
      m_ring(eReport == EParameterReport::kNone && !m_fnTap ? 1 : nSlots), m_qwUnshown(0), m_bStop(false) {}

CParameterWriter::~CParameterWriter() {
    Stop();
}

bool CParameterWriter::Start() {
    m_bStop = false;
    try {
        m_thread = std::thread(&CParameterWriter::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CParameterWriter::Observe(const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount, DWORD dwTick) {
    if (m_eReport == EParameterReport::kNone && !m_fnTap) {
        m_qwUnshown.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Without a running writer the ring fills up, and the rest is counted as dropped.
    m_ring.Push(pEntries, dwCount, dwTick);
}

void CParameterWriter::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    m_bStop = true;
    m_thread.join();
}

void CParameterWriter::Run() {
    CParameterEvent event;
    for (;;) {
        // Read the flag first: what was pushed before Stop is then still written.
        const bool bStop = m_bStop.load();
        bool bWrote = false;
        while (m_ring.Pop(event)) {
            Write(event);
            bWrote = true;
        }
        if (bWrote) {
            m_output.FlushParameters(); // nothing waits: the lines made go to the output now
        }
        if (bStop) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CParameterWriter::Write(CParameterEvent& event) {
    if (m_fnTap) {
        m_fnTap(event);
    }
    if (m_eReport == EParameterReport::kNone) {
        return;
    }
    if (m_eReport == EParameterReport::kChanges) {
        event.KeepChanged(m_shown);
        if (event.Count() == 0) {
            return;
        }
    }
    m_output.Parameters(event);
}
