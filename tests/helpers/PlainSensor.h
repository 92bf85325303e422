// The smallest concrete sensor over the exported base class: every slot runs the base body, and the base's
// protected members are reachable, for the tests of the base class itself.
#pragma once

#include "sensors/Sensor.h"

class CPlainSensor : public CSensor {
public:
    using CSensor::CSensor;
    bool Startup(const int& i, const DWORD& t, const unsigned int& d, const unsigned int& r,
                 const int& a) override {
        return CSensor::Startup(i, t, d, r, a);
    }
    bool Shutdown() override { return CSensor::Shutdown(); }
    bool Load(unsigned char* p, DWORD* s, DWORD* t) override { return CSensor::Load(p, s, t); }
    bool SendCommand(int c, char* p) override { return CSensor::SendCommand(c, p); }
    bool RetrieveStatus(unsigned char* p, DWORD* a, DWORD* b) override {
        return CSensor::RetrieveStatus(p, a, b);
    }
    bool IsSensorHealthy() override { return CSensor::IsSensorHealthy(); }
    bool Reset() override { return CSensor::Reset(); }
    bool RouteMessage(const unsigned char* p, const DWORD& s, const DWORD& v) override {
        return CSensor::RouteMessage(p, s, v);
    }
    void MarkStarted() { m_bStarted = true; }

    using CSensor::AddRef;
    using CSensor::Identify;
    using CSensor::RefCount;
    using CSensor::ReleaseRef;
};
