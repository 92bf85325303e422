#include "tools/settings/SettingsJournal.h"
#include "tools/os/PrivateFolder.h"
#include "tools/os/StateFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

const char kMagic[] = "velunor-run-settings 1";
const char kPrefix[] = "run-settings-";
const char kSuffix[] = ".journal";

// run-settings-PID-RUNID.journal; older versions named it run-settings-PID.journal.
std::string JournalName(const CRunIdentity& run) {
    return kPrefix + std::to_string(run.m_dwPid) + "-" + run.m_strRunId + kSuffix;
}

bool IsJournalName(const std::string& strName) {
    const size_t nPrefix = std::strlen(kPrefix), nSuffix = std::strlen(kSuffix);
    return strName.size() > nPrefix + nSuffix && strName.compare(0, nPrefix, kPrefix) == 0 &&
           strName.compare(strName.size() - nSuffix, nSuffix, kSuffix) == 0;
}

std::string Hex(const std::string& strBytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string strHex;
    for (const char ch : strBytes) {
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
    if (strHex.empty() || strHex.size() % 2 != 0 ||
        strHex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    for (size_t i = 0; i < strHex.size(); i += 2) {
        strBytes += static_cast<char>(std::strtoul(strHex.substr(i, 2).c_str(), nullptr, 16));
    }
    return true;
}

bool FromDecimal(const std::string& strText, uint64_t& qwValue) {
    if (strText.empty() || strText.size() > 20 ||
        strText.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    qwValue = std::strtoull(strText.c_str(), nullptr, 10);
    return true;
}

uint64_t NowMicroseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

std::string JournalText(const CSettingsJournal& journal) {
    std::ostringstream out;
    out << kMagic << "\npid " << journal.m_run.m_dwPid << "\nrun " << journal.m_run.m_strRunId << "\nstarted "
        << journal.m_run.m_qwStarted << "\nwritten " << journal.m_qwWritten << "\n";
    if (!journal.m_strRunFolder.empty()) {
        out << "folder " << Hex(journal.m_strRunFolder) << "\n";
    }
    if (journal.m_bFolderKnown) {
        out << "folder-id " << journal.m_qwFolderDevice << " " << journal.m_qwFolderInode << "\n";
    }
    out << "key " << (journal.m_bKeyExisted ? "present" : "absent") << "\n";
    for (const CSettingValue& value : journal.m_earlier) {
        out << "value " << Hex(value.strName) << " " << value.dwType << " "
            << Hex(std::string(value.bytes.begin(), value.bytes.end())) << "\n";
    }
    return out.str();
}

// One line after the first; words it does not know are left for later versions.
bool ReadJournalLine(const std::string& strLine, CSettingsJournal& journal) {
    std::istringstream fields(strLine);
    std::string strWord, strA, strB, strC;
    fields >> strWord >> strA >> strB >> strC;
    uint64_t qwA = 0, qwB = 0;
    if (strWord == "pid") {
        if (!FromDecimal(strA, qwA) || qwA == 0 || qwA > 0xFFFFFFFFu) {
            return false;
        }
        journal.m_run.m_dwPid = static_cast<uint32_t>(qwA);
        return true;
    }
    if (strWord == "run") {
        journal.m_run.m_strRunId = strA;
        return !strA.empty();
    }
    if (strWord == "started") {
        return FromDecimal(strA, journal.m_run.m_qwStarted);
    }
    if (strWord == "written") {
        return FromDecimal(strA, journal.m_qwWritten);
    }
    if (strWord == "folder") {
        return FromHex(strA, journal.m_strRunFolder);
    }
    if (strWord == "folder-id") {
        journal.m_bFolderKnown =
            FromDecimal(strA, journal.m_qwFolderDevice) && FromDecimal(strB, journal.m_qwFolderInode);
        return journal.m_bFolderKnown;
    }
    if (strWord == "key") {
        journal.m_bKeyExisted = strA == "present";
        return strA == "present" || strA == "absent";
    }
    if (strWord == "value") {
        std::string strName, strBytes;
        if (!FromHex(strA, strName) || !FromDecimal(strB, qwB) || qwB > 0xFFFFFFFFu ||
            !FromHex(strC, strBytes)) {
            return false;
        }
        journal.m_earlier.push_back({strName, static_cast<uint32_t>(qwB),
                                     std::vector<unsigned char>(strBytes.begin(), strBytes.end())});
    }
    return true;
}

bool ParseJournal(const std::string& strText, CSettingsJournal& journal) {
    std::istringstream in(strText);
    std::string strLine;
    if (!std::getline(in, strLine) || strLine != kMagic) {
        return false;
    }
    while (std::getline(in, strLine)) {
        if (!ReadJournalLine(strLine, journal)) {
            return false;
        }
    }
    return journal.m_run.m_dwPid != 0;
}

std::string InFolder(const std::string& strFolder, const std::string& strName) {
    return (std::filesystem::path(strFolder) / strName).string();
}

// Whether the run that wrote the journal is gone for good.
bool IsLeftBehind(const CSettingsJournal& journal, const CRunIdentity& self) {
    if (!journal.m_run.m_strRunId.empty() && journal.m_run.m_strRunId == self.m_strRunId) {
        return false; // this very run's
    }
    // A process with self's pid is self: the one that wrote the journal has ended.
    return journal.m_run.m_dwPid == self.m_dwPid || !RunMayLive(journal.m_run);
}

} // namespace

std::string SettingsJournalFolder() {
    const char* pszOwn = std::getenv("VELUNOR_STATE_DIR");
    if (pszOwn != nullptr && *pszOwn != '\0') {
        return pszOwn;
    }
    return UserStateFolder();
}

bool WriteSettingsJournal(const CSettingsJournal& journal, std::string& strError) {
    const std::string strFolder = SettingsJournalFolder();
    if (strFolder.empty()) {
        strError = "no folder for the journal (set VELUNOR_STATE_DIR or HOME)";
        return false;
    }
    if (ThisRun().m_strRunId.empty()) {
        strError = "the system gives no random bytes to name this run by";
        return false;
    }
    CPrivateFolder folder;
    if (folder.Open(strFolder, true, strError) != CPrivateFolder::kOpen) {
        return false;
    }
    CSettingsJournal written = journal;
    written.m_run = ThisRun();
    written.m_qwWritten = NowMicroseconds();
    const std::string strText = JournalText(written);
    if (strText.size() > kMaxSettingsJournalBytes) {
        strError =
            "the settings to keep take more than " + std::to_string(kMaxSettingsJournalBytes) + " bytes";
        return false;
    }
    return folder.WriteNewFile(JournalName(written.m_run), strText, strError);
}

void RemoveSettingsJournal() {
    CPrivateFolder folder;
    std::string strError;
    if (folder.Open(SettingsJournalFolder(), false, strError) == CPrivateFolder::kOpen) {
        folder.Remove(JournalName(ThisRun()));
    }
}

CLeftJournals FindLeftSettingsJournals(const CRunIdentity& self) {
    CLeftJournals left;
    const std::string strFolder = SettingsJournalFolder();
    CPrivateFolder folder;
    std::string strError;
    const CPrivateFolder::EOpen eOpen =
        strFolder.empty() ? CPrivateFolder::kMissing : folder.Open(strFolder, false, strError);
    if (eOpen == CPrivateFolder::kUnsafe) {
        left.m_notes.push_back(strError +
                               "; the journals of earlier runs there are not read and none is kept "
                               "there (make it yours alone, or set VELUNOR_STATE_DIR to a folder "
                               "of your own)");
    }
    if (eOpen != CPrivateFolder::kOpen) {
        return left;
    }
    for (const std::string& strName : folder.Names()) {
        if (!IsJournalName(strName)) {
            continue;
        }
        std::string strText;
        CSettingsJournal journal;
        if (!folder.ReadSmallFile(strName, kMaxSettingsJournalBytes, strText, strError)) {
            left.m_notes.push_back("the journal " + InFolder(strFolder, strName) + " cannot be used (" +
                                   strError + "): it is left as it is");
        } else if (!ParseJournal(strText, journal)) {
            left.m_notes.push_back("the file " + InFolder(strFolder, strName) +
                                   " is no journal of this tool: it is left as it is");
        } else if (IsLeftBehind(journal, self)) {
            left.m_journals.emplace_back(strName, journal);
        }
    }
    std::stable_sort(left.m_journals.begin(), left.m_journals.end(), [](const auto& a, const auto& b) {
        return a.second.m_qwWritten > b.second.m_qwWritten;
    });
    return left;
}

void RemoveLeftSettingsJournal(const std::string& strName) {
    CPrivateFolder folder;
    std::string strError;
    if (IsJournalName(strName) &&
        folder.Open(SettingsJournalFolder(), false, strError) == CPrivateFolder::kOpen) {
        folder.Remove(strName);
    }
}
