// Prototypes, closures and upvalues.
#include "lvFunc.h"

#include <algorithm>
#include <initializer_list>
#include <cstring>
#include <vector>

#include "lvGC.h"
#include "lvOpcodes.h"
#include "lvState.h"

lua_Proto* lua_func_newproto(lua_State* L) {
    lua_Proto* f = static_cast<lua_Proto*>(lua_gc_newobj(L, LV_PROTO, sizeof(lua_Proto)));
    f->k = nullptr;
    f->sizek = 0;
    f->p = nullptr;
    f->sizep = 0;
    f->code = nullptr;
    f->cache = nullptr;
    f->sizecode = 0;
    f->lineinfo = nullptr;
    f->sizelineinfo = 0;
    f->upvalues = nullptr;
    f->sizeupvalues = 0;
    f->numparams = 0;
    f->is_vararg = 0;
    f->maxstacksize = 0;
    f->locvars = nullptr;
    f->sizelocvars = 0;
    f->linedefined = 0;
    f->lastlinedefined = 0;
    f->source = nullptr;
    f->gclist = nullptr;
    f->xcode = nullptr;
    f->callargs = 0xFFFF;
    f->framebytes = 0;
    f->callreach = 0;
    return f;
}

namespace {

// Instructions' worth of room the frame plan takes after the interpreter's code.
constexpr int kPlanInstrs = 64 / sizeof(lua_XInstr);
static_assert(kPlanInstrs * sizeof(lua_XInstr) == 64);

bool hasframeplan(const lua_Proto* f) {
    for (int pc = 0; pc < f->sizecode; pc++)
        if (f->xcode[pc].op == LV_XOP_FORPREPMOVE) return true;
    return false;
}

size_t xcodelen(const lua_Proto* f) {
    return static_cast<size_t>(f->sizecode) + (hasframeplan(f) ? kPlanInstrs : 0);
}

// A value is 9 bytes, so some registers of a frame have their payload straddle a 32-byte half of
// a line; storing one and reading it back soon after (what an interpreter does all the time) costs
// about five times an access within a half. Where a frame starts decides which registers straddle: moving it
// up by one slot moves every register's byte offset by 9. This weighs each register by how often
// the code names it (eight times more per loop level around the instruction) and, for each byte
// offset the first register could fall on, picks the smallest move within LV_FRAMESHIFT_MAX slots
// that leaves the least weight on straddling registers. False when no frame of f need move.
bool planframe(const lua_Proto* p, uint8_t plan[64]) {
    std::memset(plan, 0, 64);
    const int n = p->maxstacksize;
    const int ncode = p->sizecode;
    if (p->is_vararg || n == 0 || ncode == 0) return false;   // vararg frames sit above their arguments
    // The move is made where a numeric loop starts: without one there is no place for it.
    bool forloops = false;
    for (int pc = 0; pc < ncode && !forloops; pc++) forloops = GET_OPCODE(p->code[pc]) == OP_FORPREP;
    if (!forloops) return false;
    // Loop depth per instruction: a backward jump closes a loop over [target, jump].
    int depthbuf[512];
    std::vector<int> depthheap;
    int* depth = depthbuf;
    if (ncode + 1 > 512) {
        depthheap.resize(static_cast<size_t>(ncode) + 1);
        depth = depthheap.data();
    }
    std::fill_n(depth, ncode + 1, 0);
    for (int pc = 0; pc < ncode; pc++) {
        lua_Instruction i = p->code[pc];
        lua_OpCode op = GET_OPCODE(i);
        if (op != OP_JMP && op != OP_FORLOOP && op != OP_TFORLOOP) continue;
        int target = pc + 1 + GETARG_sBx(i);
        if (target > pc || target < 0) continue;
        depth[target]++;
        depth[pc + 1]--;
    }
    uint64_t weight[256];
    std::fill_n(weight, n, 0);
    auto use = [&](int r, uint64_t w) {
        if (r >= 0 && r < n) weight[r] += w;
    };
    auto userk = [&](int x, uint64_t w) {
        if (!lua_ISK(x)) use(x, w);
    };
    int d = 0;
    for (int pc = 0; pc < ncode; pc++) {
        d += depth[pc];
        const uint64_t w = uint64_t(1) << (3 * std::min(std::max(d, 0), 6));
        lua_Instruction i = p->code[pc];
        lua_OpCode op = GET_OPCODE(i);
        int a = GETARG_A(i);
        int b = GETARG_B(i);
        int c = GETARG_C(i);
        switch (op) {
        case OP_JMP: case OP_LOADKX: case OP_EXTRAARG: break;
        case OP_SETTABUP: userk(b, w); userk(c, w); break;
        case OP_EQ: case OP_LT: case OP_LE: userk(b, w); userk(c, w); break;
        case OP_LOADNIL: for (int r = a; r <= a + b; r++) use(r, w); break;
        case OP_CALL: case OP_TAILCALL: for (int r = a; r < a + std::max(b, 1); r++) use(r, w); break;
        case OP_RETURN: for (int r = a; r < a + b - 1; r++) use(r, w); break;
        case OP_FORLOOP: case OP_FORPREP: for (int r = a; r <= a + 3; r++) use(r, w); break;
        case OP_TFORCALL: for (int r = a; r <= a + 2 + c; r++) use(r, w); break;
        case OP_TFORLOOP: use(a, w); use(a + 1, w); break;
        case OP_CONCAT: use(a, w); for (int r = b; r <= c; r++) use(r, w); break;
        case OP_SELF: use(a, w); use(a + 1, w); use(b, w); userk(c, w); break;
        default: {
            use(a, w);
            if (lua_getOpMode(op) != LUA_OPMODE_ABC) break;
            const lua_OpInfo& info = lua_opinfo[op];
            if (info.b == LUA_OPARG_R) use(b, w);
            else if (info.b == LUA_OPARG_K) userk(b, w);
            if (info.c == LUA_OPARG_R) use(c, w);
            else if (info.c == LUA_OPARG_K) userk(c, w);
            break;
        }
        }
    }
    // cost[s]: weight on straddling registers when register 0 starts at byte s of a line. Register
    // r straddles a 32-byte half for the fourteen starts s with (s + 9r) mod 32 in 25..31; one
    // split at its middle (byte 28) costs about a quarter of the others.
    uint64_t cost[64] = {};
    for (int r = 0; r < n; r++) {
        if (weight[r] == 0) continue;
        for (int at = 0; at < 64; at++) {
            const int half = at & 31;
            if (half < 25) continue;
            cost[(at - 9 * r) & 63] += half == 28 ? weight[r] / 4 : weight[r];
        }
    }
    // A move by k slots turns start s into s + 9k. 9 is odd, so the starts j * 9 (mod 64) for
    // j = 0..63 are all 64 of them, in the order moves step through them: the best move for
    // start 9j is the first least cost among ring[j .. j + LV_FRAMESHIFT_MAX], found for every j
    // at once by a sliding-window minimum (a queue of candidates with rising costs).
    constexpr int kWindow = LV_FRAMESHIFT_MAX + 1;
    uint64_t ring[64];
    for (int j = 0; j < 64; j++) ring[j] = cost[(9 * j) & 63];
    int queue[64 + kWindow];
    int head = 0, tail = 0;
    bool moves = false;
    for (int i = 0; i < 64 + LV_FRAMESHIFT_MAX; i++) {
        const uint64_t ci = ring[i & 63];
        while (tail > head && ring[queue[tail - 1] & 63] > ci) tail--;
        queue[tail++] = i;
        const int j = i - LV_FRAMESHIFT_MAX;   // the window [j, i] is whole
        if (j < 0) continue;
        while (queue[head] < j) head++;
        const int best = queue[head] - j;
        plan[(9 * j) & 63] = static_cast<uint8_t>(best);
        moves |= best != 0;
    }
    return moves;
}

// The form of a field read whose value an ADD, SUB or MUL of two registers takes next, as its B
// (asb) or its C.
uint8_t fieldarith(uint8_t op, bool asb) {
    switch (op) {
    case OP_ADD: return asb ? LV_XOP_GETFIELDADDB : LV_XOP_GETFIELDADDC;
    case OP_SUB: return asb ? LV_XOP_GETFIELDSUBB : LV_XOP_GETFIELDSUBC;
    default: return asb ? LV_XOP_GETFIELDMULB : LV_XOP_GETFIELDMULC;
    }
}

// The form of a product whose next instruction, an ADD, SUB or DIV of two registers, takes it as
// its B (asb) or its C.
uint8_t mulfused(uint8_t op, bool asb) {
    switch (op) {
    case OP_ADD: return asb ? LV_XOP_MULADD : LV_XOP_MULADDR;
    case OP_SUB: return asb ? LV_XOP_MULSUB : LV_XOP_MULSUBR;
    default: return asb ? LV_XOP_MULDIV : LV_XOP_MULDIVR;
    }
}

// The form of an arithmetic instruction whose value the next instruction returns, or 0 for one
// that has none.
uint8_t retfused(uint8_t op) {
    switch (op) {
    case OP_ADD: return LV_XOP_ADDRET;
    case OP_SUB: return LV_XOP_SUBRET;
    case OP_MUL: return LV_XOP_MULRET;
    case OP_DIV: return LV_XOP_DIVRET;
    case LV_XOP_ADDKF: return LV_XOP_ADDKFRET;
    case LV_XOP_SUBKF: return LV_XOP_SUBKFRET;
    case LV_XOP_MULKF: return LV_XOP_MULKFRET;
    case LV_XOP_DIVKF: return LV_XOP_DIVKFRET;
    case LV_XOP_ADDXF: return LV_XOP_ADDXFRET;
    case LV_XOP_SUBXF: return LV_XOP_SUBXFRET;
    case LV_XOP_MULXF: return LV_XOP_MULXFRET;
    case LV_XOP_DIVXF: return LV_XOP_DIVXFRET;
    default: return 0;
    }
}

// The form of an integer sum or difference whose value the next instruction takes as an operand
// it can be handed in a register (see the interpreter's forwarded entries), or 0: arithmetic,
// comparisons and element reads by it.
uint8_t intfwd(const lua_XInstr& xi, const lua_XInstr& nx) {
    bool takes = false;
    switch (nx.op) {
    case LV_XOP_ADDKI: case LV_XOP_SUBKI:
    case LV_XOP_ADDKF: case LV_XOP_SUBKF: case LV_XOP_MULKF: case LV_XOP_DIVKF:
        takes = nx.b == xi.a;
        break;
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_EQ: case OP_LT: case OP_LE:
        takes = nx.b == xi.a || nx.c == xi.a;
        break;
    case OP_GETTABLE:   // the value as the key of an element read
        takes = !(nx.kflags & LV_XK_C) && nx.c == xi.a && nx.b != xi.a;
        break;
    default:
        break;
    }
    if (!takes) return 0;
    switch (xi.op) {
    case OP_ADD: return LV_XOP_ADDN;
    case OP_SUB: return LV_XOP_SUBN;
    case LV_XOP_ADDKI: return LV_XOP_ADDKIN;
    case LV_XOP_SUBKI: return LV_XOP_SUBKIN;
    default: return 0;
    }
}

// How far back from a list store its table instruction is looked for.
constexpr size_t kConstructorReach = 256;

}  // namespace

void lua_func_freeproto(lua_State* L, lua_Proto* f) {
    if (f->xcode != nullptr) {
        lua_mem_freearray(L, f->xcode, xcodelen(f));
        G(L)->keyepoch++;   // chains recorded at its instructions: see lua_FieldChain
    }
    lua_mem_freearray(L, f->code, static_cast<size_t>(f->sizecode));
    lua_mem_freearray(L, f->p, static_cast<size_t>(f->sizep));
    lua_mem_freearray(L, f->k, static_cast<size_t>(f->sizek));
    lua_mem_freearray(L, f->lineinfo, static_cast<size_t>(f->sizelineinfo));
    lua_mem_freearray(L, f->locvars, static_cast<size_t>(f->sizelocvars));
    lua_mem_freearray(L, f->upvalues, static_cast<size_t>(f->sizeupvalues));
    lua_mem_free(L, f, sizeof(lua_Proto));
}

void lua_func_buildxcode(lua_State* L, lua_Proto* f) {
    // Functions with numeric loops whose frames may sit better elsewhere get the plan after their
    // code, and their loops' first instructions move a frame still where its call put it.
    uint8_t plan[64];
    const bool moves = planframe(f, plan);
    const size_t n = static_cast<size_t>(f->sizecode);
    lua_XInstr* x = lua_mem_newvector<lua_XInstr>(L, n + (moves ? kPlanInstrs : 0));
    for (size_t pc = 0; pc < n; pc++) {
        x[pc] = lv_xinstr(f->code[pc], f->k);
        if (moves && x[pc].op == OP_FORPREP) x[pc].op = LV_XOP_FORPREPMOVE;
    }
    // A test's jump that closes no upvalues is taken from the test itself, which knows where it
    // lands: one fewer instruction to decode on the way. A numeric loop's jump is kept in bytes.
    for (size_t pc = 0; pc < n; pc++) {
        const lua_OpCode op = GET_OPCODE(f->code[pc]);
        if (op == OP_FORLOOP) x[pc].hint.inl.jump = lv_xbx(x[pc]) * static_cast<int32_t>(sizeof(lua_XInstr));
        const bool test = op == OP_EQ || op == OP_LT || op == OP_LE || op == OP_TEST || op == OP_TESTSET;
        if (test && pc + 1 < n && x[pc + 1].op == OP_JMP && x[pc + 1].a == 0)
            x[pc].hint.inl.jump = (lv_xbx(x[pc + 1]) + 1) * static_cast<int32_t>(sizeof(lua_XInstr));
    }
    // A product of two registers whose sum, difference or quotient with another register follows
    // at once (a * b + c, the shape of float code) runs with it, as does a field read whose value
    // the next sum, difference or product of two registers takes (p.x - q), and an element read by
    // a register key whose value the next instruction stores into a table by a register key (a
    // copy between arrays, t[i] = s[j]); a constant boolean loaded for a test that therefore jumps
    // takes the jump too. A jump to the second instruction still finds it as it was. Field reads
    // from one table register in a row (a record unpacked into locals) share the table's checks,
    // as do field writes (one assigned from locals), and moves in a row (arguments, multiple
    // assignment) share a dispatch; a read into the table's own register ends the run. The
    // arithmetic a function returns as its one result (`return a * b`) runs with its return,
    // unless the function makes closures (their upvalues may be open into the frame). An integer
    // sum or difference hands its value to the next instruction that takes it. A function in an upvalue
    // called at once with one argument moved in, for one result (sqrt(d)), runs with the move and
    // the call.
    for (size_t pc = 0; pc + 1 < n; pc++) {
        lua_XInstr& xi = x[pc];
        const lua_XInstr& nx = x[pc + 1];
        if (xi.op == OP_MUL && (nx.op == OP_ADD || nx.op == OP_SUB || nx.op == OP_DIV) && (nx.b == xi.a || nx.c == xi.a))
            xi.op = mulfused(nx.op, nx.b == xi.a);
        else if (xi.op == OP_GETTABLE && nx.op == OP_SETTABLE && !(nx.kflags & LV_XK_C) && nx.c == xi.a)
            xi.op = LV_XOP_GETSET;
        else if (xi.op == OP_LOADBOOL && xi.c == 0 && nx.op == OP_TEST && nx.a == xi.a &&
                 (xi.b != 0) == (nx.c != 0) && pc + 2 < n && x[pc + 2].op == OP_JMP)
            xi.op = LV_XOP_BOOLJUMP;   // the test finds what it wants and so always jumps
        else if (xi.op == LV_XOP_GETFIELD && nx.op == LV_XOP_GETFIELD && nx.b == xi.b && xi.a != xi.b)
            xi.op = LV_XOP_GETFIELD2;
        else if (xi.op == LV_XOP_GETFIELD && (nx.op == OP_ADD || nx.op == OP_SUB || nx.op == OP_MUL) &&
                 (nx.b == xi.a || nx.c == xi.a))
            xi.op = fieldarith(nx.op, nx.b == xi.a);
        else if (xi.op == LV_XOP_SETFIELD && (nx.op == LV_XOP_SETFIELD || nx.op == LV_XOP_SETFIELDK) && nx.a == xi.a)
            xi.op = LV_XOP_SETFIELD2;
        else if (const uint8_t ret = retfused(xi.op); ret != 0 && nx.op == LV_XOP_RETURN1 && nx.a == xi.a && f->sizep == 0)
            xi.op = ret;
        else if (const uint8_t fwd = intfwd(xi, nx); fwd != 0)
            xi.op = fwd;
        else if (xi.op == OP_MOVE && nx.op == OP_MOVE)
            xi.op = LV_XOP_MOVE2;
        else if (xi.op == LV_XOP_GETUPFIELD && nx.op == LV_XOP_GETFIELD && nx.b == xi.a)
            xi.op = LV_XOP_GETUPFIELDF;   // a field of a global (a library's function)
        else if (xi.op == OP_GETUPVAL && nx.op == OP_MOVE && nx.a == xi.a + static_cast<int>(sizeof(lua_Value)) && pc + 2 < n &&
                 x[pc + 2].op == OP_CALL && x[pc + 2].a == xi.a && x[pc + 2].b == 2 && x[pc + 2].c == 1)
            xi.op = LV_XOP_UPCALL1;   // a library function kept in a local, one argument, one result
    }
    // A constructor whose list ends in a call or '...' learns its array size from its list store
    // (which notes how far back the table was made), so that the next table made there has the
    // room for it in its own block. The table's register holds it until the store: the nearest
    // table instruction into that register before the store is the constructor's own.
    for (size_t pc = 0; pc < n; pc++) {
        if (GET_OPCODE(f->code[pc]) != OP_SETLIST || GETARG_B(f->code[pc]) != 0) continue;
        const int a = GETARG_A(f->code[pc]);
        for (size_t back = 1; back <= pc && back <= kConstructorReach; back++) {
            const lua_Instruction i = f->code[pc - back];
            if (GET_OPCODE(i) == OP_NEWTABLE && GETARG_A(i) == a) {
                x[pc].hint.inl.jump = static_cast<int32_t>(back);
                break;
            }
        }
    }
    // Only the closures a function makes can have upvalues open into its frames.
    if (f->sizep > 0)
        for (size_t pc = 0; pc < n; pc++)
            if (x[pc].op == LV_XOP_RETURN1) x[pc].op = LV_XOP_RETURN1C;
    if (moves) std::memcpy(x + n, plan, sizeof plan);
    f->callargs = f->is_vararg ? 0xFFFF : static_cast<uint16_t>(f->numparams + 1);
    f->framebytes = static_cast<uint32_t>(f->maxstacksize) * sizeof(lua_Value);
    f->callreach = static_cast<uint32_t>(f->numparams + 1 + f->maxstacksize) * sizeof(lua_Value);
    if (f->xcode != nullptr) lua_mem_freearray(L, f->xcode, xcodelen(f));
    f->xcode = x;
}

lua_CClosure* lua_func_newcclosure(lua_State* L, int n) {
    lua_CClosure* c = static_cast<lua_CClosure*>(lua_gc_newobj(L, LV_CCL, lv_sizeCclosure(n)));
    c->nupvalues = static_cast<uint8_t>(n);
    c->gclist = nullptr;
    c->f = nullptr;
    for (int i = 0; i < n; i++) lv_setnil(lv_cclupval(c, i));
    return c;
}

lua_LClosure* lua_func_newlclosure(lua_State* L, int n) {
    lua_LClosure* c = static_cast<lua_LClosure*>(lua_gc_newobj(L, LV_LCL, lv_sizeLclosure(n)));
    c->p = nullptr;
    c->gclist = nullptr;
    c->nupvalues = static_cast<uint8_t>(n);
    for (int i = 0; i < n; i++) lv_setlclupval(c, i, nullptr);
    return c;
}

void lua_func_initupvals(lua_State* L, lua_LClosure* cl) {
    for (int i = 0; i < cl->nupvalues; i++) {
        lua_UpVal* uv = static_cast<lua_UpVal*>(lua_mem_realloc(L, nullptr, 0, sizeof(lua_UpVal)));
        uv->refcount = 1;
        uv->v = &uv->u.value;
        lv_setnil(uv->v);
        lv_setlclupval(cl, i, uv);
    }
}

lua_UpVal* lua_func_findupval(lua_State* L, lua_Value* level) {
    lua_UpVal** pp = &L->openupval;
    lua_UpVal* p;
    while ((p = *pp) != nullptr && p->v >= level) {
        if (p->v == level) return p;
        pp = &p->u.open.next;
    }
    lua_UpVal* uv = static_cast<lua_UpVal*>(lua_mem_realloc(L, nullptr, 0, sizeof(lua_UpVal)));
    uv->refcount = 0;
    uv->u.open.next = *pp;
    uv->u.open.touched = 1;
    *pp = uv;
    uv->v = level;
    if (L->twups == L) {   // not yet on the list of threads with upvalues
        L->twups = G(L)->twups;
        G(L)->twups = L;
    }
    return uv;
}

void lua_func_close(lua_State* L, lua_Value* level) {
    lua_UpVal* uv;
    while (L->openupval != nullptr && (uv = L->openupval)->v >= level) {
        L->openupval = uv->u.open.next;
        if (uv->refcount == 0) {
            lua_mem_free(L, uv, sizeof(lua_UpVal));
        } else {
            lv_setobj(&uv->u.value, uv->v);
            uv->v = &uv->u.value;
            lua_gc_upvalbarrier(L, uv);
        }
    }
}

const char* lua_func_getlocalname(const lua_Proto* f, int local_number, int pc) {
    for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        if (pc < f->locvars[i].endpc) {
            local_number--;
            if (local_number == 0) return lv_getstr(f->locvars[i].varname);
        }
    }
    return nullptr;
}

const lua_FastFunc* lua_func_findfast(const lua_GlobalState* g, lua_CFunction f) {
    for (const lua_FastFunc* list : {lua_mathlib_fastfuncs, lua_strlib_fastfuncs, lua_baselib_fastfuncs})
        for (const lua_FastFunc* e = list; e->f != nullptr; e++)
            if (e->f == f) return e;
    for (const lua_IntMethodEntry& m : g->intmethods)
        if (m.e.f == f) return &m.e;
    return nullptr;
}
