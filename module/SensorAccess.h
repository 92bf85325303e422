// The exported functions' way to a sensor's operations, which the sensor classes keep protected.
#pragma once

#include "sensors/Sensor.h"

// Each function hands its arguments to the sensor's operation of the same name and returns the
// result unchanged. No state is kept here, no lock is taken and no argument is checked. Because a
// sensor is passed by reference, the caller must already have turned the pointer from
// CSensorRegistry::Find, which can be null, into an existing object, and must keep that sensor
// from being removed until the call returns.
class CSensorAccess {
public:
    static bool Startup(CSensor& sensor, const int& iIndex, const DWORD& dwThreadId,
                        const unsigned int& uDataReady, const unsigned int& uReplyReady,
                        const int& iActivate) {
        return sensor.Startup(iIndex, dwThreadId, uDataReady, uReplyReady, iActivate);
    }
    static bool Shutdown(CSensor& sensor) { return sensor.Shutdown(); }
    // The three pointers pass through as given, so what a null one means is decided by the
    // sensor's own Load.
    static bool Load(CSensor& sensor, unsigned char* pbyBuffer, DWORD* pdwSize, DWORD* pdwTick) {
        return sensor.Load(pbyBuffer, pdwSize, pdwTick);
    }
    static bool SendCommand(CSensor& sensor, int iCommand, char* pszText) {
        return sensor.SendCommand(iCommand, pszText);
    }
    static bool RetrieveStatus(CSensor& sensor, unsigned char* pbyBuffer, DWORD* pdwA, DWORD* pdwB) {
        return sensor.RetrieveStatus(pbyBuffer, pdwA, pdwB);
    }
    static bool IsSensorHealthy(CSensor& sensor) { return sensor.IsSensorHealthy(); }
    static bool Reset(CSensor& sensor) { return sensor.Reset(); }
    static bool RouteMessage(CSensor& sensor, const unsigned char* pbyData, const DWORD& dwSize,
                             const DWORD& dwValue) {
        return sensor.RouteMessage(pbyData, dwSize, dwValue);
    }
    static bool Identify(CSensor& sensor, tagSENSORINFO* pInfo) { return sensor.Identify(pInfo); }
};
