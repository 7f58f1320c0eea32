// Calls, errors, protected runs and coroutines.
//
// Errors unwind with a C++ exception of a private type (lua_Throw) caught at the innermost
// protected run. We do not use longjmp because native frames between the raise and the
// recovery point may hold C++ objects with destructors (the engine's bindings, the compiler's
// own frames); an exception runs them, a longjmp would skip them. C frames of modules built
// for stock Lua (compiled as C with unwind tables, the Debian default on x86-64) are unwound
// just the same.
#pragma once

#include "lvState.h"

struct lua_InStream;

// One recovery point, on the native stack of the protected run.
struct lua_LongJmp {
    lua_LongJmp* previous;
    volatile int status;
    bool overflow = false;   // a "stack overflow" was raised with this as the innermost point
};

typedef void (*lua_PFunc)(lua_State* L, void* ud);

[[noreturn]] void lua_throw(lua_State* L, int status);
int lua_run_protected(lua_State* L, lua_PFunc f, void* ud);
int lua_call_protected(lua_State* L, lua_PFunc func, void* u, ptrdiff_t oldtop, ptrdiff_t ef);
void lua_call_func(lua_State* L, lua_Value* func, int nresults);
// The checks and count of a nested call (lua_call_func's own), for callers that then run a
// native callee themselves and lower L->nCcalls after it.
void lua_call_enter(lua_State* L);
void lua_call_noyield(lua_State* L, lua_Value* func, int nresults);
// Starts a call. Returns 0 for a script function (the caller runs it), 1 when a native function
// has run and returned, 2 when a native function yielded by returning (see lua_yieldk): the
// interpreter must then return at once to the resume that entered it.
inline constexpr int LV_CALL_YIELDED = 2;
int lua_call_prepare(lua_State* L, lua_Value* func, int nresults);
// Fills the record of a native function's frame at func, its arguments up to top.
inline void lua_call_initcframe(lua_CallInfo* ci, lua_Value* func, lua_Value* top, int nresults) {
    ci->nresults = static_cast<int16_t>(nresults);
    ci->func = func;
    ci->top = top + LUA_MINSTACK;
    ci->callstatus = 0;
    ci->u.c.k = nullptr;
    ci->u.c.ctx = 0;
    ci->u.c.old_errfunc = 0;
}
// The frame of a native function about to be called at func (the caller made room on the stack).
inline lua_CallInfo* lua_call_nativeframe(lua_State* L, lua_Value* func, int nresults) {
    lua_CallInfo* ci = lv_nextci(L);
    lua_call_initcframe(ci, func, L->top, nresults);
    return ci;
}
int lua_call_post(lua_State* L, lua_CallInfo* ci, lua_Value* firstResult, int nres);
// Moves nres results at firstResult to res, as many as wanted (LUA_MULTRET: all, top after
// them; else missing ones nil, top after the wanted ones). 0 for LUA_MULTRET, else 1.
inline int lua_call_moveresults(lua_State* L, const lua_Value* firstResult, lua_Value* res, int nres, int wanted) {
    switch (wanted) {
    case 0: break;
    case 1:
        if (nres == 0) firstResult = lua_nilobject;
        lv_setobj(res, firstResult);
        break;
    case LUA_MULTRET:
        for (int i = 0; i < nres; i++) lv_setobj(res + i, firstResult + i);
        L->top = res + nres;
        return 0;
    default: {
        int i;
        if (wanted <= nres) {
            for (i = 0; i < wanted; i++) lv_setobj(res + i, firstResult + i);
        } else {
            for (i = 0; i < nres; i++) lv_setobj(res + i, firstResult + i);
            for (; i < wanted; i++) lv_setnil(res + i);
        }
        break;
    }
    }
    L->top = res + wanted;
    return 1;
}
void lua_hook_run(lua_State* L, int event, int line);
void lua_stack_seterrorobj(lua_State* L, int errcode, lua_Value* oldtop);
int lua_parse_protected(lua_State* L, lua_InStream* z, const char* name, const char* mode);

extern "C" {
int lua_resume(lua_State* L, lua_State* from, int nargs);
int lua_yieldk(lua_State* L, int nresults, lua_KContext ctx, lua_KFunction k);
int lua_isyieldable(lua_State* L);
}
