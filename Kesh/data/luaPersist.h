// The script side of save games: the whole script heap reachable from one root value, written
// into and read from a save game's persist stream (the format is the VM's, lua/lvPersist.h),
// the save and load drivers that the game session calls, and the permanents meta-methods that
// let engine objects travel as indexes of the stream.
#pragma once

#include "Tamb/base/crError.h"

struct lua_State;

namespace Tamb {
class IPersistStream;
}

namespace Kesh {

using Tamb::ErrorText;

// [-0, +0, -] Writes the value at stack index 2 with the save permanents at index 1 through the
// stream's raw bytes. Null or the error text.
ErrorText PersistLuaState(lua_State* L, Tamb::IPersistStream* pStream);
// [-(top-1), +1, -] Reads one value with the load permanents at index 1; the frame ends as
// [permanents, value] (nil after a failure). Counts are checked against the bytes the stream
// still holds. Null or the error text.
ErrorText UnpersistLuaState(lua_State* L, Tamb::IPersistStream* pStream);
// The stream that PersistLuaState or UnpersistLuaState walks on this thread right now, null
// outside them. The "__write" and "__read" meta-methods are handed it as a light userdata; they
// take no other, since any light userdata a script holds could be passed in its place.
Tamb::IPersistStream* GetActiveLuaPersistStream();

// The drivers (game thread, game lock held, on the main script state): the tag "LUA" and a zero
// byte, then the persister's stream for the root that "GetLuaSaveGameData" gives; loading
// hands the root to "LuaLoadGameData". "Failed" when a script function fails; "Invalid Format"
// for a wrong tag.
ErrorText SaveGameLuaState(Tamb::IPersistStream* pStream);
ErrorText LoadGameLuaState(Tamb::IPersistStream* pStream);
// The two halves of LoadGameLuaState, for loads that commit only after every section read: the
// root is kept in the registry (nRootRef) until HandOver passes it to "LuaLoadGameData" or Drop
// lets it go.
ErrorText ReadGameLuaState(Tamb::IPersistStream* pStream, int& nRootRef);
ErrorText HandOverGameLuaState(int nRootRef);
void DropGameLuaState(int nRootRef);

// [-0, +0, -] Registers the globals __indexSavePermanents and __indexLoadPermanents, meant as
// the "__index" of the permanents tables: engine objects (light userdata) as object indexes of
// the current save stream and back, and missing "class:" keys as the load permanents'
// "class:UnpersistedMissingClass".
void RegisterPersistFunctions(lua_State* L);

// Light userdata that stand for engine objects may carry more than the object's address (game
// objects carry a generation, objects/objPool.h), while save streams know objects by address.
// The object bindings install the two conversions; null restores the identity.
struct LightValueMapping
{
    const void* (*pfnAddressOf)(const void* pValue);   // the stream's object for a value
    void* (*pfnValueOf)(const void* pAddress);         // the value for a loaded object
};
void SetLightValueMapping(const LightValueMapping* pMapping);

} // namespace Kesh
