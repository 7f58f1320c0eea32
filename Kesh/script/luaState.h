// The one script state of the process: its heap, creation with the opening steps its maker
// lists, the start-up script and teardown. The list of libraries a state opens belongs to the
// application (app/appLuaState.h), which knows every room that registers one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Tamb/base/tbTask.h"

struct lua_State;

namespace Tamb {
class TlsfHeap;
}

namespace Kesh {

// The main state: null before creation and after CloseLuaState.
extern lua_State* g_pLuaState;
// Registry reference of __procall_errorhandler.
extern int32_t g_nLuaErrorHandlerRef;
// The block holding the script heap (unrounded start), the pool inside it and its size.
extern uint8_t* g_pLuaHeapBlock;
extern Tamb::TlsfHeap* g_pLuaHeap;
extern uint64_t g_nLuaHeapSize;
// Milliseconds of the last emergency collection (0 at start).
extern int32_t g_nLastEmergencyGC;

inline constexpr uint64_t nLuaHeapSize = uint64_t(512) << 20;
inline constexpr const char* szAutorunPath = "CommonLua/Core/autorun.lua";

// One step of opening a new state: a library or an engine table. False fails the creation; the
// step logs why.
using LuaOpenStep = bool (*)(lua_State* L);
// Creates the heap and the state with the panic handler, then takes the steps in their order
// and returns the state (the caller stores it in g_pLuaState). Null, with the heap released,
// when the heap, the state or a step fails; the reason is logged.
lua_State* NewLuaState(std::span<const LuaOpenStep> steps);

// The script core's own opening steps.
// [-0, +0, m] The base, table, package, string and coroutine libraries, in that order.
void OpenLuaStdLibs(lua_State* L);
// [-0, +0, m] The debug library.
void OpenLuaDebugLib(lua_State* L);
// [-0, +0, m] Opens Debian's LPeg and LuaFileSystem ("lpeg", "lfs"); false when one cannot
// be loaded (logged).
bool RequireStockModules(lua_State* L);
// [-0, +0, m] Keeps __procall_errorhandler in the registry (g_nLuaErrorHandlerRef).
void RegisterLuaErrorHandler(lua_State* L);
// [-0, +0, m] The globals GetAllocationsCount and LuaDebugAllocator.
void RegisterAllocatorFunctions(lua_State* L);
// The lua_Alloc of the state: pool first, one emergency collection per 10 s, then the global
// allocator; a block stays with the allocator that made it unless the pool cannot resize it.
void* LuaHeapAlloc(void* pUser, void* pBlock, size_t nOldSize, size_t nNewSize);
bool LuaEmergencyGC();
int LuaPanic(lua_State* L);
// [-0, +0, m] Builds the global Platform table.
void RegisterPlatformTable(lua_State* L);
// Loads and runs "CommonLua/Core/autorun.lua" on the main state under the game lock.
bool RunAutorun();
// Closes the main state and releases its heap.
void CloseLuaState();

// Sends Msg("Autorun") under the game lock from a worker.
class LuaAutorunTask : public Tamb::Task
{
public:
    ~LuaAutorunTask() override;
    void Run() override;
};

int l_GetAllocationsCount(lua_State* L);
int l_LuaDebugAllocator(lua_State* L);

// The clock of the emergency-collection limit; tests replace it. Null restores the real one.
using LuaTicksFn = uint32_t (*)();
void SetLuaHeapClock(LuaTicksFn pfn);
// The pool size of the next CreateLuaState (0: the standard 512 MiB); for tests of a full pool.
void SetLuaHeapSize(uint64_t nSize);

} // namespace Kesh
