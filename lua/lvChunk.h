// Precompiled chunks: writing a prototype as bytes and loading it back without compiling.
//
// The loader does not trust anything after the header: every count is checked against the
// input actually present (arrays grow as their elements arrive, so a forged count cannot make
// it allocate more than the input justifies), and a loaded function is verified (operand
// ranges, jump targets, instruction pairs the interpreter relies on, upvalue descriptors)
// before it can run. A chunk that fails is refused with a syntax error.
#pragma once

#include "lvObject.h"

struct lua_InStream;

typedef int (*lua_Writer)(lua_State* L, const void* p, size_t sz, void* ud);

// Size of the fixed chunk header.
inline constexpr size_t LUA_CHUNK_HEADER_SIZE = 31;

// When 0 (the default) every loaded function loses its debug information; the engine
// variable config.LuaDebugInfo drives it.
extern int lua_keep_debug_info;

// Writes the header, the main upvalue count byte and the function record of `f`. Returns 0,
// or the first nonzero writer result (1 when a string is too long for the format).
int lua_dump_chunk(lua_State* L, const lua_Proto* f, lua_Writer w, void* data, int strip);

// Reads a whole chunk whose first byte (0x1B) was already consumed. Pushes and returns a new
// script closure (upvalues not yet created). Raises a syntax error for a bad chunk.
lua_LClosure* lua_undump_chunk(lua_State* L, lua_InStream* z, const char* name);

// Checks a prototype built from outside input as the loader checks a loaded one (operands,
// jumps, instruction pairs, the upvalue descriptors of its nested prototypes, which must be
// set). Raises a syntax error naming `name` when it is unfit to run.
void lua_verify_proto(lua_State* L, const lua_Proto* f, const char* name);

namespace Kesh {
// Drops source, line information, local-variable records and upvalue names of one prototype
// unless lua_keep_debug_info is set.
void LuaStripDebugInfo(lua_State* L, lua_Proto* f);
}  // namespace Kesh
