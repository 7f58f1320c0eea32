// Value operations with metamethods, and the interpreter loop.
#pragma once

#include "lvState.h"
#include "lvTable.h"

int lua_vm_equalobj(lua_State* L, const lua_Value* t1, const lua_Value* t2);
int lua_vm_lessthan(lua_State* L, const lua_Value* l, const lua_Value* r);
int lua_vm_lessequal(lua_State* L, const lua_Value* l, const lua_Value* r);
void lua_vm_concat(lua_State* L, int total);
void lua_vm_objlen(lua_State* L, lua_Value* ra, const lua_Value* rb);
void lua_vm_finishget(lua_State* L, const lua_Value* t, lua_Value* key, lua_Value* val, const lua_Value* slot);
void lua_vm_finishset(lua_State* L, const lua_Value* t, lua_Value* key, lua_Value* val, const lua_Value* slot);
int lua_vm_strcmp(const lua_String* ls, const lua_String* rs);
void lua_vm_finishop(lua_State* L);
void lua_vm_execute(lua_State* L);

// Raw equality (no metamethods).
inline int lv_rawequalobj(const lua_Value* a, const lua_Value* b) { return lua_vm_equalobj(nullptr, a, b); }

// Indexing and assignment with metamethods (t[k] -> val; t[k] = val). May move the stack.
void lua_vm_gettable(lua_State* L, const lua_Value* t, lua_Value* key, lua_Value* val);
void lua_vm_settable(lua_State* L, const lua_Value* t, lua_Value* key, lua_Value* val);

// t[k] for a table t whose own slot is nil, when its metatable's "__index" chain consists of
// tables only for a few levels: true with the result in dest (nil when a level has no
// metatable or no "__index"). False when the general routine must take over from the start
// (a function or other value as "__index", an absence not yet cached, a long chain); nothing
// has been written then. lookup(h) is h's slot for the key.
template <class Lookup>
inline bool lv_getthroughindexwith(lua_State* L, const lua_Value* t, lua_Value* dest, Lookup lookup) {
    for (int n = 0; n < 4; n++) {
        lua_Table* mt = lv_hvalue(t)->metatable;
        if (mt == nullptr || (mt->flags & (1u << TM_INDEX)) != 0) {
            lv_setnil(dest);
            return true;
        }
        const lua_Value* tm = lv_table_getshortstr(mt, G(L)->tmname[TM_INDEX]);
        if (!lv_istable(tm)) return false;
        const lua_Value* slot = lookup(lv_hvalue(tm));
        if (!lv_isnil(slot)) {
            lv_setobj(dest, slot);
            return true;
        }
        t = tm;
    }
    return false;
}
// The same for the key k, as the interpreter inlines it.
inline bool lv_getthroughindex(lua_State* L, const lua_Value* t, const lua_Value* k, lua_Value* dest) {
    return lv_getthroughindexwith(L, t, dest, [k](lua_Table* h) { return lv_table_get(h, k); });
}
