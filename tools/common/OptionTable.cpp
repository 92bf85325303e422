#include "tools/common/OptionTable.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Up to ten significant digits without trailing zeros, so that limits read naturally in messages:
// 100 and 0.25, not 100.000000.
std::string Number(double dValue) {
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%.10g", dValue);
    return szText;
}

// "-p,--port" is named by its long form in messages.
std::string LongName(const char* pszName) {
    const std::string strName = pszName;
    const size_t nComma = strName.rfind(',');
    return nComma == std::string::npos ? strName : strName.substr(nComma + 1);
}

// Each name of a row: "-p,--port" gives "-p" and "--port".
std::vector<std::string> Names(const char* pszName) {
    std::vector<std::string> names;
    std::string strName = pszName;
    // Each pass cuts the text up to and including the first comma; what is left after the last
    // comma is added below the loop. A name without a comma skips the loop.
    for (size_t nComma; (nComma = strName.find(',')) != std::string::npos; strName.erase(0, nComma + 1)) {
        names.push_back(strName.substr(0, nComma));
    }
    names.push_back(strName);
    return names;
}

// For "-p,--port" and the value abc: --port wants a whole number from 1 to 100, not 'abc'.
std::string Refusal(const char* pszName, const std::string& strWanted, const std::string& strValue) {
    return LongName(pszName) + " wants " + strWanted + ", not '" + strValue + "'";
}

// The option column and the whole width; the difference, 74 columns, is what the description is
// wrapped to.
const size_t kNameColumns = 26;
const size_t kHelpColumns = 100;

// --help as the tools print it: each row's value name beside the option, then its text wrapped to the
// width of a terminal, with what the option needs or excludes said in words.
class CHelpFormatter : public CLI::Formatter {
public:
    CHelpFormatter() { column_width(kNameColumns); }

    std::string make_option_opts(const CLI::Option* pOption) const override {
        // A type size of 0 marks a flag, which has no value name to show.
        return pOption->get_type_size() != 0 ? " " + pOption->get_type_name() : "";
    }

    std::string make_option_desc(const CLI::Option* pOption) const override {
        std::string strText = pOption->get_description();
        for (const CLI::Option* pOther : pOption->get_needs()) {
            strText += " (needs " + pOther->get_name() + ")";
        }
        for (const CLI::Option* pOther : pOption->get_excludes()) {
            strText += " (not with " + pOther->get_name() + ")";
        }
        return WrappedText(strText, kHelpColumns - kNameColumns);
    }
};

} // namespace

std::string WrappedText(const std::string& strText, size_t nWidth) {
    std::string strOut;
    size_t nLine = 0;
    size_t nStart = 0;
    while (nStart < strText.size()) {
        size_t nEnd = strText.find(' ', nStart);
        nEnd = nEnd == std::string::npos ? strText.size() : nEnd;
        const size_t nWord = nEnd - nStart;
        if (nLine != 0 && nLine + 1 + nWord > nWidth) {
            strOut += '\n';
            nLine = 0;
        } else if (nLine != 0) {
            strOut += ' ';
            ++nLine;
        }
        strOut.append(strText, nStart, nWord);
        nLine += nWord;
        nStart = nEnd + 1;
    }
    return strOut;
}

bool ReadUnsigned(const std::string& strText, uint64_t qwMax, uint64_t& qwValue) {
    if (strText.empty()) {
        return false;
    }
    uint64_t qwResult = 0;
    for (const char ch : strText) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        const uint64_t qwDigit = static_cast<uint64_t>(ch - '0');
        if (qwResult > (qwMax - qwDigit) / 10) {
            return false;
        }
        qwResult = qwResult * 10 + qwDigit;
    }
    // Written only on success: after a refusal the caller's value is unchanged.
    qwValue = qwResult;
    return true;
}

bool ReadSigned(const std::string& strText, int64_t llMin, int64_t llMax, int64_t& llValue) {
    // A lone "-" leaves an empty text for ReadUnsigned, which refuses it; "--5" fails there on the
    // second sign.
    const bool bNegative = !strText.empty() && strText[0] == '-';
    uint64_t qwMagnitude = 0;
    // The magnitude's limit: -llMin computed without overflowing at INT64_MIN.
    const uint64_t qwLimit = bNegative ? (llMin < 0 ? static_cast<uint64_t>(-(llMin + 1)) + 1 : 0)
                                       : (llMax > 0 ? static_cast<uint64_t>(llMax) : 0);
    if (!ReadUnsigned(bNegative ? strText.substr(1) : strText, qwLimit, qwMagnitude)) {
        return false;
    }
    // The magnitude of INT64_MIN, 9223372036854775808, does not fit int64_t, so one is taken off
    // before the cast and again after the negation. Zero goes separately because 0 - 1 would wrap;
    // "-0" therefore reads as 0.
    const int64_t llResult = bNegative ? (qwMagnitude == 0 ? 0 : -static_cast<int64_t>(qwMagnitude - 1) - 1)
                                       : static_cast<int64_t>(qwMagnitude);
    // The magnitude's limit covers only one end of the range. With 5 to 20, "3" passes the reader
    // above and is refused here.
    if (llResult < llMin || llResult > llMax) {
        return false;
    }
    llValue = llResult;
    return true;
}

bool ReadReal(const std::string& strText, double& dValue) {
    // digits [. digits] [e [sign] digits], with at least one digit before the exponent.
    size_t i = 0;
    size_t nDigits = 0;
    // Moves the shared position i past a run of digits and returns the run's length, which may be
    // 0.
    const auto digits = [&] {
        const size_t nStart = i;
        while (i < strText.size() && strText[i] >= '0' && strText[i] <= '9') {
            ++i;
        }
        return i - nStart;
    };
    nDigits += digits();
    if (i < strText.size() && strText[i] == '.') {
        ++i;
        nDigits += digits();
    }
    // The digits on both sides of the point are counted together, so "5." and ".5" pass, while "."
    // and "e5" do not.
    if (nDigits == 0) {
        return false;
    }
    if (i < strText.size() && (strText[i] == 'e' || strText[i] == 'E')) {
        ++i;
        if (i < strText.size() && (strText[i] == '+' || strText[i] == '-')) {
            ++i;
        }
        // An exponent mark must be followed by digits: "2e" and "2e+" are refused.
        if (digits() == 0) {
            return false;
        }
    }
    // Anything left over, such as the x of "5x" or a trailing space, refuses the whole text.
    if (i != strText.size()) {
        return false;
    }
    // The text is plain decimal by now, which strtod reads the same in every locale the tools run in.
    const double dResult = std::strtod(strText.c_str(), nullptr);
    // Well-formed text can still be too large for a double: "1e999" becomes infinity.
    if (!std::isfinite(dResult)) {
        return false;
    }
    dValue = dResult;
    return true;
}

COptionTable::COptionTable(const std::string& strProgram, const std::string& strAbout)
    : m_pApp(std::make_unique<CLI::App>(strAbout, strProgram)), m_bHelp(false) {
    m_pApp->set_help_flag("-h,--help", "show this help and exit");
    // Unknown words are left over rather than refused by CLI11, so that the message can name the first.
    m_pApp->allow_extras();
    m_pApp->formatter(std::make_shared<CHelpFormatter>());
}

// Defined here because deleting the CLI::App needs its full type, and the header only declares it.
COptionTable::~COptionTable() = default;

COptionTable& COptionTable::Section(const std::string& strHeading) {
    // Stays in force until the next call. While it is empty, rows keep CLI11's default group.
    m_strSection = strHeading;
    return *this;
}

COptionTable& COptionTable::Footer(const std::string& strText) {
    m_pApp->footer(strText);
    return *this;
}

COptionTable& COptionTable::Flag(const char* pszName, bool& bTarget, const char* pszHelp) {
    CLI::Option* pOption = m_pApp->add_flag(pszName, bTarget, pszHelp);
    if (!m_strSection.empty()) {
        pOption->group(m_strSection);
    }
    // Every spelling is recorded, so that Parse() can recognise the flag in "--name=value" by a
    // plain lookup.
    for (const std::string& strName : Names(pszName)) {
        m_flags.insert(strName);
    }
    return *this;
}

COptionTable& COptionTable::Value(const char* pszName, const char* pszValue, StoreFunction fnStore,
                                  const char* pszHelp) {
    // Every value given is checked and stored in the order given, so the last one of a plain value counts
    // and a list gets them all.
    const CLI::callback_t fnCallback = [fnStore](const CLI::results_t& results) {
        for (const std::string& strValue : results) {
            const std::string strError = fnStore(strValue);
            if (!strError.empty()) {
                // CLI11 runs this callback during parse(), so Parse() catches the error as a
                // CLI::ParseError. Values ahead of the bad one have already been stored.
                throw CLI::ValidationError(strError);
            }
        }
        return true;
    };
    CLI::Option* pOption = m_pApp->add_option(pszName, fnCallback, pszHelp);
    // Each occurrence takes exactly one value and leaves the words after it alone. TakeAll permits
    // repeats and hands the callback all the values; CLI11's default policy would refuse a second
    // one.
    pOption->type_name(pszValue)->type_size(1)->expected(1)->multi_option_policy(
        CLI::MultiOptionPolicy::TakeAll);
    if (!m_strSection.empty()) {
        pOption->group(m_strSection);
    }
    for (const std::string& strName : Names(pszName)) {
        m_values.insert(strName);
    }
    return *this;
}

COptionTable::StoreFunction COptionTable::UnsignedStore(const char* pszName, uint64_t qwMin, uint64_t qwMax,
                                                        std::function<void(uint64_t)> fnSet) {
    const std::string strWanted =
        "a whole number from " + std::to_string(qwMin) + " to " + std::to_string(qwMax);
    // pszName is kept as a pointer, not copied, so the name must outlive the table, as a string
    // literal does. The wanted text is built once and copied in.
    return [pszName, qwMin, qwMax, fnSet, strWanted](const std::string& strValue) {
        uint64_t qwValue = 0;
        // ReadUnsigned takes no minimum, so the lower end is tested here.
        if (!ReadUnsigned(strValue, qwMax, qwValue) || qwValue < qwMin) {
            return Refusal(pszName, strWanted, strValue);
        }
        fnSet(qwValue);
        return std::string();
    };
}

COptionTable::StoreFunction COptionTable::SignedStore(const char* pszName, int64_t llMin, int64_t llMax,
                                                      std::function<void(int64_t)> fnSet) {
    const std::string strWanted =
        "a whole number from " + std::to_string(llMin) + " to " + std::to_string(llMax);
    return [pszName, llMin, llMax, fnSet, strWanted](const std::string& strValue) {
        int64_t llValue = 0;
        // Both ends of the range are tested inside ReadSigned, so no further check is needed
        // before fnSet.
        if (!ReadSigned(strValue, llMin, llMax, llValue)) {
            return Refusal(pszName, strWanted, strValue);
        }
        fnSet(llValue);
        return std::string();
    };
}

COptionTable& COptionTable::Real(const char* pszName, const char* pszValue, double& dTarget,
                                 const CRealRange& range, const char* pszHelp) {
    const std::string strWanted =
        range.m_bAboveMin ? "a number above " + Number(range.m_dMin) + ", up to " + Number(range.m_dMax)
                          : "a number from " + Number(range.m_dMin) + " to " + Number(range.m_dMax);
    return Value(
        pszName, pszValue,
        [pszName, &dTarget, range, strWanted](const std::string& strValue) {
            double dValue = 0;
            // The text is read first; if that fails, the comparisons are skipped. For a range
            // above 0 up to 10, "0" is refused and "10" accepted, while without m_bAboveMin "0"
            // would pass too.
            const bool bInRange = ReadReal(strValue, dValue) && dValue <= range.m_dMax &&
                                  (range.m_bAboveMin ? dValue > range.m_dMin : dValue >= range.m_dMin);
            if (!bInRange) {
                return Refusal(pszName, strWanted, strValue);
            }
            dTarget = dValue;
            return std::string();
        },
        pszHelp);
}

COptionTable& COptionTable::Text(const char* pszName, const char* pszValue, std::string& strTarget,
                                 const char* pszHelp) {
    return Value(
        pszName, pszValue,
        [pszName, &strTarget](const std::string& strValue) {
            // Meant for an empty argument given as the value; "--name=" with nothing behind it is
            // already stopped in Parse().
            if (strValue.empty()) {
                return LongName(pszName) + " wants a value that is not empty";
            }
            strTarget = strValue;
            return std::string();
        },
        pszHelp);
}

COptionTable& COptionTable::Choice(const char* pszName, const char* pszValue, std::string& strTarget,
                                   const std::vector<std::string>& choices, const char* pszHelp) {
    std::string strWanted;
    std::string strHelp = std::string(pszHelp) + "; " + pszValue + ": ";
    for (size_t i = 0; i < choices.size(); ++i) {
        const char* pszBetween = i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ";
        strWanted += pszBetween + choices[i];
        // What the target holds before the command line is read is the default.
        strHelp += pszBetween + choices[i] + (choices[i] == strTarget ? " (the default)" : "");
    }
    return Value(
        pszName, pszValue,
        [pszName, &strTarget, choices, strWanted](const std::string& strValue) {
            if (std::find(choices.begin(), choices.end(), strValue) == choices.end()) {
                return Refusal(pszName, strWanted, strValue);
            }
            strTarget = strValue;
            return std::string();
        },
        strHelp.c_str());
}

COptionTable& COptionTable::Needs(const char* pszName, const char* pszOther) {
    // Both rows must already be in the table: get_option throws for a name it does not know, and
    // that happens outside the try block in Parse().
    m_pApp->get_option(pszName)->needs(m_pApp->get_option(pszOther));
    return *this;
}

COptionTable& COptionTable::Excludes(const char* pszName, const char* pszOther) {
    m_pApp->get_option(pszName)->excludes(m_pApp->get_option(pszOther));
    return *this;
}

// Runs its own checks first, then CLI11, then looks for leftover words. The first error found ends
// it, so "--help --port" reports the missing value of --port instead of showing the help. Targets
// may already have been written when it returns false.
bool COptionTable::Parse(const std::vector<std::string>& args, std::string& strError) {
    m_bHelp = false;
    // What CLI11 would say in its own words, said as the tools say it.
    for (const std::string& strArg : args) {
        const size_t nEquals = strArg.find('=');
        // Only long names joined to a value are looked at; short forms are left to CLI11.
        if (strArg.compare(0, 2, "--") != 0 || nEquals == std::string::npos) {
            continue;
        }
        const std::string strName = strArg.substr(0, nEquals);
        if (m_flags.count(strName) != 0) {
            strError = strName + " takes no value";
            return false;
        }
        // The '=' is the last character, as in "--port=".
        if (m_values.count(strName) != 0 && nEquals + 1 == strArg.size()) {
            strError = strName + " needs a value";
            return false;
        }
    }
    // A value option as the last word has nothing after it to take.
    if (!args.empty() && m_values.count(args.back()) != 0) {
        strError = args.back() + " needs a value";
        return false;
    }
    // CLI11's parse of a vector takes the arguments from its back, so they go in reversed.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        m_pApp->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // Asking for help counts as success, so the caller must look at HelpAsked() before using
        // the targets.
        m_bHelp = true;
        return true;
    } catch (const CLI::ParseError& error) {
        // Either a store function's refusal or CLI11's own wording, for instance for a broken
        // Needs or Excludes rule.
        strError = error.what();
        return false;
    }
    // The words no row claimed, kept thanks to allow_extras(). For "--prot 80" both are left over,
    // and the message names --prot, the first.
    const std::vector<std::string> remaining = m_pApp->remaining();
    if (!remaining.empty()) {
        const std::string& strFirst = remaining.front();
        strError = (strFirst.compare(0, 1, "-") == 0 ? "unknown option '" : "unexpected argument '") +
                   strFirst + "'";
        return false;
    }
    return true;
}

bool COptionTable::Given(const char* pszName) const {
    // Meaningful after Parse(). The name must belong to a row, since get_option throws for an
    // unknown one.
    return m_pApp->get_option(pszName)->count() != 0;
}

std::string COptionTable::Help() const {
    return m_pApp->help();
}
