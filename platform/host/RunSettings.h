// The module's settings for one run of a tool (velunor-host --port and --address), in place of the
// stored ones while the run lasts.
#pragma once

#include "platform/host/SettingsWriter.h"

#include <cstdint>
#include <string>
#include <vector>

// The module's settings for one run of a tool, in place of the stored ones while the object lives: on
// POSIX a settings file of its own, named in VELUNOR_REGISTRY for the module loaded afterwards; on Windows
// the registry key, whose earlier contents are put back at the end.
class CRunSettings {
public:
    CRunSettings() = default;
    ~CRunSettings(); // Restore
    CRunSettings(const CRunSettings&) = delete;
    CRunSettings& operator=(const CRunSettings&) = delete;

    // False, with a message saying what to do instead, when the settings cannot be put in place.
    bool Apply(const std::string& strAddress, uint32_t dwPort, std::string& strError);
    // Where they are, for a person.
    const std::string& Where() const { return m_strWhere; }
    void Restore();

private:
    bool m_bApplied = false;
    std::string m_strWhere;
    std::string m_strFile;        // POSIX: the run's file
    std::string m_strEarlierFile; // POSIX: what VELUNOR_REGISTRY named before, if anything
    bool m_bHadEarlierFile = false;
    [[maybe_unused]] bool m_bKeyExisted = false; // Windows: the key and its values before the run
    std::vector<CSettingValue> m_earlier;
};
