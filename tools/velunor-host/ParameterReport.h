// --parameters: which of the module's parameter updates velunor-host shows. Its words are listed once,
// here: the command line, --help (and so the man page and the completion) take them from this list.
#pragma once

#include <string>
#include <vector>

// Every update, only the entries whose bits changed since they were last shown, or none.
enum class EParameterReport { kEvery, kChanges, kNone };

struct CParameterReportWord {
    const char* m_pszWord;
    EParameterReport m_eReport;
};

// The words in the order --help gives them, the default first.
const std::vector<CParameterReportWord>& ParameterReportWords();
std::vector<std::string> ParameterReportWordList();
// False for a word that is not in the list.
bool ParameterReportOf(const std::string& strWord, EParameterReport& eReport);
