// The sensor base class that the module exports, so that the host and other sensor modules share one
// definition of a sensor.
#pragma once

#include "platform/Platform.h"
#include <velunor/VelunorVC.h>

#if defined(VELUNOR_BUILD_MODULE)
// The module's own build exports the class; every other includer imports it, so the static count
// stays the module's single copy.
#define VELUNOR_MODULE_API VELUNOR_EXPORT
#else
#define VELUNOR_MODULE_API VELUNOR_IMPORT
#endif

class VELUNOR_MODULE_API CSensor {
public:
    CSensor(const int& iIndex = -1);
    CSensor(const CSensor& other);
    CSensor& operator=(const CSensor& other);
    virtual ~CSensor();

    bool operator==(const int& iIndex) const;
    bool operator<(const CSensor& other) const;

    int SensorIndex() const;
    void SensorIndex(const int& iIndex);
    bool ActivateOnStartup() const;
    unsigned int DataReadyMessage() const;
    unsigned int ReplyReadyMessage() const;
    DWORD NotifyThreadId() const;
    bool IsStarted() const;

protected:
    // The host's calls reach these through the exported functions.
    friend class CSensorAccess;

    // Pure, yet Sensor.cpp gives it a body: a concrete sensor must override it and can still call
    // CSensor::Startup to store the settings, as CVehicleData does.
    virtual bool Startup(const int& iIndex, const DWORD& dwNotifyThreadId,
                         const unsigned int& uDataReadyMessage, const unsigned int& uReplyReadyMessage,
                         const int& iActivateOnStartup) = 0;
    virtual bool Shutdown() = 0;
    virtual bool Load(unsigned char* pbyBuffer, DWORD* pdwSize, DWORD* pdwTick) = 0;
    virtual bool SendCommand(int iCommand, char* pszText) = 0;
    virtual bool RetrieveStatus(unsigned char* pbyBuffer, DWORD* pdwA, DWORD* pdwB) = 0;
    virtual bool IsSensorHealthy() = 0;
    virtual bool Reset() = 0;
    virtual bool RouteMessage(const unsigned char* pbyData, const DWORD& dwSize, const DWORD& dwValue) = 0;
    // Not pure, unlike its neighbours: a sensor without an override answers false.
    virtual bool Identify(tagSENSORINFO* pInfo);

    static int AddRef();
    static int ReleaseRef();
    static int RefCount();

    // Declared ahead of the fields below because members are initialized in declaration order and
    // the constructor fills the messages and thread id from these markers. Being const, they also
    // rule out a compiler-generated assignment.
    const int m_iInvalidIndex;
    const unsigned int m_uInvalidMessage;
    const DWORD m_dwInvalidThreadId;
    // Set by the derived class after a start attempt; the base Startup leaves it unchanged.
    bool m_bStarted;
    bool m_bActivateOnStartup;
    int m_iIndex;
    unsigned int m_uDataReadyMessage;
    unsigned int m_uReplyReadyMessage;
    DWORD m_dwNotifyThreadId;

private:
    static int m_iSensorRefCount;
};
