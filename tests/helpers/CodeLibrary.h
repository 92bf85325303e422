// Which loaded library (or the program itself) holds a code address, found without allocating: a test
// that counts allocations by the library that asked for them calls it from inside operator new.
#pragma once

// True with the library's load address and its file path (valid while the library stays loaded; on
// Windows in a buffer of the calling thread, overwritten by its next call); false when no library holds
// the address.
bool FindCodeLibrary(const void* pCode, const void*& pBase, const char*& pszFile);
