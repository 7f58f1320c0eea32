// Runs arbitrary script text with the debug library open, under an instruction budget and a
// memory cap: whatever the script asks of frames, locals, upvalues, metatables and other
// threads, the VM must not crash or leak once the state is closed.
#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lvDebug.h"
#include "lua/lvGC.h"
#include "lua/lualib.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr long kBudget = 200;   // count-hook periods of 1000 instructions

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    lvTestAlloc alloc;
    lua_State* L = lvTestOpen(&alloc);
    if (L == nullptr) return 0;
    luaL_requiref(L, "debug", luaopen_debug, 1);
    // The console would wait on standard input, and a script hook would displace the budget.
    lua_pushnil(L);
    lua_setfield(L, -2, "debug");
    lua_pushnil(L);
    lua_setfield(L, -2, "sethook");
    lua_pop(L, 1);
    lvTestSetGCStress(L, data[0]);   // first byte: collector stress
    lvTestSetBudget(L, kBudget);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    lvTestRunAndClose(L, &alloc, text.c_str());
    return 0;
}
