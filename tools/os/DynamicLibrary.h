// Loads a library at run time the way a host loads a sensor module: LoadLibraryA on Windows, dlopen
// elsewhere.
#pragma once

#include <string>

class CDynamicLibrary {
public:
    CDynamicLibrary() = default;
    explicit CDynamicLibrary(const std::string& strPath);
    ~CDynamicLibrary();
    CDynamicLibrary(const CDynamicLibrary&) = delete;
    CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;

    bool Open(const std::string& strPath);
    void Close();
    bool IsLoaded() const { return m_pHandle != nullptr; }
    // The address of an exported name, or null.
    void* Symbol(const char* pszName) const;
    // Why the last Open or Symbol failed.
    const std::string& Error() const { return m_strError; }

    // The file name of a library called strBase on this platform: "VelunorVC" -> VelunorVC.dll /
    // libVelunorVC.so.
    static std::string FileName(const std::string& strBase);
    // The folder of the running program, with a trailing separator.
    static std::string ExecutableFolder();

    template <class T> T Function(const char* pszName) const { return reinterpret_cast<T>(Symbol(pszName)); }

private:
    void* m_pHandle = nullptr;
    mutable std::string m_strError;
};
