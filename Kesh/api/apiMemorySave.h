// Script functions of the in-memory save game "memorysavegame" on the desktop: fill it from a
// save file, mount a save file in its place, write it to a file, empty it (rows of the engine
// table). Each answers false on success or the storage layer's error text.
#pragma once

#include "Tamb/base/crError.h"

struct lua_State;

namespace Kesh {

// The steps of MountToMemory_Desktop and LoadToMemory_Desktop for native callers: null or the
// storage layer's error text.
Tamb::ErrorText MountFileAsMemorySavegame(const char* szPath);
Tamb::ErrorText LoadFileIntoMemorySavegame(const char* szPath);

// MountToMemory_Desktop(path): the file itself becomes the in-memory save game (written in
// place where the file may be written).
int l_MountToMemory_Desktop(lua_State* L);
// LoadToMemory_Desktop(path): the file is copied into the memory block, which is mounted.
int l_LoadToMemory_Desktop(lua_State* L);
// SaveFromMemory_Desktop(path, unused): the whole block of the mounted save game into the file.
int l_SaveFromMemory_Desktop(lua_State* L);
// UnmountMemory_Desktop() and CleanupMemorySavegame(): a fresh, empty one mounted.
int l_UnmountMemory_Desktop(lua_State* L);
int l_CleanupMemorySavegame(lua_State* L);

} // namespace Kesh
