/*
 * Keeps the sensors in a list behind one lock. Create builds a sensor before it takes the lock,
 * while Find and Remove search from the front, so the oldest of several equal indexes wins. The
 * lock covers only the list: a pointer from Create or Find stays valid until Remove or the
 * destructor destroys that sensor.
 */
#include "module/SensorRegistry.h"
#include "platform/afx/Failure.h"
#include "sensors/VehicleData.h"

CSensorRegistry::CSensorRegistry() = default;

CSensorRegistry::~CSensorRegistry() {
    try {
        CCriticalGuard guard(m_lock);
        while (!m_sensors.empty()) {
            m_sensors.pop_front();
        }
    } catch (...) {
    }
}

CSensor* CSensorRegistry::Create(const int& iIndex) {
    std::unique_ptr<CSensor> pSensor;
    try {
        pSensor = std::make_unique<CVehicleData>(iIndex);
        if (pSensor == nullptr) {
            throw CFailure("pSensor is NULL");
        }
    } catch (...) {
        return nullptr; // among others, the record store's slot buffers could not be had
    }
    // Taken before the move, which leaves pSensor empty.
    CSensor* pCreated = pSensor.get();
    try {
        CCriticalGuard guard(m_lock);
        m_sensors.push_back(std::move(pSensor));
    } catch (...) {
        return nullptr; // the new sensor is destroyed with pSensor, outside the lock
    }
    return pCreated;
}

CSensor* CSensorRegistry::Find(const int& iIndex) {
    try {
        CCriticalGuard guard(m_lock);
        for (const std::unique_ptr<CSensor>& pSensor : m_sensors) {
            if (pSensor->SensorIndex() == iIndex) {
                return pSensor.get();
            }
        }
    } catch (...) {
    }
    return nullptr;
}

bool CSensorRegistry::Remove(const int& iIndex) {
    CCriticalGuard guard(m_lock);
    for (auto it = m_sensors.begin(); it != m_sensors.end(); ++it) {
        if ((*it)->SensorIndex() == iIndex) {
            // The sensor's destructor runs with m_lock held, so other threads' Create and Find
            // wait until it has finished.
            it->reset(); // destroyed first, then unlinked
            m_sensors.erase(it);
            return true;
        }
    }
    return false;
}
