// The game lock: held by whoever runs scripts or touches the world. The points where the game
// thread holds it across a wait (a script's sleep, a waiting child process) or hands work to
// scripts from a poll (file change deliveries) take it through GameLockHeld. The lock is
// re-entrant: on the game thread, which holds it already, the scope only marks the point; any
// other caller waits for the game thread.
#pragma once

#include "Tamb/base/tbThread.h"

namespace Kesh {

// Re-entrant for its holder.
extern Tamb::CriticalSection g_GameLock;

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
