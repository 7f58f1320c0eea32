// The pattern functions of the string library (find, match, gmatch, gsub). The string
// library's opener registers them; they are plain native functions on the C API.
#pragma once

#include "lua.h"

int lua_str_find(lua_State* L);
int lua_str_match(lua_State* L);
int lua_str_gmatch(lua_State* L);
int lua_str_gsub(lua_State* L);
