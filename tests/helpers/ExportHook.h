// Lets a test stand in for a function that libraries loaded from now on import: on Windows, the exporting
// library's export table entry is pointed at a replacement, so the loader binds every later import of it
// there (libraries loaded already keep what they were bound to). Elsewhere there is no export table to
// patch. For tests only.
#pragma once

// Points pszLibrary's (for example "msvcrt.dll", loaded already) export of pszFunction at pfnReplacement
// and gives the entry's previous target in *ppfnPrevious; the same call with that target puts it back.
// False when the library is not loaded, exports no such function, the replacement lies out of the
// entry's reach, or on a platform without export tables.
bool ReplaceExportedFunction(const char* pszLibrary, const char* pszFunction, void* pfnReplacement,
                             void** ppfnPrevious);
