// velunor-host as an integrator meets it in the field: a port shared with another program or held by one,
// settings that a killed run must not leave changed, outputs that fail, and text from outside that must
// not reach the terminal raw.
#include "tests/system/HostToolRun.h"
#include "tools/os/UdpPortSockets.h"
#include "tools/settings/SettingsDescription.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The names of the programs in a sharers list.
std::vector<std::string> SharerNames(const CJson& sharers) {
    std::vector<std::string> names;
    for (const CJson& sharer : sharers.m_items) {
        names.push_back(sharer["name"].m_strValue);
    }
    return names;
}

const std::string kHostName = VELUNOR_PLATFORM_WINDOWS ? "velunor-host.exe" : "velunor-host";

} // namespace

// The first host listens; a second one on the same port sends with its simulated vehicle. The kernel
// hands each datagram to one of the two: each names the other, and the second one, which misses the
// frames the first took, says where they may have gone.
TEST_F(HostTool, TwoHostsOnOnePortNameEachOtherAndTheLossIsAttributed) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    CChildProcess first;
    ASSERT_TRUE(first.Start(Command("--jsonl --parameters none --duration 6")));
    std::vector<std::string> firstLines;
    for (std::string strLine; first.ReadLine(strLine);) {
        firstLines.push_back(strLine);
        if (strLine.find("\"event\":\"ready\"") != std::string::npos) {
            break;
        }
    }
    ASSERT_FALSE(firstLines.empty());
    std::vector<std::string> secondLines;
    // Allowed: whether the first takes some of the second's frames is the kernel's choice.
    EXPECT_EQ(0, Run("--quiet --allow-sharers --simulate --rate 200 --parameters none --duration 2.5 "
                     "--health-interval 100000",
                     secondLines));
    for (std::string strLine; first.ReadLine(strLine);) {
        firstLines.push_back(strLine);
    }
    EXPECT_EQ(0, first.Wait());

    const std::vector<CJson> values = ReadJsonLines(firstLines);
    const std::vector<CJson> ready = Events(values, "ready");
    ASSERT_EQ(1u, ready.size());
    if (!ready[0].Has("own_socket")) {
        GTEST_SKIP() << "this system does not give the owners of its sockets";
    }
    EXPECT_TRUE(ready[0]["own_socket"].m_bValue);
    EXPECT_TRUE(ready[0]["sharers"].m_items.empty()) << firstLines[0];
    // The first saw the second come (and go), by name.
    const std::vector<CJson> changes = Events(values, "port");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(std::vector<std::string>{kHostName}, SharerNames(changes[0]["sharers"]));
    EXPECT_EQ(std::vector<std::string>{kHostName}, SharerNames(values.back()["sharers"]));

    // The second names the first in its summary and in its exit line, as where the missing frames went.
    const std::string strShared = "other programs shared the port (pid ";
    bool bSummary = false, bExit = false;
    for (const std::string& strLine : secondLines) {
        bSummary = bSummary ||
                   strLine.find("the module's UDP port was shared during the run with pid ") == 0 ||
                   (strLine.find("shared during the run with pid ") != std::string::npos &&
                    strLine.find("(" + kHostName + ")") != std::string::npos);
        if (strLine.rfind("exit ", 0) == 0) {
            bExit = strLine.find(strShared) != std::string::npos &&
                    strLine.find("(" + kHostName +
                                 ")): datagrams the kernel handed to them never reached the "
                                 "module") != std::string::npos;
        }
    }
    EXPECT_TRUE(bSummary);
    EXPECT_TRUE(bExit) << secondLines.back();
}

// Another program binds the module's port with address reuse once the run is ready. Bound to 127.0.0.1, the
// address the simulated vehicle sends to, it is the better match and the kernel hands it every frame from
// then on: the run fails with its own status, unless sharers are allowed. Bound to 127.0.0.2 it shares the
// port and takes nothing (on Linux), and the run ends 0.
TEST_F(HostTool, FramesLostToAProgramSharingThePortFailTheRunUnlessAllowed) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    struct Case {
        const char* pszLegend;
        const char* pszSharerAddress;
        bool bJson;
        const char* pszOptions;
        int iStatus;
        bool bLost;
    };
    const Case cases[] = {
        {"a sharer that takes the frames", "127.0.0.1", true, "", 5, true},
        {"the same, allowed", "127.0.0.1", true, "--allow-sharers", 0, true},
        {"the same, said to a person", "127.0.0.1", false, "", 5, true},
        {"a sharer on another address, which takes nothing", "127.0.0.2", true, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        if (VELUNOR_PLATFORM_WINDOWS && !c.bLost) {
            continue; // Wine binds a socket bound to one address of an interface to all of it: it takes them
        }
        CChildProcess child;
        ASSERT_TRUE(child.Start(Command(std::string(c.bJson ? "--jsonl " : "") + c.pszOptions +
                                        " --simulate --rate 200 --parameters none --duration 1.5 "
                                        "--health-interval 100000")));
        std::vector<std::string> lines;
        // Held until the run has ended, so that its last look at the port finds it.
        std::unique_ptr<CTestPortHolder> pSharer;
        for (std::string strLine; child.ReadLine(strLine);) {
            lines.push_back(strLine);
            if (pSharer == nullptr && (strLine.find("\"event\":\"ready\"") != std::string::npos ||
                                       strLine.rfind("ready ", 0) == 0)) {
                pSharer = std::make_unique<CTestPortHolder>(m_wPort, c.pszSharerAddress, true);
                ASSERT_TRUE(pSharer->IsBound());
            }
        }
        EXPECT_EQ(c.iStatus, child.Wait());
        ASSERT_FALSE(lines.empty());
        if (!c.bJson) {
            EXPECT_EQ(0u, lines.back().rfind("exit       status 5 (", 0)) << lines.back();
            EXPECT_NE(std::string::npos, lines.back().find("(--allow-sharers accepts this)")) << lines.back();
            continue;
        }
        const CJson exit = ReadJsonLines(lines).back();
        ASSERT_EQ("exit", exit["event"].m_strValue);
        ASSERT_TRUE(!exit["sharers"].m_items.empty() || exit.Has("unknown_sharers"))
            << "the sharer was not seen: " << lines.back();
        EXPECT_EQ(c.bLost, exit["lost_to_sharers"].Integer() > 0) << lines.back();
        EXPECT_EQ(c.iStatus == 0, exit["failures"].m_items.empty()) << lines.back();
        if (c.iStatus != 0 && !exit["failures"].m_items.empty()) {
            EXPECT_NE(std::string::npos,
                      exit["failures"].m_items[0].m_strValue.find(
                          "were lost while UDP port " + std::to_string(m_wPort) + " was shared with"))
                << lines.back();
        }
    }
}

// Another program holds the port without address reuse: the module's bind fails and it says nothing, so
// the tool looks, says so at ready and on stderr, and the run's exit status says it received nothing.
TEST_F(HostTool, APortHeldWithoutReuseGivesFailedToListenAndAFailedRun) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    CTestPortHolder holder(m_wPort);
    ASSERT_TRUE(holder.IsBound());
    // Wine's table of sockets may show a new one a moment late, later still on a busy machine: the tool
    // must find the holder there before it starts, or it takes the holder's socket for the module's.
    CUdpPortWatch watch(m_wPort);
    bool bSeen = false;
    for (int i = 0; i < 500 && !bSeen; ++i) {
        const CPortSockets sockets = watch.Look();
        // The holder is this process's socket: without an owner (Wine) it shows as one that may be ours.
        bSeen = !sockets.m_bKnown || sockets.m_bOwnSocket || sockets.m_bOwnMaybeUnseen ||
                !sockets.m_sharers.empty() || sockets.m_dwUnknownOwners != 0;
        if (!bSeen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(bSeen) << "the port's table never showed the holder";
    std::vector<std::string> lines;
    EXPECT_EQ(1, Run("--jsonl --simulate --duration 0.5 2>&1", lines));
    EXPECT_TRUE(AnyLine(lines, "velunor-host: failed to listen on UDP port " + std::to_string(m_wPort)));
    std::vector<std::string> jsonLines;
    for (const std::string& strLine : lines) {
        if (strLine.rfind("{", 0) == 0) {
            jsonLines.push_back(strLine);
        }
    }
    const std::vector<CJson> values = ReadJsonLines(jsonLines);
    const std::vector<CJson> ready = Events(values, "ready");
    ASSERT_EQ(1u, ready.size());
    EXPECT_TRUE(ready[0]["failed_to_listen"].m_bValue) << jsonLines[1];
    EXPECT_FALSE(ready[0].Has("port")) << "no port is claimed";
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(1, values.back()["status"].Integer());
    ASSERT_FALSE(values.back()["failures"].m_items.empty());
    EXPECT_NE(std::string::npos, values.back()["failures"].m_items[0].m_strValue.find("failed to listen"));

    if (VELUNOR_PLATFORM_WINDOWS) {
        return; // Wine's table of sockets still lists the first run's socket for a while after it closed
    }
    std::vector<std::string> text;
    EXPECT_EQ(1, Run("--duration 0.3", text));
    EXPECT_TRUE(AnyLine(text, "the module FAILED to listen on UDP port " + std::to_string(m_wPort)));
}

// The run's settings hold only until the module has read them: a run killed after its start (SIGKILL, a
// closed console, power loss) leaves the stored settings as they were and no file behind.
TEST_F(HostTool, TheRunsSettingsAreGoneOnceTheModuleHasReadThem) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    const uint16_t wStoredPort = m_wPort;
    m_wPort = FreeUdpPort();
    CChildProcess child;
    ASSERT_TRUE(child.Start(Command("--jsonl --port " + std::to_string(m_wPort) + " --duration 3")));
    std::string strReady;
    for (std::string strLine; child.ReadLine(strLine);) {
        if (strLine.find("\"event\":\"ready\"") != std::string::npos) {
            strReady = strLine;
            break;
        }
    }
    CJson ready;
    ASSERT_TRUE(CJsonReader::Read(strReady, ready)) << strReady;
    EXPECT_EQ(m_wPort, ready["port"].Integer()) << "the run listens where it was told";
    // Looked at while the run still runs.
    EXPECT_EQ(wStoredPort, ReadModulePort()) << "the stored settings are back";
    const std::string& strSettings = ready["settings"].m_strValue;
    if (!VELUNOR_PLATFORM_WINDOWS) {
        const size_t nStart = strSettings.find('/');
        const size_t nEnd = strSettings.find(' ', nStart);
        ASSERT_NE(std::string::npos, nStart) << strSettings;
        EXPECT_FALSE(fs::exists(strSettings.substr(nStart, nEnd - nStart))) << strSettings;
    }
    EXPECT_TRUE(fs::is_empty(m_strStateFolder)) << "no journal is left while the run goes on";
    for (std::string strLine; child.ReadLine(strLine);) {
    }
    EXPECT_EQ(0, child.Wait());
}

// A run killed before it could undo its change left its journal: the next run puts things back and says so.
TEST_F(HostTool, TheNextRunRestoresWhatAKilledRunLeftAndSaysSo) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    fs::create_directories(m_strStateFolder);
    // A process that has ended: its pid is the dead run's.
    CChildProcess ended;
    ASSERT_TRUE(ended.Start(VELUNOR_PLATFORM_WINDOWS ? "echo 999999" : "echo $$"));
    std::string strPid;
    ended.ReadLine(strPid);
    ended.Wait();
    std::ofstream journal(fs::path(m_strStateFolder) / ("run-settings-" + strPid + ".journal"),
                          std::ios::binary);
    std::string strLeft;
    std::string strSays;
    if (VELUNOR_PLATFORM_WINDOWS) {
        // The killed run had written its own port over the stored one: the journal holds the stored values.
        char szPort[9];
        std::snprintf(szPort, sizeof(szPort), "%02x%02x0000", m_wPort & 0xFF, m_wPort >> 8);
        journal << "velunor-run-settings 1\npid " << strPid << "\nkey present\nvalue 41646472657373 1 "
                << "3132372e302e302e3100\nvalue 506f7274 4 " << szPort << "\n";
        ASSERT_TRUE(WriteModuleSettings(
            {CSettingValue::Text("Address", "127.0.0.1"), CSettingValue::Dword("Port", 1)}));
        strSays = "velunor-host: restored the module's settings that an earlier run (process " + strPid + ")";
    } else {
        // Named as the tool names a run's folder (velunor-run-...): a journal naming anything else is not
        // trusted.
        strLeft = UniqueTempPath("velunor-run-left", "");
        fs::create_directories(strLeft);
        std::ofstream(strLeft + "/settings.reg") << "REGEDIT4\n";
        std::string strHex;
        for (const char ch : strLeft) {
            char szByte[3];
            std::snprintf(szByte, sizeof(szByte), "%02x", static_cast<unsigned char>(ch));
            strHex += szByte;
        }
        journal << "velunor-run-settings 1\npid " << strPid << "\nfolder " << strHex << "\nkey absent\n";
        strSays = "velunor-host: removed the settings file that an earlier run (process " + strPid + ")";
    }
    journal.close();
    std::vector<std::string> lines;
    EXPECT_EQ(0, Run("--jsonl --duration 0.2 2>&1", lines));
    EXPECT_TRUE(AnyLine(lines, strSays)) << lines.front();
    EXPECT_TRUE(fs::is_empty(m_strStateFolder)) << "the journal is gone";
    if (VELUNOR_PLATFORM_WINDOWS) {
        EXPECT_EQ(m_wPort, ReadModulePort());
    } else {
        EXPECT_FALSE(fs::exists(strLeft));
    }
    // Said once: the next run finds nothing more to put back.
    lines.clear();
    EXPECT_EQ(0, Run("--jsonl --duration 0.2 2>&1", lines));
    EXPECT_FALSE(AnyLine(lines, "an earlier run"));
}

// Text from the settings (and so from a file) reaches a terminal with its control bytes shown, never sent;
// the JSON lines carry it as JSON escapes it.
TEST_F(HostTool, ControlBytesFromTheSettingsAreShownNeverSent) {
    const std::string strAddress = "\x1b]0;x\x07\r";
    ASSERT_TRUE(WriteModuleSettings(
        {CSettingValue::Text("Address", strAddress), CSettingValue::Dword("Port", m_wPort)}));
    std::vector<std::string> lines;
    EXPECT_EQ(0, Run("--duration 0.2 --health-interval 100000 2>&1", lines));
    ASSERT_FALSE(lines.empty());
    for (const std::string& strLine : lines) {
        EXPECT_EQ(std::string::npos, strLine.find_first_of("\x1b\x07\r")) << strLine;
    }
    EXPECT_TRUE(AnyLine(lines, "(address \\x1b]0;x\\x07\\x0d)"));

    lines.clear();
    EXPECT_EQ(0, Run("--jsonl --duration 0.2", lines));
    const std::vector<CJson> ready = Events(ReadJsonLines(lines), "ready");
    ASSERT_EQ(1u, ready.size());
    EXPECT_EQ(strAddress, ready[0]["address"].m_strValue);
}

// A write to the standard output that fails (a full disk) ends the run with a message and a status that
// is not 0, in velunor-host and velunor-vehicle alike.
TEST_F(HostTool, AFullDiskBehindTheOutputIsAFailureWithAMessage) {
    if (VELUNOR_PLATFORM_WINDOWS) {
        GTEST_SKIP() << "/dev/full is Linux's";
    }
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    for (const char* pszArguments : {"--simulate --duration 0.5", "--jsonl --simulate --duration 0.5"}) {
        std::vector<std::string> lines;
        EXPECT_EQ(4, Run(std::string(pszArguments) + " 2>&1 >/dev/full", lines)) << pszArguments;
        EXPECT_TRUE(
            AnyLine(lines, "velunor-host: the standard output could not be written: No space left on device"))
            << pszArguments;
    }
    // A warning that cannot be written to the standard error fails the run as well.
    ASSERT_TRUE(WriteModuleSettings(
        {CSettingValue::Text("Address", "127.0.0.1"), CSettingValue::Dword("Port", 365579)}));
    std::vector<std::string> out;
    EXPECT_EQ(4, Run("--duration 5 2>/dev/full", out));
    CChildProcess vehicle;
    ASSERT_TRUE(vehicle.Start(CChildProcess::Quote(CDynamicLibrary::ExecutableFolder() + "velunor-vehicle") +
                              " --port " + std::to_string(m_wPort) + " --duration 0.2 2>&1 >/dev/full"));
    std::vector<std::string> lines;
    for (std::string strLine; vehicle.ReadLine(strLine);) {
        lines.push_back(strLine);
    }
    EXPECT_NE(0, vehicle.Wait());
    EXPECT_TRUE(
        AnyLine(lines, "velunor-vehicle: the standard output could not be written: No space left on device"));
}

// A save that fails part way (here: the file size limit) fails the run, and the summary and the exit line
// say how many records were saved and why the rest were not.
TEST_F(HostTool, AFailedSaveFailsTheRunAndTheExitLineSaysSo) {
    if (VELUNOR_PLATFORM_WINDOWS) {
        GTEST_SKIP() << "the file size limit (ulimit -f) is POSIX's";
    }
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    const std::string strFile = UniqueTempPath("velunor-save-limit", ".vrec");
    // 4 KiB: the file's header, the run's entry and one record fit, the second record does not. The signal
    // that the limit sends is ignored, so the write fails instead (EFBIG).
    const std::string strLimit = "trap '' XFSZ; ulimit -f 8; exec ";
    for (const char* pszForm : {"--jsonl", "--quiet"}) {
        fs::remove(strFile);
        CChildProcess child;
        ASSERT_TRUE(
            child.Start("sh -c " + CChildProcess::Quote(strLimit + Command(std::string(pszForm) +
                                                                           " --simulate --rate 500 --count 6 "
                                                                           "--duration 30 --save " +
                                                                           strFile))));
        std::vector<std::string> lines;
        for (std::string strLine; child.ReadLine(strLine);) {
            lines.push_back(strLine);
        }
        EXPECT_EQ(1, child.Wait()) << pszForm;
        ASSERT_FALSE(lines.empty());
        if (std::string(pszForm) == "--jsonl") {
            CJson exit;
            ASSERT_TRUE(CJsonReader::Read(lines.back(), exit)) << lines.back();
            EXPECT_EQ(1, exit["saved"].Integer()) << lines.back();
            EXPECT_NE(std::string::npos, exit["save_error"].m_strValue.find("could not be written"))
                << lines.back();
        } else {
            EXPECT_TRUE(AnyLine(lines, "saved 1 of 6 record(s) to " + strFile +
                                           "; saving FAILED: could not be written"));
            EXPECT_NE(std::string::npos,
                      lines.back().find("exit       status 1 (saving to " + strFile + " failed"))
                << lines.back();
            EXPECT_NE(std::string::npos, lines.back().find("; saved 1, save error: ")) << lines.back();
        }
    }
    fs::remove(strFile);
}

// Errors about files carry the system's reason, and a run that never started prints no summary.
TEST_F(HostTool, ASaveFileThatCannotBeUsedIsSaidWithItsReasonAndNothingStarts) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    const std::string strFolder = ::testing::TempDir();
    std::vector<std::string> lines;
    EXPECT_EQ(1, Run("--save " + CChildProcess::Quote(strFolder) + " --duration 0.2 2>&1", lines));
    EXPECT_TRUE(AnyLine(lines, "is a directory, not a record file"));
    EXPECT_FALSE(AnyLine(lines, "started ")) << "the module is not even loaded";
    EXPECT_FALSE(AnyLine(lines, "summary "));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines.back().rfind("exit       status 1 (the save file ", 0)) << lines.back();
}

// A view off loopback answers other machines too: the tool says so at its start; on loopback it does not.
TEST_F(HostTool, AViewOffLoopbackSaysAtItsStartThatOtherMachinesReachIt) {
    ASSERT_TRUE(WriteModuleSettings(Settings()));
    const struct {
        const char* pszWeb;
        bool bNotice;
    } cases[] = {{"0.0.0.0:0", true}, {"127.0.0.1:0", false}};
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        EXPECT_EQ(0, Run(std::string("--jsonl --simulate --duration 0.3 --web ") + c.pszWeb + " 2>&1", lines))
            << c.pszWeb;
        EXPECT_EQ(c.bNotice, AnyLine(lines, "is reachable from other machines")) << c.pszWeb;
    }
}
