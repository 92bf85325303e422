// The library entry's order: construct, InitInstance; at unload ExitInstance, destroy the application
// object, then the library's own cleanup. A failed InitInstance, or an application object that cannot be
// created, leaves no application object; at the end of the process nothing is torn down.
#include "platform/afx/AfxLibrary.h"
#include "tests/helpers/FailingAllocation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_events;
BOOL g_initResult = TRUE;

class CRecordingApp : public CWinApp {
public:
    CRecordingApp() { g_events.push_back("construct"); }
    ~CRecordingApp() override { g_events.push_back("destroy"); }
    BOOL InitInstance() override {
        g_events.push_back("init");
        return g_initResult;
    }
    int ExitInstance() override {
        g_events.push_back("exit");
        return CWinApp::ExitInstance();
    }
};

std::unique_ptr<CWinApp> CreateApp() {
    return std::make_unique<CRecordingApp>();
}

void Cleanup() {
    g_events.push_back(AfxGetApp() == nullptr ? "cleanup after the app" : "cleanup with the app alive");
}

} // namespace

TEST(AfxLibrary, LoadAndUnloadInOrder) {
    g_events.clear();
    g_initResult = TRUE;
    {
        CAfxLibrary library(&CreateApp, &Cleanup);
        EXPECT_NE(nullptr, AfxGetApp());
        EXPECT_EQ(&library, CAfxLibrary::Current());
    }
    EXPECT_EQ((std::vector<std::string>{"construct", "init", "exit", "destroy", "cleanup after the app"}),
              g_events);
    EXPECT_EQ(nullptr, CAfxLibrary::Current());
}

TEST(AfxLibrary, FailedInitInstanceLeavesNoApplicationObject) {
    g_events.clear();
    g_initResult = FALSE;
    {
        CAfxLibrary library(&CreateApp, &Cleanup);
        EXPECT_EQ(nullptr, AfxGetApp());
        EXPECT_FALSE(library.Attach());
    }
    EXPECT_EQ((std::vector<std::string>{"construct", "init", "exit", "destroy", "cleanup after the app"}),
              g_events);
}

// The library object is built by a static initialiser, inside the loader: a failure to create the
// application object must not leave it (it would end the host's process) but fail the load.
TEST(AfxLibrary, AnApplicationObjectThatCannotBeCreatedFailsTheLoadQuietly) {
    g_events.clear();
    g_initResult = TRUE;
    {
        CFailingAllocation failing(CFailingAllocation::ThisThread(), 1);
        CAfxLibrary library(&CreateApp, &Cleanup);
        EXPECT_EQ(1u, failing.Refused());
        EXPECT_EQ(nullptr, AfxGetApp());
        EXPECT_FALSE(library.Attach());
    }
    EXPECT_EQ((std::vector<std::string>{"cleanup after the app"}), g_events);
}

// The process is ending: the other threads may have died holding anything, so the unload leaves the
// application object and the cleanup to the system.
TEST(AfxLibrary, AtTheEndOfTheProcessNothingIsTornDown) {
    g_events.clear();
    g_initResult = TRUE;
    CWinApp* pApp = nullptr;
    {
        CAfxLibrary library(&CreateApp, &Cleanup);
        pApp = AfxGetApp();
        library.ProcessEnding();
    }
    EXPECT_EQ((std::vector<std::string>{"construct", "init"}), g_events);
    EXPECT_EQ(nullptr, CAfxLibrary::Current());
    delete pApp; // what the system would reclaim
}
