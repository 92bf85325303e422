// The built module, loaded through the dynamic loader as a host loads it.
#include "module/ModuleApp.h"
#include "platform/DynamicLibrary.h"
#include "tests/support/FailingAllocation.h"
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

// The module's application object cannot be created while the library loads: the host's process goes on,
// and the module, loaded without it, refuses every call. (A Windows DLL allocates with its own copy of the
// runtime, which the test cannot reach; there the library's entry fails the load instead.)
TEST(LoadModule, AModuleObjectThatCannotBeCreatedLeavesAModuleThatRefusesEveryCall) {
    const std::string strPath = ModulePath();
    CDynamicLibrary module;
    {
        CFailingAllocation failing(CFailingAllocation::ThisThread(), 1, sizeof(CModuleApp));
        module.Open(strPath);
        if (failing.Refused() == 0) {
            GTEST_SKIP() << "the module's allocations are out of this program's reach";
        }
    }
    ASSERT_TRUE(module.IsLoaded()) << module.Error();
    auto pfnVersion = module.Function<VELUNOR_PFN_GETMODULEVERSION>("GetModuleVersion");
    auto pfnStartup = module.Function<VELUNOR_PFN_STARTUP>("Startup");
    auto pfnHealthy = module.Function<VELUNOR_PFN_ISSENSORHEALTHY>("IsSensorHealthy");
    ASSERT_TRUE(pfnVersion != nullptr && pfnStartup != nullptr && pfnHealthy != nullptr);
    EXPECT_EQ(0.0, pfnVersion());
    unsigned char abyRecord[176] = {0};
    EXPECT_EQ(0, pfnStartup(abyRecord, 0, 0, 0, nullptr, nullptr));
    EXPECT_EQ(0, pfnHealthy(0));
}
