// Game objects in scripts: the object tables, the readers of object arguments, the calls into
// the script side of object classes and the registration of the object script functions.
// Everything runs on the game thread with the engine's main script state.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/base/tbStrID.h"

struct lua_State;

namespace Tamb {
struct Point;
}

namespace Kesh {

struct GameObject;

// [-0, +1, m] Pushes the object's script table (created on first use), nil for null or dead
// objects; returns the absolute index of the pushed value.
int PushGameObject(lua_State* L, GameObject* pObject);
// [-0, +(0|1), m] The object's script table when the lookup already has one (true), else nothing
// is pushed (false).
bool PushExistingGameObject(lua_State* L, GameObject* pObject);
// [-0, +0, -] A table whose key true holds a live object: that object; false: null without an
// error; anything else the empty text.
const char* LuaGetGameObject(lua_State* L, int nIndex, GameObject*& pOut);
// [-0, +0, -] The object under key true, no liveness check. Only the engine's own object value
// counts (see ObjectPool::ScriptValueOf): other userdata and values kept past their object's
// collection give null.
GameObject* LuaToObjectPointer(lua_State* L, int nIndex);
// [-0, +0, -] An array of object tables into pointers; false for a non-table argument or
// element; elements without a pointer are skipped.
bool LuaGetGameObjectVector(lua_State* L, int nIndex, std::vector<GameObject*>& out);
// [-0, +0, -] A "Kesh.Point", or a live object's visual position now; the empty text for
// anything else.
const char* LuaGetPointOrObjectPos(lua_State* L, int nIndex, Tamb::Point& ptOut);
// [-0, +0, m] Gives the object the components; when it moved, re-points its script table at
// stack index nTable. Returns the object to continue with.
GameObject* EnsureObjectComponents(GameObject* pObject, uint32_t uComponents, lua_State* L, int nTable);
// The integer value of a field of the object's script table; 0x80000001 when not a number or
// boolean.
int32_t GetLuaPropertyInt(GameObject* pObject, const char* szName);

// Calls into the script side, each protected; true when the call succeeded.
bool CallCreateLuaObject(GameObject* pObject);
bool CallSetTemplateOf(const StrID& idTemplate, GameObject* pObject, const StrID& idClass);
bool CallCCopyProperties(GameObject*& pOut, GameObject* pCopy, GameObject* pSource);
bool CallGetPlaceHolderParticle(GameObject*& pOut, GameObject* pObject);
// The object's "delete" method.
bool CallObjectDelete(lua_State* L, GameObject* pObject);

// Life of an object's script table. At removal the table is noted (the script's delete may
// drop its lookup entry); when the collection destroys the object, the table's pointer becomes
// false and the lookup entry goes, so that a stale table never names freed or reused memory.
void NoteRemovedObjectTable(GameObject* pObject);
void ReleaseObjectTable(GameObject* pObject);
// The object moved to a new allocation: its table follows.
void RebindObjectTable(GameObject* pOld, GameObject* pNew);

// [-0, +0, m] Registers the object script functions and tables; RegisterPboConstants the
// "pbo" table.
void RegisterObjectLuaFunctions(lua_State* L);
void RegisterPboConstants(lua_State* L);

// Rows of the engine table: ReloadStaticClasses(), MapCollectGC(), MapObjectStats(),
// GameObjectStats().
int l_ReloadStaticClasses(lua_State* L);
int l_MapCollectGC(lua_State* L);
int l_MapObjectStats(lua_State* L);
int l_GameObjectStats(lua_State* L);

// The text SetCustomDataString stored in words lo and hi of the component (the pair as written,
// with its length); false for any other pair of words, which is never read as a pointer.
struct CustomData;
bool GetCustomDataText(const CustomData& d, int32_t lo, int32_t hi, const char*& pText, size_t& nLength);

} // namespace Kesh
