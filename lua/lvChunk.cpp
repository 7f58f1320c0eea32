// Precompiled chunks: writer, loader and the verifier of loaded code.
#include "lvChunk.h"

#include "lvDo.h"
#include "lvFunc.h"
#include "lvGC.h"
#include "lvLex.h"
#include "lvOpcodes.h"
#include "lvState.h"
#include "lvString.h"

#include <algorithm>
#include <climits>
#include <string>

// Serialises a function prototype tree into a binary chunk and rebuilds it from one, rejecting
// bytecode that breaks the rules the interpreter relies on. Writing walks the tree depth first,
// pushing bytes through a callback whose first error is kept in shared writer state. Loading
// mirrors that field order exactly, so a change to one side needs the same change on the other.
// Each loaded function is verified after its nested functions and debug data are in, and then
// loses its debug data unless the flag below is nonzero. Errors while loading are thrown as syntax
// errors, not returned.
int lua_keep_debug_info = 0;

namespace {

constexpr unsigned char kSignature[4] = {0x1B, 'L', 'u', 'a'};
constexpr unsigned char kVersion = 0x53;
constexpr unsigned char kFormat = 0x00;
constexpr unsigned char kCheckBytes[6] = {0x19, 0x93, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr lua_Integer kCheckInt = 0x5678;
constexpr lua_Number kCheckNum = 370.5;

// Tags of constants as stored (value tags without the collectable bit).
constexpr uint8_t kTagNil = LV_NIL, kTagBool = LV_BOOLEAN, kTagFlt = LV_NUMFLT, kTagInt = LV_NUMINT,
                  kTagShr = LV_SHRSTR, kTagLng = LV_LNGSTR;

// ---- writer ----------------------------------------------------------------------------------

struct lua_ChunkWriter {
    lua_State* L;
    lua_Writer writer;
    void* data;
    int strip;
    // Zero while all is well. The first nonzero value sticks and becomes the result of the whole
    // dump.
    int status;
};

void DumpBlock(lua_ChunkWriter* D, const void* b, size_t size) {
    // After a failure the traversal still runs to its end, but the writer is not called again.
    // Empty blocks are never passed on either.
    if (D->status == 0 && size > 0) D->status = D->writer(D->L, b, size, D->data);
}

void DumpByte(lua_ChunkWriter* D, int v) {
    unsigned char b = static_cast<unsigned char>(v);
    DumpBlock(D, &b, 1);
}

// Multi-byte numbers go through a scratch copy so that reordering never touches the source.
template <class T> void DumpNum(lua_ChunkWriter* D, T v) {
    unsigned char buf[sizeof(T)];
    std::memcpy(buf, &v, sizeof(T));
    // LoadNum does no reordering, so a dump in the other byte order is turned away by the integer
    // check in CheckHeader.
    if (lua_dump_big_endian) std::reverse(buf, buf + sizeof(T));
    DumpBlock(D, buf, sizeof(T));
}

void DumpInt(lua_ChunkWriter* D, int32_t v) { DumpNum(D, v); }

// The length is stored plus one, so that 0 can mean no string while 1 means an empty one. Length
// 253 gives size 254 in a single byte; length 254 gives 255, which is the marker value, so it is
// written as 0xFF followed by a four-byte 255.
void DumpString(lua_ChunkWriter* D, const lua_String* s) {
    if (s == nullptr) {
        DumpByte(D, 0);
        return;
    }
    size_t len = lv_tsslen(s);
    if (len >= static_cast<size_t>(INT32_MAX)) {   // the stored size (len + 1) must fit an int
        // An earlier writer error is kept. Setting the status also stops the rest of the output,
        // so no partial string is followed by more data.
        if (D->status == 0) D->status = 1;
        return;
    }
    size_t size = len + 1;
    if (size < 0xFF) {
        DumpByte(D, static_cast<int>(size));
    } else {
        DumpByte(D, 0xFF);
        DumpInt(D, static_cast<int32_t>(size));
    }
    const char* str = lv_getstr(s);
    for (size_t i = 0; i < len; i++) DumpBlock(D, str + i, 1);
}

void DumpFunction(lua_ChunkWriter* D, const lua_Proto* f, const lua_String* psource) {
    // Sources are compared by pointer. A nested function that shares its parent's source stores a
    // null string, and LoadFunction fills it in from the parent.
    DumpString(D, (D->strip || f->source == psource) ? nullptr : f->source);
    DumpInt(D, f->linedefined);
    DumpInt(D, f->lastlinedefined);
    DumpByte(D, f->numparams);
    DumpByte(D, f->is_vararg);
    DumpByte(D, f->maxstacksize);

    const int sizecode = f->sizecode;
    DumpInt(D, sizecode);
    for (int i = 0; i < sizecode; i++) DumpNum<lua_Instruction>(D, f->code[i]);

    const int sizek = f->sizek;
    DumpInt(D, sizek);
    for (int i = 0; i < sizek; i++) {
        const lua_Value* o = &f->k[i];
        // The stored tag must match the plain tags the loader switches on, so the collectable bit
        // is removed from strings here.
        uint8_t tag = static_cast<uint8_t>(lv_rawtt(o) & ~LV_COLLECTABLE);
        DumpByte(D, tag);
        switch (tag) {
        case kTagBool: DumpByte(D, lv_bvalue(o)); break;
        case kTagFlt: DumpNum<lua_Number>(D, lv_fltval(o)); break;
        case kTagInt: DumpNum<lua_Integer>(D, lv_ival(o)); break;
        case kTagShr:
        case kTagLng: DumpString(D, lv_tsvalue(o)); break;
        // Nil needs no payload, since its tag says everything.
        default: break;
        }
    }

    const int sizeup = f->sizeupvalues;
    DumpInt(D, sizeup);
    for (int i = 0; i < sizeup; i++) {
        DumpByte(D, f->upvalues[i].instack);
        DumpByte(D, f->upvalues[i].idx);
    }

    const int sizep = f->sizep;
    DumpInt(D, sizep);
    for (int i = 0; i < sizep; i++) DumpFunction(D, f->p[i], f->source);

    // Stripping writes zero counts instead of leaving the sections out, so the loader reads one
    // layout in both cases.
    const int nline = D->strip ? 0 : f->sizelineinfo;
    DumpInt(D, nline);
    for (int i = 0; i < nline; i++) DumpInt(D, f->lineinfo[i]);
    const int nloc = D->strip ? 0 : f->sizelocvars;
    DumpInt(D, nloc);
    for (int i = 0; i < nloc; i++) {
        DumpString(D, f->locvars[i].varname);
        DumpInt(D, f->locvars[i].startpc);
        DumpInt(D, f->locvars[i].endpc);
    }
    // Names come last, apart from the descriptors they belong to, so that stripping can drop them
    // while instack and idx stay.
    const int nupn = D->strip ? 0 : sizeup;
    DumpInt(D, nupn);
    for (int i = 0; i < nupn; i++) DumpString(D, f->upvalues[i].name);
}

void DumpHeader(lua_ChunkWriter* D) {
    DumpBlock(D, kSignature, sizeof kSignature);
    DumpByte(D, kVersion);
    DumpByte(D, kFormat);
    DumpBlock(D, kCheckBytes, sizeof kCheckBytes);
    DumpByte(D, sizeof(int32_t));
    DumpByte(D, sizeof(lua_Instruction));
    DumpByte(D, sizeof(lua_Number));
    DumpNum<lua_Integer>(D, kCheckInt);
    DumpNum<lua_Number>(D, kCheckNum);
}

// ---- loader ----------------------------------------------------------------------------------

struct lua_ChunkReader {
    lua_State* L;
    lua_InStream* Z;
    // Used in error messages only.
    const char* name;
    int depth;   // nesting of function records
};

// Elements allocated ahead of the input: arrays grow as their elements are read.
constexpr int kFirstSlice = 256;
// Long strings above this are gathered in pieces before the string object is made.
constexpr size_t kDirectStringMax = size_t(1) << 20;

// The reason is a fragment that has to read well before "precompiled chunk": "not a" gives "name:
// not a precompiled chunk", and "version mismatch in" works the same way.
[[noreturn]] void Fail(lua_ChunkReader* S, const char* why) {
    lua_obj_pushfstring(S->L, "%s: %s precompiled chunk", S->name, why);
    lua_throw(S->L, LUA_ERRSYNTAX);
}

[[noreturn]] void Bad(lua_ChunkReader* S, const char* what) {
    lua_obj_pushfstring(S->L, "%s: corrupted precompiled chunk (%s)", S->name, what);
    lua_throw(S->L, LUA_ERRSYNTAX);
}

void LoadBlock(lua_ChunkReader* S, void* b, size_t size) {
    // A nonzero result from the read means that some of the requested bytes were not delivered, so
    // a short read always ends the load.
    if (size > 0 && lua_zio_read(S->Z, b, size) != 0) Fail(S, "truncated");
}

int LoadByte(lua_ChunkReader* S) {
    int c = lua_zio_getc(S->Z);
    if (c == LUA_EOZ) Fail(S, "truncated");
    return c;
}

template <class T> T LoadNum(lua_ChunkReader* S) {
    T v;
    LoadBlock(S, &v, sizeof v);
    return v;
}

int32_t LoadInt(lua_ChunkReader* S) { return LoadNum<int32_t>(S); }

int LoadCount(lua_ChunkReader* S, const char* what) {
    int32_t n = LoadInt(S);
    // Rejecting negatives here lets callers convert the count to size_t without it turning into a
    // huge value.
    if (n < 0) Bad(S, what);
    return n;
}

// Next capacity of an array being filled with n elements, `have` allocated so far.
int NextCap(int have, int n) {
    int64_t next = have == 0 ? kFirstSlice : int64_t(have) * 2;
    return static_cast<int>(std::min<int64_t>(next, n));
}

// Returns nullptr for a stored size of 0. The result is not anchored on return, so a caller must
// store it in a reachable object before anything else allocates.
lua_String* LoadString(lua_ChunkReader* S) {
    lua_State* L = S->L;
    size_t size = static_cast<size_t>(LoadByte(S));
    if (size == 0) return nullptr;
    if (size == 0xFF) {
        int32_t s = LoadInt(S);
        // Zero has to be refused as well as negatives: the subtraction below would wrap it to the
        // largest size_t.
        if (s <= 0) Bad(S, "string size");
        size = static_cast<size_t>(s);
    }
    size_t len = size - 1;
    // The length alone picks the string kind, whichever of the two string tags a constant carried.
    // This bound also keeps the read inside the stack buffer.
    if (len <= static_cast<size_t>(LUAI_MAXSHORTLEN)) {
        char buf[LUAI_MAXSHORTLEN];
        LoadBlock(S, buf, len);
        return lua_str_intern(L, buf, len);
    }
    if (len > kDirectStringMax) {
        // A forged length must not allocate more than the input holds: gather it first.
        std::string tmp;
        // A length of 2.5 MiB is read as pieces of 1, 1 and 0.5 MiB, so a truncated input fails
        // before the full length is ever requested.
        while (tmp.size() < len) {
            size_t piece = std::min(len - tmp.size(), kDirectStringMax);
            size_t at = tmp.size();
            tmp.resize(at + piece);
            LoadBlock(S, tmp.data() + at, piece);
        }
        return lua_str_newlstr(L, tmp.data(), len);
    }
    lua_String* ts = lua_str_newlong(L, len);
    lv_checkstack(L, 1);
    lv_setsvalue(L->top, ts);   // anchored while a reader callback may run scripts
    L->top++;
    LoadBlock(S, lv_getstr(ts), len);
    L->top--;
    return ts;
}

void LoadCode(lua_ChunkReader* S, lua_Proto* f) {
    int n = LoadCount(S, "code size");
    int have = 0;
    while (have < n) {
        int cap = NextCap(have, n);
        f->code = lua_mem_reallocvector(S->L, f->code, size_t(have), size_t(cap));
        // The recorded size follows the allocation at once, before the read that may throw, so the
        // prototype always describes the block it owns.
        f->sizecode = cap;
        LoadBlock(S, f->code + have, sizeof(lua_Instruction) * size_t(cap - have));
        have = cap;
    }
}

void LoadConstants(lua_ChunkReader* S, lua_Proto* f) {
    lua_State* L = S->L;
    int n = LoadCount(S, "constant count");
    for (int i = 0; i < n; i++) {
        // The array is full whenever the index reaches its recorded size. Because NextCap stops at
        // n, sizek equals n when the loop is done, which the verifier's range checks depend on.
        if (i == f->sizek) {
            int cap = NextCap(i, n);
            lua_Value* k = lua_mem_reallocvector(L, f->k, size_t(i), size_t(cap));
            // The new slots become nil before the array is published, because the collector may
            // look at the prototype while later constants are still being read.
            for (int j = i; j < cap; j++) lv_setnil(&k[j]);
            f->k = k;
            f->sizek = cap;
        }
        int tag = LoadByte(S);
        switch (tag) {
        case kTagNil: break;
        case kTagBool: lv_setbval(&f->k[i], LoadByte(S)); break;
        case kTagFlt: lv_setfltval(&f->k[i], LoadNum<lua_Number>(S)); break;
        case kTagInt: lv_setival(&f->k[i], LoadNum<lua_Integer>(S)); break;
        case kTagShr:
        case kTagLng: {
            lua_String* s = LoadString(S);
            if (s == nullptr) Bad(S, "missing string constant");
            lv_setsvalue(&f->k[i], s);
            // The prototype may already have been marked by the collector, so storing a new string
            // in it needs a barrier.
            lua_gc_barrier(L, f, &f->k[i]);
            break;
        }
        default: Bad(S, "unknown constant type");
        }
    }
}

void LoadUpvalues(lua_ChunkReader* S, lua_Proto* f) {
    int n = LoadCount(S, "upvalue count");
    if (n > LV_MAXUPVAL) Bad(S, "upvalue count");
    // The limit just checked keeps this small, so the array is allocated whole instead of growing
    // with the input.
    f->upvalues = lua_mem_newvector<lua_Upvaldesc>(S->L, size_t(n));
    for (int i = 0; i < n; i++) {
        f->upvalues[i].name = nullptr;
        f->upvalues[i].instack = 0;
        f->upvalues[i].idx = 0;
    }
    // The size is set only after every entry holds harmless values, since the reads that follow
    // can throw or let the collector run.
    f->sizeupvalues = n;
    for (int i = 0; i < n; i++) {
        f->upvalues[i].instack = static_cast<uint8_t>(LoadByte(S));
        f->upvalues[i].idx = static_cast<uint8_t>(LoadByte(S));
    }
}

void LoadFunction(lua_ChunkReader* S, lua_Proto* f, lua_String* psource);

void LoadProtos(lua_ChunkReader* S, lua_Proto* f) {
    lua_State* L = S->L;
    int n = LoadCount(S, "function count");
    // Each level of nesting is a level of C recursion, so depth is bounded. A function at the
    // limit is still accepted if it has no children of its own.
    if (n > 0 && S->depth >= LUAI_MAXCCALLS) Bad(S, "functions nested too deeply");
    for (int i = 0; i < n; i++) {
        if (i == f->sizep) {
            int cap = NextCap(i, n);
            lua_Proto** p = lua_mem_reallocvector(L, f->p, size_t(i), size_t(cap));
            for (int j = i; j < cap; j++) p[j] = nullptr;
            f->p = p;
            f->sizep = cap;
        }
        lua_Proto* np = lua_func_newproto(L);
        // Linked into the parent before it is filled, which keeps the new prototype reachable
        // during the recursive load.
        f->p[i] = np;
        lua_gc_objbarrier(L, f, np);
        S->depth++;
        // The child may inherit this source, so the parent's own debug data must not be stripped
        // until all its children are loaded.
        LoadFunction(S, np, f->source);
        S->depth--;
    }
}

void LoadDebug(lua_ChunkReader* S, lua_Proto* f) {
    lua_State* L = S->L;
    int n = LoadCount(S, "line info size");
    // Line lookups index this array by pc: it is all or nothing.
    if (n != 0 && n != f->sizecode) Bad(S, "line info size");
    // Allocating in one step is fine here: n is either 0 or the number of instructions already
    // read from the input.
    f->lineinfo = lua_mem_newvector<int32_t>(L, size_t(n));
    f->sizelineinfo = n;
    LoadBlock(S, f->lineinfo, sizeof(int32_t) * size_t(n));

    n = LoadCount(S, "local variable count");
    for (int i = 0; i < n; i++) {
        if (i == f->sizelocvars) {
            int cap = NextCap(i, n);
            lua_LocVar* lv = lua_mem_reallocvector(L, f->locvars, size_t(i), size_t(cap));
            for (int j = i; j < cap; j++) {
                lv[j].varname = nullptr;
                lv[j].startpc = 0;
                lv[j].endpc = 0;
            }
            f->locvars = lv;
            f->sizelocvars = cap;
        }
        lua_String* name = LoadString(S);
        if (name == nullptr) Bad(S, "local variable without a name");
        f->locvars[i].varname = name;
        lua_gc_objbarrier(L, f, name);
        f->locvars[i].startpc = LoadInt(S);
        f->locvars[i].endpc = LoadInt(S);
    }

    n = LoadCount(S, "upvalue name count");
    // Fewer names than upvalues is allowed, and the remaining entries keep the null name set by
    // LoadUpvalues.
    if (n > f->sizeupvalues) Bad(S, "more upvalue names than upvalues");
    for (int i = 0; i < n; i++) {
        lua_String* name = LoadString(S);
        f->upvalues[i].name = name;
        if (name != nullptr) lua_gc_objbarrier(L, f, name);
    }
}

// ---- verifier ----------------------------------------------------------------------------
// Everything the interpreter and the debug interface take for granted about compiled code.

constexpr int kMaxSizeHint = 29 * 8;

struct Checker {
    lua_State* L;
    const char* name;
    const lua_Proto* f;
    // Index of the instruction being checked. Verify sets it before every check, because the
    // helpers use it to look at neighbours and to report the position, counted from one.
    int pc;
    int reg() const { return f->maxstacksize; }

    [[noreturn]] void fail(const char* what) const {
        lua_obj_pushfstring(L, "%s: corrupted precompiled chunk (%s at instruction %d of function at line %d)",
                            name, what, pc + 1, static_cast<int>(f->linedefined));
        lua_throw(L, LUA_ERRSYNTAX);
    }
    // Registers first .. last (inclusive) exist in the frame.
    void regs(int first, int last) const {
        if (first < 0 || last >= reg()) fail("register out of range");
    }
    // An operand is either a constant index or a register, told apart by its flag bit, and each
    // has its own limit.
    void rk(int x) const {
        if (lua_ISK(x)) {
            if (lua_INDEXK(x) >= f->sizek) fail("constant out of range");
        } else {
            regs(x, x);
        }
    }
    void upval(int x) const {
        if (x >= f->sizeupvalues) fail("upvalue out of range");
    }
    // Open results: a call with C = 0, a tail call or a vararg with B = 0 leaves the stack top
    // after its values, and the very next instruction (a call, tail call, return or list store
    // with B = 0) takes them from there. Anything else reaching such a user sees a stale top.
    static bool producer(lua_Instruction i) {
        lua_OpCode op = GET_OPCODE(i);
        return (op == OP_CALL && GETARG_C(i) == 0) || op == OP_TAILCALL || (op == OP_VARARG && GETARG_B(i) == 0);
    }
    static bool consumer(lua_Instruction i) {
        lua_OpCode op = GET_OPCODE(i);
        return (op == OP_CALL || op == OP_TAILCALL || op == OP_RETURN || op == OP_SETLIST) && GETARG_B(i) == 0;
    }
    void target(int t) const {
        if (t < 0 || t >= f->sizecode) fail("jump out of range");
        // A jump would arrive without running the producer just before the target, leaving the
        // stack top wrong.
        if (consumer(f->code[t])) fail("jump into open results");
    }
    // With a producer at A = 5, a return may start at 5 or lower, while a call or list store must
    // start at 4 or lower.
    void openuse(lua_Instruction i) const {
        if (pc == 0 || !producer(f->code[pc - 1])) fail("open results without a producer");
        int pa = GETARG_A(f->code[pc - 1]);
        int a = GETARG_A(i);
        // the values start at the producer's A; a call or list store needs its base below them
        if (GET_OPCODE(i) == OP_RETURN ? a > pa : a >= pa) fail("open results out of range");
    }
    lua_OpCode next() const {
        // Callers that read the code at pc + 1 rely on this bounds check having run first.
        if (pc + 1 >= f->sizecode) fail("missing instruction");
        return GET_OPCODE(f->code[pc + 1]);
    }
    void check(lua_Instruction i) const {
        const lua_OpCode op = GET_OPCODE(i);
        const int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
        if (consumer(i)) openuse(i);
        // Together with openuse this pairs the two in both directions: every producer is followed
        // by a consumer, and every consumer follows a producer. A tail call always counts as a
        // producer, whatever its B.
        if (producer(i) && !consumer(f->code[pc + 1 < f->sizecode ? pc + 1 : pc])) fail("open results not used");
        switch (op) {
        case OP_MOVE: case OP_UNM: case OP_BNOT: case OP_NOT: case OP_LEN:
            regs(a, a); regs(b, b); break;
        case OP_LOADK:
            regs(a, a);
            if (GETARG_Bx(i) >= f->sizek) fail("constant out of range");
            break;
        case OP_LOADKX:
            regs(a, a);
            if (next() != OP_EXTRAARG) fail("missing extra argument");
            if (GETARG_Ax(f->code[pc + 1]) >= f->sizek) fail("constant out of range");
            break;
        case OP_LOADBOOL:
            regs(a, a);
            // A nonzero C skips one instruction, so the landing place is checked like any jump.
            if (c != 0) target(pc + 2);
            break;
        case OP_LOADNIL: regs(a, a + b); break;
        case OP_GETUPVAL: case OP_SETUPVAL: regs(a, a); upval(b); break;
        case OP_GETTABUP: regs(a, a); upval(b); rk(c); break;
        case OP_GETTABLE: regs(a, a); regs(b, b); rk(c); break;
        case OP_SETTABUP: upval(a); rk(b); rk(c); break;
        case OP_SETTABLE: regs(a, a); rk(b); rk(c); break;
        case OP_NEWTABLE:
            regs(a, a);
            // size hints are "floating bytes"; keep them where they decode without overflow
            if (b >= kMaxSizeHint || c >= kMaxSizeHint) fail("table size out of range");
            break;
        case OP_SELF: regs(a, a + 1); regs(b, b); rk(c); break;
        case OP_ADD: case OP_SUB: case OP_MUL: case OP_MOD: case OP_POW: case OP_DIV: case OP_IDIV:
        case OP_BAND: case OP_BOR: case OP_BXOR: case OP_SHL: case OP_SHR:
            regs(a, a); rk(b); rk(c); break;
        case OP_CONCAT:
            regs(a, a);
            // At least two operands are required, so b must be strictly below c.
            if (b >= c) fail("bad concatenation range");
            regs(b, c);
            break;
        case OP_JMP:
            // A is stored plus one here, with 0 meaning that no upvalues are to be closed.
            if (a > 0) regs(a - 1, a - 1);
            // Offsets count from the following instruction: at pc 4 an offset of -3 lands on 2.
            target(pc + 1 + GETARG_sBx(i));
            break;
        case OP_EQ: case OP_LT: case OP_LE:
            rk(b); rk(c);
            if (next() != OP_JMP) fail("test without jump");
            break;
        case OP_TEST:
            regs(a, a);
            if (next() != OP_JMP) fail("test without jump");
            break;
        case OP_TESTSET:
            regs(a, a); regs(b, b);
            if (next() != OP_JMP) fail("test without jump");
            break;
        case OP_CALL: case OP_TAILCALL:
            regs(a, a);
            // B counts the function plus its arguments and C the results plus one. With a = 2, b =
            // 3 and c = 3 the call reads registers 2 to 4 and writes 2 and 3. Zero in either means
            // an open range, covered by the pairing checks above.
            if (b > 0) regs(a, a + b - 1);
            if (op == OP_CALL && c > 1) regs(a, a + c - 2);
            break;
        case OP_RETURN:
            // With B = 1 nothing is returned and A is never read, so it may hold anything.
            if (b != 1) regs(a, a);
            if (b > 1) regs(a, a + b - 2);
            break;
        case OP_FORLOOP: case OP_FORPREP:
            // A numeric loop uses four consecutive registers: index, limit, step and the copy
            // visible to the loop body.
            regs(a, a + 3);
            target(pc + 1 + GETARG_sBx(i));
            break;
        case OP_TFORCALL:
            // the call copies the three control values above them
            regs(a, a + 5);
            // Results start at a + 3, so c of them end at a + 2 + c. This goes past the check
            // above only when c is more than 3.
            regs(a, a + 2 + c);
            if (next() != OP_TFORLOOP) fail("generic for without loop");
            break;
        case OP_TFORLOOP:
            regs(a, a + 1);
            target(pc + 1 + GETARG_sBx(i));
            break;
        case OP_SETLIST:
            regs(a, a + b);
            // C is a batch number counted from one. Zero means that it did not fit and sits in the
            // next instruction, where zero is therefore invalid.
            if (c == 0) {
                if (next() != OP_EXTRAARG) fail("missing extra argument");
                if (GETARG_Ax(f->code[pc + 1]) == 0) fail("bad list index");
            }
            break;
        case OP_CLOSURE:
            regs(a, a);
            if (GETARG_Bx(i) >= f->sizep) fail("function out of range");
            break;
        case OP_VARARG:
            regs(a, a);
            if (b > 1) regs(a, a + b - 2);
            break;
        case OP_EXTRAARG: break;   // executes as a no-op; its users check it
        default: fail("unknown opcode");
        }
    }
};

// Checks one function and the upvalue descriptors of its direct children. The children's code is
// not visited; while loading, every child has already passed its own call from LoadFunction.
void Verify(lua_State* L, const char* name, const lua_Proto* f) {
    Checker ck{L, name, f, 0};
    if (f->numparams > f->maxstacksize) ck.fail("more parameters than registers");
    // A final return keeps execution from running off the end of the code. Testing for empty code
    // first keeps the index from going negative.
    if (f->sizecode == 0 || GET_OPCODE(f->code[f->sizecode - 1]) != OP_RETURN) {
        ck.pc = f->sizecode > 0 ? f->sizecode - 1 : 0;
        ck.fail("code does not end with a return");
    }
    for (int pc = 0; pc < f->sizecode; pc++) {
        ck.pc = pc;
        ck.check(f->code[pc]);
    }
    // Nested closures take their upvalues from this function's registers or upvalues.
    for (int i = 0; i < f->sizep; i++) {
        const lua_Proto* p = f->p[i];
        for (int j = 0; j < p->sizeupvalues; j++) {
            // A descriptor with instack set names a register of this function, otherwise one of
            // its upvalues, so the limit differs per entry.
            int limit = p->upvalues[j].instack ? f->maxstacksize : f->sizeupvalues;
            if (p->upvalues[j].idx >= limit) {
                lua_obj_pushfstring(L, "%s: corrupted precompiled chunk (upvalue descriptor out of range)", name);
                lua_throw(L, LUA_ERRSYNTAX);
            }
        }
    }
}

void LoadFunction(lua_ChunkReader* S, lua_Proto* f, lua_String* psource) {
    lua_State* L = S->L;
    lua_String* source = LoadString(S);
    if (source == nullptr) source = psource;
    f->source = source;
    if (source != nullptr) lua_gc_objbarrier(L, f, source);
    f->linedefined = LoadInt(S);
    f->lastlinedefined = LoadInt(S);
    f->numparams = static_cast<uint8_t>(LoadByte(S));
    f->is_vararg = static_cast<uint8_t>(LoadByte(S));
    f->maxstacksize = static_cast<uint8_t>(LoadByte(S));
    // The order is that of the stored data, but later steps also need the earlier ones: debug
    // loading compares against the code size and the upvalue count, and the verifier needs code,
    // constants, upvalues and children complete.
    LoadCode(S, f);
    LoadConstants(S, f);
    LoadUpvalues(S, f);
    LoadProtos(S, f);
    LoadDebug(S, f);
    Verify(L, S->name, f);
    Kesh::LuaStripDebugInfo(L, f);
}

void CheckLiteral(lua_ChunkReader* S, const unsigned char* s, size_t n, const char* why) {
    // Holds the longest literal compared here, 6 bytes. A longer one would need a larger buffer.
    unsigned char buf[8];
    LoadBlock(S, buf, n);
    if (std::memcmp(buf, s, n) != 0) Fail(S, why);
}

void CheckSize(lua_ChunkReader* S, size_t size, const char* tname) {
    if (static_cast<size_t>(LoadByte(S)) != size) {
        lua_obj_pushfstring(S->L, "%s size mismatch in", tname);
        const char* why = lv_svalue(S->L->top - 1);   // stays anchored on the stack
        Fail(S, why);
    }
}

void CheckHeader(lua_ChunkReader* S) {
    // The stream must already stand past the first signature byte, so only the remaining three are
    // compared.
    CheckLiteral(S, kSignature + 1, sizeof kSignature - 1, "not a");
    if (LoadByte(S) != kVersion) Fail(S, "version mismatch in");
    if (LoadByte(S) != kFormat) Fail(S, "format mismatch in");
    CheckLiteral(S, kCheckBytes, sizeof kCheckBytes, "corrupted");
    CheckSize(S, sizeof(int32_t), "int");
    CheckSize(S, sizeof(lua_Instruction), "Instruction");
    CheckSize(S, sizeof(lua_Number), "double");
    if (LoadNum<lua_Integer>(S) != kCheckInt) Fail(S, "endianness mismatch in");
    if (LoadNum<lua_Number>(S) != kCheckNum) Fail(S, "float format mismatch in");
}

}  // namespace

// Returns 0 on success, the writer's own nonzero code if it failed, or 1 for a string too long to
// store.
int lua_dump_chunk(lua_State* L, const lua_Proto* f, lua_Writer w, void* data, int strip) {
    lua_ChunkWriter D{L, w, data, strip, 0};
    DumpHeader(&D);
    // The upvalue count of the main function goes ahead of its record because the loader creates
    // the closure, with its slots, before reading the function.
    DumpByte(&D, f->sizeupvalues & 0xFF);
    DumpFunction(&D, f, nullptr);
    return D.status;
}

lua_LClosure* lua_undump_chunk(lua_State* L, lua_InStream* z, const char* name) {
    lua_ChunkReader S{L, z, name, 0};
    // The leading mark is not part of the readable name: "@test.lua" is reported as "test.lua". A
    // name that begins with the binary signature is chunk data itself and is replaced by a fixed
    // label.
    if (*name == '@' || *name == '=')
        S.name = name + 1;
    else if (static_cast<unsigned char>(*name) == 0x1B)
        S.name = "binary string";
    CheckHeader(&S);
    int nup = LoadByte(&S);
    lua_LClosure* cl = lua_func_newlclosure(L, nup);
    lv_checkstack(L, 1);
    lv_setclLvalue(L->top, cl);
    // The closure stays on the stack when this returns, and meanwhile it anchors the prototype
    // tree hanging from it.
    L->top++;
    cl->p = lua_func_newproto(L);
    lua_gc_objbarrier(L, cl, cl->p);
    LoadFunction(&S, cl->p, nullptr);
    // The closure's upvalue slots are what the main function's code indexes.
    if (cl->p->sizeupvalues != nup) Bad(&S, "main upvalue count");
    return cl;
}

void lua_verify_proto(lua_State* L, const lua_Proto* f, const char* name) {
    Verify(L, name, f);
}

// Does nothing when the keep flag is set. Otherwise it handles only the given prototype, and the
// loader reaches nested ones by calling it once per function.
void Kesh::LuaStripDebugInfo(lua_State* L, lua_Proto* f) {
    if (lua_keep_debug_info) return;
    lua_String* empty = lua_str_newlstr(L, "", 0);
    f->source = empty;
    lua_gc_objbarrier(L, f, empty);
    lua_mem_freearray(L, f->lineinfo, size_t(f->sizelineinfo));
    f->lineinfo = nullptr;
    // Size and pointer are cleared together, so a later free or line lookup does not use the
    // released block.
    f->sizelineinfo = 0;
    lua_mem_freearray(L, f->locvars, size_t(f->sizelocvars));
    f->locvars = nullptr;
    f->sizelocvars = 0;
    // Only the names go. The descriptors themselves must stay, because instack and idx tell where
    // a new closure finds its upvalues.
    for (int i = 0; i < f->sizeupvalues; i++) f->upvalues[i].name = nullptr;
}
