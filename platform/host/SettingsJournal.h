// The journal of a run's settings: what a tool changes of the module's settings for one run, written
// before the change and removed once it is undone, so that a run that is killed (SIGKILL, power loss)
// leaves the next run enough to put things back.
#pragma once

#include "platform/host/SettingsWriter.h"

#include <cstdint>
#include <string>
#include <vector>

struct CSettingsJournal {
    uint32_t m_dwPid = 0;                 // the run's process
    std::string m_strRunFolder;           // POSIX: the run's private folder with its settings file
    bool m_bKeyExisted = false;           // Windows: whether the key was there before the run
    std::vector<CSettingValue> m_earlier; // Windows: its values before the run
};

// Where the journals live: VELUNOR_STATE_DIR when set; else %LOCALAPPDATA%\VelunorVC on Windows, and
// $XDG_STATE_HOME/velunor or ~/.local/state/velunor elsewhere. Empty when there is no such place.
std::string SettingsJournalFolder();

// Writes this process's journal whole (a new file renamed into place). False, with the reason, when it
// cannot be written.
bool WriteSettingsJournal(const CSettingsJournal& journal, std::string& strError);
// Removes this process's journal.
void RemoveSettingsJournal();

// The journals of runs whose process no longer lives, each with the file it was read from; journals that
// cannot be read are left out.
std::vector<std::pair<std::string, CSettingsJournal>> OrphanedSettingsJournals();
