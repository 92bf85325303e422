// The program's operator new and delete, replaced for the allocation sweep. They tell the allocations that
// the module and the support library ask for (by the library of the code that called, looking past the C++
// runtime's own frames) from everyone else's, count them, can refuse the Nth of them, and keep how many are
// still live. On Linux the program's definitions serve every library of the process.
#pragma once

#include <cstddef>

namespace ModuleAllocations {

// Counts the module's and the support library's allocations from now on and refuses the nFailAt-th of them
// (from 1; 0 refuses none): std::bad_alloc, or a null pointer from the nothrow forms.
void Arm(size_t nFailAt);
// Counts and refuses no more.
void Disarm();
// How many were counted since Arm.
size_t Counted();
// Whether the chosen one was refused, and the code address that asked for it.
bool Refused();
const void* RefusedCaller();
// Where that address lies, as "libVelunorVC.so+0x1234" (for addr2line).
const char* RefusedPlace();
// The module's and the support library's allocations not yet freed, armed or not.
long Live();

} // namespace ModuleAllocations
