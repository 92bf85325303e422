// The link settings as the module reads them at load, against the registry of the platform (Wine's real
// registry on Windows, the .reg stand-in elsewhere).
#include "module/ModuleApp.h"
#include "tests/helpers/ImportHook.h"
#include "tools/settings/SettingsWriter.h"

#include <gtest/gtest.h>

namespace {

// One state of the registry and what the module must make of it. With keyPresent false the key is
// removed and values is not used.
struct SettingsCase {
    const char* legend;
    bool keyPresent;
    std::vector<CSettingValue> values;
    const char* expectedAddress;
    DWORD expectedPort;
};

// Copies by length, so zeros inside the text are kept and no closing zero is added.
std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The limits are 16 bytes for the address and 4 for the port; a longer value is dropped whole and
// the default stands. The port bytes are read lowest first: A0 0F gives 0x0FA0, which is 4000. The
// text "12" is stored as 31 32 00, three bytes that fit, and so reads as 0x3231. The string with
// "junk" needs its explicit length of 13 (8 characters, a zero, 4 characters), or it would end at
// the zero.
std::vector<SettingsCase> Cases() {
    return {
        {"no key: the defaults stand", false, {}, "127.0.0.1", 3100},
        {"empty key: the defaults stand", true, {}, "127.0.0.1", 3100},
        {"address of 15 characters and its zero (16 bytes) is taken",
         true,
         {CSettingValue::Text("Address", "192.168.100.200")},
         "192.168.100.200",
         3100},
        {"address of 16 characters and its zero (17 bytes) is not taken",
         true,
         {CSettingValue::Text("Address", "192.168.100.2001")},
         "127.0.0.1",
         3100},
        {"address of 16 bytes without a zero is taken whole, no further",
         true,
         {CSettingValue::Binary("Address", Bytes("10.20.30.40:5678"))},
         "10.20.30.40:5678",
         3100},
        {"address text ends at its first zero",
         true,
         {CSettingValue::Binary("Address", Bytes(std::string("10.0.0.1\0junk", 13)))},
         "10.0.0.1",
         3100},
        {"empty address text is taken", true, {CSettingValue::Text("Address", "")}, "", 3100},
        {"port stored as a 4-byte number", true, {CSettingValue::Dword("Port", 4000)}, "127.0.0.1", 4000},
        {"port of 2 bytes: the upper bytes stay 0",
         true,
         {CSettingValue::Binary("Port", {0xA0, 0x0F})},
         "127.0.0.1",
         4000},
        {"port of 5 bytes is not taken",
         true,
         {CSettingValue::Binary("Port", {0xA0, 0x0F, 0, 0, 0})},
         "127.0.0.1",
         3100},
        {"port above 65535 is stored whole", true, {CSettingValue::Dword("Port", 70000)}, "127.0.0.1", 70000},
        {"port as text: the type is not looked at",
         true,
         {CSettingValue::Text("Port", "12")},
         "127.0.0.1",
         0x3231},
        {"both values",
         true,
         {CSettingValue::Text("Address", "10.1.2.3"), CSettingValue::Dword("Port", 5005)},
         "10.1.2.3",
         5005},
    };
}

} // namespace

TEST(Settings, ReadAtLoadFromTheRegistry) {
    for (const SettingsCase& c : Cases()) {
        SCOPED_TRACE(c.legend);
        if (c.keyPresent) {
            // The cases share one key, so the write has to replace what the case before left
            // there: a case that sets just the port expects the default address again.
            ASSERT_TRUE(WriteModuleSettings(c.values));
        } else {
            ASSERT_TRUE(RemoveModuleSettings());
        }
        // A new object for each case, because one object reads the registry a single time, as the
        // next test shows.
        CModuleApp app;
        app.ReadSettings();
        EXPECT_STREQ(c.expectedAddress, app.GetAddress().GetString());
        EXPECT_EQ(c.expectedPort, app.GetPort());
    }
    RemoveModuleSettings();
}

TEST(Settings, ReadOnceOnly) {
    ASSERT_TRUE(WriteModuleSettings({CSettingValue::Dword("Port", 4100)}));
    CModuleApp app;
    app.ReadSettings();
    // Changes the registry between two reads by the same object; the second ReadSettings must keep
    // 4100 and not pick up 4200.
    ASSERT_TRUE(WriteModuleSettings({CSettingValue::Dword("Port", 4200)}));
    app.ReadSettings();
    EXPECT_EQ(4100u, app.GetPort());
    RemoveModuleSettings();
}

TEST(Settings, InitInstanceReadsTheSettingsAndSetsTheVersion) {
    ASSERT_TRUE(WriteModuleSettings({CSettingValue::Text("Address", "10.9.8.7")}));
    CModuleApp app;
    // Clears the version first, so that the 2.0 expected below must have been set by InitInstance.
    app.SetVersion(0.0);
    // ReadSettings is not called here, so the address checked below shows that InitInstance reads
    // the settings itself.
    ASSERT_TRUE(app.InitInstance());
    EXPECT_DOUBLE_EQ(2.0, app.GetVersion());
    EXPECT_STREQ("10.9.8.7", app.GetAddress().GetString());
    app.ExitInstance();
    RemoveModuleSettings();
}

namespace {

// The access that the module's registry opens asked for, seen through the program's import table.
std::vector<REGSAM> g_accessAsked;
// The real function, stored when the import is replaced. The recorder calls through it, so it must
// be set before the recorder can run.
void* g_pfnRegOpenKeyExA = nullptr;

// Stands in for RegOpenKeyExA, so its signature and calling convention must match exactly. It
// notes the access asked for and passes the arguments on unchanged, which leaves the result as it
// would have been.
LSTATUS WINAPI RecordingRegOpenKeyExA(HKEY hKey, LPCSTR pszSubKey, DWORD dwOptions, REGSAM samDesired,
                                      PHKEY phkResult) {
    g_accessAsked.push_back(samDesired);
    typedef LSTATUS(WINAPI * Open)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
    return reinterpret_cast<Open>(g_pfnRegOpenKeyExA)(hKey, pszSubKey, dwOptions, samDesired, phkResult);
}

} // namespace

// A host running as a standard user may read but not write HKEY_USERS\.DEFAULT; the module must still
// get its settings, so it asks for read access only. On Windows the test sees the access asked for (Wine
// grants any); the POSIX stand-in refuses full access to the key, as Windows does for such a user.
TEST(Settings, ReadableWithoutWriteAccess) {
    // Writes the settings before the import is replaced, so that an open made by the writer is not
    // recorded with the module's own.
    ASSERT_TRUE(WriteModuleSettings({CSettingValue::Dword("Port", 4321)}));
    const bool bSeen =
        ReplaceImportedFunction("advapi32.dll", "RegOpenKeyExA",
                                reinterpret_cast<void*>(&RecordingRegOpenKeyExA), &g_pfnRegOpenKeyExA);
    EXPECT_EQ(VELUNOR_PLATFORM_WINDOWS != 0, bSeen);
    // Without the hook the access asked for cannot be seen. This first proves that full access to
    // the key is refused, so the successful read below shows that the module asked for less.
    if (!bSeen) {
        HKEY hKey = nullptr;
        EXPECT_EQ(ERROR_ACCESS_DENIED,
                  RegOpenKeyExA(HKEY_USERS, kModuleSettingsKey, 0, KEY_ALL_ACCESS, &hKey));
    }
    {
        CModuleApp app;
        app.ReadSettings();
        EXPECT_EQ(4321u, app.GetPort());
    }
    if (bSeen) {
        void* pfnRecorder = nullptr;
        // Puts the real function back, so that later opens in this process no longer reach the
        // recorder. The pointer that comes out is the recorder's own and is not needed.
        ReplaceImportedFunction("advapi32.dll", "RegOpenKeyExA", g_pfnRegOpenKeyExA, &pfnRecorder);
        // Compares the whole list: exactly one open, and that one with KEY_READ.
        EXPECT_EQ(std::vector<REGSAM>{KEY_READ}, g_accessAsked);
    }
    RemoveModuleSettings();
}
