// Process-wide state of the application shell that the script binding relies on.
#pragma once

#include <string>
#include <vector>

#include "Tamb/base/tbThread.h"

namespace Kesh {

// Held by whoever runs scripts or touches the world; re-entrant for its holder.
extern Tamb::CriticalSection g_GameLock;
// The command line split into words at start (double quotes group words).
extern std::vector<std::string> g_CmdLineWords;

} // namespace Kesh
