// Debug interface: frames, hooks, naming of values and runtime errors.
#pragma once

#include "lvState.h"

extern "C" {
// Declares the debug interface in two groups: C-linkage calls that inspect frames and manage
// hooks, and internal helpers for positions, errors and tracing. A frame query needs a lua_Debug
// filled by lua_getstack, except where lua_getinfo or lua_getlocal takes a function from the stack
// top.
int lua_getstack(lua_State* L, int level, lua_Debug* ar);
int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar);
const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n);
const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n);
void lua_sethook(lua_State* L, lua_Hook func, int mask, int count);
lua_Hook lua_gethook(lua_State* L);
int lua_gethookmask(lua_State* L);
int lua_gethookcount(lua_State* L);
}

int lv_pcRel(const lua_XInstr* pc, const lua_Proto* p);
int lv_getfuncline(const lua_Proto* f, int pc);
int lv_currentline(lua_CallInfo* ci);

// The raisers marked noreturn leave by a throw, so code after a call to one does not run.
[[noreturn]] void lua_debug_runerror(lua_State* L, const char* fmt, ...);
[[noreturn]] void lua_debug_errormsg(lua_State* L);
[[noreturn]] void lua_debug_typeerror(lua_State* L, const lua_Value* o, const char* opname);
[[noreturn]] void lua_debug_concaterror(lua_State* L, const lua_Value* p1, const lua_Value* p2);
[[noreturn]] void lua_debug_opinterror(lua_State* L, const lua_Value* p1, const lua_Value* p2, const char* msg);
[[noreturn]] void lua_debug_tointerror(lua_State* L, const lua_Value* p1, const lua_Value* p2);
[[noreturn]] void lua_debug_ordererror(lua_State* L, const lua_Value* p1, const lua_Value* p2);
// Unlike the raisers, this one returns, leaving the prefixed message on the stack.
const char* lua_debug_addinfo(lua_State* L, const char* msg, lua_String* src, int line);
void lua_debug_traceexec(lua_State* L);
