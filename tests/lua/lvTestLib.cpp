/*
 * Gives tests a VM state on a controllable allocator, script-visible base and coroutine functions,
 * and runners that turn a script's outcome into text. lvTestOpen makes the state and registers the
 * functions, lvTestRun executes chunks on it, and print text gathers in one process-wide buffer
 * until lvTestTakeOutput empties it. A fuzz run sets its budget and collector stress on the open
 * state first, then hands it to lvTestRunAndClose. The budget hook reports through lvTestFatal,
 * which pcall and resume read, and both that hook and the allocator can lower the state's gcstress
 * level.
 */
#include "lvTestLib.h"

#include "lua/lvDebug.h"
#include "lua/lua.h"
#include "lua/lvDo.h"
#include "lua/lvGC.h"
#include "lua/lvNumber.h"
#include "lua/lvString.h"
#include "lua/lvTable.h"
#include "lua/lvVM.h"

#include <cstdio>
#include <cstdlib>

bool lvTestFatal = false;

namespace {

std::string g_output;

inline lua_Value* arg(lua_State* L, int i) { return L->ci->func + i; }
inline int nargs(lua_State* L) { return lvTestTop(L); }

// v must not point into L's own stack: lv_checkstack may move that stack before the copy, so
// callers pass the address of a local.
void push(lua_State* L, const lua_Value* v) {
    lv_checkstack(L, 1);
    lv_setobj(L->top, v);
    L->top++;
}
void pushbool(lua_State* L, bool b) {
    lv_checkstack(L, 1);
    lv_setbval(L->top, b);
    L->top++;
}
void pushlstr(lua_State* L, const std::string& s) {
    lv_checkstack(L, 1);
    lv_setsvalue(L->top, lua_str_newlstr(L, s.data(), s.size()));
    L->top++;
}

[[noreturn]] void raise(lua_State* L, const char* msg) {
    lua_debug_runerror(L, "%s", msg);
}

// Moves n values from the top of `from` to the top of `to`.
void xmove(lua_State* from, lua_State* to, int n) {
    lv_checkstack(to, n);
    // i = 0 takes the deepest of the n values, so they arrive in their original order.
    for (int i = 0; i < n; i++) {
        lv_setobj(to->top, from->top - n + i);
        to->top++;
    }
    from->top -= n;
}

int b_print(lua_State* L) {
    int n = nargs(L);
    for (int i = 1; i <= n; i++) {
        if (i > 1) g_output += "\t";
        g_output += lvTestToString(L, arg(L, i));
    }
    g_output += "\n";
    return 0;
}

int b_tostring(lua_State* L) {
    if (nargs(L) < 1) raise(L, "bad argument #1 to 'tostring' (value expected)");
    pushlstr(L, lvTestToString(L, arg(L, 1)));
    return 1;
}

int b_type(lua_State* L) {
    if (nargs(L) < 1) raise(L, "bad argument #1 to 'type' (value expected)");
    lv_pushstring(L, lv_objtypename(arg(L, 1)));
    return 1;
}

// error(msg [, level]): a string message gets the position of the function at `level`.
int b_error(lua_State* L) {
    // Level 1 is the function that called error. A second argument that is not an integer value
    // leaves it at 1, and level 0 adds no position.
    int level = 1;
    if (nargs(L) >= 2 && lv_isinteger(arg(L, 2))) level = static_cast<int>(lv_ival(arg(L, 2)));
    lua_Value msg;
    if (nargs(L) >= 1)
        lv_setobj(&msg, arg(L, 1));
    else
        lv_setnil(&msg);
    push(L, &msg);
    if (lv_isstring(&msg) && level > 0) {
        lua_Debug ar;
        if (lua_getstack(L, level, &ar)) {
            lua_getinfo(L, "Sl", &ar);
            if (ar.currentline > 0) {
                std::string s = std::string(ar.short_src) + ":" + std::to_string(ar.currentline) + ": " +
                                std::string(lv_svalue(&msg), lv_vslen(&msg));
                L->top--;
                pushlstr(L, s);
            }
        }
    }
    lua_debug_errormsg(L);
}

// pcall(f, ...): true and the results, or false and the error object.
int b_pcall(lua_State* L) {
    int n = nargs(L);
    if (n < 1) raise(L, "bad argument #1 to 'pcall' (value expected)");
    int status = lv_pcall(L, n - 1, LUA_MULTRET);
    if (status != LUA_OK && lvTestFatal) lua_throw(L, status);
    lv_checkstack(L, 1);
    lua_Value* first = arg(L, 1);
    // Goes from the top down so no value is overwritten before it is copied. Two results in slots
    // 1 and 2 move to 2 and 3, the status takes slot 1, and three values are returned.
    for (lua_Value* p = L->top; p > first; p--) lv_setobj(p, p - 1);
    L->top++;
    lv_setbval(first, status == LUA_OK);
    return nargs(L);
}

int b_setmetatable(lua_State* L) {
    if (nargs(L) < 2 || !lv_istable(arg(L, 1))) raise(L, "bad argument to 'setmetatable'");
    lua_Table* t = lv_hvalue(arg(L, 1));
    // Anything but a table as second argument clears the metatable.
    lua_Table* mt = lv_istable(arg(L, 2)) ? lv_hvalue(arg(L, 2)) : nullptr;
    t->metatable = mt;
    if (mt != nullptr) {
        // An incremental collection may have marked t already; the barrier keeps mt from being
        // missed and freed while t refers to it.
        lua_gc_objbarrier(L, t, mt);
        lua_gc_checkfinalizer(L, t, mt);
    }
    L->top = arg(L, 2);
    return 1;
}

// Tables and full userdata carry their own metatable, while other types share one per type in the
// global state. A __metatable field is not consulted.
int b_getmetatable(lua_State* L) {
    lua_Table* mt = nullptr;
    if (nargs(L) >= 1) {
        const lua_Value* o = arg(L, 1);
        if (lv_istable(o))
            mt = lv_hvalue(o)->metatable;
        else if (lv_isfulluserdata(o))
            mt = lv_uvalue(o)->metatable;
        else
            mt = G(L)->mt[lv_ttnov(o)];
    }
    lv_checkstack(L, 1);
    if (mt)
        lv_sethvalue(L->top, mt);
    else
        lv_setnil(L->top);
    L->top++;
    return 1;
}

int b_rawequal(lua_State* L) {
    pushbool(L, lv_rawequalobj(arg(L, 1), arg(L, 2)));
    return 1;
}

int b_next(lua_State* L) {
    if (!lv_istable(arg(L, 1))) raise(L, "bad argument #1 to 'next' (table expected)");
    if (nargs(L) < 2) {
        lv_setnil(L->top);
        L->top++;
    }
    // Drops extra arguments so the key is the top value. lua_table_next replaces it with the next
    // key and writes the value into the slot above, so that slot is reserved first. A nil key
    // starts the traversal.
    L->top = arg(L, 2) + 1;
    lv_checkstack(L, 1);
    if (lua_table_next(L, lv_hvalue(arg(L, 1)), arg(L, 2))) {
        L->top = arg(L, 2) + 2;
        return 2;
    }
    lv_setnil(L->top);
    L->top++;
    return 1;
}

int b_pairs(lua_State* L) {
    // Copied to a local because each push may move the stack. The results are the iterator, the
    // table and a nil start key; a __pairs metamethod is not looked up.
    lua_Value t;
    lv_setobj(&t, arg(L, 1));
    lua_Value f;
    lv_setfvalue(&f, b_next);
    push(L, &f);
    push(L, &t);
    lv_checkstack(L, 1);
    lv_setnil(L->top);
    L->top++;
    return 3;
}

int b_select(lua_State* L) {
    // n includes the selector itself, so select('#', 'a', 'b') has n = 3 and answers 2.
    int n = nargs(L);
    if (lv_isstring(arg(L, 1)) && lv_svalue(arg(L, 1))[0] == '#') {
        lv_pushinteger(L, n - 1);
        return 1;
    }
    lua_Integer i;
    if (!lua_vm_tointeger(arg(L, 1), &i, LV_F2I_FLOOR)) raise(L, "bad argument #1 to 'select' (number expected)");
    // A negative index counts from the end: select(-1, 'a', 'b') has n = 3, giving i = 2 and one
    // result, the top value 'b'.
    if (i < 0)
        i = n + i;
    else if (i > n - 1)
        i = n - 1;
    if (i < 1) raise(L, "bad argument #1 to 'select' (index out of range)");
    return n - static_cast<int>(i);
}

int b_collectgarbage(lua_State* L) {
    std::string opt = nargs(L) >= 1 && lv_isstring(arg(L, 1)) ? lv_svalue(arg(L, 1)) : "collect";
    lua_GlobalState* g = G(L);
    if (opt == "collect") {
        lua_gc_full(L, 0);
    } else if (opt == "count") {
        lv_checkstack(L, 1);
        lv_setfltval(L->top, static_cast<double>(g->totalbytes + g->GCdebt) / 1024.0);
        L->top++;
        return 1;
    } else if (opt == "step") {
        lua_state_setdebt(g, 1);
        lua_gc_step(L);
    } else if (opt == "stop") {
        g->gcrunning = 0;
    } else if (opt == "restart") {
        // Clearing the debt first keeps growth made while stopped from counting as overdue work.
        lua_state_setdebt(g, 0);
        g->gcrunning = 1;
    } else if (opt == "setpause" || opt == "setstepmul") {
        // as the base library: an integer setting, the old value back
        if (nargs(L) < 2 || !lv_isinteger(arg(L, 2))) raise(L, "bad argument #2 to 'collectgarbage'");
        lua_Integer v = lv_ival(arg(L, 2));
        if (v < 0 || v > INT32_MAX) raise(L, "bad argument #2 to 'collectgarbage'");
        int32_t& field = opt == "setpause" ? g->gcpause : g->gcstepmul;
        lua_Integer old = field;
        // Step multipliers under 40 are raised: setting 10 stores 40, while the caller gets the
        // previous value.
        field = static_cast<int32_t>(opt == "setstepmul" && v < 40 ? 40 : v);
        lv_pushinteger(L, old);
        return 1;
    } else {
        raise(L, "bad option to 'collectgarbage'");
    }
    lv_pushinteger(L, 0);
    return 1;
}

lua_State* getco(lua_State* L) {
    if (!lv_isthread(arg(L, 1))) raise(L, "bad argument #1 (coroutine expected)");
    return lv_thvalue(arg(L, 1));
}

int coro_create(lua_State* L) {
    if (!lv_isfunction(arg(L, 1))) raise(L, "bad argument #1 to 'create' (function expected)");
    lua_Value f;
    lv_setobj(&f, arg(L, 1));
    lua_State* co = lua_newthread(L);
    push(co, &f);
    return 1;
}

// Resumes co with n arguments from L's top; returns the result count or -1 (message on L's top).
int auxresume(lua_State* L, lua_State* co, int n) {
    // A finished coroutine has status LUA_OK, sits in its base frame and holds no values. One not
    // yet started still has its function there, so the last test tells them apart.
    if (co->status == LUA_OK && co->ci == &co->base_ci && co->top == co->ci->func + 1) {
        lv_pushstring(L, "cannot resume dead coroutine");
        return -1;
    }
    xmove(L, co, n);
    int status = lua_resume(co, L, n);
    if (status == LUA_OK || status == LUA_YIELD) {
        int nres = static_cast<int>(co->top - (co->ci->func + 1));
        xmove(co, L, nres);
        return nres;
    }
    xmove(co, L, 1);
    return -1;
}

int coro_resume(lua_State* L) {
    lua_State* co = getco(L);
    int r = auxresume(L, co, nargs(L) - 1);
    if (r < 0 && lvTestFatal) lua_debug_errormsg(L);
    if (r < 0) {
        lua_Value msg;
        lv_setobj(&msg, L->top - 1);
        L->top--;
        pushbool(L, false);
        push(L, &msg);
        return 2;
    }
    // true before the r results
    lv_checkstack(L, 1);
    // Shifts from the top down, then fills the gap: with r = 2 both values move up one slot, true
    // lands below them and 3 is returned. With r = 0 the loop does nothing and true is the whole
    // result.
    for (lua_Value* p = L->top; p > L->top - r; p--) lv_setobj(p, p - 1);
    lv_setbval(L->top - r, 1);
    L->top++;
    return r + 1;
}

int coro_yield(lua_State* L) {
    return lua_yield(L, nargs(L));
}

int coro_status(lua_State* L) {
    lua_State* co = getco(L);
    const char* s;
    if (L == co) {
        s = "running";
    } else {
        switch (co->status) {
        case LUA_YIELD: s = "suspended"; break;
        case LUA_OK:
            // With status LUA_OK, a frame above the base one means the thread is active and has
            // resumed another. In the base frame, an empty stack means finished and a remaining
            // function means not started.
            if (co->ci != &co->base_ci)
                s = "normal";
            else if (co->top == co->ci->func + 1)
                s = "dead";
            else
                s = "suspended";
            break;
        default: s = "dead";
        }
    }
    lv_pushstring(L, s);
    return 1;
}

int coro_isyieldable(lua_State* L) {
    pushbool(L, lua_isyieldable(L));
    return 1;
}

int coro_running(lua_State* L) {
    lv_checkstack(L, 2);
    lv_setthvalue(L->top, L);
    L->top++;
    pushbool(L, L == G(L)->mainthread);
    return 2;
}

// callnative(f, ...): calls f through the native call path (counts as a native call level and
// forbids yields), returning its results.
int b_callnative(lua_State* L) {
    int n = nargs(L);
    // The results replace f from slot 1 on, so the frame's value count is the result count.
    lua_call_noyield(L, arg(L, 1), LUA_MULTRET);
    (void)n;
    return nargs(L);
}

void setfield(lua_State* L, lua_Table* t, const char* name, lua_CFunction f) {
    lv_pushstring(L, name);
    lua_Value fv;
    lv_setfvalue(&fv, f);
    lv_setobj(lua_table_set(L, t, L->top - 1), &fv);
    L->top--;
}

}  // namespace

void* lvTestAllocFn(void* ud, void* ptr, size_t osize, size_t nsize) {
    lvTestAlloc* a = static_cast<lvTestAlloc*>(ud);
    a->calls++;
    // When ptr is null, Lua passes an object kind in osize rather than a size, so it must not
    // enter the accounting.
    size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        a->live -= old;
        return nullptr;
    }
    // Limits apply to growth alone, because Lua relies on shrinking a block to succeed.
    if (nsize > old) {
        if (a->maxBlock != 0 && nsize > a->maxBlock) return nullptr;
        if (a->failAlways) return nullptr;
        if (a->failNext > 0) {
            a->failNext--;
            return nullptr;
        }
        // The count is tested before it drops: failAfter = 2 lets two growing allocations through,
        // then the third sets failAlways and fails, as do later ones. Requests refused above do
        // not count down.
        if (a->failAfter >= 0 && a->failAfter-- == 0) a->failAlways = true;
        if (a->failAlways) return nullptr;
        // A stressed collector may walk the whole heap after this allocation: a full collection
        // does, and an eager step does when one object (a deep stack, a large table) is most
        // of the heap. Each level lasts for stressWork bytes walked, then gives way to the next.
        if (a->stressLevel != nullptr && *a->stressLevel >= 1) {
            // live stands for the bytes one walk visits. With stressWork at 2^28 and live steady
            // at 2^20, 255 allocations bring stressWork down to 2^20, and the next one lowers the
            // level and refills the budget.
            if (a->live >= a->stressWork) {
                *a->stressLevel -= 1;
                a->stressWork = a->stressBudget;
            } else {
                a->stressWork -= a->live;
            }
        }
    }
    void* p = std::realloc(ptr, nsize);
    if (p != nullptr) a->live = a->live - old + nsize;
    return p;
}

// Runs no metamethods, so __tostring has no effect. Strings are built with their length and keep
// embedded zeros, while the default case prints an address that can differ between runs.
std::string lvTestToString(lua_State* L, const lua_Value* v) {
    char buf[64];
    switch (lv_ttnov(v)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lv_bvalue(v) ? "true" : "false";
    case LUA_TNUMBER: {
        lvNumeral n = lv_isinteger(v) ? lvNumeral::Int(lv_ival(v)) : lvNumeral::Flt(lv_fltval(v));
        char nb[LV_MAXNUMBER2STR];
        size_t len = lua_num_tostr(nb, n);
        return std::string(nb, len);
    }
    case LUA_TSTRING: return std::string(lv_svalue(v), lv_vslen(v));
    default:
        (void)L;
        std::snprintf(buf, sizeof buf, "%s: %p", lv_objtypename(v), static_cast<void*>(lv_gcvalue(v)));
        return buf;
    }
}

void lvTestRegisterBase(lua_State* L) {
    lv_register(L, "print", b_print);
    lv_register(L, "tostring", b_tostring);
    lv_register(L, "type", b_type);
    lv_register(L, "error", b_error);
    lv_register(L, "pcall", b_pcall);
    lv_register(L, "setmetatable", b_setmetatable);
    lv_register(L, "getmetatable", b_getmetatable);
    lv_register(L, "rawequal", b_rawequal);
    lv_register(L, "next", b_next);
    lv_register(L, "pairs", b_pairs);
    lv_register(L, "select", b_select);
    lv_register(L, "collectgarbage", b_collectgarbage);
    lv_register(L, "callnative", b_callnative);
    // coroutine table
    lv_checkstack(L, 2);
    lua_Table* co = lua_table_new(L);
    // On the stack the table is a root, so it survives collections while setfield allocates key
    // strings.
    lv_sethvalue(L->top, co);
    L->top++;
    setfield(L, co, "create", coro_create);
    setfield(L, co, "resume", coro_resume);
    setfield(L, co, "yield", coro_yield);
    setfield(L, co, "status", coro_status);
    setfield(L, co, "isyieldable", coro_isyieldable);
    setfield(L, co, "running", coro_running);
    lv_pushstring(L, "coroutine");
    lv_setobj(lua_table_set(L, lv_globals(L), L->top - 1), L->top - 2);
    L->top -= 2;
}

lua_State* lvTestOpen(lvTestAlloc* alloc) {
    lua_State* L = lua_newstate(lvTestAllocFn, alloc);
    if (L != nullptr) {
        lvTestRegisterBase(L);
        // LV_GCSTRESS=1|2 runs every test state under a collector stress mode
        if (const char* s = std::getenv("LV_GCSTRESS")) G(L)->gcstress = static_cast<uint8_t>(std::atoi(s));
    }
    return L;
}

std::string lvTestRun(lua_State* L, const char* code, const char* chunkname) {
    // Kept as an offset because running the chunk may reallocate the stack.
    ptrdiff_t base = lv_savestack(L, L->top);
    int status = lv_dostring(L, code, chunkname);
    std::string out;
    lua_Value* first = lv_restorestack(L, base);
    if (status != LUA_OK) {
        out = "ERR: " + lvTestToString(L, L->top - 1);
    } else {
        for (lua_Value* p = first; p < L->top; p++) {
            if (p != first) out += ",";
            out += lvTestToString(L, p);
        }
    }
    L->top = lv_restorestack(L, base);
    return out;
}

std::string lvTestTakeOutput() {
    std::string s;
    s.swap(g_output);
    return s;
}

namespace {
long g_budgetLeft = 0;

// At stress level 2 every growing allocation runs a full collection, which walks every stack:
// a deep recursion (a new call record per level) would cost the square of its depth, minutes
// for one input. Past this many slots on the running thread the run goes on at level 1.
constexpr int kFullStressMaxStack = 10000;

// With g_budgetLeft = 2, two count events pass and the third raises. The counter stays negative,
// so a script that carries on is stopped again at its next event.
void BudgetHook(lua_State* L, lua_Debug*) {
    if (G(L)->gcstress >= 2 && L->stacksize > kFullStressMaxStack) G(L)->gcstress = 1;
    if (--g_budgetLeft < 0) {
        lvTestFatal = true;
        lua_debug_runerror(L, "instruction budget exhausted");
    }
}
}  // namespace

void lvTestSetBudget(lua_State* L, long periods) {
    g_budgetLeft = periods;
    // Clears the flag an earlier run may have left, or pcall would pass on ordinary errors too.
    lvTestFatal = false;
    lua_sethook(L, BudgetHook, LUA_MASKCOUNT, 1000);
}

void lvTestSetGCStress(lua_State* L, uint8_t byte) {
    // about half a second of collector work under the sanitizers per level
    constexpr uint64_t kStressWork = uint64_t(1) << 28;
    // The two low bits choose: 7 gives level 2, 6 gives level 1, and 4 and 5 give 0.
    G(L)->gcstress = static_cast<uint8_t>(byte % 4 == 3 ? 2 : byte % 4 == 2 ? 1 : 0);
    void* ud = nullptr;
    // ud is known to be an lvTestAlloc only under this allocator. stressLevel then points into the
    // state itself, so it is valid only until lua_close.
    if (lua_getallocf(L, &ud) == lvTestAllocFn) {
        lvTestAlloc* a = static_cast<lvTestAlloc*>(ud);
        a->stressLevel = &G(L)->gcstress;
        a->stressWork = a->stressBudget = kStressWork;
    }
}

void lvTestRunAndClose(lua_State* L, lvTestAlloc* alloc, const char* text) {
    alloc->failAfter = 2000000;
    lvTestRun(L, text, "=fuzz");
    // The limits are lifted before lua_close, which may still run finalizers that allocate.
    alloc->failAfter = -1;
    alloc->failAlways = false;
    lua_close(L);
    if (alloc->live != 0) std::abort();
}
