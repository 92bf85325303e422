// Arbitrary settings through the host side's reading of them: the description for a person and the port
// and address that it says the module takes, checked against the module's rules (a Port of at most 4
// bytes, read little-endian; an Address of 1 to 16 bytes, up to its first zero; the defaults otherwise).
//
// Byte 0 of the input chooses how the rest becomes the module's settings:
//   bit 0 clear: the rest is read as regedit text, and the Address and Port that it gives the module's key
//                are written as the tools write settings (the registry on Windows, the settings file
//                elsewhere);
//   bit 0 set:   where the settings are a file named by VELUNOR_REGISTRY, the rest is that file, byte for
//                byte; bit 1 then makes it a sparse file larger than a settings file may be. (Where they
//                are not, as on Windows, the input counts as bit 0 clear.)
#include "platform/posix/RegFileParser.h"
#include "tools/os/Environment.h"
#include "tools/settings/SettingsDescription.h"
#include "tools/settings/SettingsWriter.h"

#include <velunor/VelunorVC.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

const std::string kKeyPath = RegLower(std::string("hkey_users\\") + VELUNOR_SETTINGS_KEY);
const std::string kAddressName = RegLower(VELUNOR_SETTING_ADDRESS);
const std::string kPortName = RegLower(VELUNOR_SETTING_PORT);
const uintmax_t kOversized = 1024 * 1024; // beyond any limit a settings file has

void Require(bool bHolds, const char* pszWhat, const std::string& strDescription = std::string()) {
    if (!bHolds) {
        std::fprintf(stderr, "SettingsDescriptionFuzz: %s\n  %s\n", pszWhat, strDescription.c_str());
        std::abort();
    }
}

std::optional<CRegValue> FindValue(const CRegFile& file, const std::string& strName) {
    const auto key = file.values.find(kKeyPath);
    if (key == file.values.end()) {
        return std::nullopt;
    }
    const auto value = key->second.find(strName);
    return value != key->second.end() ? std::optional<CRegValue>(value->second) : std::nullopt;
}

// What the module takes, by its rules.
uint32_t ExpectedPort(const std::optional<CRegValue>& port) {
    if (!port || port->data.size() > VELUNOR_PORT_SIZE) {
        return VELUNOR_DEFAULT_PORT;
    }
    uint32_t dwPort = 0;
    for (size_t i = 0; i < port->data.size(); ++i) {
        dwPort |= static_cast<uint32_t>(port->data[i]) << (8 * i);
    }
    return dwPort;
}

std::string ExpectedAddress(const std::optional<CRegValue>& address) {
    if (!address || address->data.empty() || address->data.size() > VELUNOR_ADDRESS_SIZE) {
        return VELUNOR_DEFAULT_ADDRESS;
    }
    std::string strAddress;
    for (const uint8_t byChar : address->data) {
        if (byChar == 0) {
            break;
        }
        strAddress += static_cast<char>(byChar);
    }
    return strAddress;
}

// Where the settings are a file, this process's own, in memory where it can be: rewriting a file on disk
// for every input (its truncation flushes) cost two thirds of an input's time. Removed at exit.
class CSettingsFile {
public:
    CSettingsFile() {
        // The first write names a file where settings are files (in the temporary folder, on disk).
        Require(RemoveModuleSettings(), "cannot write the settings");
        const char* const pszPath = std::getenv("VELUNOR_REGISTRY");
        if (pszPath == nullptr) {
            return; // the registry
        }
        m_strPath = pszPath;
        const std::filesystem::path path = std::filesystem::u8path(m_strPath);
        std::error_code error;
        if (std::filesystem::is_directory("/dev/shm", error)) {
            const std::string strInMemory = "/dev/shm/" + path.filename().u8string() + ".reg";
            if (SetEnvironmentValue("VELUNOR_REGISTRY", strInMemory.c_str())) {
                std::filesystem::remove(path, error);
                m_strPath = strInMemory;
            }
        }
    }
    ~CSettingsFile() {
        if (!m_strPath.empty()) {
            std::error_code error;
            std::filesystem::remove(std::filesystem::u8path(m_strPath), error);
        }
    }
    CSettingsFile(const CSettingsFile&) = delete;
    CSettingsFile& operator=(const CSettingsFile&) = delete;

    // Empty where the settings live in the registry.
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

const std::string& SettingsFile() {
    static const CSettingsFile file;
    return file.Path();
}

bool WriteRaw(const std::string& strPath, const std::string& text, bool bOversized) {
    {
        std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) {
            return false;
        }
    }
    std::error_code error;
    if (bOversized) {
        std::filesystem::resize_file(std::filesystem::u8path(strPath), kOversized, error);
    }
    return !error;
}

// Only the module's two values, each as the input gives it: the tools' writer is not the subject here.
std::vector<CSettingValue> ModuleValues(const std::optional<CRegValue>& address,
                                        const std::optional<CRegValue>& port) {
    std::vector<CSettingValue> values;
    if (address) {
        values.push_back(
            {VELUNOR_SETTING_ADDRESS, address->dwType, {address->data.begin(), address->data.end()}});
    }
    if (port) {
        values.push_back({VELUNOR_SETTING_PORT, port->dwType, {port->data.begin(), port->data.end()}});
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyInput, size_t nSize) {
    if (nSize < 1) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(pbyInput) + 1, nSize - 1);
    const bool bRaw = (pbyInput[0] & 1) != 0 && !SettingsFile().empty();
    const bool bOversized = bRaw && (pbyInput[0] & 2) != 0;
    const CRegFile file = ParseRegFile(text);
    std::optional<CRegValue> address = FindValue(file, kAddressName);
    std::optional<CRegValue> port = FindValue(file, kPortName);
    if (bRaw) {
        Require(WriteRaw(SettingsFile(), text, bOversized), "cannot write the settings file");
        if (bOversized) {
            address.reset();
            port.reset();
        }
    } else {
        Require(file.values.count(kKeyPath) != 0 ? WriteModuleSettings(ModuleValues(address, port))
                                                 : RemoveModuleSettings(),
                "cannot write the settings");
    }

    const std::string strDescription = DescribeModuleSettings();
    Require(!strDescription.empty(), "no description");
    const uint32_t dwPort = ReadModulePort();
    const std::string strAddress = ReadModuleAddress();
    Require(dwPort == ExpectedPort(port), "the port differs from the module's rule", strDescription);
    Require(strAddress == ExpectedAddress(address), "the address differs from the module's rule",
            strDescription);
    if (bOversized) {
        Require(strDescription.find("more than a settings file may hold") != std::string::npos,
                "an oversized settings file not named as such", strDescription);
        return 0;
    }
    if (port && port->data.size() <= VELUNOR_PORT_SIZE) {
        Require(strDescription.find(VELUNOR_SETTING_PORT "=" + std::to_string(dwPort)) != std::string::npos,
                "the description does not give the port taken", strDescription);
    }
    if (address && !strAddress.empty() && strAddress != VELUNOR_DEFAULT_ADDRESS) {
        Require(strDescription.find(VELUNOR_SETTING_ADDRESS "=" + strAddress) != std::string::npos,
                "the description does not give the address taken", strDescription);
    }
    return 0;
}
