// Writes the module's settings key the way an installer or an administrator would: the real registry on
// Windows, the REGEDIT4 file named by VELUNOR_REGISTRY elsewhere. For tools and tests; the module only reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CSettingValue {
    std::string strName;
    uint32_t dwType; // REG_SZ (1), REG_BINARY (3), REG_DWORD (4)
    std::vector<unsigned char> bytes;

    static CSettingValue Text(const std::string& strName, const std::string& strText); // with its zero byte
    static CSettingValue Dword(const std::string& strName, uint32_t dwValue);
    static CSettingValue Binary(const std::string& strName, const std::vector<unsigned char>& bytes);
};

extern const char* const kModuleSettingsKey; // below HKEY_USERS

// Replaces the key with exactly these values. On POSIX, when VELUNOR_REGISTRY is unset, a file is created
// in the temporary folder and the variable set to it.
bool WriteModuleSettings(const std::vector<CSettingValue>& values);
// Removes the key, so the module finds none.
bool RemoveModuleSettings();
// The port that the module will read, or the default 3100.
uint32_t ReadModulePort();
// The address text that the module will read (up to its first zero byte, at most 16 bytes), or the
// default 127.0.0.1.
std::string ReadModuleAddress();
// For a person, one line: where the module's settings come from and what it finds there, read the way the
// module reads them. On Linux "settings file /x/y.reg: not found: defaults (Address=127.0.0.1, Port=3100)",
// "...: is a directory: ...", "...: not REGEDIT4 (line 1): ...", "...: key found, Address=10.0.0.2,
// Port=3200", "no VELUNOR_REGISTRY set: defaults (...)"; on Windows the same for the registry key.
std::string DescribeModuleSettings();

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
