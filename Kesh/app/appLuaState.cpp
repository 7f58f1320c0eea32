/*
 * Builds a script state by handing one ordered table of opening steps to NewLuaState. Registration
 * functions that return nothing are wrapped by a template, so they fit the same bool signature as
 * RequireStockModules. The application's own globals go in last, through a function that can also
 * be called by itself on a state that already exists.
 */
#include "app/appLuaState.h"

#include "app/appGameApp.h"
#include "data/luaLibs.h"
#include "data/luaPStrLib.h"
#include "fs/luaMount.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "net/netSocket.h"
#include "os/luaChangeMonitor.h"
#include "os/luaOsIo.h"
#include "script/luaPStr.h"
#include "script/luaProfiler.h"
#include "script/luaRegister.h"
#include "script/luaState.h"
#include "script/luaThreads.h"

namespace Kesh {

namespace {

// Each opening step as the core takes it; only the stock modules can fail.
template <void (*pfnRegister)(lua_State*)>
bool Step(lua_State* L)
{
    pfnRegister(L);
    return true;
}

bool OpenProfiler(lua_State* L)
{
    luaopen_profiler(L);
    return true;
}

bool ReserveStack(lua_State* L)
{
    // Asks for 256 free slots above the current top, well over the 20 Lua guarantees a C function.
    lua_checkstack(L, 256);
    return true;
}

// The order is part of the state: later tables replace and extend the earlier ones' globals.
constexpr LuaOpenStep s_OpenSteps[] = {
    &Step<OpenLuaStdLibs>,
    &OpenProfiler,
    &Step<RegisterChangeNotificationFunctions>,
    &Step<RegisterOsIoLibs>,
    &Step<RegisterTableExt>,
    &Step<RegisterStringExt>,
    &Step<OpenLuaDebugLib>,
    &RequireStockModules,
    &Step<RegisterGlobalExt>,
    &Step<RegisterLuaErrorHandler>,
    &Step<RegisterAllocatorFunctions>,
    &Step<RegisterLuaThreads>,
    &Step<RegisterSocketLuaFunctions>,
    &Step<RegisterPStr>,
    &Step<RegisterPlatformTable>,
    &ReserveStack,
    &Step<RegisterAppLuaFunctions>,
};

} // namespace

lua_State* CreateLuaState()
{
    return NewLuaState(s_OpenSteps);
}

void RegisterAppLuaFunctions(lua_State* L)
{
    // The list carries no length: the null pair ends it, so new entries go above that.
    static const luaL_Reg s_AppFunctions[] = {
        {"MountFolder", l_MountFolder},
        {"MountPack", l_MountPack},
        {"MountMemoryFS", l_MountMemoryFS},
        {"IsMountedInMemory", l_IsMountedInMemory},
        {"Unmount", l_Unmount},
        {"UnmountNativeFS", l_UnmountNativeFS},
        {"GetAppCmdLine", l_GetAppCmdLine},
        {"TestAppCmdParam", l_TestAppCmdParam},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, "", s_AppFunctions);
}

} // namespace Kesh
