// The game session: turns wall-clock time into steps of the scheduler's real-time and game-time
// clocks (with the time factor and the two pause masks), keeps the animation time that object
// interpolation reads, owns the session's random generator and holds the current realm.
// Everything here runs on the game thread under the game lock; other threads read the int32
// fields as plain values.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"

struct lua_State;

namespace Tamb {
class IPersistStream;
class RandomGenMercenneTwister;
} // namespace Tamb

namespace Kesh {

class Realm;
class ViewsLayout;

class GameSession
{
public:
    // The creation values: paused (game pause mask 1), factor 1000, never loaded, generator
    // seeded with 0 (null when it could not be allocated).
    GameSession();
    virtual ~GameSession();
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    // Deletes the current realm and clears it; true.
    virtual bool Done();
    // A null realm is ignored; true.
    virtual bool SetRealm(Realm* pRealm);
    virtual bool DestroyRealm();
    // Hands the time up to the caller's clock value (ms) to the scripts: at most
    // config.ThreadsMaxTimeStep per call, a backlog past config.ThreadsSkipTimeThreshold dropped.
    virtual void AdvanceTime(int32_t nNow);
    // The session section of a save game, with the process's handle pool, views and current
    // realm. Reading replaces them in place: loads use PersistSections into fresh structures.
    virtual Tamb::ErrorText Persist(Tamb::IPersistStream* pStream);
    // The same section with the views and the realm given: the time fields and the generator are
    // this session's; the handle pool is the installed one (marker 1 when writing; bit 2 of the
    // stream's flags is set after it); rpRealm receives a realm read from the stream.
    Tamb::ErrorText PersistSections(Tamb::IPersistStream* pStream, ViewsLayout* pViews, Realm*& rpRealm);
    // The current realm as an object reference; a realm read back becomes current.
    virtual Tamb::ErrorText PersistRealm(Tamb::IPersistStream* pStream);

    // The current realm is one per process, not per session.
    static Realm* GetRealm();
    // The realm being deleted by Done (null otherwise); only its teardown flag may be read.
    static Realm* GetDyingRealm();
    // The scheduler's two clocks (ms).
    static int32_t GetRealTime();
    static int32_t GetGameTime();

    int32_t m_nClockMark = 0;           // caller's clock consumed up to here
    int32_t m_nAnimTime = 0;            // grows with advanced real time while not anim-paused
    int32_t m_nTimeFactor = 1000;       // game ms per 1000 real ms
    int32_t m_nGameTimeRemainder = 0;   // thousandths of a ms not yet handed over
    int32_t m_nGamePause = 1;
    int32_t m_nAnimPause = 0;
    int32_t m_nLoadedVersion = -1;
    Tamb::RandomGenMercenneTwister* m_pRandom = nullptr;
};

extern GameSession* g_pGameSession;

// [-0, +0, m] PauseGame, ResumeGame, GetGamePause, PauseAnim, ResumeAnim, GetAnimPause,
// SetTimeFactor and GetTimeFactor as globals.
void RegisterGameSessionFunctions(lua_State* L);

} // namespace Kesh
