// Sets a variable of this process's environment, which the child processes it starts from then on inherit.
// For tools and tests.
#pragma once

// False when the variable could not be set.
bool SetEnvironmentValue(const char* pszName, const char* pszValue);
