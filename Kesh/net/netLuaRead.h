// Reads of the socket objects' tables on every frame, done where the VM keeps the values.
//
// A value the table holds itself, or one a short chain of "__index" tables supplies, is read in
// place as the interpreter reads it; every other case (no table, an "__index" function, a long
// chain) goes through the API from the start, so metamethods run exactly as they would. Nothing
// is remembered between reads: a script may change its objects and methods between frames.
#pragma once

#include "lua/lua.h"
#include "lua/lvVM.h"

namespace Kesh {

// The value at the positive index idx, or null above the top.
inline const lua_Value* NetStackSlot(lua_State* L, int idx)
{
    const lua_Value* o = L->ci->func + idx;
    return o < L->top ? o : nullptr;
}

// [-0, +1, e] lua_geti(L, idx, n) for a positive idx.
inline int NetGetIndexed(lua_State* L, int idx, lua_Integer n)
{
    const lua_Value* t = NetStackSlot(L, idx);
    if (!t || !lv_istable(t))
        return lua_geti(L, idx, n);
    const lua_Value* slot = lv_table_getintinplace(lv_hvalue(t), n);
    if (!lv_isnil(slot))
        lv_setobj(L->top, slot);
    else if (!lv_getthroughindexwith(L, t, L->top, [n](lua_Table* h) { return lv_table_getintinplace(h, n); }))
        return lua_geti(L, idx, n);
    ++L->top;
    return lv_ttnov(L->top - 1);
}

// [-1, +1, e] lua_gettable(L, idx) for a positive idx: the key on top is replaced by the value.
inline int NetGetKeyed(lua_State* L, int idx)
{
    const lua_Value* t = NetStackSlot(L, idx);
    if (!t || !lv_istable(t))
        return lua_gettable(L, idx);
    lua_Value* k = L->top - 1;
    const lua_Value* slot = lv_table_get(lv_hvalue(t), k);
    lua_Value v;
    if (!lv_isnil(slot))
        lv_setobj(&v, slot);
    else if (!lv_getthroughindex(L, t, k, &v))
        return lua_gettable(L, idx);
    lv_setobj(k, &v);
    return lv_ttnov(k);
}

// [-0, +1 or +0, e] t[p] for the table t at the positive index idx and the light userdata p,
// pushed unless nil; false with nothing pushed for nil or when t is no table.
inline bool NetPushByAddress(lua_State* L, int idx, void* p)
{
    const lua_Value* t = NetStackSlot(L, idx);
    if (!t || !lv_istable(t))
        return false;
    lua_Value k;
    lv_setpvalue(&k, p);
    const lua_Value* slot = lv_table_getbyaddress(lv_hvalue(t), &k);
    if (lv_isnil(slot))
    {
        // Absent from the table itself: its metamethods may still supply it.
        lua_pushlightuserdata(L, p);
        if (lua_gettable(L, idx) != LUA_TNIL)
            return true;
        lua_pop(L, 1);
        return false;
    }
    lv_setobj(L->top, slot);
    ++L->top;
    return true;
}

// [-0, +0, e] t[true] for the table t at the positive index idx when it is a light userdata,
// else null.
inline void* NetRecordOf(lua_State* L, int idx)
{
    const lua_Value* t = NetStackSlot(L, idx);
    if (t && lv_istable(t))
    {
        const lua_Value* slot = lv_table_getbool(lv_hvalue(t), 1);
        if (!lv_isnil(slot))
            return lv_rawtt(slot) == LV_LIGHTUD ? lv_pvalue(slot) : nullptr;
    }
    lua_pushboolean(L, 1);
    void* p = lua_gettable(L, idx) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return p;
}

} // namespace Kesh
