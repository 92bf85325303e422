// Which file a path names now, and how long it is (stat on Linux, GetFileInformationByHandle under
// Windows): a writer that keeps a file open compares them with the file it opened and the bytes it wrote,
// so that a file cut short, moved or replaced by another program is noticed before the next write.
#pragma once

#include <cstdint>
#include <string>

struct CFileIdentity {
    uint64_t m_qwDevice = 0; // the device, or the volume's serial number
    uint64_t m_qwNumber = 0; // the inode, or the file index
    uint64_t m_qwSize = 0;

    bool SameFile(const CFileIdentity& other) const {
        return m_qwDevice == other.m_qwDevice && m_qwNumber == other.m_qwNumber;
    }
};

// False, with the system's reason in strError (and in errno on Linux), when the path names no file or
// it cannot be examined.
bool IdentifyFile(const std::string& strPath, CFileIdentity& identity, std::string& strError);
