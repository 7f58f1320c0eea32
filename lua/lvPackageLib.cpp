// The package library: require, module and the package table. Lua modules are found on
// package.path and read from the operating system's folders (never through the engine's file
// systems); native modules are shared objects loaded with dlopen. Native modules resolve the C
// API against the executable, which exports it.
#include "lauxlib.h"
#include "lualib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>

namespace {

// Directory separator: replaces "." of module names and is the first line of package.config.
constexpr const char* kDirSep = "/";
constexpr const char* kPathSep = ";";
constexpr const char* kPathMark = "?";
constexpr const char* kExecDir = "!";
constexpr const char* kIgnoreMark = "-";
constexpr const char* kOpenPrefix = "luaopen_";
constexpr const char* kOpenSep = "_";
constexpr const char* kDefaultsMark = "\x01";   // stands for ";;" while a path is built

// The Windows defaults in Linux form: forward slashes and shared objects instead of DLLs.
constexpr const char* kDefaultPath =
    "!/lua/?.lua;!/lua/?/init.lua;!/?.lua;!/?/init.lua;"
    "!/../share/lua/5.3/?.lua;!/../share/lua/5.3/?/init.lua;./?.lua;./?/init.lua";
constexpr const char* kDefaultCPath = "!/?.so;!/../lib/lua/5.3/?.so;!/loadall.so;./?.so";

// Index of the native-library table in the registry (only its address matters).
const char kClibsKey = 0;

// Results of looking a function up in a native library.
enum LookResult { kLookOk = 0, kLookNoLib = 1, kLookNoFunc = 2 };

// ---- native libraries ------------------------------------------------------------------------

// Pushes the text of the last loader failure.
void pushdlerror(lua_State* L) {
    const char* e = dlerror();
    if (e != nullptr)
        lua_pushstring(L, e);
    else
        lua_pushliteral(L, "system error\n");
}

// Handle of `path` in the native-library table, or null.
void* findclib(lua_State* L, const char* path) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kClibsKey);
    lua_getfield(L, -1, path);
    void* h = lua_touserdata(L, -1);
    lua_pop(L, 2);
    return h;
}

void addclib(lua_State* L, const char* path, void* h) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kClibsKey);
    lua_pushlightuserdata(L, h);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, path);
    lua_rawseti(L, -2, luaL_len(L, -2) + 1);
    lua_pop(L, 1);
}

// __gc of the native-library table: unloads the libraries, last loaded first.
int gcclibs(lua_State* L) {
    for (lua_Integer n = luaL_len(L, 1); n >= 1; n--) {
        lua_rawgeti(L, 1, n);
        if (void* h = lua_touserdata(L, -1)) dlclose(h);
        lua_pop(L, 1);
    }
    return 0;
}

// Loads (or reuses) the library at `path` and pushes the function `sym` of it, or true when
// `sym` is "*". On failure pushes the loader's message and returns the kind of failure.
LookResult lookforfunc(lua_State* L, const char* path, const char* sym) {
    bool global = sym[0] == '*' && sym[1] == '\0';
    void* h = findclib(L, path);
    if (h == nullptr) {
        // "*" loads a library for its symbols: other libraries must see them
        h = dlopen(path, RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
        if (h == nullptr) {
            pushdlerror(L);
            return kLookNoLib;
        }
        addclib(L, path, h);
    } else if (global) {
        // already loaded locally: make its symbols visible without a second reference
        if (void* g = dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL)) dlclose(g);
    }
    if (global) {
        lua_pushboolean(L, 1);
        return kLookOk;
    }
    dlerror();   // clear an old message
    void* f = dlsym(h, sym);
    if (f == nullptr) {
        pushdlerror(L);
        return kLookNoFunc;
    }
    lua_pushcfunction(L, reinterpret_cast<lua_CFunction>(f));
    return kLookOk;
}

int l_loadlib(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    const char* init = luaL_checkstring(L, 2);
    LookResult r = lookforfunc(L, path, init);
    if (r == kLookOk) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    lua_pushstring(L, r == kLookNoLib ? "open" : "init");
    return 3;
}

// ---- searching paths -------------------------------------------------------------------------

bool readable(const char* filename) {
    FILE* f = std::fopen(filename, "r");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// Searches `path` for `name` and pushes the first readable file name (returned), or the list of
// the files tried (null returned). Exactly one value is left on the stack.
const char* searchpath(lua_State* L, const char* name, const char* path, const char* sep, const char* dirsep) {
    int base = lua_gettop(L);
    if (*sep != '\0') name = luaL_gsub(L, name, sep, dirsep);
    lua_aux_BigBuffer tried;
    lua_aux_buffinitbig(L, &tried);
    const char* found = nullptr;
    const char* p = path;
    for (;;) {
        while (*p == *kPathSep) p++;   // empty templates are skipped
        if (*p == '\0') break;
        const char* end = std::strchr(p, *kPathSep);
        if (end == nullptr) end = p + std::strlen(p);
        lua_pushlstring(L, p, static_cast<size_t>(end - p));
        p = end;
        const char* filename = luaL_gsub(L, lua_tostring(L, -1), kPathMark, name);
        lua_remove(L, -2);   // the template
        if (readable(filename)) {
            found = filename;
            break;
        }
        lua_pushfstring(L, "\n\tno file '%s'", filename);
        lua_remove(L, -2);
        luaL_addvalue(&tried);
    }
    if (found == nullptr) luaL_pushresult(&tried);
    lua_copy(L, -1, base + 1);   // the result over the converted name (or the buffer)
    lua_settop(L, base + 1);
    return found != nullptr ? lua_tostring(L, -1) : nullptr;
}

int l_searchpath(lua_State* L) {
    // read from the last argument to the first, as the engine always has
    const char* dirsep = luaL_optstring(L, 4, kDirSep);
    const char* sep = luaL_optstring(L, 3, ".");
    const char* path = luaL_checkstring(L, 2);
    const char* name = luaL_checkstring(L, 1);
    if (searchpath(L, name, path, sep, dirsep) != nullptr) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// Looks `name` up in package.<pname>; see searchpath for what is pushed.
const char* findfile(lua_State* L, const char* name, const char* pname) {
    lua_getfield(L, lua_upvalueindex(1), pname);
    const char* path = lua_tostring(L, -1);
    if (path == nullptr) luaL_error(L, "'package.%s' must be a string", pname);
    const char* found = searchpath(L, name, path, ".", kDirSep);
    lua_remove(L, -2);   // the path
    return found;
}

// Result of a searcher that found `filename`: the loader (at -1) and the file name, or the
// loading error.
int checkload(lua_State* L, bool ok, const char* filename) {
    if (!ok)
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1), filename,
                          lua_tostring(L, -1));
    lua_pushstring(L, filename);
    return 2;
}

// ---- searchers -------------------------------------------------------------------------------

int searcher_preload(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
    if (lua_getfield(L, -1, name) == LUA_TNIL) lua_pushfstring(L, "\n\tno field package.preload['%s']", name);
    return 1;
}

int searcher_lua(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* filename = findfile(L, name, "path");
    if (filename == nullptr) return 1;
    return checkload(L, luaL_loadfilex(L, filename, nullptr) == LUA_OK, filename);
}

// Finds the open function of module `modname` in the library `filename`: "a.b-c" tries
// luaopen_a_b first and luaopen_c next.
LookResult loadfunc(lua_State* L, const char* filename, const char* modname) {
    modname = luaL_gsub(L, modname, ".", kOpenSep);
    if (const char* mark = std::strchr(modname, *kIgnoreMark)) {
        lua_pushlstring(L, modname, static_cast<size_t>(mark - modname));
        const char* openfunc = lua_pushfstring(L, "%s%s", kOpenPrefix, lua_tostring(L, -1));
        LookResult r = lookforfunc(L, filename, openfunc);
        if (r != kLookNoFunc) return r;
        modname = mark + 1;
    }
    const char* openfunc = lua_pushfstring(L, "%s%s", kOpenPrefix, modname);
    return lookforfunc(L, filename, openfunc);
}

int searcher_c(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* filename = findfile(L, name, "cpath");
    if (filename == nullptr) return 1;
    return checkload(L, loadfunc(L, filename, name) == kLookOk, filename);
}

int searcher_croot(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return 0;
    lua_pushlstring(L, name, static_cast<size_t>(dot - name));
    const char* filename = findfile(L, lua_tostring(L, -1), "cpath");
    if (filename == nullptr) return 1;
    LookResult r = loadfunc(L, filename, name);
    if (r == kLookNoLib) return checkload(L, false, filename);
    if (r == kLookNoFunc) {
        lua_pushfstring(L, "\n\tno module '%s' in file '%s'", name, filename);
        return 1;
    }
    lua_pushstring(L, filename);
    return 2;
}

// ---- require ---------------------------------------------------------------------------------

// Pushes the loader of `name` and its extra value, or raises the collected "not found" lines.
void findloader(lua_State* L, const char* name) {
    if (lua_getfield(L, lua_upvalueindex(1), "searchers") != LUA_TTABLE)
        luaL_error(L, "'package.searchers' must be a table");
    int searchers = lua_gettop(L);
    lua_aux_BigBuffer msg;
    lua_aux_buffinitbig(L, &msg);
    for (lua_Integer i = 1;; i++) {
        if (lua_rawgeti(L, searchers, i) == LUA_TNIL) {
            lua_pop(L, 1);
            luaL_pushresult(&msg);
            luaL_error(L, "module '%s' not found:%s", name, lua_tostring(L, -1));
        }
        lua_pushstring(L, name);
        lua_call(L, 1, 2);
        if (lua_isfunction(L, -2)) return;
        if (lua_isstring(L, -2)) {
            lua_pop(L, 1);
            luaL_addvalue(&msg);
        } else {
            lua_pop(L, 2);
        }
    }
}

int l_require(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);   // 2
    lua_getfield(L, 2, name);
    if (lua_toboolean(L, -1)) return 1;
    lua_pop(L, 1);
    findloader(L, name);                  // loader, extra (with the message buffer, if any, below)
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) lua_setfield(L, 2, name);
    if (lua_getfield(L, 2, name) == LUA_TNIL) {
        lua_pushboolean(L, 1);
        lua_copy(L, -1, -2);
        lua_setfield(L, 2, name);
    }
    return 1;
}

// ---- the old module system -------------------------------------------------------------------

// Makes the module table at -1 the environment (first upvalue) of the calling script function.
void setenv_of_caller(lua_State* L) {
    lua_Debug ar;
    if (lua_getstack(L, 1, &ar) == 0 || lua_getinfo(L, "f", &ar) == 0 || lua_iscfunction(L, -1))
        luaL_error(L, "'module' not called from a Lua function");
    lua_pushvalue(L, -2);
    if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);   // a function without upvalues
    lua_pop(L, 1);
}

int l_module(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    int lastarg = lua_gettop(L);
    lua_aux_pushmodule(L, name, 1);
    if (lua_getfield(L, -1, "_NAME") != LUA_TNIL) {
        lua_pop(L, 1);   // already initialised
    } else {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "_M");
        lua_pushstring(L, name);
        lua_setfield(L, -2, "_NAME");
        const char* dot = std::strrchr(name, '.');
        lua_pushlstring(L, name, dot == nullptr ? 0 : static_cast<size_t>(dot - name + 1));
        lua_setfield(L, -2, "_PACKAGE");
    }
    lua_pushvalue(L, -1);
    setenv_of_caller(L);
    for (int i = 2; i <= lastarg; i++) {
        if (lua_isfunction(L, i)) {
            lua_pushvalue(L, i);
            lua_pushvalue(L, -2);
            lua_call(L, 1, 0);
        }
    }
    return 1;
}

int l_seeall(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    if (!lua_getmetatable(L, 1)) {
        lua_createtable(L, 0, 1);
        lua_pushvalue(L, -1);
        lua_setmetatable(L, 1);
    }
    lua_pushglobaltable(L);
    lua_setfield(L, -2, "__index");
    return 0;
}

// ---- opening ---------------------------------------------------------------------------------

bool noenv(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");
    bool b = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return b;
}

// Replaces every "!" of the string at -1 by the executable's folder.
void setprogdir(lua_State* L) {
    const char* value = lua_tostring(L, -1);
    if (std::strstr(value, kExecDir) == nullptr) return;
    char buff[4096];
    ssize_t n = readlink("/proc/self/exe", buff, sizeof buff);
    char* slash = (n > 0 && static_cast<size_t>(n) < sizeof buff) ? static_cast<char*>(::memrchr(buff, '/', n)) : nullptr;
    if (slash == nullptr) luaL_error(L, "unable to get ModuleFileName");
    lua_pushlstring(L, buff, static_cast<size_t>(slash - buff));
    luaL_gsub(L, value, kExecDir, lua_tostring(L, -1));
    lua_remove(L, -2);   // the folder
    lua_remove(L, -2);   // the old value
}

// package.<field> from the environment (versioned name first) or the defaults.
void setpath(lua_State* L, const char* field, const char* envversioned, const char* env, const char* def) {
    const char* value = std::getenv(envversioned);
    if (value == nullptr) value = std::getenv(env);
    if (value == nullptr || noenv(L)) {
        lua_pushstring(L, def);
    } else {
        // ";;" inserts the defaults between its neighbours
        value = luaL_gsub(L, value, ";;", ";\x01;");   // the mark is kDefaultsMark
        luaL_gsub(L, value, kDefaultsMark, def);
        lua_remove(L, -2);
    }
    setprogdir(L);
    lua_setfield(L, -2, field);
}

const luaL_Reg kPackageFuncs[] = {
    {"loadlib", l_loadlib},
    {"searchpath", l_searchpath},
    {"seeall", l_seeall},
    {nullptr, nullptr},
};

}  // namespace

extern "C" int luaopen_package(lua_State* L) {
    // the native-library table, unloading its libraries when the state closes
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, gcclibs);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kClibsKey);

    lua_createtable(L, 0, 8);
    for (const luaL_Reg* r = kPackageFuncs; r->func != nullptr; r++) {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }

    static const lua_CFunction kSearchers[] = {searcher_preload, searcher_lua, searcher_c, searcher_croot};
    lua_createtable(L, 4, 0);
    for (int i = 0; i < 4; i++) {
        lua_pushvalue(L, -2);   // the package table
        lua_pushcclosure(L, kSearchers[i], 1);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, -2, "searchers");

    setpath(L, "path", "LUA_PATH_5_3", "LUA_PATH", kDefaultPath);
    setpath(L, "cpath", "LUA_CPATH_5_3", "LUA_CPATH", kDefaultCPath);

    lua_pushfstring(L, "%s\n%s\n%s\n%s\n%s\n", kDirSep, kPathSep, kPathMark, kExecDir, kIgnoreMark);
    lua_setfield(L, -2, "config");
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_setfield(L, -2, "loaded");
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
    lua_setfield(L, -2, "preload");

    lua_pushglobaltable(L);
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, l_module, 1);
    lua_setfield(L, -2, "module");
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, l_require, 1);
    lua_setfield(L, -2, "require");
    lua_pop(L, 1);
    return 1;
}
