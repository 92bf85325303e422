#include "tools/velunor-host/SimulatedVehicle.h"
#include "platform/afx/Failure.h"

#include <system_error>

CSimulatedVehicle::CSimulatedVehicle() : m_bStop(false), m_bEnded(false), m_bStarted(false), m_bSent(false) {}

CSimulatedVehicle::~CSimulatedVehicle() {
    Stop();
}

bool CSimulatedVehicle::Start(const vehicle::CVehicleOptions& options) {
    try {
        if (m_bStarted) {
            throw CFailure("the simulated vehicle is already running");
        }
        m_options = options;
        m_bStop = false;
        m_bEnded = false;
        m_strError.clear();
        try {
            m_thread = std::thread(&CSimulatedVehicle::Run, this);
        } catch (const std::system_error&) {
            throw CFailure("cannot start the simulated vehicle's thread");
        }
        m_bStarted = true;
        return true;
    } catch (const CFailure& failure) {
        m_strError = failure.Text();
        return false;
    }
}

void CSimulatedVehicle::Run() {
    m_bSent = vehicle::RunVehicle(m_options, m_bStop, m_summary);
    m_bEnded = true;
}

void CSimulatedVehicle::Stop() {
    if (!m_bStarted) {
        return;
    }
    m_bStop = true;
    m_thread.join();
    m_bStarted = false;
    if (!m_bSent) {
        m_strError = m_summary.strError;
    } else if (m_summary.qwFailed != 0) {
        m_strError = "the simulated vehicle could not send " + std::to_string(m_summary.qwFailed) +
                     " datagram(s): " + m_summary.strSendError;
    }
}
