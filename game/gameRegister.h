// The one registration of the game's script interface, run before the engine's own libraries.
#pragma once

struct lua_State;

// [-0, +0, m] In this order: the "Kesh.TaskRequest" metatable, Request_IsTask and
// Request_GetMeta, the five request closures with their key upvalues, the game's table of
// global functions, the game's entries of the table "async" and the game's "const" values.
void RegisterGameFunctions(lua_State* L);
