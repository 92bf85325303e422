// The host library's public interface: loads a VelunorVC sensor module and drives it as a
// data-acquisition host does. It hands the module a startup record, its log function and a parameter
// table, runs the notify thread that answers every data-ready message with Load, passes log lines, records
// and live values to a listener, and shuts the sensors down in order.
//
//   CVelunorHost host;
//   host.SetListener(&listener);
//   host.Open(pathOfTheModule);       // from VelunorVC_MODULE (CMake) or `pkg-config --variable=module`
//   host.Startup(0);                  // sensor 0: records arrive at listener.OnRecord
//   ...
//   host.Close();                     // shuts every started sensor down, then unloads the module
//
// Every call returns its result (no exception leaves the library). Calls for one sensor index run one at
// a time, also against the notify thread's Load, as the module requires; different indices run side by
// side. The same header serves Linux and Windows; the calls pass only plain types (no std::string, no
// std::function), so no standard-library object crosses between the library and its host.
#pragma once

#include <velunor/VelunorHostExport.h>
#include <velunor/VelunorVC.h>

#include <cstdint>
#include <memory>

// One record fetched with Load after a data-ready message. The bytes are valid during the call only.
struct CVelunorRecord {
    int m_iIndex;         // the sensor
    velunor_u32 m_dwTick; // the arrival tick of the batch's first frame, in ms
    velunor_u32 m_dwSize; // bytes at m_pbyData
    const unsigned char* m_pbyData;

    // The record header's little-endian fields, or 0 when the record is too short to hold them.
    velunor_u32 Field(velunor_u32 dwOffset) const {
        if (m_pbyData == nullptr || dwOffset + 4 > m_dwSize) {
            return 0;
        }
        const unsigned char* p = m_pbyData + dwOffset;
        return static_cast<velunor_u32>(p[0]) | static_cast<velunor_u32>(p[1]) << 8 |
               static_cast<velunor_u32>(p[2]) << 16 | static_cast<velunor_u32>(p[3]) << 24;
    }
    velunor_u32 FrameCount() const { return Field(VELUNOR_RECORD_OFF_COUNT); }
    // 0: a batch of kind-1 frames; 1: of kind-2 frames.
    int Kind() const { return static_cast<int>(Field(VELUNOR_RECORD_OFF_KIND)); }
};

// What the host tells its user. Each call comes on a thread of its own kind (below) and must not call
// back into the host: it may only look at its arguments and hand them on.
class CVelunorHostListener {
public:
    virtual ~CVelunorHostListener() = default;
    // A line the module wrote through the host's log function: level 0 or 1, the text ("[VelunorVC] ...").
    // Inside the module's call, on whichever thread made it.
    virtual void OnLog(int iLevel, const char* pszText) {
        static_cast<void>(iLevel);
        static_cast<void>(pszText);
    }
    // Records of sensor iIndex that its full store refused (the host fetched too slowly, perhaps in
    // OnRecord): dwRefused since the last such call, qwTotal since Open. The module says so at most once
    // a second while refusals go on, so the call comes late by up to a second; the last ones of a burst
    // come with a later record, Load or health check, and at Shutdown (Close) at the latest. On the thread
    // of that call (mostly the module's receive thread), inside the module's log call (OnLog follows with
    // the module's line): keep it short, and call nothing of the host from it.
    virtual void OnRecordsRefused(int iIndex, velunor_u32 dwRefused, uint64_t qwTotal) {
        static_cast<void>(iIndex);
        static_cast<void>(dwRefused);
        static_cast<void>(qwTotal);
    }
    // Startup found sensor iIndex's UDP port shared with other programs (pszText says which): the system
    // hands each datagram to one socket of them, so the sensor receives only part. On the thread that
    // called Startup, inside it.
    virtual void OnPortShared(int iIndex, const char* pszText) {
        static_cast<void>(iIndex);
        static_cast<void>(pszText);
    }
    // A record, on the notify thread, one call at a time.
    virtual void OnRecord(const CVelunorRecord& record) { static_cast<void>(record); }
    // Live values exactly as the module passed them to the parameter table, on the module's receive
    // thread, which waits meanwhile: keep it short (LatestParameter reads them at leisure).
    virtual void OnParameters(const tagCRITICALPARAMENTRY* pEntries, velunor_u32 dwCount,
                              velunor_u32 dwTick) {
        static_cast<void>(pEntries);
        static_cast<void>(dwCount);
        static_cast<void>(dwTick);
    }
};

// How the module's settings stood when Open loaded it (it reads them once, then).
enum EVelunorSettings {
    kVelunorSettingsDefaults = 0,    // nothing stored: 127.0.0.1 and port 3100
    kVelunorSettingsTaken = 1,       // the stored values are taken (or those given to SetSettings)
    kVelunorSettingsPartlyTaken = 2, // stored, but a value is too long or of another type: its default stands
    kVelunorSettingsUnusable = 3     // named but unusable (a file not found, not REGEDIT4, no key): defaults
};

class VELUNOR_HOST_API CVelunorHost {
public:
    CVelunorHost();
    ~CVelunorHost(); // Close
    CVelunorHost(const CVelunorHost&) = delete;
    CVelunorHost& operator=(const CVelunorHost&) = delete;

    // The listener, before Open; null for none. Not owned: it must outlive Close. A call after Open is
    // ignored until the next Open.
    void SetListener(CVelunorHostListener* pListener);
    // Before Open: with true, the records wait in the module's store (up to VELUNOR_STORE_RECORDS a sensor,
    // then refused and told) until WaitRecord fetches them, and OnRecord is not called.
    void SetPullRecords(bool bPull);

    // This library's version, as it was built: compare with VELUNOR_VERSION_MAJOR and _MINOR, which give
    // the version the host was compiled against. The text is "MAJOR.MINOR.PATCH" and lives as long as the
    // process.
    static int LibraryVersionMajor();
    static int LibraryVersionMinor();
    static const char* LibraryVersion();

    // The module file beside the running program (VelunorVC.dll, libVelunorVC.so), where a program
    // copied with its libraries finds it; empty when there is none. Lives as long as the process.
    static const char* ModuleBesideProgram();

    // Before Open: the address and port the module is to read at Open, in place of the stored ones (the
    // registry key on Windows, the REGEDIT4 file of VELUNOR_REGISTRY on Linux) and only until it has
    // read them, as velunor-host --address/--port does: the stored settings are back once Open returns,
    // and a journal in the user's state folder (VELUNOR_STATE_DIR) lets a later Open put them back after
    // a process killed in between. A null address or a port of 0 keeps that one stored value.
    void SetSettings(const char* pszAddress, velunor_u32 dwPort);

    // After Open: what the module found in its settings, for a person ("settings file /x/y.reg: not
    // found: defaults (Address=127.0.0.1, Port=3100)", "... key found, Address=..., Port=...", or where
    // the SetSettings values were), and how they stood. Empty and kVelunorSettingsDefaults before.
    const char* SettingsDescription() const;
    EVelunorSettings SettingsState() const;

    // Loads the module at pszPath and starts the notify thread. False, with Error(), when the file does not
    // load, lacks one of the ten functions, the SetSettings values cannot be put in place, gives another
    // major version from GetModuleVersion than
    // VELUNOR_VERSION_MAJOR (another contract), or another host of this process is open (the module's log
    // function carries no context, so one process has one host).
    bool Open(const char* pszPath);
    // Shuts down every sensor still started, stops the notify thread and unloads the module.
    void Close();
    bool IsOpen() const;
    // Why the last Open or Startup failed; empty after one that succeeded. The text lives until the next
    // Open or Startup of this host.
    const char* Error() const;

    // Starts sensor iIndex with a fresh startup record whose offset 160 holds iAutoStart. 1 on success, 0
    // otherwise (also when no module is open), with Error(). The module starts a sensor whose port it
    // cannot bind (another program holds it) and tells no one; the library looks at the port's sockets
    // as velunor-host does and gives 0 then, with the sensor shut down again and Error() naming the port
    // and its holder. A port shared with other programs starts, with OnPortShared. The sensors share the
    // module's one socket: the port is looked at when the first of them starts. pbyRecord, when not null,
    // receives the first VELUNOR_STARTUP_RECORD_SIZE bytes of the record as the module left it (name, device,
    // type).
    int Startup(int iIndex, int iAutoStart = 0, unsigned char* pbyRecord = nullptr);
    // 1 when the sensor was stopped and removed.
    int Shutdown(int iIndex);
    // 1 when a datagram reached the sensor's link less than a second ago.
    int IsSensorHealthy(int iIndex);
    // Reopens the sensor's socket. 1 on success.
    int ResetSensor(int iIndex);
    // 2.0 for this module; 0.0 when none is open.
    double GetModuleVersion();

    // The latest entry that the module passed for a parameter type code (0 to 15); false when none has
    // arrived yet.
    bool LatestParameter(int nType, tagCRITICALPARAMENTRY* pEntry);
    // With SetPullRecords(true): the next record of sensor iIndex, oldest first, into pbyBuffer (at least
    // VELUNOR_MAX_RECORD_SIZE bytes), with its size and tick, as Load gives them. Waits up to dwTimeoutMs
    // for one (0: only what waits now). 1 with a record; 0 when none came in time, without pull, or when
    // no module is open. Calls for one index may come from any thread, one record to each. As with the
    // other calls, none may still run when Close begins: let the pulling thread end first (a short timeout
    // makes that quick).
    int WaitRecord(int iIndex, unsigned char* pbyBuffer, velunor_u32* pdwSize, velunor_u32* pdwTick,
                   velunor_u32 dwTimeoutMs);
    // Records handed to the listener, or by WaitRecord, since Open.
    uint64_t RecordCount() const;
    // Records of sensor iIndex refused by its full store since Open, as far as the module has told
    // (OnRecordsRefused).
    uint64_t RefusedRecords(int iIndex) const;

private:
    struct CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};
