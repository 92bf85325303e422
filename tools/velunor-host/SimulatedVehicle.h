// The simulated vehicle that velunor-host --simulate runs beside the module: the vehicle simulator's paced
// sender on a thread of its own, until it is stopped.
#pragma once

#include "tools/simulator/VehicleOptions.h"
#include "tools/simulator/VehicleSender.h"

#include <atomic>
#include <string>
#include <thread>

class CSimulatedVehicle {
public:
    CSimulatedVehicle();
    ~CSimulatedVehicle(); // Stop
    CSimulatedVehicle(const CSimulatedVehicle&) = delete;
    CSimulatedVehicle& operator=(const CSimulatedVehicle&) = delete;

    // Starts sending with these options (give them a seed, so that it can be shown before the run). False,
    // with Error(), when no thread could be started.
    bool Start(const vehicle::CVehicleOptions& options);
    // True once the sender has ended by itself: its socket could not be opened, or its count is done.
    bool Ended() const { return m_bEnded.load(); }
    // Sets the stop flag and waits for the thread. Then Summary() holds the whole run, and Error() says why
    // it could not send, if it could not.
    void Stop();

    bool Started() const { return m_bStarted; }
    const vehicle::VehicleSummary& Summary() const { return m_summary; }
    const std::string& Error() const { return m_strError; }

private:
    void Run();

    vehicle::CVehicleOptions m_options;
    std::thread m_thread;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bEnded;
    bool m_bStarted;
    bool m_bSent; // RunVehicle's result, read after the join
    vehicle::VehicleSummary m_summary;
    std::string m_strError;
};
