// The built module, loaded through the dynamic loader as a host loads it.
#include "module/ModuleApp.h"
#include "tests/helpers/FailingAllocation.h"
#include "tests/system/ExportedNames.h"
#include "tools/os/DynamicLibrary.h"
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

// Every function and every CSensor member that a host may import, by the name that gcc and mingw-w64
// give it (Itanium mangling; the two differ only where a 32-bit value is unsigned long on Windows), and
// nothing else: the library file's export table holds exactly these names. A host built with MSVC imports
// by MSVC's names, which neither compiler produces; the forms that exist only there are listed too, as
// absent, so that the host writers' note in docs/host-interface.md stays true.
TEST(LoadModule, ExportsEveryFunctionAndEverySensorMemberAndNothingElse) {
    CDynamicLibrary module(ModulePath());
    ASSERT_TRUE(module.IsLoaded()) << module.Error();
    struct Row {
        const char* legend;
        const char* pszLinux;   // the .so
        const char* pszWindows; // the DLL
        bool bExported;
    };
    const Row rows[] = {
        {"Startup", "Startup", "Startup", true},
        {"Shutdown", "Shutdown", "Shutdown", true},
        {"Identify", "Identify", "Identify", true},
        {"Load", "Load", "Load", true},
        {"GetModuleVersion", "GetModuleVersion", "GetModuleVersion", true},
        {"SendCommand", "SendCommand", "SendCommand", true},
        {"RetrieveStatus", "RetrieveStatus", "RetrieveStatus", true},
        {"RouteMessage", "RouteMessage", "RouteMessage", true},
        {"ResetSensor", "ResetSensor", "ResetSensor", true},
        {"IsSensorHealthy", "IsSensorHealthy", "IsSensorHealthy", true},
        {"CSensor(const int&), complete object", "_ZN7CSensorC1ERKi", "_ZN7CSensorC1ERKi", true},
        {"CSensor(const int&), base object", "_ZN7CSensorC2ERKi", "_ZN7CSensorC2ERKi", true},
        {"CSensor(const CSensor&), complete object", "_ZN7CSensorC1ERKS_", "_ZN7CSensorC1ERKS_", true},
        {"CSensor(const CSensor&), base object", "_ZN7CSensorC2ERKS_", "_ZN7CSensorC2ERKS_", true},
        {"operator=", "_ZN7CSensoraSERKS_", "_ZN7CSensoraSERKS_", true},
        {"destructor, deleting", "_ZN7CSensorD0Ev", "_ZN7CSensorD0Ev", true},
        {"destructor, complete object", "_ZN7CSensorD1Ev", "_ZN7CSensorD1Ev", true},
        {"destructor, base object", "_ZN7CSensorD2Ev", "_ZN7CSensorD2Ev", true},
        {"operator==", "_ZNK7CSensoreqERKi", "_ZNK7CSensoreqERKi", true},
        {"operator<", "_ZNK7CSensorltERKS_", "_ZNK7CSensorltERKS_", true},
        {"SensorIndex()", "_ZNK7CSensor11SensorIndexEv", "_ZNK7CSensor11SensorIndexEv", true},
        {"SensorIndex(const int&)", "_ZN7CSensor11SensorIndexERKi", "_ZN7CSensor11SensorIndexERKi", true},
        {"ActivateOnStartup", "_ZNK7CSensor17ActivateOnStartupEv", "_ZNK7CSensor17ActivateOnStartupEv", true},
        {"DataReadyMessage", "_ZNK7CSensor16DataReadyMessageEv", "_ZNK7CSensor16DataReadyMessageEv", true},
        {"ReplyReadyMessage", "_ZNK7CSensor17ReplyReadyMessageEv", "_ZNK7CSensor17ReplyReadyMessageEv", true},
        {"NotifyThreadId", "_ZNK7CSensor14NotifyThreadIdEv", "_ZNK7CSensor14NotifyThreadIdEv", true},
        {"IsStarted", "_ZNK7CSensor9IsStartedEv", "_ZNK7CSensor9IsStartedEv", true},
        {"slot 1, Startup", "_ZN7CSensor7StartupERKiRKjS3_S3_S1_", "_ZN7CSensor7StartupERKiRKmRKjS5_S1_",
         true},
        {"slot 2, Shutdown", "_ZN7CSensor8ShutdownEv", "_ZN7CSensor8ShutdownEv", true},
        {"slot 3, Load", "_ZN7CSensor4LoadEPhPjS1_", "_ZN7CSensor4LoadEPhPmS1_", true},
        {"slot 4, SendCommand", "_ZN7CSensor11SendCommandEiPc", "_ZN7CSensor11SendCommandEiPc", true},
        {"slot 5, RetrieveStatus", "_ZN7CSensor14RetrieveStatusEPhPjS1_",
         "_ZN7CSensor14RetrieveStatusEPhPmS1_", true},
        {"slot 6, IsSensorHealthy", "_ZN7CSensor15IsSensorHealthyEv", "_ZN7CSensor15IsSensorHealthyEv", true},
        {"slot 7, Reset", "_ZN7CSensor5ResetEv", "_ZN7CSensor5ResetEv", true},
        {"slot 8, RouteMessage", "_ZN7CSensor12RouteMessageEPKhRKjS3_", "_ZN7CSensor12RouteMessageEPKhRKmS3_",
         true},
        {"slot 9, Identify", "_ZN7CSensor8IdentifyEP13tagSENSORINFO", "_ZN7CSensor8IdentifyEP13tagSENSORINFO",
         true},
        {"AddRef", "_ZN7CSensor6AddRefEv", "_ZN7CSensor6AddRefEv", true},
        {"ReleaseRef", "_ZN7CSensor10ReleaseRefEv", "_ZN7CSensor10ReleaseRefEv", true},
        {"RefCount", "_ZN7CSensor8RefCountEv", "_ZN7CSensor8RefCountEv", true},
        {"the static count", "_ZN7CSensor17m_iSensorRefCountE", "_ZN7CSensor17m_iSensorRefCountE", true},
        {"the table of virtual operations", "_ZTV7CSensor", "_ZTV7CSensor", true},
        {"the type information", "_ZTI7CSensor", "_ZTI7CSensor", true},
        // MSVC's default-constructor closures: generated by MSVC for a constructor whose arguments all have
        // defaults. gcc has no such form; a gcc host calls the constructor with the default itself.
        {"CSensor's default-constructor closure (MSVC only)", "??_FCSensor@@QAEXXZ", "??_FCSensor@@QAEXXZ",
         false},
        {"CBaseThread's default-constructor closure (MSVC only)", "??_FCBaseThread@@QAEXXZ",
         "??_FCBaseThread@@QAEXXZ", false},
        {"CSWMRG's default-constructor closure (MSVC only)", "??_FCSWMRG@@QAEXXZ", "??_FCSWMRG@@QAEXXZ",
         false},
    };
    std::set<std::string> expected;
    for (const Row& row : rows) {
        const char* pszName = VELUNOR_PLATFORM_WINDOWS ? row.pszWindows : row.pszLinux;
        EXPECT_EQ(row.bExported, module.Symbol(pszName) != nullptr) << row.legend << ": " << pszName;
        if (row.bExported) {
            expected.insert(pszName);
        }
    }
    const std::set<std::string> exported = ExportedNames(ModulePath());
    ASSERT_FALSE(exported.empty()) << "no export table read from " << ModulePath();
    for (const std::string& strName : exported) {
        EXPECT_EQ(1u, expected.count(strName))
            << "exported but no part of the module's interface: " << strName;
    }
    EXPECT_EQ(expected.size(), exported.size());
}

// The module's application object cannot be created while the library loads (no memory for it): the
// host's process goes on, a module without it never serves a call, and the next load has one again. On
// Windows the library's entry fails the load, as for an application object that cannot start; on Linux,
// where a load cannot fail, the module loads without it and refuses every call. Only the module's own
// allocation of that object is refused, however long the paths that the program or the loader handle.
TEST(LoadModule, AModuleObjectThatCannotBeCreatedServesNoCall) {
    const std::string strPath = ModulePath();
    const std::string strFile = CDynamicLibrary::FileName("VelunorVC");
    CDynamicLibrary module;
    {
        CFailingAllocation failing(CFailingAllocation::ThisThread(),
                                   CFailingAllocation::InLibrary{strFile.c_str()}, sizeof(CModuleApp));
        module.Open(strPath);
        ASSERT_EQ(1u, failing.Refused()) << "the module's allocation of its object was never asked for";
    }
    if (VELUNOR_PLATFORM_WINDOWS) {
        EXPECT_FALSE(module.IsLoaded());
        EXPECT_NE(std::string::npos, module.Error().find("error 1114")) << module.Error(); // DLL init failed
    } else {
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
    module.Close();

    CDynamicLibrary again(strPath);
    ASSERT_TRUE(again.IsLoaded()) << again.Error();
    auto pfnVersion = again.Function<VELUNOR_PFN_GETMODULEVERSION>("GetModuleVersion");
    ASSERT_NE(nullptr, pfnVersion);
    EXPECT_DOUBLE_EQ(2.0, pfnVersion());
}
