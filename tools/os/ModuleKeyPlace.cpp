#include "tools/os/ModuleKeyPlace.h"

#if !defined(_WIN32)
#include "platform/posix/RegistryFile.h"
#endif

#if defined(_WIN32)

CModuleKeyPlace FindModuleKeyPlace() {
    CModuleKeyPlace place;
    place.m_strPlace = "registry";
    return place;
}

#else

CModuleKeyPlace FindModuleKeyPlace() {
    const CRegistryFile file = LoadRegistryFile();
    CModuleKeyPlace place;
    if (file.eState == ERegistryFile::kUnset) {
        place.m_eState = CModuleKeyPlace::kNoFile;
        place.m_strPlace = "no VELUNOR_REGISTRY set";
        return place;
    }
    place.m_strPlace = "settings file " + file.strPath;
    if (file.eState != ERegistryFile::kParsed) {
        place.m_eState = CModuleKeyPlace::kFileUnusable;
        place.m_strProblem = DescribeRegistryFileState(file);
        return place;
    }
    place.m_eState = CModuleKeyPlace::kFileRead;
    place.m_skippedLines = file.contents.skippedLines;
    return place;
}

#endif
