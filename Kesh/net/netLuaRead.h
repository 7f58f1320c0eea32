// Reads of the socket objects' tables on every frame, done where the VM keeps the values.
//
// A value the table holds itself, or one a short chain of "__index" tables supplies, is read in
// place as the interpreter reads it; every other case (no table, an "__index" function, a long
// chain) goes through the API from the start, so metamethods run exactly as they would. What a
// read found is kept in the record only as a hint: it is taken again while the VM's key epoch
// holds (no table of the state has gained a key, revived a dead one or moved or freed its
// entries) and the links that lead to it, read afresh, are the same, so whatever a script
// changes between frames is seen.
#pragma once

#include "lua/lua.h"
#include "lua/lvTM.h"
#include "lua/lvVM.h"
#include "net/netSocket.h"

namespace Kesh {

// The value at the positive index idx, or null above the top.
inline const lua_Value* NetStackSlot(lua_State* L, int idx)
{
    const lua_Value* o = L->ci->func + idx;
    return o < L->top ? o : nullptr;
}

// The links a hint went down (see SocketClassLink) still lead from the object h to the same
// class, and no table has gained a key or moved its entries since.
inline bool NetLinksHold(lua_State* L, const SocketClassLink& l, const lua_Table* h)
{
    const lua_Value* index = static_cast<const lua_Value*>(l.pIndex);
    return l.uEpoch == G(L)->keyepoch && l.pObject == h && h->metatable == l.pMeta && lv_istable(index) &&
           lv_hvalue(index) == l.pClass;
}

inline void NetRecordLinks(lua_State* L, SocketClassLink& l, const lua_Table* h, const lua_Table* mt,
                           const lua_Value* index)
{
    l.uEpoch = G(L)->keyepoch;
    l.pObject = h;
    l.pMeta = mt;
    l.pIndex = index;
    l.pClass = lv_hvalue(index);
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

// [-0, +1, e] NetGetIndexed for a key the object usually lacks, its absence remembered in hint.
// An absence is taken again while the VM's key epoch holds (no table has gained a key, revived
// a dead one or lost its node vector), the object, its metatable and that metatable's "__index"
// table are the same and the key lies outside both array parts (which may grow without a new
// key). Only absences of keys neither table holds even as a dead entry are remembered: the
// API's raw integer store revives those without moving the epoch.
[[gnu::noinline]] inline int NetGetIndexedAbsentSlow(lua_State* L, int idx, lua_Integer n, SocketAbsentHint& hint)
{
    const lua_Value* t = NetStackSlot(L, idx);
    if (!t || !lv_istable(t))
        return lua_geti(L, idx, n);
    lua_Table* h = lv_hvalue(t);
    const lua_Value* own = lv_table_getintinplace(h, n);
    lua_Table* mt = h->metatable;
    const lua_Value* index = lv_isnil(own) ? lua_tm_fast(L, mt, TM_INDEX) : nullptr;
    if (index != nullptr && lv_istable(index))
    {
        lua_Table* cls = lv_hvalue(index);
        const lua_Value* inherited = lv_table_getintinplace(cls, n);
        const lua_Table* mtc = cls->metatable;
        if (own == lua_nilobject && inherited == lua_nilobject &&
            (mtc == nullptr || (mtc->flags & (1u << TM_INDEX)) != 0))
            NetRecordLinks(L, hint, h, mt, index);
    }
    return NetGetIndexed(L, idx, n);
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

// [-1, +1, e] NetGetKeyed for a method's name on top, one the object's class supplies
// remembered in hint. It is taken again while the VM's key epoch holds, the object lacked the
// name outright (not even a dead entry) and its metatable and that metatable's "__index" table
// are the same: the class's entry is then read where it lies, so a method a script replaces is
// seen, and one it removes sends the read the long way.
[[gnu::noinline]] inline int NetGetMethodSlow(lua_State* L, int idx, SocketMethodHint& hint)
{
    const lua_Value* t = NetStackSlot(L, idx);
    lua_Value* k = L->top - 1;
    if (!t || !lv_istable(t) || !lv_isshrstr(k))
        return NetGetKeyed(L, idx);
    lua_Table* h = lv_hvalue(t);
    const lua_String* name = lv_tsvalue(k);
    const lua_Value* own = lv_table_getshortstr(h, name);
    lua_Table* mt = h->metatable;
    const lua_Value* index = own == lua_nilobject ? lua_tm_fast(L, mt, TM_INDEX) : nullptr;
    if (index != nullptr && lv_istable(index))
    {
        const lua_Value* found = lv_table_getshortstr(lv_hvalue(index), name);
        if (!lv_isnil(found))
        {
            NetRecordLinks(L, hint, h, mt, index);
            hint.pName = name;
            hint.pFound = found;
        }
    }
    return NetGetKeyed(L, idx);
}

// [-0, +1 or +0, e] t[p] for the table t at the positive index idx and the light userdata p,
// pushed unless nil; false with nothing pushed for nil or when t is no table. The entry found
// is remembered in hint and read in place again while the VM's key epoch holds (no entry can
// have moved) and t is the same table.
[[gnu::noinline]] inline bool NetPushByAddressSlow(lua_State* L, int idx, void* p, SocketSlotHint& hint)
{
    const lua_Value* t = NetStackSlot(L, idx);
    if (!t || !lv_istable(t))
        return false;
    lua_Table* h = lv_hvalue(t);
    lua_Value k;
    lv_setpvalue(&k, p);
    const lua_Value* slot = lv_table_getbyaddress(h, &k);
    if (slot != lua_nilobject)
    {
        hint.uEpoch = G(L)->keyepoch;
        hint.pTable = h;
        hint.pSlot = slot;
    }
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

// The three above with their hints taken inline: a hint that holds costs a few loads.
inline int NetGetIndexedAbsent(lua_State* L, int idx, lua_Integer n, SocketAbsentHint& hint)
{
    const lua_Value* t = NetStackSlot(L, idx);
    if (t && lv_istable(t))
    {
        const lua_Table* h = lv_hvalue(t);
        const lua_Unsigned uSlot = static_cast<lua_Unsigned>(n) - 1u;
        const lua_Table* cls = static_cast<const lua_Table*>(hint.pClass);
        if (NetLinksHold(L, hint, h) && uSlot >= h->sizearray && uSlot >= cls->sizearray)
        {
            const lua_Table* mt = cls->metatable;
            if (mt == nullptr || (mt->flags & (1u << TM_INDEX)) != 0)
            {
                lv_setnil(L->top);
                ++L->top;
                return LUA_TNIL;
            }
        }
    }
    return NetGetIndexedAbsentSlow(L, idx, n, hint);
}

inline int NetGetMethod(lua_State* L, int idx, SocketMethodHint& hint)
{
    const lua_Value* t = NetStackSlot(L, idx);
    lua_Value* k = L->top - 1;
    if (t && lv_istable(t) && lv_isshrstr(k))
    {
        const lua_Table* h = lv_hvalue(t);
        const lua_Value* found = static_cast<const lua_Value*>(hint.pFound);
        if (NetLinksHold(L, hint, h) && hint.pName == lv_tsvalue(k) && !lv_isnil(found))
        {
            lv_setobj(k, found);
            return lv_ttnov(k);
        }
    }
    return NetGetMethodSlow(L, idx, hint);
}

inline bool NetPushByAddress(lua_State* L, int idx, void* p, SocketSlotHint& hint)
{
    const lua_Value* t = NetStackSlot(L, idx);
    if (t && lv_istable(t) && hint.uEpoch == G(L)->keyepoch && hint.pTable == lv_hvalue(t))
    {
        const lua_Value* slot = static_cast<const lua_Value*>(hint.pSlot);
        if (!lv_isnil(slot))
        {
            lv_setobj(L->top, slot);
            ++L->top;
            return true;
        }
    }
    return NetPushByAddressSlow(L, idx, p, hint);
}

} // namespace Kesh
