// package.searchpath with arbitrary names, path templates, separators and replacements. A small
// fixed tree under /tmp/kesh_fuzz_searchpath gives the templates files to find. Nothing may
// crash, overrun or leak; a found name must be a readable file, and a miss gives nil and the
// list of names tried. Layout of the input:
//   byte 0: collector stress; byte 1: bit 0 separator given, bit 1 replacement given,
//           bit 2 the separator is a number instead, bit 3 the name is a number
//   then name, path, separator and replacement, each a length byte and its bytes.
#include "lvFuzzArgs.h"
#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

const char kRoot[] = "/tmp/kesh_fuzz_searchpath";

void MakeFile(const char* name) {
    std::string path = std::string(kRoot) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "ab")) std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mkdir(kRoot, 0755);
    mkdir((std::string(kRoot) + "/mod").c_str(), 0755);
    mkdir((std::string(kRoot) + "/mod/sub").c_str(), 0755);
    MakeFile("a.lua");
    MakeFile("mod/init.lua");
    MakeFile("mod/sub/x.lua");
    MakeFile("mod.so");
    MakeFile("plain");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    lvTestAlloc alloc;
    alloc.maxBlock = size_t(16) << 20;
    lua_State* L = lua_newstate(lvTestAllocFn, &alloc);
    if (L == nullptr) return 0;
    lvTestSetGCStress(L, data[0]);
    luaL_requiref(L, "package", luaopen_package, 1);
    lua_settop(L, 0);
    const uint8_t flags = data[1];
    lvFuzzInput in{data + 2, size - 2};
    if (flags & 8)
        lua_pushinteger(L, static_cast<int8_t>(in.Byte()));
    else
        lvFuzzPushBytes(L, in, in.Byte());
    lvFuzzPushBytes(L, in, in.Byte());
    int nargs = 2;
    if (flags & 3) {
        if (flags & 4)
            lua_pushinteger(L, static_cast<int8_t>(in.Byte()));
        else if (flags & 1)
            lvFuzzPushBytes(L, in, in.Byte());
        else
            lua_pushnil(L);
        nargs++;
    }
    if (flags & 2) {
        lvFuzzPushBytes(L, in, in.Byte());
        nargs++;
    }
    if (lvFuzzCallLib(L, "package", "searchpath", nargs) == LUA_OK) {
        if (lua_gettop(L) == 1) {
            const char* found = lua_tostring(L, 1);
            if (found == nullptr) std::abort();
            FILE* f = std::fopen(found, "r");
            if (f == nullptr) std::abort();
            std::fclose(f);
        } else if (lua_gettop(L) != 2 || !lua_isnil(L, 1) || lua_type(L, 2) != LUA_TSTRING) {
            std::abort();
        }
    }
    lua_settop(L, 0);
    lua_close(L);
    if (alloc.live != 0) std::abort();
    return 0;
}
