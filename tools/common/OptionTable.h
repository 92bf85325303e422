// A tool's command line as one table: each row names an option, the value it takes with its range, and
// where the value goes; --help is printed from the same rows. The parsing itself is CLI11's.
//
// Numbers are strict: decimal digits only, a '-' only where the range holds negative numbers, and a
// decimal point and an exponent only for real numbers; nothing before or after them. "+5", " 5" and
// "0x10" are refused, and the message names the option and its range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace CLI {
class App;
}

// Where a real number may lie: from m_dMin (or above it, when m_bAboveMin) up to m_dMax.
struct CRealRange {
    double m_dMin;
    double m_dMax;
    bool m_bAboveMin;
};

class COptionTable {
public:
    // Checks one value's text and stores it: the message for a bad value, or an empty text.
    typedef std::function<std::string(const std::string&)> StoreFunction;

    COptionTable(const std::string& strProgram, const std::string& strAbout);
    ~COptionTable();
    COptionTable(const COptionTable&) = delete;
    COptionTable& operator=(const COptionTable&) = delete;

    // The rows added after this show under the heading in --help.
    COptionTable& Section(const std::string& strHeading);
    // The text after the options in --help.
    COptionTable& Footer(const std::string& strText);

    // A row's name is its long form, or a short form and the long one: "-p,--port". Other calls (Needs,
    // Given) name the row by its long form.
    // A switch: true when given. It takes no value.
    COptionTable& Flag(const char* pszName, bool& bTarget, const char* pszHelp);
    // A whole number from qwMin to qwMax, digits only; T must hold qwMax.
    template <class T>
    COptionTable& Unsigned(const char* pszName, const char* pszValue, T& target, uint64_t qwMin,
                           uint64_t qwMax, const char* pszHelp) {
        return Value(pszName, pszValue,
                     UnsignedStore(pszName, qwMin, qwMax,
                                   [&target](uint64_t qwValue) { target = static_cast<T>(qwValue); }),
                     pszHelp);
    }
    // A whole number from llMin to llMax, with a '-' for a negative one. Repeatable into a list: every
    // value given, in the order given.
    template <class T>
    COptionTable& Signed(const char* pszName, const char* pszValue, T& target, int64_t llMin, int64_t llMax,
                         const char* pszHelp) {
        return Value(pszName, pszValue,
                     SignedStore(pszName, llMin, llMax,
                                 [&target](int64_t llValue) { target = static_cast<T>(llValue); }),
                     pszHelp);
    }
    template <class T>
    COptionTable& SignedList(const char* pszName, const char* pszValue, std::vector<T>& targets,
                             int64_t llMin, int64_t llMax, const char* pszHelp) {
        return Value(pszName, pszValue,
                     SignedStore(pszName, llMin, llMax,
                                 [&targets](int64_t llValue) { targets.push_back(static_cast<T>(llValue)); }),
                     pszHelp);
    }
    // A plain decimal number (100, 0.25, 2e4) within the range.
    COptionTable& Real(const char* pszName, const char* pszValue, double& dTarget, const CRealRange& range,
                       const char* pszHelp);
    // A text that may not be empty.
    COptionTable& Text(const char* pszName, const char* pszValue, std::string& strTarget,
                       const char* pszHelp);
    // One of the words given. --help lists them after pszHelp ("; WHICH: a (the default), b or c", the
    // default being what strTarget holds now), as does the message for any other word.
    COptionTable& Choice(const char* pszName, const char* pszValue, std::string& strTarget,
                         const std::vector<std::string>& choices, const char* pszHelp);
    // Any value, checked and stored by fnStore. Given more than once, each is stored in the order given:
    // the last one wins for a plain value.
    COptionTable& Value(const char* pszName, const char* pszValue, StoreFunction fnStore,
                        const char* pszHelp);

    // The first option may be given only together with the other one / never together with it.
    COptionTable& Needs(const char* pszName, const char* pszOther);
    COptionTable& Excludes(const char* pszName, const char* pszOther);

    // Reads the arguments after the program name: "--name value" or "--name=value". False, with a message
    // that names the culprit, for a bad line. --help (-h) ends the reading with HelpAsked().
    bool Parse(const std::vector<std::string>& args, std::string& strError);
    bool HelpAsked() const { return m_bHelp; }
    // Whether the option was on the command line.
    bool Given(const char* pszName) const;
    std::string Help() const;

    // The checks of Unsigned and Signed, for a Value row that stores more than the number.
    static StoreFunction UnsignedStore(const char* pszName, uint64_t qwMin, uint64_t qwMax,
                                       std::function<void(uint64_t)> fnSet);
    static StoreFunction SignedStore(const char* pszName, int64_t llMin, int64_t llMax,
                                     std::function<void(int64_t)> fnSet);

private:
    std::unique_ptr<CLI::App> m_pApp;
    std::string m_strSection;
    std::set<std::string> m_flags;
    std::set<std::string> m_values;
    bool m_bHelp;
};

// Breaks the text at spaces into lines of at most nWidth characters (a longer word stays whole), as
// --help shows its texts.
std::string WrappedText(const std::string& strText, size_t nWidth);

// The strict readers themselves, for values that are parts of a larger text.
bool ReadUnsigned(const std::string& strText, uint64_t qwMax, uint64_t& qwValue);
bool ReadSigned(const std::string& strText, int64_t llMin, int64_t llMax, int64_t& llValue);
bool ReadReal(const std::string& strText, double& dValue);
