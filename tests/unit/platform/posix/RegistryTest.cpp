// Registry keys read from a regedit file: the Windows rules for opening keys and reading values, and what
// each kind of unusable file gives (the text format itself is tested in memory, in RegFileParserTest).
#include "platform/posix/WinApi.h"
#include "tools/settings/SettingsDescription.h"
#include "tools/settings/SettingsWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path below HKEY_USERS as RegOpenKeyExA takes it; kKeyLine spells the same key as a section
// heading with its root in front. The two must change together: tests write a section with one and
// open it with the other, so a mismatch ends in ERROR_FILE_NOT_FOUND.
const char* const kKey = ".DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor";
const std::string kKeyLine = "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor]";

typedef std::vector<BYTE> Bytes;

// The bytes a string value is expected to hold: its characters and the terminating zero, which the
// registry counts as data. "lm" becomes 3 bytes.
Bytes Text(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Writes a .reg file under a unique name and points $VELUNOR_REGISTRY at it for the test's length.
class RegistryFile : public ::testing::Test {
protected:
    // Clearing the variable matters beyond this test: TheFileIsReadWhenTheKeyIsOpened starts by
    // expecting that no file is configured, and the environment outlives a fixture when tests
    // share a process.
    void TearDown() override {
        unsetenv("VELUNOR_REGISTRY");
        for (const std::string& path : m_paths) {
            // unlink fails on a directory, so rmdir gets its turn. For a reserved name where
            // nothing was ever created both fail, which is harmless and goes unreported.
            if (unlink(path.c_str()) != 0) {
                rmdir(path.c_str());
            }
        }
    }

    // A fresh name in the temporary folder, removed at the end whatever it became.
    std::string Reserve() {
        std::string path = ::testing::TempDir() + "velunor-registry-XXXXXX";
        // mkstemp replaces the XXXXXX in the string itself and creates the file, so the name is
        // known to have been free.
        const int nFd = mkstemp(&path[0]);
        EXPECT_GE(nFd, 0);
        close(nFd);
        // Only the name is wanted: mkdir and mkfifo fail on an existing path, and the case of a
        // missing file needs nothing there at all.
        unlink(path.c_str());
        m_paths.push_back(path);
        return path;
    }

    // Makes a new file on each call and leaves earlier ones in place until TearDown, so a second
    // call repoints the variable and does not rewrite what the first one wrote. A failed ASSERT
    // here returns from Write alone; the calling test goes on.
    void Write(const std::string& contents) {
        std::string path = ::testing::TempDir() + "velunor-registry-XXXXXX";
        const int nFd = mkstemp(&path[0]);
        ASSERT_GE(nFd, 0);
        // Recorded before anything else can fail, so that TearDown removes the file even when the
        // write falls short.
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
    // With a null buffer the first query yields the size and the type only; the second then has to
    // succeed with exactly that much room.
    lStatus = RegQueryValueExA(hKey, pszName, nullptr, &dwType, nullptr, &cbData);
    if (lStatus == ERROR_SUCCESS) {
        // The 0xCC filler makes bytes that the query reports but does not write show up in the
        // caller's comparison.
        data.assign(cbData, 0xCC);
        lStatus = RegQueryValueExA(hKey, pszName, nullptr, &dwType, data.data(), &cbData);
        // Cut to the count the second query gave back, so that a wrong count changes the result
        // too.
        data.resize(cbData);
    }
    // Reached whether or not the query worked, so a key that opened does not stay open.
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
    return lStatus;
}

TEST_F(RegistryFile, KeysOpenUnderEachRootAndBelowAnOpenKey) {
    // The same path under four roots, each with its own text: a lookup that ignored the root would
    // return another root's value.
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
    // The file has no section for Software itself. It exists only as the parent of Software\A, and
    // must open all the same.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &hSoftware), ERROR_SUCCESS);
    DWORD dwType = 0;
    Bytes data;
    // The path "A" is relative to the handle. Getting "cu" shows that the handle remembers its
    // root as well as its path.
    EXPECT_EQ(ReadValue(hSoftware, "A", "V", dwType, data), ERROR_SUCCESS) << "a subkey of an open key";
    EXPECT_EQ(data, Text("cu"));
    EXPECT_EQ(RegCloseKey(hSoftware), ERROR_SUCCESS);
}

TEST_F(RegistryFile, QueryReportsSizesAsWindowsDoes) {
    // dword digits in a regedit file are hexadecimal: 00001388 is 5000, the number expected from
    // the Port queries below.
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

    // The size works in both directions: 32 goes in as the room available and 9 comes out as the
    // bytes used.
    cbData = sizeof(abyData);
    EXPECT_EQ(RegQueryValueExA(hKey, "Address", nullptr, nullptr, abyData, &cbData), ERROR_SUCCESS)
        << "the type pointer may be null";
    EXPECT_EQ(cbData, cbAddress) << "a larger buffer reports the bytes written";
    EXPECT_STREQ(reinterpret_cast<const char*>(abyData), "10.0.0.1");

    DWORD dwPort = 0;
    // One byte less than a dword needs. A number follows the same rule as text: ERROR_MORE_DATA,
    // with the required size of 4 handed back.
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
    // The reserved argument must be null; pointing it at a zero is refused although the value
    // exists.
    DWORD dwReserved = 0;
    EXPECT_EQ(RegQueryValueExA(hKey, "Port", &dwReserved, nullptr, nullptr, &cbData),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(hKey, "Missing", nullptr, nullptr, nullptr, &cbData), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
}

TEST_F(RegistryFile, OpeningForAnyWriteIsDenied) {
    Write("REGEDIT4\n" + kKeyLine + "\n\"Port\"=dword:00000001\n");
    // One right to change something is enough for a refusal, even next to KEY_READ: the open is
    // denied as a whole and not reduced to the readable part.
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
        // Starts as a non-null dummy, so that finding nullptr after a refusal proves the call
        // cleared it.
        HKEY hKey = reinterpret_cast<HKEY>(static_cast<uintptr_t>(1));
        EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, kKey, 0, c.samDesired, &hKey), c.lExpected) << c.pszLegend;
        if (c.lExpected == ERROR_SUCCESS) {
            EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS) << c.pszLegend;
        } else {
            EXPECT_EQ(hKey, nullptr) << c.pszLegend << ": a failed open leaves no handle";
        }
    }
    HKEY hKey = nullptr;
    // Absence is decided before access: KEY_WRITE on a missing key gives ERROR_FILE_NOT_FOUND,
    // where an existing key would give ERROR_ACCESS_DENIED.
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, ".DEFAULT\\Missing", 0, KEY_WRITE, &hKey), ERROR_FILE_NOT_FOUND)
        << "a key that is not there is not there for writing either";
}

TEST_F(RegistryFile, TheFileIsReadWhenTheKeyIsOpened) {
    // These first checks need the variable unset and then pointing nowhere, so they must stay
    // ahead of the first Write.
    HKEY hKey = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, kKey, 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND)
        << "no VELUNOR_REGISTRY";
    setenv("VELUNOR_REGISTRY", "/nonexistent/velunor.reg", 1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, kKey, 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND) << "no such file";

    Write("REGEDIT4\n" + kKeyLine + "\n\"Port\"=dword:00000001\n");
    ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, kKey, 0, KEY_READ, &hKey), ERROR_SUCCESS);
    // This makes a second file and moves the variable to it while the first stays as it was. The
    // open key must go on answering 1, and only a new open may see 2.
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
    // A dword is handed out as its four bytes in little-endian order, so 2 comes first.
    EXPECT_EQ(data, (Bytes{2, 0, 0, 0})) << "opening again reads the new file";
}

TEST_F(RegistryFile, HandlesAreCheckedWhenUsedAndClosed) {
    Write("REGEDIT4\n" + kKeyLine + "\n\"Port\"=dword:00000001\n");
    // The roots are predefined and not opened by anyone. Closing HKEY_USERS must leave it usable,
    // which the open just below depends on.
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
    // The file has no key named Sub, so ERROR_INVALID_HANDLE and not ERROR_FILE_NOT_FOUND shows
    // that the parent handle is checked before the name is looked up.
    EXPECT_EQ(RegOpenKeyExA(hKey, "Sub", 0, KEY_READ, &hSub), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(nullptr, kKey, 0, KEY_READ, &hSub), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, kKey, 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

// The contents, padded with a comment line to exactly nSize bytes.
std::string Padded(const std::string& contents, size_t nSize) {
    // The 2 stands for the semicolon and the newline. The contents must end in a newline, so that
    // the comment gets a line of its own, and be at least 2 bytes shorter than nSize, or the
    // unsigned subtraction wraps.
    return contents + ";" + std::string(nSize - contents.size() - 2, 'x') + "\n";
}

// A Win32-style call never throws: every file that gives no settings answers with the code Windows gives,
// the module's own reading falls back to its defaults, and a person is told what was found.
TEST_F(RegistryFile, UnusableFilesGiveErrorCodesAndTheDefaults) {
    // What the loop below puts at the path in VELUNOR_REGISTRY: nothing, a special object or a
    // written file.
    enum Make { kUnset, kMissing, kDirectory, kUnreadable, kFifo, kContents, kHuge };
    const std::string head = "REGEDIT4\n\n" + kKeyLine + "\n";
    // 0xbb8 is 3000, unlike the default of 3100, so the result tells a port that was read from one
    // that fell back.
    const std::string good = head + "\"Port\"=dword:00000bb8\n";
    // The lPort of a row counts only if its key opens; elsewhere it is a filler 0. Some sizes and
    // values to check by hand: "3000" as text is 5 bytes with its zero, too long for 4;
    // dword:00313131 is stored as 31 31 31 00, which reads as the text 111; 0x10bb8 is 68536,
    // whose low 16 bits are 3000.
    const struct {
        const char* pszLegend;
        Make make;
        std::string contents;
        LSTATUS lOpen; // RegOpenKeyExA of the module's key
        LSTATUS lPort; // RegQueryValueExA of "Port" into 4 bytes, when the key opened
        uint32_t dwPort;
        const char* pszDescription; // what DescribeModuleSettings says, after the file's name
    } cases[] = {
        {"no VELUNOR_REGISTRY", kUnset, "", ERROR_FILE_NOT_FOUND, 0, 3100,
         "no VELUNOR_REGISTRY set: defaults (Address=127.0.0.1, Port=3100)"},
        {"a file that is not there", kMissing, "", ERROR_FILE_NOT_FOUND, 0, 3100,
         ": not found: defaults (Address=127.0.0.1, Port=3100)"},
        {"a folder (this made RegOpenKeyExA throw)", kDirectory, "", ERROR_FILE_NOT_FOUND, 0, 3100,
         ": is a directory: defaults"},
        {"a file without read permission", kUnreadable, head + "\"Port\"=dword:00000bb8\n",
         ERROR_ACCESS_DENIED, 0, 3100, ": not readable (Permission denied): defaults"},
        {"a pipe, which would never end", kFifo, "", ERROR_FILE_NOT_FOUND, 0, 3100,
         ": not a regular file: defaults"},
        {"an empty file", kContents, "", ERROR_FILE_NOT_FOUND, 0, 3100, ": empty: defaults"},
        {"blank lines only", kContents, "\r\n\r\n", ERROR_FILE_NOT_FOUND, 0, 3100, ": empty: defaults"},
        {"not REGEDIT4", kContents, "Port=3000\n", ERROR_FILE_NOT_FOUND, 0, 3100,
         ": not REGEDIT4 (line 1): defaults"},
        {"binary bytes", kContents,
         std::string("\x7f"
                     "ELF\x00\x01",
                     6),
         ERROR_FILE_NOT_FOUND, 0, 3100, ": not REGEDIT4 (line 1): defaults"},
        {"the header alone: no key", kContents, "REGEDIT4\n", ERROR_FILE_NOT_FOUND, 0, 3100,
         ": no key HKEY_USERS\\.DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor: defaults"},
        {"a port of an unknown type is skipped", kContents, head + "\"Port\"=qword:0000000000000bb8\n",
         ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, 3100,
         ": key found, Address not set (127.0.0.1), Port not set (3100); unreadable lines skipped: 4"},
        {"a port with bad digits is skipped", kContents, head + "\"Port\"=dword:0x0bb8\n", ERROR_SUCCESS,
         ERROR_FILE_NOT_FOUND, 3100, ": key found, Address not set (127.0.0.1), Port not set (3100)"},
        {"a port as text is too long for the module's 4 bytes", kContents, head + "\"Port\"=\"3000\"\n",
         ERROR_SUCCESS, ERROR_MORE_DATA, 3100, "Port of 5 bytes, more than 4, not taken (3100)"},
        {"an address as a number is read as its bytes", kContents,
         head + "\"Address\"=dword:00313131\n\"Port\"=dword:00000bb8\n", ERROR_SUCCESS, ERROR_SUCCESS, 3000,
         ": key found, Address=111, Port=3000"},
        {"a port above 16 bits", kContents, head + "\"Port\"=dword:00010bb8\n", ERROR_SUCCESS, ERROR_SUCCESS,
         0x10bb8, "Port=68536 (listens on 3000)"},
        {"a settings file as large as may be", kContents, Padded(good, 65536), ERROR_SUCCESS, ERROR_SUCCESS,
         3000, ": key found, Address not set (127.0.0.1), Port=3000"},
        {"one byte more is refused unread", kContents, Padded(good, 65537), ERROR_REGISTRY_IO_FAILED, 0, 3100,
         ": 65537 bytes, more than a settings file may hold (65536): not read: defaults"},
        {"a 1 GiB file is refused unread (it was read whole at every open)", kHuge, good,
         ERROR_REGISTRY_IO_FAILED, 0, 3100,
         ": 1073741824 bytes, more than a settings file may hold (65536): not read: defaults"},
        {"a good file", kContents, head + "\"Address\"=\"10.0.0.2\"\n\"Port\"=hex:b8,0b\n", ERROR_SUCCESS,
         ERROR_SUCCESS, 3000, ": key found, Address=10.0.0.2, Port=3000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLegend);
        std::string name;
        if (c.make == kUnset) {
            unsetenv("VELUNOR_REGISTRY");
        } else if (c.make == kContents || c.make == kUnreadable || c.make == kHuge) {
            Write(c.contents);
            name = std::getenv("VELUNOR_REGISTRY");
            // Sparse: a good settings file and then a gigabyte of holes, which cost no disk.
            ASSERT_TRUE(c.make != kHuge || truncate(name.c_str(), 1 << 30) == 0);
        } else {
            // For kMissing nothing more happens: the variable names a path where no file exists.
            name = Reserve();
            if (c.make == kDirectory) {
                ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
            } else if (c.make == kFifo) {
                ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
            }
            setenv("VELUNOR_REGISTRY", name.c_str(), 1);
        }
        if (c.make == kUnreadable) {
            ASSERT_EQ(chmod(name.c_str(), 0), 0);
            // Permission bits do not stop a privileged user such as root, who would read the file
            // and fail the row, so the row is skipped there.
            if (access(name.c_str(), R_OK) == 0) {
                std::printf("[ skipped  ] %s: permissions do not hold for this user\n", c.pszLegend);
                continue;
            }
        }

        HKEY hKey = reinterpret_cast<HKEY>(static_cast<uintptr_t>(1));
        const LSTATUS lOpen = RegOpenKeyExA(HKEY_USERS, kKey, 0, KEY_READ, &hKey);
        EXPECT_EQ(lOpen, c.lOpen);
        // Goes by the actual result, not the expected one, so that a key which opened by mistake
        // is still queried and closed.
        if (lOpen == ERROR_SUCCESS) {
            BYTE abyPort[4] = {};
            DWORD cbPort = sizeof(abyPort);
            EXPECT_EQ(RegQueryValueExA(hKey, "Port", nullptr, nullptr, abyPort, &cbPort), c.lPort);
            EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
        } else {
            EXPECT_EQ(hKey, nullptr);
            DWORD cbData = 0;
            // Querying the root directly, with no open in between, must give the same code that
            // opening the key gave.
            EXPECT_EQ(RegQueryValueExA(HKEY_USERS, "Port", nullptr, nullptr, nullptr, &cbData), c.lOpen)
                << "a root reads the file too";
        }
        EXPECT_EQ(ReadModulePort(), c.dwPort);
        const std::string description = DescribeModuleSettings();
        // A row lists only the telling part of the text, so a substring match is enough here.
        EXPECT_NE(description.find(c.pszDescription), std::string::npos) << description;
        if (c.make != kUnset) {
            // rfind with position 0 can match only at the start, so this checks that the
            // description begins with the file's name.
            EXPECT_EQ(description.rfind("settings file " + name + ": ", 0), 0u) << description;
        }
    }
}

} // namespace

namespace {

// The module takes an address of 1 to 16 bytes: a zero byte alone makes it empty, no bytes at all leave
// the default (the host side said "empty" for both).
TEST_F(RegistryFile, TheHostReadsTheAddressAsTheModuleDoes) {
    // "hex:" holds no bytes, "hex:00" a single zero byte and the quoted address 9 bytes with its
    // zero. The port is valid in these rows, so the first one ends as kPartlyTaken because of the
    // address alone.
    const struct {
        const char* pszValue;
        const char* pszAddress;
        const char* pszDescription;
        ESettingsState eState;
    } cases[] = {
        {"hex:", "127.0.0.1", "Address of 0 bytes, not taken (127.0.0.1)", ESettingsState::kPartlyTaken},
        {"hex:00", "", "Address empty (every Startup fails)", ESettingsState::kTaken},
        {"\"10.0.0.2\"", "10.0.0.2", "Address=10.0.0.2", ESettingsState::kTaken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszValue);
        Write("REGEDIT4\n" + kKeyLine + "\n\"Address\"=" + c.pszValue + "\n\"Port\"=dword:00000bb8\n");
        EXPECT_EQ(ReadModuleAddress(), c.pszAddress);
        // No row expects kDefaults, so the comparison passes only if the call sets the state.
        ESettingsState eState = ESettingsState::kDefaults;
        const std::string description = DescribeModuleSettings(eState);
        EXPECT_NE(description.find(c.pszDescription), std::string::npos) << description;
        EXPECT_EQ(eState, c.eState) << description;
    }
}

} // namespace
