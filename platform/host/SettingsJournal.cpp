/*
 * Keeps one small text file per process, named by its process id, that tells how to undo a run's
 * change of settings. WriteSettingsJournal puts it in place, RemoveSettingsJournal deletes it, and
 * OrphanedSettingsJournals reads back those whose process has ended. Each of them works out the
 * folder afresh from the environment, so the variables behind it must not change between writing
 * and removing. Every line is a word followed by fields separated by blanks, with names, paths and
 * bytes in hex.
 */
#include "platform/host/SettingsJournal.h"
#include "platform/Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// ReadJournal compares the whole first line with this, so changing the text makes the journals
// already on disk unreadable.
const char kMagic[] = "velunor-run-settings 1";
const char kPrefix[] = "run-settings-";
const char kSuffix[] = ".journal";

uint32_t ThisProcess() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<uint32_t>(getpid());
#endif
}

bool ProcessLives(uint32_t dwPid) {
#if defined(_WIN32)
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwPid);
    if (hProcess == nullptr) {
        // Being denied access still proves that a process with this id exists.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD dwCode = 0;
    // Opening it is not proof enough: a process that has ended can still be opened while someone
    // holds a handle to it.
    const bool bLives = GetExitCodeProcess(hProcess, &dwCode) && dwCode == STILL_ACTIVE;
    CloseHandle(hProcess);
    return bLives;
#else
    // Signal 0 delivers nothing and only checks the target; EPERM means that it exists but belongs
    // to another user.
    return kill(static_cast<pid_t>(dwPid), 0) == 0 || errno == EPERM;
#endif
}

std::string JournalPath(const std::string& strFolder, uint32_t dwPid) {
    return (std::filesystem::path(strFolder) / (kPrefix + std::to_string(dwPid) + kSuffix)).string();
}

// Hex keeps blanks and line ends in a path or name from splitting a field: "a b" becomes 612062.
// Empty input becomes "-", as an empty field would vanish when read with >> and the next one would
// take its place.
std::string Hex(const std::string& strBytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string strHex;
    for (const char ch : strBytes) {
        // Through unsigned char, since a plain char may be negative and would index outside the
        // digits.
        strHex += kDigits[static_cast<unsigned char>(ch) >> 4];
        strHex += kDigits[static_cast<unsigned char>(ch) & 0x0F];
    }
    return strHex.empty() ? "-" : strHex;
}

bool FromHex(const std::string& strHex, std::string& strBytes) {
    strBytes.clear();
    if (strHex == "-") {
        return true;
    }
    if (strHex.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < strHex.size(); i += 2) {
        char* pszEnd = nullptr;
        const std::string strByte = strHex.substr(i, 2);
        const unsigned long ulByte = std::strtoul(strByte.c_str(), &pszEnd, 16);
        // strtoul stops at the first character that is no hex digit, so "6g" leaves pszEnd short
        // of the end and is refused.
        if (*pszEnd != '\0') {
            return false;
        }
        strBytes += static_cast<char>(ulByte);
    }
    return true;
}

// False for a wrong first line, bad hex or no usable pid; the journal may be half filled by then
// and must be dropped. Lines with an unknown first word are passed over.
bool ReadJournal(const std::string& strPath, CSettingsJournal& journal) {
    std::ifstream in(strPath, std::ios::binary);
    std::string strLine;
    if (!std::getline(in, strLine) || strLine != kMagic) {
        return false;
    }
    bool bPid = false;
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        std::string strWord, strA, strB, strC;
        fields >> strWord >> strA;
        if (strWord == "pid") {
            journal.m_dwPid = static_cast<uint32_t>(std::strtoul(strA.c_str(), nullptr, 10));
            // Zero is also what strtoul gives for text that is no number, and kill would take it
            // as the caller's own process group.
            bPid = journal.m_dwPid != 0;
        } else if (strWord == "folder") {
            if (!FromHex(strA, journal.m_strRunFolder)) {
                return false;
            }
        } else if (strWord == "key") {
            journal.m_bKeyExisted = strA == "present";
        } else if (strWord == "value") {
            // Name, type in decimal, bytes: "value 506f7274 4 800c0000" is a REG_DWORD named Port
            // holding 3200.
            fields >> strB >> strC;
            std::string strName, strBytes;
            if (!FromHex(strA, strName) || !FromHex(strC, strBytes)) {
                return false;
            }
            journal.m_earlier.push_back({strName,
                                         static_cast<uint32_t>(std::strtoul(strB.c_str(), nullptr, 10)),
                                         std::vector<unsigned char>(strBytes.begin(), strBytes.end())});
        }
    }
    return bPid;
}

} // namespace

std::string SettingsJournalFolder() {
    const char* pszOwn = std::getenv("VELUNOR_STATE_DIR");
    if (pszOwn != nullptr && *pszOwn != '\0') {
        return pszOwn;
    }
#if defined(_WIN32)
    const char* pszLocal = std::getenv("LOCALAPPDATA");
    return pszLocal != nullptr && *pszLocal != '\0' ? std::string(pszLocal) + "\\VelunorVC" : std::string();
#else
    const char* pszState = std::getenv("XDG_STATE_HOME");
    // Only an absolute path counts, here and for HOME; a relative one would move the journals with
    // the current folder.
    if (pszState != nullptr && *pszState == '/') {
        return std::string(pszState) + "/velunor";
    }
    const char* pszHome = std::getenv("HOME");
    return pszHome != nullptr && *pszHome == '/' ? std::string(pszHome) + "/.local/state/velunor"
                                                 : std::string();
#endif
}

bool WriteSettingsJournal(const CSettingsJournal& journal, std::string& strError) {
    const std::string strFolder = SettingsJournalFolder();
    if (strFolder.empty()) {
        strError = "no folder for the journal (set VELUNOR_STATE_DIR or HOME)";
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(strFolder, error);
    if (error) {
        strError = "cannot make the folder " + strFolder + ": " + error.message();
        return false;
    }
    const std::string strPath = JournalPath(strFolder, ThisProcess());
    // This name does not end in kSuffix, so OrphanedSettingsJournals never picks up a file that is
    // still being written.
    const std::string strNew = strPath + ".new";
    {
        std::ofstream out(strNew, std::ios::binary | std::ios::trunc);
        // The id comes from the running process, so m_dwPid of the journal passed in is not used.
        out << kMagic << "\npid " << ThisProcess() << "\n";
        if (!journal.m_strRunFolder.empty()) {
            out << "folder " << Hex(journal.m_strRunFolder) << "\n";
        }
        out << "key " << (journal.m_bKeyExisted ? "present" : "absent") << "\n";
        for (const CSettingValue& value : journal.m_earlier) {
            out << "value " << Hex(value.strName) << " " << value.dwType << " "
                << Hex(std::string(value.bytes.begin(), value.bytes.end())) << "\n";
        }
        // Flushed before the check, as a full disk may show only when the buffer is written out.
        out.flush();
        if (!out) {
            // Saved first, because building the message may change errno.
            const int iError = errno;
            strError = "cannot write " + strNew + ": " + std::strerror(iError);
            out.close();
            std::remove(strNew.c_str());
            return false;
        }
    }
    // The block above has closed the stream by now, which Windows needs before it renames a file.
    // An earlier journal of this process is replaced.
    std::filesystem::rename(strNew, strPath, error);
    if (error) {
        strError = "cannot write " + strPath + ": " + error.message();
        std::remove(strNew.c_str());
        return false;
    }
    return true;
}

void RemoveSettingsJournal() {
    const std::string strFolder = SettingsJournalFolder();
    if (!strFolder.empty()) {
        std::remove(JournalPath(strFolder, ThisProcess()).c_str());
    }
}

// Deletes nothing: the path is handed back so that the caller can remove the file after undoing
// the change. An error while listing ends the search with what was found so far.
std::vector<std::pair<std::string, CSettingsJournal>> OrphanedSettingsJournals() {
    std::vector<std::pair<std::string, CSettingsJournal>> orphans;
    const std::string strFolder = SettingsJournalFolder();
    std::error_code error;
    if (strFolder.empty() || !std::filesystem::is_directory(strFolder, error)) {
        return orphans;
    }
    for (std::filesystem::directory_iterator it(strFolder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string strName = it->path().filename().string();
        const size_t nPrefix = std::strlen(kPrefix), nSuffix = std::strlen(kSuffix);
        // The <= asks for at least one character between prefix and suffix, which also keeps the
        // two comparisons from overlapping.
        if (strName.size() <= nPrefix + nSuffix || strName.compare(0, nPrefix, kPrefix) != 0 ||
            strName.compare(strName.size() - nSuffix, nSuffix, kSuffix) != 0) {
            continue;
        }
        CSettingsJournal journal;
        // ReadJournal has to come first, since it fills in the pid that the other two tests look
        // at.
        if (!ReadJournal(it->path().string(), journal) || journal.m_dwPid == ThisProcess() ||
            ProcessLives(journal.m_dwPid)) {
            continue;
        }
        orphans.emplace_back(it->path().string(), journal);
    }
    return orphans;
}
