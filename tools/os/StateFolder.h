// Where the system's custom has a tool keep the state of its user's own: %LOCALAPPDATA%\VelunorVC on
// Windows, $XDG_STATE_HOME/velunor or ~/.local/state/velunor elsewhere.
#pragma once

#include <string>

// Empty when there is no such place (the variables unset, or not absolute paths on POSIX).
std::string UserStateFolder();
