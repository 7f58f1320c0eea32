// States, threads, call records and stacks.
#include "lvState.h"

#include "lvDebug.h"
#include "lvDo.h"
#include "lvFunc.h"
#include "lvGC.h"
#include "lvString.h"
#include "lvTable.h"

#include <atomic>
#include <cstring>
#include <ctime>

void lua_lex_init(lua_State* L);   // the compiler's reserved words

namespace {

// A thread with its extra space in front; the main thread's block also holds the global state.
struct LX {
    unsigned char extra_[LUA_EXTRASPACE];
    lua_State l;
};
static_assert(alignof(lua_State) <= LUA_EXTRASPACE, "the thread must sit right after its extra space");
struct LG {
    LX l;
    lua_GlobalState g;
};
// Any other thread's block: its call records follow (lua_State::threadci). The byte accounting
// counts the block as the thread alone and each record as it enters the chain, as if it were
// allocated then.
struct LXC {
    LX l;
    lua_CallInfo ci[LV_THREADCI];
};
static_assert(sizeof(LX) == LUA_EXTRASPACE + sizeof(lua_State) && sizeof(LX) % alignof(lua_CallInfo) == 0,
              "lv_threadci finds the records right after the state");
constexpr int64_t kThreadCIBytes = static_cast<int64_t>(sizeof(lua_CallInfo)) * LV_THREADCI;
// The records are followed by room for the thread's first stack (see LV_THREADSTACK_AT; placed
// in it as every stack is in its block), so that a coroutine that never grows its stack keeps
// what a switch touches in one block, and a thread takes one allocation. The room counts
// as allocated while the stack is in it. (A stack there is never shrunk: what a thread keeps in
// use, its last frame's LUA_MINSTACK slots among it, leaves no good size below the room's.)
constexpr size_t kThreadStackAt = LV_THREADSTACK_AT;
static_assert(LV_THREADSTACK_AT == sizeof(lua_State) + sizeof(lua_CallInfo) * LV_THREADCI);
constexpr int kThreadFirstStack = LV_THREADSTACK_SLOTS;
constexpr size_t kThreadFirstStackBytes = static_cast<size_t>(kThreadFirstStack) * sizeof(lua_Value) + 64;
constexpr size_t kThreadBlockBytes = sizeof(LXC) + kThreadFirstStackBytes;
constexpr int64_t kThreadUncounted = kThreadCIBytes + static_cast<int64_t>(kThreadFirstStackBytes);

const lua_Number g_version = 503;

LX* fromstate(lua_State* L) {
    return reinterpret_cast<LX*>(reinterpret_cast<unsigned char*>(L) - LUA_EXTRASPACE);
}

void init_registry(lua_State* L, lua_GlobalState* g) {
    lua_Table* registry = lua_table_new(L);
    lv_sethvalue(&g->l_registry, registry);
    lua_table_resize(L, registry, LUA_RIDX_GLOBALS, 0);
    lua_Value temp;
    lv_setthvalue(&temp, L);
    lua_table_setint(L, registry, LUA_RIDX_MAINTHREAD, &temp);
    lv_sethvalue(&temp, lua_table_new(L));
    lua_table_setint(L, registry, LUA_RIDX_GLOBALS, &temp);
}

void f_luaopen(lua_State* L, void*) {
    lua_GlobalState* g = G(L);
    lua_state_initstack(L, L);
    init_registry(L, g);
    lua_str_init(L);
    lua_tm_init(L);
    lua_lex_init(L);
    g->gcrunning = 1;
    g->version = &g_version;
    std::memset(lv_getextraspace(L), 0, LUA_EXTRASPACE);
}

}  // namespace

namespace {

bool g_seedfixed = false;
uint32_t g_fixedseed = 0;

}  // namespace

void lua_state_fixseed(uint32_t seed) {
    g_fixedseed = seed;
    g_seedfixed = true;
}

uint32_t lua_state_makeseed(lua_State* L) {
    if (g_seedfixed) return g_fixedseed;
    char buff[4 * sizeof(size_t)];
    uint32_t h = static_cast<uint32_t>(std::time(nullptr));
    size_t p = 0;
    auto add = [&](const void* a) {
        uintptr_t v = reinterpret_cast<uintptr_t>(a);
        std::memcpy(buff + p, &v, sizeof v);
        p += sizeof v;
    };
    add(L);
    add(&h);
    add(lua_nilobject);
    add(reinterpret_cast<const void*>(&lua_newstate));
    return lua_str_hash(buff, p, h);
}

// The core's own version record: states point at it, and a module checks that its state
// does (two copies of the core in one process would each have their own).
extern "C" const lua_Number* lua_version(lua_State* L) {
    return L == nullptr ? &g_version : G(L)->version;
}

void lua_state_setdebt(lua_GlobalState* g, int64_t debt) {
    int64_t tb = g->totalbytes + g->GCdebt;
    if (debt < tb - INT64_MAX) debt = tb - INT64_MAX;
    g->totalbytes = tb - debt;
    g->GCdebt = debt;
}

namespace {

// A frame record starts on a cache line, wherever the heap puts its block: a call and its return
// touch most of its 88 bytes, which then lie on two lines rather than two or three by the luck
// of earlier allocations. The distance to the block's start is kept in the byte before it.
// A coroutine's first records live in its own block, beside its state.
constexpr size_t kCIPad = 64;

lua_CallInfo* newci(lua_State* L) {
    const unsigned m = L->threadci;
    if (m & LV_THREADCI_OWN) {
        const unsigned freeslots = ~m & ((1u << LV_THREADCI) - 1);
        if (freeslots != 0) {
            const int i = __builtin_ctz(freeslots);
            L->threadci = static_cast<uint8_t>(m | (1u << i));
            G(L)->GCdebt += static_cast<int64_t>(sizeof(lua_CallInfo));
            return lv_threadci(L) + i;
        }
    }
    char* p = static_cast<char*>(lua_mem_realloc(L, nullptr, 0, sizeof(lua_CallInfo) + kCIPad));
    char* a = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + kCIPad) & ~uintptr_t{kCIPad - 1});
    a[-1] = static_cast<char>(static_cast<unsigned char>(a - p));   // 1 to 64
    return reinterpret_cast<lua_CallInfo*>(a);
}

void freeci(lua_State* L, lua_CallInfo* ci) {
    if (L->threadci & LV_THREADCI_OWN) {
        const uintptr_t off = reinterpret_cast<uintptr_t>(ci) - reinterpret_cast<uintptr_t>(lv_threadci(L));
        if (off < sizeof(lua_CallInfo) * LV_THREADCI) {
            L->threadci = static_cast<uint8_t>(L->threadci & ~(1u << (off / sizeof(lua_CallInfo))));
            G(L)->GCdebt -= static_cast<int64_t>(sizeof(lua_CallInfo));
            return;
        }
    }
    char* a = reinterpret_cast<char*>(ci);
    lua_mem_free(L, a - static_cast<unsigned char>(a[-1]), sizeof(lua_CallInfo) + kCIPad);
}

}  // namespace

lua_CallInfo* lua_state_extendci(lua_State* L) {
    lua_CallInfo* ci = newci(L);
    std::memset(ci, 0, sizeof *ci);
    L->ci->next = ci;
    ci->previous = L->ci;
    ci->next = nullptr;
    L->nci++;
    return ci;
}

void lua_state_freeci(lua_State* L) {
    lua_CallInfo* ci = L->ci;
    lua_CallInfo* next = ci->next;
    ci->next = nullptr;
    while ((ci = next) != nullptr) {
        next = ci->next;
        freeci(L, ci);
        L->nci--;
    }
}

void lua_state_shrinkci(lua_State* L) {
    lua_CallInfo* ci = L->ci;
    while (ci->next != nullptr) {
        lua_CallInfo* next2 = ci->next->next;
        if (next2 == nullptr) break;
        freeci(L, ci->next);
        L->nci--;
        ci->next = next2;
        next2->previous = ci;
        ci = next2;
    }
}

namespace {

// A value is 9 bytes, so where a stack starts within a 64-byte line decides which registers of
// every frame on it have their payload straddle two lines (slow to store and read back). The
// block is taken 64 bytes larger and the stack placed at a fixed byte of a line, so frames sit
// the same whatever the heap hands out (the engine's script heap aligns blocks to 8 bytes, the
// C heap to 16, and either varies with what was allocated before). The byte before the stack
// tells how far into the block it starts.
constexpr uintptr_t kStackLineByte = 16;
// A coroutine's stack starts 8 bytes into its line instead. Measured on resume and yield round
// trips among many coroutines: with their stacks at byte 16 too (among the slowest bytes for
// them) a round trip takes some 1.5-4 % longer than at 8, which lies in the wide range of good
// ones (about 37 to 10, past 63).
constexpr uintptr_t kThreadStackLineByte = 8;
constexpr size_t kStackPad = 64;
constexpr size_t stackbytes(int n) { return static_cast<size_t>(n) * sizeof(lua_Value) + kStackPad; }
// Offset (1..64) of the stack in a block at blk, of the main thread's or a coroutine's; the byte
// before the stack keeps it.
size_t placestack(char* blk, bool coroutine) {
    const uintptr_t at = coroutine ? kThreadStackLineByte : kStackLineByte;
    const size_t off = ((at - reinterpret_cast<uintptr_t>(blk) - 1) & 63) + 1;
    blk[off - 1] = static_cast<char>(off);
    return off;
}
size_t stackoffset(const lua_Value* stack) { return static_cast<unsigned char>(reinterpret_cast<const char*>(stack)[-1]); }
// The room for a coroutine's first stack in its own block (see kThreadStackAt), or null for the
// main thread.
char* ownstackroom(lua_State* L) {
    return (L->threadci & LV_THREADCI_OWN) ? reinterpret_cast<char*>(L) + kThreadStackAt : nullptr;
}
// Gives back the block of a stack of n slots: to the allocator, or (a coroutine's first stack)
// only in the byte count.
void freestackblock(lua_State* L, lua_Value* stack, int n) {
    char* blk = reinterpret_cast<char*>(stack) - stackoffset(stack);
    if (blk == ownstackroom(L))
        G(L)->GCdebt -= static_cast<int64_t>(stackbytes(n));
    else
        lua_mem_free(L, blk, stackbytes(n));
}
void checkstacksize(lua_State* L, int n) {
    if (static_cast<size_t>(n) + 1 > (static_cast<size_t>(INT64_MAX) - kStackPad) / sizeof(lua_Value)) lua_mem_toobig(L);
}

}  // namespace

void lua_state_initstack(lua_State* L1, lua_State* L) {
    char* blk = ownstackroom(L1);
    int n = LV_BASIC_STACK_SIZE;
    if (blk != nullptr) {
        n = kThreadFirstStack;
        G(L)->GCdebt += static_cast<int64_t>(kThreadFirstStackBytes);
    } else
        blk = static_cast<char*>(lua_mem_realloc(L, nullptr, 0, stackbytes(LV_BASIC_STACK_SIZE)));
    L1->stack = reinterpret_cast<lua_Value*>(blk + placestack(blk, L1 != L));
    L1->stacksize = n;
    for (int i = 0; i < n; i++) lv_setnil(L1->stack + i);
    L1->top = L1->stack;
    L1->stack_last = L1->stack + L1->stacksize - LV_EXTRA_STACK;
    lv_setcalllimit(L1);
    lua_CallInfo* ci = &L1->base_ci;
    ci->next = ci->previous = nullptr;
    ci->callstatus = 0;
    ci->func = L1->top;
    lv_setnil(L1->top++);
    ci->top = L1->top + LUA_MINSTACK;
    L1->ci = ci;
}

void lua_state_freestack(lua_State* L) {
    if (L->stack == nullptr) return;
    L->ci = &L->base_ci;
    lua_state_freeci(L);
    freestackblock(L, L->stack, L->stacksize);
    L->stack = nullptr;
    L->calllimit = nullptr;
}

void lua_state_preinit(lua_State* L, lua_GlobalState* g) {
    L->l_G = g;
    L->stack = nullptr;
    L->ci = nullptr;
    L->nci = 0;
    L->stacksize = 0;
    L->twups = L;
    L->errorJmp = nullptr;
    L->nCcalls = 0;
    L->hook = nullptr;
    L->hookmask = 0;
    L->basehookcount = 0;
    L->allowhook = 1;
    L->overflowing = 0;
    L->plainyield = 0;
    L->inlinenny = 0;
    L->inliner = nullptr;
    L->inlinerci = nullptr;
    L->inlinerframe = nullptr;
    L->resumeci = nullptr;
    L->resumepc = nullptr;
    L->inlinerpc = nullptr;
    L->hookcount = L->basehookcount;
    L->openupval = nullptr;
    L->nny = 1;
    L->status = LUA_OK;
    L->errfunc = 0;
    L->oldpc = nullptr;
    L->gclist = nullptr;
    L->top = nullptr;
    L->stack_last = nullptr;
    L->calllimit = nullptr;
    std::memset(&L->base_ci, 0, sizeof L->base_ci);
}

void lua_state_close(lua_State* L) {
    lua_GlobalState* g = G(L);
    L = g->mainthread;
    if (L->stack != nullptr) lua_func_close(L, L->stack);
    lua_gc_freeall(L);
    lua_mem_freearray(L, g->strt.hash, static_cast<size_t>(g->strt.size));
    g->strt.hash = nullptr;
    lua_state_freestack(L);
    lua_mem_releasecache(g);
    (*g->frealloc)(g->ud, fromstate(L), sizeof(LG), 0);
}

lua_State* lua_newstate(lua_Alloc f, void* ud) {
    LG* l = static_cast<LG*>((*f)(ud, nullptr, LUA_TTHREAD, sizeof(LG)));
    if (l == nullptr) return nullptr;
    std::memset(static_cast<void*>(l), 0, sizeof(LG));
    lua_State* L = &l->l.l;
    lua_GlobalState* g = &l->g;
    L->next = nullptr;
    L->tt = LV_THREAD;
    g->currentwhite = 1 << 0;   // white A
    L->marked = g->currentwhite;
    lua_state_preinit(L, g);
    g->frealloc = f;
    g->ud = ud;
    g->mainthread = L;
    g->seed = lua_state_makeseed(L);
    g->gcrunning = 0;
    g->GCestimate = 0;
    g->strt.size = g->strt.nuse = 0;
    g->strt.hash = nullptr;
    lv_setnil(&g->l_registry);
    g->panic = nullptr;
    g->version = nullptr;
    g->gcstate = 7;   // pause
    g->gckind = 0;
    g->allgc = g->finobj = g->tobefnz = g->fixedgc = nullptr;
    g->sweepgc = nullptr;
    g->gray = g->grayagain = nullptr;
    g->weak = g->ephemeron = g->allweak = nullptr;
    g->twups = nullptr;
    g->totalbytes = static_cast<int64_t>(sizeof(LG));
    g->GCdebt = 0;
    g->gcfinnum = 0;
    g->gcpause = 200;
    // Each state counts its key epochs in a range of its own, so that something kept outside
    // a state (the engine's socket records keep entry addresses) never takes a later state's
    // epoch for the one it saw: a new state's tables may lie where an old one's lay.
    static std::atomic<uint64_t> s_nStates{0};
    g->keyepoch = (s_nStates.fetch_add(1, std::memory_order_relaxed) + 1) << 40;
    g->gcstepmul = 200;
    g->gcstress = 0;
    for (int i = 0; i < LUA_NUMTAGS; i++) g->mt[i] = nullptr;
    if (lua_run_protected(L, f_luaopen, nullptr) != LUA_OK) {
        lua_state_close(L);
        return nullptr;
    }
    return L;
}

void lua_close(lua_State* L) {
    lua_state_close(G(L)->mainthread);
}

lua_State* lua_newthread(lua_State* L) {
    lua_GlobalState* g = G(L);
    lv_gccheck(L);
    LXC* lx = static_cast<LXC*>(lua_mem_realloc(L, nullptr, LUA_TTHREAD, kThreadBlockBytes));
    g->GCdebt -= kThreadUncounted;
    lua_State* L1 = &lx->l.l;
    std::memset(static_cast<void*>(L1), 0, sizeof *L1);
    L1->marked = lv_luaCwhite(g);
    L1->tt = LV_THREAD;
    L1->next = g->allgc;
    g->allgc = L1;
    lv_setthvalue(L->top, L1);
    lua_stack_inctop(L);
    lua_state_preinit(L1, g);
    L1->hookmask = L->hookmask;
    L1->basehookcount = L->basehookcount;
    L1->hook = L->hook;
    L1->hookcount = L1->basehookcount;
    L1->threadci = LV_THREADCI_OWN;
    std::memset(lv_getextraspace(L1), 0, LUA_EXTRASPACE);
    lua_state_initstack(L1, L);
    return L1;
}

void lua_state_freethread(lua_State* L, lua_State* L1) {
    LX* l = fromstate(L1);
    if (L1->stack != nullptr) lua_func_close(L1, L1->stack);
    lua_state_freestack(L1);
    lua_mem_free(L, l, kThreadBlockBytes);
    G(L)->GCdebt += kThreadUncounted;
}

// ---- stack ---------------------------------------------------------------------------------

static void correctstack(lua_State* L, uintptr_t oldstack) {
    auto fix = [&](lua_Value* p) {
        return reinterpret_cast<lua_Value*>(reinterpret_cast<char*>(L->stack) +
                                            (reinterpret_cast<uintptr_t>(p) - oldstack));
    };
    L->top = fix(L->top);
    for (lua_UpVal* up = L->openupval; up != nullptr; up = up->u.open.next) up->v = fix(up->v);
    for (lua_CallInfo* ci = L->ci; ci != nullptr; ci = ci->previous) {
        ci->top = fix(ci->top);
        ci->func = fix(ci->func);
        if (lv_isLua(ci)) ci->u.l.base = fix(ci->u.l.base);
    }
}

void lua_stack_realloc(lua_State* L, int newsize) {
    int lim = L->stacksize;
    uintptr_t oldstack = reinterpret_cast<uintptr_t>(L->stack);
    checkstacksize(L, newsize);
    // A new block each time, placed as every stack is. A shrink that finds no block keeps the
    // stack it has: it runs in the collector and after errors, where nothing may raise.
    char* nb;
    if (newsize < lim) {
        lua_GlobalState* g = G(L);
        nb = static_cast<char*>((*g->frealloc)(g->ud, nullptr, 0, stackbytes(newsize)));
        if (nb == nullptr) return;
        g->GCdebt += static_cast<int64_t>(stackbytes(newsize));
    } else {
        nb = static_cast<char*>(lua_mem_realloc(L, nullptr, 0, stackbytes(newsize)));
    }
    lua_Value* ns = reinterpret_cast<lua_Value*>(nb + placestack(nb, L != G(L)->mainthread));
    std::memcpy(ns, L->stack, static_cast<size_t>(lim < newsize ? lim : newsize) * sizeof(lua_Value));
    freestackblock(L, L->stack, lim);
    for (; lim < newsize; lim++) lv_setnil(ns + lim);
    L->stack = ns;
    L->stacksize = newsize;
    L->stack_last = L->stack + newsize - LV_EXTRA_STACK;
    lv_setcalllimit(L);
    if (reinterpret_cast<uintptr_t>(ns) != oldstack) correctstack(L, oldstack);
}

void lua_stack_grow(lua_State* L, int n) {
    int size = L->stacksize;
    if (size > LUAI_MAXSTACK) lua_throw(L, LUA_ERRERR);
    int needed = static_cast<int>(L->top - L->stack) + n + LV_EXTRA_STACK;
    int newsize = 2 * size;
    if (newsize > LUAI_MAXSTACK) newsize = LUAI_MAXSTACK;
    if (newsize < needed) newsize = needed;
    if (newsize > LUAI_MAXSTACK) {
        lua_stack_realloc(L, LV_ERRORSTACKSIZE);
        // The headroom must outlive the collector steps, message handler and finalizers that
        // run before the error is caught; lua_run_protected lifts the mark once it is.
        L->overflowing = 1;
        if (L->errorJmp != nullptr) L->errorJmp->overflow = true;
        lua_debug_runerror(L, "stack overflow");
    }
    lua_stack_realloc(L, newsize);
}

int lua_stack_inuse(lua_State* L) {
    lua_Value* lim = L->top;
    for (lua_CallInfo* ci = L->ci; ci != nullptr; ci = ci->previous)
        if (lim < ci->top) lim = ci->top;
    return static_cast<int>(lim - L->stack) + 1;
}

void lua_stack_shrink(lua_State* L) {
    // Shrinking now would take back the room the error needs: pushing its message would
    // overflow again, and the raise would recurse without end.
    if (L->overflowing) return;
    int inuse = lua_stack_inuse(L);
    int goodsize = inuse + inuse / 8 + LV_SHRINK_SLACK;
    if (goodsize > LUAI_MAXSTACK) goodsize = LUAI_MAXSTACK;
    if (L->stacksize > LUAI_MAXSTACK)
        lua_state_freeci(L);
    else
        lua_state_shrinkci(L);
    // What is in use must stay below the new last usable slot. That only bites when the good
    // size is capped: a stack still above the maximum whose frames reach past it (a coroutine
    // killed by an overflow keeps them) is left as it is.
    if (inuse + LV_EXTRA_STACK <= goodsize && goodsize < L->stacksize) lua_stack_realloc(L, goodsize);
}

void lua_stack_inctop(lua_State* L) {
    lv_checkstack(L, 1);
    L->top++;
}
