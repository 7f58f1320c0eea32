// The script thread scheduler: script threads (coroutines) that sleep, wait for a wake-up or a
// message, and run when the game-time or the real-time clock reaches them.
//
// Every thread carries its scheduler record in the 16 bytes of extra space in front of it. A
// queued record sits in bucket (wake time & 0xFFF) of its wheel, whatever the number of turns
// between the clock and its wake time; an advance visits the clock values one by one and
// resumes the records due at each. The globals ThreadsRegister (thread -> true or its source
// text; it keeps registered threads alive), ThreadsMessageToThreads (message -> waiting threads
// in WaitMsg order) and ThreadsThreadToMessage (thread -> message) are upvalues 1 to 3 of every
// scheduler function. Everything runs on the game thread under the game lock.
#pragma once

#include <cstdint>

struct lua_State;

namespace Kesh {

// Flag bits of a thread record; the other bits belong to the scripts (ThreadSetFlags).
enum LuaThreadFlags : int32_t
{
    ltfCount = 0xFFF,            // values handed to the thread at its next resume
    ltfRegistered = 0x1000,      // a key of ThreadsRegister
    ltfRealTime = 0x2000,
    ltfGameTime = 0x4000,
    ltfQueued = 0x10000,         // linked into a bucket of its wheel
    ltfWaitWakeup = 0x20000,
    ltfWaitMsg = 0x40000,        // listed in the two message tables
    ltfHasSource = 0x80000,      // its ThreadsRegister value is its source text
    ltfPersist = 0x100000,       // written by ThreadsPersistSave
    ltfGameThread = 0x200000,    // given to every game-time thread; never tested here
};

// The most values one resume hands over; more are dropped.
inline constexpr int nLuaThreadMaxValues = 0xFFF;
inline constexpr int nLuaThreadBuckets = 4096;

// The 16 bytes in front of a thread; zeroed when the thread is made.
struct LuaThreadRecord
{
    int32_t m_nFlags;
    int32_t m_nWakeTime;          // due time while queued, kept afterwards
    LuaThreadRecord* m_pNext;     // next record of the same bucket
};
static_assert(sizeof(LuaThreadRecord) == 16, "the record fills the extra space of a thread");

inline LuaThreadRecord* LuaGetThreadRecord(lua_State* L)
{
    return reinterpret_cast<LuaThreadRecord*>(reinterpret_cast<char*>(L) - sizeof(LuaThreadRecord));
}
inline lua_State* LuaGetRecordThread(LuaThreadRecord* p)
{
    return reinterpret_cast<lua_State*>(reinterpret_cast<char*>(p) + sizeof(LuaThreadRecord));
}

struct LuaThreadWheel
{
    explicit LuaThreadWheel(int32_t nKind);
    // Empty buckets, clock and debug-hook switch 0 (a new script state starts from here).
    void Reset();

    LuaThreadRecord* m_Buckets[nLuaThreadBuckets]; // heads; null = empty
    int32_t m_nTime;                                // the last clock value visited
    int32_t m_nKind;                                // flags of every thread made on this wheel
    int32_t m_nDebugHook;                           // call ThreadDebugHook for new threads
    LuaThreadRecord* m_Tails[nLuaThreadBuckets];    // last record of each bucket: appends do not walk
};

extern LuaThreadWheel g_RealTimeWheel;   // kind 0x2000
extern LuaThreadWheel g_GameTimeWheel;   // kind 0x304000
// The record of the thread an advance or a launch is resuming; null otherwise.
extern LuaThreadRecord* g_pCurrentLuaThread;

int32_t GetRealTime();
int32_t GetGameTime();

// [-0, +0, m] Creates the three tables as new globals and stores the 29 scheduler functions
// as closures over them. Empties both wheels first: records of an earlier state are gone.
void RegisterLuaThreads(lua_State* L);

// The operations below reach the three tables through the upvalues of the running scheduler
// function, so they are called only from inside one.

// [-0, +0, m] Links the record into its wheel (game time first, then real time) at clock +
// delay, after unlinking it. Returns the time that was left on its previous wait, -1 when it
// was not queued or has no wheel.
int32_t QueueLuaThread(lua_State* L, LuaThreadRecord* pRecord, int32_t nDelay);
// [-0, +0, m] Drops a message wait (both tables) and takes the record out of its bucket.
// Returns wake time - clock, or -1 when it was not queued.
int32_t UnlinkLuaThread(LuaThreadWheel& wheel, lua_State* L, LuaThreadRecord* pRecord);
// Appends the record at clock + delay and sets the queued bit.
void InsertLuaThread(LuaThreadWheel& wheel, LuaThreadRecord* pRecord, int32_t nDelay);
// [-0, +0, e] Moves the clock to the target one value at a time, resuming every thread due on
// the way. A target behind the clock returns at once.
void AdvanceLuaThreads(LuaThreadWheel& wheel, lua_State* L, int32_t nTarget);
// [-(n+1), +1, m] Moves the function and its n arguments (the top n + 1 values) onto a new
// thread, which takes the function's place. Values past nLuaThreadMaxValues are dropped.
LuaThreadRecord* NewLuaThread(LuaThreadWheel& wheel, lua_State* L, int nArgs);
// [-0, +0, e] Raises "Not in a thread or within a pcall" when L cannot yield; otherwise queues
// it for the delay (a negative delay returns 0 at once) and yields with no values.
int LuaThreadSleep(lua_State* L, int32_t nDelay);
// [-0, +0, m] Flags 0, debug hook removed, ThreadsRegister entry dropped (unlinked first when
// still linked).
void KillLuaThread(lua_State* L, LuaThreadRecord* pRecord);
// [-0, +0, m] ThreadsRegister[thread] = true and the registered bit.
void RegisterLuaThread(lua_State* L, LuaThreadRecord* pRecord);

} // namespace Kesh
