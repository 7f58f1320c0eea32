// Reads arbitrary file contents through the io library's read formats and lines iterators:
// numerals, lines across buffer boundaries, counts and the end of the file. The first bytes pick
// the formats, the rest is the file.
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const char* const kFormats[] = {"'n'", "'l'", "'L'", "'a'", "0", "1", "7", "8193"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t nfmt = 1 + data[0] % 6;
    if (size < 1 + nfmt) return 0;
    std::string fmts;
    for (size_t i = 0; i < nfmt; i++) {
        if (i > 0) fmts += ", ";
        fmts += kFormats[data[1 + i] & 7];
    }
    static const std::string path = "/tmp/kesh_fuzz_io_read_" + std::to_string(getpid()) + ".txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 1 + nfmt, 1, size - 1 - nfmt, f);
    std::fclose(f);

    lua_State* L = lua_newstate(lua_aux_alloc, nullptr);
    if (L == nullptr) return 0;
    luaL_requiref(L, "io", luaopen_io, 1);
    lua_pop(L, 1);
    lua_pushstring(L, path.c_str());
    lua_setglobal(L, "P");
    // read until a format fails, then walk the file again with lines
    std::string code = "local f = io.open(P, 'rb') local n = 0 "
                       "while n < 5000 do local a = f:read(" + fmts + ") if a == nil then break end n = n + 1 end "
                       "f:seek('set') for a in f:lines(" + fmts + ") do n = n + 1 if n > 10000 then break end end "
                       "f:close() return n";
    if (luaL_loadstring(L, code.c_str()) != LUA_OK) __builtin_trap();
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) __builtin_trap();   // reading a regular file never raises
    if (!lua_isinteger(L, -1)) __builtin_trap();
    lua_close(L);
    unlink(path.c_str());
    return 0;
}
