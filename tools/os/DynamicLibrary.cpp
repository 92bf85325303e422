#include "tools/os/DynamicLibrary.h"
#include "platform/Platform.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

CDynamicLibrary::CDynamicLibrary(const std::string& strPath) {
    Open(strPath);
}

CDynamicLibrary::~CDynamicLibrary() {
    Close();
}

bool CDynamicLibrary::Open(const std::string& strPath) {
    Close();
#if defined(_WIN32)
    m_pHandle = reinterpret_cast<void*>(LoadLibraryA(strPath.c_str()));
    if (m_pHandle == nullptr) {
        m_strError = "LoadLibraryA(" + strPath + ") failed with error " + std::to_string(GetLastError());
    }
#else
    m_pHandle = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_pHandle == nullptr) {
        const char* pszError = dlerror();
        m_strError = pszError != nullptr ? pszError : ("dlopen(" + strPath + ") failed");
    }
#endif
    return m_pHandle != nullptr;
}

void CDynamicLibrary::Close() {
    if (m_pHandle == nullptr) {
        return;
    }
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(m_pHandle));
#else
    dlclose(m_pHandle);
#endif
    m_pHandle = nullptr;
}

void* CDynamicLibrary::Symbol(const char* pszName) const {
    if (m_pHandle == nullptr) {
        m_strError = "no library loaded";
        return nullptr;
    }
#if defined(_WIN32)
    void* pSymbol = reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(m_pHandle), pszName));
#else
    void* pSymbol = dlsym(m_pHandle, pszName);
#endif
    if (pSymbol == nullptr) {
        m_strError = std::string("no export named ") + pszName;
    }
    return pSymbol;
}

std::string CDynamicLibrary::FileName(const std::string& strBase) {
#if defined(_WIN32)
    return strBase + ".dll";
#else
    return "lib" + strBase + ".so";
#endif
}

std::string CDynamicLibrary::ExecutableFolder() {
#if defined(_WIN32)
    char szPath[MAX_PATH] = {0};
    const DWORD dwLength = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string strPath(szPath, dwLength);
    const size_t nSlash = strPath.find_last_of("\\/");
    return nSlash == std::string::npos ? std::string(".\\") : strPath.substr(0, nSlash + 1);
#else
    char szPath[PATH_MAX] = {0};
    const ssize_t nLength = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (nLength <= 0) {
        return "./";
    }
    std::string strPath(szPath, static_cast<size_t>(nLength));
    return strPath.substr(0, strPath.find_last_of('/') + 1);
#endif
}
