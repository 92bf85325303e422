// The module's settings for one run of a tool (velunor-host --port and --address), in place of the
// stored ones only until the module has read them, and what a killed run left put back at the next start.
#pragma once

#include "tools/os/RunIdentity.h"
#include "tools/os/RunModuleKey.h"

#include <cstdint>
#include <string>
#include <vector>

// The module's settings for one run of a tool, in place of the stored ones until Release (or the end of
// the object): on POSIX a settings file in a private folder, named in VELUNOR_REGISTRY for the module
// loaded afterwards; on Windows the registry key, whose earlier contents are put back. Before the change a
// journal says how to undo it, for a run that is killed before it can.
class CRunSettings {
public:
    CRunSettings() = default;
    ~CRunSettings(); // Release
    CRunSettings(const CRunSettings&) = delete;
    CRunSettings& operator=(const CRunSettings&) = delete;

    // False, with a message saying what to do instead, when the settings cannot be put in place.
    bool Apply(const std::string& strAddress, uint32_t dwPort, std::string& strError);
    // Where they are, for a person.
    const std::string& Where() const { return m_strWhere; }
    // Whether Apply put them in place (they may have been released since).
    bool Applied() const { return !m_strWhere.empty(); }
    // Once the module has read its settings (it reads them once, at load): the stored ones are back, the
    // run's file is gone and so is the journal.
    void Release();

private:
    bool m_bApplied = false;
    std::string m_strWhere;
    CRunModuleKey m_key;
};

// Puts back what runs that were killed before they could left changed (their journals), and gives one
// line for a person for each: what was restored or removed, and why a journal or its folder was not used.
std::vector<std::string> RecoverKilledRunSettings();
// The same, as the run self would (a test stands in for a later process that has this one's pid).
std::vector<std::string> RecoverKilledRunSettings(const CRunIdentity& self);
