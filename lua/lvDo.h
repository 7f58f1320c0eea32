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

// The private exception type of script errors. The status travels in the recovery point
// (lua_LongJmp), which belongs to the innermost protected run, exactly the frame that the
// innermost matching catch belongs to.
struct lua_Throw {};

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
// Coroutines resumed from a script run on in the resumer's interpreter activation: a resume
// of a coroutine that yielded by returning (plainyield) switches the loop to its thread, and
// its next yield, its end or its death switches back, each time with exactly the frames and
// values a resume through lua_resume would leave. One record per activation of the interpreter
// (lua_vm_execute) holds the thread running in it and the recovery point of every thread
// running so, whose errors it catches as lua_resume's protected run would.
struct lua_InlineRun {
    lua_State* entry;   // the thread the activation was entered for
    lua_State* cur;     // the thread it runs now
    lua_LongJmp lj;
};
// The running co, so, has yielded (LUA_YIELD), returned from its body (LUA_OK) or died (an
// error status, its error object on top): its resumer gets the resume's results and runs again.
lua_State* lua_co_leave(lua_InlineRun* run, int status);
// The resume functions of the coroutine library, which the interpreter recognises.
int lua_base_resume(lua_State* L);
int lua_base_yield(lua_State* L);
// math.sqrt, which the interpreter works out itself for a float argument when no hook watches.
int lua_mathlib_sqrt(lua_State* L);
// The activation caught an exception. When it was a script error of the thread running in it
// (lua_LongJmp status), the activation recovers that thread as lua_resume would: it dies (or a
// protected call inside it recovers it, or it yielded by raising) and its resumer runs again
// (run->cur), with the status given here. LV_CO_FOREIGN stands for a foreign exception from
// that thread's native code, which becomes its script error. Any other exception passes on,
// after the threads running in the activation are abandoned (they die).
inline constexpr int LV_CO_FOREIGN = -2;
void lua_co_recover(lua_InlineRun* run, int status);
void lua_co_abandon(lua_InlineRun* run);

// The running co leaves its activation: what lua_resume restores of it.
inline lua_State* lv_detachinline(lua_InlineRun* run, lua_State* co) {
    lua_State* L = co->inliner;
    co->inliner = nullptr;
    co->errorJmp = nullptr;
    co->nny = co->inlinenny;
    co->nCcalls = L->nCcalls;
    run->cur = L;
    return L;
}

// Byte distances between stack slots (no division by the slot size), and a slot so far on.
inline ptrdiff_t lv_bytesbetween(const lua_Value* from, const lua_Value* to) {
    return reinterpret_cast<const char*>(to) - reinterpret_cast<const char*>(from);
}
inline lua_Value* lv_atbytes(lua_Value* from, ptrdiff_t n) {
    return reinterpret_cast<lua_Value*>(reinterpret_cast<char*>(from) + n);
}

// plainyield's values: the native function yielded by returning, and its frame's function slot
// is still where it was called (so its results go there) or not.
inline constexpr uint8_t LV_YIELD_BYRETURN = 1;
inline constexpr uint8_t LV_YIELD_INPLACE = 2;

// The resume at func (the resume function, the thread, its arguments up to top; wanted results)
// made in place: the coroutine, now running, and its current frame in *ci; or null, *ci as it
// was, when the general call must make it.
[[gnu::always_inline]] inline lua_State* lua_co_resumeinline(lua_InlineRun* run, lua_State* L, lua_Value* func, lua_Value* top,
                                                             int wanted, lua_CallInfo** ci, const lua_XInstr** pc) {
    lua_Value* args = func + 2;
    if (args > top || !lv_isthread(func + 1)) return nullptr;   // the library function reports it
    lua_State* co = lv_thvalue(func + 1);
    // Its state and the frame records in its block (lv_threadci) are read next: ask for their
    // lines at once rather than one after the other as the pointers lead there.
    __builtin_prefetch(reinterpret_cast<const char*>(co) + 64);
    for (size_t off = 0; off < sizeof(lua_CallInfo) * LV_THREADCI; off += 64)
        __builtin_prefetch(reinterpret_cast<const char*>(lv_threadci(co)) + off);
    __builtin_prefetch(reinterpret_cast<const char*>(lv_threadci(co) + LV_THREADCI) - 1);
    // only a coroutine whose frames are all script calls, with no hook to serve on either side,
    // within the native call depth (the resume body's own checks raise beyond it) and with
    // room on both stacks as the call and the resume would make it
    if (co->status != LUA_YIELD || !co->plainyield || (co->hookmask | L->hookmask) != 0 || co == L) return nullptr;
    // the values go to the top of its stack, and its frame's registers lie below
    __builtin_prefetch(co->top);
    __builtin_prefetch(reinterpret_cast<const char*>(co->top) - 64);
    // (the yield's frame left LUA_MINSTACK slots above what it yielded, so fewer arguments fit)
    const ptrdiff_t argbytes = lv_bytesbetween(args, top);
    constexpr ptrdiff_t kMinRoom = LUA_MINSTACK * static_cast<ptrdiff_t>(sizeof(lua_Value));
    if (L->nCcalls + 1 >= LUAI_MAXCCALLS || (argbytes > kMinRoom && lv_bytesbetween(co->top, co->stack_last) <= argbytes) ||
        lv_bytesbetween(top, L->stack_last) <= kMinRoom)
        return nullptr;
    // the resume's own frame, as the call makes it
    lua_CallInfo* lci = L->ci;
    lua_CallInfo* rci = lci->next != nullptr ? lci->next : lua_state_extendci(L);
    L->ci = rci;
    lua_call_initcframe(rci, func, top, wanted);
    L->top = args;
    // From here on nothing raises until the coroutine runs. The native function that yielded
    // returns the arguments, as after lua_resume: into its function's slot, as many as its call
    // wants; the call instruction then resets the top for a fixed count.
    lua_CallInfo* yci = co->ci;
    // (in place: every yield the interpreter made itself)
    lua_Value* res = __builtin_expect(co->plainyield == LV_YIELD_INPLACE, 1) ? yci->func : lv_restorestack(co, yci->extra);
    const int yieldwanted = yci->nresults;
    lua_CallInfo* cci = co->resumeci;
    co->ci = cci;
    if (__builtin_expect(yieldwanted == 1, 1)) {   // v = coroutine.yield(...): no loop for one value
        co->top = cci->top;
        if (args < top)
            lv_setobj(res, args);
        else
            lv_setnil(res);
    } else {
        lua_Value* end = res + yieldwanted;
        if (yieldwanted < 0) {
            end = lv_atbytes(res, argbytes);
            co->top = end;
        } else {
            co->top = cci->top;
        }
        for (const lua_Value* a = args; res < end; res++, a++) {
            if (a < top)
                lv_setobj(res, a);
            else
                lv_setnil(res);
        }
    }
    co->inlinenny = co->nny;
    co->nny = 0;
    co->nCcalls = static_cast<uint16_t>(L->nCcalls + 1);
    co->errorJmp = &run->lj;
    co->inliner = L;
    co->inlinerci = rci;
    co->inlinerframe = lci;
    co->inlinerpc = *pc;
    co->status = LUA_OK;
    co->plainyield = 0;
    run->cur = co;
    *ci = cci;
    *pc = co->resumepc;
    return co;
}

// The yield at func of the thread running so (the yield function, its values up to top; wanted
// results): the thread suspended as lua_yieldk leaves it, and its resumer, now running, with its
// current frame in *ci; or null, *ci as it was, when the general call must make it.
[[gnu::always_inline]] inline lua_State* lua_co_yieldinline(lua_InlineRun* run, lua_State* co, lua_Value* func, lua_Value* top,
                                                            int wanted, lua_CallInfo** ci, const lua_XInstr** pc) {
    lua_State* L = co->inliner;
    const lua_Value* vals = func + 1;
    const ptrdiff_t valbytes = lv_bytesbetween(vals, top);
    if (co->nny != 0 || !co->allowhook || (co->hookmask | L->hookmask) != 0 ||
        lv_bytesbetween(top, co->stack_last) <= LUA_MINSTACK * static_cast<ptrdiff_t>(sizeof(lua_Value)) ||
        lv_bytesbetween(L->top, L->stack_last) <= valbytes + static_cast<ptrdiff_t>(sizeof(lua_Value)))
        return nullptr;
    // the yield's frame, as the call makes it and lua_yieldk leaves it (its values above func)
    lua_CallInfo* cci = co->ci;
    lua_CallInfo* yci = cci->next != nullptr ? cci->next : lua_state_extendci(co);
    co->resumeci = cci;
    co->resumepc = *pc;
    co->ci = yci;
    lua_call_initcframe(yci, func, top, wanted);
    yci->extra = lv_savestack(co, func);
    co->status = LUA_YIELD;
    co->plainyield = LV_YIELD_INPLACE;
    co->top = func + 1;
    lv_detachinline(run, co);
    // true and the values are the resume's results, as many as its call wants; the call
    // instruction then resets the top for a fixed count
    lua_CallInfo* rci = co->inlinerci;
    lua_Value* res = rci->func;
    const int rw = rci->nresults;
    lua_CallInfo* lci = co->inlinerframe;
    L->ci = lci;
    if (__builtin_expect(rw == 2, 1)) {   // local ok, v = coroutine.resume(...): no loop for one value
        L->top = lci->top;
        lv_setbval(res, 1);
        if (vals < top)
            lv_setobj(res + 1, vals);
        else
            lv_setnil(res + 1);
    } else {
        lua_Value* end = res + rw;
        if (rw < 0) {
            end = lv_atbytes(res + 1, valbytes);
            L->top = end;
        } else {
            L->top = lci->top;
        }
        if (rw != 0) lv_setbval(res, 1);
        for (res++; res < end; res++, vals++) {
            if (vals < top)
                lv_setobj(res, vals);
            else
                lv_setnil(res);
        }
    }
    *ci = lci;
    *pc = co->inlinerpc;
    return L;
}


void lua_hook_run(lua_State* L, int event, int line);
void lua_stack_seterrorobj(lua_State* L, int errcode, lua_Value* oldtop);
int lua_parse_protected(lua_State* L, lua_InStream* z, const char* name, const char* mode);

extern "C" {
int lua_resume(lua_State* L, lua_State* from, int nargs);
int lua_yieldk(lua_State* L, int nresults, lua_KContext ctx, lua_KFunction k);
int lua_isyieldable(lua_State* L);
}
