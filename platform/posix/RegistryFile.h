// The settings file that stands in for the registry: the regedit export named by $VELUNOR_REGISTRY, found,
// read and parsed, with what went wrong on the way.
#pragma once

#include "RegFileParser.h"

#include <string>

enum class ERegistryFile {
    kUnset,      // no VELUNOR_REGISTRY, or an empty one
    kNotFound,   // no such file (or a path through something that is no folder)
    kDirectory,  // names a folder
    kNotRegular, // a device, a pipe or a socket: not read, it may never end
    kUnreadable, // no permission to read it
    kReadFailed, // open or read failed otherwise
    kEmpty,      // nothing but blank lines
    kNoHeader,   // no REGEDIT4 (or version 5) header
    kParsed,     // read; the keys are in the file's contents
};

struct CRegistryFile {
    ERegistryFile eState = ERegistryFile::kUnset;
    std::string strPath;
    int iError = 0; // errno of a failed open or read
    CRegFile contents;
};

// Reads the file now. Throws only std::bad_alloc.
CRegistryFile LoadRegistryFile();
// For a person: "not found", "is a directory", "not REGEDIT4 (line 3)", ...; "read" once parsed.
std::string DescribeRegistryFileState(const CRegistryFile& file);
