#include "script/luaGameLock.h"

namespace Kesh {

Tamb::CriticalSection g_GameLock;

} // namespace Kesh
