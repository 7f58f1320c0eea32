// Asynchronous operations: native work started by a script that runs on an "IO Task" worker or
// on a thread of its own, and whose results come back on the game thread as one call of the
// script function "AsyncOpDone"(id, results...).
//
// An op reads its parameters on the game thread (ReadParams), works in Main without touching
// the script state, and pushes its results on the game thread (PushResults). Every entry
// function of the table "async" also runs its op at once when its first argument is nil.
// Stack effects as in luaRegister.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Tamb/base/tbTask.h"

struct lua_State;

namespace Kesh {

class AsyncLuaOp
{
public:
    AsyncLuaOp();
    AsyncLuaOp(const AsyncLuaOp&) = delete;
    AsyncLuaOp& operator=(const AsyncLuaOp&) = delete;

    // Ops come from the engine's global allocator.
    static void* operator new(size_t nSize) noexcept;
    static void operator delete(void* p);

    // Parameter 1 is at stack index 1 (the mode argument is gone). 0 on success; on failure
    // one value (the error text) is pushed and 1 returned.
    virtual int ReadParams(lua_State* L);
    // Hands the op to whatever runs its Main.
    virtual bool Start();
    // The blocking work; touches no script state.
    virtual void Main();
    // Pushes the results; returns their count.
    virtual int PushResults(lua_State* L);
    // Unlinks the op from both lists and deletes it.
    virtual void Release();
    // Asks running work to end early.
    virtual void Cancel();
    // Called once Main has finished (or was skipped): true when the op was released (stopped),
    // false when it went on the done list.
    virtual bool Done();
    // Pending lock held by the caller.
    virtual void Stop();
    // Starts fetching the bytes PushResults will read into this thread's cache (done lock held:
    // the op is next in line while the one before it is reported).
    virtual void WarmResults() const;
    virtual ~AsyncLuaOp();

    int32_t GetID() const { return m_nID; }
    bool IsStopped() const { return m_bStop.load(std::memory_order_acquire); }

    AsyncLuaOp* m_pNextDone = nullptr;
    AsyncLuaOp* m_pNextPending = nullptr;
    // The lists' second links, so that an op leaves either list in constant time however many
    // are in flight; the flags say whether it is on the list at all.
    AsyncLuaOp* m_pPrevDone = nullptr;
    AsyncLuaOp* m_pPrevPending = nullptr;
    bool m_bOnDone = false;
    bool m_bOnPending = false;
    int32_t m_nID;
    // Read by workers while the game thread may set it.
    std::atomic<bool> m_bStop{false};
};

// Runs Main as a task of the "IO Task" queue.
class AsyncTaskOp : public AsyncLuaOp, public Tamb::Task
{
public:
    bool Start() override;
    // Deletes the op under the "IO Task" queue's lock; the op is on no list by then.
    void Release() override;

    void Run() override;
    void OnQueued() override;
    bool OnFinished() override;
};

// Data buffers of the file ops. One is mostly made on an "IO Task" worker and freed on the game
// thread; the C heap answers that by trimming the worker's heap and growing it again for the
// next read, so buffers of up to 1 MiB are kept for reuse (16 MiB of them at most). Null when
// out of memory.
uint8_t* AsyncAllocData(size_t nSize);
void AsyncFreeData(void* p);

// Base of the file and pack ops: an error text and a data buffer.
class AsyncFileOp : public AsyncTaskOp
{
public:
    ~AsyncFileOp() override;
    // The error text when set, else nothing.
    int PushResults(lua_State* L) override;
    void WarmResults() const override;

    const char* m_error = nullptr;
    uint8_t* m_pData = nullptr; // owned (AsyncAllocData)
    int64_t m_nDataLen = -2;    // -2: no data
};

// Runs Main on a detached thread of its own.
class AsyncThreadOp : public AsyncLuaOp
{
public:
    bool Start() override;
    // Names the op's thread on its scope stack.
    virtual const char* GetName() const = 0;
};

// Clears the stop flag, links the op to the pending list and starts it.
bool StartAsyncOp(AsyncLuaOp* pOp);

// Reports every finished op through "AsyncOpDone" (game thread, game lock held).
void AsyncOpsProcess(lua_State* L);
// Whether a finished op waits to be reported (any thread, without the lock). A thread op that
// finishes wakes the threads waiting in Tamb::RunOneTask, the game thread among them.
bool HasFinishedAsyncOps();

// The shared entry-function body: reads the op's parameters and runs it in the mode that the
// script's first argument selects. pOp is new (null: out of memory); the call owns it.
int RunAsyncEntry(lua_State* L, AsyncLuaOp* pOp, bool bSync);

// Script objects an op keeps alive while it is pending: a registry reference of the main
// state. Ops are deleted on any thread, so the reference is handed back through a list that
// the game thread empties in AsyncOpsProcess and after synchronous runs.
class AsyncScriptRef
{
public:
    AsyncScriptRef() = default;
    AsyncScriptRef(const AsyncScriptRef&) = delete;
    AsyncScriptRef& operator=(const AsyncScriptRef&) = delete;
    ~AsyncScriptRef() { Drop(); }

    // [-0, +0, m] References the value at the index.
    void Take(lua_State* L, int nIndex);
    // Any thread: queues the reference for release.
    void Drop();

private:
    int m_nRef = -2; // LUA_NOREF
    uint32_t m_uGeneration = 0;
};

// The id the next op gets (tests walk the id range with it); 0 counts as 1.
void SetNextAsyncOpID(int32_t nID);

// [-0, +0, -] Releases the references dropped so far (game thread).
void AsyncReleaseDroppedRefs(lua_State* L);

// [-0, +0, m] Fills the table "async" and sets the globals AsyncOpsProcess and AsyncOpStop.
// A new state starts a new generation: references dropped for an earlier state are forgotten.
void RegisterAsyncOps(lua_State* L);

// Entry functions of the table "async".
int l_AsyncFileRead(lua_State* L);
int l_AsyncFileWrite(lua_State* L);
int l_AsyncFileOpen(lua_State* L);
int l_AsyncFileClose(lua_State* L);
int l_AsyncFileFlush(lua_State* L);
int l_AsyncStringToFile(lua_State* L);
int l_AsyncFileToString(lua_State* L);
int l_AsyncCopyFile(lua_State* L);
int l_AsyncMountPack(lua_State* L);
int l_AsyncUnmount(lua_State* L);
int l_AsyncListFiles(lua_State* L);
int l_AsyncCreatePath(lua_State* L);
int l_AsyncFileDelete(lua_State* L);
int l_AsyncFileRename(lua_State* L);
int l_AsyncCompress(lua_State* L);
int l_AsyncDecompress(lua_State* L);
int l_AsyncPack(lua_State* L);
int l_AsyncUnpack(lua_State* L);
int l_AsyncSetFileAttribute(lua_State* L);
int l_AsyncGetFileAttribute(lua_State* L);
int l_AsyncExec(lua_State* L);
int l_AsyncWebRequest(lua_State* L);
int l_AsyncSteamGetAppTicket(lua_State* L);
int l_AsyncSaveGrass(lua_State* L);
int l_AsyncLoadGrass(lua_State* L);
int l_AsyncOpStop(lua_State* L);

// [-1, +0, -] The first step of every entry function: true (synchronous) when argument 1 is nil;
// removes it. An op's checks that raise script errors run after this and before the op is
// allocated, so a raise leaks nothing.
bool AsyncTakeMode(lua_State* L);

// The body of an entry function: Op::Check(L) may raise; Op is then created and run.
template <class Op>
int AsyncEntry(lua_State* L)
{
    const bool bSync = AsyncTakeMode(L);
    Op::Check(L);
    return RunAsyncEntry(L, new Op, bSync);
}

} // namespace Kesh
