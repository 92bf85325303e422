// The Windows half of CPrivateFolder.
#if defined(_WIN32)

#include "platform/Platform.h"
#include "tools/os/PrivateFolder.h"
#include "tools/os/SystemMessage.h"
#include "tools/os/SystemRandom.h"

#include <aclapi.h>

#include <vector>

namespace {

// The rights that let someone put a file in the folder, take one out, or change who may.
const DWORD kChangingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                              WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool IsEveryoneElse(PSID pSid) {
    for (const WELL_KNOWN_SID_TYPE eType :
         {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid, WinBuiltinGuestsSid, WinAnonymousSid}) {
        if (IsWellKnownSid(pSid, eType)) {
            return true;
        }
    }
    return false;
}

bool IsThisUser(PSID pSid) {
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) {
        return false;
    }
    unsigned char abyUser[256];
    DWORD dwSize = 0;
    const bool bUser = GetTokenInformation(hToken, TokenUser, abyUser, sizeof(abyUser), &dwSize) != 0;
    CloseHandle(hToken);
    return bUser && EqualSid(pSid, reinterpret_cast<TOKEN_USER*>(abyUser)->User.Sid);
}

// Empty when the folder is the user's own; otherwise why not.
std::string WhyNotOwn(HANDLE hFolder) {
    PSID pOwner = nullptr;
    PACL pAcl = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    const DWORD dwResult =
        GetSecurityInfo(hFolder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &pOwner, nullptr, &pAcl, nullptr, &pDescriptor);
    if (dwResult != ERROR_SUCCESS) {
        return "its owner and access list cannot be read: " + SystemMessage(dwResult);
    }
    std::string strWhy;
    if (pOwner == nullptr || !(IsThisUser(pOwner) || IsWellKnownSid(pOwner, WinBuiltinAdministratorsSid) ||
                               IsWellKnownSid(pOwner, WinLocalSystemSid))) {
        strWhy = "it is not yours (another account owns it)";
    } else if (pAcl == nullptr) {
        strWhy = "anyone may write to it (it has no access list)";
    }
    for (DWORD dwIndex = 0; strWhy.empty() && pAcl != nullptr && dwIndex < pAcl->AceCount; ++dwIndex) {
        void* pAce = nullptr;
        if (GetAce(pAcl, dwIndex, &pAce) &&
            static_cast<ACE_HEADER*>(pAce)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            ACCESS_ALLOWED_ACE* pAllowed = static_cast<ACCESS_ALLOWED_ACE*>(pAce);
            if ((pAllowed->Mask & kChangingRights) != 0 && IsEveryoneElse(&pAllowed->SidStart)) {
                strWhy = "others may write to it (its access list lets them add or delete files)";
            }
        }
    }
    LocalFree(pDescriptor);
    return strWhy;
}

std::string InFolder(const std::string& strFolder, const std::string& strName) {
    return strFolder + "\\" + strName;
}

} // namespace

CPrivateFolder::CPrivateFolder() : m_hFolder(INVALID_HANDLE_VALUE) {}

void CPrivateFolder::Close() {
    if (m_hFolder != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFolder);
        m_hFolder = INVALID_HANDLE_VALUE;
    }
}

CPrivateFolder::EOpen CPrivateFolder::Open(const std::string& strPath, bool bCreate, std::string& strError) {
    Close();
    m_strPath = strPath;
    if (bCreate) {
        MakeParents(strPath);
        // Made with the access list it inherits: in the user's own profile, the user's alone.
        if (!CreateDirectoryA(strPath.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            strError = "cannot make the folder " + strPath + ": " + SystemMessage(GetLastError());
            return kFailed;
        }
    }
    // Without delete sharing: nobody renames or removes the folder while it is in use.
    HANDLE hFolder = CreateFileA(strPath.c_str(), READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (hFolder == INVALID_HANDLE_VALUE) {
        const DWORD dwError = GetLastError();
        strError = "cannot open the folder " + strPath + ": " + SystemMessage(dwError);
        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ? kMissing : kFailed;
    }
    m_hFolder = hFolder;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(hFolder, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        strError = strPath + " is not a folder";
        Close();
        return kFailed;
    }
    std::string strWhy = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                             ? std::string("it is a junction or a link")
                             : WhyNotOwn(hFolder);
    if (!strWhy.empty()) {
        strError = "the folder " + strPath + " is not safe to use: " + strWhy;
        Close();
        return kUnsafe;
    }
    return kOpen;
}

std::vector<std::string> CPrivateFolder::Names() const {
    std::vector<std::string> names;
    if (m_hFolder == INVALID_HANDLE_VALUE) {
        return names;
    }
    WIN32_FIND_DATAA found;
    HANDLE hFind = FindFirstFileA(InFolder(m_strPath, "*").c_str(), &found);
    if (hFind == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::string strName = found.cFileName;
        if (strName != "." && strName != "..") {
            names.push_back(strName);
        }
    } while (FindNextFileA(hFind, &found));
    FindClose(hFind);
    return names;
}

bool CPrivateFolder::ReadSmallFile(const std::string& strName, size_t nMaxBytes, std::string& strText,
                                   std::string& strError) const {
    strText.clear();
    if (m_hFolder == INVALID_HANDLE_VALUE || !IsPlainName(strName)) {
        strError = "not a file of the folder";
        return false;
    }
    HANDLE hFile = CreateFileA(InFolder(m_strPath, strName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        strError = SystemMessage(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool bOk = GetFileType(hFile) == FILE_TYPE_DISK && GetFileInformationByHandle(hFile, &info) &&
               (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    if (!bOk) {
        strError = "not a regular file";
    } else if (info.nFileSizeHigh != 0 || info.nFileSizeLow > nMaxBytes) {
        strError = "larger than " + std::to_string(nMaxBytes) + " bytes";
        bOk = false;
    }
    std::vector<char> buffer(nMaxBytes + 1);
    size_t nDone = 0;
    while (bOk && nDone < buffer.size()) {
        DWORD dwRead = 0;
        if (!ReadFile(hFile, buffer.data() + nDone, static_cast<DWORD>(buffer.size() - nDone), &dwRead,
                      nullptr)) {
            strError = SystemMessage(GetLastError());
            bOk = false;
        } else if (dwRead == 0) {
            break;
        }
        nDone += dwRead;
    }
    CloseHandle(hFile);
    if (bOk && nDone > nMaxBytes) {
        strError = "larger than " + std::to_string(nMaxBytes) + " bytes";
        bOk = false;
    }
    if (bOk) {
        strText.assign(buffer.data(), nDone);
    }
    return bOk;
}

bool CPrivateFolder::WriteNewFile(const std::string& strName, const std::string& strText,
                                  std::string& strError) const {
    const std::string strRandom = SystemRandomHex(8);
    if (m_hFolder == INVALID_HANDLE_VALUE || !IsPlainName(strName) || strRandom.empty()) {
        strError = strRandom.empty() ? "the system gives no random bytes for a file name" : "no folder";
        return false;
    }
    const std::string strNew = InFolder(m_strPath, NewFileName(strName, strRandom));
    const std::string strPath = InFolder(m_strPath, strName);
    HANDLE hFile =
        CreateFileA(strNew.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        strError = "cannot create " + strNew + ": " + SystemMessage(GetLastError());
        return false;
    }
    DWORD dwWritten = 0;
    const bool bWritten =
        WriteFile(hFile, strText.data(), static_cast<DWORD>(strText.size()), &dwWritten, nullptr) &&
        dwWritten == strText.size() && FlushFileBuffers(hFile);
    const DWORD dwError = GetLastError();
    CloseHandle(hFile);
    if (!bWritten) {
        strError = "cannot write " + strNew + ": " + SystemMessage(dwError);
        DeleteFileA(strNew.c_str());
        return false;
    }
    if (!MoveFileExA(strNew.c_str(), strPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        strError = "cannot write " + strPath + ": " + SystemMessage(GetLastError());
        DeleteFileA(strNew.c_str());
        return false;
    }
    return true;
}

bool CPrivateFolder::Remove(const std::string& strName) const {
    return m_hFolder != INVALID_HANDLE_VALUE && IsPlainName(strName) &&
           DeleteFileA(InFolder(m_strPath, strName).c_str());
}

#endif
