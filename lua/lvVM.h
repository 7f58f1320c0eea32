// Value operations with metamethods, and the interpreter loop.
#pragma once

#include "lvState.h"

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
