/*
 * Creates the script state on a heap of its own, opens its libraries, runs the autorun file and
 * closes the state again. NewLuaState builds the pool and hands LuaHeapAlloc to Lua; a request the
 * pool cannot meet may trigger an emergency collection and then goes to the global allocator.
 * NewLuaState does not set g_pLuaState, and until that is set LuaEmergencyGC and RunAutorun do
 * nothing but return false. The heap globals describe one pool, so only one state can live on it
 * at a time, and the state must be closed before the pool is freed.
 */
#include "script/luaState.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/memTLSF.h"
#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsFileSystem.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"
#include "lua/lvGC.h"
#include "script/luaError.h"
#include "script/luaGameLock.h"
#include "vars/varCallbacks.h"

namespace Kesh {

lua_State* g_pLuaState = nullptr;
int32_t g_nLuaErrorHandlerRef = LUA_NOREF;
uint8_t* g_pLuaHeapBlock = nullptr;
Tamb::TlsfHeap* g_pLuaHeap = nullptr;
uint64_t g_nLuaHeapSize = 0;
int32_t g_nLastEmergencyGC = 0;

namespace {

uint32_t RealTicks()
{
    return Tamb::GetPreciseTicks(1000);
}

LuaTicksFn s_pfnTicks = &RealTicks;
uint64_t s_nNextHeapSize = nLuaHeapSize;
int s_nPanicDepth = 0;
bool s_bClosing = false;

// The address alone tells which allocator owns a block, so LuaHeapAlloc needs no header on it.
// Null is never in the pool.
bool InPool(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return g_pLuaHeapBlock && b >= g_pLuaHeapBlock && b < g_pLuaHeapBlock + g_nLuaHeapSize;
}

Tamb::IAllocator* GlobalAllocator()
{
    return Tamb::EnsureDefaultAllocator();
}

// A stock native module loaded from the path the build found; never unloaded, since its
// functions live on in the state.
lua_CFunction LoadModule(const char* szPath, const char* szOpen)
{
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a script;
    // RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
    void* h = dlopen(szPath, RTLD_NOW | RTLD_LOCAL);
    if (!h)
    {
        Debug::Log(g_LogDebug, "Cannot load the script module '%s': %s", szPath, dlerror());
        return nullptr;
    }
    auto pfn = reinterpret_cast<lua_CFunction>(dlsym(h, szOpen));
    if (!pfn)
        Debug::Log(g_LogDebug, "The script module '%s' has no '%s'", szPath, szOpen);
    return pfn;
}

// Debian's LPeg and LuaFileSystem, opened from the paths the build found (never through
// package.cpath).
struct StockModule
{
    const char* szName;
    const char* szPath;
    const char* szOpen;
    lua_CFunction pfnOpen;
};
StockModule s_StockModules[] = {
    {"lpeg", KESH_LPEG_PATH, "luaopen_lpeg", nullptr},
    {"lfs", KESH_LFS_PATH, "luaopen_lfs", nullptr},
};

} // namespace

bool RequireStockModules(lua_State* L)
{
    for (StockModule& m : s_StockModules)
    {
        // The open function is kept in the table, so a later state does not load the library
        // again.
        if (!m.pfnOpen)
            m.pfnOpen = LoadModule(m.szPath, m.szOpen);
        if (!m.pfnOpen)
            return false;
        // The last argument also stores the module in a global of its name.
        luaL_requiref(L, m.szName, m.pfnOpen, 1);
        lua_pop(L, 1);
    }
    return true;
}

namespace {

// Works without a pool too, since deleting null does nothing. The state must be closed already:
// its blocks lie in this memory.
void FreeHeap()
{
    ::operator delete(g_pLuaHeapBlock);
    g_pLuaHeapBlock = nullptr;
    g_pLuaHeap = nullptr;
}

} // namespace

void SetLuaHeapClock(LuaTicksFn pfn)
{
    s_pfnTicks = pfn ? pfn : &RealTicks;
}

// Takes effect at the next NewLuaState; a live pool keeps its size. Zero restores the default.
void SetLuaHeapSize(uint64_t nSize)
{
    s_nNextHeapSize = nSize ? nSize : nLuaHeapSize;
}

bool LuaEmergencyGC()
{
    // The state being created is not the main state yet, and a closing one is being freed:
    // nothing to collect.
    if (!g_pLuaState || s_bClosing)
        return false;
    // The unsigned difference survives a wrap of the counter: from 4294965296 to 9000 it is 11000,
    // enough to collect. Without the limit, a full pool would bring a full collection with each
    // request it cannot meet.
    const uint32_t uNow = s_pfnTicks();
    if (int32_t(uNow - uint32_t(g_nLastEmergencyGC)) < 10000)
        return false;
    Debug::Log(g_LogDebug, "Emergency Lua GC");
    lua_gc_full(g_pLuaState, 1);
    // Read anew, so that the pause counts from the end of the collection, however long it took.
    g_nLastEmergencyGC = int32_t(s_pfnTicks());
    return true;
}

// Follows Lua's allocator contract: size 0 frees, and null means failure with the old block still
// valid. For a new block Lua passes a type tag in nOldSize, not a size, so it is used only when
// moving an existing block.
void* LuaHeapAlloc(void*, void* pBlock, size_t nOldSize, size_t nNewSize)
{
    if (nNewSize == 0)
    {
        if (InPool(pBlock))
            g_pLuaHeap->Free(pBlock);
        else if (pBlock)
            GlobalAllocator()->Free(pBlock);
        return nullptr;
    }
    if (!pBlock)
    {
        void* p = g_pLuaHeap->Malloc(nNewSize);
        if (!p && LuaEmergencyGC())
            p = g_pLuaHeap->Malloc(nNewSize);
        // A block from the global allocator stays there: later calls find it outside the pool and
        // resize or free it with that allocator.
        return p ? p : GlobalAllocator()->Alloc(nNewSize);
    }
    if (!InPool(pBlock))
        return GlobalAllocator()->Realloc(pBlock, nNewSize);

    // A failed Realloc must leave the block intact, since it is tried again and then copied from
    // below.
    void* p = g_pLuaHeap->Realloc(pBlock, nNewSize);
    if (!p && LuaEmergencyGC())
        p = g_pLuaHeap->Realloc(pBlock, nNewSize);
    if (p)
        return p;
    // The pool is full: move the block out of it.
    p = GlobalAllocator()->Alloc(nNewSize);
    if (!p)
        return nullptr;
    // Copies the smaller size: growing from 64 to 128 bytes copies 64, shrinking from 128 to 64
    // also copies 64.
    std::memcpy(p, pBlock, nOldSize < nNewSize ? nOldSize : nNewSize);
    g_pLuaHeap->Free(pBlock);
    return p;
}

// Called by Lua for an error outside any protected call; stock Lua aborts the process once it
// returns. The depth counter makes a second panic, raised while reporting the first, return at
// once instead of recursing. Error objects other than nil, strings and numbers are not reported.
int LuaPanic(lua_State* L)
{
    if (s_nPanicDepth)
        return 0;
    s_nPanicDepth = 1;
    // The error object is on top of the stack.
    const int t = lua_gettop(L) > 0 ? lua_type(L, -1) : LUA_TNIL;
    if (t == LUA_TNIL)
        LuaReportMessage(L, "unknown lua panic error", 1);
    else if (t == LUA_TSTRING || t == LUA_TNUMBER)
        LuaReportMessage(L, lua_tostring(L, -1), 1);
    --s_nPanicDepth;
    return 0;
}

void RegisterPlatformTable(lua_State* L)
{
    lua_createtable(L, 0, 7);
    static const char* const s_Fields[] = {"pc", "goldmaster", "desktop", "steam", "kite", "developer", "editor"};
    for (const char* szField : s_Fields)
    {
        // Every field is true except "developer", which copies g_bDeveloper at this moment; a
        // later change of the variable does not reach the table.
        lua_pushboolean(L, std::strcmp(szField, "developer") == 0 ? g_bDeveloper : true);
        lua_setfield(L, -2, szField);
    }
    lua_setglobal(L, "Platform");
}

int l_GetAllocationsCount(lua_State* L)
{
    lua_pushinteger(L, 0);
    return 1;
}

int l_LuaDebugAllocator(lua_State*)
{
    return 0;
}

lua_State* NewLuaState(std::span<const LuaOpenStep> steps)
{
    // "-luamem N" is accepted and has no effect.
    const int32_t nLuaMem = Tamb::FindCommandLineWord("-luamem");
    if (nLuaMem >= 0)
        if (const char* szSize = Tamb::GetCommandLineWord(nLuaMem + 1))
            (void)std::strtol(szSize, nullptr, 10);

    g_nLuaHeapSize = s_nNextHeapSize;
    // The 16 extra bytes pay for the rounding below: a block at an address ending in 8 starts its
    // pool 8 bytes later and still has the full size.
    g_pLuaHeapBlock = static_cast<uint8_t*>(::operator new(g_nLuaHeapSize + 16, std::nothrow));
    if (!g_pLuaHeapBlock)
    {
        Debug::Log(g_LogDebug, "Cannot allocate the script heap of %llu bytes", (unsigned long long)g_nLuaHeapSize);
        return nullptr;
    }
    uint8_t* pAligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(g_pLuaHeapBlock) + 15) & ~uintptr_t(15));
    g_pLuaHeap = Tamb::TlsfHeap::Create(pAligned, g_nLuaHeapSize);

    lua_State* L = lua_newstate(&LuaHeapAlloc, nullptr);
    if (!L)
    {
        FreeHeap();
        return nullptr;
    }
    lua_atpanic(L, &LuaPanic);

    for (LuaOpenStep pfnStep : steps)
    {
        if (!pfnStep(L))
        {
            // Closing frees the state's blocks through LuaHeapAlloc, so the pool must still exist
            // here.
            lua_close(L);
            FreeHeap();
            return nullptr;
        }
    }
    return L;
}

void OpenLuaStdLibs(lua_State* L)
{
    // io, os, math and utf8 are not opened here, and debug has its own function.
    static const luaL_Reg s_StdLibs[] = {
        {"_G", luaopen_base},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_LOADLIBNAME, luaopen_package},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_COLIBNAME, luaopen_coroutine},
    };
    for (const luaL_Reg& lib : s_StdLibs)
    {
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }
}

void OpenLuaDebugLib(lua_State* L)
{
    luaL_requiref(L, LUA_DBLIBNAME, luaopen_debug, 1);
    lua_pop(L, 1);
}

// The reference belongs to this state's registry, so each new state needs its own call.
void RegisterLuaErrorHandler(lua_State* L)
{
    lua_pushcfunction(L, &__procall_errorhandler);
    g_nLuaErrorHandlerRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

void RegisterAllocatorFunctions(lua_State* L)
{
    lua_register(L, "GetAllocationsCount", &l_GetAllocationsCount);
    lua_register(L, "LuaDebugAllocator", &l_LuaDebugAllocator);
}

void CloseLuaState()
{
    if (g_pLuaState)
    {
        // lua_close runs finalizers, which may allocate; the flag keeps a full pool from starting
        // a collection on a state being torn down.
        s_bClosing = true;
        lua_close(g_pLuaState);
        s_bClosing = false;
    }
    g_pLuaState = nullptr;
    FreeHeap();
}

bool RunAutorun()
{
    if (!g_pLuaState)
        return false;
    Tamb::BlockPtr pFile;
    if (const char* szErr = FS::Open(pFile, szAutorunPath, FS::OpenRead | FS::OpenShareRead))
    {
        Debug::Log(g_LogDebug, "Error opening '%s': %s", szAutorunPath, szErr);
        return false;
    }
    const uint64_t nSize = pFile->GetSize();
    // The extra byte holds the final NUL and means an empty file still asks for 1 byte, so null
    // can only be a failed allocation.
    char* pBuffer = static_cast<char*>(std::malloc(nSize + 1));
    const char* szErr = pBuffer ? pFile->Read(0, pBuffer, nSize) : "Out of memory";
    if (szErr)
    {
        Debug::Log(g_LogDebug, "Error reading %lluB from '%s': %s", (unsigned long long)nSize, szAutorunPath, szErr);
        std::free(pBuffer);
        return false;
    }
    pBuffer[nSize] = 0;
    const char* pText = pBuffer;
    size_t nText = nSize;
    // luaL_loadbufferx does not skip a UTF-8 byte order mark, which would be a syntax error.
    // pBuffer itself stays put because it is what gets freed.
    if (nSize > 2 && std::memcmp(pBuffer, "\xEF\xBB\xBF", 3) == 0)
    {
        pText += 3;
        nText -= 3;
    }

    bool bOk;
    {
        // Taken only now, so that the file is read without holding up other users of the game
        // lock.
        Tamb::CritSecLock lock(g_GameLock);
        lua_State* L = g_pLuaState;
        bOk = luaL_loadbufferx(L, pText, nText, szAutorunPath, nullptr) == LUA_OK &&
              lua_pcallk(L, 0, LUA_MULTRET, 0, 0, nullptr) == LUA_OK;
        if (!bOk)
        {
            // Loading and running both leave their error on top of the stack. The text belongs to
            // Lua, so it is logged before the pop.
            const char* szMsg = lua_tostring(L, -1);
            Debug::Log(g_LogDebug, "Error running '%s': %s", szAutorunPath, szMsg ? szMsg : "(no message)");
            lua_pop(L, 1);
        }
    }
    std::free(pBuffer);
    return bOk;
}

LuaAutorunTask::~LuaAutorunTask() = default;

// Does not load the autorun file, which is the work of RunAutorun.
void LuaAutorunTask::Run()
{
    Tamb::CritSecLock lock(g_GameLock);
    LuaCallWithString(g_pLuaState, "Msg", "Autorun");
}

} // namespace Kesh
