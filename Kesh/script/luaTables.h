// Script tables as native containers and back.
//
// Readers leave the stack as they found it and raise nothing ([-0, +0, -], except where a
// metamethod they honour raises); each bool reader has a reader-convention twin (suffix R:
// null for true, the empty text for false). Writers push one new table and return 1
// ([-0, +1, m]).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsBlock.h"

struct lua_State;

namespace Tamb {
struct Point;
struct Box;
}

namespace Kesh {

struct LuaFileEntry;
struct GameObject;
class BaseGrid;

// A table on the stack: {state, absolute index}, index -1 when it names nothing.
struct LuaTableRef
{
    lua_State* L = nullptr;
    int32_t m_nIndex = -1;

    LuaTableRef() = default;
    LuaTableRef(lua_State* pL, int32_t nIndex) : L(pL), m_nIndex(nIndex) {}
    // [-0, +1, m] Creates a new table on the stack and names it; a null state names nothing.
    LuaTableRef(lua_State* pL, int nArraySize, int nHashSize);

    // False when the record names nothing or the value there is not a table; otherwise the
    // field (metamethods honoured) read with the named reader. [-0, +0, e]
    bool IsTable() const;
    bool GetBool(const char* szName, bool& bOut) const;             // LuaGetBool
    bool GetFieldInt(const char* szName, int32_t& nOut) const;      // LuaGetInt
    bool GetFieldString(const char* szName, const char*& szOut) const; // LuaGetString
    bool GetFieldPoint(const char* szName, Tamb::Point& ptOut) const;   // "Kesh.Point"
    bool GetFieldGrid(const char* szName, BaseGrid*& pOut) const;       // CheckXMGrid
    // The element t[i]: a boolean (nil refused) / a "Kesh.Box".
    bool ReadAt(int64_t i, bool& bOut) const;
    bool GetBoxAt(int64_t i, Tamb::Box& boxOut) const;
    // The getters of the asynchronous ops' table parameters (the out value may be partly
    // written on failure).
    bool GetString(const char* szName, std::string& sOut) const;                // LuaGetStdString
    bool GetPairs(const char* szName, std::vector<std::pair<std::string, std::string>>& v) const;
    bool GetFiles(std::vector<LuaFileEntry>& v) const;                   // field "files"
    bool GetInt(const char* szName, uint32_t& uOut) const;                      // LuaGetUInt
    // t[i] (metamethods honoured) read with LuaGetGameObject; t[object's table] read with
    // LuaGetUInt16 / LuaGetInt. Defined with the object readers (objects/luaObjectArgs.cpp).
    bool GetObject(int32_t i, GameObject*& pOut) const;
    bool GetUInt16ByObject(GameObject* pObject, uint16_t& uOut) const;
    bool GetIntByObject(GameObject* pObject, int32_t& nOut) const;
    // PlaySound's table form: the field "pos" (a "Kesh.Point") and the field "obj" (an alive
    // object, or false for none). Out is written only on success; the stack is kept.
    bool GetPosField(Tamb::Point& ptOut) const;
    bool GetObjField(GameObject*& pOut) const;   // with the object readers
};

// Storage the caller provides for up to m_nCapacity elements; m_nMinimum 0 for none.
template <class T>
struct LuaFixedArray
{
    T* m_pElements;
    int32_t m_nCapacity;
    int32_t m_nMinimum;
    int32_t m_nCount;
};

// A web request's "files" entry.
struct LuaFileEntry
{
    std::string m_sName;
    std::string m_sFile;
    std::string m_sContentType = "binary";
    std::string m_sOpenMode = "r";
    Tamb::BlockPtr m_pData;
};

using LuaStringPair = std::pair<std::string, std::string>;

// ---- arrays: raw length, raw elements; the target keeps what was read before a failure ----
bool LuaGetPointVector(lua_State* L, int nIndex, std::vector<Tamb::Point>& v);
bool LuaGetIntVector(lua_State* L, int nIndex, std::vector<int32_t>& v);
bool LuaGetInt64Vector(lua_State* L, std::vector<int64_t>& v);   // argument 1
bool LuaGetStringVector(lua_State* L, int nIndex, std::vector<std::string>& v);
bool LuaGetStrIDVector(lua_State* L, int nIndex, std::vector<StrID>& v);
const char* LuaGetPointVectorR(lua_State* L, int nIndex, std::vector<Tamb::Point>& v);
const char* LuaGetIntVectorR(lua_State* L, int nIndex, std::vector<int32_t>& v);
const char* LuaGetInt64VectorR(lua_State* L, std::vector<int64_t>& v);
const char* LuaGetStringVectorR(lua_State* L, int nIndex, std::vector<std::string>& v);
const char* LuaGetStrIDVectorR(lua_State* L, int nIndex, std::vector<StrID>& v);

// ---- maps: walked with lua_next; the map keeps the pairs read before a failure ----
bool LuaGetIntMap(lua_State* L, int nIndex, std::map<int64_t, int64_t>& m);
bool LuaGetIntBoolMap(lua_State* L, std::map<int32_t, bool>& m);                // argument 2
bool LuaGetStringIntMap(lua_State* L, std::map<std::string, int32_t>& m);       // argument 1
bool LuaGetStringMap(lua_State* L, std::map<std::string, std::string>& m);      // argument 1
const char* LuaGetIntMapR(lua_State* L, int nIndex, std::map<int64_t, int64_t>& m);
const char* LuaGetIntBoolMapR(lua_State* L, std::map<int32_t, bool>& m);
const char* LuaGetStringIntMapR(lua_State* L, std::map<std::string, int32_t>& m);
const char* LuaGetStringMapR(lua_State* L, std::map<std::string, std::string>& m);

// ---- fixed arrays: failure texts name the argument and element ("\narg %d, ...") and stay
// valid until the same reader fails again ----
const char* LuaGetPointArray(lua_State* L, int nIndex, LuaFixedArray<Tamb::Point>& a);
// Reads the table on top of the stack (reported as argument -1).
const char* LuaGetIntArray(lua_State* L, LuaFixedArray<int32_t>& a);

// ---- web-request parameters: the table on top of the stack; the empty text when it is not a
// table, else null ----
const char* LuaGetStringPairs(lua_State* L, std::vector<LuaStringPair>& v);
const char* LuaGetFileEntries(lua_State* L, std::vector<LuaFileEntry>& v);

// ---- writers ----
int LuaPushStringVector(lua_State* L, const std::vector<std::string>& v);
int LuaPushStringArray(lua_State* L, const std::string* pStrings, size_t nCount);
// Takes the map over and empties it.
int LuaPushStringMap(lua_State* L, std::map<std::string, std::string>& m);
int LuaPushPointArray(lua_State* L, const std::vector<Tamb::Point>& v);
int LuaPushPoints(lua_State* L, const Tamb::Point* pPoints, size_t nCount);
int LuaPushIntArray(lua_State* L, const std::vector<int64_t>& v);
int LuaPushInt32Array(lua_State* L, const std::vector<int32_t>& v);

} // namespace Kesh
