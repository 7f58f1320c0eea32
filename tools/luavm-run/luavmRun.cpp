// luavm-run FILE [ARGS]: runs one script file on the engine's VM with every standard library
// open, including io, os, math and utf8, which the engine itself never opens. Used to run
// stand-alone scripts and the side-by-side benchmarks against other Lua interpreters.
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The C heap: free for a size of 0, plain malloc for a new block.
void* Alloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return ptr == nullptr ? std::malloc(nsize) : std::realloc(ptr, nsize);
}

struct Lib {
    const char* name;
    lua_CFunction open;
};

const Lib kLibs[] = {
    {"_G", luaopen_base},
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_COLIBNAME, luaopen_coroutine},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_IOLIBNAME, luaopen_io},
    {LUA_OSLIBNAME, luaopen_os},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math},
    {LUA_UTF8LIBNAME, luaopen_utf8},
    {LUA_DBLIBNAME, luaopen_debug},
};

// Message handler: turns the error into its text plus a traceback of the failing thread.
int MessageHandler(lua_State* L) {
    const char* msg = lua_tostring(L, 1);
    if (msg == nullptr) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
        msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, msg, 1);
    return 1;
}

// Everything that can raise runs here, under lua_pcall: opening the libraries, building `arg`,
// loading and running the script.
int Main(lua_State* L) {
    int argc = static_cast<int>(lua_tointeger(L, 1));
    char** argv = static_cast<char**>(lua_touserdata(L, 2));
    for (const Lib& lib : kLibs) {
        luaL_requiref(L, lib.name, lib.open, 1);
        lua_pop(L, 1);
    }
    // arg[0] is the script, arg[1..n] its arguments, arg[-1] the host (as the stock interpreter).
    lua_createtable(L, argc - 2, 2);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - 1);
    }
    lua_setglobal(L, "arg");

    lua_pushcfunction(L, MessageHandler);
    int msgh = lua_gettop(L);
    if (luaL_loadfile(L, argv[1]) != LUA_OK) return lua_error(L);
    luaL_checkstack(L, argc, "too many arguments to script");
    for (int i = 2; i < argc; i++) lua_pushstring(L, argv[i]);
    if (lua_pcall(L, argc - 2, 0, msgh) != LUA_OK) return lua_error(L);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ARGS]\n", argc > 0 ? argv[0] : "luavm-run");
        return 2;
    }
    lua_State* L = lua_newstate(Alloc, nullptr);
    if (L == nullptr) {
        std::fprintf(stderr, "%s: cannot create state: not enough memory\n", argv[0]);
        return 1;
    }
    lua_atpanic(L, lua_aux_panic);
    lua_pushcfunction(L, Main);
    lua_pushinteger(L, argc);
    lua_pushlightuserdata(L, argv);
    int status = lua_pcall(L, 2, 0, 0);
    if (status != LUA_OK) {
        const char* msg = lua_tostring(L, -1);
        std::fprintf(stderr, "%s: %s\n", argv[0], msg != nullptr ? msg : "(error object is not a string)");
        std::fflush(stderr);
    }
    std::fflush(stdout);
    lua_close(L);
    return status == LUA_OK ? 0 : 1;
}
