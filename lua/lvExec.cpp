// The interpreter loop.
//
// Threaded dispatch through a table of label addresses (GNU computed goto). The frame's
// closure, constants and base live in locals; pc lives in a local too and is written back to
// the frame (SAVEPC) before anything that can raise, call out or inspect the frame. base is
// reloaded after every operation that can move the stack (Protect).
#include "lvDebug.h"
#include "lvDo.h"
#include "lvFunc.h"
#include "lvGC.h"
#include "lvNumber.h"
#include "lvOpcodes.h"
#include "lvString.h"
#include "lvTable.h"
#include "lvTM.h"
#include "lvVM.h"

#include <cmath>
#include <cstddef>
#include <cstring>

// Branch hints for the handlers' fast paths, so that they fall through to the next dispatch.
#define LV_LIKELY(x) __builtin_expect(static_cast<bool>(x), 1)
#define LV_UNLIKELY(x) __builtin_expect(static_cast<bool>(x), 0)

namespace {

// Integer value of a number in floor mode (the bitwise operators' rule); strings go the slow way.
inline bool tointns(const lua_Value* o, lua_Integer* i) {
    if (lv_isinteger(o)) {
        *i = lv_ival(o);
        return true;
    }
    if (lv_isfloat(o)) return lua_num_flttointeger(lv_fltval(o), i, LV_F2I_FLOOR);
    return false;
}

inline lua_Integer wrapadd(lua_Integer a, lua_Integer b) {
    return static_cast<lua_Integer>(static_cast<lua_Unsigned>(a) + static_cast<lua_Unsigned>(b));
}
inline lua_Integer wrapsub(lua_Integer a, lua_Integer b) {
    return static_cast<lua_Integer>(static_cast<lua_Unsigned>(a) - static_cast<lua_Unsigned>(b));
}
inline lua_Integer wrapmul(lua_Integer a, lua_Integer b) {
    return static_cast<lua_Integer>(static_cast<lua_Unsigned>(a) * static_cast<lua_Unsigned>(b));
}

// Limit of an integer for loop: floor for a non-negative step, ceiling for a negative one. A
// numeric limit out of range is clipped and may mean the loop must not run at all.
bool forlimit(const lua_Value* obj, lua_Integer* p, lua_Integer step, bool* stopnow) {
    *stopnow = false;
    if (!lua_vm_tointeger(obj, p, step < 0 ? LV_F2I_CEIL : LV_F2I_FLOOR)) {
        lua_Number n;
        if (!lua_vm_tonumber(obj, &n)) return false;   // not a number: the float loop reports it
        if (0 < n) {
            *p = INT64_MAX;
            if (step < 0) *stopnow = true;
        } else {
            *p = INT64_MIN;
            if (step >= 0) *stopnow = true;
        }
    }
    return true;
}

// Integer modulo and floor division with the zero divisor left to the raising routines.
inline lua_Integer imod(lua_State* L, lua_Integer a, lua_Integer b) {
    if (b == 0) return lua_vm_mod(L, a, b);
    return lua_num_imod(a, b);
}
inline lua_Integer idiv(lua_State* L, lua_Integer a, lua_Integer b) {
    if (b == 0) return lua_vm_div(L, a, b);
    return lua_num_idiv(a, b);
}

// t[k] of a table where k is a short string, hinted by the node the running instruction (the
// one before pc) found its key in last time: tables of one shape (records made alike) then skip
// the collision chain. The hint notes the node part's size it was taken in, which one compare
// checks, rather than the offset against the size.
[[gnu::always_inline]] inline const lua_Value* getstrhinted(const lua_XInstr* pc, lua_Table* h, const lua_String* ks) {
    lua_FieldHint& fh = pc[-1].hint.field;
    const uint8_t lsize = h->lsizenode;
    if (LV_LIKELY(fh.lsizenode == lsize)) {
        const lua_Node* n = reinterpret_cast<const lua_Node*>(reinterpret_cast<const char*>(h->node) + fh.node);
        if (LV_LIKELY(lv_isshrstr(&n->i_key) && lv_tsvalue(&n->i_key) == ks)) return &n->i_val;
    }
    const lua_Value* v = lv_table_getshortstr(h, ks);
    if (v != lua_nilobject) {
        size_t found = static_cast<size_t>(reinterpret_cast<const char*>(v) - reinterpret_cast<const char*>(h->node));
        if (found <= UINT32_MAX) {
            fh.node = static_cast<uint32_t>(found);
            fh.lsizenode = lsize;
        }
    }
    return v;
}
[[gnu::always_inline]] inline const lua_Value* getfieldhinted(const lua_XInstr* pc, lua_Table* h, const lua_Value* key) {
    if (!lv_isshrstr(key)) return lv_table_get(h, key);
    return getstrhinted(pc, h, lv_tsvalue(key));
}
static_assert(offsetof(lua_Node, i_val) == 0);
// h[key] for a field read or write by a constant key (see lua_XInstr): the node its hint names
// when the table's node part has the size noted and that node holds the key; else the chain
// walk, whose find becomes the hint.
[[gnu::always_inline]] inline const lua_Value* getkeyhinted(const lua_XInstr& x, lua_Table* h) {
    const lua_String* ks = x.hint.key;
    const uint8_t lsize = h->lsizenode;
    if (LV_LIKELY(x.kflags == lsize)) {
        const lua_Node* n = reinterpret_cast<const lua_Node*>(reinterpret_cast<const char*>(h->node) + x.c);
        if (LV_LIKELY(lv_isshrstr(&n->i_key) && lv_tsvalue(&n->i_key) == ks)) return &n->i_val;
    }
    const lua_Value* v = lv_table_getshortstr(h, ks);
    if (v != lua_nilobject) {
        size_t found = static_cast<size_t>(reinterpret_cast<const char*>(v) - reinterpret_cast<const char*>(h->node));
        if (found <= UINT16_MAX) {
            x.c = static_cast<uint16_t>(found);
            x.kflags = lsize;
        }
    }
    return v;
}
// The same within a run of reads from or writes into one table (node part of 2^lsize nodes at
// node): the value when the hint holds and the value is there, else null.
[[gnu::always_inline]] inline const lua_Value* keyslot(const char* node, uint8_t lsize, const lua_XInstr& x) {
    if (LV_UNLIKELY(x.kflags != lsize)) return nullptr;
    const lua_Node* n = reinterpret_cast<const lua_Node*>(node + x.c);
    if (LV_LIKELY(lv_isshrstr(&n->i_key) && lv_tsvalue(&n->i_key) == x.hint.key && !lv_isnil(&n->i_val)))
        return &n->i_val;
    return nullptr;
}
// A field read's or write's key as a constant, for the general routines: from the function's
// own code.
inline lua_Value* readkey(const lua_LClosure* cl, lua_Value* k, const lua_XInstr* pc) {
    const lua_Proto* p = cl->p;
    return k + lua_INDEXK(GETARG_C(p->code[pc - 1 - p->xcode]));
}
inline lua_Value* writekey(const lua_LClosure* cl, lua_Value* k, const lua_XInstr* pc) {
    const lua_Proto* p = cl->p;
    return k + lua_INDEXK(GETARG_B(p->code[pc - 1 - p->xcode]));
}

// The method lookup of a class-style object: its own entry, else down its metatables' "__index"
// tables. The chain this instruction went down last is taken again when its links still hold
// and no table has gained a key or moved its entries since (see lua_MethodHint); else the walk
// runs, each lookup hinted per instruction and level, and records the chain. True with the
// result in dest; false, with nothing written, when the general routine must take over from
// the start (an "__index" that is no table, a deeper chain). Kept out of the interpreter loop,
// whose register allocation it would disturb.
[[gnu::noinline]] bool walkmethod(lua_GlobalState* g, lua_MethodHint* mh, lua_Table* h, const lua_String* ks, lua_Value* dest) {
    mh->levels = 0;
    const lua_String* index = g->tmname[TM_INDEX];
    const lua_Value* v = lua_nilobject;
    for (int n = 0;; n++) {
        if (n == LV_METHODHINT_LEVELS) return false;
        lua_Table* mt = h->metatable;
        if (mt == nullptr || (mt->flags & (1u << TM_INDEX)) != 0) break;   // v is nil
        const lua_Value* tm = lv_table_getshortstrhinted(mt, index, &mh->node[2 * n]);
        if (!lv_istable(tm)) return false;
        h = lv_hvalue(tm);
        mh->mt[n] = mt;
        mh->index[n] = tm;
        mh->cls[n] = h;
        v = lv_table_getshortstrhinted(h, ks, &mh->node[2 * n + 1]);
        if (!lv_isnil(v)) {
            mh->key = ks;
            mh->found = v;
            mh->levels = n + 1;
            mh->epoch = g->keyepoch;
            break;
        }
    }
    lv_setobj(dest, v);
    return true;
}
// The hit paths apart from the walk, so that they need no saved registers.
[[gnu::noinline]] bool getmethod(lua_State* L, const lua_XInstr* pc, lua_Table* h, const lua_String* ks, lua_Value* dest) {
    const lua_Value* v = lv_table_getshortstr(h, ks);
    if (LV_LIKELY(lv_isnil(v))) {
        lua_GlobalState* g = G(L);
        lua_MethodHint* mh = &g->methodhint[(reinterpret_cast<uintptr_t>(pc) / sizeof(lua_XInstr)) & (LV_METHODHINT_N - 1)];
        if (LV_LIKELY(mh->epoch == g->keyepoch && mh->key == ks)) {
            const lua_Table* t = h;
            int n = 0;
            for (; n < mh->levels; n++) {
                const lua_Value* tm = mh->index[n];
                if (t->metatable != mh->mt[n] || !lv_istable(tm) || lv_hvalue(tm) != mh->cls[n]) break;
                t = mh->cls[n];
            }
            if (LV_LIKELY(n == mh->levels && n != 0 && !lv_isnil(mh->found))) {
                lv_setobj(dest, mh->found);
                return true;
            }
        }
        return walkmethod(g, mh, h, ks, dest);
    }
    lv_setobj(dest, v);
    return true;
}

// The same for a full userdata (engine objects: grids, points), whose methods are the entries of
// its metatable's "__index" table: one level, recorded and taken again as above. False, with
// nothing written, for anything else (no metatable, an "__index" that is no table, a key it
// lacks), which the general routine then takes from the start.
[[gnu::noinline]] bool getudmethod(lua_State* L, const lua_XInstr* pc, const lua_Udata* u, const lua_String* ks, lua_Value* dest) {
    lua_GlobalState* g = G(L);
    lua_MethodHint* mh = &g->methodhint[(reinterpret_cast<uintptr_t>(pc) / sizeof(lua_XInstr)) & (LV_METHODHINT_N - 1)];
    lua_Table* mt = u->metatable;
    if (LV_LIKELY(mh->epoch == g->keyepoch && mh->key == ks && mh->levels == 1 && mh->mt[0] == mt &&
                  lv_istable(mh->index[0]) && lv_hvalue(mh->index[0]) == mh->cls[0] && !lv_isnil(mh->found))) {
        lv_setobj(dest, mh->found);
        return true;
    }
    if (mt == nullptr || (mt->flags & (1u << TM_INDEX)) != 0) return false;
    mh->levels = 0;
    const lua_Value* tm = lv_table_getshortstrhinted(mt, g->tmname[TM_INDEX], &mh->node[0]);
    if (!lv_istable(tm)) return false;
    const lua_Value* v = lv_table_getshortstrhinted(lv_hvalue(tm), ks, &mh->node[1]);
    if (lv_isnil(v)) return false;
    mh->mt[0] = mt;
    mh->index[0] = tm;
    mh->cls[0] = lv_hvalue(tm);
    mh->key = ks;
    mh->found = v;
    mh->levels = 1;
    mh->epoch = g->keyepoch;
    lv_setobj(dest, v);
    return true;
}

// The variant for plain arguments of the native function f called at i, if it has one (see
// lua_FastCall), remembered in i's hint: the entry's address plus 1, odd where protos (blocks
// from the allocator) are aligned, so no proto compares equal and nothing else reads as an
// entry; or f itself for a function without one (not when f is odd: it would read as an entry).
__attribute__((noinline, cold)) const lua_FastFunc* findfast(const lua_State* L, const lua_XInstr* i, lua_CFunction f) {
    const lua_FastFunc* e = lua_func_findfast(L->l_G, f);
    uintptr_t h = e != nullptr ? reinterpret_cast<uintptr_t>(e) + 1 : reinterpret_cast<uintptr_t>(f);
    i->hint.native = e == nullptr && (h & 1) ? 0 : h;
    return e;
}

// The variant of f called at i, when it has one and may run: it leaves no trace but its
// result, so not while a hook watches.
inline const lua_FastFunc* fastvariant(const lua_State* L, const lua_XInstr* i, lua_CFunction f) {
    uintptr_t h = i->hint.native;
    if (h == reinterpret_cast<uintptr_t>(f)) return nullptr;   // known to have none
    const lua_FastFunc* e = reinterpret_cast<const lua_FastFunc*>(h - 1);
    if (!(h & 1) || e->f != f) e = findfast(L, i, f);
    return e != nullptr && LV_LIKELY(L->hookmask == 0) ? e : nullptr;
}

// A state's quick method (lua_setintmethod) for the nargs arguments after func, when the first
// is an object of its kind and the rest are integers: its result count (the result in func's
// slot), or -1 with nothing written.
[[gnu::noinline]] int callintmethod(lua_State* L, const lua_FastFunc* e, lua_Value* func, int nargs) {
    const lua_IntMethodEntry* m = reinterpret_cast<const lua_IntMethodEntry*>(e);
    const lua_Value* self = func + 1;
    if (nargs < 1 || nargs > 1 + LUA_INTMETHOD_MAXARGS || !lv_isfulluserdata(self)) return -1;
    lua_Udata* u = lv_uvalue(self);
    lua_GlobalState* g = G(L);
    lua_Table* reg = lv_hvalue(&g->l_registry);
    const lua_Value* mt;
    if (static_cast<lua_Unsigned>(m->metaref) - 1u < reg->sizearray) {
        mt = &reg->array[m->metaref - 1];
    } else {
        // in the hash part (or absent): the slot found last, while the epoch holds
        if (LV_UNLIKELY(m->epoch != g->keyepoch || m->metaslot == nullptr)) {
            m->metaslot = lv_table_getint(reg, m->metaref);
            m->epoch = g->keyepoch;
        }
        mt = m->metaslot;
    }
    if (u->metatable == nullptr || !lv_istable(mt) || lv_hvalue(mt) != u->metatable) return -1;
    lua_Integer args[LUA_INTMETHOD_MAXARGS];
    for (int k = 1; k < nargs; k++) {
        if (!lv_isinteger(self + k)) return -1;
        args[k - 1] = lv_ival(self + k);
    }
    lua_Integer res = 0;
    int got = m->method(lv_getudatamem(u), args, nargs - 1, &res);
    if (got < 0) return -1;
    if (got == 0) return 0;
    lv_setival(func, res);
    return 1;
}

// A variant's run: its result count (0 or 1, the result in func's slot), or -1 when the
// function itself must be called.
inline int callfast(lua_State* L, const lua_FastFunc* e, lua_Value* func, int nargs) {
    if (LV_LIKELY(e->call != nullptr)) return e->call(func, nargs) ? 1 : -1;
    return callintmethod(L, e, func, nargs);
}

// The field-chain entry of the instruction before pc (see lua_FieldChain).
inline lua_FieldChain* fieldchainat(lua_GlobalState* g, const lua_XInstr* pc) {
    return &g->fieldchain[(reinterpret_cast<uintptr_t>(pc) / sizeof(lua_XInstr)) & (LV_FIELDCHAIN_N - 1)];
}

// The most room a constructor's next table gets from what its list store made last.
constexpr unsigned int kListRoom = 64;

// The value at a byte offset (lua_XInstr operands) from a register or constant array.
inline lua_Value* atoffset(lua_Value* from, unsigned off) {
    return reinterpret_cast<lua_Value*>(reinterpret_cast<char*>(from) + off);
}
// The array is picked first and indexed once, which compiles to a conditional move rather than
// a branch (one handler serves operands of both kinds from many places). Only the operand's own
// pointer is formed: a function without constants has no k array.
inline lua_Value* rkselect(bool isk, unsigned off, lua_Value* base, lua_Value* k) {
    lua_Value* from = __builtin_expect_with_probability(isk, 1, 0.5) ? k : base;
    return atoffset(from, off);
}

lua_LClosure* getcached(lua_Proto* p, lua_LClosure* encl, lua_Value* base) {
    lua_LClosure* c = p->cache;
    if (c != nullptr) {
        int nup = p->sizeupvalues;
        const lua_Upvaldesc* uv = p->upvalues;
        for (int i = 0; i < nup; i++) {
            lua_Value* v = uv[i].instack ? base + uv[i].idx : lv_lclupval(encl, uv[i].idx)->v;
            if (lv_lclupval(c, i)->v != v) return nullptr;
        }
    }
    return c;
}

void pushclosure(lua_State* L, lua_Proto* p, lua_LClosure* encl, lua_Value* base, lua_Value* ra) {
    int nup = p->sizeupvalues;
    const lua_Upvaldesc* uv = p->upvalues;
    lua_LClosure* ncl = lua_func_newlclosure(L, nup);
    ncl->p = p;
    lv_setclLvalue(ra, ncl);   // anchor it before the upvalues allocate
    for (int i = 0; i < nup; i++) {
        lua_UpVal* u = uv[i].instack ? lua_func_findupval(L, base + uv[i].idx) : lv_lclupval(encl, uv[i].idx);
        lv_setlclupval(ncl, i, u);
        u->refcount++;
    }
    if (!lv_isblack(p)) p->cache = ncl;
}

// A tail call into a script function with fixed parameters, with room on the stack and no call
// hook: the function and its arguments move down over the calling frame, whose record becomes
// the callee's. False, with nothing changed, when the general routine must make the call. Kept
// out of the interpreter loop, whose register allocation it would disturb.
[[gnu::noinline]] bool tailcallframe(lua_State* L, lua_CallInfo* ci, lua_Value* ra) {
    lua_LClosure* ncl = lv_clLvalue(ra);
    lua_Proto* p = ncl->p;
    int fsize = p->maxstacksize;
    lua_Value* func = ci->func;
    if (p->is_vararg || L->stack_last - func <= fsize + 1 || (L->hookmask & LUA_MASKCALL)) return false;
    lua_func_ensurexcode(L, p);
    lua_Value* base = ci->u.l.base;
    if (L->openupval != nullptr && L->openupval->v >= base) lua_func_close(L, base);
    int np = p->numparams;
    int nargs = static_cast<int>(L->top - ra) - 1;
    int j = 0;
    for (; j <= nargs && j <= np; j++) lv_setobj(func + j, ra + j);   // the function too
    for (; j <= np; j++) lv_setnil(func + j);
    base = func + 1;
    ci->u.l.base = base;
    L->top = ci->top = base + fsize;
    lv_startluaframe(ci, ncl, p);
    ci->callstatus |= CIST_TAIL;
    return true;
}

// A numeric loop over floats (or strings that convert): its three values become floats. Out of
// the interpreter so that the numbers' addresses do not tie up its registers.
[[gnu::noinline]] void forprepfloat(lua_State* L, lua_Value* init) {
    lua_Value* plimit = init + 1;
    lua_Value* pstep = init + 2;
    lua_Number ninit, nlimit, nstep;
    if (!lua_vm_tonumber(plimit, &nlimit)) lua_debug_runerror(L, "'for' limit must be a number");
    lv_setfltval(plimit, nlimit);
    if (!lua_vm_tonumber(pstep, &nstep)) lua_debug_runerror(L, "'for' step must be a number");
    lv_setfltval(pstep, nstep);
    if (!lua_vm_tonumber(init, &ninit)) lua_debug_runerror(L, "'for' initial value must be a number");
    lv_setfltval(init, ninit - nstep);
}

// The start of a numeric loop the interpreter does not take itself (a limit to convert or
// clip, floats, hooks): pc is past the loop's first instruction; returns where to go on.
[[gnu::noinline]] const lua_XInstr* forprepgeneral(lua_State* L, lua_Value* init, const lua_XInstr* pc, bool hooked) {
    lua_Value* plimit = init + 1;
    lua_Value* pstep = init + 2;
    const lua_XInstr* forloop = pc + lv_xbx(pc[-1]);
    lua_Integer ilimit;
    bool stopnow;
    if (!lv_isinteger(init) || !lv_isinteger(pstep) || !forlimit(plimit, &ilimit, lv_ival(pstep), &stopnow)) {
        forprepfloat(L, init);
        return forloop;
    }
    lua_Integer step = lv_ival(pstep);
    lua_Integer initv = stopnow ? 0 : lv_ival(init);
    lv_setival(plimit, ilimit);
    // Under line or count hooks the loop instruction makes the first test, so that hooks see it
    // run as often as the loop's shape says; initial - step must not wrap then.
    lua_Integer before;
    if (hooked && !stopnow && !__builtin_sub_overflow(initv, step, &before)) {
        lv_setival(init, before);
        return forloop;
    }
    // The first test is made here, so that the loop instruction only ever adds to a value the
    // loop has reached (no wrap-around from initial - step).
    if (!stopnow && ((0 < step) ? (initv <= ilimit) : (ilimit <= initv))) {
        lv_setival(init, initv);
        lv_setival(init + 3, initv);
        return forloop + 1 + lv_xbx(*forloop);
    }
    lv_setival(init, wrapsub(initv, step));
    return forloop + 1;
}

}  // namespace

void lua_vm_finishop(lua_State* L) {
    lua_CallInfo* ci = L->ci;
    lua_Value* base = ci->u.l.base;
    const lua_Proto* p = ci->u.l.cl->p;
    lua_Instruction inst = p->code[ci->u.l.savedpc - 1 - p->xcode];
    lua_OpCode op = GET_OPCODE(inst);
    switch (op) {
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_IDIV:
    case OP_BAND: case OP_BOR: case OP_BXOR: case OP_SHL: case OP_SHR:
    case OP_MOD: case OP_POW: case OP_UNM: case OP_BNOT: case OP_LEN:
    case OP_GETTABUP: case OP_GETTABLE: case OP_SELF:
        lv_setobj(base + GETARG_A(inst), --L->top);
        break;
    case OP_LE: case OP_LT: case OP_EQ: {
        int res = !lv_isfalse(L->top - 1);
        L->top--;
        if (ci->callstatus & CIST_LEQ) {
            ci->callstatus ^= CIST_LEQ;
            res = !res;
        }
        if (res != GETARG_A(inst)) ci->u.l.savedpc++;   // skip the jump
        break;
    }
    case OP_CONCAT: {
        lua_Value* top = L->top - 1;
        int b = GETARG_B(inst);
        int total = static_cast<int>(top - 1 - (base + b));
        lv_setobj(top - 2, top);
        if (total > 1) {
            L->top = top - 1;
            lua_vm_concat(L, total);
        }
        lv_setobj(ci->u.l.base + GETARG_A(inst), L->top - 1);
        L->top = ci->top;
        break;
    }
    case OP_TFORCALL:
        L->top = ci->top;
        break;
    case OP_CALL:
        if (GETARG_C(inst) - 1 >= 0) L->top = ci->top;
        break;
    default:
        break;
    }
}

// The running closure and its constants, read from the frame record (which keeps them for
// returns anyway): locals for them would live on the native stack just the same, and each
// call and return would write them there too.
#define FRAMECL (ci->u.l.cl)
#define FRAMEK (ci->u.l.k)
// The running instruction (pc has moved past it) and its operands.
#define INS (pc[-1])
#define RA() atoffset(base, INS.a)
#define RB() atoffset(base, INS.b)
#define RC() atoffset(base, INS.c)
#define KB() atoffset(FRAMEK, INS.b)
#define KC() atoffset(FRAMEK, INS.c)
// A register or a constant (see rkselect).
#define RKB() rkselect((INS.kflags & LV_XK_B) != 0, INS.b, base, FRAMEK)
#define RKC() rkselect((INS.kflags & LV_XK_C) != 0, INS.c, base, FRAMEK)

#define SAVEPC() (ci->u.l.savedpc = pc)
// A call's C as the interpreter keeps it: the number of results wanted (LUA_MULTRET: all).
#define CALLRESULTS() static_cast<int16_t>(INS.c)
// Line and count hooks are served by a second dispatch table whose every entry runs the hook
// before the instruction: the plain table costs no test per instruction. The table in use is
// chosen again wherever other code may have run (calls, metamethods, collections, hooks) and at
// backward jumps, so a hook set from elsewhere is seen within one loop iteration.
#define REFRESHDISP() (disp = (L->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT)) ? hooktab : disptab)
#define UPDATEBASE() (base = ci->u.l.base, REFRESHDISP())
// At a backward jump only a hook set meanwhile (from a signal handler, say) can matter: the hook
// table, once in use, refreshes the choice at every instruction and so drops it by itself.
#define HOOKCHECK()                                                        \
    do {                                                                   \
        if (LV_UNLIKELY(L->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT))) disp = hooktab; \
    } while (0)
#define Protect(x) \
    do {           \
        SAVEPC();  \
        x;         \
        UPDATEBASE(); \
    } while (0)

#define checkGC(c)            \
    do {                      \
        SAVEPC();             \
        L->top = (c);         \
        lv_gccheck(L);        \
        L->top = ci->top;     \
        UPDATEBASE();         \
    } while (0)

#define dojump(ins, e)                                                 \
    do {                                                               \
        int a_ = (ins).a;                                              \
        if (a_ != 0) lua_func_close(L, ci->u.l.base + a_ - 1);         \
        int sbx_ = lv_xbx(ins);                                        \
        if (sbx_ < 0) HOOKCHECK();                                     \
        pc += sbx_ + (e);                                              \
    } while (0)

#define donextjump() \
    do {             \
        dojump(pc[0], 1); \
    } while (0)

#define vmfetch()                                                      \
    do {                                                               \
        pc++;                                                          \
        ra = RA();                                                     \
        goto* disp[INS.op];                                            \
    } while (0)

// The jump that follows the running test (pc is at it), taken. The test knows its distance
// (lua_func_buildxcode) unless the jump closes upvalues, which the jump then does itself.
#define TESTJUMP()                                                     \
    do {                                                               \
        int32_t d_ = INS.hint.inl.jump;                                    \
        if (d_ < 0)                                                    \
            HOOKCHECK();                                               \
        else if (LV_UNLIKELY(d_ == 0)) {                               \
            donextjump();                                              \
            vmbreak;                                                   \
        }                                                              \
        pc = reinterpret_cast<const lua_XInstr*>(reinterpret_cast<const char*>(pc) + d_); \
        vmbreak;                                                       \
    } while (0)

// The end of a test: its result against A either skips the jump that follows or takes it here,
// each way with its own dispatch.
#define CONDJUMP(res)            \
    do {                         \
        if ((res) != INS.a) {      \
            pc++;                \
            vmbreak;             \
        }                        \
        TESTJUMP();              \
    } while (0)

// The same for a test whose wanted result a is known where it is written.
#define CONDJUMPA(res, a)        \
    do {                         \
        if (static_cast<bool>(res) != static_cast<bool>(a)) { \
            pc++;                \
            vmbreak;             \
        }                        \
        TESTJUMP();              \
    } while (0)

#define vmdispatch(o) o:
#define vmbreak vmfetch()

// Arithmetic with inline integer and float paths, each ending in its own dispatch; everything
// else (mixed operands, strings, metamethods) goes through the general routine. FIRST names the
// kind tried first: the one the operator mostly sees (floats for products and quotients).
#define ARITH_INT(hint, iexpr, ON)                                     \
    if (hint(lv_isinteger(ob) && lv_isinteger(oc))) {                  \
        ON;                                                            \
        ib = lv_ival(ob);                                              \
        ic = lv_ival(oc);                                              \
        lv_setival(ra, iexpr);                                         \
        vmbreak;                                                       \
    }
// The slow paths read the operands' tags again: kept from the fast path's tests, they would
// make those tests loads into registers rather than compares against memory.
#define RELOAD() __asm__ volatile("" ::: "memory")
#define ARITH_FLT(hint, fexpr, ON)                                     \
    if (hint(lv_isfloat(ob) && lv_isfloat(oc))) {                      \
        ON;                                                            \
        nb = lv_fltval(ob);                                            \
        nc = lv_fltval(oc);                                            \
        lv_setfltval(ra, fexpr);                                       \
        vmbreak;                                                       \
    }
// ONSECOND and ONMIXED run when the operands are of the kind tried second, or an integer and a
// float: the register form of a sum, difference or product then takes the form for those kinds
// (QUICKEN), so that its next run tries them first.
#define ARITH(opnum, FIRST, SECOND, iexpr, fexpr, ONSECOND, ONMIXED)   \
    {                                                                  \
        ARITH_##FIRST(LV_LIKELY, FIRST##_EXPR(iexpr, fexpr), )         \
        RELOAD();                                                      \
        ARITH_##SECOND(, SECOND##_EXPR(iexpr, fexpr), ONSECOND)        \
        if (lv_isnumber(ob) && lv_isnumber(oc)) {                      \
            ONMIXED;                                                   \
            nb = lv_nvalue(ob);                                        \
            nc = lv_nvalue(oc);                                        \
            lv_setfltval(ra, fexpr);                                   \
        } else {                                                       \
            Protect(lua_obj_arith(L, opnum, ob, oc, ra));              \
        }                                                              \
        vmbreak;                                                       \
    }
#define QUICKEN(PLAIN, FORM)                                           \
    do {                                                               \
        if (INS.op == (PLAIN)) INS.op = (FORM);                        \
    } while (0)
// The forms a register-register sum, difference or product takes (see QUICKEN): the kinds it
// saw first, anything else back to the plain form and its usual way.
#define ARITHFORM(FORM, NAME, COND, COMPUTE)                           \
    vmdispatch(L_XOP_##FORM) {                                         \
        OPERANDS_RR(ob, oc);                                           \
        if (LV_LIKELY(COND)) {                                         \
            COMPUTE;                                                   \
            vmbreak;                                                   \
        }                                                              \
        INS.op = OP_##NAME;                                            \
        goto L_BODY_##NAME;                                            \
    }
#define BOTHFLOAT (lv_isfloat(ob) && lv_isfloat(oc))
#define BOTHINT (lv_isinteger(ob) && lv_isinteger(oc))
#define FLOATINT (lv_isfloat(ob) && lv_isinteger(oc))
#define INTFLOAT (lv_isinteger(ob) && lv_isfloat(oc))
#define FIRESULT(EXPR) (nb = lv_fltval(ob), nc = static_cast<lua_Number>(lv_ival(oc)), lv_setfltval(ra, EXPR))
#define IFRESULT(EXPR) (nb = static_cast<lua_Number>(lv_ival(ob)), nc = lv_fltval(oc), lv_setfltval(ra, EXPR))
// Both operands of an arithmetic operator or comparison, by the form its opcode names: two
// registers (float code), a register and a constant (counters) or any other, which has a
// constant first (1 / x, 0 < n) and selects only the second.
#define OPERANDS_RR(ob, oc) (ob = RB(), oc = RC())
#define OPERANDS_RK(ob, oc) (ob = RB(), oc = KC())
#define OPERANDS_X(ob, oc) (ob = KB(), oc = RKC())
// An operator's handlers, one per operand form, fetch the operands and share the rest (one
// copy keeps the code and the frames of unoptimized builds small). The register form, the
// float code's, falls through into it.
#define FORMS3(NAME, BODY)                                             \
    vmdispatch(L_XOP_##NAME##K) {                                      \
        OPERANDS_RK(ob, oc);                                           \
        goto L_BODY_##NAME;                                            \
    }                                                                  \
    vmdispatch(L_XOP_##NAME##X) {                                      \
        OPERANDS_X(ob, oc);                                            \
        goto L_BODY_##NAME;                                            \
    }                                                                  \
    vmdispatch(L_OP_##NAME) OPERANDS_RR(ob, oc);                       \
    L_BODY_##NAME: BODY
#define ARITH3(NAME, opnum, FIRST, SECOND, iexpr, fexpr) FORMS3(NAME, ARITH(opnum, FIRST, SECOND, iexpr, fexpr, , ))
#define ARITH3Q(NAME, opnum, FIRST, SECOND, iexpr, fexpr, SECONDFORM)  \
    FORMS3(NAME, ARITH(opnum, FIRST, SECOND, iexpr, fexpr, QUICKEN(OP_##NAME, LV_XOP_##SECONDFORM), \
                       QUICKEN(OP_##NAME, lv_isfloat(ob) ? LV_XOP_##NAME##FI : LV_XOP_##NAME##IF)))
// A product of two float registers and the sum or difference that follows with it (see
// lua_func_buildxcode): both here when the other operand is a float too, the product still
// stored in its register; else the product alone and the next instruction as itself. Anything
// but two floats takes the product the usual way. OTHER: the next instruction's operand that is
// not the product (C when the product comes first, B when second); EXPR: the result of the
// product nb and that operand nc.
#define MULFUSED(NAME, OTHER, EXPR)                                    \
    vmdispatch(L_XOP_##NAME) {                                         \
        OPERANDS_RR(ob, oc);                                           \
        if (LV_LIKELY(lv_isfloat(ob) && lv_isfloat(oc))) {             \
            nb = lv_fltval(ob) * lv_fltval(oc);                        \
            lv_setfltval(ra, nb);                                      \
            FUSEDREST(OTHER, nc, EXPR);                                \
        }                                                              \
        RELOAD();                                                      \
        goto L_BODY_MUL;                                               \
    }
// The second instruction of a fused pair of float operations, the first's value at hand: when
// the next instruction's other operand (OTHER) is a float too, it goes into V and the result
// EXPR is stored here, the pair done; else the next runs as itself.
#define FUSEDREST(OTHER, V, EXPR)                                      \
    do {                                                               \
        const lua_XInstr& nx_ = pc[0];                                 \
        lua_Value* other_ = atoffset(base, nx_.OTHER);                 \
        if (LV_LIKELY(lv_isfloat(other_))) {                           \
            V = lv_fltval(other_);                                     \
            lv_setfltval(atoffset(base, nx_.a), EXPR);                 \
            pc++;                                                      \
        }                                                              \
        vmbreak;                                                       \
    } while (0)
#define INT_EXPR(iexpr, fexpr) iexpr
#define FLT_EXPR(iexpr, fexpr) fexpr

// Bitwise operators keep integers of their own: the conversion takes their address, which
// would pin the shared ones to memory.
#define BITOP(opnum, expr)                                             \
    {                                                                  \
        ob = RKB();                                                    \
        oc = RKC();                                                    \
        lua_Integer ib, ic;                                            \
        if (tointns(ob, &ib) && tointns(oc, &ic)) {                    \
            lv_setival(ra, expr);                                      \
        } else {                                                       \
            Protect(lua_obj_arith(L, opnum, ob, oc, ra));              \
        }                                                              \
        vmbreak;                                                       \
    }

// Comparisons: a test, one handler per operand form as for arithmetic.
#define EQ_BODY                                                        \
    if (lv_isinteger(ob) && lv_isinteger(oc)) CONDJUMP(lv_ival(ob) == lv_ival(oc)); \
    if (lv_isfloat(ob) && lv_isfloat(oc)) CONDJUMP(lv_fltval(ob) == lv_fltval(oc)); \
    if (lv_isshrstr(ob) && lv_isshrstr(oc)) CONDJUMP(lv_tsvalue(ob) == lv_tsvalue(oc)); \
    Protect(cres = lua_vm_equalobj(L, ob, oc));                         \
    CONDJUMP(cres);
#define LT_BODY                                                        \
    if (lv_isinteger(ob) && lv_isinteger(oc)) CONDJUMP(lv_ival(ob) < lv_ival(oc)); \
    if (lv_isfloat(ob) && lv_isfloat(oc)) CONDJUMP(lv_fltval(ob) < lv_fltval(oc)); \
    Protect(cres = lua_vm_lessthan(L, ob, oc));                         \
    CONDJUMP(cres);
#define LE_BODY                                                        \
    if (lv_isinteger(ob) && lv_isinteger(oc)) CONDJUMP(lv_ival(ob) <= lv_ival(oc)); \
    if (lv_isfloat(ob) && lv_isfloat(oc)) CONDJUMP(lv_fltval(ob) <= lv_fltval(oc)); \
    Protect(cres = lua_vm_lessequal(L, ob, oc));                        \
    CONDJUMP(cres);
#define COMPARE3(NAME, BODY) FORMS3(NAME, {BODY})

// t[k] into dest: a present entry of a table directly; an absent one through "__index" tables
// here (the method lookups of class-style objects); everything else (functions as "__index",
// non-tables) through the general routine.
#define GETTABLE(t, k, dest) GETTABLEWITH(t, k, dest, lv_table_get(lv_hvalue(t), k))
// Field reads and writes by constant key use the instruction's node hint; method lookups
// (mostly absent from the object itself) do not.
#define GETFIELD(t, k, dest) GETTABLEWITH(t, k, dest, getfieldhinted(pc, lv_hvalue(t), k))
#define GETTABLEWITH(t, k, dest, lookup)                               \
    do {                                                               \
        if (lv_istable(t)) {                                           \
            const lua_Value* slot_ = lookup;                           \
            if (!lv_isnil(slot_))                                      \
                lv_setobj(dest, slot_);                                \
            else if (!lv_getthroughindex(L, t, k, dest))               \
                Protect(lua_vm_finishget(L, t, k, dest, slot_));       \
        } else {                                                       \
            Protect(lua_vm_finishget(L, t, k, dest, nullptr));         \
        }                                                              \
    } while (0)

// A store into a slot of table h that holds a value: done here.
#define STOREPRESENT(h, slot, v)                                       \
    if (LV_LIKELY(!lv_isnil(slot))) {                                  \
        lv_setobj(slot, v);                                            \
        lua_gc_barrierback(L, h, v);                                   \
        vmbreak;                                                       \
    }
// The rest of a store t[k] = v: a key found absent hands its slot to the general routine, which
// then need not look it up again; with no slot found the whole store goes the general way.
#define STOREREST(t, k, v, slot)                                       \
    if (slot != nullptr) {                                             \
        Protect(lua_vm_finishset(L, t, k, v, slot));                   \
        vmbreak;                                                       \
    }                                                                  \
    SETTABLE(t, k, v);                                                 \
    vmbreak;
// t[k] = v: a present entry of a table directly, everything else through the general routine.
#define SETTABLE(t, k, v)                                              \
    do {                                                               \
        if (lv_istable(t)) {                                           \
            lua_Table* h_ = lv_hvalue(t);                              \
            const lua_Value* slot_ = getfieldhinted(pc, h_, k);        \
            if (!lv_isnil(slot_)) {                                    \
                lv_setobj(const_cast<lua_Value*>(slot_), v);           \
                lua_gc_barrierback(L, h_, v);                          \
            } else {                                                   \
                Protect(lua_vm_finishset(L, t, k, v, slot_));          \
            }                                                          \
        } else {                                                       \
            Protect(lua_vm_finishset(L, t, k, v, nullptr));            \
        }                                                              \
    } while (0)

// Aligned so that the handlers' placement does not shift with whatever is linked before.
namespace {

// The plain form of each arithmetic that runs with its return (ADDRET ... DIVXFRET) or hands
// its value on (ADDN ... SUBKIN), which the hook table runs apart from what follows.
constexpr uint8_t retbase[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV,
                               LV_XOP_ADDKF, LV_XOP_SUBKF, LV_XOP_MULKF, LV_XOP_DIVKF,
                               LV_XOP_ADDXF, LV_XOP_SUBXF, LV_XOP_MULXF, LV_XOP_DIVXF,
                               OP_ADD, OP_SUB, LV_XOP_ADDKI, LV_XOP_SUBKI};
static_assert(sizeof retbase == LV_XOP_SUBKIN - LV_XOP_ADDRET + 1);

// The interpreter loop proper, started or continued in the current frame of the thread the
// activation runs (see lua_vm_execute). Kept apart from the exception handling, which would
// cost the loop registers.
[[gnu::aligned(64), gnu::noinline]] void run(lua_State* L, lua_InlineRun* act) {
#define LV_NOP4 &&L_NOP, &&L_NOP, &&L_NOP, &&L_NOP
#define LV_NOP16 LV_NOP4, LV_NOP4, LV_NOP4, LV_NOP4
    static void* const disptab[256] = {
        &&L_OP_MOVE,     &&L_OP_LOADK,   &&L_OP_LOADKX,   &&L_OP_LOADBOOL, &&L_OP_LOADNIL,  &&L_OP_GETUPVAL,
        &&L_OP_GETTABUP, &&L_OP_GETTABLE, &&L_OP_SETTABUP, &&L_OP_SETUPVAL, &&L_OP_SETTABLE, &&L_OP_NEWTABLE,
        &&L_OP_SELF,     &&L_OP_ADD,     &&L_OP_SUB,      &&L_OP_MUL,      &&L_OP_MOD,      &&L_OP_POW,
        &&L_OP_DIV,      &&L_OP_IDIV,    &&L_OP_BAND,     &&L_OP_BOR,      &&L_OP_BXOR,     &&L_OP_SHL,
        &&L_OP_SHR,      &&L_OP_UNM,     &&L_OP_BNOT,     &&L_OP_NOT,      &&L_OP_LEN,      &&L_OP_CONCAT,
        &&L_OP_JMP,      &&L_OP_EQ,      &&L_OP_LT,       &&L_OP_LE,       &&L_OP_TEST,     &&L_OP_TESTSET,
        &&L_OP_CALL,     &&L_OP_TAILCALL, &&L_OP_RETURN,  &&L_OP_FORLOOP,  &&L_OP_FORPREP,  &&L_OP_TFORCALL,
        &&L_OP_TFORLOOP, &&L_OP_SETLIST, &&L_OP_CLOSURE,  &&L_OP_VARARG,   &&L_NOP,
        &&L_XOP_ADDK,    &&L_XOP_SUBK,   &&L_XOP_MULK,    &&L_XOP_MODK,    &&L_XOP_POWK,    &&L_XOP_DIVK,
        &&L_XOP_IDIVK,   &&L_XOP_EQK,    &&L_XOP_LTK,     &&L_XOP_LEK,
        &&L_XOP_ADDX,    &&L_XOP_SUBX,   &&L_XOP_MULX,    &&L_XOP_MODX,    &&L_XOP_POWX,    &&L_XOP_DIVX,
        &&L_XOP_IDIVX,   &&L_XOP_EQX,    &&L_XOP_LTX,     &&L_XOP_LEX,     &&L_XOP_GETFIELD, &&L_XOP_SETFIELD,
        &&L_XOP_FORPREPMOVE, &&L_XOP_GETINDEXK, &&L_XOP_SETINDEXK, &&L_XOP_MULADD,
        &&L_XOP_MULSUB,  &&L_XOP_GETSET, &&L_XOP_BOOLJUMP,
        &&L_XOP_EQKI,    &&L_XOP_LTKI,   &&L_XOP_LEKI,    &&L_XOP_LTXI,    &&L_XOP_LEXI,    &&L_XOP_ADDKI,
        &&L_XOP_SUBKI,   &&L_XOP_SETKVAL, &&L_XOP_GETINDEXI, &&L_XOP_SETINDEXI, &&L_XOP_SETFIELDK,
        &&L_XOP_GETFIELD2, &&L_XOP_SETFIELD2, &&L_XOP_MOVE2, &&L_XOP_GETUPFIELD, &&L_XOP_RETURN1,
        &&L_XOP_RETURN1C, &&L_XOP_MULADDR, &&L_XOP_MULSUBR, &&L_XOP_EQKI1,   &&L_XOP_LTKI1,
        &&L_XOP_LEKI1,   &&L_XOP_LTXI1,  &&L_XOP_LEXI1,   &&L_XOP_GETFIELDADDB, &&L_XOP_GETFIELDADDC,
        &&L_XOP_GETFIELDSUBB, &&L_XOP_GETFIELDSUBC, &&L_XOP_GETFIELDMULB, &&L_XOP_GETFIELDMULC, &&L_XOP_MULDIV,
        &&L_XOP_MULDIVR, &&L_XOP_GETUPFIELDF, &&L_XOP_ADDKF, &&L_XOP_SUBKF, &&L_XOP_MULKF, &&L_XOP_DIVKF,
        &&L_XOP_ADDXF,   &&L_XOP_SUBXF,  &&L_XOP_MULXF,   &&L_XOP_DIVXF,   &&L_XOP_ADDF,    &&L_XOP_SUBF,
        &&L_XOP_MULI,    &&L_XOP_ADDFI,  &&L_XOP_ADDIF,   &&L_XOP_SUBFI,   &&L_XOP_SUBIF,   &&L_XOP_MULFI,
        &&L_XOP_MULIF,   &&L_XOP_ADDRET, &&L_XOP_SUBRET,  &&L_XOP_MULRET,  &&L_XOP_DIVRET,
        &&L_XOP_ADDKFRET, &&L_XOP_SUBKFRET, &&L_XOP_MULKFRET, &&L_XOP_DIVKFRET,
        &&L_XOP_ADDXFRET, &&L_XOP_SUBXFRET, &&L_XOP_MULXFRET, &&L_XOP_DIVXFRET,
        &&L_XOP_ADDN,    &&L_XOP_SUBN,   &&L_XOP_ADDKIN,  &&L_XOP_SUBKIN,  &&L_XOP_UPCALL1, &&L_NOP,
        LV_NOP16,        LV_NOP16,       LV_NOP16,        LV_NOP16,        LV_NOP16,        LV_NOP16,
        LV_NOP16};
    static_assert(LV_XOP_N == 143 && sizeof disptab / sizeof disptab[0] == 256);
#define LV_HOOK4 &&L_HOOK, &&L_HOOK, &&L_HOOK, &&L_HOOK
#define LV_HOOK16 LV_HOOK4, LV_HOOK4, LV_HOOK4, LV_HOOK4
    static void* const hooktab[256] = {LV_HOOK16, LV_HOOK16, LV_HOOK16, LV_HOOK16, LV_HOOK16, LV_HOOK16,
                                       LV_HOOK16, LV_HOOK16, LV_HOOK16, LV_HOOK16, LV_HOOK16, LV_HOOK16,
                                       LV_HOOK16, LV_HOOK16, LV_HOOK16, LV_HOOK16};
#undef LV_HOOK16
#undef LV_HOOK4
#undef LV_NOP16
#undef LV_NOP4
    void* const* disp;
    lua_CallInfo* ci;
    lua_Value* base;
    const lua_XInstr* pc;
    lua_Value* ra;
    // The operator handlers' operands (each operand form fetches them for the shared rest) and
    // numbers, declared once.
    lua_Value* ob;
    lua_Value* oc;
    lua_Integer ib, ic;
    lua_Number nb, nc;
    int cres;
    // Every thread of the activation shares it; kept apart from L, whose record is another
    // thread's after each coroutine switch.
    lua_GlobalState* const glob = G(L);
    ci = L->ci;
newframe:
    REFRESHDISP();
    // Returns that saw no line or count hook set, and coroutine switches between threads with no
    // hook set, come here: the table in use stays right.
returned:
    pc = ci->u.l.savedpc;
    // coroutine switches come here with the frame's position at hand
switched:
    base = ci->u.l.base;
    // Calls and returns enter their frames through this one dispatch: its targets follow the
    // program's call pattern, which the branch predictor learns better from one jump than from
    // one per handler.
enterframe:
    vmfetch();

    vmdispatch(L_HOOK) {
        Protect(lua_debug_traceexec(L));
        ra = RA();
        // hooks see every instruction: one that runs with the next runs alone
        if (INS.op == LV_XOP_MULADD || INS.op == LV_XOP_MULADDR || INS.op == LV_XOP_MULSUB ||
            INS.op == LV_XOP_MULSUBR || INS.op == LV_XOP_MULDIV || INS.op == LV_XOP_MULDIVR)
            goto L_OP_MUL;
        if (INS.op == LV_XOP_GETSET) goto L_OP_GETTABLE;
        if (INS.op == LV_XOP_BOOLJUMP) goto L_OP_LOADBOOL;
        if (INS.op == LV_XOP_GETFIELD2 || (INS.op >= LV_XOP_GETFIELDADDB && INS.op <= LV_XOP_GETFIELDMULC))
            goto L_XOP_GETFIELD;
        if (INS.op == LV_XOP_SETFIELD2) goto L_XOP_SETFIELD;
        if (INS.op == LV_XOP_MOVE2) goto L_OP_MOVE;
        if (INS.op == LV_XOP_GETUPFIELDF) goto L_XOP_GETUPFIELD;
        if (INS.op == LV_XOP_UPCALL1) goto L_OP_GETUPVAL;
        if (INS.op >= LV_XOP_ADDRET && INS.op <= LV_XOP_SUBKIN) goto* disptab[retbase[INS.op - LV_XOP_ADDRET]];
        goto* disptab[INS.op];
    }
    vmdispatch(L_NOP) { vmbreak; }
    // A native function yielded by returning: the activation ends, unless it runs the thread
    // for its resumer (see lua_InlineRun).
yielded:
    if (L == act->entry) return;
    L = lua_co_leave(act, LUA_YIELD);
    ci = L->ci;
    goto newframe;
    vmdispatch(L_OP_MOVE) {
        lv_setobj(ra, RB());
        vmbreak;
    }
    vmdispatch(L_XOP_MOVE2) {
        lv_setobj(ra, RB());
        lv_setobj(atoffset(base, pc[0].a), atoffset(base, pc[0].b));
        pc++;
        vmbreak;
    }
    vmdispatch(L_OP_LOADK) {
        lv_setobj(ra, atoffset(FRAMEK, static_cast<unsigned>(lv_xbx(INS))));
        vmbreak;
    }
    vmdispatch(L_OP_LOADKX) {
        lua_Value* rb = FRAMEK + lv_xbx(*pc++);
        lv_setobj(ra, rb);
        vmbreak;
    }
    vmdispatch(L_OP_LOADBOOL) {
        lv_setbval(ra, INS.b);
        if (INS.c) pc++;
        vmbreak;
    }
    vmdispatch(L_OP_LOADNIL) {
        int b = INS.b;
        do {
            lv_setnil(ra++);
        } while (b--);
        vmbreak;
    }
    vmdispatch(L_OP_GETUPVAL) {
        lv_setobj(ra, lv_lclupval(FRAMECL, INS.b)->v);
        vmbreak;
    }
    // A function in an upvalue called at once with one argument moved in, for one result (see
    // lua_func_buildxcode): a native function's quick variant runs here, the three instructions
    // in one dispatch; anything else, or a variant that declines, runs as the call itself with
    // the function and its argument in place.
    vmdispatch(L_XOP_UPCALL1) {
        lv_setobj(ra, lv_lclupval(FRAMECL, INS.b)->v);
        ob = atoffset(base, pc[0].b);
        lv_setobj(ra + 1, ob);
        pc += 2;
        if (LV_LIKELY(lv_islcf(ra))) {
            // the square root (float code's one call) from the argument's own register, with
            // neither a call nor a reload of the argument on the way
            if (lv_fvalue(ra) == lua_mathlib_sqrt && lv_isfloat(ob) && LV_LIKELY(L->hookmask == 0)) {
                lv_setfltval(ra, std::sqrt(lv_fltval(ob)));
                SAVEPC();
                L->top = ci->top;
                vmbreak;
            }
            if (const lua_FastFunc* e = fastvariant(L, pc - 1, lv_fvalue(ra))) {
                int got = callfast(L, e, ra, 1);
                if (LV_LIKELY(got >= 0)) {
                    if (got == 0) lv_setnil(ra);   // what a missing result reads as
                    SAVEPC();
                    L->top = ci->top;
                    vmbreak;
                }
            }
        }
        RELOAD();
        goto L_OP_CALL;
    }
    vmdispatch(L_OP_GETTABUP) {
        lua_Value* t = lv_lclupval(FRAMECL, INS.b)->v;
        lua_Value* rc = RKC();
        GETFIELD(t, rc, ra);
        vmbreak;
    }
    // A field of a table in an upvalue by its name (a global).
    vmdispatch(L_XOP_GETUPFIELD) {
        lua_Value* t = lv_lclupval(FRAMECL, INS.b)->v;
        if (LV_LIKELY(lv_istable(t))) {
            const lua_Value* slot = getkeyhinted(INS, lv_hvalue(t));
            if (LV_LIKELY(!lv_isnil(slot))) {
                lv_setobj(ra, slot);
                vmbreak;
            }
            lua_Value* rc = readkey(FRAMECL, FRAMEK, pc);
            if (!lv_getthroughindex(L, t, rc, ra)) Protect(lua_vm_finishget(L, t, rc, ra, slot));
            vmbreak;
        }
        Protect(lua_vm_finishget(L, t, readkey(FRAMECL, FRAMEK, pc), ra, nullptr));
        vmbreak;
    }
    // A global and then a field of it (see lua_func_buildxcode): both here while their hints
    // hold and both are present; else the global as itself, and the field read as itself.
    // The chain recorded here last (see lua_FieldChain) first: both entries read in place.
    vmdispatch(L_XOP_GETUPFIELDF) {
        lua_Value* t = lv_lclupval(FRAMECL, INS.b)->v;
        {
            const lua_FieldChain* fc = fieldchainat(glob, pc);
            if (LV_LIKELY(fc->pc == pc && fc->epoch == glob->keyepoch && lv_istable(t) && lv_hvalue(t) == fc->outer)) {
                const lua_Value* gv = fc->global;
                const lua_Value* fv = fc->field;
                if (LV_LIKELY(lv_istable(gv) && lv_hvalue(gv) == fc->inner && !lv_isnil(fv))) {
                    lv_setobj(ra, gv);
                    lv_setobj(atoffset(base, pc[0].a), fv);
                    pc++;
                    vmbreak;
                }
            }
        }
        if (LV_LIKELY(lv_istable(t))) {
            lua_Table* h = lv_hvalue(t);
            const lua_Value* slot = keyslot(reinterpret_cast<const char*>(h->node), h->lsizenode, INS);
            if (LV_LIKELY(slot != nullptr)) {
                lv_setobj(ra, slot);
                if (LV_LIKELY(lv_istable(slot))) {
                    lua_Table* h2 = lv_hvalue(slot);
                    const lua_XInstr& nx = pc[0];
                    const lua_Value* slot2 = keyslot(reinterpret_cast<const char*>(h2->node), h2->lsizenode, nx);
                    if (LV_LIKELY(slot2 != nullptr)) {
                        lv_setobj(atoffset(base, nx.a), slot2);
                        lua_FieldChain* fc = fieldchainat(glob, pc);
                        fc->pc = pc;
                        fc->epoch = glob->keyepoch;
                        fc->outer = h;
                        fc->global = slot;
                        fc->inner = h2;
                        fc->field = slot2;
                        pc++;
                    }
                }
                vmbreak;
            }
        }
        goto L_XOP_GETUPFIELD;
    }
    // A constant key is mostly a field name, a key in a register mostly an array index: where
    // the key lives (the opcode tells) picks the kind tried first.
    vmdispatch(L_XOP_GETFIELD) {
        lua_Value* rb = RB();
        if (LV_LIKELY(lv_istable(rb))) {
            const lua_Value* slot = getkeyhinted(INS, lv_hvalue(rb));
            if (LV_LIKELY(!lv_isnil(slot))) {
                lv_setobj(ra, slot);
                vmbreak;
            }
            lua_Value* rc = readkey(FRAMECL, FRAMEK, pc);
            if (!lv_getthroughindex(L, rb, rc, ra)) Protect(lua_vm_finishget(L, rb, rc, ra, slot));
            vmbreak;
        }
        Protect(lua_vm_finishget(L, rb, readkey(FRAMECL, FRAMEK, pc), ra, nullptr));
        vmbreak;
    }
    // Field reads from one table register in a row (see lua_func_buildxcode): the table's checks
    // once, for as long as the hints hold; the next as itself from the first that does not.
    vmdispatch(L_XOP_GETFIELD2) {
        ob = RB();
        if (LV_LIKELY(lv_istable(ob))) {
            lua_Table* h = lv_hvalue(ob);
            char* node = reinterpret_cast<char*>(h->node);
            const uint8_t lsize = h->lsizenode;
            const lua_Value* slot = keyslot(node, lsize, INS);
            if (LV_LIKELY(slot != nullptr)) {
                lv_setobj(ra, slot);
                do {   // and on while the one just run is a run's first as well
                    slot = keyslot(node, lsize, pc[0]);
                    if (LV_UNLIKELY(slot == nullptr)) break;
                    lv_setobj(atoffset(base, pc[0].a), slot);
                    pc++;
                } while (pc[-1].op == LV_XOP_GETFIELD2);
                vmbreak;
            }
        }
        goto L_XOP_GETFIELD;
    }
    // A field read whose value the next instruction, a sum, difference or product of two
    // registers, takes as its B or C (see lua_func_buildxcode): when the hint holds and both are
    // floats, both here with the field's value still stored in its register; else the read
    // alone and the next instruction as itself.
#define GETFIELDOP(NAME, FIELD, OTHERV, OTHER, EXPR)                  \
    vmdispatch(L_XOP_GETFIELD##NAME) {                                 \
        ob = RB();                                                     \
        if (LV_LIKELY(lv_istable(ob))) {                               \
            lua_Table* h = lv_hvalue(ob);                              \
            const lua_Value* slot = keyslot(reinterpret_cast<const char*>(h->node), h->lsizenode, INS); \
            if (LV_LIKELY(slot != nullptr)) {                          \
                lv_setobj(ra, slot);                                   \
                if (LV_LIKELY(lv_isfloat(slot))) {                     \
                    FIELD = lv_fltval(slot);                           \
                    FUSEDREST(OTHER, OTHERV, EXPR);                    \
                }                                                      \
                vmbreak;                                               \
            }                                                          \
        }                                                              \
        goto L_XOP_GETFIELD;                                           \
    }
    GETFIELDOP(ADDB, nb, nc, c, nb + nc)
    GETFIELDOP(ADDC, nc, nb, b, nb + nc)
    GETFIELDOP(SUBB, nb, nc, c, nb - nc)
    GETFIELDOP(SUBC, nc, nb, b, nb - nc)
    GETFIELDOP(MULB, nb, nc, c, nb * nc)
    GETFIELDOP(MULC, nc, nb, b, nb * nc)
#undef GETFIELDOP
    vmdispatch(L_XOP_GETINDEXK) {
        lua_Value* rb = RB();
        GETFIELD(rb, KC(), ra);
        vmbreak;
    }
    // An element of an array part copied by the store that follows into another array part's
    // present slot (see lua_func_buildxcode): both here, the value still in its register; every
    // other case as the two instructions apart.
    vmdispatch(L_XOP_GETSET) {
        ob = RB();
        oc = RC();
        if (LV_LIKELY(lv_istable(ob) && lv_isinteger(oc))) {
            lua_Table* h = lv_hvalue(ob);
            lua_Unsigned j = static_cast<lua_Unsigned>(lv_ival(oc)) - 1u;
            // the element is read once, into a local the stores need not reload through
            lua_Value v;
            if (LV_LIKELY(j < h->sizearray && (lv_setobj(&v, &h->array[j]), !lv_isnil(&v)))) {
                lv_setobj(ra, &v);
                const lua_XInstr& nx = pc[0];
                lua_Value* t = atoffset(base, nx.a);
                lua_Value* key = atoffset(base, nx.b);
                if (LV_LIKELY(lv_istable(t) && lv_isinteger(key))) {
                    lua_Table* th = lv_hvalue(t);
                    lua_Unsigned tj = static_cast<lua_Unsigned>(lv_ival(key)) - 1u;
                    if (LV_LIKELY(tj < th->sizearray && !lv_isnil(&th->array[tj]))) {
                        lv_setobj(&th->array[tj], &v);
                        lua_gc_barrierback(L, th, &v);
                        pc++;
                    }
                }
                vmbreak;
            }
        }
        goto L_OP_GETTABLE;
    }
    vmdispatch(L_OP_GETTABLE) {
        lua_Value* rb = RB();
        lua_Value* rc = RC();
        if (LV_LIKELY(lv_istable(rb) && lv_isinteger(rc))) {
            // An integer key inside the array part: one bounds check, no hashing.
            lua_Table* h = lv_hvalue(rb);
            lua_Unsigned j = static_cast<lua_Unsigned>(lv_ival(rc)) - 1u;
            if (LV_LIKELY(j < h->sizearray && !lv_isnil(&h->array[j]))) {
                lv_setobj(ra, &h->array[j]);
                vmbreak;
            }
        }
        GETFIELD(rb, rc, ra);
        vmbreak;
    }
    vmdispatch(L_OP_SETTABUP) {
        lua_Value* t = lv_lclupval(FRAMECL, INS.a)->v;
        lua_Value* rb = RKB();
        lua_Value* rc = RKC();
        SETTABLE(t, rb, rc);
        vmbreak;
    }
    vmdispatch(L_OP_SETUPVAL) {
        lua_UpVal* uv = lv_lclupval(FRAMECL, INS.b);
        lv_setobj(uv->v, ra);
        lua_gc_upvalbarrier(L, uv);
        vmbreak;
    }
    // Field writes into one table register in a row (see lua_func_buildxcode): the table's checks
    // once, for as long as keys are present where their hints say; the next as itself from the
    // first that is not.
    vmdispatch(L_XOP_SETFIELD2) {
        oc = RB();
        if (LV_LIKELY(lv_istable(ra))) {
            lua_Table* h = lv_hvalue(ra);
            char* node = reinterpret_cast<char*>(h->node);
            const uint8_t lsize = h->lsizenode;
            lua_Value* slot = const_cast<lua_Value*>(keyslot(node, lsize, INS));
            if (LV_LIKELY(slot != nullptr)) {
                lv_setobj(slot, oc);
                lua_gc_barrierback(L, h, oc);
                do {   // and on while the one just run is a run's first as well
                    const lua_XInstr& nx = pc[0];
                    slot = const_cast<lua_Value*>(keyslot(node, lsize, nx));
                    if (LV_UNLIKELY(slot == nullptr)) break;
                    oc = atoffset(nx.op == LV_XOP_SETFIELDK ? FRAMEK : base, nx.b);
                    lv_setobj(slot, oc);
                    lua_gc_barrierback(L, h, oc);
                    pc++;
                } while (pc[-1].op == LV_XOP_SETFIELD2);
                vmbreak;
            }
        }
        goto L_SETFIELD_BODY;
    }
    vmdispatch(L_XOP_SETFIELDK) {
        oc = KB();
        goto L_SETFIELD_BODY;
    }
    // As for reads: a constant key is tried as a field name, a register as an array index. A key
    // found absent hands on its slot, so a new key (constructors) is not looked up twice.
    vmdispatch(L_XOP_SETFIELD) oc = RB();   // the value (see lua_XInstr)
    L_SETFIELD_BODY: {
        if (LV_LIKELY(lv_istable(ra))) {
            lua_Table* h = lv_hvalue(ra);
            lua_Value* slot = const_cast<lua_Value*>(getkeyhinted(INS, h));
            STOREPRESENT(h, slot, oc);
            Protect(lua_vm_finishset(L, ra, writekey(FRAMECL, FRAMEK, pc), oc, slot));
            vmbreak;
        }
        Protect(lua_vm_finishset(L, ra, writekey(FRAMECL, FRAMEK, pc), oc, nullptr));
        vmbreak;
    }
    vmdispatch(L_XOP_SETINDEXK) {
        lua_Value* rc = RKC();
        SETTABLE(ra, KB(), rc);
        vmbreak;
    }
    // A register key and a value in a register (the plain form) or a constant.
    vmdispatch(L_XOP_SETKVAL) {
        oc = KC();
        goto L_SETELEM;
    }
    vmdispatch(L_OP_SETTABLE) oc = RC();
    L_SETELEM: {
        lua_Value* rb = RB();
        lua_Value* rc = oc;
        lua_Value* slot = nullptr;
        if (LV_LIKELY(lv_istable(ra) && lv_isinteger(rb))) {
            lua_Table* h = lv_hvalue(ra);
            lua_Unsigned j = static_cast<lua_Unsigned>(lv_ival(rb)) - 1u;
            if (LV_LIKELY(j < h->sizearray)) {
                slot = &h->array[j];
                STOREPRESENT(h, slot, rc);
            }
        }
        STOREREST(ra, rb, rc, slot);
    }
    vmdispatch(L_OP_NEWTABLE) {
        int c = INS.c;
        SAVEPC();
        // room in the table's own block for the array part B names, or for what this
        // constructor's list store made last (see lua_func_buildxcode)
        unsigned int na = static_cast<unsigned int>(lv_fb2int(INS.b));
        unsigned int seen = static_cast<unsigned int>(INS.hint.inl.imm);
        lua_Table* t = lua_table_newsized(L, na, na > seen ? na : seen);
        lv_sethvalue(ra, t);
        if (t->sizearray != na || c != 0) lua_table_resize(L, t, na, static_cast<unsigned int>(lv_fb2int(c)));
        checkGC(ra + 1);
        vmbreak;
    }
    vmdispatch(L_OP_SELF) {
        lua_Value* rb = RB();
        lua_Value* rc = RKC();
        lv_setobj(ra + 1, rb);
        if (lv_istable(rb) && lv_isshrstr(rc) && getmethod(L, pc, lv_hvalue(rb), lv_tsvalue(rc), ra)) vmbreak;
        if (lv_isfulluserdata(rb) && lv_isshrstr(rc) && getudmethod(L, pc, lv_uvalue(rb), lv_tsvalue(rc), ra)) vmbreak;
        GETTABLE(rb, rc, ra);
        vmbreak;
    }
    ARITH3Q(ADD, LV_OPADD, INT, FLT, wrapadd(ib, ic), nb + nc, ADDF)
    ARITH3Q(SUB, LV_OPSUB, INT, FLT, wrapsub(ib, ic), nb - nc, SUBF)
    ARITH3Q(MUL, LV_OPMUL, FLT, INT, wrapmul(ib, ic), nb * nc, MULI)
    ARITHFORM(ADDF, ADD, BOTHFLOAT, lv_setfltval(ra, lv_fltval(ob) + lv_fltval(oc)))
    ARITHFORM(SUBF, SUB, BOTHFLOAT, lv_setfltval(ra, lv_fltval(ob) - lv_fltval(oc)))
    ARITHFORM(MULI, MUL, BOTHINT, lv_setival(ra, wrapmul(lv_ival(ob), lv_ival(oc))))
    ARITHFORM(ADDFI, ADD, FLOATINT, FIRESULT(nb + nc))
    ARITHFORM(ADDIF, ADD, INTFLOAT, IFRESULT(nb + nc))
    ARITHFORM(SUBFI, SUB, FLOATINT, FIRESULT(nb - nc))
    ARITHFORM(SUBIF, SUB, INTFLOAT, IFRESULT(nb - nc))
    ARITHFORM(MULFI, MUL, FLOATINT, FIRESULT(nb * nc))
    ARITHFORM(MULIF, MUL, INTFLOAT, IFRESULT(nb * nc))
    // A register and a float constant: a float result from a float or an integer register;
    // anything else the operator's usual way.
#define ARITHKFFORMS(NAME, SUF, EXPR, FINISH)                          \
    vmdispatch(L_XOP_##NAME##KF##SUF) {                                \
        OPERANDS_RK(ob, oc);                                           \
        if (LV_LIKELY(lv_isfloat(ob)))                                 \
            nb = lv_fltval(ob);                                        \
        else if (lv_isinteger(ob))                                     \
            nb = static_cast<lua_Number>(lv_ival(ob));                 \
        else                                                           \
            goto L_BODY_##NAME;                                        \
        nc = lv_fltval(oc);                                            \
        FINISH(EXPR);                                                  \
    }                                                                  \
    vmdispatch(L_XOP_##NAME##XF##SUF) {                                \
        ob = KB();                                                     \
        oc = RC();                                                     \
        if (LV_LIKELY(lv_isfloat(oc)))                                 \
            nc = lv_fltval(oc);                                        \
        else if (lv_isinteger(oc))                                     \
            nc = static_cast<lua_Number>(lv_ival(oc));                 \
        else                                                           \
            goto L_BODY_##NAME;                                        \
        nb = lv_fltval(ob);                                            \
        FINISH(EXPR);                                                  \
    }
#define KFSTORE(V)                                                     \
    lv_setfltval(ra, V);                                               \
    vmbreak
    ARITHKFFORMS(ADD, , nb + nc, KFSTORE)
    ARITHKFFORMS(SUB, , nb - nc, KFSTORE)
    ARITHKFFORMS(MUL, , nb * nc, KFSTORE)
    ARITHKFFORMS(DIV, , nb / nc, KFSTORE)
#undef KFSTORE
    // Arithmetic whose value the next instruction returns (see lua_func_buildxcode): the value
    // goes from where it was computed into its register and into the caller's slot, and the frame
    // returns here when the return would take its quick way (see RETURN1); else the return runs
    // as itself. Operands of other kinds take the plain form's way, and the return follows.
#define RETURNWITH(SET, V)                                             \
    do {                                                               \
        SET(ra, V);                                                    \
        pc++;                                                          \
        if (LV_LIKELY(lv_cistate(ci) == lv_cistateword(1, CIST_LUA) && \
                      !(L->hookmask & (LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT)))) { \
            lua_Value* res_ = ci->func;                                \
            ci = L->ci = ci->previous;                                 \
            SET(res_, V);                                              \
            L->top = ci->top;                                          \
            goto returned;                                             \
        }                                                              \
        ra = RA();                                                     \
        goto L_XOP_RETURN1;                                            \
    } while (0)
#define ARITHRET(NAME, IEXPR, FEXPR)                                   \
    vmdispatch(L_XOP_##NAME##RET) {                                    \
        OPERANDS_RR(ob, oc);                                           \
        if (LV_LIKELY(BOTHINT)) {                                      \
            ib = lv_ival(ob);                                          \
            ic = lv_ival(oc);                                          \
            ib = IEXPR;                                                \
            RETURNWITH(lv_setival, ib);                                \
        }                                                              \
        if (BOTHFLOAT) {                                               \
            nb = lv_fltval(ob);                                        \
            nc = lv_fltval(oc);                                        \
            nb = FEXPR;                                                \
            RETURNWITH(lv_setfltval, nb);                              \
        }                                                              \
        RELOAD();                                                      \
        goto L_BODY_##NAME;                                            \
    }
    ARITHRET(ADD, wrapadd(ib, ic), nb + nc)
    ARITHRET(SUB, wrapsub(ib, ic), nb - nc)
#undef ARITHRET
    // Products and quotients mostly see floats (see ARITH3).
    vmdispatch(L_XOP_MULRET) {
        OPERANDS_RR(ob, oc);
        if (LV_LIKELY(BOTHFLOAT)) {
            nb = lv_fltval(ob) * lv_fltval(oc);
            RETURNWITH(lv_setfltval, nb);
        }
        if (BOTHINT) {
            ib = wrapmul(lv_ival(ob), lv_ival(oc));
            RETURNWITH(lv_setival, ib);
        }
        RELOAD();
        goto L_BODY_MUL;
    }
    vmdispatch(L_XOP_DIVRET) {
        OPERANDS_RR(ob, oc);
        if (LV_LIKELY(BOTHFLOAT)) {
            nb = lv_fltval(ob) / lv_fltval(oc);
            RETURNWITH(lv_setfltval, nb);
        }
        RELOAD();
        goto L_BODY_DIV;
    }
#define KFRETURN(V)                                                    \
    nb = V;                                                            \
    RETURNWITH(lv_setfltval, nb)
    ARITHKFFORMS(ADD, RET, nb + nc, KFRETURN)
    ARITHKFFORMS(SUB, RET, nb - nc, KFRETURN)
    ARITHKFFORMS(MUL, RET, nb * nc, KFRETURN)
    ARITHKFFORMS(DIV, RET, nb / nc, KFRETURN)
#undef KFRETURN
#undef ARITHKFFORMS
#undef RETURNWITH
    MULFUSED(MULADD, c, nb + nc)
    MULFUSED(MULADDR, b, nc + nb)
    MULFUSED(MULSUB, c, nb - nc)
    MULFUSED(MULSUBR, b, nc - nb)
    MULFUSED(MULDIV, c, nb / nc)
    MULFUSED(MULDIVR, b, nc / nb)
    ARITH3(MOD, LV_OPMOD, INT, FLT, (SAVEPC(), imod(L, ib, ic)), lua_num_fmod(nb, nc))
    ARITH3(POW, LV_OPPOW, FLT, INT, lua_num_ipow(ib, ic), std::pow(nb, nc))
    ARITH3(DIV, LV_OPDIV, FLT, INT, (SAVEPC(), idiv(L, ib, ic)), nb / nc)
    ARITH3(IDIV, LV_OPIDIV, INT, FLT, (SAVEPC(), idiv(L, ib, ic)), std::floor(nb / nc))
    vmdispatch(L_OP_BAND) BITOP(LV_OPBAND, static_cast<lua_Integer>(static_cast<lua_Unsigned>(ib) & static_cast<lua_Unsigned>(ic)))
    vmdispatch(L_OP_BOR) BITOP(LV_OPBOR, static_cast<lua_Integer>(static_cast<lua_Unsigned>(ib) | static_cast<lua_Unsigned>(ic)))
    vmdispatch(L_OP_BXOR) BITOP(LV_OPBXOR, static_cast<lua_Integer>(static_cast<lua_Unsigned>(ib) ^ static_cast<lua_Unsigned>(ic)))
    vmdispatch(L_OP_SHL) BITOP(LV_OPSHL, lua_vm_shiftl(ib, ic))
    vmdispatch(L_OP_SHR) BITOP(LV_OPSHR, lua_vm_shiftl(ib, static_cast<lua_Integer>(0u - static_cast<lua_Unsigned>(ic))))
    vmdispatch(L_OP_UNM) {
        lua_Value* rb = RB();
        if (lv_isinteger(rb))
            lv_setival(ra, wrapsub(0, lv_ival(rb)));
        else if (lv_isfloat(rb))
            lv_setfltval(ra, -lv_fltval(rb));
        else
            Protect(lua_obj_arith(L, LV_OPUNM, rb, rb, ra));
        vmbreak;
    }
    vmdispatch(L_OP_BNOT) {
        lua_Value* rb = RB();
        lua_Integer ib;
        if (tointns(rb, &ib))
            lv_setival(ra, static_cast<lua_Integer>(~static_cast<lua_Unsigned>(ib)));
        else
            Protect(lua_obj_arith(L, LV_OPBNOT, rb, rb, ra));
        vmbreak;
    }
    vmdispatch(L_OP_NOT) {
        lv_setbval(ra, lv_isfalse(RB()));
        vmbreak;
    }
    vmdispatch(L_OP_LEN) {
        lua_Value* rb = RB();
        if (lv_istable(rb)) {
            lua_Table* h = lv_hvalue(rb);
            lua_Table* mt = h->metatable;
            if (mt == nullptr || (mt->flags & (1u << TM_LEN)) != 0) {   // no "__len": the border
                lv_setival(ra, static_cast<lua_Integer>(lua_table_getn(h)));
                vmbreak;
            }
        } else if (lv_isshrstr(rb)) {
            lv_setival(ra, lv_tsvalue(rb)->shrlen);
            vmbreak;
        }
        Protect(lua_vm_objlen(L, ra, rb));
        vmbreak;
    }
    vmdispatch(L_OP_CONCAT) {
        int b = INS.b;
        int c = INS.c;
        L->top = base + c + 1;   // mark the end of the operands
        Protect(lua_vm_concat(L, c - b + 1));
        ra = RA();
        lua_Value* rb = base + b;
        lv_setobj(ra, rb);
        checkGC(ra >= rb ? ra + 1 : rb);
        L->top = ci->top;
        vmbreak;
    }
    vmdispatch(L_OP_JMP) {
        dojump(INS, 0);
        vmbreak;
    }
    COMPARE3(EQ, EQ_BODY)
    COMPARE3(LT, LT_BODY)
    COMPARE3(LE, LE_BODY)
    // A register and an integer constant carried in the instruction: integers here, everything
    // else as the constant operand form.
    // Counters: a register and an integer constant carried in the instruction, integers here.
    vmdispatch(L_XOP_ADDKI) {
        ob = RB();
        if (LV_LIKELY(lv_isinteger(ob))) {
            lv_setival(ra, wrapadd(lv_ival(ob), INS.hint.inl.imm));
            vmbreak;
        }
        goto L_XOP_ADDK;
    }
    vmdispatch(L_XOP_SUBKI) {
        ob = RB();
        if (LV_LIKELY(lv_isinteger(ob))) {
            lv_setival(ra, wrapsub(lv_ival(ob), INS.hint.inl.imm));
            vmbreak;
        }
        goto L_XOP_SUBK;
    }
    // Integer sums and differences whose value the next instruction takes (see
    // lua_func_buildxcode): stored as always, and handed on in ib to that instruction's forwarded
    // entry below, which reads it from there rather than from the stack. Other kinds take the
    // plain form's way.
#define FORWARDINT()                                                   \
    do {                                                               \
        pc++;                                                          \
        ra = RA();                                                     \
        goto forwardint;                                               \
    } while (0)
#define FORWARDRR(NAME, WRAP)                                          \
    vmdispatch(L_XOP_##NAME##N) {                                      \
        OPERANDS_RR(ob, oc);                                           \
        if (LV_LIKELY(BOTHINT)) {                                      \
            ib = WRAP(lv_ival(ob), lv_ival(oc));                       \
            lv_setival(ra, ib);                                        \
            FORWARDINT();                                              \
        }                                                              \
        RELOAD();                                                      \
        goto L_BODY_##NAME;                                            \
    }
#define FORWARDKI(NAME, WRAP)                                          \
    vmdispatch(L_XOP_##NAME##KIN) {                                    \
        ob = RB();                                                     \
        if (LV_LIKELY(lv_isinteger(ob))) {                             \
            ib = WRAP(lv_ival(ob), INS.hint.inl.imm);                  \
            lv_setival(ra, ib);                                        \
            FORWARDINT();                                              \
        }                                                              \
        goto L_XOP_##NAME##K;                                          \
    }
    FORWARDRR(ADD, wrapadd)
    FORWARDRR(SUB, wrapsub)
    FORWARDKI(ADD, wrapadd)
    FORWARDKI(SUB, wrapsub)
#undef FORWARDRR
#undef FORWARDKI
    // Two registers, one of them the handed-on integer: the other one, an integer, into ic and
    // the two in the instruction's order in ib and ic; else the instruction runs as itself.
#define FORWARDPAIR()                                                  \
    do {                                                               \
        const bool asb = INS.b == pc[-2].a;                            \
        oc = asb ? RC() : RB();                                        \
        if (LV_UNLIKELY(!lv_isinteger(oc))) goto* disp[INS.op];        \
        ic = lv_ival(oc);                                              \
        if (!asb) {                                                    \
            lua_Integer t = ib;                                        \
            ib = ic;                                                   \
            ic = t;                                                    \
        }                                                              \
    } while (0)
    // The instruction after one of those, pc past it and ra its A, with the integer it takes in
    // ib (its B, an element read's key, or for two registers B or C: whichever names the previous
    // instruction's A). Anything but the plain cases, and the forms it may have taken since, run
    // as themselves, from the stack, which holds the value too.
forwardint:
    switch (INS.op) {
    case LV_XOP_ADDKI: case LV_XOP_ADDKIN:
        ib = wrapadd(ib, INS.hint.inl.imm);
        lv_setival(ra, ib);
        if (INS.op == LV_XOP_ADDKIN) FORWARDINT();
        vmbreak;
    case LV_XOP_SUBKI: case LV_XOP_SUBKIN:
        ib = wrapsub(ib, INS.hint.inl.imm);
        lv_setival(ra, ib);
        if (INS.op == LV_XOP_SUBKIN) FORWARDINT();
        vmbreak;
    case LV_XOP_ADDKF: lv_setfltval(ra, static_cast<lua_Number>(ib) + lv_fltval(KC())); vmbreak;
    case LV_XOP_SUBKF: lv_setfltval(ra, static_cast<lua_Number>(ib) - lv_fltval(KC())); vmbreak;
    case LV_XOP_MULKF: lv_setfltval(ra, static_cast<lua_Number>(ib) * lv_fltval(KC())); vmbreak;
    case LV_XOP_DIVKF: lv_setfltval(ra, static_cast<lua_Number>(ib) / lv_fltval(KC())); vmbreak;
    case OP_ADD: case LV_XOP_ADDN: case OP_SUB: case LV_XOP_SUBN: case OP_MUL: case LV_XOP_MULI: {
        FORWARDPAIR();
        const uint8_t op = INS.op;
        if (op == OP_ADD || op == LV_XOP_ADDN)
            ib = wrapadd(ib, ic);
        else if (op == OP_SUB || op == LV_XOP_SUBN)
            ib = wrapsub(ib, ic);
        else
            ib = wrapmul(ib, ic);
        if (op == OP_MUL) INS.op = LV_XOP_MULI;   // as the plain product learns its kinds
        lv_setival(ra, ib);
        if (op == LV_XOP_ADDN || op == LV_XOP_SUBN) FORWARDINT();
        vmbreak;
    }
    case OP_EQ: case OP_LT: case OP_LE: {
        FORWARDPAIR();
        const uint8_t op = INS.op;
        CONDJUMP(op == OP_EQ ? ib == ic : op == OP_LT ? ib < ic : ib <= ic);
    }
    case OP_GETTABLE: {
        lua_Value* rb = RB();
        if (LV_LIKELY(lv_istable(rb))) {
            lua_Table* h = lv_hvalue(rb);
            lua_Unsigned j = static_cast<lua_Unsigned>(ib) - 1u;
            if (LV_LIKELY(j < h->sizearray && !lv_isnil(&h->array[j]))) {
                lv_setobj(ra, &h->array[j]);
                vmbreak;
            }
        }
        goto* disp[INS.op];
    }
    default:
        goto* disp[INS.op];
    }
#undef FORWARDINT
#undef FORWARDPAIR
    // Comparisons of a register with a small integer constant: a handler for each result the
    // test wants (A), so that the outcome is a branch of its own; anything but an integer goes
    // the constant form's way, which reads A.
#define COMPAREKI(NAME, R, FETCH, EXPR, GENERAL)                      \
    vmdispatch(L_XOP_##NAME) {                                         \
        R = FETCH();                                                   \
        if (LV_LIKELY(lv_isinteger(R))) CONDJUMPA(EXPR, 0);            \
        goto GENERAL;                                                  \
    }                                                                  \
    vmdispatch(L_XOP_##NAME##1) {                                      \
        R = FETCH();                                                   \
        if (LV_LIKELY(lv_isinteger(R))) CONDJUMPA(EXPR, 1);            \
        goto GENERAL;                                                  \
    }
    COMPAREKI(EQKI, ob, RB, lv_ival(ob) == INS.hint.inl.imm, L_XOP_EQK)
    COMPAREKI(LTKI, ob, RB, lv_ival(ob) < INS.hint.inl.imm, L_XOP_LTK)
    COMPAREKI(LEKI, ob, RB, lv_ival(ob) <= INS.hint.inl.imm, L_XOP_LEK)
    COMPAREKI(LTXI, oc, RC, INS.hint.inl.imm < lv_ival(oc), L_XOP_LTX)
    COMPAREKI(LEXI, oc, RC, INS.hint.inl.imm <= lv_ival(oc), L_XOP_LEX)
#undef COMPAREKI
    vmdispatch(L_OP_TEST) {
        if (INS.c ? lv_isfalse(ra) : !lv_isfalse(ra)) {
            pc++;
            vmbreak;
        }
        TESTJUMP();
    }
    vmdispatch(L_OP_TESTSET) {
        lua_Value* rb = RB();
        if (INS.c ? lv_isfalse(rb) : !lv_isfalse(rb)) {
            pc++;
            vmbreak;
        }
        lv_setobj(ra, rb);
        TESTJUMP();
    }
    // A constant boolean and the test of it that follows, which then always jumps (see
    // lua_func_buildxcode).
    vmdispatch(L_XOP_BOOLJUMP) {
        lv_setbval(ra, INS.b);
        pc++;   // the test runs as the running instruction
        TESTJUMP();
    }
    vmdispatch(L_OP_CALL) {
        SAVEPC();
        if (LV_LIKELY(lv_isLclosure(ra))) {
            // Script function, room on the stack and no call hook (see calllimit): enter it here
            // without the general call routine.
            lua_LClosure* ncl = lv_clLvalue(ra);
            lua_Proto* p;
            // the new frame's code and constants
            const lua_XInstr* ncode;
            lua_Value* nk;
            if (ncl == FRAMECL) {
                // A call of the running closure (recursion): its facts come through the closure
                // already at hand, so entering the frame does not wait for the loaded value,
                // and its code and constants through the running frame's record.
                // The empty statement keeps this a branch: a conditional move would make p
                // depend on that load again.
                __asm__ volatile("");
                p = FRAMECL->p;
                ncode = ci->u.l.code;
                nk = FRAMEK;
            } else {
                lua_Proto** hint = &pc[-1].hint.proto;
                p = *hint;
                if (LV_LIKELY(ncl->p == p)) {
                    // The same function as last time here: its facts come through the hint.
                    // The empty statement hides the equality, which would route p back
                    // through the loaded value.
                    __asm__("" : "+r"(p));
                } else {
                    p = ncl->p;
                    *hint = p;
                }
                ncode = p->xcode;
                nk = p->k;
            }
            lua_CallInfo* nci = ci->next;
            lua_Value* nbase = ra + 1;
            lua_Value* ntop;
            if (LV_LIKELY(nci != nullptr && INS.b == p->callargs && atoffset(ra, p->callreach) < L->calllimit)) {
                // A fixed-parameter function given just its parameters (most calls): nothing to
                // fill in, and the frame's extent comes with the proto.
                ntop = atoffset(nbase, p->framebytes);
            } else {
                // a function's first call makes its interpreter code (and the facts above)
                lua_func_ensurexcode(L, p);
                ncode = p->xcode;
                // the operands read again here: kept from above, they would take registers there
                int b = INS.b;
                int fsize = p->maxstacksize;
                lua_Value* top = b != 0 ? ra + b : L->top;   // else the previous instruction set top
                if (!(top + fsize < L->calllimit && nci != nullptr)) goto notscript;
                int np = p->numparams;
                if (LV_LIKELY(!p->is_vararg)) {
                    int nargs = b != 0 ? b - 1 : static_cast<int>(top - ra) - 1;
                    for (; nargs < np; nargs++) lv_setnil(top++);
                } else {
                    // The fixed parameters move above the arguments; the rest stay below the
                    // frame as its varargs.
                    int nargs = static_cast<int>(top - ra) - 1;
                    nbase += nargs;
                    int j = 0;
                    for (; j < np && j < nargs; j++) {
                        lv_setobj(nbase + j, ra + 1 + j);
                        lv_setnil(ra + 1 + j);
                    }
                    for (; j < np; j++) lv_setnil(nbase + j);
                }
                ntop = nbase + fsize;
            }
            L->ci = nci;
            lv_setcistate(nci, lv_cistateword(CALLRESULTS(), CIST_LUA));
            nci->func = ra;
            nci->u.l.base = nbase;
            L->top = nci->top = ntop;
            lv_startluaframe(nci, ncl, ncode, nk);
            // The new frame's registers are known here: no reload through the frame.
            ci = nci;
            base = nbase;
            pc = ncode;
            goto enterframe;
        }
    notscript:
        RELOAD();
        if (LV_LIKELY(lv_islcf(ra))) {
            lua_CFunction f = lv_fvalue(ra);
            // A script's resume of a coroutine, and that coroutine's yield, switch this
            // activation between the two threads when they can (see lua_InlineRun).
            if (LV_UNLIKELY(f == lua_base_resume)) {
                int b = INS.b;
                if (lua_State* co = lua_co_resumeinline(act, L, ra, b != 0 ? ra + b : L->top, CALLRESULTS(), &ci, &pc)) {
                    L = co;
                    goto switched;   // neither thread has a hook set: the table in use stays
                }
            } else if (LV_UNLIKELY(f == lua_base_yield) && L != act->entry) {
                int b = INS.b;
                if (lua_State* r = lua_co_yieldinline(act, L, ra, b != 0 ? ra + b : L->top, CALLRESULTS(), &ci, &pc)) {
                    L = r;
                    goto switched;
                }
            }
            const lua_FastFunc* e = fastvariant(L, pc - 1, f);
            int b = INS.b;
            int got;
            if (e != nullptr && (got = callfast(L, e, ra, b != 0 ? b - 1 : static_cast<int>(L->top - ra) - 1)) >= 0) {
                int wanted = CALLRESULTS();
                if (got == 0) lv_setnil(ra);   // what a missing result reads as
                if (LV_LIKELY(wanted == 1)) {
                    L->top = ci->top;
                    vmbreak;
                }
                if (LV_UNLIKELY(wanted < 0)) {
                    L->top = ra + got;
                    vmbreak;
                }
                for (int i = 1; i < wanted; i++) lv_setnil(ra + i);
                L->top = ci->top;
                vmbreak;
            }
        }
        {
            // The operands are read again: kept across the variant's call, they would take
            // registers from the script function's entry above.
            int nb = INS.b;
            lua_Value* top = nb != 0 ? ra + nb : L->top;   // else the previous instruction set top
            L->top = top;
            lua_CFunction f;
            if (LV_LIKELY(lv_islcf(ra)))   // library functions mostly have no upvalues
                f = lv_fvalue(ra);
            else if (lv_isCclosure(ra))
                f = lv_clCvalue(ra)->f;
            else
                goto generalcall;
            lua_CallInfo* nci = ci->next;
            if (LV_LIKELY(top + LUA_MINSTACK < L->calllimit && nci != nullptr)) {
                // Native function with room on the stack, a frame record at hand and no call
                // hook (see calllimit): call it here, and take its results back without the
                // general routines (they serve every other case, and the return and line hooks).
                L->ci = nci;
                lua_call_initcframe(nci, ra, top, CALLRESULTS());
                int n = (*f)(L);
                if (LV_UNLIKELY(L->status == LUA_YIELD)) goto yielded;   // it yielded by returning
                // Read again from the frames rather than kept across the call: nothing to save
                // on the native stack.
                nci = ci->next;
                int wanted = nci->nresults;
                if (LV_LIKELY(!(L->hookmask & (LUA_MASKRET | LUA_MASKLINE)))) {
                    if (LV_LIKELY(wanted == 1)) {
                        lua_Value* res = nci->func;   // the stack may have moved: not ra
                        L->ci = ci;
                        if (LV_LIKELY(n > 0))
                            lv_setobj(res, L->top - n);
                        else
                            lv_setnil(res);
                        L->top = ci->top;
                        UPDATEBASE();
                        vmbreak;
                    }
                    // none, several (local a, b = f()) or all of them (for the next call or return)
                    L->ci = ci;
                    if (lua_call_moveresults(L, L->top - n, nci->func, n, wanted)) L->top = ci->top;
                    UPDATEBASE();
                    vmbreak;
                }
                lua_call_post(L, nci, L->top - n, n);   // for the return and line hooks
                if (wanted >= 0) L->top = ci->top;
                UPDATEBASE();
                vmbreak;
            }
        }
    generalcall:
        if (int r = lua_call_prepare(L, ra, CALLRESULTS())) {   // native function: already done
            if (r == LV_CALL_YIELDED) goto yielded;
            if (CALLRESULTS() >= 0) L->top = ci->top;   // a fixed number of results
            UPDATEBASE();
        } else {                                     // script function: run it here
            ci = L->ci;
            goto newframe;
        }
        vmbreak;
    }
    vmdispatch(L_OP_TAILCALL) {
        int b = INS.b;
        if (b != 0) L->top = ra + b;
        SAVEPC();
        if (lv_isLclosure(ra) && tailcallframe(L, ci, ra)) {
            base = ci->u.l.base;
            pc = ci->u.l.savedpc;
            vmfetch();
        }
        if (lv_islcf(ra)) {
            // its result (one, or none) stays on the stack for the return that follows
            const lua_FastFunc* e = fastvariant(L, pc - 1, lv_fvalue(ra));
            int got;
            if (e != nullptr && (got = callfast(L, e, ra, static_cast<int>(L->top - ra) - 1)) >= 0) {
                L->top = ra + got;
                vmbreak;
            }
        }
        if ((lv_islcf(ra) || lv_isCclosure(ra)) && L->top + LUA_MINSTACK < L->calllimit &&
            ci->next != nullptr) {
            // A native function in tail position runs as a plain call whose results all stay
            // on the stack for the return that follows: here without the general routines
            // when no return or line hook wants them (see the call instruction).
            lua_CFunction f = lv_islcf(ra) ? lv_fvalue(ra) : lv_clCvalue(ra)->f;
            lua_CallInfo* nci = ci->next;
            L->ci = nci;
            lua_call_initcframe(nci, ra, L->top, LUA_MULTRET);
            int n = (*f)(L);
            if (LV_UNLIKELY(L->status == LUA_YIELD)) goto yielded;   // it yielded by returning
            nci = ci->next;
            if (LV_LIKELY(!(L->hookmask & (LUA_MASKRET | LUA_MASKLINE)))) {
                L->ci = ci;
                // to the function's slot, not ra: the stack may have moved
                lua_call_moveresults(L, L->top - n, nci->func, n, LUA_MULTRET);
            } else {
                lua_call_post(L, nci, L->top - n, n);
            }
            UPDATEBASE();
            vmbreak;
        }
        if (int r = lua_call_prepare(L, ra, LUA_MULTRET)) {
            if (r == LV_CALL_YIELDED) goto yielded;
            UPDATEBASE();
        } else {
            // replace the caller's frame by the callee's
            lua_CallInfo* nci = L->ci;
            lua_CallInfo* oci = nci->previous;
            lua_Value* nfunc = nci->func;
            lua_Value* ofunc = oci->func;
            lua_Value* lim = nci->u.l.base + lv_clLvalue(nfunc)->p->numparams;
            if (L->openupval != nullptr && L->openupval->v >= oci->u.l.base) lua_func_close(L, oci->u.l.base);
            for (int aux = 0; nfunc + aux < lim; aux++) lv_setobj(ofunc + aux, nfunc + aux);
            oci->u.l.base = ofunc + (nci->u.l.base - nfunc);
            oci->top = L->top = ofunc + (L->top - nfunc);
            oci->u.l.savedpc = nci->u.l.savedpc;
            oci->u.l.cl = nci->u.l.cl;
            oci->u.l.k = nci->u.l.k;
            oci->u.l.code = nci->u.l.code;
            oci->callstatus |= CIST_TAIL;
            ci = L->ci = oci;
            goto newframe;
        }
        vmbreak;
    }
    // One value into a script caller wanting one (the shape of every expression call), from a
    // frame no upvalue is open into and with no hook set: straight through, the plain table
    // staying in use. Anything else returns as any return.
    vmdispatch(L_XOP_RETURN1C) {
        if (L->openupval != nullptr && L->openupval->v >= base) goto L_OP_RETURN;
    }
    vmdispatch(L_XOP_RETURN1) {
        if (LV_LIKELY(lv_cistate(ci) == lv_cistateword(1, CIST_LUA) &&
                      !(L->hookmask & (LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT)))) {
            lua_Value* res = ci->func;
            ci = L->ci = ci->previous;
            lv_setobj(res, ra);
            L->top = ci->top;
            goto returned;
        }
        goto L_OP_RETURN;
    }
    vmdispatch(L_OP_RETURN) {
        int b = INS.b;
        if (b == 1 && ci->nresults == 0 && !(ci->callstatus & CIST_FRESH)) {
            // No value, none wanted (statement calls): as a return of one value.
            lua_UpVal* uv = L->openupval;
            if (LV_LIKELY((uv == nullptr || uv->v < base) &&
                          !(L->hookmask & (LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT)))) {
                ci = L->ci = ci->previous;
                L->top = ci->top;
                goto returned;
            }
        }
        // Only upvalues still open into this frame need closing; the open list tells without
        // reaching through the closure.
        if (L->openupval != nullptr && L->openupval->v >= base) lua_func_close(L, base);
        int nres = b != 0 ? b - 1 : static_cast<int>(L->top - ra);
        if (!(ci->callstatus & CIST_FRESH) && !(L->hookmask & (LUA_MASKRET | LUA_MASKLINE))) {
            // Return into the calling script function without the general routine.
            int wanted = ci->nresults;
            lua_Value* res = ci->func;
            ci = L->ci = ci->previous;
            if (lua_call_moveresults(L, ra, res, nres, wanted)) L->top = ci->top;
            goto newframe;
        }
        SAVEPC();
        b = lua_call_post(L, ci, ra, nres);
        if (ci->callstatus & CIST_FRESH) {
            if (L == act->entry) return;   // the activation entered from native code ends
            // A thread resumed in this activation: its body has returned, or a frame an earlier
            // activation entered has, whose caller goes on here.
            if (L->ci == &L->base_ci) {
                L = lua_co_leave(act, LUA_OK);
                ci = L->ci;
                goto newframe;
            }
        }
        ci = L->ci;
        if (b) L->top = ci->top;
        goto newframe;
    }
    vmdispatch(L_OP_FORLOOP) {
        if (LV_LIKELY(lv_isinteger(ra))) {
            lua_Integer step = lv_ival(ra + 2);
            lua_Integer limit = lv_ival(ra + 1);
            lua_Integer idx;
            // Stop rather than wrap past the end of the integer range.
            if (LV_UNLIKELY(__builtin_add_overflow(lv_ival(ra), step, &idx))) vmbreak;
            // each sign its own test, so that each ends in a branch of its own
            if (LV_LIKELY(0 < step)) {
                if (idx > limit) vmbreak;
            } else if (limit > idx) {
                vmbreak;
            }
            pc = reinterpret_cast<const lua_XInstr*>(reinterpret_cast<const char*>(pc) + INS.hint.inl.jump);
            lv_chgival(ra, idx);
            lv_setival(ra + 3, idx);
            HOOKCHECK();
            vmbreak;
        } else {
            lua_Number step = lv_fltval(ra + 2);
            lua_Number idx = lv_fltval(ra) + step;
            lua_Number limit = lv_fltval(ra + 1);
            if ((0 < step) ? (idx <= limit) : (limit <= idx)) {
                pc += lv_xbx(INS);
                lv_chgfltval(ra, idx);
                lv_setfltval(ra + 3, idx);
                HOOKCHECK();
                vmbreak;
            }
        }
        vmbreak;
    }
    // A numeric loop starts in a function whose frames may sit better a few slots up (see
    // lua_func_buildxcode): a frame still where its call put it moves there, once, when the stack
    // has the room and no upvalue is open into it. Then the loop starts as any other.
    vmdispatch(L_XOP_FORPREPMOVE) {
        if (base == ci->func + 1) {
            int sh = lv_frameplan(FRAMECL->p)[reinterpret_cast<uintptr_t>(base) & 63];
            lua_UpVal* uv = L->openupval;
            if (sh != 0 && L->stack_last - ci->top >= sh && (uv == nullptr || uv->v < base)) {
                std::memmove(base + sh, base, static_cast<size_t>(ci->top - base) * sizeof(lua_Value));
                for (int j = 0; j < sh; j++) lv_setnil(base + j);   // nothing stale stays reachable below
                base += sh;
                ci->u.l.base = base;
                L->top = ci->top = ci->top + sh;
                ra = RA();
            }
        }
    }
    vmdispatch(L_OP_FORPREP) {
        lua_Value* init = ra;
        lua_Value* plimit = ra + 1;
        lua_Value* pstep = ra + 2;
        // Three integers and no hooks (short loops start often): the first test here and
        // straight into the body or past the loop; the values stay as they are.
        if (LV_LIKELY(lv_isinteger(init) && lv_isinteger(plimit) && lv_isinteger(pstep) && disp != hooktab)) {
            lua_Integer initv = lv_ival(init);
            lua_Integer limitv = lv_ival(plimit);
            lua_Integer step = lv_ival(pstep);
            const lua_XInstr* forloop = pc + lv_xbx(INS);
            if ((0 < step) ? (initv <= limitv) : (limitv <= initv)) {
                lv_setival(ra + 3, initv);
                pc = reinterpret_cast<const lua_XInstr*>(reinterpret_cast<const char*>(forloop + 1) + forloop->hint.inl.jump);
            } else {
                lv_setival(init, wrapsub(initv, step));
                pc = forloop + 1;
            }
            vmbreak;
        }
        SAVEPC();
        pc = forprepgeneral(L, init, pc, disp == hooktab);
        vmbreak;
    }
    vmdispatch(L_OP_TFORCALL) {
        lua_Value* cb = ra + 3;   // call base
        lv_setobj(cb + 2, ra + 2);
        lv_setobj(cb + 1, ra + 1);
        lv_setobj(cb, ra);
        L->top = cb + 3;
        if ((lv_islcf(cb) || lv_isCclosure(cb)) && L->top + LUA_MINSTACK < L->calllimit && ci->next != nullptr) {
            // A native iterator (next, the ipairs step, gmatch's): a nested call as below, with
            // its checks and count, but run here and its results placed without the general
            // routines when no return or line hook wants them.
            SAVEPC();
            lua_call_enter(L);
            lua_CFunction f = lv_islcf(cb) ? lv_fvalue(cb) : lv_clCvalue(cb)->f;
            lua_CallInfo* nci = ci->next;
            L->ci = nci;
            lua_call_initcframe(nci, cb, L->top, INS.c);
            int n = (*f)(L);
            nci = ci->next;
            if (LV_LIKELY(!(L->hookmask & (LUA_MASKRET | LUA_MASKLINE)))) {
                L->ci = ci;
                // to the function's slot, not cb: the stack may have moved
                lua_call_moveresults(L, L->top - n, nci->func, n, nci->nresults);
            } else {
                lua_call_post(L, nci, L->top - n, n);
            }
            L->nCcalls--;
            UPDATEBASE();
        } else {
            Protect(lua_call_func(L, cb, INS.c));
        }
        L->top = ci->top;
        pc++;   // the OP_TFORLOOP that always follows
        ra = RA();
        goto L_OP_TFORLOOP;
    }
    vmdispatch(L_OP_TFORLOOP) {
        if (!lv_isnil(ra + 1)) {
            lv_setobj(ra, ra + 1);
            pc += lv_xbx(INS);
            HOOKCHECK();
        }
        vmbreak;
    }
    vmdispatch(L_OP_SETLIST) {
        const lua_XInstr& self = INS;
        int n = self.b;
        int c = self.c;
        if (n == 0) n = static_cast<int>(L->top - ra) - 1;
        if (c == 0) c = lv_xbx(*pc++);
        // loaded code is not type-checked: never treat another value as a table
        if (!lv_istable(ra)) Protect(lua_debug_runerror(L, "list store into a non-table"));
        lua_Table* h = lv_hvalue(ra);
        unsigned int last = static_cast<unsigned int>((c - 1) * LUA_FIELDS_PER_FLUSH + n);
        if (self.b == 0 && self.hint.inl.jump > 0)   // the constructor's size, for its next table
            (&self - self.hint.inl.jump)->hint.inl.imm = static_cast<int32_t>(last < kListRoom ? last : kListRoom);
        SAVEPC();
        if (last > h->sizearray && !lv_table_growinown(h, last)) lua_table_resizearray(L, h, last);
        for (; n > 0; n--) {
            lua_Value* val = ra + n;
            if (last - 1u < h->sizearray)
                lv_setobj(&h->array[last - 1], val);
            else
                lua_table_setint(L, h, last, val);
            last--;
            lua_gc_barrierback(L, h, val);
        }
        L->top = ci->top;
        vmbreak;
    }
    vmdispatch(L_OP_CLOSURE) {
        lua_Proto* p = FRAMECL->p->p[lv_xbx(INS)];
        lua_LClosure* ncl = getcached(p, FRAMECL, base);
        if (ncl == nullptr) {
            SAVEPC();
            pushclosure(L, p, FRAMECL, base, ra);
        } else {
            lv_setclLvalue(ra, ncl);
        }
        checkGC(ra + 1);
        vmbreak;
    }
    vmdispatch(L_OP_VARARG) {
        int b = INS.b - 1;
        int n = static_cast<int>(base - ci->func) - FRAMECL->p->numparams - 1;
        if (n < 0) n = 0;
        if (b < 0) {
            b = n;
            Protect(lv_checkstack(L, n));
            ra = RA();
            L->top = ra + n;
        }
        int j;
        for (j = 0; j < b && j < n; j++) lv_setobj(ra + j, base - n + j);
        for (; j < b; j++) lv_setnil(ra + j);
        vmbreak;
    }
    // An integer constant key carried in the instruction: a present element of the array part
    // here, anything else as for other constant keys.
    vmdispatch(L_XOP_GETINDEXI) {
        lua_Value* rb = RB();
        if (LV_LIKELY(lv_istable(rb))) {
            lua_Table* h = lv_hvalue(rb);
            uint32_t j = static_cast<uint32_t>(INS.hint.inl.imm) - 1u;
            if (LV_LIKELY(j < h->sizearray && !lv_isnil(&h->array[j]))) {
                lv_setobj(ra, &h->array[j]);
                vmbreak;
            }
            if (j >= h->sizearray && lv_isdummy(h) && h->metatable == nullptr) {   // no other place for it
                lv_setnil(ra);
                vmbreak;
            }
        }
        goto L_XOP_GETINDEXK;
    }
    vmdispatch(L_XOP_SETINDEXI) {
        if (LV_LIKELY(lv_istable(ra))) {
            lua_Table* h = lv_hvalue(ra);
            uint32_t j = static_cast<uint32_t>(INS.hint.inl.imm) - 1u;
            if (LV_LIKELY(j < h->sizearray)) {
                lua_Value* slot = &h->array[j];
                lua_Value* rc = RKC();
                STOREPRESENT(h, slot, rc);
            }
        }
        goto L_XOP_SETINDEXK;
    }
}

}  // namespace

void lua_vm_execute(lua_State* L) {
    // The threads this activation runs (see lua_InlineRun), and the status of an exception it
    // caught from one of them, which it recovers in the try block so that whatever that raises
    // is caught the same way.
    lua_InlineRun act;
    act.entry = act.cur = L;
    act.lj.previous = nullptr;
    act.lj.status = LUA_OK;
    int caught = LUA_OK;
    L->ci->callstatus |= CIST_FRESH;
    for (;;) {
        try {
            if (caught != LUA_OK) {
                lua_co_recover(&act, caught);
                caught = LUA_OK;
            }
            run(act.cur, &act);
            return;
        } catch (const lua_Throw&) {
            if (act.lj.status == LUA_OK || act.cur == act.entry) {   // not for a thread run here
                lua_co_abandon(&act);
                throw;
            }
            caught = act.lj.status;
            act.lj.status = LUA_OK;
        } catch (...) {
            if (act.cur == act.entry) throw;
            caught = LV_CO_FOREIGN;
        }
    }
}
