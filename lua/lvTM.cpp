// Metamethod names, lookup and calls.
#include "lvTM.h"

#include "lvDebug.h"
#include "lvDo.h"
#include "lvGC.h"
#include "lvNumber.h"
#include "lvState.h"
#include "lvString.h"
#include "lvTable.h"
#include "lvVM.h"

// Finds the functions that metatables supply for events and runs them for the interpreter's
// operators. The names interned here are the keys of the lookups by event number, so this has to
// run first. Binary operators try the first operand's handler, then the second's; with neither,
// lua_tm_trybin raises an error, while lua_tm_callorder returns -1 and leaves the decision to its
// caller.
void lua_tm_init(lua_State* L) {
    static const char* const names[TM_N] = {
        "__index", "__newindex", "__gc",  "__mode", "__len",  "__eq",  "__add", "__sub",
        "__mul",   "__mod",      "__pow", "__div",  "__idiv", "__band", "__bor", "__bxor",
        "__shl",   "__shr",      "__unm", "__bnot", "__lt",   "__le",  "__concat", "__call"};
    for (int i = 0; i < TM_N; i++) {
        G(L)->tmname[i] = lua_str_new(L, names[i]);
        lua_gc_fix(L, G(L)->tmname[i]);
    }
}

const lua_Value* lua_tm_get(lua_Table* events, lua_TMS event, lua_String* ename) {
    const lua_Value* tm = lua_table_getshortstr(events, ename);
    if (lv_isnil(tm)) {
        // With TM_EQ = 5 this sets bit 0x20, and lua_tm_fast then answers without a lookup until a
        // store into the table clears the bits.
        if (event <= TM_EQ) events->flags |= static_cast<uint8_t>(1u << event);   // cache absence
        return nullptr;
    }
    return tm;
}

const lua_Value* lua_tm_fast(lua_State* L, lua_Table* mt, lua_TMS event) {
    if (mt == nullptr || (mt->flags & (1u << event)) != 0) return nullptr;
    return lua_tm_get(mt, event, G(L)->tmname[event]);
}

const lua_Value* lua_tm_getbyobj(lua_State* L, const lua_Value* o, lua_TMS event) {
    lua_Table* mt;
    switch (lv_ttnov(o)) {
    case LUA_TTABLE: mt = lv_hvalue(o)->metatable; break;
    case LUA_TUSERDATA: mt = lv_uvalue(o)->metatable; break;
    default: mt = G(L)->mt[lv_ttnov(o)];
    }
    // Absence is lua_nilobject here, not null as in lua_tm_get, so callers test with lv_isnil.
    return mt ? lua_table_getshortstr(mt, G(L)->tmname[event]) : lua_nilobject;
}

void lua_tm_call(lua_State* L, const lua_Value* f, const lua_Value* p1, const lua_Value* p2, lua_Value* p3,
                 int hasres) {
    // The call may reallocate the stack, so p3 is kept as an offset and turned back into a pointer
    // afterwards.
    ptrdiff_t result = lv_savestack(L, p3);
    lua_Value* func = L->top;
    lv_setobj(func, f);
    lv_setobj(func + 1, p1);
    lv_setobj(func + 2, p2);
    L->top += 3;
    if (!hasres) {   // no result: p3 is the third argument
        lv_setobj(L->top, p3);
        L->top++;
    }
    // Only a Lua caller can be resumed in the middle of an operation, so from any other frame the
    // handler must not yield.
    if (lv_isLua(L->ci))
        lua_call_func(L, func, hasres);
    else
        lua_call_noyield(L, func, hasres);
    if (hasres) {
        p3 = lv_restorestack(L, result);
        lv_setobj(p3, --L->top);
    }
}

int lua_tm_callbin(lua_State* L, const lua_Value* p1, const lua_Value* p2, lua_Value* res, lua_TMS event) {
    const lua_Value* tm = lua_tm_getbyobj(L, p1, event);
    if (lv_isnil(tm)) tm = lua_tm_getbyobj(L, p2, event);
    if (lv_isnil(tm)) return 0;
    lua_tm_call(L, tm, p1, p2, res, 1);
    return 1;
}

static bool tonumberish(const lua_Value* o) {
    if (lv_isnumber(o)) return true;
    if (!lv_isstring(o)) return false;
    lvNumeral n;
    // The converter's count includes the terminating zero: "10" has to give 3. An embedded zero
    // makes the count fall short, so such a string is refused.
    return lua_num_str2num(lv_svalue(o), &n) == lv_vslen(o) + 1;
}

void lua_tm_trybin(lua_State* L, const lua_Value* p1, const lua_Value* p2, lua_Value* res, lua_TMS event) {
    if (lua_tm_callbin(L, p1, p2, res, event)) return;
    switch (event) {
    case TM_CONCAT:
        lua_debug_concaterror(L, p1, p2);
    case TM_BAND:
    case TM_BOR:
    case TM_BXOR:
    case TM_SHL:
    case TM_SHR:
    case TM_BNOT:
        // If both operands are numeric, the trouble is a value without an integer form, such as
        // 1.5.
        if (tonumberish(p1) && tonumberish(p2))
            lua_debug_tointerror(L, p1, p2);
        else
            lua_debug_opinterror(L, p1, p2, "perform bitwise operation on");
    default:
        lua_debug_opinterror(L, p1, p2, "perform arithmetic on");
    }
}

int lua_tm_callorder(lua_State* L, const lua_Value* p1, const lua_Value* p2, lua_TMS event) {
    // The result lands in the free slot at L->top, outside the live stack, so it is read at once.
    if (!lua_tm_callbin(L, p1, p2, L->top, event)) return -1;
    return !lv_isfalse(L->top);
}
