// Counts the heap allocations that the whole test program makes while counting is on: every form of
// operator new is replaced here, and on Linux malloc and its relatives as well (MallocCounting.cpp).
#pragma once

#include <cstdint>

void StartCountingAllocations();
// The allocations since StartCountingAllocations; counting stops.
uint64_t StopCountingAllocations();
// Called by each replaced allocation function.
void CountAllocation();
