// Metamethod events and lookup.
#pragma once

#include "lvObject.h"

// Event numbers: index into the global name array; events 0..5 have an absence bit in lua_Table::flags.
enum lua_TMS : int {
    TM_INDEX, TM_NEWINDEX, TM_GC, TM_MODE, TM_LEN, TM_EQ,
    TM_ADD, TM_SUB, TM_MUL, TM_MOD, TM_POW, TM_DIV, TM_IDIV,
    TM_BAND, TM_BOR, TM_BXOR, TM_SHL, TM_SHR,
    TM_UNM, TM_BNOT, TM_LT, TM_LE, TM_CONCAT, TM_CALL,
    TM_N
};

void lua_tm_init(lua_State* L);
const lua_Value* lua_tm_get(lua_Table* events, lua_TMS event, lua_String* ename);
const lua_Value* lua_tm_getbyobj(lua_State* L, const lua_Value* o, lua_TMS event);
void lua_tm_call(lua_State* L, const lua_Value* f, const lua_Value* p1, const lua_Value* p2, lua_Value* p3, int hasres);
int lua_tm_callbin(lua_State* L, const lua_Value* p1, const lua_Value* p2, lua_Value* res, lua_TMS event);
void lua_tm_trybin(lua_State* L, const lua_Value* p1, const lua_Value* p2, lua_Value* res, lua_TMS event);
int lua_tm_callorder(lua_State* L, const lua_Value* p1, const lua_Value* p2, lua_TMS event);

// Fast form for events 0..5: null when mt is null or the absence bit is set.
const lua_Value* lua_tm_fast(lua_State* L, lua_Table* mt, lua_TMS event);
