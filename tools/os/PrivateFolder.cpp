#include "tools/os/PrivateFolder.h"

#include <filesystem>

// Both systems' halves are in PrivateFolderPosix.cpp and PrivateFolderWindows.cpp.

CPrivateFolder::~CPrivateFolder() {
    Close();
}

// Where a file is written before it is renamed into place: hidden, and random, so that nobody can have
// put a link of theirs there first.
std::string CPrivateFolder::NewFileName(const std::string& strName, const std::string& strRandom) {
    return "." + strName + "." + strRandom + ".new";
}

// Only names in the folder itself, never a path out of it.
bool CPrivateFolder::IsPlainName(const std::string& strName) {
    return !strName.empty() && strName != "." && strName != ".." &&
           strName.find_first_of("/\\") == std::string::npos;
}

// Makes the folder's parents as mkdir -p does; the folder itself is made by the caller, for the user alone.
void CPrivateFolder::MakeParents(const std::string& strPath) {
    const std::filesystem::path parent = std::filesystem::path(strPath).parent_path();
    std::error_code error;
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, error);
    }
}
