// The save file of a run (--save): opened before the module loads, written by the record handler.
#include "platform/afx/Failure.h"
#include "tools/recordfile/RecordSaver.h"
#include "tools/velunor-host/HostRun.h"
#include "tools/velunor-host/SaveTarget.h"

#include <cerrno>
#include <cstring>

namespace {

// The failure with the system's reason, when there is one.
std::string FailureText(const CFailure& failure, int iError) {
    return std::string(failure.Text()) + (iError != 0 ? std::string(": ") + std::strerror(iError) : "");
}

} // namespace

// The save file is checked and opened before the module loads: a run that cannot save does not start.
bool CHostRun::OpenSave() {
    m_summary.m_bSaving = !m_options.m_strSave.empty();
    m_summary.m_strSaveFile = m_options.m_strSave;
    if (!m_summary.m_bSaving) {
        return true;
    }
    // Paths from the command line are the user's own text: shown as given.
    const std::string& strSave = m_options.m_strSave;
    const std::string strProblem = SaveTargetProblem(strSave);
    if (!strProblem.empty()) {
        m_pOutput->Error("--save " + strSave + " " + strProblem);
        Fail("the save file " + strSave + " " + strProblem);
        return false;
    }
    CRunHeader run;
    run.m_strToolVersion = std::string("velunor-host ") + HostVersion();
    run.m_strAddress = m_strConfiguredAddress;
    run.m_dwPort = m_wPort;
    try {
        errno = 0;
        m_pSaver = std::make_unique<CRecordSaver>(strSave, run);
    } catch (const CFailure& failure) {
        const std::string strWhy = FailureText(failure, errno);
        m_pOutput->Error("--save " + strSave + " " + strWhy);
        Fail("the save file " + strSave + " " + strWhy);
        return false;
    }
    if (m_pSaver->CutBytes() != 0) {
        m_pOutput->Warn(strSave + " ended inside an entry (a write cut short): its last " +
                        std::to_string(m_pSaver->CutBytes()) + " byte(s), from byte " +
                        std::to_string(m_pSaver->CutOffset()) +
                        " on, were cut off before appending; every whole entry is kept");
    }
    return true;
}

void CHostRun::SaveRecord(const CHostRecord& record) {
    std::lock_guard<std::mutex> guard(m_saveMutex);
    if (!m_strSaveError.empty()) {
        return;
    }
    try {
        errno = 0;
        m_pSaver->Save(record.m_iIndex, record.m_dwTick, record.m_bytes.data(), record.m_bytes.size());
    } catch (const CFailure& failure) {
        m_strSaveError = FailureText(failure, errno);
        m_pOutput->Error(m_options.m_strSave + " " + m_strSaveError + ": no more records are saved");
    }
}
