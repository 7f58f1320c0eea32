// Script states, threads, call records and stacks.
#pragma once

#include "lvObject.h"
#include "lvFunc.h"
#include "lvTM.h"

#include <cstddef>

// Stack sizes (in 9-byte slots).
inline constexpr int LUAI_MAXSTACK = 1000000;
inline constexpr int LV_ERRORSTACKSIZE = LUAI_MAXSTACK + 200;
inline constexpr int LV_BASIC_STACK_SIZE = 30;
inline constexpr int LV_EXTRA_STACK = 6;
inline constexpr int LV_SHRINK_SLACK = 30;
inline constexpr int LUAI_MAXCCALLS = 200;
inline constexpr int LV_STRCACHE_N = 53;
// Method lookups through "__index" tables, per instruction address slot (lua_MethodHint).
inline constexpr unsigned LV_METHODHINT_N = 256;
inline constexpr int LV_METHODHINT_LEVELS = 2;
inline constexpr int LV_STRCACHE_M = 2;
inline constexpr int LV_MINSTRTABSIZE = 128;
// Block sizes the block cache keeps (lua_GlobalState::blockcache).
inline constexpr size_t LV_BLOCKCACHE_MAX = 256;

// Call status bits.
inline constexpr uint8_t CIST_OAH = 1;        // allowhook before the call
inline constexpr uint8_t CIST_LUA = 2;        // running a script function
inline constexpr uint8_t CIST_HOOKED = 4;     // running a debug hook
inline constexpr uint8_t CIST_FRESH = 8;      // fresh activation of the interpreter
inline constexpr uint8_t CIST_YPCALL = 16;    // yieldable protected call
inline constexpr uint8_t CIST_TAIL = 32;      // tail call
inline constexpr uint8_t CIST_HOOKYIELD = 64; // last hook call yielded
inline constexpr uint8_t CIST_LEQ = 128;      // <= evaluated as not (b < a)

// One call site's method lookup memory. The node hints (per level, the "__index" entry in the
// metatable and the key in the table it names) speed up the walk; the chain the walk last
// went down (metatables, their "__index" entries, the tables those named, the key's entry in
// the last one) is taken again without lookups while no table has gained a key or lost its
// node vector since (epoch against lua_GlobalState::keyepoch): entries then stay in place and
// absences hold. The chain's links are still read, so a changed "__index" or metatable is seen.
struct lua_MethodHint {
    uint32_t node[2 * LV_METHODHINT_LEVELS];
    uint64_t epoch;
    lua_Table* mt[LV_METHODHINT_LEVELS];
    const lua_Value* index[LV_METHODHINT_LEVELS];
    lua_Table* cls[LV_METHODHINT_LEVELS];
    const lua_String* key;   // instructions sharing the slot differ in it
    const lua_Value* found;
    int levels;   // of the recorded chain; 0: none
};

// A global's field read (GETUPFIELDF: math.floor, coroutine.yield) per instruction address
// slot: the globals' table, the global's table and the addresses of both entries, as the two
// lookups found them. Taken again without lookups while no table has gained a key or moved or
// freed its entries and no function's code was freed since (epoch against
// lua_GlobalState::keyepoch), when the upvalue still names that table and the global still
// holds that table: the entries then stay where they were, and are read in place. Neither read
// then waits on the other's node vector.
inline constexpr unsigned LV_FIELDCHAIN_N = 256;
struct lua_FieldChain {
    const void* pc;   // the instruction (after it) the chain is for
    uint64_t epoch;
    const lua_Table* outer;
    const lua_Value* global;
    const lua_Table* inner;
    const lua_Value* field;
};

struct lua_CallInfo {
    lua_Value* func;
    lua_Value* top;
    lua_CallInfo* previous;
    lua_CallInfo* next;
    union {
        struct {
            lua_Value* base;
            const lua_XInstr* savedpc;   // into the proto's xcode, after the current instruction
            // The running closure and its constants, kept beside the frame so that a return
            // restores the caller's registers without reaching through its function slot.
            lua_LClosure* cl;
            lua_Value* k;
            // The start of its interpreter code, so that a call of the running closure
            // (recursion) finds its first instruction through the frame record alone.
            const lua_XInstr* code;
        } l;
        struct {
            lua_KFunction k;
            ptrdiff_t old_errfunc;
            lua_KContext ctx;
        } c;
    } u;
    ptrdiff_t extra;
    int16_t nresults;
    uint8_t callstatus;
    uint8_t spare;   // always 0, so that the two fields before it read as one word with it
};

// nresults and callstatus as one word (lv_cistate), as the interpreter's calls write it and its
// returns test it.
inline constexpr uint32_t lv_cistateword(int nresults, uint8_t callstatus) {
    return static_cast<uint16_t>(nresults) | static_cast<uint32_t>(callstatus) << 16;
}
inline uint32_t lv_cistate(const lua_CallInfo* ci) {
    uint32_t w;
    __builtin_memcpy(&w, reinterpret_cast<const char*>(ci) + offsetof(lua_CallInfo, nresults), sizeof w);
    return w;
}
inline void lv_setcistate(lua_CallInfo* ci, uint32_t w) {
    __builtin_memcpy(reinterpret_cast<char*>(ci) + offsetof(lua_CallInfo, nresults), &w, sizeof w);
}
static_assert(offsetof(lua_CallInfo, callstatus) == offsetof(lua_CallInfo, nresults) + 2 &&
              offsetof(lua_CallInfo, spare) == offsetof(lua_CallInfo, nresults) + 3);

inline bool lv_isLua(const lua_CallInfo* ci) { return (ci->callstatus & CIST_LUA) != 0; }
// A script frame starts running closure cl (of proto p) at its first instruction.
// The same with the code and constants already at hand (the call path has them from the
// running frame on a recursion).
inline void lv_startluaframe(lua_CallInfo* ci, lua_LClosure* cl, const lua_XInstr* code, lua_Value* k) {
    ci->u.l.savedpc = code;
    ci->u.l.cl = cl;
    ci->u.l.k = k;
    ci->u.l.code = code;
}
inline void lv_startluaframe(lua_CallInfo* ci, lua_LClosure* cl, const lua_Proto* p) {
    lv_startluaframe(ci, cl, p->xcode, p->k);
}

struct lua_StringTable {
    lua_String** hash;
    int32_t nuse;
    int32_t size;
};

struct lua_LongJmp;
struct lua_GlobalState;

struct lua_State : lua_GCHeader {
    // What calls, returns and coroutine switches touch comes first (16 + 48 bytes): a switch
    // among many coroutines then reads few cache lines of each.
    uint16_t nci;
    uint8_t status;
    uint8_t hookmask;
    uint8_t allowhook;
    // Nonzero while suspended by a yield that returned to the interpreter (see lua_yieldk): its
    // frames down to the base are script calls, so a script's resume may run it on in its own
    // interpreter activation (lua_co_resumeinline) rather than a nested one.
    uint8_t plainyield;
    lua_Value* top;
    lua_CallInfo* ci;
    lua_Value* stack_last;
    lua_Value* stack;
    uint16_t nny;
    uint16_t nCcalls;
    // While it runs so: nny to restore when it leaves, and the thread that resumed it.
    uint16_t inlinenny;
    // 1 from the raise of "stack overflow" until the recovery point that catches it: the
    // stack keeps its error headroom all that time, however many collections run meanwhile.
    uint8_t overflowing;
    // Threads other than the main one carry LV_THREADCI call records in their own block, right
    // after the state (lv_threadci), taken before any allocated one: a coroutine's frames then
    // lie beside its state, and a switch to it finds them together. Bit 7: the thread has
    // them; bit i: record i is in the chain.
    uint8_t threadci;
    // While suspended by a yield that returned (plainyield): the frame it resumes in, so that a
    // resume reaches its registers without going through the yield's own record first.
    lua_CallInfo* resumeci;
    lua_LongJmp* errorJmp;
    const lua_XInstr* resumepc;   // and where that frame goes on (its saved position)
    lua_State* inliner;
    // While it runs so: the resumer's frame of the resume call and the script frame below it
    // with its saved position, which its next yield returns to without going through the
    // resumer's records.
    lua_CallInfo* inlinerci;
    lua_CallInfo* inlinerframe;
    const lua_XInstr* inlinerpc;
    // A script call whose frame ends below this enters it in the interpreter without the general
    // routine: stack_last, or the stack's bottom (no call passes) while a call hook is set.
    lua_Value* calllimit;
    lua_UpVal* openupval;
    lua_GlobalState* l_G;
    const lua_XInstr* oldpc;
    lua_GCHeader* gclist;
    lua_State* twups;
    lua_CallInfo base_ci;
    lua_Hook hook;
    ptrdiff_t errfunc;
    int32_t stacksize;
    int32_t basehookcount;
    int32_t hookcount;
};

struct lua_GlobalState {
    lua_Alloc frealloc;
    void* ud;
    int64_t totalbytes;
    int64_t GCdebt;
    uint64_t GCmemtrav;
    uint64_t GCestimate;
    lua_StringTable strt;
    lua_Value l_registry;
    uint32_t seed;
    uint8_t currentwhite;
    uint8_t gcstate;
    uint8_t gckind;
    uint8_t gcrunning;
    lua_GCHeader* allgc;
    lua_GCHeader** sweepgc;
    lua_GCHeader* finobj;
    lua_GCHeader* gray;
    lua_GCHeader* grayagain;
    lua_GCHeader* weak;
    lua_GCHeader* ephemeron;
    lua_GCHeader* allweak;
    lua_GCHeader* tobefnz;
    lua_GCHeader* fixedgc;
    lua_State* twups;
    uint32_t gcfinnum;
    int32_t gcpause;
    int32_t gcstepmul;
    lua_CFunction panic;
    lua_State* mainthread;
    const lua_Number* version;
    lua_String* memerrmsg;
    lua_String* tmname[TM_N];
    lua_Table* mt[LUA_NUMTAGS];
    lua_String* strcache[LV_STRCACHE_N][LV_STRCACHE_M];
    lua_MethodHint methodhint[LV_METHODHINT_N];
    lua_FieldChain fieldchain[LV_FIELDCHAIN_N];
    // Native methods' quick forms (lua_setintmethod); unused entries have a null f.
    lua_IntMethodEntry intmethods[LV_INTMETHODS_N];
    // Counts the stores that may add a key to a table (new keys, revived dead ones) or move
    // or free its entries (rehash, free), and the frees of functions' interpreter code: cached
    // absences, entry addresses and chains recorded per instruction are only trusted while it
    // stands still. It starts in a range of the state's own (see lua_newstate).
    uint64_t keyepoch;
    // Freed blocks of 8 to LV_BLOCKCACHE_MAX bytes, one queue per size (entry n - 1 holds
    // blocks of n bytes, linked through their first bytes), handed out again for a request of
    // that size before the allocator is asked: the sweep frees and the scripts allocate the same
    // few sizes (tables, closures, upvalues, call records) at a high rate. Exact sizes only, so
    // that the allocator sees every block freed with the size it was asked for. First freed,
    // first handed out: the sweep frees in list order, so blocks come back in the order they
    // were laid out and what is built next lies together as before (last freed first scatters
    // new objects and costs the marking and the sweep more than the allocator calls saved).
    // The byte accounting (totalbytes, GCdebt) counts them as freed; they go back to the
    // allocator at every full collection (and so before the emergency collection's retry),
    // before each sweep and when the state closes.
    void* blockcache[LV_BLOCKCACHE_MAX];
    void* blockcachetail[LV_BLOCKCACHE_MAX];
    // Test aid. 1: every collector check point runs a step (finalizers included);
    // 2: in addition every growing allocation runs a full emergency collection first.
    uint8_t gcstress;
};

inline lua_GlobalState* G(lua_State* L) { return L->l_G; }

inline lua_State* lv_thvalue(const lua_Value* o) { return static_cast<lua_State*>(lv_gcvalue(o)); }
inline void lv_setthvalue(lua_Value* o, lua_State* th) { lv_setgcovalue(o, th); }

inline void* lv_getextraspace(lua_State* L) { return reinterpret_cast<char*>(L) - LUA_EXTRASPACE; }

// Stack offsets survive reallocation; pointers do not.
inline ptrdiff_t lv_savestack(lua_State* L, const lua_Value* p) {
    return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(L->stack);
}
inline lua_Value* lv_restorestack(lua_State* L, ptrdiff_t n) {
    return reinterpret_cast<lua_Value*>(reinterpret_cast<char*>(L->stack) + n);
}

inline constexpr int LV_THREADCI = 2;
inline constexpr uint8_t LV_THREADCI_OWN = 0x80;
inline lua_CallInfo* lv_threadci(lua_State* L) {
    return reinterpret_cast<lua_CallInfo*>(reinterpret_cast<char*>(L) + sizeof(lua_State));
}
// The records are followed by room for the thread's first stack, of LV_THREADSTACK_SLOTS slots:
// enough for a first yield from a small body, so that the stack mostly stays there.
inline constexpr size_t LV_THREADSTACK_AT = sizeof(lua_State) + sizeof(lua_CallInfo) * LV_THREADCI;
inline constexpr int LV_THREADSTACK_SLOTS = 40;

// ---- state creation and threads -----------------------------------------------------------
extern "C" {
lua_State* lua_newstate(lua_Alloc f, void* ud);
void lua_close(lua_State* L);
lua_State* lua_newthread(lua_State* L);
}

void lua_state_preinit(lua_State* L, lua_GlobalState* g);
void lua_state_initstack(lua_State* L1, lua_State* L);
void lua_state_freestack(lua_State* L);
void lua_state_close(lua_State* L);
void lua_state_freethread(lua_State* L, lua_State* L1);
uint32_t lua_state_makeseed(lua_State* L);
// Fuzz programs fix the string-hash seed of every state made after the call, so that an input
// hashes (and iterates its tables) the same way in every run. Call before any state is made.
void lua_state_fixseed(uint32_t seed);
void lua_state_setdebt(lua_GlobalState* g, int64_t debt);

lua_CallInfo* lua_state_extendci(lua_State* L);
void lua_state_freeci(lua_State* L);
void lua_state_shrinkci(lua_State* L);
// Enters the next call record (reused or appended) and makes it current.
inline lua_CallInfo* lv_nextci(lua_State* L) { return L->ci = (L->ci->next ? L->ci->next : lua_state_extendci(L)); }

// ---- stack ---------------------------------------------------------------------------------
// To be called wherever the stack moves or the hook mask changes.
inline void lv_setcalllimit(lua_State* L) { L->calllimit = (L->hookmask & LUA_MASKCALL) ? L->stack : L->stack_last; }
void lua_stack_grow(lua_State* L, int n);
void lua_stack_realloc(lua_State* L, int newsize);
void lua_stack_shrink(lua_State* L);
int lua_stack_inuse(lua_State* L);
void lua_stack_inctop(lua_State* L);

// Makes sure at least n slots are free above top (may move the stack).
inline void lv_checkstack(lua_State* L, int n) {
    if (L->stack_last - L->top <= n) lua_stack_grow(L, n);
}
// Pushes a copy of a value (the caller guarantees a free slot).
inline void lv_pushobj(lua_State* L, const lua_Value* o) { lv_setobj(L->top, o); L->top++; }
