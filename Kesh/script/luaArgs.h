// Argument readers and value pushers of native functions called by scripts.
//
// A reader returns null when it read the value into its output and a failure text otherwise
// (the empty text here), which a binding passes to LuaReportError as the failed condition
// before returning its neutral result. Readers never raise script errors and leave the stack as
// they found it: [-0, +0, -] unless noted. Numbers must be of type number (numeric strings are
// refused); floats are floored, and a float without an integer value (NaN, infinities, beyond
// 64 bits) reads as 0. Text readers take a string or a "LuaPStr" (numbers are refused).
//
// Pushers push one value and return 1, the count a native function returns: [-0, +1, m].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Tamb/base/tbStrID.h"

struct lua_State;

namespace Tamb {
struct Point;
struct Box;
struct Quaternion;
} // namespace Tamb
struct MersenneState;

namespace Kesh {

// The empty failure text every reader of this family returns.
extern const char g_szLuaReadFailed[];

// A script function argument and the values above it up to the height at the time it was read
// (the extra arguments a call passes on).
struct LuaFilterResult;
struct GameObject;

struct LuaFunction
{
    lua_State* L = nullptr;
    int32_t m_nFunction = 0;  // absolute stack index
    int32_t m_nTop = 0;       // stack height when read

    // [-0, +0, -] Calls the function protected with the object's table (nil for a null or dead
    // object) and the extra arguments; its one result read into out. False when the record
    // holds no function or the call failed (reported by the message handler). Defined with
    // the object readers (objects/luaObjectArgs.cpp).
    bool Call(LuaFilterResult& out, GameObject* pObject) const;
    // The same with three integers and without the extra arguments (the grid walks,
    // raster/luaXMGridWalk.cpp).
    bool Call(LuaFilterResult& out, int64_t a, int64_t b, int64_t c) const;
};

// A spot given by number or name; an optional spot may be missing from "EntitySpots".
struct LuaSpot
{
    int32_t m_nSpot = 0;
    bool m_bOptional = false;
    bool m_bFound = false;
};

// What a filter function returned: its truth, and whether it is the string m_szMatch.
struct LuaFilterResult
{
    bool m_bTruthy = false;
    bool m_bMatches = false;
    const char* m_szMatch = nullptr;
};

struct LuaTableRef;

// ---- numbers -------------------------------------------------------------------------------
const char* LuaGetInt(lua_State* L, int nIndex, int32_t& nOut);     // low 32 bits
const char* LuaGetUInt(lua_State* L, int nIndex, uint32_t& uOut);   // low 32 bits
const char* LuaGetInt64(lua_State* L, int nIndex, int64_t& nOut);
const char* LuaGetUInt64(lua_State* L, int nIndex, uint64_t& uOut); // the int64's bits
const char* LuaGetInt16(lua_State* L, int nIndex, int16_t& nOut);   // -32768..32767
const char* LuaGetUInt16(lua_State* L, int nIndex, uint16_t& uOut); // 0..65535
const char* LuaGetInt8(lua_State* L, int8_t& nOut);                 // stack top, -128..127
const char* LuaGetUInt8(lua_State* L, int nIndex, uint8_t& uOut);   // 0..255
// The floored integer as a float: 2.7 reads as 2.0.
const char* LuaGetFloat(lua_State* L, int nIndex, float& fOut);
// Booleans only; nil fails.
const char* LuaGetBool(lua_State* L, int nIndex, bool& bOut);

// ---- texts ---------------------------------------------------------------------------------
// Points into the script value: valid while the value lives.
const char* LuaGetString(lua_State* L, int nIndex, const char*& szOut);
const char* LuaGetStdString(lua_State* L, int nIndex, std::string& sOut);
const char* LuaGetStringView(lua_State* L, int nIndex, std::string_view& sOut);
const char* LuaGetStrID(lua_State* L, int nIndex, StrID& idOut);
// A string's or pstr's bytes and length; null for anything else (numbers included).
const char* LuaToStringOrPStr(lua_State* L, int nIndex, size_t& nLength);

// ---- engine types --------------------------------------------------------------------------
const char* LuaGetPoint(lua_State* L, int nIndex, Tamb::Point& ptOut);
const char* LuaGetPointAddress(lua_State* L, int nIndex, Tamb::Point*& pOut);
const char* LuaGetBox(lua_State* L, int nIndex, Tamb::Box& boxOut);
const char* LuaGetBoxAddress(lua_State* L, int nIndex, Tamb::Box*& pOut);
// Reads argument 2.
const char* LuaGetQuaternion(lua_State* L, Tamb::Quaternion& qOut);
const char* LuaGetRandStateAddress(lua_State* L, int nIndex, MersenneState*& pOut);
// Light or full userdata of any type; a null pointer fails.
const char* LuaGetUserDataAddress(lua_State* L, int nIndex, void*& pOut);

// [-0, +0, e] A number, or a name looked up in the global table "EntityStates" (which must
// exist: indexing a missing table raises).
const char* LuaGetState(lua_State* L, int nIndex, int32_t& nOut);
// [-0, +0, e] Argument 2; a name that is not found gives -1 and succeeds.
const char* LuaGetStateOrDefault(lua_State* L, int32_t& nOut);
// [-0, +0, e] A number, or a name looked up in "EntitySpots". A name not found fails unless
// the record is optional.
const char* LuaGetSpot(lua_State* L, int nIndex, LuaSpot& spot);

const char* LuaGetFunction(lua_State* L, int nIndex, LuaFunction& fnOut);
// Never fails.
const char* LuaGetFilterResult(lua_State* L, int nIndex, LuaFilterResult& out);
const char* LuaGetTableRef(lua_State* L, int nIndex, LuaTableRef& out);

// A decimal text (leading blanks and a sign allowed, up to the first non-digit, the largest
// value on overflow); a number is taken as LuaGetUInt64 reads it; anything else gives 0.
uint64_t LuaGetUInt64FromText(lua_State* L, int nIndex);

// ---- pushers -------------------------------------------------------------------------------
int LuaPush(lua_State* L, int8_t n);
int LuaPush(lua_State* L, uint8_t n);
int LuaPush(lua_State* L, int16_t n);
int LuaPush(lua_State* L, uint16_t n);
int LuaPush(lua_State* L, int32_t n);
int LuaPush(lua_State* L, uint32_t n);
int LuaPush(lua_State* L, int64_t n);
// An integer: the float truncated toward zero (-1.9 gives -1), 0 when it has no integer value.
int LuaPush(lua_State* L, float f);
int LuaPush(lua_State* L, bool b);
// A null text pushes nil.
int LuaPush(lua_State* L, const char* sz);
int LuaPush(lua_State* L, const std::string& s);
int LuaPush(lua_State* L, lua_State* pThread);
int LuaPushNil(lua_State* L);
int LuaPushLight(lua_State* L, void* p);
int LuaPushPointerAsNumber(lua_State* L, const void* p);
// A copy of the value at the index.
int LuaPushIndex(lua_State* L, int nIndex);
int LuaPushStringOrFalse(lua_State* L, const char* sz);
int LuaPushUInt64AsString(lua_State* L, uint64_t u);
int LuaPushPoint(lua_State* L, const Tamb::Point& pt);
int LuaPushBox(lua_State* L, const Tamb::Box& box);
int LuaPushQuaternion(lua_State* L, const Tamb::Quaternion& q);
// [-0, +1, m] Push a new "Kesh.Point" / "Kesh.Box" and return its block.
Tamb::Point* LuaNewPoint(lua_State* L, const Tamb::Point& pt);
Tamb::Box* LuaNewBox(lua_State* L, const Tamb::Box& box);

} // namespace Kesh

// A number read as Kesh::LuaGetInt, else the default.
int32_t LuaToIntegerOr(lua_State* L, int nIndex, int32_t nDefault);
