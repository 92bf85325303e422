#include "module/SensorRegistry.h"
#include "platform/afx/Failure.h"

#include <algorithm>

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

CSensor* CSensorRegistry::Create(const int&) {
    return nullptr;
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
            it->reset(); // destroyed first, then unlinked
            m_sensors.erase(it);
            return true;
        }
    }
    return false;
}
