// The library entry's order: construct, InitInstance; at unload ExitInstance, destroy the application
// object, then the library's own cleanup. A failed InitInstance leaves no application object.
#include "platform/afx/AfxLibrary.h"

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
