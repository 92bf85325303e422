// How a run of a tool gives the module settings of its own in place of the stored ones, and takes them
// back: on Windows the registry key itself is written, its earlier values read whole first to be put
// back; elsewhere a settings file in a private folder made for the run, named in VELUNOR_REGISTRY for the
// module loaded afterwards, so that the stored settings never change.
#pragma once

#include "tools/os/ModuleKey.h"

#include <cstdint>
#include <string>
#include <vector>

// What takes a run's settings back, as the run's journal keeps it for a run that is killed before it can.
struct CRunKeyUndo {
    std::string m_strRunFolder;    // POSIX: the run's private folder with its settings file
    bool m_bFolderKnown = false;   // POSIX: the folder's device and inode as the run made it
    uint64_t m_qwFolderDevice = 0; //   (older journals do not have them)
    uint64_t m_qwFolderInode = 0;
    bool m_bKeyExisted = false;           // Windows: whether the key was there before the run
    std::vector<CSettingValue> m_earlier; // Windows: its values before the run
};

class CRunModuleKey {
public:
    // Whether putting a run's settings in place changes the stored ones, so that it must not be done
    // without a journal to undo it.
    static bool ChangesStoredSettings();

    // Gets ready to put the run's settings in place, with what takes them back in Undo(). False, with the
    // reason, when it cannot; nothing is changed then.
    bool Prepare(std::string& strError);
    const CRunKeyUndo& Undo() const { return m_undo; }
    // Puts the run's settings in place; strWhere says where, for a person. False, with the reason and
    // what to do instead, when they cannot be; Release then takes back what was changed.
    bool Put(const std::string& strAddress, uint32_t dwPort, std::string& strWhere, std::string& strError);
    // Takes them back. False when the stored settings cannot be put back (the journal is to be kept then).
    bool Release();

private:
    // The run's values, the same on both systems.
    static std::vector<CSettingValue> Values(const std::string& strAddress, uint32_t dwPort);

    CRunKeyUndo m_undo;
    std::string m_strEarlierFile; // POSIX: what VELUNOR_REGISTRY named before, if anything
    bool m_bHadEarlierFile = false;
};

// What came of undoing a run's settings that a killed run left.
enum class ELeftRunKey {
    kPutBack,     // the stored settings are as they were before that run
    kNotPutBack,  // they cannot be put back now (Windows: it needs an administrator)
    kFileRemoved, // that run's settings file and folder are removed (the stored settings never changed)
    kNotTheRuns,  // the folder named is not the one that run made: it is left as it is
    kNothingLeft  // nothing of that run's is left
};
ELeftRunKey UndoLeftRunKey(const CRunKeyUndo& undo);

// The run's settings file in its folder.
const char kRunSettingsFileName[] = "settings.reg";
std::string RunSettingsFile(const std::string& strRunFolder);
