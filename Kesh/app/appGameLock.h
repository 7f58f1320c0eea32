// The game lock's scope (GameLockHeld), for the rooms above the script core; it lives with the
// lock in script/luaGameLock.h.
#pragma once

#include "script/luaGameLock.h"
