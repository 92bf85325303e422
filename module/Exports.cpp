// The functions that the host calls. Each switches to the module's state, refuses when the module object
// is gone, and lets no failure out: every failure inside becomes 0.
#include "link/ByteOrder.h"
#include "module/ModuleApp.h"
#include "module/SensorAccess.h"
#include "platform/afx/Failure.h"
#include "sensors/VehicleData.h"

#include <velunor/VelunorVC.h>

// A macro rather than a helper function because AFX_MANAGE_STATE declares a scoped object: the
// switch lasts until the enclosing function returns, and a helper would undo it on its own return.
// It therefore stands first in each export, ahead of the call to Instance().
#define MODULE_STATE() AFX_MANAGE_STATE(AfxGetStaticModuleState())

namespace {

// No bounds check here or in WriteLe32: callers pass the VELUNOR_STARTUP offsets, and the host's
// record must be long enough for the furthest of them.
DWORD ReadLe32(const unsigned char* pbyRecord, size_t nOffset) {
    return LoadLe32(pbyRecord + nOffset);
}

void WriteLe32(unsigned char* pbyRecord, size_t nOffset, DWORD dwValue) {
    StoreLe32(pbyRecord + nOffset, dwValue);
}

// Throws for an unknown index instead of returning null, so it may be called only inside an
// export's try block, where the catch turns the failure into 0.
CSensor& FindSensor(CModuleApp& app, const int& iIndex) {
    CSensor* pSensor = app.Registry().Find(iIndex);
    if (pSensor == nullptr) {
        throw CFailure("pSensor is NULL");
    }
    return *pSensor;
}

} // namespace

// Starts one sensor from the host's record: counts the start, creates the sensor under the index
// read from the record, gives it the module's address and port, starts it, and writes its identity
// back. The record is both input and output. Its fixed fields are written before the steps that
// can still fail, so a result of 0 may leave them changed, while device, type and name are filled
// in only after a successful start.
int VELUNOR_CDECL Startup(unsigned char* pbyRecord, velunor_u32 dwNotifyThreadId,
                          unsigned int uDataReadyMessage, unsigned int uReplyReadyMessage,
                          VELUNOR_LOGFN pfnLog, CCriticalParameterTable* pParameterTable) {
    MODULE_STATE();
    CModuleApp* pApp = CModuleApp::Instance();
    if (pApp == nullptr || pbyRecord == nullptr) {
        return 0; // without a record there is no index to start and nowhere to write the identity
    }
    try {
        const int iIndex = static_cast<int>(ReadLe32(pbyRecord, VELUNOR_STARTUP_INDEX));
        // Comes before Create so that, on a first start, the host's log function and table are
        // already installed while the sensor is being built and started.
        pApp->CountStart(pfnLog, pParameterTable);

        CSensor* pSensor = pApp->Registry().Create(iIndex);
        if (pSensor == nullptr) {
            return 0;
        }
        WriteLe32(pbyRecord, VELUNOR_STARTUP_FIXED_64, 1);
        WriteLe32(pbyRecord, VELUNOR_STARTUP_FIXED_68, 0);
        WriteLe32(pbyRecord, VELUNOR_STARTUP_FIXED_72, 3);
        WriteLe32(pbyRecord, VELUNOR_STARTUP_FIXED_84, 2);
        WriteLe32(pbyRecord, VELUNOR_STARTUP_FIXED_168, 0);
        WriteLe32(pbyRecord, VELUNOR_STARTUP_FIXED_172, 0);

        CVehicleData* pVehicle = dynamic_cast<CVehicleData*>(pSensor);
        const DWORD dwPort = pApp->GetPort();
        const CString strAddress = pApp->GetAddress();
        // Only the low 16 bits of the setting reach the socket: 70000, for example, becomes 4464.
        const unsigned short wPort = static_cast<unsigned short>(dwPort & 0xFFFFu);
        // The null test must come first, as it guards the call behind it. A sensor that is not a
        // CVehicleData ends the same way as one that refuses the connection.
        if (pVehicle == nullptr || pVehicle->SetConnection(strAddress, wPort) == 0) {
            // Taken out of the registry before the throw, so that a failed start does not leave
            // its sensor registered under this index. The same holds for the startup failure
            // below.
            pApp->Registry().Remove(iIndex);
            throw CFailure("Sensor configuration setting failure");
        }
        const int iAutoStart = static_cast<int>(ReadLe32(pbyRecord, VELUNOR_STARTUP_AUTOSTART));
        if (!CSensorAccess::Startup(*pSensor, iIndex, dwNotifyThreadId, uDataReadyMessage, uReplyReadyMessage,
                                    iAutoStart)) {
            pApp->Registry().Remove(iIndex);
            throw CFailure("Sensor startup failure");
        }
        LogMessage(1, -1, -1, "[VelunorVC] Startup (Index: %d, AutoStart: %d)", iIndex, iAutoStart);
        int iDevice = 0, iType = 0;
        // The name goes straight into the record at its offset, without an intermediate buffer,
        // whereas device and type pass through locals to be stored by WriteLe32.
        pVehicle->GetIdentity(&iDevice, &iType, reinterpret_cast<char*>(pbyRecord + VELUNOR_STARTUP_NAME));
        WriteLe32(pbyRecord, VELUNOR_STARTUP_DEVICE, static_cast<DWORD>(iDevice));
        WriteLe32(pbyRecord, VELUNOR_STARTUP_TYPE, static_cast<DWORD>(iType));
        return 1;
    } catch (...) {
        return 0;
    }
}

// An unknown index throws in FindSensor and gives 0 before anything is removed or counted. Once
// the sensor is found, all three steps run whatever the earlier ones return, and a failure in
// either of the first two only changes the result to 0.
int VELUNOR_CDECL Shutdown(int nIndex) {
    MODULE_STATE();
    CModuleApp* pApp = CModuleApp::Instance();
    if (pApp == nullptr) {
        return 0;
    }
    try {
        LogMessage(1, -1, -1, "[VelunorVC] Shutdown (Index: %d).", nIndex);
        CSensor& sensor = FindSensor(*pApp, nIndex);
        int iResult = 1;
        if (!CSensorAccess::Shutdown(sensor)) {
            iResult = 0;
        }
        // The reference in sensor must not be used after this call, since the registry has given
        // the sensor up.
        if (!pApp->Registry().Remove(nIndex)) {
            iResult = 0;
        }
        // Last, because the final stop withdraws the host's log function, and lines logged while
        // the sensor shuts down should still reach it. After two starts, the first stop leaves a
        // count of 1 and keeps the function; the second reaches 0 and drops it.
        pApp->CountStop();
        return iResult;
    } catch (...) {
        return 0;
    }
}

int VELUNOR_CDECL Identify(tagSENSORINFO* pInfo, int nIndex) {
    MODULE_STATE();
    CModuleApp* pApp = CModuleApp::Instance();
    if (pApp == nullptr) {
        return 0;
    }
    try {
        LogMessage(0, -1, -1, "[VelunorVC] Identify() request.");
        if (!CSensorAccess::Identify(FindSensor(*pApp, nIndex), pInfo)) {
            // A refusal is thrown so that it shares the path of every other failure; the catch
            // discards the text and returns 0. SendCommand, RouteMessage and ResetSensor do the
            // same.
            throw CFailure("pSensor->Identify() failed\n");
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

int VELUNOR_CDECL Load(unsigned char* pbyBuffer, velunor_u32* pdwSize, velunor_u32* pdwTick, int nIndex) {
    MODULE_STATE();
    CModuleApp* pApp = CModuleApp::Instance();
    if (pApp == nullptr || pbyBuffer == nullptr || pdwSize == nullptr || pdwTick == nullptr) {
        return 0; // a waiting record stays for a call that can take it
    }
    try {
        // False becomes 0 directly, without a throw and without a log line, so the host cannot
        // tell it from an unknown index.
        return CSensorAccess::Load(FindSensor(*pApp, nIndex), pbyBuffer, pdwSize, pdwTick) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

double VELUNOR_CDECL GetModuleVersion(void) {
    MODULE_STATE();
    double dVersion = 0.0;
    try {
        CModuleApp* pApp = CModuleApp::Instance();
        if (pApp != nullptr) {
            // Stored before the log call, so a failure while logging still returns the real
            // version. 0.0 is returned when there is no module object.
            dVersion = pApp->GetVersion();
        }
        LogMessage(0, -1, -1, "[VelunorVC] GetModuleVersion(), Version is %.2lf", dVersion);
    } catch (...) {
    }
    return dVersion;
}

int VELUNOR_CDECL SendCommand(int nIndex, int nCommand, char* pszText) {
    MODULE_STATE();
    CModuleApp* pApp = CModuleApp::Instance();
    if (pApp == nullptr) {
        return 0;
    }
    try {
        // A null text is replaced for the log line only, as %s needs a valid string; the sensor
        // receives the pointer unchanged.
        LogMessage(1, -1, -1, "[VelunorVC] Sensor: %d, Command: %s", nIndex,
                   pszText != nullptr ? pszText : "");
        if (!CSensorAccess::SendCommand(FindSensor(*pApp, nIndex), nCommand, pszText)) {
            throw CFailure("pSensor->SendCommand() failed");
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

int VELUNOR_CDECL RetrieveStatus(unsigned char* pbyBuffer, velunor_u32* pdwA, velunor_u32* pdwB, int nIndex) {
    MODULE_STATE();
    CModuleApp* pApp = CModuleApp::Instance();
    if (pApp == nullptr) {
        return 0;
    }
    try {
        return CSensorAccess::RetrieveStatus(FindSensor(*pApp, nIndex), pbyBuffer, pdwA, pdwB) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// The unnamed fourth parameter is part of the host's call signature and is ignored.
int VELUNOR_CDECL RouteMessage(const unsigned char* pbyData, velunor_u32 dwSize, velunor_u32 dwValue,
                               velunor_u32, int nIndex) {
    MODULE_STATE();
    CModuleApp* pApp = CModuleApp::Instance();
    if (pApp == nullptr) {
        return 0;
    }
    try {
        // The cast makes the argument match %lu whatever integer type velunor_u32 is.
        LogMessage(1, -1, -1, "[VelunorVC] Routed Message, Sensor: %d, Size: %lu", nIndex,
                   static_cast<unsigned long>(dwSize));
        const DWORD dwSizeArg = dwSize, dwValueArg = dwValue;
        if (!CSensorAccess::RouteMessage(FindSensor(*pApp, nIndex), pbyData, dwSizeArg, dwValueArg)) {
            throw CFailure("pSensor->RouteMessage() failed");
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

int VELUNOR_CDECL ResetSensor(int nIndex) {
    MODULE_STATE();
    CModuleApp* pApp = CModuleApp::Instance();
    if (pApp == nullptr) {
        return 0;
    }
    try {
        LogMessage(0, -1, -1, "[VelunorVC] ResetSensor(), Sensor: %d", nIndex);
        if (!CSensorAccess::Reset(FindSensor(*pApp, nIndex))) {
            throw CFailure("pSensor->Reset() failed.");
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

// Returns 0 both for an unhealthy sensor and for a failed query, such as an unknown index. Only
// the first case writes the second log line.
int VELUNOR_CDECL IsSensorHealthy(int nIndex) {
    MODULE_STATE();
    CModuleApp* pApp = CModuleApp::Instance();
    if (pApp == nullptr) {
        return 0;
    }
    try {
        LogMessage(0, -1, -1, "[VelunorVC] IsSensorHealthy(), Sensor: %d", nIndex);
        CSensor& sensor = FindSensor(*pApp, nIndex);
        if (CSensorAccess::IsSensorHealthy(sensor)) {
            return 1;
        }
        LogMessage(0, -1, -1, "[VelunorVC] IsSensorHealthy(), Sensor is unhealthy");
        return 0;
    } catch (...) {
        return 0;
    }
}
