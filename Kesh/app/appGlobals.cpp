#include "app/appGlobals.h"

namespace Kesh {

Tamb::CriticalSection g_GameLock;

} // namespace Kesh
