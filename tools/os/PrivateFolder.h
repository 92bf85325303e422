// A folder of the user's own for a tool's state, used the way careful tools use one: it must be the
// user's and writable by nobody else; a file is read only when it is a small regular file that is not a
// link (never a FIFO or a device), and a file is written whole under a fresh random name of its own, never
// over or through one that is there, then renamed into place.
//
// POSIX: the folder is owned by the effective user and not writable by others (nor by its group, unless
// that is the user's own private group, named after the user and with no other members); the calls work
// on the folder's descriptor, so swapping the path afterwards changes nothing. Windows: the folder is no
// junction or link, is owned by the user (or the Administrators group or the system), and its access list
// lets neither Everyone, the Users, the Authenticated Users, the Guests nor an anonymous logon add or
// delete files; the folder is held open without delete sharing, so it cannot be renamed or removed meanwhile.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CPrivateFolder {
public:
    CPrivateFolder();
    ~CPrivateFolder();
    CPrivateFolder(const CPrivateFolder&) = delete;
    CPrivateFolder& operator=(const CPrivateFolder&) = delete;

    enum EOpen { kOpen, kMissing, kUnsafe, kFailed };
    // bCreate makes the folder (for the user alone) when it is missing. Anything but kOpen comes with a
    // reason for a person in strError; kUnsafe says why the folder is not the user's own.
    EOpen Open(const std::string& strPath, bool bCreate, std::string& strError);
    const std::string& Path() const { return m_strPath; }

    // The names in the folder, "." and ".." left out.
    std::vector<std::string> Names() const;
    // The file's contents when it is a regular file of at most nMaxBytes; false with the reason otherwise.
    bool ReadSmallFile(const std::string& strName, size_t nMaxBytes, std::string& strText,
                       std::string& strError) const;
    // Writes strText to a new file (for the user alone) and renames it to strName, flushed to the disk.
    bool WriteNewFile(const std::string& strName, const std::string& strText, std::string& strError) const;
    // Removes the folder's entry strName (a link itself, never what it points to).
    bool Remove(const std::string& strName) const;

private:
    void Close();
    // Shared by the two systems' halves.
    static std::string NewFileName(const std::string& strName, const std::string& strRandom);
    static bool IsPlainName(const std::string& strName);
    static void MakeParents(const std::string& strPath);

    std::string m_strPath;
#if defined(_WIN32)
    void* m_hFolder;
#else
    int m_iFd;
#endif
};
