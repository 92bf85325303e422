// The simulated vehicle's drive: the values that its frames carry, moving smoothly with time.
#pragma once

#include "platform/Platform.h"
#include "tools/simulator/VehicleFrames.h"

namespace vehicle {

// A drive that moves smoothly with time: speed from a sum of slow waves, the odometer and the heading
// integrated from speed and yaw rate, the engine following the speed, the coolant warming up. The seed
// chooses the drive; the same seed and the same steps give the same values. Between platforms the values
// may differ in their last bits, since the maths libraries round sin and exp differently.
class CVehicleModel {
public:
    explicit CVehicleModel(DWORD dwSeed);
    // Moves the drive to dSeconds since its start; a time before the current one is ignored.
    void AdvanceTo(double dSeconds);
    const VehicleValues& Values() const { return m_values; }

private:
    struct Wave {
        double dAmplitude;
        double dPeriod;
        double dPhase;
    };
    static double Sample(const Wave& wave, double dSeconds);
    double SpeedAt(double dSeconds) const;
    void Update();

    double m_dSeconds;
    double m_dStartCoolant;
    double m_dOutsideBase;
    Wave m_speed[3];
    Wave m_yaw;
    Wave m_engine;
    Wave m_outside;
    VehicleValues m_values;
};

} // namespace vehicle
