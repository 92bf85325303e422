#include "tools/simulator/VehicleModel.h"
#include "tools/simulator/SeededDraws.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace vehicle {

namespace {

const double kTwoPi = 6.283185307179586;

} // namespace

CVehicleModel::CVehicleModel(DWORD dwSeed) : m_dSeconds(0) {
    // Its own generator, so that the drive does not depend on how many faults a run draws.
    std::mt19937 random(static_cast<std::mt19937::result_type>(dwSeed ^ 0x5EEDF00Du));
    m_speed[0] = {35, Between(random, 150, 300), Between(random, 0, kTwoPi)};
    m_speed[1] = {15, Between(random, 40, 80), Between(random, 0, kTwoPi)};
    m_speed[2] = {5, Between(random, 8, 15), Between(random, 0, kTwoPi)};
    m_yaw = {Between(random, 3, 8), Between(random, 60, 180), Between(random, 0, kTwoPi)};
    m_engine = {150, Between(random, 20, 40), Between(random, 0, kTwoPi)};
    m_outside = {2.5, Between(random, 900, 1800), Between(random, 0, kTwoPi)};
    m_dOutsideBase = Between(random, 0, 25);
    m_dStartCoolant = m_dOutsideBase + Between(random, 0, 5);
    m_values.dOdometerKm = Between(random, 10000, 90000);
    m_values.fHeadingDeg = static_cast<float>(Between(random, 0, 360));
    Update();
}

double CVehicleModel::Sample(const Wave& wave, double dSeconds) {
    return wave.dAmplitude * std::sin(kTwoPi * dSeconds / wave.dPeriod + wave.dPhase);
}

double CVehicleModel::SpeedAt(double dSeconds) const {
    double dSpeed = 55;
    for (const Wave& wave : m_speed) {
        dSpeed += Sample(wave, dSeconds);
    }
    // Pulls away from standstill over the first seconds instead of starting at cruising speed.
    const double dRamp = 1 - std::exp(-dSeconds / 8);
    return std::max(0.0, dSpeed) * dRamp;
}

void CVehicleModel::AdvanceTo(double dSeconds) {
    if (!(dSeconds > m_dSeconds)) {
        return;
    }
    const double dStep = dSeconds - m_dSeconds;
    const double dSpeedBefore = SpeedAt(m_dSeconds);
    const double dSpeedAfter = SpeedAt(dSeconds);
    m_values.dOdometerKm += (dSpeedBefore + dSpeedAfter) / 2 * dStep / 3600;
    // No turning at standstill: the yaw rate scales with speed up to 20 km/h.
    const double dYawBefore = Sample(m_yaw, m_dSeconds) * std::min(1.0, dSpeedBefore / 20);
    const double dYawAfter = Sample(m_yaw, dSeconds) * std::min(1.0, dSpeedAfter / 20);
    double dHeading = m_values.fHeadingDeg + (dYawBefore + dYawAfter) / 2 * dStep;
    dHeading = std::fmod(dHeading, 360.0);
    if (dHeading < 0) {
        dHeading += 360;
    }
    m_values.fHeadingDeg = static_cast<float>(dHeading);
    if (m_values.fHeadingDeg >= 360.0f) {
        m_values.fHeadingDeg = 0; // a heading just below 360 can round up to it in single precision
    }
    m_dSeconds = dSeconds;
    Update();
}

void CVehicleModel::Update() {
    const double dSpeed = SpeedAt(m_dSeconds);
    m_values.fSpeedKmh = static_cast<float>(dSpeed);
    m_values.fEngineRpm = static_cast<float>(800 + 24 * dSpeed + Sample(m_engine, m_dSeconds));
    m_values.fCoolantC = static_cast<float>(90 - (90 - m_dStartCoolant) * std::exp(-m_dSeconds / 240));
    m_values.fOutsideC = static_cast<float>(m_dOutsideBase + Sample(m_outside, m_dSeconds));
}

} // namespace vehicle
