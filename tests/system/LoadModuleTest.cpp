// The built module, loaded through the dynamic loader as a host loads it.
#include "platform/DynamicLibrary.h"
#include <velunor/VelunorVC.h>

#include <gtest/gtest.h>

namespace {

std::string ModulePath() {
    return CDynamicLibrary::ExecutableFolder() + CDynamicLibrary::FileName("VelunorVC");
}

} // namespace

TEST(LoadModule, ReportsVersionTwoAndUnloadsCleanly) {
    for (int round = 0; round < 3; ++round) {
        CDynamicLibrary module(ModulePath());
        ASSERT_TRUE(module.IsLoaded()) << module.Error();
        auto pfnVersion = module.Function<VELUNOR_PFN_GETMODULEVERSION>("GetModuleVersion");
        ASSERT_NE(nullptr, pfnVersion) << module.Error();
        EXPECT_DOUBLE_EQ(2.0, pfnVersion());
    }
}

TEST(LoadModule, ExportsTheSensorClass) {
    CDynamicLibrary module(ModulePath());
    ASSERT_TRUE(module.IsLoaded()) << module.Error();
    // The Itanium names that both gcc and mingw-w64 give CSensor's members.
    for (const char* pszName :
         {"_ZN7CSensor6AddRefEv", "_ZN7CSensor10ReleaseRefEv", "_ZN7CSensor8RefCountEv",
          "_ZNK7CSensor11SensorIndexEv", "_ZN7CSensor11SensorIndexERKi", "_ZTV7CSensor"}) {
        EXPECT_NE(nullptr, module.Symbol(pszName)) << pszName;
    }
}
