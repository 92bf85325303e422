// The POSIX half of ModuleKey.h: the REGEDIT4 file that stands in for the registry.
#if !defined(_WIN32)

#include "platform/Platform.h"
#include "tools/os/ModuleKey.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace {

std::string RegistryFile() {
    const char* pszPath = std::getenv("VELUNOR_REGISTRY");
    if (pszPath != nullptr && *pszPath != '\0') {
        return pszPath;
    }
    char szTemplate[] = "/tmp/velunor-settings-XXXXXX";
    const int fd = mkstemp(szTemplate);
    if (fd < 0) {
        return std::string();
    }
    close(fd);
    setenv("VELUNOR_REGISTRY", szTemplate, 1);
    return szTemplate;
}

void WriteHex(std::ostream& out, const std::vector<unsigned char>& bytes) {
    char szByte[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(szByte, sizeof(szByte), "%02x", bytes[i]);
        out << (i == 0 ? "" : ",") << szByte;
    }
}

} // namespace

bool RemoveModuleSettings() {
    const std::string strFile = RegistryFile();
    std::ofstream out(strFile, std::ios::trunc);
    out << "REGEDIT4\r\n";
    return static_cast<bool>(out);
}

bool WriteModuleSettings(const std::vector<CSettingValue>& values) {
    const std::string strFile = RegistryFile();
    if (strFile.empty()) {
        return false;
    }
    std::ofstream out(strFile, std::ios::trunc);
    out << "REGEDIT4\r\n\r\n[HKEY_USERS\\" << kModuleSettingsKey << "]\r\n";
    for (const CSettingValue& value : values) {
        out << '"' << value.strName << "\"=";
        if (value.dwType == REG_BINARY) {
            out << "hex:";
        } else {
            out << "hex(" << std::hex << value.dwType << std::dec << "):"; // regedit writes the type in hex
        }
        WriteHex(out, value.bytes);
        out << "\r\n";
    }
    return static_cast<bool>(out);
}

#endif
