// The link settings as the module reads them at load, against the registry of the platform (Wine's real
// registry on Windows, the .reg stand-in elsewhere).
#include "module/ModuleApp.h"
#include "platform/ModuleSettings.h"

#include <gtest/gtest.h>

namespace {

struct SettingsCase {
    const char* legend;
    bool keyPresent;
    std::vector<CSettingValue> values;
    const char* expectedAddress;
    DWORD expectedPort;
};

std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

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
            ASSERT_TRUE(WriteModuleSettings(c.values));
        } else {
            ASSERT_TRUE(RemoveModuleSettings());
        }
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
    ASSERT_TRUE(WriteModuleSettings({CSettingValue::Dword("Port", 4200)}));
    app.ReadSettings();
    EXPECT_EQ(4100u, app.GetPort());
    RemoveModuleSettings();
}

TEST(Settings, InitInstanceReadsTheSettingsAndSetsTheVersion) {
    ASSERT_TRUE(WriteModuleSettings({CSettingValue::Text("Address", "10.9.8.7")}));
    CModuleApp app;
    app.SetVersion(0.0);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_DOUBLE_EQ(2.0, app.GetVersion());
    EXPECT_STREQ("10.9.8.7", app.GetAddress().GetString());
    app.ExitInstance();
    RemoveModuleSettings();
}

// A host running as a standard user may read but not write HKEY_USERS\.DEFAULT; the module must still
// get its settings, so it asks for read access only.
TEST(Settings, ReadableWithoutWriteAccess) {
    ASSERT_TRUE(WriteModuleSettings({CSettingValue::Dword("Port", 4321)}));
    if (!VELUNOR_PLATFORM_WINDOWS) {
        HKEY hKey = nullptr;
        EXPECT_EQ(ERROR_ACCESS_DENIED,
                  RegOpenKeyExA(HKEY_USERS, kModuleSettingsKey, 0, KEY_ALL_ACCESS, &hKey));
    }
    CModuleApp app;
    app.ReadSettings();
    EXPECT_EQ(4321u, app.GetPort());
    RemoveModuleSettings();
}
