// An example host for the Velunor sensor module, built from the installed package alone.
//   velunor-example-host [MODULE [RECORDS]]
// Loads the module (by default, or for MODULE "-", the one beside the program when there is one, as in a
// folder the program was copied to with its libraries, else the installed one), starts sensor 0, prints each
// record's size and frame count as it arrives and the live vehicle values once a second, and stops on Ctrl-C
// (or after RECORDS records). The module takes its UDP port from its own settings: the registry on Windows,
// on Linux the REGEDIT4 file named by VELUNOR_REGISTRY (port 3100 without one).
#include <velunor/VelunorHost.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

std::atomic<bool> g_bStop{false};

void OnSignal(int) {
    g_bStop = true;
}

// The listener's calls come from the host's threads: print and return, never call back into the host.
class CPrinter : public CVelunorHostListener {
public:
    void OnLog(int iLevel, const char* pszText) override { std::printf("log %d: %s\n", iLevel, pszText); }

    void OnRecord(const CVelunorRecord& record) override {
        std::printf("record: sensor %d, %u bytes, %u frames of kind %d, tick %u\n", record.m_iIndex,
                    static_cast<unsigned>(record.m_dwSize), static_cast<unsigned>(record.FrameCount()),
                    record.Kind() + 1, static_cast<unsigned>(record.m_dwTick));
        std::fflush(stdout);
    }
};

// The vehicle values the module passes to the host's table, by type code.
const struct {
    int m_nType;
    const char* m_pszName;
} kValues[] = {{0, "outside temperature"}, {1, "speed"},   {2, "odometer"},
               {4, "engine speed"},        {6, "coolant"}, {7, "heading"}};

// The line is put together first and printed in one call: the listener prints records from another
// thread, and a line printed piece by piece would have a record line in its middle.
void PrintLiveValues(CVelunorHost& host) {
    char szLine[512] = "live:";
    std::size_t nUsed = std::strlen(szLine);
    for (const auto& value : kValues) {
        tagCRITICALPARAMENTRY entry;
        if (nUsed < sizeof szLine && host.LatestParameter(value.m_nType, &entry)) {
            const int nWritten = std::snprintf(szLine + nUsed, sizeof szLine - nUsed, " %s %.2f;",
                                               value.m_pszName, entry.dValue);
            nUsed += nWritten > 0 ? static_cast<std::size_t>(nWritten) : 0;
        }
    }
    std::printf("%s\n", szLine);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const char* pszDefault = *CVelunorHost::ModuleBesideProgram() != '\0'
                                 ? CVelunorHost::ModuleBesideProgram()
                                 : VELUNOR_MODULE_FILE;
    const char* pszModule = argc > 1 && std::strcmp(argv[1], "-") != 0 ? argv[1] : pszDefault;
    const unsigned long ulRecords = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    // A host library of another major version than the headers it was built with keeps another contract.
    if (CVelunorHost::LibraryVersionMajor() != VELUNOR_VERSION_MAJOR) {
        std::fprintf(stderr, "host library %s, but built against version %d.%d\n",
                     CVelunorHost::LibraryVersion(), VELUNOR_VERSION_MAJOR, VELUNOR_VERSION_MINOR);
        return 1;
    }
    std::printf("host library %s\n", CVelunorHost::LibraryVersion());

    CPrinter printer;
    CVelunorHost host;
    host.SetListener(&printer);
    if (!host.Open(pszModule)) {
        std::fprintf(stderr, "%s\n", host.Error());
        return 1;
    }
    std::printf("module %s, version %.1f\n", pszModule, host.GetModuleVersion());
    // A settings file that is missing or wrong leaves the module on its defaults without a word.
    std::printf("settings: %s\n", host.SettingsDescription());
    if (host.SettingsState() == kVelunorSettingsPartlyTaken ||
        host.SettingsState() == kVelunorSettingsUnusable) {
        std::fprintf(stderr, "warning: the module's settings are not what was meant: %s\n",
                     host.SettingsDescription());
    }
    if (host.Startup(0) != 1) {
        // Also when another program holds the module's port: the library looks, and says who.
        std::fprintf(stderr, "Startup of sensor 0 failed: %s\n", host.Error());
        return 1;
    }
    std::printf("sensor 0 started\n");
    std::fflush(stdout);

    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!g_bStop && (ulRecords == 0 || host.RecordCount() < ulRecords)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::chrono::steady_clock::now() >= next) {
            PrintLiveValues(host);
            next += std::chrono::seconds(1);
        }
    }
    PrintLiveValues(host);
    // Close shuts sensor 0 down and unloads the module; the destructor would do the same.
    host.Close();
    std::printf("stopped after %llu records\n", static_cast<unsigned long long>(host.RecordCount()));
    return 0;
}
