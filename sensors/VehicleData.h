// The module's one concrete sensor: the vehicle. All of them share one vehicle link; the first Startup
// creates it, the last sensor to go destroys it. Records from the link wait in the sensor's store until the
// host's Load fetches them.
#pragma once

#include "link/RecordSubscriber.h"
#include "platform/afx/Afx.h"
#include "sensors/RecordStore.h"
#include "sensors/Sensor.h"
#include "support/Brennik.h"
#include <velunor/VelunorVC.h>

class CVehicleData : public CSensor, public CRecordSubscriber {
public:
    static constexpr DWORD kStoreCapacity = VELUNOR_STORE_RECORDS;
    static constexpr int kDeviceId = VELUNOR_DEVICE_ID;
    static constexpr int kTypeCode = VELUNOR_SENSOR_TYPE;
    static constexpr DWORD kNameBytes = VELUNOR_STARTUP_NAME_SIZE;
    // At most one line a second about refused records, however many are refused.
    static constexpr DWORD kRefusalLineMs = 1000;

    explicit CVehicleData(const int& iIndex);
    ~CVehicleData() override;
    CVehicleData(const CVehicleData&) = delete;
    CVehicleData& operator=(const CVehicleData&) = delete;

    // Stores both values either way; 1 when the address is non-empty and the port non-zero, else 0.
    int SetConnection(const CString& strAddress, const unsigned short& wPort);
    // Writes the device identifier and type code through whichever pointers are given, and the sensor's
    // name, zero-padded to 64 bytes; false without a name field.
    bool GetIdentity(int* piDevice, int* piType, char* pszName);

    const CString& Address() const;
    unsigned short Port() const;

    // On the link's receive thread. False when the record was refused or the host could not be told; a
    // stored record stays for the next Load even when the message could not be posted.
    bool StoreRecord(const unsigned char* pbyRecord, const DWORD& dwSize, const DWORD& dwTick) override;
    int SubscriberIndex() const override;

protected:
    // The host's calls reach these through the exported functions.
    friend class CSensorAccess;

    bool Startup(const int& iIndex, const DWORD& dwNotifyThreadId, const unsigned int& uDataReadyMessage,
                 const unsigned int& uReplyReadyMessage, const int& iActivateOnStartup) override;
    bool Shutdown() override;
    // Raises CFailure("CVehicleData::Load() failed") without a link or when taking the record fails. False
    // with the outputs untouched when nothing waits, or when an output is null (the record then stays).
    bool Load(unsigned char* pbyBuffer, DWORD* pdwSize, DWORD* pdwTick) override;
    bool SendCommand(int iCommand, char* pszText) override;
    bool RetrieveStatus(unsigned char* pbyBuffer, DWORD* pdwA, DWORD* pdwB) override;
    bool IsSensorHealthy() override;
    bool Reset() override;
    bool RouteMessage(const unsigned char* pbyData, const DWORD& dwSize, const DWORD& dwValue) override;
    bool Identify(tagSENSORINFO* pInfo) override;

private:
    // Under m_lock: whether a line about refused records is due now (at most one a second, or at once
    // when bAtEnd), and if so its counts, which are then taken as told.
    bool TakeRefusals(bool bAtEnd, DWORD& dwRefused, DWORD& dwTotal);
    // Tells the host of refusals not yet told; from the host's calls, so that the last refusals of a
    // burst are not left waiting for a next record that may never come.
    void ReportRefusals(bool bAtEnd);
    void SendRefusalLine(DWORD dwRefused, DWORD dwTotal) const;

    CString m_strAddress;
    unsigned short m_wPort;
    CCritical m_lock; // guards m_store and the refusal counts between the receive thread and the host's calls
    CRecordStore m_store;
    // The refusals of a full store: since the last line, and in all.
    DWORD m_dwRefusedUnreported = 0;
    DWORD m_dwRefusedTotal = 0;
    DWORD m_dwLastRefusalLine = 0;
    bool m_bRefusalLineSent = false;
};
