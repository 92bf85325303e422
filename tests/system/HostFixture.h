// What every system test shares: the built module hosted as a host hosts it, with settings of the test's
// own (a free port on 127.0.0.1), and frames sent to it as real datagrams.
#pragma once

#include "support/BrennikHost.h"
#include "tests/helpers/Frames.h"
#include "tests/helpers/Network.h"
#include "tools/hostlib/ModuleHost.h"
#include "tools/settings/SettingsWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Every wait is bounded by this. It only guards against a hang: nothing here measures time.
const DWORD kWaitMs = 15000;

// A 128-byte frame of kind 1 or 2 that differs from every other serial in every byte the module carries
// without reading (the header's spare bytes and the payload's tail), so that a record that mixes, drops or
// reorders frames shows it. Kind 1 carries all five values (mask 0xF4), kind 2 its one value.
inline Bytes TestFrame(uint32_t dwKind, uint32_t dwSerial) {
    Bytes frame;
    size_t nTail = 0;
    if (dwKind == 1) {
        Kind1Values values;
        values.fType1 = 10.5f + static_cast<float>(dwSerial);
        values.dType2 = 40000.25 + dwSerial;
        values.fType4 = 800.0f + static_cast<float>(dwSerial);
        values.fType6 = 60.0f + static_cast<float>(dwSerial) / 4;
        values.fType7 = static_cast<float>(dwSerial % 360);
        frame = MakeKind1Frame(0xF4, values, 128, dwSerial);
        nTail = 84;
    } else {
        frame = MakeKind2Frame(0x01, -5.0f + static_cast<float>(dwSerial) / 8, 128, dwSerial);
        nTail = 40;
    }
    for (size_t i = 12; i < 26; ++i) {
        frame[i] = static_cast<unsigned char>(dwSerial * 7 + i);
    }
    for (size_t i = nTail; i < frame.size(); ++i) {
        frame[i] = static_cast<unsigned char>(dwSerial * 13 + i * 3);
    }
    SealFrame(frame);
    return frame;
}

inline std::vector<Bytes> TestFrames(uint32_t dwKind, uint32_t dwFirstSerial, size_t nCount) {
    std::vector<Bytes> frames;
    for (size_t i = 0; i < nCount; ++i) {
        frames.push_back(TestFrame(dwKind, dwFirstSerial + static_cast<uint32_t>(i)));
    }
    return frames;
}

// The record's little-endian 32-bit field at nOffset.
inline DWORD RecordField(const std::vector<unsigned char>& record, size_t nOffset) {
    return nOffset + 4 <= record.size() ? GetU32(record, nOffset) : 0;
}

// Removes the settings file that WriteModuleSettings made for this process (on Linux, when the environment
// named none), so that test runs leave nothing behind.
class CSettingsFileCleanup : public ::testing::Environment {
public:
    CSettingsFileCleanup() : m_bNamedBefore(std::getenv("VELUNOR_REGISTRY") != nullptr) {}
    void TearDown() override {
        const char* pszFile = std::getenv("VELUNOR_REGISTRY");
        if (!m_bNamedBefore && pszFile != nullptr) {
            std::remove(pszFile);
        }
    }

private:
    bool m_bNamedBefore;
};
inline ::testing::Environment* const g_pSettingsFileCleanup =
    ::testing::AddGlobalTestEnvironment(new CSettingsFileCleanup); // owned by googletest

class CModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_wPort = FreeUdpPort();
        ASSERT_NE(0, m_wPort);
    }

    void TearDown() override {
        m_host.Close();
        BrennikSetTickOverride(0, 0);
    }

    std::vector<CSettingValue> Settings() const {
        return {CSettingValue::Text("Address", "127.0.0.1"), CSettingValue::Dword("Port", m_wPort)};
    }

    // The module reads its settings once, at load: they are written first.
    void OpenModule(const std::vector<CSettingValue>& settings) {
        ASSERT_TRUE(WriteModuleSettings(settings));
        ASSERT_TRUE(m_host.Open(CModuleHost::DefaultModulePath())) << m_host.Error();
    }
    void OpenModule() { OpenModule(Settings()); }

    void Send(const std::vector<Bytes>& datagrams) {
        CTestSender sender(m_wPort);
        for (const Bytes& datagram : datagrams) {
            ASSERT_TRUE(sender.Send(datagram.data(), datagram.size()));
        }
    }

    // Sends the frames and waits until the module has handed each one's values to the table: then every
    // one of them has been through the pipeline.
    void SendAndWaitForParameters(const std::vector<Bytes>& frames) {
        const size_t nBefore = m_host.Parameters().Size();
        Send(frames);
        ASSERT_TRUE(m_host.Parameters().WaitFor(nBefore + frames.size(), kWaitMs));
    }

    // The log lines since the last call, as level and text.
    std::vector<std::pair<int, std::string>> TakeLog() {
        std::vector<std::pair<int, std::string>> lines;
        for (const CHostLogLine& line : m_host.LogLines().Take()) {
            EXPECT_EQ(-1, line.m_iFirst) << line.m_strText;
            EXPECT_EQ(-1, line.m_iSecond) << line.m_strText;
            lines.emplace_back(line.m_iLevel, line.m_strText);
        }
        return lines;
    }

    CModuleHost m_host;
    uint16_t m_wPort = 0;
};

typedef std::vector<std::pair<int, std::string>> LogLines;

// Whether any of the lines holds the text.
inline bool AnyLine(const std::vector<std::string>& lines, const std::string& strPart) {
    for (const std::string& strLine : lines) {
        if (strLine.find(strPart) != std::string::npos) {
            return true;
        }
    }
    return false;
}
