/*
 * Stores an optional name, cut to fit and always zero-terminated.
 */
#include "support/Brennik.h"

#include <cstring>

CSWMRG::CSWMRG(const char* pszName) : m_szName() {
    if (pszName != nullptr) {
        std::strncpy(m_szName, pszName, sizeof(m_szName) - 1);
    }
}

CSWMRG::~CSWMRG() = default;
