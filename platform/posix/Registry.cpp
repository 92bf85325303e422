// Read-only registry keys taken from a regedit export (REGEDIT4, or the version 5 header) named by
// $VELUNOR_REGISTRY. The file is read each time a key is opened (once, and only when it is no larger than
// a settings file can be), and the key keeps what it saw then.
// Like the Windows calls they stand in for, these never throw: every failure is an error code.
#include "RegistryFile.h"
#include "WinApi.h"
#include "platform/Immortal.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

typedef CRegValue RegValue;
typedef RegValueMap ValueMap;

} // namespace

// What an HKEY from RegOpenKeyExA points at.
struct VelunorRegKey {
    std::string path; // lower-cased, components joined by '\'
    ValueMap values;
};

namespace {

constexpr uintptr_t kFirstPredefined = 0x80000000u;
constexpr uintptr_t kLastPredefined = 0x80000006u; // HKEY_DYN_DATA

bool IsPredefined(HKEY hKey) {
    const uintptr_t uValue = reinterpret_cast<uintptr_t>(hKey);
    return uValue >= kFirstPredefined && uValue <= kLastPredefined;
}

// The lower-cased path of a predefined root, or nothing for one that a file cannot name.
std::optional<std::string> RootPath(HKEY hKey) {
    const uintptr_t uIndex = reinterpret_cast<uintptr_t>(hKey) - kFirstPredefined;
    if (!IsPredefined(hKey) || uIndex >= kRegRootCount) {
        return std::nullopt;
    }
    return std::string(kRegRootNames[uIndex]);
}

// ---- the file ------------------------------------------------------------------------------------------

// The error that Windows gives for a key that cannot be opened, by what became of the file: a file that
// holds no keys is a registry without the key; one that may not be read, a key that may not be opened.
LSTATUS StatusOfFile(const CRegistryFile& file) {
    switch (file.eState) {
    case ERegistryFile::kParsed:
        return ERROR_SUCCESS;
    case ERegistryFile::kUnreadable:
        return ERROR_ACCESS_DENIED;
    case ERegistryFile::kReadFailed:
    case ERegistryFile::kTooLarge:
        return ERROR_REGISTRY_IO_FAILED;
    default:
        return ERROR_FILE_NOT_FOUND;
    }
}

std::optional<RegValue> FindValue(const CRegFile& file, const std::string& path, const std::string& name) {
    const auto key = file.values.find(path);
    if (key == file.values.end()) {
        return std::nullopt;
    }
    const auto found = key->second.find(name);
    return found != key->second.end() ? std::optional<RegValue>(found->second) : std::nullopt;
}

// ---- handles -------------------------------------------------------------------------------------------

// The keys handed out and not yet closed, so that a stale or foreign handle is refused, not followed.
class OpenKeys {
public:
    HKEY Add(std::unique_ptr<VelunorRegKey> pKey) {
        std::lock_guard<std::mutex> lock(m_mutex);
        HKEY hKey = pKey.get();
        m_keys.emplace(hKey, std::move(pKey));
        return hKey;
    }

    bool Remove(HKEY hKey) {
        std::unique_ptr<VelunorRegKey> pKey; // freed after the lock is released
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_keys.find(hKey);
        if (it == m_keys.end()) {
            return false;
        }
        pKey = std::move(it->second);
        m_keys.erase(it);
        return true;
    }

    // Copies out what the caller needs under the lock, so that another thread may close the key meanwhile.
    bool Path(HKEY hKey, std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_keys.find(hKey);
        if (it == m_keys.end()) {
            return false;
        }
        path = it->second->path;
        return true;
    }

    bool Value(HKEY hKey, const std::string& name, std::optional<RegValue>& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_keys.find(hKey);
        if (it == m_keys.end()) {
            return false;
        }
        const auto found = it->second->values.find(name);
        value = found != it->second->values.end() ? std::optional<RegValue>(found->second) : std::nullopt;
        return true;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<HKEY, std::unique_ptr<VelunorRegKey>> m_keys;
};

OpenKeys& Keys() {
    return ImmortalInstance<OpenKeys>();
}

// The rights that change a key; everything else (reading, enumerating, notification, READ_CONTROL,
// SYNCHRONIZE, MAXIMUM_ALLOWED, GENERIC_READ/EXECUTE) is granted.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                0x00010000u /* DELETE */ | 0x00040000u /* WRITE_DAC */ |
                                0x00080000u /* WRITE_OWNER */ | 0x40000000u /* GENERIC_WRITE */ |
                                0x10000000u /* GENERIC_ALL */;

// Runs a call's body and turns whatever it throws into the error Windows gives for it.
template <typename Body> LSTATUS Guarded(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_REGISTRY_IO_FAILED;
    }
}

LSTATUS OpenKey(HKEY hKey, LPCSTR pszSubKey, REGSAM samDesired, PHKEY phkResult) {
    std::string basePath;
    if (IsPredefined(hKey)) {
        const std::optional<std::string> root = RootPath(hKey);
        if (!root) {
            return ERROR_FILE_NOT_FOUND;
        }
        basePath = *root;
    } else if (hKey == nullptr || !Keys().Path(hKey, basePath)) {
        return ERROR_INVALID_HANDLE;
    }
    const std::string subKey = pszSubKey != nullptr ? pszSubKey : "";
    const std::vector<std::string> subParts = RegSplitPath(subKey);
    // Windows hands back the predefined handle itself for the root.
    if (subParts.empty() && IsPredefined(hKey)) {
        if ((samDesired & kWriteRights) != 0) {
            return ERROR_ACCESS_DENIED;
        }
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    const std::string path =
        subParts.empty() ? basePath : basePath + "\\" + RegJoinPath(subParts, subParts.size());

    const CRegistryFile file = LoadRegistryFile();
    const LSTATUS lStatus = StatusOfFile(file);
    if (lStatus != ERROR_SUCCESS) {
        return lStatus;
    }
    if (file.contents.keys.count(path) == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    if ((samDesired & kWriteRights) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    auto pKey = std::make_unique<VelunorRegKey>();
    pKey->path = path;
    const auto values = file.contents.values.find(path);
    if (values != file.contents.values.end()) {
        pKey->values = values->second;
    }
    *phkResult = Keys().Add(std::move(pKey));
    return ERROR_SUCCESS;
}

LSTATUS QueryValue(HKEY hKey, LPCSTR pszValueName, LPDWORD pdwType, LPBYTE pbyData, LPDWORD pcbData) {
    const std::string name = RegLower(pszValueName != nullptr ? pszValueName : "");
    std::optional<RegValue> value;
    if (IsPredefined(hKey)) {
        // A root has no snapshot of its own; it reads the file now.
        const std::optional<std::string> root = RootPath(hKey);
        if (!root) {
            return ERROR_FILE_NOT_FOUND;
        }
        const CRegistryFile file = LoadRegistryFile();
        const LSTATUS lStatus = StatusOfFile(file);
        if (lStatus != ERROR_SUCCESS) {
            return lStatus;
        }
        value = FindValue(file.contents, *root, name);
    } else if (hKey == nullptr || !Keys().Value(hKey, name, value)) {
        return ERROR_INVALID_HANDLE;
    }
    if (!value) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (pdwType != nullptr) {
        *pdwType = value->dwType;
    }
    const DWORD cbNeeded = static_cast<DWORD>(value->data.size());
    if (pbyData == nullptr) {
        if (pcbData != nullptr) {
            *pcbData = cbNeeded;
        }
        return ERROR_SUCCESS;
    }
    if (*pcbData < cbNeeded) {
        *pcbData = cbNeeded;
        return ERROR_MORE_DATA;
    }
    if (cbNeeded != 0) {
        std::memcpy(pbyData, value->data.data(), cbNeeded);
    }
    *pcbData = cbNeeded;
    return ERROR_SUCCESS;
}

} // namespace

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR pszSubKey, DWORD /*dwOptions*/, REGSAM samDesired, PHKEY phkResult) {
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    return Guarded([&] { return OpenKey(hKey, pszSubKey, samDesired, phkResult); });
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR pszValueName, LPDWORD pReserved, LPDWORD pdwType, LPBYTE pbyData,
                         LPDWORD pcbData) {
    if (pReserved != nullptr || (pbyData != nullptr && pcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    return Guarded([&] { return QueryValue(hKey, pszValueName, pdwType, pbyData, pcbData); });
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (IsPredefined(hKey)) {
        return ERROR_SUCCESS;
    }
    return Guarded([&] { return Keys().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; });
}
