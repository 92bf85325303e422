// The journal of a run's settings: what a tool changes of the module's settings for one run, written
// before the change and removed once it is undone, so that a run that is killed (SIGKILL, power loss)
// leaves the next run enough to put things back. Journals live in a folder of the user's own (see
// PrivateFolder.h), one per run, named by the run's pid and its random run id.
#pragma once

#include "tools/os/RunIdentity.h"
#include "tools/os/RunModuleKey.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What undoes the run's settings (CRunKeyUndo), and whose run it was.
struct CSettingsJournal : CRunKeyUndo {
    CRunIdentity m_run;       // the run that wrote it; journals of older versions give the pid alone
    uint64_t m_qwWritten = 0; // when, in microseconds since 1970; 0 in older journals
};

// A journal larger than this is not read, and none is written.
const size_t kMaxSettingsJournalBytes = 16384;

// Where the journals live: VELUNOR_STATE_DIR when set; else %LOCALAPPDATA%\VelunorVC on Windows, and
// $XDG_STATE_HOME/velunor or ~/.local/state/velunor elsewhere. Empty when there is no such place.
std::string SettingsJournalFolder();

// Writes this run's journal whole (its run is this process's, whatever journal.m_run says). False, with
// the reason, when it cannot be written: no folder, a folder that is not the user's own, a full disk.
bool WriteSettingsJournal(const CSettingsJournal& journal, std::string& strError);
// Removes this run's journal.
void RemoveSettingsJournal();

struct CLeftJournals {
    // The journals of runs other than this one whose process has ended, each with its name in the folder,
    // newest first: put back in this order, the oldest run's earlier values are the ones left in place.
    std::vector<std::pair<std::string, CSettingsJournal>> m_journals;
    // For a person: a folder that is not safe to use, journals that cannot be used (left as they are).
    std::vector<std::string> m_notes;
};
// The journals that runs other than self left behind. A journal with self's pid but another run id (or
// none) is left, as that pid is self's now.
CLeftJournals FindLeftSettingsJournals(const CRunIdentity& self);
// Removes a journal that FindLeftSettingsJournals gave, once it is put back.
void RemoveLeftSettingsJournal(const std::string& strName);
