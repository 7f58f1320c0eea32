// The base library (global functions every script sees first) and the coroutine library.
// Written on the public C API and the auxiliary library only.
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "lvDo.h"
#include "lvFunc.h"
#include "lvNumber.h"
#include "lvTable.h"
#include "lvVM.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Integer arguments that end up in an int (levels, collector data) saturate instead of wrapping,
// so a huge value cannot turn into a small or negative one.
int clampint(lua_Integer v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// ---- base functions ------------------------------------------------------------------------

int l_error(lua_State* L);

int l_assert(lua_State* L) {
    if (lua_toboolean(L, 1)) return lua_gettop(L);
    luaL_checkany(L, 1);
    lua_remove(L, 1);
    lua_pushliteral(L, "assertion failed!");
    lua_settop(L, 1);   // the given message, or the default one
    return l_error(L);
}

int l_collectgarbage(lua_State* L) {
    static const char* const kOptions[] = {"stop", "restart", "collect", "count", "step",
                                           "setpause", "setstepmul", "isrunning", nullptr};
    static const int kCodes[] = {LUA_GCSTOP, LUA_GCRESTART, LUA_GCCOLLECT, LUA_GCCOUNT, LUA_GCSTEP,
                                 LUA_GCSETPAUSE, LUA_GCSETSTEPMUL, LUA_GCISRUNNING};
    int opt = kCodes[luaL_checkoption(L, 1, "collect", kOptions)];
    int data = clampint(luaL_optinteger(L, 2, 0));
    int res = lua_gc(L, opt, data);
    switch (opt) {
        case LUA_GCCOUNT: {
            // Whole kilobytes as an integer: the remainder only matters once it adds up to 1 KB.
            int rest = lua_gc(L, LUA_GCCOUNTB, 0);
            lua_pushinteger(L, static_cast<lua_Integer>(res) + rest / 1024);
            return 1;
        }
        case LUA_GCSTEP:
        case LUA_GCISRUNNING: lua_pushboolean(L, res); return 1;
        default: lua_pushinteger(L, res); return 1;
    }
}

int dofilecont(lua_State* L, int, lua_KContext) {
    return lua_gettop(L) - 1;   // everything above the file name
}

int l_dofile(lua_State* L) {
    const char* fname = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    if (luaL_loadfile(L, fname) != LUA_OK) return lua_error(L);
    lua_callk(L, 0, LUA_MULTRET, 0, dofilecont);
    return dofilecont(L, 0, 0);
}

int l_error(lua_State* L) {
    int level = clampint(luaL_optinteger(L, 2, 1));
    lua_settop(L, 1);
    int t = lua_type(L, 1);
    if ((t == LUA_TSTRING || t == LUA_TNUMBER) && level > 0) {
        luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

int l_getmetatable(lua_State* L) {
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    luaL_getmetafield(L, 1, "__metatable");   // pushes the field only when it is not nil
    return 1;
}

int ipairsaux(lua_State* L) {
    // wraps like the language's integer addition instead of overflowing
    lua_Integer i = static_cast<lua_Integer>(static_cast<uint64_t>(luaL_checkinteger(L, 2)) + 1u);
    lua_pushinteger(L, i);
    return lua_geti(L, 1, i) == LUA_TNIL ? 1 : 2;
}

int l_ipairs(lua_State* L) {
    luaL_checkany(L, 1);
    lua_pushcfunction(L, ipairsaux);
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    return 3;
}

// Results of load and loadfile: the function (with `envidx` as its first upvalue when given), or
// nil and the message.
int loadresult(lua_State* L, int status, int envidx) {
    if (status == LUA_OK) {
        if (envidx != 0) {
            lua_pushvalue(L, envidx);
            if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);   // no upvalue to set
        }
        return 1;
    }
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int l_loadfile(lua_State* L) {
    const char* fname = luaL_optstring(L, 1, nullptr);
    const char* mode = luaL_optstring(L, 2, nullptr);
    int env = lua_isnone(L, 3) ? 0 : 3;
    return loadresult(L, luaL_loadfilex(L, fname, mode), env);
}

// The slot where the reader keeps the piece it handed out last, so the collector keeps it.
constexpr int kReaderSlot = 5;

const char* readpiece(lua_State* L, void*, size_t* size) {
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    lua_replace(L, kReaderSlot);
    return lua_tolstring(L, kReaderSlot, size);
}

int l_load(lua_State* L) {
    size_t len = 0;
    const char* s = lua_tolstring(L, 1, &len);
    const char* mode = luaL_optstring(L, 3, "bt");
    int env = lua_isnone(L, 4) ? 0 : 4;
    int status;
    if (s != nullptr) {
        const char* chunkname = luaL_optstring(L, 2, s);
        status = luaL_loadbufferx(L, s, len, chunkname, mode);
    } else {
        const char* chunkname = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_settop(L, kReaderSlot);
        status = lua_load(L, readpiece, nullptr, chunkname, mode);
    }
    return loadresult(L, status, env);
}

int l_next(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);   // a missing key starts the traversal
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

int l_pairs(lua_State* L) {
    if (luaL_getmetafield(L, 1, "__pairs") == LUA_TNIL) {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_pushcfunction(L, l_next);
        lua_pushvalue(L, 1);
        lua_pushnil(L);
    } else {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 3);
    }
    return 3;
}

// Ends pcall and xpcall, directly or as the continuation after a yield or a caught error;
// `extra` counts the slots below the leading true that are not results.
int finishpcall(lua_State* L, int status, lua_KContext extra) {
    if (status != LUA_OK && status != LUA_YIELD) {
        lua_pushboolean(L, 0);
        lua_pushvalue(L, -2);
        return 2;
    }
    return lua_gettop(L) - static_cast<int>(extra);
}

int l_pcall(lua_State* L) {
    luaL_checkany(L, 1);
    lua_pushboolean(L, 1);
    lua_insert(L, 1);   // true goes below the function: it is the first result on success
    int status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, finishpcall);
    return finishpcall(L, status, 0);
}

int l_xpcall(lua_State* L) {
    int n = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    lua_rotate(L, 3, 2);   // f, handler, true, f, arguments...
    int status = lua_pcallk(L, n - 2, LUA_MULTRET, 2, 2, finishpcall);
    return finishpcall(L, status, 2);
}

int l_print(lua_State* L) {
    int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        if (s == nullptr) return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1) std::fputc('\t', stdout);
        std::fwrite(s, 1, len, stdout);
        lua_pop(L, 1);
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}

int l_rawequal(lua_State* L) {
    luaL_checkany(L, 1);
    luaL_checkany(L, 2);
    lua_pushboolean(L, lua_rawequal(L, 1, 2));
    return 1;
}

int l_rawlen(lua_State* L) {
    int t = lua_type(L, 1);
    luaL_argcheck(L, t == LUA_TTABLE || t == LUA_TSTRING, 1, "table or string expected");
    lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, 1)));
    return 1;
}

// rawequal, rawlen, rawget, select('#', ...) and tonumber without a base, for arguments they
// accept (see lua_FastCall).
bool l_fastrawequal(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    if (nargs < 2) return false;
    lv_setbval(res, lv_rawequalobj(args, args + 1));
    return true;
}

bool l_fastrawlen(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    if (nargs < 1) return false;
    lua_Integer n;
    if (lv_isstring(args))
        n = static_cast<lua_Integer>(lv_vslen(args));
    else if (lv_istable(args))
        n = static_cast<lua_Integer>(lua_table_getn(lv_hvalue(args)));
    else
        return false;
    lv_setival(res, n);
    return true;
}

bool l_fastrawget(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    if (nargs < 2 || !lv_istable(args)) return false;
    lv_setobj(res, lua_table_get(lv_hvalue(args), args + 1));
    return true;
}

bool l_fasttonumber(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    if (nargs < 1 || (nargs >= 2 && !lv_isnil(args + 1))) return false;
    if (lv_isnumber(args)) {
        lv_setobj(res, args);
    } else if (lv_isstring(args)) {
        // the whole string must be one numeral, as in the function
        lua_Value v;
        if (lua_obj_str2num(lv_svalue(args), &v) == lv_vslen(args) + 1)
            lv_setobj(res, &v);
        else
            lv_setnil(res);
    } else {
        lv_setnil(res);
    }
    return true;
}

bool l_fastselect(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    if (nargs < 1 || !lv_isstring(args) || lv_svalue(args)[0] != '#') return false;
    lv_setival(res, nargs - 1);
    return true;
}

int l_rawget(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

int l_rawset(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 1;
}

int l_select(lua_State* L) {
    int n = lua_gettop(L);
    if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
        lua_pushinteger(L, n - 1);
        return 1;
    }
    lua_Integer i = luaL_checkinteger(L, 1);
    if (i < 0)
        i = n + i;
    else if (i > n)
        i = n;
    luaL_argcheck(L, i >= 1, 1, "index out of range");
    return n - static_cast<int>(i);
}

int l_setmetatable(lua_State* L) {
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) return luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

bool isblank(char c) {
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}

int digitvalue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;   // not a digit in any base
}

// Reads the whole of [s, e) as an integer numeral in `base`; false when it is not one.
bool readbase(const char* s, const char* e, int base, lua_Integer* out) {
    while (s < e && isblank(*s)) s++;
    bool neg = false;
    if (s < e && (*s == '-' || *s == '+')) neg = (*s++ == '-');
    uint64_t n = 0;
    const char* digits = s;
    for (; s < e; s++) {
        int d = digitvalue(*s);
        if (d >= base) break;
        n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (s == digits) return false;
    while (s < e && isblank(*s)) s++;
    if (s != e) return false;
    *out = static_cast<lua_Integer>(neg ? 0u - n : n);
    return true;
}

int l_tonumber(lua_State* L) {
    if (lua_isnoneornil(L, 2)) {
        if (lua_type(L, 1) == LUA_TNUMBER) {
            lua_settop(L, 1);
            return 1;
        }
        luaL_checkany(L, 1);
        size_t len = 0;
        const char* s = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &len) : nullptr;
        // the whole string must be one numeral: an embedded zero ends the text early
        if (s != nullptr && lua_stringtonumber(L, s) == len + 1) return 1;
    } else {
        lua_Integer base = luaL_checkinteger(L, 2);
        luaL_checktype(L, 1, LUA_TSTRING);
        size_t len = 0;
        const char* s = lua_tolstring(L, 1, &len);
        luaL_argcheck(L, base >= 2 && base <= 36, 2, "base out of range");
        lua_Integer v;
        if (readbase(s, s + len, static_cast<int>(base), &v)) {
            lua_pushinteger(L, v);
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

int l_tostring(lua_State* L) {
    luaL_checkany(L, 1);
    luaL_tolstring(L, 1, nullptr);
    return 1;
}

int l_type(lua_State* L) {
    int t = lua_type(L, 1);
    luaL_argcheck(L, t != LUA_TNONE, 1, "value expected");
    lua_pushstring(L, lua_typename(L, t));
    return 1;
}

const luaL_Reg kBaseFuncs[] = {
    {"assert", l_assert},
    {"collectgarbage", l_collectgarbage},
    {"dofile", l_dofile},
    {"error", l_error},
    {"getmetatable", l_getmetatable},
    {"ipairs", l_ipairs},
    {"loadfile", l_loadfile},
    {"load", l_load},
    {"next", l_next},
    {"pairs", l_pairs},
    {"pcall", l_pcall},
    {"print", l_print},
    {"rawequal", l_rawequal},
    {"rawlen", l_rawlen},
    {"rawget", l_rawget},
    {"rawset", l_rawset},
    {"select", l_select},
    {"setmetatable", l_setmetatable},
    {"tonumber", l_tonumber},
    {"tostring", l_tostring},
    {"type", l_type},
    {"xpcall", l_xpcall},
    {nullptr, nullptr},
};

// ---- coroutines ----------------------------------------------------------------------------

lua_State* checkco(lua_State* L) {
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co != nullptr, 1, "thread expected");
    return co;
}

// Resumes `co` with the top `narg` values of L. Returns the number of results moved to L, or -1
// with the error object on L's top.
int resumeco(lua_State* L, lua_State* co, int narg) {
    if (!lua_checkstack(co, narg)) {
        lua_pushliteral(L, "too many arguments to resume");
        return -1;
    }
    if (lua_status(co) == LUA_OK && lua_gettop(co) == 0) {
        lua_pushliteral(L, "cannot resume dead coroutine");
        return -1;
    }
    lua_xmove(L, co, narg);
    int status = lua_resume(co, L, narg);
    if (status == LUA_OK || status == LUA_YIELD) {
        int nres = lua_gettop(co);
        if (!lua_checkstack(L, nres + 1)) {
            lua_pop(co, nres);
            lua_pushliteral(L, "too many results to resume");
            return -1;
        }
        lua_xmove(co, L, nres);
        return nres;
    }
    lua_xmove(co, L, 1);
    return -1;
}

int l_create(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);   // the body waits on the new thread's stack
    return 1;
}

int l_resume(lua_State* L) {
    lua_State* co = checkco(L);
    int r = resumeco(L, co, lua_gettop(L) - 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -(r + 1));
    return r + 1;
}

int l_running(lua_State* L) {
    int ismain = lua_pushthread(L);
    lua_pushboolean(L, ismain);
    return 2;
}

int l_status(lua_State* L) {
    lua_State* co = checkco(L);
    const char* s;
    if (co == L) {
        s = "running";
    } else {
        switch (lua_status(co)) {
            case LUA_YIELD: s = "suspended"; break;
            case LUA_OK: {
                lua_Debug ar;
                if (lua_getstack(co, 0, &ar))
                    s = "normal";   // active: it resumed someone else
                else if (lua_gettop(co) == 0)
                    s = "dead";
                else
                    s = "suspended";   // not started yet
                break;
            }
            default: s = "dead"; break;
        }
    }
    lua_pushstring(L, s);
    return 1;
}

int auxwrap(lua_State* L) {
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    int r = resumeco(L, co, lua_gettop(L));
    if (r < 0) {
        int t = lua_type(L, -1);
        if (t == LUA_TSTRING || t == LUA_TNUMBER) {
            luaL_where(L, 1);   // where the wrapper was called from
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        return lua_error(L);
    }
    return r;
}

int l_wrap(lua_State* L) {
    l_create(L);
    lua_pushcclosure(L, auxwrap, 1);
    return 1;
}

int l_yield(lua_State* L) {
    return lua_yield(L, lua_gettop(L));
}

int l_isyieldable(lua_State* L) {
    lua_pushboolean(L, lua_isyieldable(L));
    return 1;
}

const luaL_Reg kCoFuncs[] = {
    {"create", l_create},
    {"resume", lua_base_resume},
    {"running", l_running},
    {"status", l_status},
    {"wrap", l_wrap},
    {"yield", lua_base_yield},
    {"isyieldable", l_isyieldable},
    {nullptr, nullptr},
};

}  // namespace

const lua_FastFunc lua_baselib_fastfuncs[] = {
    {l_rawequal, l_fastrawequal},
    {l_rawlen, l_fastrawlen},
    {l_rawget, l_fastrawget},
    {l_select, l_fastselect},
    {l_tonumber, l_fasttonumber},
    {nullptr, nullptr},
};

// Named outside the library: the interpreter runs these calls itself when it can (see
// lua_co_resumeinline).
int lua_base_resume(lua_State* L) {
    return l_resume(L);
}
int lua_base_yield(lua_State* L) {
    return l_yield(L);
}

// The library's continuations: a suspended coroutine's frames name them, and the state
// persister saves them under fixed names of its own.
extern const lua_KFunction lua_base_pcall_k = finishpcall;
extern const lua_KFunction lua_base_dofile_k = dofilecont;

LUAMOD_API int luaopen_base(lua_State* L) {
    luaL_checkversion(L);
    lua_pushglobaltable(L);
    luaL_setfuncs(L, kBaseFuncs, 0);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "_G");
    lua_pushliteral(L, LUA_VERSION);
    lua_setfield(L, -2, "_VERSION");
    return 1;
}

LUAMOD_API int luaopen_coroutine(lua_State* L) {
    luaL_newlib(L, kCoFuncs);
    return 1;
}
