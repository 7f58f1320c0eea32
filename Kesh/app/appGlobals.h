// Process-wide state of the application shell that the script binding relies on.
#pragma once

#include "Tamb/base/tbThread.h"

namespace Kesh {

// Held by whoever runs scripts or touches the world; re-entrant for its holder.
extern Tamb::CriticalSection g_GameLock;
// The command line and its words are the base library's (Tamb/base/tbOS.h).

} // namespace Kesh
