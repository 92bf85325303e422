// The page, its scripts and the chart library, built into the program: the view needs no file and no
// network at run time.
#pragma once

#include <cstddef>

struct CEmbeddedFile {
    const char* m_pszPath; // as requested, from the root: "/index.html"
    const unsigned char* m_pbyData;
    size_t m_nSize;
};

// Defined by the source that the build generates from tools/web/page and the chart library.
const CEmbeddedFile* WebPageFiles(size_t& nCount);
