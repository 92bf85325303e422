// How many descriptors (Linux: the entries of /proc/self/fd) or handles (Windows) the process holds, so
// that a test can show that a repeated operation gives back everything it opens.
#pragma once

#include <cstddef>

// False when the system does not tell.
bool CountOpenHandles(std::size_t& nCount);
