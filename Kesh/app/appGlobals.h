// Process-wide state of the application shell that the script binding relies on: the game
// lock, which lives with the script core (script/luaGameLock.h) so that every room can take it.
#pragma once

#include "script/luaGameLock.h"

// The command line and its words are the base library's (Tamb/base/tbOS.h).
