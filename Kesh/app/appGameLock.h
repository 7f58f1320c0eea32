// The points where the game thread holds the game lock across a wait (a script's sleep, a
// waiting child process) or hands work to scripts from a poll (file change deliveries) take it
// through this scope. The lock is re-entrant: on the game thread, which holds it already, the
// scope only marks the point; any other caller waits for the game thread.
#pragma once

#include "app/appGlobals.h"

namespace Kesh {

class GameLockHeld
{
public:
    GameLockHeld() : m_Lock(g_GameLock) {}
    GameLockHeld(const GameLockHeld&) = delete;
    GameLockHeld& operator=(const GameLockHeld&) = delete;

private:
    Tamb::CritSecLock m_Lock;
};

} // namespace Kesh
