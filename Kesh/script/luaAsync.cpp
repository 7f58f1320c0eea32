/*
 * Runs operations requested by scripts in the background and reports each result by calling the
 * global script function AsyncOpDone. RunAsyncEntry reads the parameters, then either runs the op
 * on the spot or has StartAsyncOp list it as pending and start it. When the work ends, Done moves
 * the op to the done list, or releases it if it was stopped. AsyncOpsProcess empties the done list
 * on the game thread. Script references dropped by ops are queued under a lock and given back to
 * Lua later, by a thread that may use the state.
 */
#include "script/luaAsync.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

// Idle pooled buffers are poisoned under AddressSanitizer, so a use after release still shows.
#if defined(__SANITIZE_ADDRESS__)
#define KESH_ASYNC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESH_ASYNC_ASAN 1
#endif
#endif
#ifdef KESH_ASYNC_ASAN
#include <sanitizer/asan_interface.h>
// The first word stays readable because it links the idle blocks of a class.
#define KESH_POISON(p, n) ASAN_POISON_MEMORY_REGION((static_cast<char*>(p) + sizeof(void*)), (n) - sizeof(void*))
#define KESH_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KESH_POISON(p, n) ((void)(p), (void)(n))
#define KESH_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "Tamb/base/crCrash.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbThread.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaError.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

// Touched only on the game thread.
int32_t s_nNextID = 1;

// Op lists and locks live for the whole process: op threads may still run at exit.
Tamb::CriticalSection& PendingLock()
{
    static auto* p = new Tamb::CriticalSection;
    return *p;
}
Tamb::CriticalSection& DoneLock()
{
    static auto* p = new Tamb::CriticalSection;
    return *p;
}
AsyncLuaOp* s_pPending = nullptr;
// Read without the lock by the report loop's first look.
std::atomic<AsyncLuaOp*> s_pDone{nullptr};

// References dropped by ops, with the generation of the state they belong to.
struct DroppedRef
{
    int nRef;
    uint32_t uGeneration;
};
std::mutex& DroppedLock()
{
    static auto* p = new std::mutex;
    return *p;
}
std::vector<DroppedRef>& DroppedRefs()
{
    static auto* p = new std::vector<DroppedRef>;
    return *p;
}
// Set and cleared under DroppedLock but read without it in AsyncOpsProcess. A late view of it only
// delays the release to a later pass.
std::atomic<bool> s_bDropped{false};
// Counted up by RegisterAsyncOps, so that a reference taken in an earlier Lua state can be told
// from a current one.
std::atomic<uint32_t> s_uGeneration{1};

// Both lists push at the head; under their locks.
void LinkPending(AsyncLuaOp* pOp)
{
    pOp->m_pPrevPending = nullptr;
    pOp->m_pNextPending = s_pPending;
    if (s_pPending)
        s_pPending->m_pPrevPending = pOp;
    s_pPending = pOp;
    pOp->m_bOnPending = true;
}

// The flag makes this harmless for an op that is not on the list, so Release can call it at any
// stage of an op's life.
void UnlinkPending(AsyncLuaOp* pOp)
{
    if (pOp->m_bOnPending)
    {
        if (pOp->m_pPrevPending)
            pOp->m_pPrevPending->m_pNextPending = pOp->m_pNextPending;
        else
            s_pPending = pOp->m_pNextPending;
        if (pOp->m_pNextPending)
            pOp->m_pNextPending->m_pPrevPending = pOp->m_pPrevPending;
        pOp->m_bOnPending = false;
    }
    pOp->m_pNextPending = pOp->m_pPrevPending = nullptr;
}

void LinkDone(AsyncLuaOp* pOp)
{
    AsyncLuaOp* pHead = s_pDone.load(std::memory_order_relaxed);
    pOp->m_pPrevDone = nullptr;
    pOp->m_pNextDone = pHead;
    if (pHead)
        pHead->m_pPrevDone = pOp;
    pOp->m_bOnDone = true;
    // Pairs with the acquire load in HasFinishedAsyncOps, which looks at the head without the
    // lock.
    s_pDone.store(pOp, std::memory_order_release);
}

void UnlinkDone(AsyncLuaOp* pOp)
{
    if (pOp->m_bOnDone)
    {
        if (pOp->m_pPrevDone)
            pOp->m_pPrevDone->m_pNextDone = pOp->m_pNextDone;
        else
            s_pDone.store(pOp->m_pNextDone, std::memory_order_release);
        if (pOp->m_pNextDone)
            pOp->m_pNextDone->m_pPrevDone = pOp->m_pPrevDone;
        pOp->m_bOnDone = false;
    }
    pOp->m_pNextDone = pOp->m_pPrevDone = nullptr;
}

// ---- data buffers ----
// Size classes of 2^k and 3 * 2^(k-1) bytes, 64 bytes to 1 MiB, header included. A block keeps
// its class in a 16-byte header (which keeps the data 16-byte aligned); larger blocks are the C
// heap's, with the class nDataClasses.
constexpr size_t nDataHeader = 16;
constexpr size_t nDataPooledMax = size_t(1) << 20;
// Upper limit for all idle blocks together, 16 MiB; AsyncFreeData returns blocks beyond it to the
// heap.
constexpr size_t nDataKeepBytes = size_t(16) << 20;
constexpr uint32_t nDataClasses = 29;

// Even classes are powers of two and odd ones lie halfway between: 0 to 4 give 64, 96, 128, 192
// and 256 bytes, and the last, 28, gives 1 MiB.
constexpr size_t DataClassSize(uint32_t c)
{
    return (c & 1) ? size_t(3) << (c / 2 + 5) : size_t(1) << (c / 2 + 6);
}

// Finds the smallest class that holds n bytes. For n = 100, b is 7; 100 is above 3 << 5 = 96, so
// the class is 2 * 7 - 12 = 2, which is 128 bytes. For n = 96 it is 2 * 7 - 13 = 1. The largest n
// allowed is nDataPooledMax, which gives class 28.
uint32_t DataClassOf(size_t n)
{
    if (n <= 64)
        return 0;
    const uint32_t b = uint32_t(std::bit_width(n - 1)); // 2^(b-1) < n <= 2^b
    return n <= (size_t(3) << (b - 2)) ? 2 * b - 13 : 2 * b - 12;
}

struct DataPool
{
    std::mutex lock;
    void* aFree[nDataClasses] = {}; // each idle block's first word links the next
    size_t nIdleBytes = 0;
};

// Lives for the whole process, as the op lists do.
DataPool& GetDataPool()
{
    static auto* p = new DataPool;
    return *p;
}

void OnOpCrash()
{
    Debug::Log(g_LogDebug, "An async operation has crashed!");
}

// A stopped op skips Main but still goes through Done, which releases it. pOp must not be used
// after the guarded call, because the op may have been deleted by then; only the saved scope depth
// is needed.
uint32_t ThreadOpEntry(void* pArg)
{
    auto* pOp = static_cast<AsyncThreadOp*>(pArg);
    const int nDepth = Debug::PushThreadScope(pOp->GetName());
    Debug::RunGuardedWithHandler(
        [](void* p) {
            auto* op = static_cast<AsyncThreadOp*>(p);
            if (!op->IsStopped())
                op->Main();
            // The op may be gone after this. A reported one wakes the game thread out of its
            // wait for the next pass (a task op's queue lock is held where it finishes, so only
            // thread ops wake).
            if (!op->Done())
                Tamb::WakeHelpingThreads();
        },
        pOp, &OnOpCrash);
    if (nDepth >= 0)
        Debug::SetThreadScopeCount(nDepth);
    return 0;
}

int l_AsyncOpsProcess(lua_State* L)
{
    AsyncOpsProcess(L);
    return 0;
}

} // namespace

// ---- AsyncLuaOp ---------------------------------------------------------------------------

AsyncLuaOp::AsyncLuaOp() : m_nID(s_nNextID)
{
    // After the largest id come the negative ones; 0 is skipped.
    s_nNextID = int32_t(uint32_t(s_nNextID) + 1u);
    if (s_nNextID == 0)
        s_nNextID = 1;
}

AsyncLuaOp::~AsyncLuaOp() = default;

// Being noexcept, it may return null, and the new expression then yields null without running the
// constructor. RunAsyncEntry tests for that.
void* AsyncLuaOp::operator new(size_t nSize) noexcept
{
    return Tamb::EnsureDefaultAllocator()->Alloc(nSize);
}

void AsyncLuaOp::operator delete(void* p)
{
    if (p)
        Tamb::GetGlobalAllocator()->Free(p);
}

int AsyncLuaOp::ReadParams(lua_State*) { return 0; }
bool AsyncLuaOp::Start() { return true; }
void AsyncLuaOp::Main() {}
int AsyncLuaOp::PushResults(lua_State*) { return 0; }
void AsyncLuaOp::Cancel() {}
void AsyncLuaOp::WarmResults() const {}

// The two locks are taken one after the other, never nested. An op that was never linked, such as
// one run synchronously, passes through both steps unchanged.
void AsyncLuaOp::Release()
{
    {
        Tamb::CritSecLock lock(PendingLock());
        UnlinkPending(this);
    }
    {
        Tamb::CritSecLock lock(DoneLock());
        UnlinkDone(this);
    }
    delete this;
}

// Returns true when the op was stopped and has been deleted here. With false it is on the done
// list, and the game thread may report and delete it as soon as the lock is released, so callers
// must not rely on it in either case.
bool AsyncLuaOp::Done()
{
    bool bStopped;
    {
        Tamb::CritSecLock lock(PendingLock());
        UnlinkPending(this);
        // Stop runs under this lock too, so the flag read here is final for this op.
        bStopped = IsStopped();
    }
    if (bStopped)
    {
        Release();
        return true;
    }
    Tamb::CritSecLock lock(DoneLock());
    LinkDone(this);
    return false;
}

// l_AsyncOpStop calls this with the pending lock held. A Cancel that waited for the op to get
// through Done on another thread would therefore block forever, since Done needs the same lock.
void AsyncLuaOp::Stop()
{
    m_bStop.store(true, std::memory_order_release);
    Cancel();
}

// ---- task and thread ops ------------------------------------------------------------------

bool AsyncTaskOp::Start()
{
    Tamb::g_IOTaskQueue.Push(this);
    return true;
}

// A task op finishes with the queue lock held, so taking that lock here keeps the memory until the
// worker is through with it. This version does not unlink: the op must already be off both lists,
// as Done and AsyncOpsProcess leave it.
void AsyncTaskOp::Release()
{
    Tamb::CritSecLock lock(Tamb::g_IOTaskQueue.GetLock());
    delete this;
}

void AsyncTaskOp::Run()
{
    if (!IsStopped())
        Main();
}

void AsyncTaskOp::OnQueued() {}

// Done's answer is inverted: false means the op no longer exists.
bool AsyncTaskOp::OnFinished()
{
    return !Done();
}

// Returns the address just past the header, or null when memory runs out. 1000 bytes need 1016
// with the header and get a 1024-byte block. A size of 0 still gives a valid pointer, from the
// 64-byte class.
uint8_t* AsyncAllocData(size_t nSize)
{
    if (nSize > nDataPooledMax - nDataHeader)
    {
        // The comparison keeps the addition of the header from wrapping round to a tiny size.
        auto* p = static_cast<uint8_t*>(nSize > SIZE_MAX - nDataHeader ? nullptr : std::malloc(nSize + nDataHeader));
        if (!p)
            return nullptr;
        *reinterpret_cast<uint32_t*>(p) = nDataClasses;
        return p + nDataHeader;
    }
    const uint32_t c = DataClassOf(nSize + nDataHeader);
    DataPool& pool = GetDataPool();
    void* p = nullptr;
    {
        std::lock_guard<std::mutex> lock(pool.lock);
        // Unpoisoned before the link is read and the block handed out. The link is overwritten by
        // the class number below.
        if ((p = pool.aFree[c]))
        {
            KESH_UNPOISON(p, DataClassSize(c));
            pool.aFree[c] = *static_cast<void**>(p);
            pool.nIdleBytes -= DataClassSize(c);
        }
    }
    if (!p && !(p = std::malloc(DataClassSize(c))))
        return nullptr;
    *static_cast<uint32_t*>(p) = c;
    return static_cast<uint8_t*>(p) + nDataHeader;
}

// Accepts null, otherwise only pointers from AsyncAllocData, because the class is read from the
// header in front of the data.
void AsyncFreeData(void* pData)
{
    if (!pData)
        return;
    void* p = static_cast<uint8_t*>(pData) - nDataHeader;
    const uint32_t c = *static_cast<uint32_t*>(p);
    // Large blocks carry nDataClasses itself, so they skip the pool and go straight to free, as do
    // pooled sizes that would exceed the idle limit.
    if (c < nDataClasses)
    {
        DataPool& pool = GetDataPool();
        std::lock_guard<std::mutex> lock(pool.lock);
        if (pool.nIdleBytes + DataClassSize(c) <= nDataKeepBytes)
        {
            *static_cast<void**>(p) = pool.aFree[c];
            pool.aFree[c] = p;
            pool.nIdleBytes += DataClassSize(c);
            KESH_POISON(p, DataClassSize(c));
            return;
        }
    }
    std::free(p);
}

AsyncFileOp::~AsyncFileOp()
{
    AsyncFreeData(m_pData);
}

// A worker read the data on another core; fetching it while the script handles the op before
// takes the wait for those lines out of the copy into a script string.
void AsyncFileOp::WarmResults() const
{
    // At one prefetch per 64 bytes, this caps the work at 1024 prefetches.
    constexpr int64_t nMostBytes = 64 << 10;
    const int64_t n = std::min(m_nDataLen, nMostBytes);
    for (int64_t i = 0; i < n; i += 64)
        __builtin_prefetch(m_pData + i, 0, 3);
}

int AsyncFileOp::PushResults(lua_State* L)
{
    // Without an error nothing is pushed, so AsyncOpDone gets the ID alone.
    if (!m_error)
        return 0;
    lua_pushstring(L, m_error);
    return 1;
}

bool AsyncThreadOp::Start()
{
    Tamb::ThreadHandle h{};
    if (!Tamb::StartThread(h, 0, &ThreadOpEntry, this, nullptr))
        return false;
    // Nothing joins the thread, so the handle is not kept; the end of the work is noticed through
    // Done.
    Tamb::CloseHandle(h);
    return true;
}

// ---- lists, reports and entries -----------------------------------------------------------

bool StartAsyncOp(AsyncLuaOp* pOp)
{
    pOp->m_bStop.store(false, std::memory_order_relaxed);
    {
        Tamb::CritSecLock lock(PendingLock());
        LinkPending(pOp);
    }
    return pOp->Start();
}

bool HasFinishedAsyncOps()
{
    return s_pDone.load(std::memory_order_acquire) != nullptr;
}

void AsyncOpsProcess(lua_State* L)
{
    if (s_bDropped.load(std::memory_order_relaxed))
        AsyncReleaseDroppedRefs(L);
    if (!s_pDone.load(std::memory_order_relaxed))
        return;
    // Runs until the list is empty, so ops that finish during the script calls are reported in the
    // same pass. Ops are taken from the head, which means the most recently finished comes first.
    for (;;)
    {
        AsyncLuaOp* pOp;
        {
            Tamb::CritSecLock lock(DoneLock());
            pOp = s_pDone.load(std::memory_order_relaxed);
            if (!pOp)
                break;
            UnlinkDone(pOp);
            // The new head is probably the next op to be reported, unless another finishes in the
            // meantime. Holding the lock keeps the head in place during the call.
            if (AsyncLuaOp* pNext = s_pDone.load(std::memory_order_relaxed))
                pNext->WarmResults();
        }
        const int nTop = lua_gettop(L);
        lua_getglobal(L, "AsyncOpDone");
        lua_pushinteger(L, pOp->GetID());
        const int nResults = pOp->PushResults(L);
        // The results are already on the Lua stack, so the op can go before the script runs.
        // References it drops on the way out are then given back at once.
        pOp->Release();
        AsyncReleaseDroppedRefs(L);
        if (lua_pcall(L, nResults + 1, 0, 0) != LUA_OK)
        {
            // Without a message handler the error would vanish.
            const char* szError = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER
                                      ? lua_tostring(L, -1)
                                      : "unknown";
            char szLine[1024];
            std::snprintf(szLine, sizeof(szLine), "AsyncOpDone error: %s", szError);
            Debug::Log(g_LogDebug, "%s", szLine);
        }
        // Restores the height, also removing the error value a failed call leaves behind.
        lua_settop(L, nTop);
    }
}

// A nil first argument asks for a synchronous run. Calling with no arguments at all is not nil but
// "none", so it counts as asynchronous. The mode is removed so that the op's own parameters start
// at index 1.
bool AsyncTakeMode(lua_State* L)
{
    const bool bSync = lua_type(L, 1) == LUA_TNIL;
    if (lua_gettop(L) >= 1)
        lua_remove(L, 1);
    return bSync;
}

// Takes over the op: it is released here on each path except a successful start, where the lists
// own it. An asynchronous start returns nil and the ID, a failure returns one error value, and a
// synchronous run returns what PushResults pushed.
int RunAsyncEntry(lua_State* L, AsyncLuaOp* pOp, bool bSync)
{
    if (!pOp)
        return luaL_error(L, "not enough memory");
    // A nonzero result means that ReadParams left its error value on top of the stack, which is
    // then returned to the script.
    if (pOp->ReadParams(L))
    {
        pOp->Release();
        AsyncReleaseDroppedRefs(L);
        return 1;
    }
    if (!bSync)
    {
        if (!StartAsyncOp(pOp))
        {
            pOp->Release();
            lua_pushliteral(L, "cannot start");
            return 1;
        }
        lua_pushnil(L);
        // The op still exists even if it has finished by now: unless stopped, it waits on the done
        // list until AsyncOpsProcess takes it.
        lua_pushinteger(L, pOp->GetID());
        return 2;
    }
    pOp->Main();
    // Pushed before Release, because the results may come from buffers the op owns.
    const int nResults = pOp->PushResults(L);
    pOp->Release();
    AsyncReleaseDroppedRefs(L);
    return nResults;
}

// Searches only pending ops. One that has already finished gives false and is still reported to
// the script.
int l_AsyncOpStop(lua_State* L)
{
    if (!lua_isnumber(L, 1))
    {
        LuaReportError(L, "Kesh::l_AsyncOpStop", "lua_isnumber(L, 1)", 1);
        lua_pushliteral(L, "number expected!");
        return 1;
    }
    // Reduced to the low 32 bits, as IDs are 32-bit and may be negative.
    const int32_t nID = int32_t(uint32_t(uint64_t(lua_tointeger(L, 1))));
    bool bFound = false;
    {
        // Stop runs under the lock: Done on another thread cannot release the op meanwhile.
        Tamb::CritSecLock lock(PendingLock());
        for (AsyncLuaOp* p = s_pPending; p; p = p->m_pNextPending)
            if (p->GetID() == nID)
            {
                p->Stop();
                bFound = true;
                break;
            }
    }
    lua_pushboolean(L, bFound);
    return 1;
}

void SetNextAsyncOpID(int32_t nID)
{
    s_nNextID = nID ? nID : 1;
}

// ---- script references --------------------------------------------------------------------

void AsyncScriptRef::Take(lua_State* L, int nIndex)
{
    // Gives up any reference held before, which would otherwise stay in the registry.
    Drop();
    lua_pushvalue(L, nIndex);
    m_nRef = luaL_ref(L, LUA_REGISTRYINDEX);
    m_uGeneration = s_uGeneration.load(std::memory_order_relaxed);
}

// Only queues the reference and does not touch Lua, so an op may be destroyed on a worker thread.
// LUA_REFNIL has no registry slot and needs no release.
void AsyncScriptRef::Drop()
{
    if (m_nRef == LUA_NOREF || m_nRef == LUA_REFNIL)
        return;
    {
        std::lock_guard<std::mutex> lock(DroppedLock());
        DroppedRefs().push_back({m_nRef, m_uGeneration});
        s_bDropped.store(true, std::memory_order_relaxed);
    }
    m_nRef = LUA_NOREF;
}

// The list is swapped out so that the lock is not held during the Lua calls. References of an
// older generation are discarded: their numbers belong to another registry, and releasing them
// here could free a slot that a different value now uses.
void AsyncReleaseDroppedRefs(lua_State* L)
{
    std::vector<DroppedRef> refs;
    {
        std::lock_guard<std::mutex> lock(DroppedLock());
        refs.swap(DroppedRefs());
        s_bDropped.store(false, std::memory_order_relaxed);
    }
    const uint32_t uGeneration = s_uGeneration.load(std::memory_order_relaxed);
    for (const DroppedRef& r : refs)
        if (r.uGeneration == uGeneration)
            luaL_unref(L, LUA_REGISTRYINDEX, r.nRef);
}

// ---- registration -------------------------------------------------------------------------

void RegisterAsyncOps(lua_State* L)
{
    {
        // Queued references belong to the previous state and are forgotten. Ops from that state
        // that finish later still carry the old generation, so AsyncReleaseDroppedRefs skips
        // theirs too.
        std::lock_guard<std::mutex> lock(DroppedLock());
        DroppedRefs().clear();
        s_uGeneration.fetch_add(1, std::memory_order_relaxed);
    }
    static const luaL_Reg s_Entries[] = {
        {"AsyncFileRead", l_AsyncFileRead},
        {"AsyncFileWrite", l_AsyncFileWrite},
        {"AsyncFileOpen", l_AsyncFileOpen},
        {"AsyncFileClose", l_AsyncFileClose},
        {"AsyncFileFlush", l_AsyncFileFlush},
        {"AsyncStringToFile", l_AsyncStringToFile},
        {"AsyncFileToString", l_AsyncFileToString},
        {"AsyncCopyFile", l_AsyncCopyFile},
        {"AsyncMountPack", l_AsyncMountPack},
        {"AsyncUnmount", l_AsyncUnmount},
        {"AsyncListFiles", l_AsyncListFiles},
        {"AsyncCreatePath", l_AsyncCreatePath},
        {"AsyncFileDelete", l_AsyncFileDelete},
        {"AsyncFileRename", l_AsyncFileRename},
        {"AsyncCompress", l_AsyncCompress},
        {"AsyncDecompress", l_AsyncDecompress},
        {"AsyncPack", l_AsyncPack},
        {"AsyncUnpack", l_AsyncUnpack},
        {"AsyncSetFileAttribute", l_AsyncSetFileAttribute},
        {"AsyncGetFileAttribute", l_AsyncGetFileAttribute},
        {"AsyncExec", l_AsyncExec},
        {"AsyncWebRequest", l_AsyncWebRequest},
        {"AsyncSteamGetAppTicket", l_AsyncSteamGetAppTicket},
        {"AsyncSaveGrass", l_AsyncSaveGrass},
        {"AsyncLoadGrass", l_AsyncLoadGrass},
        {nullptr, nullptr},
    };
    const int nTop = lua_gettop(L);
    LuaGetNamespace(L, "async");
    // The null name ends the table. lua_setfield pops the function, so the namespace table is at
    // -2 again on each round.
    for (const luaL_Reg* r = s_Entries; r->name; ++r)
    {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }
    lua_register(L, "AsyncOpsProcess", &l_AsyncOpsProcess);
    lua_register(L, "AsyncOpStop", &l_AsyncOpStop);
    lua_settop(L, nTop);
}

} // namespace Kesh
