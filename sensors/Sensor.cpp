/*
 * Holds the state sensors have in common: an index, a start-up flag, and the thread and message
 * numbers used to notify the host. A derived sensor passes its settings through Startup here and
 * then sets m_bStarted itself, once its own start has succeeded; CVehicleData later reads the
 * thread id and data-ready message back to announce a stored record. The reference count is
 * static, one for all sensors in the module, and nothing here locks it, so callers must serialize
 * AddRef and ReleaseRef, as CVehicleData does under the link's lock.
 */
#include "sensors/Sensor.h"
#include "platform/afx/Afx.h"

// Every member switches to the module's own state first, so the class serves the host's code as well.
#define SENSOR_STATE() AFX_MANAGE_STATE(AfxGetStaticModuleState())

int CSensor::m_iSensorRefCount = 0;

// Until Startup supplies real values, both messages and the thread id hold their 0xFFFFFFFF
// markers.
CSensor::CSensor(const int& iIndex)
    : m_iInvalidIndex(-1), m_uInvalidMessage(0xFFFFFFFFu), m_dwInvalidThreadId(0xFFFFFFFFu),
      m_bStarted(false), m_bActivateOnStartup(false), m_iIndex(iIndex),
      m_uDataReadyMessage(m_uInvalidMessage), m_uReplyReadyMessage(m_uInvalidMessage),
      m_dwNotifyThreadId(m_dwInvalidThreadId) {
    SENSOR_STATE();
}

// A copy takes the index and notification settings but begins as not started, even when the source
// is running. It does not call AddRef.
CSensor::CSensor(const CSensor& other)
    : m_iInvalidIndex(-1), m_uInvalidMessage(0xFFFFFFFFu), m_dwInvalidThreadId(0xFFFFFFFFu),
      m_bStarted(false), m_bActivateOnStartup(other.m_bActivateOnStartup), m_iIndex(other.m_iIndex),
      m_uDataReadyMessage(other.m_uDataReadyMessage), m_uReplyReadyMessage(other.m_uReplyReadyMessage),
      m_dwNotifyThreadId(other.m_dwNotifyThreadId) {
    SENSOR_STATE();
}

// Leaves m_bStarted alone, since assigning settings neither starts nor stops the target.
CSensor& CSensor::operator=(const CSensor& other) {
    SENSOR_STATE();
    if (this != &other) {
        m_iIndex = other.m_iIndex;
        m_bActivateOnStartup = other.m_bActivateOnStartup;
        m_uDataReadyMessage = other.m_uDataReadyMessage;
        m_uReplyReadyMessage = other.m_uReplyReadyMessage;
        m_dwNotifyThreadId = other.m_dwNotifyThreadId;
    }
    return *this;
}

CSensor::~CSensor() {
    SENSOR_STATE();
}

bool CSensor::operator==(const int& iIndex) const {
    SENSOR_STATE();
    return m_iIndex == iIndex;
}

bool CSensor::operator<(const CSensor& other) const {
    SENSOR_STATE();
    return m_iIndex < other.m_iIndex;
}

int CSensor::SensorIndex() const {
    SENSOR_STATE();
    return m_iIndex;
}

void CSensor::SensorIndex(const int& iIndex) {
    SENSOR_STATE();
    m_iIndex = iIndex;
}

bool CSensor::ActivateOnStartup() const {
    SENSOR_STATE();
    return m_bActivateOnStartup;
}

unsigned int CSensor::DataReadyMessage() const {
    SENSOR_STATE();
    return m_uDataReadyMessage;
}

unsigned int CSensor::ReplyReadyMessage() const {
    SENSOR_STATE();
    return m_uReplyReadyMessage;
}

DWORD CSensor::NotifyThreadId() const {
    SENSOR_STATE();
    return m_dwNotifyThreadId;
}

bool CSensor::IsStarted() const {
    SENSOR_STATE();
    return m_bStarted;
}

bool CSensor::Startup(const int& iIndex, const DWORD& dwNotifyThreadId, const unsigned int& uDataReadyMessage,
                      const unsigned int& uReplyReadyMessage, const int& iActivateOnStartup) {
    SENSOR_STATE();
    // The registry reads every sensor's index while it looks one up for another host thread; the index a
    // sensor is started with is the one it was created with, so it is written only if it really changes.
    if (m_iIndex != iIndex) {
        m_iIndex = iIndex;
    }
    m_dwNotifyThreadId = dwNotifyThreadId;
    m_uDataReadyMessage = uDataReadyMessage;
    m_uReplyReadyMessage = uReplyReadyMessage;
    // Any non-zero value counts as yes, so 2 and -1 both give true.
    m_bActivateOnStartup = iActivateOnStartup != 0;
    return true;
}

bool CSensor::Shutdown() {
    SENSOR_STATE();
    m_bStarted = false;
    return true;
}

// Reports success without writing to the outputs, so a true from this base body does not mean a
// record was delivered.
bool CSensor::Load(unsigned char*, DWORD*, DWORD*) {
    SENSOR_STATE();
    return true;
}

bool CSensor::SendCommand(int, char*) {
    SENSOR_STATE();
    return true;
}

bool CSensor::RetrieveStatus(unsigned char*, DWORD*, DWORD*) {
    SENSOR_STATE();
    return true;
}

bool CSensor::IsSensorHealthy() {
    SENSOR_STATE();
    return true;
}

bool CSensor::Reset() {
    SENSOR_STATE();
    return true;
}

bool CSensor::RouteMessage(const unsigned char*, const DWORD&, const DWORD&) {
    SENSOR_STATE();
    return true;
}

bool CSensor::Identify(tagSENSORINFO*) {
    SENSOR_STATE();
    return false;
}

int CSensor::AddRef() {
    SENSOR_STATE();
    return ++m_iSensorRefCount;
}

int CSensor::ReleaseRef() {
    SENSOR_STATE();
    // The count never stays below zero: a release at 0 goes to -1, is set back to 0 and returns 0.
    // A result of 0 therefore also follows a surplus release, not just the last matching one.
    if (--m_iSensorRefCount < 0) {
        m_iSensorRefCount = 0;
    }
    return m_iSensorRefCount;
}

int CSensor::RefCount() {
    SENSOR_STATE();
    return m_iSensorRefCount;
}
