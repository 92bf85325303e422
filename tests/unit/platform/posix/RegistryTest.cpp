// Registry keys read from a regedit file: what the parser accepts, and the Windows rules for opening keys
// and reading values.
#include "platform/posix/WinApi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char* const kKey = ".DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor";
const std::string kKeyLine = "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor]";

typedef std::vector<BYTE> Bytes;

Bytes Text(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Writes a .reg file under a unique name and points $VELUNOR_REGISTRY at it for the test's length.
class RegistryFile : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("VELUNOR_REGISTRY");
        for (const std::string& path : m_paths) {
            unlink(path.c_str());
        }
    }

    void Write(const std::string& contents) {
        std::string path = ::testing::TempDir() + "velunor-registry-XXXXXX";
        const int nFd = mkstemp(&path[0]);
        ASSERT_GE(nFd, 0);
        m_paths.push_back(path);
        const ssize_t nWritten = write(nFd, contents.data(), contents.size());
        close(nFd);
        ASSERT_EQ(nWritten, static_cast<ssize_t>(contents.size()));
        setenv("VELUNOR_REGISTRY", path.c_str(), 1);
    }

private:
    std::vector<std::string> m_paths;
};

// Opens the key, reads the value with a buffer of exactly the reported size, and closes the key.
LSTATUS ReadValue(HKEY hRoot, const char* pszKey, const char* pszName, DWORD& dwType, Bytes& data,
                  bool* pbOpened = nullptr) {
    HKEY hKey = nullptr;
    LSTATUS lStatus = RegOpenKeyExA(hRoot, pszKey, 0, KEY_READ, &hKey);
    if (pbOpened != nullptr) {
        *pbOpened = lStatus == ERROR_SUCCESS;
    }
    if (lStatus != ERROR_SUCCESS) {
        return lStatus;
    }
    DWORD cbData = 0;
    lStatus = RegQueryValueExA(hKey, pszName, nullptr, &dwType, nullptr, &cbData);
    if (lStatus == ERROR_SUCCESS) {
        data.assign(cbData, 0xCC);
        lStatus = RegQueryValueExA(hKey, pszName, nullptr, &dwType, data.data(), &cbData);
        data.resize(cbData);
    }
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
    return lStatus;
}

TEST_F(RegistryFile, FileContentsAreReadAsRegeditWritesThem) {
    enum Outcome { kFound, kNoValue, kNoKey };
    struct Case {
        const char* pszLegend;
        std::string contents;
        const char* pszKey;  // under HKEY_USERS
        const char* pszName; // value name, nullptr for the default value
        Outcome outcome;
        DWORD dwType;
        Bytes data;
    };
    const std::string head = "REGEDIT4\n\n" + kKeyLine + "\n";
    const Bytes bytes17 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xFF};
    const Case cases[] = {
        {"a string, its size counting the terminating zero", head + "\"Address\"=\"127.0.0.1\"\n", kKey,
         "Address", kFound, REG_SZ, Text("127.0.0.1")},
        {"backslash and quote escapes in a string",
         head + R"("Path"="C:\\Velunor \"VC\"\\")"
                "\n",
         kKey, "Path", kFound, REG_SZ, Text(R"(C:\Velunor "VC"\)")},
        {"an empty string is one zero byte", head + "\"Empty\"=\"\"\n", kKey, "Empty", kFound, REG_SZ, {0}},
        {"a dword is four bytes, least significant first",
         head + "\"Port\"=dword:0000abcd\n",
         kKey,
         "Port",
         kFound,
         REG_DWORD,
         {0xCD, 0xAB, 0, 0}},
        {"dword digits in upper case and fewer than eight",
         head + "\"Port\"=dword:1F\n",
         kKey,
         "Port",
         kFound,
         REG_DWORD,
         {0x1F, 0, 0, 0}},
        {"hex with no bytes", head + "\"Blob\"=hex:\n", kKey, "Blob", kFound, REG_BINARY, {}},
        {"hex of 2 bytes", head + "\"Blob\"=hex:0f,a0\n", kKey, "Blob", kFound, REG_BINARY, {0x0F, 0xA0}},
        {"hex of 4 bytes",
         head + "\"Blob\"=hex:01,02,03,04\n",
         kKey,
         "Blob",
         kFound,
         REG_BINARY,
         {1, 2, 3, 4}},
        {"hex of 5 bytes",
         head + "\"Blob\"=hex:01,02,03,04,05\n",
         kKey,
         "Blob",
         kFound,
         REG_BINARY,
         {1, 2, 3, 4, 5}},
        {"hex of 16 bytes on one line",
         head + "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\n", kKey, "Blob", kFound,
         REG_BINARY, Bytes(bytes17.begin(), bytes17.end() - 1)},
        {"hex of 17 bytes over continuation lines",
         head + "\"Blob\"=hex:00,01,02,03,04,05,06,07,\\\n  08,09,0a,0b,0c,0d,\\\n  0e,0f,ff\n", kKey, "Blob",
         kFound, REG_BINARY, bytes17},
        {"hex(N) carries type N, in hex",
         head + "\"Wide\"=hex(b):01,00,00,00,00,00,00,00\n",
         kKey,
         "Wide",
         kFound,
         11,
         {1, 0, 0, 0, 0, 0, 0, 0}},
        {"hex(2) is an expandable string",
         head + "\"Expand\"=hex(2):25,00\n",
         kKey,
         "Expand",
         kFound,
         REG_EXPAND_SZ,
         {0x25, 0}},
        {"@ is the default value, read with a null name", head + "@=\"default\"\n", kKey, nullptr, kFound,
         REG_SZ, Text("default")},
        {"@ is the default value, read with an empty name",
         head + "@=dword:00000002\n",
         kKey,
         "",
         kFound,
         REG_DWORD,
         {2, 0, 0, 0}},
        {"key and value names ignore case",
         "REGEDIT4\n[hkey_users\\.default\\software\\norveck\\5817\\VELUNOR]\n\"PORT\"=dword:00000007\n",
         ".Default\\Software\\Norveck\\5817\\velunor",
         "port",
         kFound,
         REG_DWORD,
         {7, 0, 0, 0}},
        {"CRLF line ends, comments and blank lines",
         "REGEDIT4\r\n\r\n; settings\r\n" + kKeyLine + "\r\n; the port\r\n\r\n\"Port\"=dword:00000009\r\n",
         kKey,
         "Port",
         kFound,
         REG_DWORD,
         {9, 0, 0, 0}},
        {"the version 5 header", "Windows Registry Editor Version 5.00\n\n" + kKeyLine + "\n\"A\"=\"b\"\n",
         kKey, "A", kFound, REG_SZ, Text("b")},
        {"malformed lines are skipped and the values after them still count",
         head + "garbage\n\"Bad\"=dword:123456789\n\"Worse\"=hex:1,zz\n\"Open\"=\"unterminated\n"
                "\"Port\"=dword:00000005\n",
         kKey,
         "Port",
         kFound,
         REG_DWORD,
         {5, 0, 0, 0}},
        {"a dword with nine digits is malformed",
         head + "\"Bad\"=dword:123456789\n",
         kKey,
         "Bad",
         kNoValue,
         0,
         {}},
        {"bad hex is malformed", head + "\"Bad\"=hex:01,zz\n", kKey, "Bad", kNoValue, 0, {}},
        {"text after a string is malformed", head + "\"Bad\"=\"a\" b\n", kKey, "Bad", kNoValue, 0, {}},
        {"a later line for the same key adds to it",
         head + "\"A\"=dword:00000001\n[HKEY_USERS\\Other]\n\"B\"=dword:00000002\n" + kKeyLine +
             "\n\"C\"=dword:00000003\n",
         kKey,
         "C",
         kFound,
         REG_DWORD,
         {3, 0, 0, 0}},
        {"values after a malformed key line belong to no key",
         head + "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor\n\"Stray\"=dword:00000001\n",
         kKey,
         "Stray",
         kNoValue,
         0,
         {}},
        {"a missing value", head + "\"Port\"=dword:00000001\n", kKey, "Address", kNoValue, 0, {}},
        {"a missing key",
         head + "\"Port\"=dword:00000001\n",
         ".DEFAULT\\SOFTWARE\\NORVECK\\5817\\Other",
         "Port",
         kNoKey,
         0,
         {}},
        {"a key that only a deeper key implies exists",
         head,
         ".DEFAULT\\SOFTWARE\\NORVECK",
         "Port",
         kNoValue,
         0,
         {}},
        {"a file without the header has no keys",
         "; settings\n" + kKeyLine + "\n\"Port\"=dword:00000001\n",
         kKey,
         "Port",
         kNoKey,
         0,
         {}},
        {"an unknown root names no key",
         "REGEDIT4\n[HKEY_NOWHERE\\.DEFAULT]\n\"A\"=\"b\"\n",
         ".DEFAULT",
         "A",
         kNoKey,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        Write(c.contents);
        DWORD dwType = 0xDEAD;
        Bytes data;
        bool bOpened = false;
        const LSTATUS lStatus = ReadValue(HKEY_USERS, c.pszKey, c.pszName, dwType, data, &bOpened);
        EXPECT_EQ(bOpened, c.outcome != kNoKey);
        EXPECT_EQ(lStatus, c.outcome == kFound ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        if (lStatus == ERROR_SUCCESS && c.outcome == kFound) {
            EXPECT_EQ(dwType, c.dwType);
            EXPECT_EQ(data, c.data);
        }
    }
}

TEST_F(RegistryFile, KeysOpenUnderEachRootAndBelowAnOpenKey) {
    Write("REGEDIT4\n"
          "[HKEY_LOCAL_MACHINE\\Software\\A]\n\"V\"=\"lm\"\n"
          "[HKEY_CURRENT_USER\\Software\\A]\n\"V\"=\"cu\"\n"
          "[HKEY_CLASSES_ROOT\\Software\\A]\n\"V\"=\"cr\"\n"
          "[HKEY_USERS\\Software\\A]\n\"V\"=\"us\"\n");
    const struct {
        HKEY hRoot;
        const char* pszExpected;
    } roots[] = {
        {HKEY_LOCAL_MACHINE, "lm"}, {HKEY_CURRENT_USER, "cu"}, {HKEY_CLASSES_ROOT, "cr"}, {HKEY_USERS, "us"}};
    for (const auto& root : roots) {
        DWORD dwType = 0;
        Bytes data;
        EXPECT_EQ(ReadValue(root.hRoot, "Software\\A", "V", dwType, data), ERROR_SUCCESS) << root.pszExpected;
        EXPECT_EQ(data, Text(root.pszExpected));
    }

    HKEY hSoftware = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &hSoftware), ERROR_SUCCESS);
    DWORD dwType = 0;
    Bytes data;
    EXPECT_EQ(ReadValue(hSoftware, "A", "V", dwType, data), ERROR_SUCCESS) << "a subkey of an open key";
    EXPECT_EQ(data, Text("cu"));
    EXPECT_EQ(RegCloseKey(hSoftware), ERROR_SUCCESS);
}

TEST_F(RegistryFile, QueryReportsSizesAsWindowsDoes) {
    Write("REGEDIT4\n" + kKeyLine + "\n\"Address\"=\"10.0.0.1\"\n\"Port\"=dword:00001388\n");
    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, kKey, 0, KEY_READ, &hKey), ERROR_SUCCESS);
    const DWORD cbAddress = 9; // "10.0.0.1" and its zero

    DWORD dwType = 0;
    DWORD cbData = 0;
    EXPECT_EQ(RegQueryValueExA(hKey, "Address", nullptr, &dwType, nullptr, &cbData), ERROR_SUCCESS);
    EXPECT_EQ(cbData, cbAddress) << "a null buffer asks for the size";
    EXPECT_EQ(dwType, static_cast<DWORD>(REG_SZ));

    BYTE abyData[32] = {};
    cbData = cbAddress - 1;
    dwType = 0;
    EXPECT_EQ(RegQueryValueExA(hKey, "Address", nullptr, &dwType, abyData, &cbData), ERROR_MORE_DATA)
        << "no room for the terminating zero";
    EXPECT_EQ(cbData, cbAddress);
    EXPECT_EQ(dwType, static_cast<DWORD>(REG_SZ));

    cbData = sizeof(abyData);
    EXPECT_EQ(RegQueryValueExA(hKey, "Address", nullptr, nullptr, abyData, &cbData), ERROR_SUCCESS)
        << "the type pointer may be null";
    EXPECT_EQ(cbData, cbAddress) << "a larger buffer reports the bytes written";
    EXPECT_STREQ(reinterpret_cast<const char*>(abyData), "10.0.0.1");

    DWORD dwPort = 0;
    cbData = 3;
    EXPECT_EQ(RegQueryValueExA(hKey, "Port", nullptr, nullptr, reinterpret_cast<BYTE*>(&dwPort), &cbData),
              ERROR_MORE_DATA);
    EXPECT_EQ(cbData, 4u);
    cbData = sizeof(dwPort);
    EXPECT_EQ(RegQueryValueExA(hKey, "Port", nullptr, nullptr, reinterpret_cast<BYTE*>(&dwPort), &cbData),
              ERROR_SUCCESS);
    EXPECT_EQ(dwPort, 5000u);

    EXPECT_EQ(RegQueryValueExA(hKey, "Port", nullptr, nullptr, abyData, nullptr), ERROR_INVALID_PARAMETER)
        << "a buffer without its size";
    DWORD dwReserved = 0;
    EXPECT_EQ(RegQueryValueExA(hKey, "Port", &dwReserved, nullptr, nullptr, &cbData),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(hKey, "Missing", nullptr, nullptr, nullptr, &cbData), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
}

TEST_F(RegistryFile, OpeningForAnyWriteIsDenied) {
    Write("REGEDIT4\n" + kKeyLine + "\n\"Port\"=dword:00000001\n");
    const struct {
        const char* pszLegend;
        REGSAM samDesired;
        LSTATUS lExpected;
    } cases[] = {
        {"KEY_READ", KEY_READ, ERROR_SUCCESS},
        {"KEY_QUERY_VALUE", KEY_QUERY_VALUE, ERROR_SUCCESS},
        {"KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY", KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY, ERROR_SUCCESS},
        {"KEY_SET_VALUE", KEY_SET_VALUE, ERROR_ACCESS_DENIED},
        {"KEY_CREATE_SUB_KEY", KEY_CREATE_SUB_KEY, ERROR_ACCESS_DENIED},
        {"KEY_CREATE_LINK", KEY_CREATE_LINK, ERROR_ACCESS_DENIED},
        {"KEY_WRITE", KEY_WRITE, ERROR_ACCESS_DENIED},
        {"KEY_ALL_ACCESS", KEY_ALL_ACCESS, ERROR_ACCESS_DENIED},
        {"KEY_READ with KEY_SET_VALUE", KEY_READ | KEY_SET_VALUE, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        HKEY hKey = reinterpret_cast<HKEY>(static_cast<uintptr_t>(1));
        EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, kKey, 0, c.samDesired, &hKey), c.lExpected) << c.pszLegend;
        if (c.lExpected == ERROR_SUCCESS) {
            EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS) << c.pszLegend;
        } else {
            EXPECT_EQ(hKey, nullptr) << c.pszLegend << ": a failed open leaves no handle";
        }
    }
    HKEY hKey = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, ".DEFAULT\\Missing", 0, KEY_WRITE, &hKey), ERROR_FILE_NOT_FOUND)
        << "a key that is not there is not there for writing either";
}

TEST_F(RegistryFile, TheFileIsReadWhenTheKeyIsOpened) {
    HKEY hKey = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, kKey, 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND)
        << "no VELUNOR_REGISTRY";
    setenv("VELUNOR_REGISTRY", "/nonexistent/velunor.reg", 1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, kKey, 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND) << "no such file";

    Write("REGEDIT4\n" + kKeyLine + "\n\"Port\"=dword:00000001\n");
    ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, kKey, 0, KEY_READ, &hKey), ERROR_SUCCESS);
    Write("REGEDIT4\n" + kKeyLine + "\n\"Port\"=dword:00000002\n");

    DWORD dwPort = 0;
    DWORD cbData = sizeof(dwPort);
    EXPECT_EQ(RegQueryValueExA(hKey, "Port", nullptr, nullptr, reinterpret_cast<BYTE*>(&dwPort), &cbData),
              ERROR_SUCCESS);
    EXPECT_EQ(dwPort, 1u) << "an open key keeps what the file held when it was opened";
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);

    DWORD dwType = 0;
    Bytes data;
    EXPECT_EQ(ReadValue(HKEY_USERS, kKey, "Port", dwType, data), ERROR_SUCCESS);
    EXPECT_EQ(data, (Bytes{2, 0, 0, 0})) << "opening again reads the new file";
}

TEST_F(RegistryFile, HandlesAreCheckedWhenUsedAndClosed) {
    Write("REGEDIT4\n" + kKeyLine + "\n\"Port\"=dword:00000001\n");
    EXPECT_EQ(RegCloseKey(HKEY_USERS), ERROR_SUCCESS) << "closing a root does nothing";
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, kKey, 0, KEY_READ, &hKey), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
    DWORD cbData = 0;
    EXPECT_EQ(RegQueryValueExA(hKey, "Port", nullptr, nullptr, nullptr, &cbData), ERROR_INVALID_HANDLE)
        << "a closed key";
    EXPECT_EQ(RegCloseKey(hKey), ERROR_INVALID_HANDLE) << "closed twice";
    HKEY hSub = nullptr;
    EXPECT_EQ(RegOpenKeyExA(hKey, "Sub", 0, KEY_READ, &hSub), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(nullptr, kKey, 0, KEY_READ, &hSub), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, kKey, 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryFile, Utf16FilesFromRegeditAreRead) {
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n" + kKeyLine + "\r\n\"Name\"=\"Gr\xC3\xBC\"\r\n";
    // The same text as UTF-16LE with its byte order mark; the one non-ASCII character is U+00FC.
    std::string wide = "\xFF\xFE";
    for (size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) == 0xC3) {
            wide += std::string("\xFC\x00", 2);
            ++i;
        } else {
            wide += text[i];
            wide += '\0';
        }
    }
    Write(wide);
    DWORD dwType = 0;
    Bytes data;
    EXPECT_EQ(ReadValue(HKEY_USERS, kKey, "Name", dwType, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Text("Gr\xC3\xBC"));
}

} // namespace
