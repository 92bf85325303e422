/*
 * Puts a run's settings in place, takes them back afterwards, and cleans up after runs that were
 * killed in between. Apply writes a journal before it changes anything, and Release removes that
 * journal once the earlier state is back. A journal that outlives its process is what
 * RecoverKilledRunSettings looks for: it undoes the change and returns lines that tell a person
 * what happened.
 */
#include "tools/settings/RunSettings.h"
#include "platform/Platform.h"
#include "tools/settings/SettingsJournal.h"

#include <algorithm>

CRunSettings::~CRunSettings() {
    Release();
}

namespace {

std::string EarlierRun(const CSettingsJournal& journal) {
    return "an earlier run (process " + std::to_string(journal.m_run.m_dwPid) + ")";
}

// Describes the restored state in words. Values that are neither a four-byte REG_DWORD nor a
// REG_SZ appear by name alone.
std::string ValuesText(bool bKeyExisted, const std::vector<CSettingValue>& earlier) {
    if (!bKeyExisted) {
        return "the key removed, as there was none before";
    }
    std::string strText = "the key's earlier values written back:";
    for (const CSettingValue& value : earlier) {
        strText += " " + value.strName;
        if (value.dwType == REG_DWORD && value.bytes.size() == 4) {
            uint32_t dwValue = 0;
            for (size_t i = 0; i < 4; ++i) {
                // The lowest byte comes first: the bytes 57, 48, 0, 0 give 57 + 48 * 256 = 12345.
                dwValue |= static_cast<uint32_t>(value.bytes[i]) << (8 * i);
            }
            strText += "=" + std::to_string(dwValue);
        } else if (value.dwType == REG_SZ) {
            // Cut at the first zero byte, so the stored terminator stays out of the message;
            // without one, all bytes are used.
            strText +=
                "=" + std::string(value.bytes.begin(), std::find(value.bytes.begin(), value.bytes.end(), 0));
        }
    }
    return strText;
}

// For a person, what came of a killed run's journal; empty when there is nothing to say.
std::string LeftRunText(ELeftRunKey eLeft, const std::string& strName, const CSettingsJournal& journal) {
    switch (eLeft) {
    case ELeftRunKey::kPutBack:
        return "restored the module's settings that " + EarlierRun(journal) +
               " left changed when it was killed: " + ValuesText(journal.m_bKeyExisted, journal.m_earlier);
    case ELeftRunKey::kNotPutBack:
        return "cannot restore the module's settings that " + EarlierRun(journal) +
               " left changed when it was killed (it needs an administrator): its journal " + strName +
               " is kept for the next run";
    case ELeftRunKey::kFileRemoved:
        return "removed the settings file that " + EarlierRun(journal) +
               " left behind when it was killed: " + RunSettingsFile(journal.m_strRunFolder) +
               " (the stored settings were never changed)";
    case ELeftRunKey::kNotTheRuns:
        return "the journal of " + EarlierRun(journal) + " names " + journal.m_strRunFolder +
               ", which is not the folder that run made: it is left as it is";
    case ELeftRunKey::kNothingLeft:
        break;
    }
    return std::string();
}

} // namespace

bool CRunSettings::Apply(const std::string& strAddress, uint32_t dwPort, std::string& strError) {
    // A second Apply first takes back what the previous one did, so the undo data gathered below
    // does not describe this object's own settings.
    Release();
    if (!m_key.Prepare(strError)) {
        return false;
    }
    // Written before anything changes: a run killed while its settings are in place leaves the way back.
    // Without a journal (no folder of the user's own for it) the run goes on only where nothing stored
    // changes.
    CSettingsJournal journal;
    static_cast<CRunKeyUndo&>(journal) = m_key.Undo();
    std::string strJournalError;
    if (!WriteSettingsJournal(journal, strJournalError) && CRunModuleKey::ChangesStoredSettings()) {
        strError = "cannot keep a journal of the settings before changing them (" + strJournalError +
                   "): the stored settings are left as they are";
        return false;
    }
    // Set before Put, because Release does nothing while the flag is false, and a Put that fails
    // must still be undone.
    m_bApplied = true;
    if (!m_key.Put(strAddress, dwPort, m_strWhere, strError)) {
        Release();
        return false;
    }
    return true;
}

void CRunSettings::Release() {
    if (!m_bApplied) {
        return;
    }
    // Cleared first, so that a later call, such as the destructor's, does nothing. This object
    // therefore tries to put the settings back just once per Apply.
    m_bApplied = false;
    // Kept when the stored settings cannot be put back: the next run tries again.
    if (m_key.Release()) {
        RemoveSettingsJournal();
    }
}

std::vector<std::string> RecoverKilledRunSettings() {
    return RecoverKilledRunSettings(ThisRun());
}

std::vector<std::string> RecoverKilledRunSettings(const CRunIdentity& self) {
    CLeftJournals left = FindLeftSettingsJournals(self);
    std::vector<std::string> lines = left.m_notes;
    for (const auto& named : left.m_journals) {
        const ELeftRunKey eLeft = UndoLeftRunKey(named.second);
        const std::string strLine = LeftRunText(eLeft, named.first, named.second);
        if (!strLine.empty()) {
            lines.push_back(strLine);
        }
        // The journal stays only where the settings could not be restored, since a later run still
        // needs it. In the other cases it goes, or the next run would deal with it again.
        if (eLeft != ELeftRunKey::kNotPutBack) {
            RemoveLeftSettingsJournal(named.first);
        }
    }
    return lines;
}
