// Runs arbitrary script text against the real base and coroutine libraries, with an instruction
// budget and a memory cap: no input may crash the VM or leak once the state is closed.
#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr long kBudget = 200;   // count-hook periods of 1000 instructions

// pcall, xpcall, load (its reader) and coroutine.resume catch errors; once the budget is spent
// the guard raises again after them, so a script cannot loop on catching the budget error.
int GuardDone(lua_State* L, int, lua_KContext) {
    if (lvTestFatal) return luaL_error(L, "instruction budget exhausted");
    return lua_gettop(L);
}

int Guard(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, GuardDone);
    return GuardDone(L, LUA_OK, 0);
}

void GuardField(lua_State* L, int table, const char* name) {
    lua_getfield(L, table, name);
    lua_pushcclosure(L, Guard, 1);
    lua_setfield(L, table, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;   // print goes nowhere
    (void)quiet;
    if (size < 1) return 0;
    lvTestAlloc alloc;
    lua_State* L = lvTestOpen(&alloc);
    if (L == nullptr) return 0;
    luaL_requiref(L, "_G", luaopen_base, 1);
    luaL_requiref(L, LUA_COLIBNAME, luaopen_coroutine, 1);
    // globals at 1, coroutine at 2; files and standard input stay out of reach
    lua_pushnil(L);
    lua_setfield(L, 1, "dofile");
    lua_pushnil(L);
    lua_setfield(L, 1, "loadfile");
    GuardField(L, 1, "pcall");
    GuardField(L, 1, "xpcall");
    GuardField(L, 1, "load");
    GuardField(L, 2, "resume");
    lua_settop(L, 0);
    lvTestSetGCStress(L, data[0]);   // first byte: collector stress
    lvTestSetBudget(L, kBudget);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    lvTestRunAndClose(L, &alloc, text.c_str());
    return 0;
}
