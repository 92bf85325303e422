// The settings of one run of a tool and their journal, in this process, as the next run meets them: what
// the journal's writer writes the next run puts back, whatever pid that run has; and a journal folder that
// others can reach, or a file there that is no journal, never makes the tool touch what is not its own.
#include "tools/settings/RunSettings.h"
#include "tests/helpers/TempPath.h"
#include "tests/system/HostFixture.h"
#include "tools/os/ChildProcess.h"
#include "tools/os/Environment.h"
#include "tools/os/RunIdentity.h"
#include "tools/settings/SettingsDescription.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

std::string Hex(const std::string& strBytes) {
    std::string strHex;
    for (const char ch : strBytes) {
        char szByte[3];
        std::snprintf(szByte, sizeof(szByte), "%02x", static_cast<unsigned char>(ch));
        strHex += szByte;
    }
    return strHex;
}

std::string ReadAll(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A pid whose process has ended.
std::string EndedPid() {
    CChildProcess ended;
    EXPECT_TRUE(ended.Start(VELUNOR_PLATFORM_WINDOWS ? "echo 999999" : "echo $$"));
    std::string strPid;
    ended.ReadLine(strPid);
    ended.Wait();
    return strPid;
}

// A folder for the user alone, as the tool makes its own.
std::string PrivateFolder(const std::string& strStem) {
    const std::string strPath = UniqueTempPath(strStem, "");
    fs::create_directories(strPath);
    fs::permissions(strPath, fs::perms::owner_all, fs::perm_options::replace);
    return strPath;
}

} // namespace

class RunSettings : public CModuleTest {
protected:
    void SetUp() override {
        CModuleTest::SetUp();
        UseStateFolder(PrivateFolder("velunor-state"));
        ASSERT_TRUE(WriteModuleSettings(Settings())); // the stored settings
    }

    void TearDown() override {
        std::error_code error;
        for (const std::string& strPath : m_made) {
            fs::remove_all(strPath, error);
        }
        CModuleTest::TearDown();
    }

    void UseStateFolder(const std::string& strFolder) {
        m_strState = strFolder;
        m_made.push_back(strFolder);
        ASSERT_TRUE(SetEnvironmentValue("VELUNOR_STATE_DIR", m_strState.c_str()));
    }

    std::vector<std::string> StateNames() const {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(m_strState, error), end; !error && it != end; it.increment(error)) {
            names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A journal as a killed run of the tool (an older version too) leaves it, with the lines that say what
    // to put back: on Windows the stored settings, on Linux a run folder to remove.
    void WriteJournal(const std::string& strName, const std::string& strIdentity,
                      const std::string& strUndo) {
        std::ofstream(fs::path(m_strState) / strName, std::ios::binary) << "velunor-run-settings 1\n"
                                                                        << strIdentity << strUndo;
    }

    std::string StoredValuesLines() const {
        char szPort[9];
        std::snprintf(szPort, sizeof(szPort), "%02x%02x0000", m_wPort & 0xFF, m_wPort >> 8);
        return "key present\nvalue " + Hex("Address") + " 1 " + Hex(std::string("127.0.0.1", 10)) +
               "\nvalue " + Hex("Port") + " 4 " + szPort + "\n";
    }

    // A run folder a killed run left, with its settings file.
    std::string LeftRunFolder() {
        const std::string strFolder = PrivateFolder("velunor-run-left");
        m_made.push_back(strFolder);
        std::ofstream(strFolder + "/settings.reg") << "REGEDIT4\n";
        return strFolder;
    }

    std::string m_strState;
    std::vector<std::string> m_made;
};

// A process that runs until the test ends (Linux: Windows gives no shell's pid).
struct CLiveProcess {
    CLiveProcess() {
        if (!VELUNOR_PLATFORM_WINDOWS && m_child.Start("echo $$; exec sleep 60")) {
            m_child.ReadLine(m_strPid);
        }
    }
    ~CLiveProcess() {
        if (!m_strPid.empty()) {
            CChildProcess::Run({"kill", m_strPid});
        }
    }
    CChildProcess m_child; // waited for once killed
    std::string m_strPid;
};

// Wine gives the first process of every session the same pid, and every system hands pids out again: a
// journal is this run's only by its run id, one of another run (or of an older version, which named runs
// by pid alone) is put back even when its pid is this process's, and one whose pid another process has
// now (started later than the run) is put back too.
TEST_F(RunSettings, AKilledRunsJournalIsPutBackWhoeverHasItsPidNow) {
    const std::string strPid = std::to_string(CurrentProcessId());
    const CLiveProcess live;
    const std::string& strLive = live.m_strPid;
    const struct {
        const char* pszCase;
        std::string strName;
        std::string strIdentity;
        bool bPutBack;
        bool bNeedsLive;
    } cases[] = {
        {"an older version's journal", "run-settings-" + strPid + ".journal", "pid " + strPid + "\n", true,
         false},
        {"another run's journal", "run-settings-" + strPid + "-0123456789abcdef.journal",
         "pid " + strPid + "\nrun 0123456789abcdef\n", true, false},
        {"this run's own journal", "run-settings-" + strPid + "-" + ThisRun().m_strRunId + ".journal",
         "pid " + strPid + "\nrun " + ThisRun().m_strRunId + "\n", false, false},
        {"a journal whose pid a later process has", "run-settings-" + strLive + "-0123456789abcdef.journal",
         "pid " + strLive + "\nrun 0123456789abcdef\nstarted 1\n", true, true},
        {"a journal of a process that may still run", "run-settings-" + strLive + ".journal",
         "pid " + strLive + "\n", false, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pszCase);
        if (test.bNeedsLive && strLive.empty()) {
            continue;
        }
        std::string strLeft;
        if (VELUNOR_PLATFORM_WINDOWS) {
            // The killed run had written its own port over the stored one.
            ASSERT_TRUE(WriteModuleSettings(
                {CSettingValue::Text("Address", "127.0.0.1"), CSettingValue::Dword("Port", 1)}));
            WriteJournal(test.strName, test.strIdentity, StoredValuesLines());
        } else {
            strLeft = LeftRunFolder();
            WriteJournal(test.strName, test.strIdentity, "folder " + Hex(strLeft) + "\nkey absent\n");
        }
        const std::vector<std::string> lines = RecoverKilledRunSettings();
        EXPECT_EQ(test.bPutBack ? 1u : 0u, lines.size());
        EXPECT_EQ(!test.bPutBack, fs::exists(fs::path(m_strState) / test.strName));
        if (VELUNOR_PLATFORM_WINDOWS) {
            EXPECT_EQ(test.bPutBack ? m_wPort : 1u, ReadModulePort());
        } else {
            EXPECT_EQ(!test.bPutBack, fs::exists(strLeft));
        }
        fs::remove(fs::path(m_strState) / test.strName);
    }
}

// What a run's journal writer writes is what the next run reads and puts back: a run killed while its
// settings are in place, followed by a process with its pid.
TEST_F(RunSettings, WhatARunsJournalSaysTheNextRunPutsBack) {
    const uint32_t dwRunPort = m_wPort == 4242 ? 4243 : 4242;
    CRunSettings run;
    std::string strError;
    ASSERT_TRUE(run.Apply("127.0.0.2", dwRunPort, strError)) << strError;
    ASSERT_EQ(1u, StateNames().size()) << "the journal is there while the run's settings are";
    EXPECT_EQ(dwRunPort, ReadModulePort());
    const char* pszRunFile = std::getenv("VELUNOR_REGISTRY");
    const std::string strRunFile = pszRunFile != nullptr ? pszRunFile : "";

    CRunIdentity later = ThisRun();
    later.m_strRunId = "a-later-run";
    const std::vector<std::string> lines = RecoverKilledRunSettings(later);
    ASSERT_EQ(1u, lines.size());
    EXPECT_TRUE(StateNames().empty()) << "the journal is gone";
    if (VELUNOR_PLATFORM_WINDOWS) {
        EXPECT_NE(std::string::npos, lines[0].find("restored the module's settings")) << lines[0];
        EXPECT_EQ(m_wPort, ReadModulePort());
        EXPECT_EQ("127.0.0.1", ReadModuleAddress());
    } else {
        EXPECT_NE(std::string::npos, lines[0].find("removed the settings file")) << lines[0];
        EXPECT_FALSE(fs::exists(fs::path(strRunFile).parent_path())) << strRunFile;
    }
    run.Release(); // finds nothing more to undo
    EXPECT_EQ(m_wPort, ReadModulePort());
    EXPECT_TRUE(RecoverKilledRunSettings(later).empty());
}

// A journal folder or a journal that someone else could have placed: the tool reads no journal through a
// link, from a FIFO or device, or larger than a journal is; reads none from a folder that others may write
// to (and keeps none there); writes none through a link; and removes only a folder its run made. Each
// case's victim is a settings file that must come through untouched.
TEST_F(RunSettings, NothingPlacedInTheJournalFolderMakesTheToolTouchWhatIsNotItsOwn) {
    const std::string strPid = std::to_string(CurrentProcessId());
    struct CCase {
        const char* pszCase;
        bool bPosixOnly;
        // Places its trap, given the victim's folder and a pid that has ended.
        std::function<void(const std::string&, const std::string&)> place;
        const char* pszSaid; // what RecoverKilledRunSettings says, if anything
    };
    const CCase cases[] = {
        {"a journal naming a link to someone's folder", true,
         [this](const std::string& strVictim, const std::string& strEnded) {
             const std::string strLink = UniqueTempPath("velunor-run-link", "");
             m_made.push_back(strLink);
             fs::create_directory_symlink(strVictim, strLink);
             WriteJournal("run-settings-" + strEnded + ".journal", "pid " + strEnded + "\n",
                          "folder " + Hex(strLink) + "\nkey absent\n");
         },
         "which is not the folder that run made"},
        {"a journal naming a folder its run did not make", true,
         [this](const std::string& strVictim, const std::string& strEnded) {
             WriteJournal("run-settings-" + strEnded + ".journal", "pid " + strEnded + "\n",
                          "folder " + Hex(strVictim) + "\nfolder-id 1 1\nkey absent\n");
         },
         "which is not the folder that run made"},
        {"a link where an older version wrote its journal first", true,
         [this, &strPid](const std::string& strVictim, const std::string&) {
             fs::create_symlink(strVictim + "/settings.reg",
                                fs::path(m_strState) / ("run-settings-" + strPid + ".journal.new"));
         },
         nullptr},
        {"a journal that is a link to an endless device", true,
         [this](const std::string&, const std::string& strEnded) {
             fs::create_symlink("/dev/zero",
                                fs::path(m_strState) / ("run-settings-" + strEnded + ".journal"));
         },
         "a symbolic link"},
        {"a journal that is a FIFO", true,
         [this](const std::string&, const std::string& strEnded) {
             const std::string strFifo =
                 (fs::path(m_strState) / ("run-settings-" + strEnded + ".journal")).string();
             ASSERT_EQ(0, CChildProcess::Run({"mkfifo", strFifo}));
         },
         "a FIFO"},
        {"a journal folder that others may write to", true,
         [this](const std::string& strVictim, const std::string& strEnded) {
             WriteJournal("run-settings-" + strEnded + ".journal", "pid " + strEnded + "\n",
                          "folder " + Hex(strVictim) + "\nkey absent\n");
             fs::permissions(m_strState, fs::perms::all, fs::perm_options::replace);
         },
         "is not safe to use: others may write to it (mode 0777)"},
        {"a journal larger than a journal is", false,
         [this](const std::string& strVictim, const std::string& strEnded) {
             const std::string strUndo =
                 VELUNOR_PLATFORM_WINDOWS ? "key absent\n" : "folder " + Hex(strVictim) + "\nkey absent\n";
             WriteJournal("run-settings-" + strEnded + ".journal", "pid " + strEnded + "\n",
                          strUndo + std::string(1 << 20, '#') + "\n");
         },
         "larger than"},
    };
    const std::string strEnded = EndedPid();
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.pszCase);
        if (test.bPosixOnly && VELUNOR_PLATFORM_WINDOWS) {
            continue;
        }
        UseStateFolder(PrivateFolder("velunor-state"));
        ASSERT_TRUE(WriteModuleSettings(Settings()));
        // Named as the tool names a run's folder, so that only the checks stand in the way.
        const std::string strVictim = PrivateFolder("velunor-run-victim");
        m_made.push_back(strVictim);
        const std::string strVictimFile = strVictim + "/settings.reg";
        std::ofstream(strVictimFile, std::ios::binary) << "REGEDIT4\n; the victim's\n";
        test.place(strVictim, strEnded);
        const std::vector<std::string> before = StateNames();

        const std::vector<std::string> lines = RecoverKilledRunSettings();
        EXPECT_EQ(test.pszSaid != nullptr ? 1u : 0u, lines.size());
        if (test.pszSaid != nullptr) {
            EXPECT_TRUE(AnyLine(lines, test.pszSaid)) << (lines.empty() ? "" : lines[0]);
        }
        CRunSettings run;
        std::string strError;
        EXPECT_TRUE(run.Apply("127.0.0.1", m_wPort, strError)) << strError;
        run.Release();

        EXPECT_EQ("REGEDIT4\n; the victim's\n", ReadAll(strVictimFile));
        for (const std::string& strName : StateNames()) {
            EXPECT_NE(before.end(), std::find(before.begin(), before.end(), strName))
                << strName << ": nothing of the run's stays";
        }
        EXPECT_EQ(m_wPort, ReadModulePort()) << "the stored settings are as they were";
    }
}
