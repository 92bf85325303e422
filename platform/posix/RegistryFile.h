// The settings file that stands in for the registry: the regedit export named by $VELUNOR_REGISTRY, found,
// read and parsed, with what went wrong on the way.
#pragma once

#include "RegFileParser.h"

#include <cstdint>
#include <string>

// The largest settings file that is read. A real one holds one key and two values, some hundreds of bytes;
// a whole regedit export of a branch, in UTF-16, stays well below this. Anything larger is no settings
// file, and refusing it keeps each open of a key to one bounded read.
constexpr uint64_t kMaxRegistryFileBytes = 64 * 1024;

enum class ERegistryFile {
    kUnset,      // no VELUNOR_REGISTRY, or an empty one
    kNotFound,   // no such file (or a path through something that is no folder)
    kDirectory,  // names a folder
    kNotRegular, // a device, a pipe or a socket: not read, it may never end
    kUnreadable, // no permission to read it
    kReadFailed, // open or read failed otherwise
    kTooLarge,   // more than kMaxRegistryFileBytes: not read
    kEmpty,      // nothing but blank lines
    kNoHeader,   // no REGEDIT4 (or version 5) header
    kParsed,     // read; the keys are in the file's contents
};

struct CRegistryFile {
    ERegistryFile eState = ERegistryFile::kUnset;
    std::string strPath;
    int iError = 0;      // errno of a failed open or read
    uint64_t qwSize = 0; // the file's size, as far as it was seen
    CRegFile contents;
};

// Reads the file now, in one pass that holds its bytes once. Throws only std::bad_alloc.
CRegistryFile LoadRegistryFile();
// For a person: "not found", "is a directory", "not REGEDIT4 (line 3)", "1073741824 bytes, more than a
// settings file may hold (65536): not read", ...; "read" once parsed.
std::string DescribeRegistryFileState(const CRegistryFile& file);
