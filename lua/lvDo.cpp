// Calls, errors, protected runs, hooks, protected loading and coroutines.
#include "lvDo.h"

#include "lvChunk.h"
#include "lua.h"

#include "lvDebug.h"
#include "lvFunc.h"
#include "lvGC.h"
#include "lvLex.h"
#include "lvOpcodes.h"
#include "lvParse.h"
#include "lvString.h"
#include "lvTM.h"
#include "lvVM.h"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Native stack guard. The call counter alone cannot protect the native stack: library
// functions keep 32 KiB string buffers on it, so 200 nested native calls can need several
// MiB, more than many threads have. Every nested call therefore also checks how much of the
// thread's stack is left. Below the soft limit the call raises "C stack overflow" once;
// deeper calls (a message handler running on top of the overflow) go on until the hard
// limit, where the error handling itself is abandoned with LUA_ERRERR.
struct NativeStack {
    uintptr_t soft = 0;       // 0: bounds not read yet
    uintptr_t hard = 0;
    uintptr_t raisedAt = 0;   // frame that raised the overflow still being handled, or 0
};
thread_local NativeStack t_stack;

void ReadStackBounds(NativeStack& s) {
    size_t size = 0;
    void* low = nullptr;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
    }
    if (low == nullptr || size == 0) {
        s.soft = s.hard = 1;   // unknown bounds: rely on the call counter
        return;
    }
    // The overflow is raised up to one nesting level (a 32 KiB buffer and the frames around it)
    // below the soft limit, and the message handler runs there and may nest a level of its own:
    // the room down to the hard limit holds both, whatever the frames' sizes; the rest is left
    // to the unwinding.
    size_t margin = size / 4 < (256u << 10) ? size / 4 : (256u << 10);
    s.soft = reinterpret_cast<uintptr_t>(low) + margin;
    s.hard = reinterpret_cast<uintptr_t>(low) + margin / 4;
}

// The calling thread's limits, read on its first nested call.
inline NativeStack& ThreadStack() {
    NativeStack& s = t_stack;
    if (s.soft == 0) ReadStackBounds(s);
    return s;
}

// Checks the native stack before a nested call; raises when too little is left.
inline void CheckNativeStack(lua_State* L) {
    NativeStack& s = ThreadStack();
    uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (sp >= s.soft) {
        s.raisedAt = 0;
        return;
    }
    if (s.raisedAt == 0 || sp > s.raisedAt) {
        s.raisedAt = sp;
        lua_debug_runerror(L, "C stack overflow");
    }
    if (sp < s.hard) lua_throw(L, LUA_ERRERR);
}


inline bool errorstatus(int s) { return s > LUA_YIELD; }

inline lua_Value* checkstackp(lua_State* L, int n, lua_Value* p) {
    if (L->stack_last - L->top <= n) {
        ptrdiff_t t = lv_savestack(L, p);
        lua_stack_grow(L, n);
        p = lv_restorestack(L, t);
    }
    return p;
}

lua_Value* adjust_varargs(lua_State* L, lua_Proto* p, int actual) {
    int nfixargs = p->numparams;
    lua_Value* fixed = L->top - actual;
    lua_Value* base = L->top;
    int i;
    for (i = 0; i < nfixargs && i < actual; i++) {
        lv_setobj(L->top++, fixed + i);
        lv_setnil(fixed + i);
    }
    for (; i < nfixargs; i++) lv_setnil(L->top++);
    return base;
}

void tryfuncTM(lua_State* L, lua_Value* func) {
    const lua_Value* tm = lua_tm_getbyobj(L, func, TM_CALL);
    if (!lv_isfunction(tm)) lua_debug_typeerror(L, func, "call");
    for (lua_Value* p = L->top; p > func; p--) lv_setobj(p, p - 1);
    L->top++;
    lv_setobj(func, tm);
}

void callhook(lua_State* L, lua_CallInfo* ci) {
    int hook = LUA_HOOKCALL;
    ci->u.l.savedpc++;   // hooks assume pc is already incremented
    if (lv_isLua(ci->previous) && (ci->previous->u.l.savedpc - 1)->op == OP_TAILCALL) {
        ci->callstatus |= CIST_TAIL;
        hook = LUA_HOOKTAILCALL;
    }
    lua_hook_run(L, hook, -1);
    ci->u.l.savedpc--;
}

// ---- coroutines ----------------------------------------------------------------------------

// A native function may yield by simply returning (no unwinding, which costs far more than the
// switch itself) when nothing but the interpreter lies between it and the resume: it was called
// by a call instruction of a script function (not from a continuation, a hook or another native
// function), and every script frame below it down to the thread's base was entered the same way,
// so the only native frames are resume (or its unroll), one interpreter activation and the call
// routine. The interpreter and unroll stop on the yielded status; the resume then finds exactly
// the state a thrown yield leaves.
bool yieldbyreturn(lua_State* L, lua_CallInfo* ci) {
    if (!L->allowhook || ci->u.c.k != nullptr) return false;
    constexpr int kMaxDepth = 32;   // deeper chains take the general path
    lua_CallInfo* p = ci->previous;
    for (int depth = 0; depth < kMaxDepth; depth++) {
        if (p == &L->base_ci) return depth > 0;
        if (!lv_isLua(p)) return false;
        lua_OpCode op = static_cast<lua_OpCode>((p->u.l.savedpc - 1)->op);
        if (op != OP_CALL && op != OP_TAILCALL) return false;
        p = p->previous;
    }
    return false;
}

[[noreturn]] void resume_error(lua_State* L, const char* msg, lua_Value* firstArg) {
    L->top = firstArg;
    lv_setsvalue(L->top, lua_str_new(L, msg));
    lua_stack_inctop(L);
    lua_throw(L, -1);
}

void finishCcall(lua_State* L, int status) {
    lua_CallInfo* ci = L->ci;
    if (ci->callstatus & CIST_YPCALL) {
        ci->callstatus &= static_cast<uint8_t>(~CIST_YPCALL);
        L->errfunc = ci->u.c.old_errfunc;
    }
    if (ci->nresults == LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top;
    int n;
    if (ci->u.c.k != nullptr) {
        n = (*ci->u.c.k)(L, status, ci->u.c.ctx);
        if (L->status == LUA_YIELD) return;   // cannot happen (see yieldbyreturn); be safe
    } else
        n = static_cast<int>(L->top - (ci->func + 1));   // no continuation: pass everything on
    lua_call_post(L, ci, L->top - n, n);
}

void unroll(lua_State* L, void* ud) {
    if (ud != nullptr) finishCcall(L, *static_cast<int*>(ud));
    while (L->ci != &L->base_ci && L->status != LUA_YIELD) {
        if (!lv_isLua(L->ci)) {
            finishCcall(L, LUA_YIELD);
        } else {
            lua_vm_finishop(L);
            lua_vm_execute(L);
        }
    }
}

lua_CallInfo* findpcall(lua_State* L) {
    for (lua_CallInfo* ci = L->ci; ci != nullptr; ci = ci->previous)
        if (ci->callstatus & CIST_YPCALL) return ci;
    return nullptr;
}

int recover(lua_State* L, int status) {
    lua_CallInfo* ci = findpcall(L);
    if (ci == nullptr) return 0;
    lua_Value* oldtop = lv_restorestack(L, ci->extra);
    lua_func_close(L, oldtop);
    lua_stack_seterrorobj(L, status, oldtop);
    L->ci = ci;
    L->allowhook = ci->callstatus & CIST_OAH;
    L->nny = 0;
    lua_stack_shrink(L);
    L->errfunc = ci->u.c.old_errfunc;
    return 1;
}

// The rest of a resume once the run of the coroutine stopped with status: an error that a
// yieldable protected call inside it catches is recovered and the coroutine runs on (which
// may end in a yield by return too); an error none catches kills it, its error object on top.
int endresume(lua_State* L, int status) {
    if (status == LUA_OK && L->status == LUA_YIELD) status = LUA_YIELD;   // yielded by returning
    while (errorstatus(status) && recover(L, status)) {
        status = lua_run_protected(L, unroll, &status);
        if (status == LUA_OK && L->status == LUA_YIELD) status = LUA_YIELD;
    }
    if (errorstatus(status)) {
        L->status = static_cast<uint8_t>(status);   // dead
        lua_stack_seterrorobj(L, status, L->top);
        L->ci->top = L->top;
    }
    return status;
}

void resume(lua_State* L, void* ud) {
    int n = *static_cast<int*>(ud);
    lua_Value* firstArg = L->top - n;
    lua_CallInfo* ci = L->ci;
    if (L->nCcalls >= LUAI_MAXCCALLS) resume_error(L, "C stack overflow", firstArg);
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < ThreadStack().soft)
        resume_error(L, "C stack overflow", firstArg);
    if (L->status == LUA_OK) {
        if (ci != &L->base_ci) resume_error(L, "cannot resume non-suspended coroutine", firstArg);
        if (!lua_call_prepare(L, firstArg - 1, LUA_MULTRET)) lua_vm_execute(L);
    } else if (L->status != LUA_YIELD) {
        resume_error(L, "cannot resume dead coroutine", firstArg);
    } else {
        L->status = LUA_OK;
        ci->func = lv_restorestack(L, ci->extra);
        if (lv_isLua(ci)) {
            lua_vm_execute(L);   // a hook yielded inside a script function
        } else {
            if (ci->u.c.k != nullptr) {
                n = (*ci->u.c.k)(L, LUA_YIELD, ci->u.c.ctx);
                if (L->status == LUA_YIELD) return;   // cannot happen (see yieldbyreturn); be safe
                firstArg = L->top - n;
            }
            // without a continuation the resume's values are the native function's results
            lua_call_post(L, ci, firstArg, n);
        }
        unroll(L, nullptr);
    }
}

// ---- protected loading -----------------------------------------------------------------------

struct SParser {
    lua_InStream* z;
    lua_TokenBuffer buff;
    lua_ParseLists dyd;
    const char* mode;
    const char* name;
};

void checkmode(lua_State* L, const char* mode, const char* x) {
    if (mode != nullptr && std::strchr(mode, x[0]) == nullptr) {
        lua_obj_pushfstring(L, "attempt to load a %s chunk (mode is '%s')", x, mode);
        lua_throw(L, LUA_ERRSYNTAX);
    }
}

void f_parser(lua_State* L, void* ud) {
    SParser* p = static_cast<SParser*>(ud);
    int c = lua_zio_getc(p->z);
    lua_LClosure* cl;
    if (c == 0x1B) {   // first byte of the precompiled-chunk signature
        checkmode(L, p->mode, "binary");
        cl = lua_undump_chunk(L, p->z, p->name);
    } else {
        checkmode(L, p->mode, "text");
        cl = lua_parse_chunk(L, p->z, &p->buff, &p->dyd, p->name, c);
    }
    lua_func_initupvals(L, cl);
}

}  // namespace

// ---- errors ----------------------------------------------------------------------------------

void lua_stack_seterrorobj(lua_State* L, int errcode, lua_Value* oldtop) {
    switch (errcode) {
    case LUA_ERRMEM: lv_setsvalue(oldtop, G(L)->memerrmsg); break;
    case LUA_ERRERR: lv_setsvalue(oldtop, lv_newliteral(L, "error in error handling")); break;
    default: lv_setobj(oldtop, L->top - 1); break;
    }
    L->top = oldtop + 1;
}

[[noreturn]] void lua_throw(lua_State* L, int status) {
    if (L->errorJmp != nullptr) {
        L->errorJmp->status = status;
        throw lua_Throw{};
    }
    lua_GlobalState* g = G(L);
    L->status = static_cast<uint8_t>(status);   // no recovery point: the thread is dead
    L->overflowing = 0;
    if (g->mainthread->errorJmp != nullptr) {
        lv_setobj(g->mainthread->top++, L->top - 1);
        lua_throw(g->mainthread, status);
    }
    if (g->panic != nullptr) {
        lua_stack_seterrorobj(L, status, L->top);
        if (L->ci->top < L->top) L->ci->top = L->top;
        g->panic(L);
    }
    std::abort();
}

int lua_run_protected(lua_State* L, lua_PFunc f, void* ud) {
    uint16_t oldnCcalls = L->nCcalls;
    lua_LongJmp lj;
    lj.status = LUA_OK;
    lj.previous = L->errorJmp;
    L->errorJmp = &lj;
    try {
        (*f)(L, ud);
    } catch (const lua_Throw&) {
        if (lj.status == LUA_OK) lj.status = -1;
    } catch (...) {
        // A foreign exception from native code: turn it into a script error here rather than
        // let it cross script frames that would be left inconsistent.
        lj.status = LUA_ERRRUN;
        try {
            lv_setsvalue(L->top, lv_newliteral(L, "native exception"));
        } catch (...) {
            lv_setsvalue(L->top, G(L)->memerrmsg);
        }
        if (L->top < L->stack_last + LV_EXTRA_STACK - 1) L->top++;
    }
    if (lj.overflow) L->overflowing = 0;   // the overflow has unwound: shrinking may resume
    L->errorJmp = lj.previous;
    L->nCcalls = oldnCcalls;
    return lj.status;
}

int lua_call_protected(lua_State* L, lua_PFunc func, void* u, ptrdiff_t old_top, ptrdiff_t ef) {
    lua_CallInfo* old_ci = L->ci;
    uint8_t old_allowhooks = L->allowhook;
    uint16_t old_nny = L->nny;
    ptrdiff_t old_errfunc = L->errfunc;
    L->errfunc = ef;
    int status = lua_run_protected(L, func, u);
    if (status != LUA_OK) {
        lua_Value* oldtop = lv_restorestack(L, old_top);
        lua_func_close(L, oldtop);
        lua_stack_seterrorobj(L, status, oldtop);
        L->ci = old_ci;
        L->allowhook = old_allowhooks;
        L->nny = old_nny;
        lua_stack_shrink(L);
    }
    L->errfunc = old_errfunc;
    return status;
}

// ---- calls -----------------------------------------------------------------------------------

void lua_hook_run(lua_State* L, int event, int line) {
    lua_Hook hook = L->hook;
    if (hook != nullptr && L->allowhook) {
        lua_CallInfo* ci = L->ci;
        ptrdiff_t top = lv_savestack(L, L->top);
        ptrdiff_t ci_top = lv_savestack(L, ci->top);
        lua_Debug ar;
        std::memset(&ar, 0, sizeof ar);
        ar.event = event;
        ar.currentline = line;
        ar.i_ci = ci;
        lv_checkstack(L, LUA_MINSTACK);
        ci->top = L->top + LUA_MINSTACK;
        L->allowhook = 0;
        ci->callstatus |= CIST_HOOKED;
        (*hook)(L, &ar);
        L->allowhook = 1;
        ci->top = lv_restorestack(L, ci_top);
        L->top = lv_restorestack(L, top);
        ci->callstatus &= static_cast<uint8_t>(~CIST_HOOKED);
    }
}

namespace {

// Ends the call: the frame goes, the results move to its function's slot.
inline int endcall(lua_State* L, lua_CallInfo* ci, lua_Value* firstResult, int nres) {
    int wanted = ci->nresults;
    lua_Value* res = ci->func;
    L->ci = ci->previous;
    return lua_call_moveresults(L, firstResult, res, nres, wanted);
}

// The same after the return and line hooks' part, apart so that the usual end needs no stack frame.
[[gnu::noinline]] int endcall_hooked(lua_State* L, lua_CallInfo* ci, lua_Value* firstResult, int nres) {
    if (L->hookmask & LUA_MASKRET) {
        ptrdiff_t fr = lv_savestack(L, firstResult);
        lua_hook_run(L, LUA_HOOKRET, -1);
        firstResult = lv_restorestack(L, fr);
    }
    if (lv_isLua(ci->previous)) L->oldpc = ci->previous->u.l.savedpc;
    return endcall(L, ci, firstResult, nres);
}

}  // namespace

int lua_call_post(lua_State* L, lua_CallInfo* ci, lua_Value* firstResult, int nres) {
    if (L->hookmask & (LUA_MASKRET | LUA_MASKLINE)) return endcall_hooked(L, ci, firstResult, nres);
    return endcall(L, ci, firstResult, nres);
}

int lua_call_prepare(lua_State* L, lua_Value* func, int nresults) {
    lua_CFunction f;
    switch (lv_rawtt(func)) {
    case LV_CCL | LV_COLLECTABLE:
        f = lv_clCvalue(func)->f;
        goto Cfunc;
    case LV_LCF:
        f = lv_fvalue(func);
    Cfunc : {
        func = checkstackp(L, LUA_MINSTACK, func);
        lua_CallInfo* ci = lua_call_nativeframe(L, func, nresults);
        if (L->hookmask & LUA_MASKCALL) lua_hook_run(L, LUA_HOOKCALL, -1);
        int n = (*f)(L);
        if (L->status == LUA_YIELD) return LV_CALL_YIELDED;   // it yielded by returning
        lua_call_post(L, ci, L->top - n, n);
        return 1;
    }
    case LV_LCL | LV_COLLECTABLE: {
        lua_LClosure* cl = lv_clLvalue(func);
        lua_Proto* p = cl->p;
        lua_func_ensurexcode(L, p);
        int n = static_cast<int>(L->top - func) - 1;
        int fsize = p->maxstacksize;
        func = checkstackp(L, fsize, func);
        lua_Value* base;
        if (p->is_vararg) {
            base = adjust_varargs(L, p, n);
        } else {
            for (; n < p->numparams; n++) lv_setnil(L->top++);
            base = func + 1;
        }
        lua_CallInfo* ci = lv_nextci(L);
        ci->nresults = static_cast<int16_t>(nresults);
        ci->func = func;
        ci->u.l.base = base;
        L->top = ci->top = base + fsize;
        lv_startluaframe(ci, cl, p);
        ci->callstatus = CIST_LUA;
        if (L->hookmask & LUA_MASKCALL) callhook(L, ci);
        return 0;
    }
    default:
        func = checkstackp(L, 1, func);
        tryfuncTM(L, func);
        return lua_call_prepare(L, func, nresults);
    }
}

void lua_call_enter(lua_State* L) {
    if (++L->nCcalls >= LUAI_MAXCCALLS) {
        if (L->nCcalls == LUAI_MAXCCALLS)
            lua_debug_runerror(L, "C stack overflow");
        else if (L->nCcalls >= LUAI_MAXCCALLS + (LUAI_MAXCCALLS >> 3))
            lua_throw(L, LUA_ERRERR);   // the handler of the overflow overflowed too
        // in between the call goes on, so that the overflow error can be handled
    }
    CheckNativeStack(L);
}

void lua_call_func(lua_State* L, lua_Value* func, int nresults) {
    lua_call_enter(L);
    if (!lua_call_prepare(L, func, nresults)) lua_vm_execute(L);
    L->nCcalls--;
}

void lua_call_noyield(lua_State* L, lua_Value* func, int nresults) {
    L->nny++;
    lua_call_func(L, func, nresults);
    L->nny--;
}

int lua_parse_protected(lua_State* L, lua_InStream* z, const char* name, const char* mode) {
    SParser p;
    p.z = z;
    p.name = name;
    p.mode = mode;
    L->nny++;
    int status = lua_call_protected(L, f_parser, &p, lv_savestack(L, L->top), L->errfunc);
    lua_buf_free(L, &p.buff);
    lua_parse_freelists(L, &p.dyd);
    L->nny--;
    return status;
}

// ---- coroutines ------------------------------------------------------------------------------

int lua_resume(lua_State* L, lua_State* from, int nargs) {
    uint16_t oldnny = L->nny;
    uint16_t oldnCcalls = L->nCcalls;
    L->nCcalls = (from != nullptr) ? static_cast<uint16_t>(from->nCcalls + 1) : 1;
    L->nny = 0;
    L->plainyield = 0;
    int status = lua_run_protected(L, resume, &nargs);
    if (status == -1) {
        // Refused before running: the thread is unchanged. It may be running (a resume of the
        // main thread or of a coroutine further down), so its call count must survive too.
        L->nny = oldnny;
        L->nCcalls = oldnCcalls;
        return LUA_ERRRUN;
    }
    status = endresume(L, status);
    L->nny = oldnny;
    L->nCcalls--;
    return status;
}

int lua_isyieldable(lua_State* L) {
    return L->nny == 0;
}

int lua_yieldk(lua_State* L, int nresults, lua_KContext ctx, lua_KFunction k) {
    lua_CallInfo* ci = L->ci;
    if (L->nny > 0) {
        if (L != G(L)->mainthread)
            lua_debug_runerror(L, "attempt to yield across a C-call boundary");
        else
            lua_debug_runerror(L, "attempt to yield from outside a coroutine");
    }
    L->status = LUA_YIELD;
    ci->extra = lv_savestack(L, ci->func);
    if (lv_isLua(ci)) return 0;   // inside a hook: the interpreter stops on return
    bool byreturn = yieldbyreturn(L, ci);
    ci->u.c.k = k;
    if (k != nullptr) ci->u.c.ctx = ctx;
    ci->func = L->top - nresults - 1;
    if (byreturn) {
        L->plainyield = lv_restorestack(L, ci->extra) == ci->func ? LV_YIELD_INPLACE : LV_YIELD_BYRETURN;
        L->resumeci = ci->previous;
        L->resumepc = ci->previous->u.l.savedpc;
        return 0;
    }
    lua_throw(L, LUA_YIELD);
}

// ---- coroutines run in their resumer's activation ------------------------------------------------

lua_State* lua_co_leave(lua_InlineRun* run, int status) {
    lua_State* co = run->cur;
    lua_State* L = lv_detachinline(run, co);
    // the resume function's results, as it returns them after lua_resume
    lua_CallInfo* rci = L->ci;
    int n;
    if (!errorstatus(status)) {
        int nres = static_cast<int>(co->top - (co->ci->func + 1));
        if (L->stack_last - L->top > nres + 1 || lua_checkstack(L, nres + 1)) {
            lv_setbval(L->top, 1);
            for (int i = 0; i < nres; i++) lv_setobj(L->top + 1 + i, co->top - nres + i);
            L->top += nres + 1;
            n = nres + 1;
        } else {
            lv_setbval(L->top++, 0);
            lua_pushliteral(L, "too many results to resume");
            n = 2;
        }
        co->top -= nres;
    } else {
        lv_setbval(L->top, 0);
        lv_setobj(L->top + 1, co->top - 1);
        L->top += 2;
        co->top--;
        n = 2;
    }
    int wanted = rci->nresults;
    lua_call_post(L, rci, L->top - n, n);
    if (wanted >= 0) L->top = L->ci->top;   // the call instruction's own end
    return L;
}

namespace {

// An error caught from the thread running so (status): what lua_resume does after its
// protected run, then back to the resumer.
void caughtinline(lua_InlineRun* run, int status) {
    lua_State* co = run->cur;
    if (run->lj.overflow) {   // the overflow has unwound
        co->overflowing = 0;
        run->lj.overflow = false;
    }
    co->nCcalls = static_cast<uint16_t>(co->inliner->nCcalls + 1);   // as the protected run restores it
    co->errorJmp = nullptr;   // its protected run has ended, as in lua_resume
    status = endresume(co, status);
    lua_co_leave(run, status);
}

}  // namespace

void lua_co_abandon(lua_InlineRun* run) {
    for (lua_State* co = run->cur; co != run->entry; ) {
        lua_State* next = co->inliner;
        co->inliner = nullptr;
        co->errorJmp = nullptr;
        co->nny = co->inlinenny;
        co->status = LUA_ERRRUN;
        co = next;
    }
    run->cur = run->entry;
}


void lua_co_recover(lua_InlineRun* run, int status) {
    if (status == LV_CO_FOREIGN) {
        // a foreign exception from native code: the thread's script error, as lua_run_protected
        // makes it
        lua_State* co = run->cur;
        try {
            lv_setsvalue(co->top, lv_newliteral(co, "native exception"));
        } catch (...) {
            lv_setsvalue(co->top, G(co)->memerrmsg);
        }
        if (co->top < co->stack_last + LV_EXTRA_STACK - 1) co->top++;
        status = LUA_ERRRUN;
    }
    caughtinline(run, status);
}
