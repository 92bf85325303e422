// Lets a test see the arguments of a system call that the program's own code makes: on Windows, the
// program's import table entry for the function is pointed at a replacement. Elsewhere there is no import
// table to patch, and the tests use the POSIX stand-ins' own checks instead. For tests only.
#pragma once

// Points this program's import of pszFunction from pszLibrary (for example "advapi32.dll") at
// pfnReplacement and gives the entry's previous target in *ppfnPrevious. False when the program imports
// no such function, or on a platform without import tables.
bool ReplaceImportedFunction(const char* pszLibrary, const char* pszFunction, void* pfnReplacement,
                             void** ppfnPrevious);
