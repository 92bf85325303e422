// Writes the module's settings key the way an installer or an administrator would. Where the key is kept
// is the system's affair, so the writing is the tools' OS layer's; this is the settings library's name
// for it.
#pragma once

#include "tools/os/ModuleKey.h"
