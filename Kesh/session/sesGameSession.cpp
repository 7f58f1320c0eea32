/*
 * Feeds an outer millisecond clock to the script scheduler in limited steps and derives animation
 * time and scaled game time from what the scheduler accepted. The script functions at the end
 * change the pause masks and the time factor through g_pGameSession, and the next AdvanceTime acts
 * on them. The current and the dying realm are file-level pointers shared by all sessions. The
 * persist methods carry the time fields, the generator, the handles, the views and the realm
 * reference in one fixed order.
 */
#include "session/sesGameSession.h"

#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathRandom.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "script/luaThreads.h"
#include "objects/objHandle.h"
#include "objects/objPersist.h"
#include "objects/objWorld.h"
#include "session/sesRealm.h"
#include "session/sesViewsLayout.h"
#include "vars/varCatalogue.h"

namespace Kesh {

GameSession* g_pGameSession = nullptr;

namespace {

Realm* s_pCurrentRealm = nullptr;
// The realm Done is deleting: no longer current, still the session's until it has gone.
Realm* s_pDyingRealm = nullptr;

// Objects read the session's animation time through this (objects/objWorld.h).
const int32_t* SessionAnimTime()
{
    return g_pGameSession ? &g_pGameSession->m_nAnimTime : nullptr;
}
// Runs during static initialisation, so the reader is installed without a call from elsewhere. The
// comma expression only gives the constant a value.
const bool s_bAnimTimeReaderSet = (SetSessionAnimTimeReader(&SessionAnimTime), true);

} // namespace

GameSession::GameSession() : m_pRandom(CreateMersenneTwister(0))
{
}

GameSession::~GameSession()
{
    delete m_pRandom;
}

bool GameSession::Done()
{
    // The current pointer is cleared before the delete, so code that runs in the realm's
    // destructor gets null from GetRealm and finds the realm through GetDyingRealm. With no realm
    // this deletes null and does nothing.
    Realm* p = s_pCurrentRealm;
    s_pCurrentRealm = nullptr;
    s_pDyingRealm = p;
    delete p;
    s_pDyingRealm = nullptr;
    return true;
}

bool GameSession::SetRealm(Realm* pRealm)
{
    // Only the pointer changes: the realm that was current is not deleted here. Done is the way to
    // clear it.
    if (pRealm)
        s_pCurrentRealm = pRealm;
    return true;
}

bool GameSession::DestroyRealm()
{
    return Done();
}

Realm* GameSession::GetRealm()
{
    return s_pCurrentRealm;
}

Realm* GameSession::GetDyingRealm()
{
    return s_pDyingRealm;
}

int32_t GameSession::GetRealTime()
{
    // The qualifier is needed: a bare GetRealTime() would find this method and recurse.
    return Kesh::GetRealTime();
}

int32_t GameSession::GetGameTime()
{
    return Kesh::GetGameTime();
}

namespace {

int32_t WrapAdd(int32_t a, int32_t b)
{
    // Goes through unsigned because signed overflow is undefined: 2147483647 + 1 becomes
    // -2147483648.
    return int32_t(uint32_t(a) + uint32_t(b));
}

int32_t WrapSub(int32_t a, int32_t b)
{
    // Gives the true distance across a wrap of the clock: -2147483646 minus 2147483646 is 4.
    return int32_t(uint32_t(a) - uint32_t(b));
}

} // namespace

void GameSession::AdvanceTime(int32_t nNow)
{
    int32_t nDelta = WrapSub(nNow, m_nClockMark);
    if (nDelta < 0)
    {
        // The clock went backwards: take the new value and wait for it to move on.
        m_nClockMark = nNow;
        return;
    }
    // Records the largest step before it is cut. The test on the mark leaves out the first call,
    // where the mark is still 0 and the delta would be the whole clock value.
    LuaInt& maxAttempted = Vars::vell_LuaMaxAdvanceTimeAttempted;
    if (m_nClockMark > 0 && nDelta > maxAttempted.m_nValue)
        maxAttempted.Set(nDelta);

    const int32_t nMaxStep = Vars::config_ThreadsMaxTimeStep.m_nValue;
    if (nDelta > nMaxStep)
    {
        // With a step limit of 100 and a threshold of 1000, a delta of 250 hands over 100 and
        // leaves 150 for later calls, while a delta of 5000 moves the mark to nNow - 100 and drops
        // 4900.
        if (nDelta > Vars::config_ThreadsSkipTimeThreshold.m_nValue)
            m_nClockMark = WrapSub(nNow, nMaxStep);
        nDelta = nMaxStep;
    }

    // The script receives a target time, not a delta, and may stop short of it; hence the clock is
    // read before and after the call.
    const int32_t r0 = Kesh::GetRealTime();
    LuaCallWithInt(nullptr, "AdvanceRealTime", WrapAdd(r0, nDelta));
    // Whatever the scheduler did not take stays pending for the next pass.
    const int32_t nAdvanced = WrapSub(Kesh::GetRealTime(), r0);
    m_nClockMark = WrapAdd(m_nClockMark, nAdvanced);
    if (m_nAnimPause == 0)
        m_nAnimTime = WrapAdd(m_nAnimTime, nAdvanced);
    // The mark has already moved, so real time that passes in a game pause is not made up
    // afterwards.
    if (m_nGamePause != 0)
        return;

    // The remainder keeps fractions from being lost. With factor 1500 and steps of 33 ms, the
    // first gives 49500: 49 ms and 500 left over; the second gives 50000: 50 ms and 0.
    const int32_t x = WrapAdd(int32_t(uint32_t(m_nTimeFactor) * uint32_t(nAdvanced)), m_nGameTimeRemainder);
    const int32_t q = x / 1000;
    m_nGameTimeRemainder = x - q * 1000;
    LuaCallWithInt(nullptr, "AdvanceGameTime", WrapAdd(Kesh::GetGameTime(), q));
}

namespace {

// The realm reference; a read one must be a realm. The stream's object list owns what it read
// until the caller takes the realm.
Tamb::ErrorText PersistRealmRef(Tamb::IPersistStream* s, Realm*& rpRealm)
{
    Tamb::IPersistent* pObject = rpRealm;
    if (Tamb::ErrorText err = s->PersistObject(pObject))
        return err;
    // A null reference read from the stream leaves rpRealm as the caller passed it.
    if (s->IsWriting() || !pObject)
        return nullptr;
    Realm* pRealm = dynamic_cast<Realm*>(pObject);
    if (!pRealm)
        return Tamb::ReturnError(Tamb::errPersistError, "the realm reference holds class 0x%08x",
                                 pObject->GetClassID());
    rpRealm = pRealm;
    return nullptr;
}

} // namespace

Tamb::ErrorText GameSession::PersistSections(Tamb::IPersistStream* s, ViewsLayout* pViews, Realm*& rpRealm)
{
    // A newer stream may mean anything: it is refused as the oldest ones are.
    if (!s->IsWriting() && s->version > uSaveStreamVersion)
        return "Unsupported game version";
    // The order of the fields is the stream's layout. The clock mark and the game-time remainder
    // are not part of it and keep their values over a read.
    int32_t* fields[4] = {&m_nAnimTime, &m_nTimeFactor, &m_nGamePause, &m_nAnimPause};
    for (int32_t* p : fields)
        if (Tamb::ErrorText err = s->PersistInt32(p))
            return err;
    if (!m_pRandom)
        return Tamb::ReturnError(Tamb::errPersistError, "the session has no generator");
    if (Tamb::ErrorText err = m_pRandom->PersistState(s))
        return err;
    // Writing puts out 1. On reading, any other value skips the handles and leaves the flag unset.
    int8_t nMarker = 1;
    if (Tamb::ErrorText err = s->PersistInt8(&nMarker))
        return err;
    if (nMarker == 1)
    {
        if (Tamb::ErrorText err = PersistObjectHandles(s))
            return err;
        s->flags |= 2;
    }
    // Without views the section must still pass through the stream, or the realm reference after
    // it would be read from the wrong place.
    ViewsLayout scratch;
    if (Tamb::ErrorText err = (pViews ? pViews : &scratch)->Persist(s))
        return err;
    return PersistRealmRef(s, rpRealm);
}

Tamb::ErrorText GameSession::Persist(Tamb::IPersistStream* pStream)
{
    Realm* pRealm = s_pCurrentRealm;
    Tamb::ErrorText err = PersistSections(pStream, GetObjectWorld().pViews, pRealm);
    // PersistRealmRef comes last and changes pRealm only on success, so a failed read leaves the
    // current realm alone.
    if (!pStream->IsWriting() && pRealm && pRealm != s_pCurrentRealm)
        s_pCurrentRealm = pRealm;
    return err;
}

Tamb::ErrorText GameSession::PersistRealm(Tamb::IPersistStream* pStream)
{
    Realm* pRealm = s_pCurrentRealm;
    Tamb::ErrorText err = PersistRealmRef(pStream, pRealm);
    if (!err)
        s_pCurrentRealm = pRealm;
    return err;
}

// ---- script functions ------------------------------------------------------------------------

namespace {

// Argument 1 when it is a number (floored; 0 when it has no integer value), else 1.
int32_t MaskArg(lua_State* L)
{
    // A numeric string is not a number here and yields 1, unlike in l_SetTimeFactor.
    if (lua_type(L, 1) != LUA_TNUMBER)
        return 1;
    return int32_t(uint32_t(uint64_t(lua_tointegerx(L, 1, nullptr))));
}

int l_PauseGame(lua_State* L)
{
    // Each bit is a separate reason to pause. Masks 1 and 4 give 5; resuming 4 leaves 1, and the
    // game stays paused.
    if (g_pGameSession)
        g_pGameSession->m_nGamePause |= MaskArg(L);
    return 0;
}

int l_ResumeGame(lua_State* L)
{
    if (g_pGameSession)
        g_pGameSession->m_nGamePause &= ~MaskArg(L);
    return 0;
}

int l_GetGamePause(lua_State* L)
{
    // No result rather than 0, because 0 counts as true in Lua and a script could not use it as a
    // test.
    if (!g_pGameSession || g_pGameSession->m_nGamePause == 0)
        return 0;
    lua_pushinteger(L, g_pGameSession->m_nGamePause);
    return 1;
}

int l_PauseAnim(lua_State* L)
{
    if (g_pGameSession)
        g_pGameSession->m_nAnimPause |= MaskArg(L);
    return 0;
}

int l_ResumeAnim(lua_State* L)
{
    if (g_pGameSession)
        g_pGameSession->m_nAnimPause &= ~MaskArg(L);
    return 0;
}

int l_GetAnimPause(lua_State* L)
{
    if (!g_pGameSession || g_pGameSession->m_nAnimPause == 0)
        return 0;
    lua_pushinteger(L, g_pGameSession->m_nAnimPause);
    return 1;
}

int l_SetTimeFactor(lua_State* L)
{
    if (!g_pGameSession)
        return 0;
    // An argument that does not convert to an integer sets the factor to 0, which halts game time
    // without touching the pause mask.
    int32_t nFactor = 0;
    const int t = lua_type(L, 1);
    if (t == LUA_TNUMBER || t == LUA_TSTRING)
    {
        int bOk = 0;
        const lua_Integer n = lua_tointegerx(L, 1, &bOk);
        if (bOk)
            nFactor = int32_t(uint32_t(uint64_t(n)));
    }
    g_pGameSession->m_nTimeFactor = nFactor;
    return 0;
}

int l_GetTimeFactor(lua_State* L)
{
    lua_pushinteger(L, g_pGameSession ? g_pGameSession->m_nTimeFactor : 1000);
    return 1;
}

const luaL_Reg s_SessionFunctions[] = {
    {"PauseGame", l_PauseGame},
    {"ResumeGame", l_ResumeGame},
    {"GetGamePause", l_GetGamePause},
    {"PauseAnim", l_PauseAnim},
    {"ResumeAnim", l_ResumeAnim},
    {"GetAnimPause", l_GetAnimPause},
    {"SetTimeFactor", l_SetTimeFactor},
    {"GetTimeFactor", l_GetTimeFactor},
    {nullptr, nullptr},
};

} // namespace

void RegisterGameSessionFunctions(lua_State* L)
{
    LuaRegisterFunctions(L, "", s_SessionFunctions);
}

} // namespace Kesh
