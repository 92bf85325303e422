// The sensors that the host has started, in creation order. Owns them.
#pragma once

#include "sensors/Sensor.h"
#include "support/Brennik.h"

#include <list>
#include <memory>

class CSensorRegistry {
public:
    CSensorRegistry();
    virtual ~CSensorRegistry();
    CSensorRegistry(const CSensorRegistry&) = delete;
    CSensorRegistry& operator=(const CSensorRegistry&) = delete;

    // A new vehicle sensor for the index, appended; null when it cannot be built.
    CSensor* Create(const int& iIndex);
    // The first sensor in creation order with the index, or null.
    CSensor* Find(const int& iIndex);
    // Destroys the first sensor with the index; whether there was one.
    bool Remove(const int& iIndex);

private:
    std::list<std::unique_ptr<CSensor>> m_sensors;
    CCritical m_lock;
};
