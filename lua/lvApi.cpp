// The C API: the stack-based interface of native code to a script state.
//
// Nothing here validates its arguments: indices must be acceptable and pushes must fit in the
// free slots the caller has (LUA_MINSTACK at a call, more through lua_checkstack).
#include "lua.h"

#include "lvChunk.h"
#include "lvDebug.h"
#include "lvDo.h"
#include "lvFunc.h"
#include "lvGC.h"
#include "lvLex.h"
#include "lvNumber.h"
#include "lvRun.h"
#include "lvState.h"
#include "lvString.h"
#include "lvTM.h"
#include "lvTable.h"
#include "lvVM.h"

// Gives native code its view of a script state: values are named by index, and operations take
// operands from the top of the running call's stack and leave results there. An index is first
// turned into a slot address, and the work is then handed to the table, string, interpreter or
// collector code. A slot address lasts only until something can reallocate the stack, so functions
// that may do so work on copies, look the index up again or keep byte offsets. Creating an object
// comes after a collector check, and storing one into an older object is followed by a barrier.
static_assert(LUA_MAXSTACK_API == LUAI_MAXSTACK);

namespace {

// Read-only shared nil for indices that name no slot. Never written through.
lua_Value* nilslot() { return const_cast<lua_Value*>(lua_nilobject); }

// The registry and upvalue indices lie at or below LUA_REGISTRYINDEX, so one comparison separates
// them from ordinary negative stack indices.
bool ispseudo(int i) { return i <= LUA_REGISTRYINDEX; }

// Registry and upvalue pseudo-indices.
lua_Value* pseudo2addr(lua_State* L, int idx) {
    lua_CallInfo* ci = L->ci;
    if (idx == LUA_REGISTRYINDEX) return &G(L)->l_registry;
    // Upvalue indices count downward from the registry: LUA_REGISTRYINDEX - 2 gives 2, which is
    // element 1 of the closure's zero-based array.
    idx = LUA_REGISTRYINDEX - idx;   // upvalue number
    if (!lv_isCclosure(ci->func)) return nilslot();   // light native function: no upvalues
    lua_CClosure* f = lv_clCvalue(ci->func);
    // A number past the closure's upvalues reads as the shared nil slot, so asking for a missing
    // upvalue gives "none" and not stray memory.
    return idx <= f->nupvalues ? lv_cclupval(f, idx - 1) : nilslot();
}

// Every API call starts here: keep the stack cases inline.
inline lua_Value* index2addr(lua_State* L, int idx) {
    if (idx > 0) {
        lua_Value* o = L->ci->func + idx;
        // Positive indices count from the called function, so 1 is its first argument. One at or
        // beyond top names no live value; with three values on the stack, index 4 gives the shared
        // nil.
        return o >= L->top ? nilslot() : o;
    }
    if (!ispseudo(idx)) return L->top + idx;
    return pseudo2addr(L, idx);
}

// Compares the address, not the type: a nil stored in a real slot is valid, while the shared nil
// object means that the index named nothing.
bool isvalid(const lua_Value* o) { return o != lua_nilobject; }

void api_incr_top(lua_State* L) { L->top++; }

lua_Table* registry(lua_State* L) { return lv_hvalue(&G(L)->l_registry); }

const lua_Value* globals_slot(lua_State* L) {
    lua_Table* reg = registry(L);
    // Element k of a table's array part sits at position k - 1. More than one array slot means the
    // globals entry is there and the general lookup can be skipped.
    if (reg->sizearray > 1) return &reg->array[LUA_RIDX_GLOBALS - 1];
    return lua_table_getint(reg, LUA_RIDX_GLOBALS);
}

// Swaps the two ends inward over an inclusive range. An empty or one-slot range is left alone,
// which lua_rotate relies on when one of its parts is empty.
void reverse(lua_State*, lua_Value* from, lua_Value* to) {
    for (; from < to; from++, to--) {
        lua_Value temp;
        lv_setobj(&temp, from);
        lv_setobj(from, to);
        lv_setobj(to, &temp);
    }
}

// t[k] with metamethods, k a text (through the API string cache).
int auxgetstr(lua_State* L, const lua_Value* t, const char* k) {
    // The key goes on the stack before the lookup, which keeps it reachable if a metamethod runs
    // the collector. The result then overwrites the key's slot, so the net effect is one pushed
    // value.
    lv_setsvalue(L->top, lua_str_new(L, k));
    api_incr_top(L);
    lua_vm_gettable(L, t, L->top - 1, L->top - 1);
    return lv_ttnov(L->top - 1);
}

// Expects the value to store on top of the stack. The key is pushed above it, which puts the value
// at top - 2 for the store, and both are popped afterwards.
void auxsetstr(lua_State* L, const lua_Value* t, const char* k) {
    lv_setsvalue(L->top, lua_str_new(L, k));
    api_incr_top(L);
    lua_vm_settable(L, t, L->top - 1, L->top - 2);
    L->top -= 2;   // value and key
}

// Adapter with the signature lua_run_protected expects; ud points to the number of slots wanted.
void growstack(lua_State* L, void* ud) {
    int size = *static_cast<int*>(ud);
    lua_stack_grow(L, size);
}

// Carries the arguments of a call through the single void pointer that a protected call passes on
// to f_call.
struct CallS {
    lua_Value* func;
    int nresults;
};

void f_call(lua_State* L, void* ud) {
    CallS* c = static_cast<CallS*>(ud);
    lua_call_noyield(L, c->func, c->nresults);
}

// With LUA_MULTRET the callee decides how many values come back, possibly more than the frame's
// limit covers. Raising ci->top keeps the limit at or above top.
void adjustresults(lua_State* L, int nres) {
    if (nres == LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top;
}

// Finds upvalue n, counted from 1, of either kind of closure. A null return is the only sign of
// failure, so native closures, whose upvalues have no names, give an empty string. Through owner
// or uv the caller learns which object holds the value and so which barrier a store needs.
const char* aux_upvalue(lua_Value* fi, int n, lua_Value** val, lua_CClosure** owner, lua_UpVal** uv) {
    switch (lv_ttvariant(fi)) {
        case LV_CCL: {
            lua_CClosure* f = lv_clCvalue(fi);
            if (!(1 <= n && n <= f->nupvalues)) return nullptr;
            *val = lv_cclupval(f, n - 1);
            if (owner) *owner = f;
            return "";
        }
        case LV_LCL: {
            lua_LClosure* f = lv_clLvalue(fi);
            lua_Proto* p = f->p;
            // The count comes from the prototype, which also holds the names; the closure holds
            // the references to the variables themselves.
            if (!(1 <= n && n <= p->sizeupvalues)) return nullptr;
            lua_UpVal* u = lv_lclupval(f, n - 1);
            *val = u->v;
            if (uv) *uv = u;
            lua_String* name = p->upvalues[n - 1].name;
            // A prototype can lack the name of an upvalue. The placeholder keeps the result
            // non-null, since null would mean that the upvalue does not exist.
            return name == nullptr ? "(*no name)" : lv_getstr(name);
        }
        default:
            return nullptr;
    }
}


}  // namespace

extern "C" {

// ---- state -----------------------------------------------------------------------------------

lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf) {
    lua_CFunction old = G(L)->panic;
    // The handler lives in the global state, so setting it through one thread sets it for all
    // threads that share that state.
    G(L)->panic = panicf;
    return old;
}

int lua_status(lua_State* L) { return L->status; }

lua_Alloc lua_getallocf(lua_State* L, void** ud) {
    if (ud) *ud = G(L)->ud;
    return G(L)->frealloc;
}

// ---- stack -----------------------------------------------------------------------------------

int lua_absindex(lua_State* L, int idx) {
    // Turns an index relative to top into one that stays right after further pushes. With three
    // values, top is func + 4, so -1 becomes 3. Positive and pseudo-indices do not depend on top
    // and pass through.
    return (idx > 0 || ispseudo(idx)) ? idx : static_cast<int>(L->top - L->ci->func) + idx;
}

int lua_gettop(lua_State* L) { return static_cast<int>(L->top - (L->ci->func + 1)); }

void lua_settop(lua_State* L, int idx) {
    lua_Value* func = L->ci->func;
    if (idx >= 0) {
        while (L->top < (func + 1) + idx) lv_setnil(L->top++);
        // Needed for shrinking, where the loop above did nothing. When growing, the loop has
        // already filled the new slots with nil, so no stale value becomes visible.
        L->top = (func + 1) + idx;
    } else {
        // A negative index names the slot that is to become the top one: -1 changes nothing and -2
        // pops one value.
        L->top += idx + 1;
    }
}

// Rotates the slots from idx to the top in place with three reversals. For A B C and n = 1, m
// falls on B: the parts become B A and C, and reversing the whole gives C A B. A negative n turns
// the other way: -1 gives B C A. The size of n must not exceed the length of the range.
void lua_rotate(lua_State* L, int idx, int n) {
    lua_Value* t = L->top - 1;
    lua_Value* p = index2addr(L, idx);
    lua_Value* m = (n >= 0 ? t - n : p - n - 1);
    reverse(L, p, m);
    reverse(L, m + 1, t);
    reverse(L, p, t);
}

void lua_copy(lua_State* L, int fromidx, int toidx) {
    lua_Value* fr = index2addr(L, fromidx);
    lua_Value* to = index2addr(L, toidx);
    lv_setobj(to, fr);
    // An upvalue belongs to the closure object, which the collector may already have visited, so a
    // store there must be reported.
    if (ispseudo(toidx) && toidx < LUA_REGISTRYINDEX)   // an upvalue of the running closure
        lua_gc_barrier(L, lv_clCvalue(L->ci->func), fr);
}

void lua_pushvalue(lua_State* L, int idx) {
    lv_setobj(L->top, index2addr(L, idx));
    api_incr_top(L);
}

namespace {

[[gnu::noinline]] int checkstack_grow(lua_State* L, int n) {
    // LV_EXTRA_STACK slots are counted as used, so the reserve stays available beyond what the
    // caller is granted.
    int inuse = static_cast<int>(L->top - L->stack) + LV_EXTRA_STACK;
    // Subtracting n from the limit, where adding it to inuse could overflow, keeps the test right
    // for very large requests.
    if (inuse > LUAI_MAXSTACK - n) return 0;
    // Growing can raise an error, for example when memory runs out. Running it protected turns
    // that into a plain 0 for the caller.
    if (lua_run_protected(L, growstack, &n) != LUA_OK) return 0;
    // Both addresses are read again from L here, because growing may have moved the stack.
    if (L->ci->top < L->top + n) L->ci->top = L->top + n;
    return 1;
}

}  // namespace

// Libraries ask on most calls; the answer is nearly always that the room is there, which the
// byte distance tells without dividing by the slot size (the distance is a whole number of slots).
int lua_checkstack(lua_State* L, int n) {
    if (n < 0) return 0;
    ptrdiff_t room = reinterpret_cast<char*>(L->stack_last) - reinterpret_cast<char*>(L->top);
    ptrdiff_t need = static_cast<ptrdiff_t>(n) * static_cast<ptrdiff_t>(sizeof(lua_Value));
    // A request that would use up the room exactly also takes the slow path, so the quick path
    // always leaves at least one slot before stack_last.
    if (__builtin_expect(room <= need, 0)) return checkstack_grow(L, n);
    lua_CallInfo* ci = L->ci;
    // The frame's limit must cover the granted slots even when the stack itself was already large
    // enough.
    if (ci->top < L->top + n) ci->top = L->top + n;
    return 1;
}

void lua_xmove(lua_State* from, lua_State* to, int n) {
    if (from == to) return;
    // Lowering top first leaves the n values readable just above it. Copying them upward from
    // there keeps their order on the other stack.
    from->top -= n;
    for (int i = 0; i < n; i++) {
        lv_setobj(to->top, from->top + i);
        to->top++;
    }
}

// ---- access ----------------------------------------------------------------------------------

int lua_type(lua_State* L, int idx) {
    lua_Value* o = index2addr(L, idx);
    // Tells an index that names no slot (LUA_TNONE) from a slot that holds nil.
    return isvalid(o) ? lv_ttnov(o) : LUA_TNONE;
}

const char* lua_typename(lua_State*, int t) { return lv_typename(t); }

int lua_iscfunction(lua_State* L, int idx) {
    lua_Value* o = index2addr(L, idx);
    return lv_islcf(o) || lv_isCclosure(o);
}

int lua_isinteger(lua_State* L, int idx) { return lv_isinteger(index2addr(L, idx)); }

int lua_isnumber(lua_State* L, int idx) {
    lua_Number n;
    // Accepts whatever converts to a number and not just number values; the converted result is
    // discarded.
    return lua_vm_tonumber(index2addr(L, idx), &n);
}

int lua_isstring(lua_State* L, int idx) {
    lua_Value* o = index2addr(L, idx);
    return lv_isstring(o) || lv_isnumber(o);
}

int lua_isuserdata(lua_State* L, int idx) {
    lua_Value* o = index2addr(L, idx);
    return lv_isfulluserdata(o) || lv_islightuserdata(o);
}

int lua_rawequal(lua_State* L, int index1, int index2) {
    lua_Value* o1 = index2addr(L, index1);
    lua_Value* o2 = index2addr(L, index2);
    return (isvalid(o1) && isvalid(o2)) ? lv_rawequalobj(o1, o2) : 0;
}

int lua_compare(lua_State* L, int index1, int index2, int op) {
    lua_Value* o1 = index2addr(L, index1);
    lua_Value* o2 = index2addr(L, index2);
    // An index without a value compares as false under each operator, even equality with another
    // such index. Otherwise the comparison may run metamethods and so raise errors.
    if (!isvalid(o1) || !isvalid(o2)) return 0;
    switch (op) {
        case LUA_OPEQ: return lua_vm_equalobj(L, o1, o2);
        case LUA_OPLT: return lua_vm_lessthan(L, o1, o2);
        case LUA_OPLE: return lua_vm_lessequal(L, o1, o2);
        default: return 0;
    }
}

size_t lua_stringtonumber(lua_State* L, const char* s) {
    // The number is written straight into the free slot above the stack and becomes part of the
    // stack only when the conversion succeeds. On failure top is unchanged and 0 is returned.
    size_t sz = lua_obj_str2num(s, L->top);
    if (sz != 0) api_incr_top(L);
    return sz;
}

lua_Number lua_tonumberx(lua_State* L, int idx, int* pisnum) {
    const lua_Value* o = index2addr(L, idx);
    if (lv_isfloat(o)) {
        if (pisnum) *pisnum = 1;
        return lv_fltval(o);
    }
    if (lv_isinteger(o)) {
        if (pisnum) *pisnum = 1;
        return static_cast<lua_Number>(lv_ival(o));
    }
    lua_Number n = 0;
    int isnum = lua_vm_tonumber(o, &n);
    // Resets the result, so a failed conversion gives 0 whatever was left in n.
    if (!isnum) n = 0;
    if (pisnum) *pisnum = isnum;
    return n;
}

// Reads up to n consecutive values into out and returns how many were numbers before the first
// that was not. Strings stop it too, unlike in lua_tointegerx, which passes them to the
// conversion. For 4, 7.0, "x" it stores 4 and 7 and returns 2; out[2] is left untouched.
int lua_tointegers(lua_State* L, int idx, int n, lua_Integer* out) {
    // Arguments of a native function, the common case: one walk up the stack.
    const lua_Value* first = idx > 0 ? L->ci->func + idx : nullptr;
    for (int k = 0; k < n; k++) {
        const lua_Value* o = first == nullptr ? index2addr(L, idx + k) : first + k < L->top ? first + k : nilslot();
        if (lv_isinteger(o)) {
            out[k] = lv_ival(o);
        } else if (lv_isnumber(o)) {
            lua_Integer res = 0;
            // A float that has no integer result is stored as 0 and still counted, so the return
            // value reports types and not successful conversions.
            out[k] = lua_vm_tointeger(o, &res, LV_F2I_FLOOR) ? res : 0;
        } else {
            return k;
        }
    }
    return n;
}

lua_Integer lua_tointegerx(lua_State* L, int idx, int* pisnum) {
    const lua_Value* o = index2addr(L, idx);
    if (lv_isinteger(o)) {
        if (pisnum) *pisnum = 1;
        return lv_ival(o);
    }
    lua_Integer res = 0;
    int isnum = lua_vm_tointeger(o, &res, LV_F2I_FLOOR);
    if (!isnum) res = 0;
    if (pisnum) *pisnum = isnum;
    return res;
}

int lua_toboolean(lua_State* L, int idx) { return !lv_isfalse(index2addr(L, idx)); }

namespace {

// A number turned into a string in its slot; anything else has none.
[[gnu::noinline]] const char* tolstring_convert(lua_State* L, int idx, size_t* len) {
    lua_Value* o = index2addr(L, idx);
    if (!lv_isnumber(o)) {
        if (len) *len = 0;
        return nullptr;
    }
    lv_gccheck(L);
    o = index2addr(L, idx);   // the collector step may have moved the stack
    lua_obj_tostring(L, o);
    if (len) *len = lv_vslen(o);
    return lv_svalue(o);
}

}  // namespace

// A string needs no stack frame: conversions are apart.
const char* lua_tolstring(lua_State* L, int idx, size_t* len) {
    const lua_Value* o = index2addr(L, idx);
    // Numbers and values without a string form both leave the quick path here; the slow one tells
    // them apart.
    if (!lv_isstring(o)) return tolstring_convert(L, idx, len);
    if (len) *len = lv_vslen(o);
    return lv_svalue(o);
}

size_t lua_rawlen(lua_State* L, int idx) {
    lua_Value* o = index2addr(L, idx);
    // Short and long strings keep their length in different fields, so the exact variant must be
    // known. Tables give their raw length without metamethods, and numbers give 0.
    switch (lv_ttvariant(o)) {
        case LV_SHRSTR: return lv_tsvalue(o)->shrlen;
        case LV_LNGSTR: return lv_tsvalue(o)->u.lnglen;
        case LV_USERDATA: return lv_uvalue(o)->len;
        case LV_TABLE: return lua_table_getn(lv_hvalue(o));
        default: return 0;
    }
}

lua_CFunction lua_tocfunction(lua_State* L, int idx) {
    lua_Value* o = index2addr(L, idx);
    if (lv_islcf(o)) return lv_fvalue(o);
    if (lv_isCclosure(o)) return lv_clCvalue(o)->f;
    return nullptr;
}

void* lua_touserdata(lua_State* L, int idx) {
    lua_Value* o = index2addr(L, idx);
    if (lv_isfulluserdata(o)) return lv_getudatamem(lv_uvalue(o));
    if (lv_islightuserdata(o)) return lv_pvalue(o);
    return nullptr;
}

// Returns the address only if the value's metatable is the very table stored in the registry under
// nRef. The check is by identity, so a different metatable with equal contents does not match.
void* lua_touserdataofmeta(lua_State* L, int idx, lua_Integer nRef) {
    lua_Value* o = index2addr(L, idx);
    void* p;
    lua_Table* mt;
    if (lv_isfulluserdata(o)) {
        p = lv_getudatamem(lv_uvalue(o));
        mt = lv_uvalue(o)->metatable;
    } else if (lv_islightuserdata(o)) {
        p = lv_pvalue(o);
        // Light userdata have no metatable of their own; the one for the whole type is used.
        mt = G(L)->mt[LUA_TLIGHTUSERDATA];
    } else {
        return nullptr;
    }
    if (!p || !mt) return nullptr;
    const lua_Value* m = lv_table_getint(registry(L), nRef);
    return lv_istable(m) && lv_hvalue(m) == mt ? p : nullptr;
}

int lua_setintmethod(lua_State* L, lua_CFunction f, lua_IntMethod m, lua_Integer metaRef) {
    lua_IntMethodEntry* free = nullptr;
    // The scan goes on past the first free entry, because f may already be recorded further along.
    // Stopping early would leave two entries for one function.
    for (lua_IntMethodEntry& e : G(L)->intmethods) {
        if (e.e.f == f) {
            free = &e;
            break;
        }
        if (free == nullptr && e.e.f == nullptr) free = &e;
    }
    // No entry for f and no free one: nothing is recorded, and the caller learns this from the 0.
    if (free == nullptr) return 0;
    // Calls that found f without a quick form keep their hint: recorded before scripts run, as
    // bindings are, it is found by every call.
    free->method = m;
    free->metaref = metaRef;
    // Drops what an earlier registration of the same function may have left, so the entry does not
    // mix old state with the new method.
    free->metaslot = nullptr;
    free->e.call = nullptr;
    free->e.f = f;
    return 1;
}

lua_State* lua_tothread(lua_State* L, int idx) {
    lua_Value* o = index2addr(L, idx);
    return lv_isthread(o) ? lv_thvalue(o) : nullptr;
}

const void* lua_topointer(lua_State* L, int idx) {
    lua_Value* o = index2addr(L, idx);
    // Collectable objects give their own address, except full userdata, which give their memory
    // block, the same address lua_touserdata returns.
    switch (lv_ttvariant(o)) {
        case LV_TABLE:
        case LV_LCL:
        case LV_CCL:
        case LV_THREAD: return lv_gcvalue(o);
        case LV_LCF: return reinterpret_cast<const void*>(lv_fvalue(o));
        case LV_USERDATA: return lv_getudatamem(lv_uvalue(o));
        case LV_LIGHTUD: return lv_pvalue(o);
        default: return nullptr;
    }
}

// ---- push ------------------------------------------------------------------------------------

void lua_pushnil(lua_State* L) { lv_setnil(L->top); api_incr_top(L); }

void lua_pushnumber(lua_State* L, lua_Number n) { lv_setfltval(L->top, n); api_incr_top(L); }

void lua_pushinteger(lua_State* L, lua_Integer n) { lv_setival(L->top, n); api_incr_top(L); }

namespace {
// The pushes of counted bytes, with the interning they use.
inline const char* pushlstringwith(lua_State* L, const char* s, size_t len,
                                   lua_String* (*make)(lua_State*, const char*, size_t)) {
    // The collector check comes before the string exists. Once made, the string is referenced only
    // from a local until it is stored in the stack, so a collection in between could free it.
    lv_gccheck(L);
    // With a zero length s is not read, so it may be null.
    lua_String* ts = (len == 0) ? lua_str_new(L, "") : make(L, s, len);
    lv_setsvalue(L->top, ts);
    api_incr_top(L);
    return lv_getstr(ts);
}
}  // namespace

const char* lua_pushlstring(lua_State* L, const char* s, size_t len) {
    return pushlstringwith(L, s, len, lua_str_newlstr);
}

const char* lua_pushlstringcached(lua_State* L, const char* s, size_t len) {
    return pushlstringwith(L, s, len, lua_str_newlstrcached);
}

const char* lua_pushstring(lua_State* L, const char* s) {
    // A null pointer pushes nil and returns null, so one value is pushed in either case.
    if (s == nullptr) {
        lv_setnil(L->top);
        api_incr_top(L);
        return nullptr;
    }
    lv_gccheck(L);
    lua_String* ts = lua_str_new(L, s);
    lv_setsvalue(L->top, ts);
    api_incr_top(L);
    return lv_getstr(ts);
}

const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
    lv_gccheck(L);
    return lua_obj_pushvfstring(L, fmt, argp);
}

const char* lua_pushfstring(lua_State* L, const char* fmt, ...) {
    lv_gccheck(L);
    va_list argp;
    va_start(argp, fmt);
    const char* ret = lua_obj_pushvfstring(L, fmt, argp);
    va_end(argp);
    return ret;
}

void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n) {
    if (n == 0) {
        // Without upvalues a bare function pointer is enough, so no object is allocated and no
        // collector check is needed.
        lv_setfvalue(L->top, fn);
    } else {
        lv_gccheck(L);
        lua_CClosure* cl = lua_func_newcclosure(L, n);
        cl->f = fn;
        // The n values stay in place just above the lowered top while they are copied into the
        // closure. The value pushed first becomes upvalue 1, and the closure then takes the first
        // freed slot.
        L->top -= n;
        while (n--) lv_setobj(lv_cclupval(cl, n), L->top + n);
        lv_setclCvalue(L->top, cl);
    }
    api_incr_top(L);
}

void lua_pushboolean(lua_State* L, int b) { lv_setbval(L->top, b != 0); api_incr_top(L); }

void lua_pushlightuserdata(lua_State* L, void* p) { lv_setpvalue(L->top, p); api_incr_top(L); }

int lua_pushthread(lua_State* L) {
    lv_setthvalue(L->top, L);
    api_incr_top(L);
    // Besides pushing the thread, reports 1 if it is the main thread and 0 for a coroutine.
    return G(L)->mainthread == L;
}

// ---- get -------------------------------------------------------------------------------------

int lua_getglobal(lua_State* L, const char* name) {
    lua_Value gt;
    // Works on a copy, since metamethods run by the lookup can alter the registry that the slot
    // belongs to.
    lv_setobj(&gt, globals_slot(L));
    return auxgetstr(L, &gt, name);
}

int lua_gettable(lua_State* L, int idx) {
    lua_Value* t = index2addr(L, idx);
    // The key on top is both input and destination, so the stack height stays the same.
    lua_vm_gettable(L, t, L->top - 1, L->top - 1);
    return lv_ttnov(L->top - 1);
}

int lua_getfield(lua_State* L, int idx, const char* k) {
    lua_Value t;
    lv_setobj(&t, index2addr(L, idx));   // the stack may move while the key is made
    return auxgetstr(L, &t, k);
}

int lua_geti(lua_State* L, int idx, lua_Integer n) {
    lua_Value t;
    lv_setobj(&t, index2addr(L, idx));
    // Stays null when the value is not a table. Further down this tells "no table to look in" from
    // "looked and found nil".
    const lua_Value* slot = nullptr;
    if (lv_istable(&t)) {   // present element: no metamethod can be involved
        slot = lv_table_getintinplace(lv_hvalue(&t), n);
        if (!lv_isnil(slot)) {
            lv_setobj(L->top, slot);
            api_incr_top(L);
            return lv_ttnov(L->top - 1);
        }
    }
    lv_setival(L->top, n);
    api_incr_top(L);
    // An absent element goes on to the metamethods without a second look at the table; a chain
    // of "__index" tables is followed here.
    if (slot == nullptr ||
        !lv_getthroughindexwith(L, &t, L->top - 1, [n](lua_Table* h) { return lv_table_getintinplace(h, n); }))
        lua_vm_finishget(L, &t, L->top - 1, L->top - 1, slot);
    return lv_ttnov(L->top - 1);
}

int lua_rawget(lua_State* L, int idx) {
    lua_Value* t = index2addr(L, idx);
    // A plain lookup: no metamethod is run, and the result replaces the key. The value at idx must
    // be a table, since it is read as one without a check.
    lv_setobj(L->top - 1, lua_table_get(lv_hvalue(t), L->top - 1));
    return lv_ttnov(L->top - 1);
}

int lua_rawgeti(lua_State* L, int idx, lua_Integer n) {
    lua_Value* t = index2addr(L, idx);
    lv_setobj(L->top, lv_table_getint(lv_hvalue(t), n));
    api_incr_top(L);
    return lv_ttnov(L->top - 1);
}

int lua_rawgetp(lua_State* L, int idx, const void* p) {
    lua_Value* t = index2addr(L, idx);
    lua_Value k;
    lv_setpvalue(&k, const_cast<void*>(p));
    lv_setobj(L->top, lua_table_get(lv_hvalue(t), &k));
    api_incr_top(L);
    return lv_ttnov(L->top - 1);
}

void lua_createtable(lua_State* L, int narray, int nrec) {
    lv_gccheck(L);
    unsigned int na = static_cast<unsigned>(narray < 0 ? 0 : narray);
    lua_Table* t = lua_table_newsized(L, na, na);
    // The table is pushed before the resize below, which allocates: the stack reference keeps it
    // alive, and it stays on the stack if the resize raises an error.
    lv_sethvalue(L->top, t);
    api_incr_top(L);
    // The resize is skipped when the array part already has the wanted size and no hash part was
    // asked for. Negative counts are taken as 0.
    if (t->sizearray != na || nrec > 0) lua_table_resize(L, t, na, static_cast<unsigned>(nrec < 0 ? 0 : nrec));
}

int lua_getmetatable(lua_State* L, int objindex) {
    lua_Value* obj = index2addr(L, objindex);
    lua_Table* mt;
    switch (lv_ttnov(obj)) {
        case LUA_TTABLE: mt = lv_hvalue(obj)->metatable; break;
        case LUA_TUSERDATA: mt = lv_uvalue(obj)->metatable; break;
        // Values other than tables and full userdata share one metatable per type.
        default: mt = G(L)->mt[lv_ttnov(obj)]; break;
    }
    // Nothing is pushed when there is no metatable, so the caller must pop only after a nonzero
    // result.
    if (mt == nullptr) return 0;
    lv_sethvalue(L->top, mt);
    api_incr_top(L);
    return 1;
}

int lua_getuservalue(lua_State* L, int idx) {
    lua_Value* o = index2addr(L, idx);
    lv_getuservalue(lv_uvalue(o), L->top);
    api_incr_top(L);
    return lv_ttnov(L->top - 1);
}

void* lua_newuserdata(lua_State* L, size_t size) {
    lv_gccheck(L);
    lua_Udata* u = lua_str_newudata(L, size);
    lv_setuvalue(L->top, u);
    api_incr_top(L);
    return lv_getudatamem(u);
}

// ---- set -------------------------------------------------------------------------------------

void lua_setglobal(lua_State* L, const char* name) {
    lua_Value gt;
    lv_setobj(&gt, globals_slot(L));
    auxsetstr(L, &gt, name);
}

void lua_settable(lua_State* L, int idx) {
    lua_Value* t = index2addr(L, idx);
    lua_vm_settable(L, t, L->top - 2, L->top - 1);
    L->top -= 2;
}

void lua_setfield(lua_State* L, int idx, const char* k) {
    lua_Value t;
    // Copied first because making and pushing the key can move the stack, which would leave a slot
    // address dangling.
    lv_setobj(&t, index2addr(L, idx));
    auxsetstr(L, &t, k);
}

void lua_seti(lua_State* L, int idx, lua_Integer n) {
    lua_Value t;
    lv_setobj(&t, index2addr(L, idx));
    if (lv_istable(&t)) {   // present element: stored raw, as the interpreter does
        lua_Table* h = lv_hvalue(&t);
        const lua_Value* slot = lv_table_getint(h, n);
        if (!lv_isnil(slot)) {
            lv_setobj(const_cast<lua_Value*>(slot), L->top - 1);
            // The table may already have been visited in this collection. The barrier sends it
            // back to be visited again, so the new value is not missed.
            lua_gc_barrierback(L, h, L->top - 1);
            L->top--;
            return;
        }
    }
    lv_setival(L->top, n);
    api_incr_top(L);
    lua_vm_settable(L, &t, L->top - 1, L->top - 2);
    L->top -= 2;
}

void lua_rawset(lua_State* L, int idx) {
    lua_Table* t = lv_hvalue(index2addr(L, idx));
    lua_Value* slot = lua_table_set(L, t, L->top - 2);
    lv_setobj(slot, L->top - 1);
    // The key may be the name of a metamethod. Tables cache which of those are absent, so a stale
    // cache would hide the new one.
    lv_invalidateTMcache(L, t);
    lua_gc_barrierback(L, t, L->top - 1);
    L->top -= 2;
}

void lua_rawseti(lua_State* L, int idx, lua_Integer n) {
    lua_Table* t = lv_hvalue(index2addr(L, idx));
    // An integer key cannot name a metamethod, so unlike lua_rawset there is no cache to
    // invalidate.
    lua_table_setint(L, t, n, L->top - 1);
    lua_gc_barrierback(L, t, L->top - 1);
    L->top--;
}

void lua_rawsetp(lua_State* L, int idx, const void* p) {
    lua_Table* t = lv_hvalue(index2addr(L, idx));
    lua_Value k;
    lv_setpvalue(&k, const_cast<void*>(p));
    lua_Value* slot = lua_table_set(L, t, &k);
    lv_setobj(slot, L->top - 1);
    lua_gc_barrierback(L, t, L->top - 1);
    L->top--;
}

int lua_setmetatable(lua_State* L, int objindex) {
    lua_Value* obj = index2addr(L, objindex);
    // A nil on top removes the metatable; anything else there must be a table.
    lua_Table* mt = lv_isnil(L->top - 1) ? nullptr : lv_hvalue(L->top - 1);
    switch (lv_ttnov(obj)) {
        case LUA_TTABLE:
            lv_hvalue(obj)->metatable = mt;
            if (mt) {
                lua_gc_objbarrier(L, lv_gcvalue(obj), mt);
                // If the metatable defines a finalizer, the object has to be registered with the
                // collector now, at the time the metatable is set.
                lua_gc_checkfinalizer(L, lv_gcvalue(obj), mt);
            }
            break;
        case LUA_TUSERDATA:
            lv_uvalue(obj)->metatable = mt;
            if (mt) {
                lua_gc_objbarrier(L, lv_gcvalue(obj), mt);
                lua_gc_checkfinalizer(L, lv_gcvalue(obj), mt);
            }
            break;
        default:
            // Sets the metatable for the whole type: given to one number, it applies to all
            // numbers in the state.
            G(L)->mt[lv_ttnov(obj)] = mt;
            break;
    }
    L->top--;
    return 1;
}

void lua_setuservalue(lua_State* L, int idx) {
    lua_Value* o = index2addr(L, idx);
    lv_setuservalue(lv_uvalue(o), L->top - 1);
    // Comes before the pop, while the value is still on the stack.
    lua_gc_barrier(L, lv_gcvalue(o), L->top - 1);
    L->top--;
}

// ---- calls -----------------------------------------------------------------------------------

void lua_callk(lua_State* L, int nargs, int nresults, lua_KContext ctx, lua_KFunction k) {
    // The function lies below its arguments: with two arguments they are at top - 2 and top - 1,
    // and the function at top - 3.
    lua_Value* func = L->top - (nargs + 1);
    // The continuation is recorded only if a yield is possible at this point (nny counts the
    // reasons it is not). Otherwise the call runs with yields forbidden, and k is not used.
    if (k != nullptr && L->nny == 0) {
        L->ci->u.c.k = k;
        L->ci->u.c.ctx = ctx;
        lua_call_func(L, func, nresults);
    } else {
        lua_call_noyield(L, func, nresults);
    }
    adjustresults(L, nresults);
}

// Calls a function so that errors come back as a status. Where no yield can happen, an ordinary
// protected call does this. In a yieldable state the call is made directly and the frame is
// marked, so that error recovery can find it and resume through k.
int lua_pcallk(lua_State* L, int nargs, int nresults, int errfunc, lua_KContext ctx, lua_KFunction k) {
    ptrdiff_t func = 0;
    // Kept as a byte offset because the stack can move during the call; 0 stands for no message
    // handler.
    if (errfunc != 0) func = lv_savestack(L, index2addr(L, errfunc));
    CallS c{L->top - (nargs + 1), nresults};
    int status;
    if (k == nullptr || L->nny > 0) {
        status = lua_call_protected(L, f_call, &c, lv_savestack(L, c.func), func);
    } else {
        // Yieldable: the continuation finishes the call after a yield or an error.
        lua_CallInfo* ci = L->ci;
        ci->u.c.k = k;
        ci->u.c.ctx = ctx;
        // Remembers where the called function was, so recovery knows the level to which the stack
        // must be cut back.
        ci->extra = lv_savestack(L, c.func);
        ci->u.c.old_errfunc = L->errfunc;
        L->errfunc = func;
        // Saves whether hooks were allowed, since an error may leave that setting changed.
        ci->callstatus = static_cast<uint8_t>((ci->callstatus & ~CIST_OAH) | (L->allowhook ? CIST_OAH : 0));
        // Set only after the fields above are filled in, because recovery reads them from a frame
        // that carries this mark.
        ci->callstatus |= CIST_YPCALL;
        lua_call_func(L, c.func, nresults);
        // Reached only when the call returns normally. The mark and the handler must go, or a
        // later error in this frame would be taken for one inside the finished call.
        ci->callstatus &= static_cast<uint8_t>(~CIST_YPCALL);
        L->errfunc = ci->u.c.old_errfunc;
        status = LUA_OK;
    }
    adjustresults(L, nresults);
    return status;
}

int lua_load(lua_State* L, lua_Reader reader, void* data, const char* chunkname, const char* mode) {
    return lv_load(L, reader, data, chunkname, mode);
}

int lua_dump(lua_State* L, lua_Writer writer, void* data, int strip) {
    // Only script functions have a chunk form; anything else reports failure.
    const lua_Value* o = L->top - 1;
    // Returns nonzero without calling the writer. The function stays on the stack in either case.
    if (!lv_isLclosure(o)) return 1;
    return lua_dump_chunk(L, lv_clLvalue(o)->p, writer, data, strip);
}

// ---- collector -------------------------------------------------------------------------------

int lua_gc(lua_State* L, int what, int data) {
    int res = 0;
    lua_GlobalState* g = G(L);
    switch (what) {
        case LUA_GCSTOP: g->gcrunning = 0; break;
        // Clearing the debt starts the count afresh, so memory allocated while stopped does not
        // trigger work at once.
        case LUA_GCRESTART: lua_state_setdebt(g, 0); g->gcrunning = 1; break;
        case LUA_GCCOLLECT: lua_gc_full(L, 0); break;
        // The total is split over two requests: 2500 bytes in use give 2 here and 452 from
        // LUA_GCCOUNTB.
        case LUA_GCCOUNT: res = static_cast<int>((g->totalbytes + g->GCdebt) >> 10); break;
        case LUA_GCCOUNTB: res = static_cast<int>((g->totalbytes + g->GCdebt) & 0x3ff); break;
        case LUA_GCSTEP: {
            uint8_t oldrunning = g->gcrunning;
            // Lets an explicit step work on a stopped collector; the earlier setting is put back
            // afterwards.
            g->gcrunning = 1;
            if (data == 0) {
                lua_state_setdebt(g, -2400);
                lua_gc_step(L);
            } else {
                // Treats the step as if data kilobytes had just been allocated. With data = 4 and
                // a debt of -10000 the new debt is -5904, so no work is done yet; once positive, a
                // step runs.
                int64_t debt = static_cast<int64_t>(data) * 1024 + g->GCdebt;
                lua_state_setdebt(g, debt);
                if (g->GCdebt > 0) lua_gc_step(L);
            }
            g->gcrunning = oldrunning;
            if (data > 0 && g->gcstate == GCSpause) res = 1;   // a cycle ended
            break;
        }
        case LUA_GCSETPAUSE: res = g->gcpause; g->gcpause = data; break;
        case LUA_GCSETSTEPMUL:
            res = g->gcstepmul;
            // Values under 40 are raised to 40, so the collector cannot be set to advance too
            // slowly. The previous value is what is returned.
            g->gcstepmul = data < 40 ? 40 : data;
            break;
        case LUA_GCISRUNNING: res = g->gcrunning; break;
        default: res = -1;
    }
    return res;
}

// ---- miscellaneous ---------------------------------------------------------------------------

int lua_error(lua_State* L) {
    // Raises the error and does not come back, so there is no value to return.
    lua_debug_errormsg(L);
}

int lua_next(lua_State* L, int idx) {
    lua_Table* t = lv_hvalue(index2addr(L, idx));
    // The key on top is replaced by the next one and its value is written in the slot above, which
    // is why top rises by one. At the end the key is popped, and the stack is as it was before the
    // walk's first key.
    int more = lua_table_next(L, t, L->top - 1);
    if (more)
        api_incr_top(L);
    else
        L->top -= 1;
    return more;
}

void lua_concat(lua_State* L, int n) {
    // One value is already its own concatenation, so n = 1 falls through both branches and leaves
    // it as it is, without turning a number into a string.
    if (n >= 2) {
        lv_gccheck(L);
        lua_vm_concat(L, n);
    } else if (n == 0) {
        lv_setsvalue(L->top, lua_str_new(L, ""));
        api_incr_top(L);
    }
}

void lua_len(lua_State* L, int idx) {
    lua_Value* t = index2addr(L, idx);
    lua_vm_objlen(L, L->top, t);
    api_incr_top(L);
}

const char* lua_getupvalue(lua_State* L, int funcindex, int n) {
    lua_Value* val = nullptr;
    const char* name = aux_upvalue(index2addr(L, funcindex), n, &val, nullptr, nullptr);
    if (name) {
        lv_setobj(L->top, val);
        api_incr_top(L);
    }
    return name;
}

const char* lua_setupvalue(lua_State* L, int funcindex, int n) {
    lua_Value* fi = index2addr(L, funcindex);
    lua_Value* val = nullptr;
    lua_CClosure* owner = nullptr;
    lua_UpVal* uv = nullptr;
    const char* name = aux_upvalue(fi, n, &val, &owner, &uv);
    if (name) {
        // The value is popped only once the upvalue is known to exist; on failure the stack is
        // unchanged. The popped slot stays readable for the store and the barrier.
        L->top--;
        lv_setobj(val, L->top);
        // A native closure holds the value itself, so the closure is reported. A script closure
        // refers to a separate upvalue object that others may share, so that object is reported.
        if (owner) lua_gc_barrier(L, owner, L->top);
        else if (uv) lua_gc_upvalbarrier(L, uv);
    }
    return name;
}

// Gives an identity to compare. Script closures that share a variable return the same upvalue
// object, while each native closure has its own slots. The number n is not checked against the
// upvalue count.
void* lua_upvalueid(lua_State* L, int fidx, int n) {
    lua_Value* fi = index2addr(L, fidx);
    switch (lv_ttvariant(fi)) {
        case LV_LCL: return lv_lclupval(lv_clLvalue(fi), n - 1);
        case LV_CCL: return lv_cclupval(lv_clCvalue(fi), n - 1);
        default: return nullptr;
    }
}

// Makes upvalue n1 of the first script function refer to the variable behind n2 of the second.
// Both values must be script closures and both numbers in range.
void lua_upvaluejoin(lua_State* L, int fidx1, int n1, int fidx2, int n2) {
    lua_LClosure* f1 = lv_clLvalue(index2addr(L, fidx1));
    lua_LClosure* f2 = lv_clLvalue(index2addr(L, fidx2));
    lua_UpVal* old = lv_lclupval(f1, n1 - 1);
    lua_UpVal* nu = lv_lclupval(f2, n2 - 1);
    // Without this exit, dropping the reference first could release the very object that is about
    // to be linked again.
    if (old == nu) return;
    lua_gc_upvdeccount(L, old);
    lv_setlclupval(f1, n1 - 1, nu);
    nu->refcount++;
    // An open upvalue still points into a thread's stack. Marking it touched tells the collector
    // to look at it in the current cycle.
    if (lv_upisopen(nu)) nu->u.open.touched = 1;
    lua_gc_upvalbarrier(L, nu);
}

}  // extern "C"
