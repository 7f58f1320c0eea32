#include "app/appGlobals.h"

namespace Kesh {

Tamb::CriticalSection g_GameLock;
std::vector<std::string> g_CmdLineWords;

} // namespace Kesh
