// Where the module will look for its settings key, as it stands now: the registry on Windows; elsewhere
// the REGEDIT4 file named by VELUNOR_REGISTRY, read to tell whether the module can use it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct CModuleKeyPlace {
    enum EState {
        kRegistry,     // the system's registry: the key is there or not
        kNoFile,       // no settings file named: the module takes its defaults
        kFileUnusable, // a file is named, but the module cannot use it (m_strProblem says why)
        kFileRead      // a file is named and read: the key is there or not
    };
    EState m_eState = kRegistry;
    std::string m_strPlace;             // for a person: "registry", "settings file /x/y.reg", ...
    std::string m_strProblem;           // kFileUnusable: "not found", "is a directory", ...
    std::vector<size_t> m_skippedLines; // kFileRead: the file's lines that the module skips
};

CModuleKeyPlace FindModuleKeyPlace();
