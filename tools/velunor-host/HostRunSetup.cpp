// The steps before the module's sensors start: the settings, the parameter writer, the web view, loading.
#include "tools/common/PrintableText.h"
#include "tools/settings/SettingsDescription.h"
#include "tools/velunor-host/HostRun.h"
#include "tools/web/WebView.h"

namespace {

// Whether the module's settings have a problem that a person should hear of: settings named but unusable,
// lines of the file skipped, a value too long or of the wrong type, a key that cannot be opened. The module
// then uses its defaults (or what it could read), as it always has.
bool IsSettingsProblem(ESettingsState eState) {
    return eState == ESettingsState::kUnusable || eState == ESettingsState::kPartlyTaken;
}

} // namespace

// Before the module loads: it reads its settings once, at load.
bool CHostRun::Settings() {
    // Settings that an earlier run left changed when it was killed go back before anything reads them.
    for (const std::string& strRestored : RecoverKilledRunSettings()) {
        m_pOutput->Warn(PrintableText(strRestored));
    }
    ESettingsState eSettings = ESettingsState::kDefaults;
    m_strSettings = DescribeModuleSettings(eSettings);
    // Unless the command line gives both, the stored settings count: say what is wrong with them.
    if (!(m_options.m_bPortGiven && m_options.m_bAddressGiven) && IsSettingsProblem(eSettings)) {
        m_pOutput->Warn(PrintableText(m_strSettings));
    }
    if ((m_options.m_bPortGiven || m_options.m_bAddressGiven) && !ApplyRunSettings()) {
        return false;
    }
    // What the module will read, read here before the run's own settings are released once it has.
    m_strConfiguredAddress = ReadModuleAddress();
    const uint32_t dwConfiguredPort = ReadModulePort();
    // The module listens on the low 16 bits.
    m_wPort = static_cast<unsigned short>(dwConfiguredPort & 0xFFFFu);
    if (dwConfiguredPort < 1 || dwConfiguredPort > 65535) {
        m_pOutput->Warn("the configured Port " + std::to_string(dwConfiguredPort) +
                        " is outside 1..65535: the module uses its low 16 bits, " + std::to_string(m_wPort) +
                        (m_wPort == 0 ? ", so every Startup fails" : ""));
    }
    return true;
}

bool CHostRun::ApplyRunSettings() {
    const std::string strAddress = m_options.m_bAddressGiven ? m_options.m_strAddress : ReadModuleAddress();
    const uint32_t dwPort = m_options.m_bPortGiven ? m_options.m_dwPort : ReadModulePort();
    std::string strError;
    if (!m_runSettings.Apply(strAddress, dwPort, strError)) {
        m_pOutput->Error(strError);
        Fail("the settings for this run could not be put in place");
        return false;
    }
    m_strSettings = m_runSettings.Where();
    return true;
}

void CHostRun::StartParameterWriter() {
    if (!m_parameterWriter.Start()) {
        m_pOutput->Warn("cannot start the parameter writer thread: parameter updates are only counted");
    }
}

bool CHostRun::StartWeb() {
    m_pWebSource =
        std::make_unique<CHostWebSource>(m_tally, m_parameterWriter, m_wPort, m_options.m_bSimulate);
    if (!m_options.m_bWeb) {
        return true;
    }
    m_pWebView = std::make_unique<CWebView>(*m_pWebSource, m_webSampler);
    std::string strError;
    if (!m_pWebView->Start(m_options.m_web, strError)) {
        m_pOutput->Error(strError);
        Fail("the web view could not start: " + strError);
        m_pWebView.reset();
        return false;
    }
    m_pOutput->Web(m_pWebView->Url());
    // Off loopback the view answers other machines too: the user is told so at once.
    if (!m_pWebView->Notice().empty()) {
        m_pOutput->Warn(m_pWebView->Notice());
    }
    return true;
}

bool CHostRun::Load() {
    m_host.KeepEvents(false);
    CModuleHost::CHandlers handlers;
    handlers.m_fnLog = [this](const CHostLogLine& line) { m_pOutput->Log(line); };
    handlers.m_fnParameters = [this](const tagCRITICALPARAMENTRY* pEntries, DWORD dwCount, DWORD dwTick) {
        m_parameterWriter.Observe(pEntries, dwCount, dwTick);
    };
    handlers.m_fnRecord = [this](const CHostRecord& record) { OnRecord(record); };
    m_host.SetHandlers(handlers);

    const std::string strModule =
        m_options.m_strModule.empty() ? CModuleHost::DefaultModulePath() : m_options.m_strModule;
    const bool bLoaded = m_host.Open(strModule);
    // The module has read its settings: the run's own are not needed any more, and a run killed from here
    // on leaves nothing behind.
    m_runSettings.Release();
    if (!bLoaded) {
        m_pOutput->Error(m_host.Error());
        Fail("the module " + strModule + " did not load");
        return false;
    }
    return true;
}

void CHostRun::OnRecord(const CHostRecord& record) {
    if (m_pSaver != nullptr) {
        SaveRecord(record);
    }
    m_pOutput->Record(record, m_tally.AddRecord(record));
    if (m_stopWatch.OnRecord()) {
        // Exactly the records asked for: the messages still queued are not answered.
        m_host.SetLoadOnNotify(false);
    }
}
