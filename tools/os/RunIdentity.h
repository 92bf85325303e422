// Which run of a tool a process is, told apart from every later one: a pid alone is not enough, as the
// system hands a pid out again once its process has ended (and Wine gives the first process of every
// session the same one).
#pragma once

#include <cstdint>
#include <string>

struct CRunIdentity {
    uint32_t m_dwPid = 0;
    std::string m_strRunId;   // random, made once per process; empty where the system gave no random bytes
    uint64_t m_qwStarted = 0; // the process's start as the system counts it; 0 when unknown
};

uint32_t CurrentProcessId();
// This process's, made at the first call.
const CRunIdentity& ThisRun();
// Whether the process of that run may still be running: its pid lives and, where both are known, it
// started when that run's process did. True when it cannot be told.
bool RunMayLive(const CRunIdentity& run);
