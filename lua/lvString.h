// Strings (short ones interned) and full userdata.
#pragma once

#include "lvObject.h"

struct lua_GlobalState;

inline constexpr int LUAI_MAXSHORTLEN = 40;

uint32_t lua_str_hash(const char* str, size_t l, uint32_t seed);
uint32_t lua_str_hashlong(lua_String* ts);
int lua_str_eqlong(lua_String* a, lua_String* b);
void lua_str_resize(lua_State* L, int newsize);
void lua_str_clearcache(lua_GlobalState* g);
void lua_str_init(lua_State* L);
void lua_str_remove(lua_State* L, lua_String* ts);
lua_String* lua_str_create(lua_State* L, size_t l, uint8_t tag, uint32_t h);
lua_String* lua_str_intern(lua_State* L, const char* str, size_t l);
lua_String* lua_str_newlong(lua_State* L, size_t l);
lua_String* lua_str_newlstr(lua_State* L, const char* str, size_t l);
lua_String* lua_str_new(lua_State* L, const char* str);
// As lua_str_newlstr, a short string looked up first in the API cache under the bytes' address.
lua_String* lua_str_newlstrcached(lua_State* L, const char* str, size_t l);
lua_Udata* lua_str_newudata(lua_State* L, size_t s);

// Short strings are equal exactly when they are the same object.
inline bool lv_eqshrstr(const lua_String* a, const lua_String* b) { return a == b; }
inline bool lv_isreserved(const lua_String* s) { return s->tt == LV_SHRSTR && s->extra > 0; }
// A literal as a string object (through the API cache).
inline lua_String* lv_newliteral(lua_State* L, const char* s) { return lua_str_newlstr(L, s, std::strlen(s)); }
