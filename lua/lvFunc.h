// Prototypes, closures and upvalues.
#pragma once

#include "lvObject.h"
#include "lvOpcodes.h"

inline constexpr int LV_MAXUPVAL = 255;

lua_Proto* lua_func_newproto(lua_State* L);
void lua_func_freeproto(lua_State* L, lua_Proto* f);
// The slots a frame of f moves up when its first loop starts, by the byte within a 64-byte line its
// first register falls on; it follows the interpreter's code of functions whose code has
// LV_XOP_FORPREPMOVE, the only reader.
inline const uint8_t* lv_frameplan(const lua_Proto* f) { return reinterpret_cast<const uint8_t*>(f->xcode + f->sizecode); }
// Makes the interpreter's copy of f's code (lua_XInstr) from its final code.
void lua_func_buildxcode(lua_State* L, lua_Proto* f);
// The copy is made when a frame of f first starts, not when its code is loaded or compiled: a
// state loads many more functions than it ever calls. Until then the call instruction's quick
// entry never matches f (callargs), so only the general entries need to ask.
inline void lua_func_ensurexcode(lua_State* L, lua_Proto* f) {
    if (__builtin_expect(f->xcode == nullptr, 0)) lua_func_buildxcode(L, f);
}
lua_LClosure* lua_func_newlclosure(lua_State* L, int n);
lua_CClosure* lua_func_newcclosure(lua_State* L, int n);
void lua_func_initupvals(lua_State* L, lua_LClosure* cl);
lua_UpVal* lua_func_findupval(lua_State* L, lua_Value* level);
void lua_func_close(lua_State* L, lua_Value* level);
const char* lua_func_getlocalname(const lua_Proto* f, int local_number, int pc);

// Variants of native library functions for plain arguments, which the call instruction runs in
// place of the function when no hook is set. One reads the nargs arguments that follow the
// function's slot `func`, puts the single result in that slot and returns true; or returns false
// having written nothing, and the ordinary call follows, errors and all. They never raise,
// allocate, yield or look at a state, so nothing but the result tells them apart.
using lua_FastCall = bool (*)(lua_Value* func, int nargs);
struct alignas(8) lua_FastFunc {
    lua_CFunction f;
    lua_FastCall call;
};
static_assert(alignof(lua_FastFunc) >= 2);   // a call's hint tells an entry by its odd address
// Each library's list, ended by a null f.
extern const lua_FastFunc lua_mathlib_fastfuncs[];
extern const lua_FastFunc lua_strlib_fastfuncs[];
extern const lua_FastFunc lua_baselib_fastfuncs[];
// A state's quick method (lua_setintmethod): its entry's call is null, which tells it from the
// library variants above; the entry is the first member, so the call instruction's hint holds
// it like theirs.
struct lua_IntMethodEntry {
    lua_FastFunc e;
    lua_IntMethod method;
    lua_Integer metaref;
    // The registry's hash slot of metaref as found at epoch (against lua_GlobalState::keyepoch):
    // read through while no table has gained a key or moved its entries, so a changed value is
    // seen. A reference in the array part is read there.
    mutable const lua_Value* metaslot;
    mutable uint64_t epoch;
};
inline constexpr int LV_INTMETHODS_N = 8;
// The variant of f in g's state, or null.
struct lua_GlobalState;
const lua_FastFunc* lua_func_findfast(const lua_GlobalState* g, lua_CFunction f);
