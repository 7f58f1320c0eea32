// Loads arbitrary bytes as a chunk file: byte-order mark and '#' line skipping, the switch to
// binary reading on an escape byte, and the compiler behind it. The first byte picks the mode.
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const modes[] = {nullptr, "t", "b", "bt"};
    const char* mode = modes[data[0] & 3];
    static const std::string path = "/tmp/kesh_fuzz_load_file_" + std::to_string(getpid()) + ".lua";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    lua_State* L = lua_newstate(lua_aux_alloc, nullptr);
    if (L == nullptr) return 0;
    int status = luaL_loadfilex(L, path.c_str(), mode);
    unlink(path.c_str());
    if (status == LUA_OK) {
        if (lua_type(L, -1) != LUA_TFUNCTION) __builtin_trap();
    } else {
        size_t len = 0;
        if (lua_tolstring(L, -1, &len) == nullptr) __builtin_trap();
    }
    if (lua_gettop(L) != 1) __builtin_trap();
    lua_close(L);
    return 0;
}
