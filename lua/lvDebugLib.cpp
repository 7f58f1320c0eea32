// The script-visible debug library (global table `debug`): a thin layer over the debug
// interface and the C API. Script hooks live in a weak-keyed table in the registry, one entry
// per thread, and are run by one native hook.
#include "lauxlib.h"
#include "lualib.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Its address is the registry key of the hook table.
const int kHookKey = 0;

// Integers taken from scripts are clamped into int range, so that a huge level or index means
// "beyond everything" rather than wrapping around onto a valid one.
int clampInt(lua_Integer v) {
    if (v > INT_MAX - 1) return INT_MAX - 1;   // level++ in tracebacks must not overflow
    if (v < -INT_MAX) return -INT_MAX;
    return static_cast<int>(v);
}

int checkInt(lua_State* L, int arg) { return clampInt(luaL_checkinteger(L, arg)); }

// Room for n values on another thread before we push onto it.
void checkThreadStack(lua_State* L, lua_State* L1, int n) {
    if (L != L1 && !lua_checkstack(L1, n)) luaL_error(L, "stack overflow");
}

// The optional leading thread argument: returns the thread to work on and sets *arg to the
// index just before the remaining arguments (1 when a thread was given, else 0).
lua_State* threadArg(lua_State* L, int* arg) {
    if (lua_isthread(L, 1)) {
        *arg = 1;
        return lua_tothread(L, 1);
    }
    *arg = 0;
    return L;
}

// Pushes the hook table (or nil when there is none or it was replaced by something else).
bool pushHookTable(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kHookKey) == LUA_TTABLE) return true;
    lua_pop(L, 1);
    lua_pushnil(L);
    return false;
}

// Pushes L1 as a value onto L.
void pushThreadOnto(lua_State* L, lua_State* L1) {
    if (L == L1) {
        lua_pushthread(L);
        return;
    }
    checkThreadStack(L, L1, 1);
    lua_pushthread(L1);
    lua_xmove(L1, L, 1);
}

// The native hook installed for every script hook.
void hookDispatch(lua_State* L, lua_Debug* ar) {
    static const char* const kEvents[] = {"call", "return", "line", "count", "tail call"};
    if (!pushHookTable(L)) return;
    lua_pushthread(L);
    if (lua_rawget(L, -2) != LUA_TFUNCTION) return;   // the caller restores the stack
    int ev = ar->event;
    lua_pushstring(L, (ev >= 0 && ev <= LUA_HOOKTAILCALL) ? kEvents[ev] : "?");
    if (ar->currentline >= 0)
        lua_pushinteger(L, ar->currentline);
    else
        lua_pushnil(L);
    lua_call(L, 2, 0);
}

int makeMask(const char* s, int count) {
    int mask = 0;
    if (std::strchr(s, 'c')) mask |= LUA_MASKCALL;
    if (std::strchr(s, 'r')) mask |= LUA_MASKRET;
    if (std::strchr(s, 'l')) mask |= LUA_MASKLINE;
    if (count > 0) mask |= LUA_MASKCOUNT;
    return mask;
}

void pushMaskString(lua_State* L, int mask) {
    char buf[4];
    int n = 0;
    if (mask & LUA_MASKCALL) buf[n++] = 'c';
    if (mask & LUA_MASKRET) buf[n++] = 'r';
    if (mask & LUA_MASKLINE) buf[n++] = 'l';
    lua_pushlstring(L, buf, static_cast<size_t>(n));
}

// ---- library functions ---------------------------------------------------------------------

int db_getregistry(lua_State* L) {
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    return 1;
}

int db_getmetatable(lua_State* L) {
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) lua_pushnil(L);
    return 1;
}

int db_setmetatable(lua_State* L) {
    int t = lua_type(L, 2);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

int db_getuservalue(lua_State* L) {
    if (lua_type(L, 1) != LUA_TUSERDATA)
        lua_pushnil(L);
    else
        lua_getuservalue(L, 1);
    return 1;
}

int db_setuservalue(lua_State* L) {
    luaL_checktype(L, 1, LUA_TUSERDATA);
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_setuservalue(L, 1);
    return 1;
}

int db_gethook(lua_State* L) {
    int arg;
    lua_State* L1 = threadArg(L, &arg);
    int mask = lua_gethookmask(L1);
    lua_Hook hook = lua_gethook(L1);
    if (hook == nullptr) {
        lua_pushnil(L);
    } else if (hook != hookDispatch) {
        lua_pushliteral(L, "external hook");
    } else {
        if (pushHookTable(L)) {
            pushThreadOnto(L, L1);
            lua_rawget(L, -2);
            lua_remove(L, -2);
        }
    }
    pushMaskString(L, mask);
    lua_pushinteger(L, lua_gethookcount(L1));
    return 3;
}

int db_sethook(lua_State* L) {
    int arg;
    lua_State* L1 = threadArg(L, &arg);
    lua_Hook func = nullptr;
    int mask = 0;
    int count = 0;
    if (lua_isnoneornil(L, arg + 1)) {
        lua_settop(L, arg + 1);   // nil becomes the thread's entry
    } else {
        const char* smask = luaL_checkstring(L, arg + 2);
        luaL_checktype(L, arg + 1, LUA_TFUNCTION);
        lua_Integer c = luaL_optinteger(L, arg + 3, 0);
        count = c > INT_MAX ? INT_MAX : (c < INT_MIN ? INT_MIN : static_cast<int>(c));
        func = hookDispatch;
        mask = makeMask(smask, count);
    }
    if (!pushHookTable(L)) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 2);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kHookKey);
        lua_pushliteral(L, "k");
        lua_setfield(L, -2, "__mode");
        lua_pushvalue(L, -1);
        lua_setmetatable(L, -2);   // its own metatable: weak keys
    }
    pushThreadOnto(L, L1);
    lua_pushvalue(L, arg + 1);
    lua_rawset(L, -3);
    lua_sethook(L1, func, mask, count);
    return 0;
}

// Option letters lua_getinfo serves.
bool validInfoOptions(const char* s) {
    for (; *s; s++)
        if (std::strchr("SlutnLf", *s) == nullptr) return false;
    return true;
}

void setField(lua_State* L, const char* k, const char* v) {
    lua_pushstring(L, v);
    lua_setfield(L, -2, k);
}
void setField(lua_State* L, const char* k, int v) {
    lua_pushinteger(L, v);
    lua_setfield(L, -2, k);
}
void setBoolField(lua_State* L, const char* k, int v) {
    lua_pushboolean(L, v);
    lua_setfield(L, -2, k);
}

int db_getinfo(lua_State* L) {
    lua_Debug ar;
    int arg;
    lua_State* L1 = threadArg(L, &arg);
    const char* options = luaL_optstring(L, arg + 2, "flnStu");
    // Check the letters up front: nothing may be left behind on another thread's stack, and a
    // '>' of the caller's would make lua_getinfo take whatever lies on that stack's top.
    if (!validInfoOptions(options)) return luaL_argerror(L, arg + 2, "invalid option");
    checkThreadStack(L, L1, 3);
    int base = lua_gettop(L);
    if (lua_isfunction(L, arg + 1)) {
        lua_pushfstring(L, ">%s", options);
        options = lua_tostring(L, -1) + 1;   // anchored at base+1; options now without '>'
        lua_pushvalue(L, arg + 1);
        lua_xmove(L, L1, 1);
        if (!lua_getinfo(L1, lua_tostring(L, base + 1), &ar)) return luaL_argerror(L, arg + 2, "invalid option");
    } else {
        if (!lua_getstack(L1, checkInt(L, arg + 1), &ar)) {
            lua_pushnil(L);
            return 1;
        }
        if (!lua_getinfo(L1, options, &ar)) return luaL_argerror(L, arg + 2, "invalid option");
    }
    // lua_getinfo pushed the function ('f') and then the line table ('L') onto L1.
    bool wantF = std::strchr(options, 'f') != nullptr;
    bool wantL = std::strchr(options, 'L') != nullptr;
    int pushed = (wantF ? 1 : 0) + (wantL ? 1 : 0);
    if (L1 != L) {
        luaL_checkstack(L, pushed, nullptr);
        lua_xmove(L1, L, pushed);
    }
    int top = lua_gettop(L);
    int fIdx = wantF ? top - pushed + 1 : 0;
    int lIdx = wantL ? top : 0;
    lua_createtable(L, 0, 2);
    if (std::strchr(options, 'S')) {
        setField(L, "source", ar.source);
        setField(L, "short_src", ar.short_src);
        setField(L, "linedefined", ar.linedefined);
        setField(L, "lastlinedefined", ar.lastlinedefined);
        setField(L, "what", ar.what);
    }
    if (std::strchr(options, 'l')) setField(L, "currentline", ar.currentline);
    if (std::strchr(options, 'u')) {
        setField(L, "nups", ar.nups);
        setField(L, "nparams", ar.nparams);
        setBoolField(L, "isvararg", ar.isvararg);
    }
    if (std::strchr(options, 'n')) {
        setField(L, "name", ar.name);
        setField(L, "namewhat", ar.namewhat);
    }
    if (std::strchr(options, 't')) setBoolField(L, "istailcall", ar.istailcall);
    if (wantL) {
        lua_pushvalue(L, lIdx);
        lua_setfield(L, -2, "activelines");
    }
    if (wantF) {
        lua_pushvalue(L, fIdx);
        lua_setfield(L, -2, "func");
    }
    return 1;
}

int db_getlocal(lua_State* L) {
    int arg;
    lua_State* L1 = threadArg(L, &arg);
    int nvar = checkInt(L, arg + 2);
    if (lua_isfunction(L, arg + 1)) {   // parameter names of a function
        lua_pushvalue(L, arg + 1);
        lua_pushstring(L, lua_getlocal(L, nullptr, nvar));
        return 1;
    }
    lua_Debug ar;
    if (!lua_getstack(L1, checkInt(L, arg + 1), &ar)) return luaL_argerror(L, arg + 1, "level out of range");
    checkThreadStack(L, L1, 1);
    const char* name = lua_getlocal(L1, &ar, nvar);
    if (name == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    lua_xmove(L1, L, 1);
    lua_pushstring(L, name);
    lua_insert(L, -2);
    return 2;
}

int db_setlocal(lua_State* L) {
    int arg;
    lua_State* L1 = threadArg(L, &arg);
    lua_Debug ar;
    int level = checkInt(L, arg + 1);
    int nvar = checkInt(L, arg + 2);
    if (!lua_getstack(L1, level, &ar)) return luaL_argerror(L, arg + 1, "level out of range");
    luaL_checkany(L, arg + 3);
    lua_settop(L, arg + 3);
    checkThreadStack(L, L1, 1);
    lua_xmove(L, L1, 1);
    const char* name = lua_setlocal(L1, &ar, nvar);
    if (name == nullptr) lua_pop(L1, 1);   // not taken: don't leave it on that stack
    lua_pushstring(L, name);
    return 1;
}

int upvalueAccess(lua_State* L, bool get) {
    int n = checkInt(L, 2);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char* name = get ? lua_getupvalue(L, 1, n) : lua_setupvalue(L, 1, n);
    if (name == nullptr) return 0;
    lua_pushstring(L, name);
    if (get) lua_insert(L, -2);
    return get ? 2 : 1;
}

int db_getupvalue(lua_State* L) { return upvalueAccess(L, true); }

int db_setupvalue(lua_State* L) {
    luaL_checkany(L, 3);
    return upvalueAccess(L, false);
}

// Checks that argument argf is a function with an upvalue numbered by argument argnup.
int checkUpvalue(lua_State* L, int argf, int argnup) {
    int n = checkInt(L, argnup);
    luaL_checktype(L, argf, LUA_TFUNCTION);
    bool ok = lua_getupvalue(L, argf, n) != nullptr;
    if (ok) lua_pop(L, 1);
    luaL_argcheck(L, ok, argnup, "invalid upvalue index");
    return n;
}

int db_upvalueid(lua_State* L) {
    int n = checkUpvalue(L, 1, 2);
    lua_pushlightuserdata(L, lua_upvalueid(L, 1, n));
    return 1;
}

int db_upvaluejoin(lua_State* L) {
    int n1 = checkUpvalue(L, 1, 2);
    int n2 = checkUpvalue(L, 3, 4);
    luaL_argcheck(L, !lua_iscfunction(L, 1), 1, "Lua function expected");
    luaL_argcheck(L, !lua_iscfunction(L, 3), 3, "Lua function expected");
    lua_upvaluejoin(L, 1, n1, 3, n2);
    return 0;
}

int db_traceback(lua_State* L) {
    int arg;
    lua_State* L1 = threadArg(L, &arg);
    const char* msg = lua_tostring(L, arg + 1);
    if (msg == nullptr && !lua_isnoneornil(L, arg + 1)) {
        lua_pushvalue(L, arg + 1);   // not a text: hand it back untouched
        return 1;
    }
    int level = clampInt(luaL_optinteger(L, arg + 2, L == L1 ? 1 : 0));
    if (level < -1) level = -1;   // every negative level shows nothing
    luaL_traceback(L, L1, msg, level);
    return 1;
}

// The interactive console: one command per line from standard input, errors to standard error.
int db_debug(lua_State* L) {
    for (;;) {
        char line[250];
        std::fputs("lua_debug> ", stderr);
        std::fflush(stderr);
        if (std::fgets(line, sizeof line, stdin) == nullptr || std::strcmp(line, "cont\n") == 0) return 0;
        if (luaL_loadbufferx(L, line, std::strlen(line), "=(debug command)", "t") != LUA_OK ||
            lua_pcall(L, 0, 0, 0) != LUA_OK) {
            const char* err = lua_tostring(L, -1);
            std::fprintf(stderr, "%s\n", err != nullptr ? err : "(null)");
            std::fflush(stderr);
        }
        lua_settop(L, 0);
    }
}

const luaL_Reg kDebugFuncs[] = {
    {"debug", db_debug},
    {"getuservalue", db_getuservalue},
    {"gethook", db_gethook},
    {"getinfo", db_getinfo},
    {"getlocal", db_getlocal},
    {"getregistry", db_getregistry},
    {"getmetatable", db_getmetatable},
    {"getupvalue", db_getupvalue},
    {"upvaluejoin", db_upvaluejoin},
    {"upvalueid", db_upvalueid},
    {"setuservalue", db_setuservalue},
    {"sethook", db_sethook},
    {"setlocal", db_setlocal},
    {"setmetatable", db_setmetatable},
    {"setupvalue", db_setupvalue},
    {"traceback", db_traceback},
    {nullptr, nullptr},
};

}  // namespace

LUAMOD_API int luaopen_debug(lua_State* L) {
    luaL_checkversion(L);
    lua_createtable(L, 0, 16);
    luaL_setfuncs(L, kDebugFuncs, 0);
    return 1;
}
