// velunor-host run as a child process the way a script runs it, for the system tests of the tool: its
// command line, its lines read back (as JSON), the datagrams sent once it is ready.
#pragma once

#include "tests/helpers/JsonReader.h"
#include "tests/helpers/TempPath.h"
#include "tests/system/HostFixture.h"
#include "tools/os/ChildProcess.h"
#include "tools/os/Environment.h"

#include <string>
#include <vector>

// "2026-12-25T18:45:27.123456Z"
inline bool IsIsoUtcTime(const std::string& strText) {
    const char kPattern[] = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    if (strText.size() != sizeof(kPattern) - 1) {
        return false;
    }
    for (size_t i = 0; i < strText.size(); ++i) {
        const bool bDigit = strText[i] >= '0' && strText[i] <= '9';
        if (kPattern[i] == 'd' ? !bDigit : strText[i] != kPattern[i]) {
            return false;
        }
    }
    return true;
}

class HostTool : public CModuleTest {
protected:
    void SetUp() override {
        CModuleTest::SetUp();
        // The journals of the runs' settings go to a folder of the test's own, not the user's.
        m_strStateFolder = UniqueTempPath("velunor-state", "");
        ASSERT_TRUE(SetEnvironmentValue("VELUNOR_STATE_DIR", m_strStateFolder.c_str()));
    }

    std::string m_strStateFolder;

    static std::string Command(const std::string& strArguments) {
        return CChildProcess::Quote(CDynamicLibrary::ExecutableFolder() +
                                    CChildProcess::ProgramName("velunor-host")) +
               " " + strArguments;
    }

    // Runs the tool to its end. Once it reports "ready" (or its readable line for it), sends the datagrams.
    // Gives the exit status and the lines.
    int Run(const std::string& strArguments, std::vector<std::string>& lines,
            const std::vector<Bytes>& datagrams = {}) {
        CChildProcess child;
        EXPECT_TRUE(child.Start(Command(strArguments)));
        std::string strLine;
        bool bSent = false;
        while (child.ReadLine(strLine)) {
            lines.push_back(strLine);
            const bool bReady =
                strLine.find("\"event\":\"ready\"") != std::string::npos || strLine.rfind("ready ", 0) == 0;
            if (bReady && !bSent) {
                Send(datagrams);
                bSent = true;
            }
        }
        return child.Wait();
    }

    // Every line read back as JSON, with the events by name.
    static std::vector<CJson> ReadJsonLines(const std::vector<std::string>& lines) {
        std::vector<CJson> values;
        for (const std::string& strLine : lines) {
            CJson value;
            EXPECT_TRUE(CJsonReader::Read(strLine, value)) << "not one JSON object: " << strLine;
            EXPECT_EQ(CJson::kObject, value.m_eKind) << strLine;
            // Every line carries the wall clock, UTC, ISO 8601 with microseconds and the Z.
            EXPECT_TRUE(IsIsoUtcTime(value["time"].m_strValue)) << strLine;
            values.push_back(value);
        }
        return values;
    }

    static std::vector<CJson> Events(const std::vector<CJson>& values, const char* pszEvent) {
        std::vector<CJson> events;
        for (const CJson& value : values) {
            if (value["event"].m_strValue == pszEvent) {
                events.push_back(value);
            }
        }
        return events;
    }
};
