/*
 * Keeps one table that pairs each word with its report; the word list and the lookup both walk it,
 * so they cannot disagree.
 */
#include "tools/velunor-host/ParameterReport.h"

const std::vector<CParameterReportWord>& ParameterReportWords() {
    static const std::vector<CParameterReportWord> words = {
        {"every", EParameterReport::kEvery},
        {"changes", EParameterReport::kChanges},
        {"none", EParameterReport::kNone},
    };
    return words;
}

std::vector<std::string> ParameterReportWordList() {
    std::vector<std::string> words;
    for (const CParameterReportWord& word : ParameterReportWords()) {
        words.push_back(word.m_pszWord);
    }
    return words;
}

// Matches the whole word, case included. Without a match eReport keeps the value the caller gave
// it.
bool ParameterReportOf(const std::string& strWord, EParameterReport& eReport) {
    for (const CParameterReportWord& word : ParameterReportWords()) {
        if (strWord == word.m_pszWord) {
            eReport = word.m_eReport;
            return true;
        }
    }
    return false;
}
