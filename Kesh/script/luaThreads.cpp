/*
 * Runs Lua coroutines on two separate clocks, real time and game time, and gives scripts global
 * functions to create, delay, wake, save and reload them. A wheel sorts queued records into
 * buckets by wake time; advancing its clock goes tick by tick and resumes the records due at each
 * tick, until the target is reached or a thread interrupts the advance. A thread waits by queueing
 * or marking its own record and then yielding no values; a wakeup, a message or a timeout makes it
 * due again. Three Lua tables, shared by the script functions as upvalues, keep threads alive and
 * link waiters with messages. RegisterLuaThreads has to run first, because it creates those tables
 * and clears both wheels.
 */
#include "script/luaThreads.h"

#include <cstdio>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaError.h"

namespace Kesh {

LuaThreadWheel g_RealTimeWheel(ltfRealTime);
// NewLuaThread puts the wheel's kind into the flags of each thread it makes. A game-time thread
// therefore starts with ltfPersist, while a real-time thread is saved only once that bit has been
// set on it.
LuaThreadWheel g_GameTimeWheel(ltfGameTime | ltfPersist | ltfGameThread);
// Record of the thread the scheduler is resuming, null outside such a resume. It is saved and
// restored around lua_resume so that nested launches and advances work. A coroutine that a
// scheduled thread resumes by itself does not change it.
LuaThreadRecord* g_pCurrentLuaThread = nullptr;

namespace {

// Pseudo-indices into the upvalues of the C function running on L, in the order RegisterLuaThreads
// pushes them. Helpers that use them, such as UnlinkMessage and KillLuaThread, therefore need an L
// that is inside one of the script functions registered here.
const int kRegister = lua_upvalueindex(1);
const int kMsgToThreads = lua_upvalueindex(2);
const int kThreadToMsg = lua_upvalueindex(3);

const char szNotInThread[] = "Not in a thread or within a pcall";

// Flags a script may not set: the count bits, the registered and the queued bit.
constexpr int32_t nReservedFlags = 0x11FFF;
constexpr int32_t nWheelFlags = ltfRealTime | ltfGameTime;

// Keeps the low 32 bits instead of saturating: 4294967295 becomes -1.
inline int32_t Wrap(int64_t n)
{
    return int32_t(uint32_t(uint64_t(n)));
}

// Adds as unsigned because signed overflow is undefined: 2147483647 + 1 gives -2147483648, the
// next tick after the wrap.
inline int32_t AddTime(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

// The target lies behind the clock (clock values wrap modulo 2^32).
inline bool Behind(int32_t nTarget, int32_t nTime)
{
    // The sign of the wrapped difference decides. Target -2147483648 against clock 2147483647
    // differs by 1 and so lies ahead, although a plain comparison would put it behind.
    return int32_t(uint32_t(nTarget) - uint32_t(nTime)) < 0;
}

// The wheel a record is queued on: game time first, then real time.
LuaThreadWheel* WheelOf(int32_t nFlags)
{
    if (nFlags & ltfGameTime)
        return &g_GameTimeWheel;
    if (nFlags & ltfRealTime)
        return &g_RealTimeWheel;
    return nullptr;
}

// Adds at the tail, so records with the same wake time run in the order they were queued. The
// record must be in no bucket yet, since its one next pointer can serve a single list.
void Append(LuaThreadWheel& w, LuaThreadRecord* p)
{
    // The bucket follows from the wake time alone, so the wake time must be set before linking and
    // stay unchanged while linked. The mask needs a power of two as bucket count; it then also
    // maps negative times to a valid index.
    const int b = p->m_nWakeTime & (nLuaThreadBuckets - 1);
    p->m_pNext = nullptr;
    if (w.m_Tails[b])
        w.m_Tails[b]->m_pNext = p;
    else
        w.m_Buckets[b] = p;
    w.m_Tails[b] = p;
}

// Makes the record the first one TakeDue meets in its bucket, ahead of others due at the same
// tick.
void PushFront(LuaThreadWheel& w, LuaThreadRecord* p)
{
    const int b = p->m_nWakeTime & (nLuaThreadBuckets - 1);
    p->m_pNext = w.m_Buckets[b];
    w.m_Buckets[b] = p;
    // The tail changes only when the bucket was empty; otherwise the last record is still the
    // last.
    if (!w.m_Tails[b])
        w.m_Tails[b] = p;
}

// The caller passes the predecessor it found while walking the list, or null when p is the head.
void Remove(LuaThreadWheel& w, int b, LuaThreadRecord* pPrev, LuaThreadRecord* p)
{
    if (pPrev)
        pPrev->m_pNext = p->m_pNext;
    else
        w.m_Buckets[b] = p->m_pNext;
    // Without this step back, the next Append would link behind a record that has left the list.
    // It leaves a null tail when the bucket becomes empty.
    if (w.m_Tails[b] == p)
        w.m_Tails[b] = pPrev;
    p->m_pNext = nullptr;
}

// Takes the record out of its bucket; false when it is not there.
bool TakeOut(LuaThreadWheel& w, LuaThreadRecord* p)
{
    const int b = p->m_nWakeTime & (nLuaThreadBuckets - 1);
    LuaThreadRecord* pPrev = nullptr;
    for (LuaThreadRecord* q = w.m_Buckets[b]; q; pPrev = q, q = q->m_pNext)
        if (q == p)
        {
            Remove(w, b, pPrev, p);
            return true;
        }
    return false;
}

// The first record of the clock's bucket that is due now; records of later turns stay.
LuaThreadRecord* TakeDue(LuaThreadWheel& w, int32_t nTime)
{
    const int b = nTime & (nLuaThreadBuckets - 1);
    LuaThreadRecord* pPrev = nullptr;
    // With N buckets, records due at T and T + N share a bucket, so the full wake time is compared
    // and the first match taken.
    for (LuaThreadRecord* p = w.m_Buckets[b]; p; pPrev = p, p = p->m_pNext)
        if (p->m_nWakeTime == nTime)
        {
            Remove(w, b, pPrev, p);
            return p;
        }
    return nullptr;
}

// [-0, +1, m] Pushes the thread value of co onto L.
void PushThread(lua_State* L, lua_State* co)
{
    if (co == L)
    {
        lua_pushthread(L);
        return;
    }
    // The thread value passes over co's own stack before it moves to L, so co needs a free slot
    // too.
    lua_checkstack(co, 1);
    lua_pushthread(co);
    lua_xmove(co, L, 1);
}

// Both markers are negative, so a caller can test for "cannot be resumed" with < 0 and still tell
// the two cases apart.
constexpr int nRunning = -1; // running, or it resumed another thread
constexpr int nDead = -2;

// How many values a resume can hand to the thread: those above its yield, or the arguments
// above its function when it has not started.
int ResumableValues(lua_State* co)
{
    const int nStatus = lua_status(co);
    if (nStatus == LUA_YIELD)
        return lua_gettop(co);
    if (nStatus != LUA_OK)
        return nDead;
    lua_Debug ar;
    // LUA_OK covers running, finished and not yet started coroutines. An active call at level 0
    // singles out the running ones.
    if (lua_getstack(co, 0, &ar))
        return nRunning;
    // An unstarted coroutine holds its function below the arguments: a function with two arguments
    // is 3 values, so 2 can be handed over. An empty stack means it has finished.
    return lua_gettop(co) > 0 ? lua_gettop(co) - 1 : nDead;
}

// Integer arguments of the functions other than Sleep, WaitWakeup and WaitMsg: numbers and
// numeric strings, floored; anything else is 0.
int32_t IntArg(lua_State* L, int nIndex)
{
    int bNum = 0;
    const lua_Integer n = lua_tointegerx(L, nIndex, &bNum);
    return bNum ? Wrap(n) : 0;
}

// A time argument that is taken only when it is a number. False when it is not one; a
// number without an integer form reads as 0.
bool TimeArg(lua_State* L, int nIndex, int32_t& nOut)
{
    // The strict type test means that a string such as "5" is no time: WaitMsg then waits without
    // a timeout instead of for 5 ticks.
    if (lua_type(L, nIndex) != LUA_TNUMBER)
        return false;
    int bNum = 0;
    const lua_Integer n = lua_tointegerx(L, nIndex, &bNum);
    nOut = bNum ? Wrap(n) : 0;
    return true;
}

// [-0, +0, m] Removes the thread from the message it waits for: ThreadsThreadToMessage and
// its place in the message's list, later entries moving down.
void UnlinkMessage(lua_State* L, lua_State* co)
{
    lua_checkstack(L, 5);
    const int nTop = lua_gettop(L);
    PushThread(L, co);
    const int nThread = lua_gettop(L);
    lua_pushvalue(L, nThread);
    lua_rawget(L, kThreadToMsg);               // message
    lua_pushvalue(L, nThread);
    lua_pushnil(L);
    lua_rawset(L, kThreadToMsg);
    // The message is still on the stack under the pair that rawset popped, and serves as the key
    // here. For a thread that waits for nothing it is nil, the lookup yields nil, and the list
    // part is skipped.
    lua_rawget(L, kMsgToThreads);              // list (replaces the message)
    if (lua_type(L, -1) == LUA_TTABLE)
    {
        const int nList = lua_gettop(L);
        const lua_Integer n = lua_Integer(lua_rawlen(L, nList));
        for (lua_Integer i = 1; i <= n; ++i)
        {
            lua_rawgeti(L, nList, i);
            const bool bHit = lua_rawequal(L, -1, nThread);
            lua_pop(L, 1);
            if (!bHit)
                continue;
            // Closes the gap, because the length of the list is read with lua_rawlen and must not
            // meet a hole: removing B from A, B, C moves C to slot 2 and clears slot 3.
            for (lua_Integer j = i; j < n; ++j)
            {
                lua_rawgeti(L, nList, j + 1);
                lua_rawseti(L, nList, j);
            }
            lua_pushnil(L);
            lua_rawseti(L, nList, n);
            break;
        }
    }
    lua_settop(L, nTop);
}

// Unlinks the record from whatever it is linked into.
void Detach(lua_State* L, LuaThreadRecord* p)
{
    // UnlinkLuaThread ends a message wait as well, so the other branch is needed just for a waiter
    // whose flags name no wheel.
    if (LuaThreadWheel* w = WheelOf(p->m_nFlags))
        UnlinkLuaThread(*w, L, p);
    else if (p->m_nFlags & ltfWaitMsg)
    {
        p->m_nFlags &= ~ltfWaitMsg;
        UnlinkMessage(L, LuaGetRecordThread(p));
    }
}

// [-0, +0, -] Looks a global function up without metamethods (a strict-globals metatable must
// not raise here) and calls it with the top nArgs values, discarding its errors.
void CallGlobalQuietly(lua_State* L, const char* szName, int nArgs)
{
    lua_pushglobaltable(L);
    lua_pushstring(L, szName);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    // The function has to lie below its arguments, which were on the stack before it. If the
    // global does not exist, nil is called, and the resulting error is dropped like any other.
    lua_insert(L, -(nArgs + 1));
    if (lua_pcall(L, nArgs, 0, 0) != LUA_OK)
        lua_pop(L, 1);
}

// ThreadErrorHandler(thread, error value), the value moved from the failed thread.
void ReportThreadError(lua_State* L, lua_State* co)
{
    lua_checkstack(L, 4);
    PushThread(L, co);
    // A failed resume leaves the error value on top of co's stack; moving it puts it above the
    // thread, as the handler's second argument.
    lua_xmove(co, L, 1);
    CallGlobalQuietly(L, "ThreadErrorHandler", 2);
}

// Keeps at most the first nLuaThreadMaxValues of the values from nFirst up.
int KeepValues(lua_State* L, int nFirst)
{
    const int nTop = lua_gettop(L);
    // The callers count from index 1, where the thread or message stands. That value is not handed
    // over, and the result r takes its place, so the count stored by HandOver stays within
    // nLuaThreadMaxValues.
    if (nTop - nFirst + 1 > nLuaThreadMaxValues)
        lua_settop(L, nFirst + nLuaThreadMaxValues - 1);
    return lua_gettop(L) - nFirst + 1;
}

// Hands r (or true when r is -1) and copies of the nExtra values from nFirst on to a waiter
// and sets its count. Only a suspended thread takes values; another gets a count of 0.
void HandOver(lua_State* L, lua_State* co, LuaThreadRecord* p, int32_t r, int nFirst, int nExtra)
{
    int nCount = 0;
    if (co != L && ResumableValues(co) >= 0 && lua_checkstack(co, nExtra + 1))
    {
        if (r == -1)
            lua_pushboolean(co, 1);
        else
            lua_pushinteger(co, r);
        // Copies are pushed, so the same values can go to further waiters of a message.
        for (int i = nFirst; i < nFirst + nExtra; ++i)
            lua_pushvalue(L, i);
        lua_xmove(L, co, nExtra);
        nCount = nExtra + 1;
    }
    // The values lie on co's stack until AdvanceLuaThreads resumes it; the count in the flags
    // tells it how many to pass.
    p->m_nFlags = (p->m_nFlags & ~ltfCount) | nCount;
}

LuaThreadRecord* ThreadArg(lua_State* L, int nIndex, lua_State*& co)
{
    co = lua_tothread(L, nIndex);
    return co ? LuaGetThreadRecord(co) : nullptr;
}

// ---- script functions ----

int l_RealTime(lua_State* L)
{
    lua_pushinteger(L, g_RealTimeWheel.m_nTime);
    return 1;
}

int l_GameTime(lua_State* L)
{
    lua_pushinteger(L, g_GameTimeWheel.m_nTime);
    return 1;
}

int l_now(lua_State* L)
{
    // The clock follows the scheduled thread, even when a coroutine it resumed makes the call.
    // Outside a scheduled thread, real time is used.
    const bool bGame = g_pCurrentLuaThread && (g_pCurrentLuaThread->m_nFlags & ltfGameTime);
    lua_pushinteger(L, bGame ? g_GameTimeWheel.m_nTime : g_RealTimeWheel.m_nTime);
    return 1;
}

int l_ResetGameTime(lua_State* L)
{
    // Moves the clock alone: queued records keep their absolute wake times and buckets, so the
    // delay left to each changes by the same amount.
    g_GameTimeWheel.m_nTime = IntArg(L, 1);
    return 0;
}

int l_AdvanceRealTime(lua_State* L)
{
    // The argument is the clock value to reach, not a number of ticks to add.
    AdvanceLuaThreads(g_RealTimeWheel, L, IntArg(L, 1));
    return 0;
}

int l_AdvanceGameTime(lua_State* L)
{
    AdvanceLuaThreads(g_GameTimeWheel, L, IntArg(L, 1));
    return 0;
}

int CreateThread(lua_State* L, LuaThreadWheel& w)
{
    if (lua_type(L, 1) != LUA_TFUNCTION)
        return 0;
    // The thread takes argument 1's place.
    LuaThreadRecord* p = NewLuaThread(w, L, lua_gettop(L) - 1);
    if (!p)
        return 0;
    lua_pushvalue(L, -1);
    lua_pushboolean(L, 1);
    // The wheel holds raw record pointers that the garbage collector does not see. This table
    // entry keeps the coroutine alive while nothing else refers to it.
    lua_rawset(L, kRegister);
    p->m_nFlags |= ltfRegistered | ltfQueued;
    // Due at the present tick: the thread first runs when this clock is next advanced, or later in
    // the same advance if one is under way.
    p->m_nWakeTime = w.m_nTime;
    Append(w, p);
    return 1;
}

int l_CreateRealTimeThread(lua_State* L)
{
    return CreateThread(L, g_RealTimeWheel);
}

int l_CreateGameTimeThread(lua_State* L)
{
    return CreateThread(L, g_GameTimeWheel);
}

// Runs the new thread at once, up to its first yield, instead of queueing it. The caller gets the
// thread back even if it has already finished or failed.
int l_LaunchRealTimeThread(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TFUNCTION)
        return 0;
    const int nArgs = lua_gettop(L) - 1;
    LuaThreadRecord* p = NewLuaThread(g_RealTimeWheel, L, nArgs);
    if (!p)
        return 0;
    lua_State* co = LuaGetRecordThread(p);
    LuaThreadRecord* pOuter = g_pCurrentLuaThread;
    g_pCurrentLuaThread = p;
    const int nValues = p->m_nFlags & ltfCount;
    // The bit is set before the resume so that the thread counts as registered while it runs, for
    // example when it deletes itself. Until it yields, its place at index 1 of L keeps it alive.
    p->m_nFlags = (p->m_nFlags & ~ltfCount) | ltfRegistered;
    const int nStatus = lua_resume(co, L, nValues);
    g_pCurrentLuaThread = pOuter;
    if (nStatus == LUA_YIELD)
    {
        // Clears values passed to yield, so that the next resume finds just the values counted in
        // the flags.
        lua_settop(co, 0);
        // A thread that deleted itself stays out of the register.
        if (p->m_nFlags != 0)
        {
            lua_pushvalue(L, 1);
            lua_pushboolean(L, 1);
            lua_rawset(L, kRegister);
            p->m_nFlags |= ltfRegistered;
        }
    }
    else if (nStatus == LUA_OK)
        p->m_nFlags &= ~ltfRegistered;
    else
    {
        ReportThreadError(L, co);
        p->m_nFlags &= ~ltfRegistered;
    }
    lua_settop(L, 1);
    return 1;
}

int IsWheelThread(lua_State* L, int32_t nBit)
{
    bool b = false;
    // A missing argument means the current thread; an explicit nil does not, and gives false.
    if (lua_gettop(L) == 0)
        b = g_pCurrentLuaThread && (g_pCurrentLuaThread->m_nFlags & nBit);
    else if (lua_State* co = lua_tothread(L, 1))
        b = LuaGetThreadRecord(co)->m_nFlags & nBit;
    lua_pushboolean(L, b);
    return 1;
}

int l_IsRealTimeThread(lua_State* L)
{
    return IsWheelThread(L, ltfRealTime);
}

int l_IsGameTimeThread(lua_State* L)
{
    return IsWheelThread(L, ltfGameTime);
}

int l_CurrentThread(lua_State* L)
{
    if (!g_pCurrentLuaThread)
        return 0;
    PushThread(L, LuaGetRecordThread(g_pCurrentLuaThread));
    return 1;
}

int l_IsValidThread(lua_State* L)
{
    lua_State* co;
    LuaThreadRecord* p = ThreadArg(L, 1, co);
    // KillLuaThread zeroes the flags, so a finished or deleted thread fails here.
    if (!p || !(p->m_nFlags & ltfRegistered) || !(p->m_nFlags & nWheelFlags))
        return 0;
    lua_pushboolean(L, 1);
    return 1;
}

int l_GetThreadStatus(lua_State* L)
{
    lua_State* co;
    LuaThreadRecord* p = ThreadArg(L, 1, co);
    if (!p || !(p->m_nFlags & nWheelFlags))
        return 0;
    const int32_t f = p->m_nFlags;
    // The waits are tested before the queue, because a waiter with a timeout is queued as well and
    // would otherwise report its wake time.
    if (f & ltfWaitWakeup)
        lua_pushstring(L, "WaitWakeup");
    else if (f & ltfWaitMsg)
        lua_pushstring(L, "WaitMsg");
    else if ((f & ltfQueued) || co == L)
        lua_pushinteger(L, p->m_nWakeTime);
    else if (f & ltfRegistered)
        return 0;
    else
        lua_pushstring(L, "dead");
    return 1;
}

int l_CanYield(lua_State* L)
{
    lua_pushboolean(L, lua_isyieldable(L));
    return 1;
}

int l_Sleep(lua_State* L)
{
    int32_t nDelay = 0;
    if (!TimeArg(L, 1, nDelay))
    {
        LuaReportMessage(L, "Sleep called with invalid param", 2);
        return 0;
    }
    return LuaThreadSleep(L, nDelay);
}

int l_InterruptAdvance(lua_State* L)
{
    if (!lua_isyieldable(L))
    {
        lua_pushstring(L, szNotInThread);
        return lua_error(L);
    }
    // The one yielded value is the signal: AdvanceLuaThreads stops when it finds a value on the
    // yielded stack, whereas the waiting functions yield none.
    lua_pushboolean(L, 1);
    return lua_yield(L, 1);
}

int l_DeleteThread(lua_State* L)
{
    lua_State* co;
    LuaThreadRecord* p = ThreadArg(L, 1, co);
    if (!p)
        return 0;
    // A true second argument silences this message; the deletion goes on either way.
    if (co == L && !lua_toboolean(L, 2))
        LuaReportMessage(L, "Current thread is being deleted", 2);
    if (!(p->m_nFlags & ltfRegistered) || !(p->m_nFlags & nWheelFlags))
        return 0;
    KillLuaThread(L, p);
    // A thread deleting itself never resumes; where it cannot yield it runs on, unscheduled.
    if (p == g_pCurrentLuaThread && lua_isyieldable(L))
        return lua_yield(L, 0);
    return 0;
}

int l_WaitWakeup(lua_State* L)
{
    if (!lua_isyieldable(L))
    {
        lua_pushstring(L, szNotInThread);
        return lua_error(L);
    }
    LuaThreadRecord* p = LuaGetThreadRecord(L);
    int32_t nTimeout = 0;
    if (TimeArg(L, 1, nTimeout))
    {
        if (nTimeout < 0)
            return 0;
        // Puts the timeout on the wheel. If it expires first, the count bits are still 0 and
        // WaitWakeup returns no values, which tells the script apart from a wakeup.
        QueueLuaThread(L, p, nTimeout);
    }
    p->m_nFlags |= ltfWaitWakeup;
    return lua_yield(L, 0);
}

int l_Wakeup(lua_State* L)
{
    lua_State* co;
    LuaThreadRecord* p = ThreadArg(L, 1, co);
    // Both bits are required, so waking a thread that is not in WaitWakeup does nothing and
    // returns nothing; the wakeup is not remembered for later.
    if (!p || (p->m_nFlags & (ltfRegistered | ltfWaitWakeup)) != (ltfRegistered | ltfWaitWakeup))
        return 0;
    const int c = KeepValues(L, 1);
    p->m_nFlags &= ~ltfWaitWakeup;
    // Has to come before HandOver: it takes the record off its timeout and yields the time left,
    // which becomes the first value handed over.
    const int32_t r = QueueLuaThread(L, p, 0);
    HandOver(L, co, p, r, 2, c - 1);
    lua_pushboolean(L, 1);
    return 1;
}

int l_WaitMsg(lua_State* L)
{
    if (!lua_isyieldable(L))
    {
        lua_pushstring(L, szNotInThread);
        return lua_error(L);
    }
    int32_t nTimeout = 0;
    const bool bTimeout = TimeArg(L, 2, nTimeout);
    if (bTimeout && nTimeout < 0)
        return 0;
    lua_settop(L, 1);
    lua_pushvalue(L, 1);
    if (lua_rawget(L, kMsgToThreads) == LUA_TTABLE)
    {
        lua_pushthread(L);
        // Appending keeps the list in the order of waiting, which is the order in which MsgThreads
        // queues the threads.
        lua_rawseti(L, 2, lua_Integer(lua_rawlen(L, 2)) + 1);
    }
    else
    {
        lua_createtable(L, 2, 0);
        lua_pushthread(L);
        lua_rawseti(L, -2, 1);
        lua_pushvalue(L, 1);
        // lua_rawset wants the key below the value, so the message is moved under the new list.
        lua_insert(L, -2);
        lua_rawset(L, kMsgToThreads);
    }
    lua_settop(L, 1);
    lua_pushthread(L);
    lua_pushvalue(L, 1);
    lua_rawset(L, kThreadToMsg);
    LuaThreadRecord* p = LuaGetThreadRecord(L);
    if (bTimeout)
        QueueLuaThread(L, p, nTimeout);
    // Set after queueing on purpose: QueueLuaThread unlinks first, and with the bit already set it
    // would remove the message entries made just above.
    p->m_nFlags |= ltfWaitMsg;
    return lua_yield(L, 0);
}

int l_MsgThreads(lua_State* L)
{
    const int c = KeepValues(L, 1);
    if (c < 1 || !lua_checkstack(L, 2 * c + 3))
        return 0;
    lua_pushvalue(L, 1);
    if (lua_rawget(L, kMsgToThreads) != LUA_TTABLE)
        return 0;
    const int nList = lua_gettop(L);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    // The list leaves the table before anyone is woken, so a thread that waits for the same
    // message again starts a new list. No thread runs in this loop; they become due at the current
    // tick of their wheels.
    lua_rawset(L, kMsgToThreads);
    const lua_Integer n = lua_Integer(lua_rawlen(L, nList));
    for (lua_Integer i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, nList, i);
        lua_State* co = lua_tothread(L, -1);
        if (!co)
        {
            lua_pop(L, 1);
            continue;
        }
        LuaThreadRecord* p = LuaGetThreadRecord(co);
        // Cleared before queueing, so that UnlinkLuaThread does not search for a message entry;
        // the thread's own entry is removed just below.
        p->m_nFlags &= ~ltfWaitMsg;
        const int32_t r = QueueLuaThread(L, p, 0);
        lua_pushnil(L);
        lua_rawset(L, kThreadToMsg); // pops the thread
        HandOver(L, co, p, r, 2, c - 1);
    }
    return 0;
}

int l_ThreadHasFlags(lua_State* L)
{
    lua_State* co;
    LuaThreadRecord* p = ThreadArg(L, 1, co);
    const int32_t nBits = IntArg(L, 2);
    // All the given bits must be set; a mask of 0 therefore holds for any thread.
    if (!p || (p->m_nFlags & nBits) != nBits)
        return 0;
    lua_pushboolean(L, 1);
    return 1;
}

int l_ThreadSetFlags(lua_State* L)
{
    lua_State* co;
    LuaThreadRecord* p = ThreadArg(L, 1, co);
    if (!p)
        return 0;
    int32_t nBits = IntArg(L, 2) & ~nReservedFlags;
    // A queued record stays on the wheel it is linked into, and only a registered thread
    // (kept alive by ThreadsRegister) may join a wheel at all.
    if ((p->m_nFlags & ltfQueued) || !(p->m_nFlags & ltfRegistered))
        nBits &= ~nWheelFlags;
    // Bits are added and none are cleared.
    p->m_nFlags |= nBits;
    return 0;
}

int l_ThreadsEnableDebugHook(lua_State* L)
{
    const int32_t n = lua_toboolean(L, 1) ? 1 : 0;
    // Takes effect for threads created from now on, since NewLuaThread reads it once per thread.
    g_RealTimeWheel.m_nDebugHook = n;
    g_GameTimeWheel.m_nDebugHook = n;
    return 0;
}

int l_ThreadProfilerData(lua_State*)
{
    return 0;
}

int l_ThreadsSetThreadSource(lua_State* L)
{
    lua_State* co;
    LuaThreadRecord* p = ThreadArg(L, 1, co);
    if (!p)
        return 0;
    // Pads missing arguments with nil, so that indices 2 and 3 can be read, and drops extra ones.
    lua_settop(L, 3);
    if (lua_type(L, 2) == LUA_TSTRING)
    {
        p->m_nFlags |= ltfHasSource;
        // Longer text is cut to 255 characters. A function as third argument adds where it was
        // defined, in the form "name file(12)".
        char sz[256];
        const char* szText = lua_tostring(L, 2);
        lua_Debug ar;
        if (lua_type(L, 3) == LUA_TSTRING)
            std::snprintf(sz, sizeof(sz), "%s %s", szText, lua_tostring(L, 3));
        else if (lua_type(L, 3) == LUA_TFUNCTION && (lua_pushvalue(L, 3), lua_getinfo(L, ">S", &ar)))
            std::snprintf(sz, sizeof(sz), "%s %s(%d)", szText, ar.short_src, ar.linedefined);
        else
            std::snprintf(sz, sizeof(sz), "%s", szText);
        lua_settop(L, 1);
        lua_pushstring(L, sz);
    }
    else
    {
        p->m_nFlags &= ~ltfHasSource;
        lua_settop(L, 1);
        // The text is replaced by true rather than nil, since nil would remove the thread from the
        // register.
        lua_pushboolean(L, 1);
    }
    lua_rawset(L, kRegister);
    return 0;
}

// One entry of the persisted-threads table at index 1; n is its length so far.
void SaveEntry(lua_State* L, LuaThreadRecord* p, const LuaThreadWheel* w, lua_Integer& n)
{
    lua_State* co = LuaGetRecordThread(p);
    int32_t nFlags = p->m_nFlags;
    bool bSource = false;
    if (nFlags & ltfHasSource)
    {
        PushThread(L, co);
        lua_rawget(L, kRegister);
        // A source bit without a source (set through ThreadSetFlags) is not written.
        bSource = lua_type(L, -1) == LUA_TSTRING;
        lua_pop(L, 1);
        if (!bSource)
            nFlags &= ~ltfHasSource;
    }
    PushThread(L, co);
    lua_rawseti(L, 1, ++n);
    lua_pushinteger(L, nFlags);
    lua_rawseti(L, 1, ++n);
    if (bSource)
    {
        PushThread(L, co);
        lua_rawget(L, kRegister);
        lua_rawseti(L, 1, ++n);
    }
    // An unqueued record has no delay, so w may be null for it.
    if (nFlags & ltfQueued)
    {
        // Stored relative to the clock, so that it stays valid under another clock value: wake
        // time 1050 at clock 1000 is saved as 50.
        lua_pushinteger(L, int32_t(uint32_t(p->m_nWakeTime) - uint32_t(w->m_nTime)));
        lua_rawseti(L, 1, ++n);
    }
}

int l_ThreadsPersistSave(lua_State* L)
{
    // Puts the result table at index 1, where SaveEntry writes.
    lua_settop(L, 0);
    lua_createtable(L, 1024, 0);
    lua_checkstack(L, 4);
    lua_Integer n = 0;
    const LuaThreadWheel& g = g_GameTimeWheel;
    const LuaThreadWheel& r = g_RealTimeWheel;
    // Starts at each clock's current bucket. Records with equal wake times share a bucket and are
    // written in list order, which Append rebuilds on loading.
    for (int i = 0; i < nLuaThreadBuckets; ++i)
    {
        for (LuaThreadRecord* p = g.m_Buckets[(g.m_nTime + i) & (nLuaThreadBuckets - 1)]; p; p = p->m_pNext)
            SaveEntry(L, p, &g, n);
        for (LuaThreadRecord* p = r.m_Buckets[(r.m_nTime + i) & (nLuaThreadBuckets - 1)]; p; p = p->m_pNext)
            if (p->m_nFlags & ltfPersist)
                SaveEntry(L, p, &r, n);
    }
    // Persisted waiters without a timeout are on no wheel.
    lua_pushnil(L);
    while (lua_next(L, kRegister))
    {
        // Drops the value but keeps the key, which lua_next needs for the next step.
        lua_pop(L, 1);
        if (lua_State* co = lua_tothread(L, -1))
        {
            const int32_t f = LuaGetThreadRecord(co)->m_nFlags;
            // Queued records were handled by the loops above; leaving them out avoids a second
            // entry.
            if ((f & ltfPersist) && !(f & ltfQueued) && (f & (ltfWaitWakeup | ltfWaitMsg)))
                SaveEntry(L, LuaGetThreadRecord(co), nullptr, n);
        }
    }
    return 1;
}

int l_ThreadsPersistLoad(lua_State* L)
{
    const int t = lua_gettop(L);
    if (t == 0 || lua_type(L, t) != LUA_TTABLE)
        return 0;
    lua_checkstack(L, 4);
    lua_State* pMain = nullptr;
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    pMain = lua_tothread(L, -1);
    lua_pop(L, 1);
    const lua_Integer n = lua_Integer(lua_rawlen(L, t));
    lua_Integer i = 1;
    while (i < n)
    {
        lua_rawgeti(L, t, i++);
        lua_State* co = lua_tothread(L, -1);
        // Anything that is not a thread is skipped one slot at a time until the next thread begins
        // an entry.
        if (!co)
        {
            lua_pop(L, 1);
            continue;
        }
        const int nThread = lua_gettop(L);
        lua_rawgeti(L, t, i++);
        const int32_t nFlags = IntArg(L, -1);
        lua_pop(L, 1);
        // The optional values are read in the order SaveEntry writes them, and before the checks
        // below, so that i stands at the next entry even when this one is skipped.
        if (nFlags & ltfHasSource)
            lua_rawgeti(L, t, i++);
        else
            lua_pushboolean(L, 1);
        int32_t nDelay = 0;
        if (nFlags & ltfQueued)
        {
            lua_rawgeti(L, t, i++);
            nDelay = IntArg(L, -1);
            lua_pop(L, 1);
        }
        // Entries that would corrupt the wheels or resume a thread that cannot take it are
        // skipped: the main state, a thread that is running or dead, a count above the values
        // waiting on its stack, a queued record that names no wheel.
        const int nAvail = ResumableValues(co);
        LuaThreadWheel* w = WheelOf(nFlags);
        if (co == pMain || nAvail < 0 || (nFlags & ltfCount) > nAvail || ((nFlags & ltfQueued) && !w))
        {
            lua_settop(L, nThread - 1);
            continue;
        }
        LuaThreadRecord* p = LuaGetThreadRecord(co);
        // Listed twice, or still queued from before the save: out of its bucket first.
        if (p->m_nFlags & ltfQueued)
            if (LuaThreadWheel* pOld = WheelOf(p->m_nFlags))
                TakeOut(*pOld, p);
        // The queued bit must mean "linked into a bucket", so it is left to InsertLuaThread.
        p->m_nFlags = nFlags & ~ltfQueued;
        if (lua_isnil(L, -1))
        {
            // A missing source would unregister the thread; it keeps "true" instead.
            lua_pop(L, 1);
            lua_pushboolean(L, 1);
            p->m_nFlags &= ~ltfHasSource;
        }
        lua_rawset(L, kRegister); // thread -> value
        // The delay counts from the wheel's present clock: 50 at clock 2000 gives wake time 2050.
        // A clock that is to be restored has to be set before loading.
        if (nFlags & ltfQueued)
            InsertLuaThread(*w, p, nDelay);
    }
    return 0;
}

const luaL_Reg s_Functions[] = {
    {"RealTime", l_RealTime},
    {"GameTime", l_GameTime},
    {"now", l_now},
    {"ResetGameTime", l_ResetGameTime},
    {"AdvanceRealTime", l_AdvanceRealTime},
    {"AdvanceGameTime", l_AdvanceGameTime},
    {"CreateRealTimeThread", l_CreateRealTimeThread},
    {"CreateGameTimeThread", l_CreateGameTimeThread},
    {"LaunchRealTimeThread", l_LaunchRealTimeThread},
    {"IsRealTimeThread", l_IsRealTimeThread},
    {"IsGameTimeThread", l_IsGameTimeThread},
    {"CurrentThread", l_CurrentThread},
    {"IsValidThread", l_IsValidThread},
    {"GetThreadStatus", l_GetThreadStatus},
    {"CanYield", l_CanYield},
    {"Sleep", l_Sleep},
    {"InterruptAdvance", l_InterruptAdvance},
    {"DeleteThread", l_DeleteThread},
    {"WaitWakeup", l_WaitWakeup},
    {"Wakeup", l_Wakeup},
    {"WaitMsg", l_WaitMsg},
    {"MsgThreads", l_MsgThreads},
    {"ThreadHasFlags", l_ThreadHasFlags},
    {"ThreadSetFlags", l_ThreadSetFlags},
    {"ThreadsEnableDebugHook", l_ThreadsEnableDebugHook},
    {"ThreadProfilerData", l_ThreadProfilerData},
    {"ThreadsSetThreadSource", l_ThreadsSetThreadSource},
    {"ThreadsPersistSave", l_ThreadsPersistSave},
    {"ThreadsPersistLoad", l_ThreadsPersistLoad},
};

} // namespace

LuaThreadWheel::LuaThreadWheel(int32_t nKind) : m_nKind(nKind)
{
    Reset();
}

// Forgets the linked records without touching them; their flags and next pointers stay as they
// are. The wheel's kind is kept.
void LuaThreadWheel::Reset()
{
    for (int i = 0; i < nLuaThreadBuckets; ++i)
    {
        m_Buckets[i] = nullptr;
        m_Tails[i] = nullptr;
    }
    m_nTime = 0;
    m_nDebugHook = 0;
}

int32_t GetRealTime()
{
    return g_RealTimeWheel.m_nTime;
}

int32_t GetGameTime()
{
    return g_GameTimeWheel.m_nTime;
}

void RegisterLuaThreads(lua_State* L)
{
    g_RealTimeWheel.Reset();
    g_GameTimeWheel.Reset();
    g_pCurrentLuaThread = nullptr;

    lua_newtable(L);
    // The same table serves as global and as upvalue: changes to its contents are seen by both,
    // but assigning a new table to the global does not redirect the functions.
    lua_pushvalue(L, -1);
    lua_setglobal(L, "ThreadsMessageToThreads");
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "ThreadsThreadToMessage");
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "ThreadsRegister");
    // Stack: MessageToThreads, ThreadToMessage, Register; the closures take them as
    // Register, MessageToThreads, ThreadToMessage.
    for (const luaL_Reg& f : s_Functions)
    {
        lua_pushvalue(L, -1);
        // Each push shifts the stack by one, so the first -4 names MessageToThreads and the second
        // names ThreadToMessage.
        lua_pushvalue(L, -4);
        lua_pushvalue(L, -4);
        lua_pushcclosure(L, f.func, 3);
        lua_setglobal(L, f.name);
    }
    lua_pop(L, 3);
}

// Moves a record to nDelay ticks from now, whether or not it was queued. Returns the time left on
// its earlier place, or -1 if it had none or names no wheel. It ends a message wait but leaves
// ltfWaitWakeup to the caller.
int32_t QueueLuaThread(lua_State* L, LuaThreadRecord* p, int32_t nDelay)
{
    LuaThreadWheel* w = WheelOf(p->m_nFlags);
    if (!w)
        return -1;
    const int32_t r = UnlinkLuaThread(*w, L, p);
    InsertLuaThread(*w, p, nDelay);
    return r;
}

int32_t UnlinkLuaThread(LuaThreadWheel& w, lua_State* L, LuaThreadRecord* p)
{
    // Handled before the queued test, because a message waiter without a timeout is on no wheel
    // and would return early.
    if (p->m_nFlags & ltfWaitMsg)
    {
        p->m_nFlags &= ~ltfWaitMsg;
        UnlinkMessage(L, LuaGetRecordThread(p));
    }
    if (!(p->m_nFlags & ltfQueued))
        return -1;
    p->m_nFlags &= ~ltfQueued;
    TakeOut(w, p);
    // TakeOut leaves the wake time alone, so the remaining delay can still be computed from it.
    return int32_t(uint32_t(p->m_nWakeTime) - uint32_t(w.m_nTime));
}

void InsertLuaThread(LuaThreadWheel& w, LuaThreadRecord* p, int32_t nDelay)
{
    p->m_nFlags |= ltfQueued;
    // Must precede Append, which picks the bucket from it.
    p->m_nWakeTime = AddTime(w.m_nTime, nDelay);
    Append(w, p);
}

// Resumes due threads until the clock stands at nTarget with nothing left to run there. From 101
// to 103 it handles ticks 101, 102 and 103. A target behind the clock does nothing.
void AdvanceLuaThreads(LuaThreadWheel& w, lua_State* L, int32_t nTarget)
{
    LuaThreadRecord* const pOuter = g_pCurrentLuaThread;
    for (;;)
    {
        // Re-read every time: a resumed thread may advance this wheel itself.
        const int32_t T = w.m_nTime;
        if (Behind(nTarget, T))
            break;
        // Records are taken one at a time and the search starts afresh, since a resumed thread can
        // queue or remove others in this bucket. One that sleeps 0 joins the end and runs again
        // before the clock moves.
        LuaThreadRecord* p = TakeDue(w, T);
        if (!p)
        {
            if (T == nTarget)
                break;
            w.m_nTime = AddTime(T, 1);
            continue;
        }
        lua_State* co = LuaGetRecordThread(p);
        const int32_t F = p->m_nFlags;
        // Cleared before the resume, so that the thread can queue itself anew and handed-over
        // values are not counted twice. F keeps the old bits for the steps below.
        p->m_nFlags = F & ~(ltfQueued | ltfWaitWakeup | ltfCount);
        // The timeout ran out before the message came, so the thread must leave the message's
        // list.
        if (F & ltfWaitMsg)
        {
            p->m_nFlags &= ~ltfWaitMsg;
            UnlinkMessage(L, co);
        }
        int nValues = F & ltfCount;
        const int nAvail = ResumableValues(co);
        if (nAvail == nDead)
        {
            KillLuaThread(L, p);
            continue;
        }
        // Running, or waiting on a thread it resumed: it queues itself again when it waits.
        if (nAvail < 0)
            continue;
        if (nValues > nAvail)
            nValues = nAvail;

        g_pCurrentLuaThread = p;
        const int nStatus = lua_resume(co, L, nValues);
        g_pCurrentLuaThread = pOuter;
        if (nStatus == LUA_OK)
            KillLuaThread(L, p);
        else if (nStatus == LUA_YIELD)
        {
            if (lua_gettop(co) == 0)
                continue; // queued itself, waiting or deleted
            // InterruptAdvance: first to run at the next advance; the clock stays at T.
            lua_settop(co, 0);
            // Requeues the thread if nothing has queued it meanwhile, it was not deleted and it
            // still belongs to this wheel.
            if (!(p->m_nFlags & ltfQueued) && (p->m_nFlags & ltfRegistered) && WheelOf(p->m_nFlags) == &w)
            {
                p->m_nFlags |= ltfQueued;
                // InterruptAdvance does not change the wake time, so the record is due again at
                // the tick it was taken from.
                PushFront(w, p);
            }
            break;
        }
        else
        {
            // Reported before the kill, so the handler still finds the thread's flags and register
            // entry in place.
            ReportThreadError(L, co);
            KillLuaThread(L, p);
        }
    }
    g_pCurrentLuaThread = pOuter;
}

// Expects the function and nArgs arguments on top of L and leaves the new thread in their place.
// The record is neither queued nor registered; that is up to the caller.
LuaThreadRecord* NewLuaThread(LuaThreadWheel& w, lua_State* L, int nArgs)
{
    if (nArgs > nLuaThreadMaxValues)
    {
        // Drops the last arguments, as the count has to fit its bits in the flags.
        lua_pop(L, nArgs - nLuaThreadMaxValues);
        nArgs = nLuaThreadMaxValues;
    }
    lua_checkstack(L, 4);
    lua_State* co = lua_newthread(L);
    if (!co)
        return nullptr;
    if (w.m_nDebugHook)
    {
        lua_pushvalue(L, -1);
        CallGlobalQuietly(L, "ThreadDebugHook", 1);
    }
    LuaThreadRecord* p = LuaGetThreadRecord(co);
    // The count bits hold the number of start arguments, the same way HandOver stores results for
    // a waiter.
    p->m_nFlags = nArgs | w.m_nKind;
    p->m_nWakeTime = w.m_nTime;
    p->m_pNext = nullptr;
    // With two arguments the stack f, a, b, thread becomes thread, f, a, b; the move below then
    // takes f, a, b and leaves the thread.
    lua_rotate(L, -(nArgs + 2), 1);
    lua_checkstack(co, nArgs + 1);
    lua_xmove(L, co, nArgs + 1);
    return p;
}

int LuaThreadSleep(lua_State* L, int32_t nDelay)
{
    if (!lua_isyieldable(L))
    {
        lua_pushstring(L, szNotInThread);
        return lua_error(L);
    }
    // A negative delay returns at once without yielding, while 0 yields and makes the thread due
    // at the current tick.
    if (nDelay < 0)
        return 0;
    QueueLuaThread(L, LuaGetThreadRecord(L), nDelay);
    return lua_yield(L, 0);
}

void KillLuaThread(lua_State* L, LuaThreadRecord* p)
{
    // Has to come before the flags are zeroed, since Detach finds the wheel and the message wait
    // through them.
    if (p->m_nFlags & (ltfQueued | ltfWaitMsg))
        Detach(L, p);
    p->m_nFlags = 0;
    lua_State* co = LuaGetRecordThread(p);
    lua_sethook(co, nullptr, 0, 0);
    lua_checkstack(L, 3);
    PushThread(L, co);
    lua_pushnil(L);
    // Removing the entry lets the collector free the coroutine once nothing else refers to it.
    lua_rawset(L, kRegister);
}

void RegisterLuaThread(lua_State* L, LuaThreadRecord* p)
{
    lua_checkstack(L, 3);
    PushThread(L, LuaGetRecordThread(p));
    lua_pushboolean(L, 1);
    lua_rawset(L, kRegister);
    // Bit and table entry belong together: IsValidThread tests the bit, while the entry keeps the
    // coroutine alive.
    p->m_nFlags |= ltfRegistered;
}

} // namespace Kesh
