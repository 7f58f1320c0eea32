/*
 * Moves values between the Lua stack and C++ types for native script functions. The number readers
 * go through ReadInteger, which tests the type before converting, and then differ only in how they
 * narrow the result. Text is taken from a Lua string or a pstr, and engine records from userdata
 * whose metatable matches a registered reference. Readers that hand out pointers or stack indexes
 * take no ownership, so their results depend on the script value or stack slot staying in place.
 * The pushers are the way back, each leaving one new value on top.
 */
#include "script/luaArgs.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathRandom.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaPStr.h"
#include "script/luaRegister.h"
#include "script/luaTables.h"

namespace Kesh {

// Readers return this address to mean failure and null to mean success. Callers must therefore
// compare the pointer with null and not look at the characters.
const char g_szLuaReadFailed[] = "";

namespace {

// A number's floored integer value (0 when it has none); false for any other type.
bool ReadInteger(lua_State* L, int nIndex, int64_t& nOut)
{
    if (lua_type(L, nIndex) != LUA_TNUMBER)
        return false;
    nOut = lua_tointegerx(L, nIndex, nullptr); // floors; 0 without an integer value
    return true;
}

// Checks the full 64-bit value before narrowing, so a number that does not fit is refused instead
// of wrapped. For uint8_t, 255 is stored, while 256 and -1 fail and leave out unchanged.
template <class T>
const char* ReadRanged(lua_State* L, int nIndex, T& out)
{
    int64_t n;
    if (!ReadInteger(L, nIndex, n) || n < int64_t(std::numeric_limits<T>::min()) ||
        n > int64_t(std::numeric_limits<T>::max()))
        return g_szLuaReadFailed;
    out = T(n);
    return nullptr;
}

// The record's data and length when the value is a pstr.
const LuaPStr* ToPStr(lua_State* L, int nIndex)
{
    return static_cast<const LuaPStr*>(LuaTestUserData(L, nIndex, g_nPStrMetaRef));
}

// Copies the bytes out, so the result stays usable after the userdata is collected. T must be a
// type that can be copied with memcpy.
template <class T>
const char* ReadUserRecord(lua_State* L, int nIndex, int32_t nMetaRef, T& out)
{
    void* p = LuaTestUserData(L, nIndex, nMetaRef);
    if (!p)
        return g_szLuaReadFailed;
    std::memcpy(&out, p, sizeof(T));
    return nullptr;
}

// Hands out the userdata's own block instead of a copy. Writing through the pointer changes the
// value the script sees, and the pointer is good only while Lua keeps that userdata alive.
template <class T>
const char* ReadUserAddress(lua_State* L, int nIndex, int32_t nMetaRef, T*& out)
{
    void* p = LuaTestUserData(L, nIndex, nMetaRef);
    if (!p)
        return g_szLuaReadFailed;
    out = static_cast<T*>(p);
    return nullptr;
}

// Looks a name up in the global table szTable; numbers found there are floored.
bool LookUpName(lua_State* L, int nIndex, const char* szTable, int32_t& nOut)
{
    // The pushes below shift relative indexes: after lua_getglobal, -1 would name the table and no
    // longer the caller's value.
    nIndex = lua_absindex(L, nIndex);
    lua_getglobal(L, szTable);
    lua_pushvalue(L, nIndex);
    lua_gettable(L, -2); // raises when the table is missing, as the readers promise
    int64_t n;
    // A name that is missing (nil) or maps to something other than a number counts as not found,
    // and nOut then keeps its old value.
    const bool bFound = ReadInteger(L, -1, n);
    lua_pop(L, 2);
    if (bFound)
        nOut = int32_t(n);
    return bFound;
}

} // namespace

const char* LuaGetInt(lua_State* L, int nIndex, int32_t& nOut)
{
    int64_t n;
    if (!ReadInteger(L, nIndex, n))
        return g_szLuaReadFailed;
    // Keeps the low 32 bits without a range check: 4294967295 reads as -1 and 4294967296 as 0.
    // ReadRanged is the variant that refuses such values.
    nOut = int32_t(uint32_t(uint64_t(n)));
    return nullptr;
}

const char* LuaGetUInt(lua_State* L, int nIndex, uint32_t& uOut)
{
    int64_t n;
    if (!ReadInteger(L, nIndex, n))
        return g_szLuaReadFailed;
    // Negative numbers wrap: -1 reads as 4294967295.
    uOut = uint32_t(uint64_t(n));
    return nullptr;
}

const char* LuaGetInt64(lua_State* L, int nIndex, int64_t& nOut)
{
    return ReadInteger(L, nIndex, nOut) ? nullptr : g_szLuaReadFailed;
}

const char* LuaGetUInt64(lua_State* L, int nIndex, uint64_t& uOut)
{
    int64_t n;
    if (!ReadInteger(L, nIndex, n))
        return g_szLuaReadFailed;
    uOut = uint64_t(n);
    return nullptr;
}

const char* LuaGetInt16(lua_State* L, int nIndex, int16_t& nOut) { return ReadRanged(L, nIndex, nOut); }
const char* LuaGetUInt16(lua_State* L, int nIndex, uint16_t& uOut) { return ReadRanged(L, nIndex, uOut); }
// Takes no index, so the value must still be on top when this is called; anything pushed in
// between would be read instead.
const char* LuaGetInt8(lua_State* L, int8_t& nOut) { return ReadRanged(L, -1, nOut); }
const char* LuaGetUInt8(lua_State* L, int nIndex, uint8_t& uOut) { return ReadRanged(L, nIndex, uOut); }

const char* LuaGetFloat(lua_State* L, int nIndex, float& fOut)
{
    int64_t n;
    if (!ReadInteger(L, nIndex, n))
        return g_szLuaReadFailed;
    // Large integers are rounded to the nearest float: 16777217 becomes 16777216, because a float
    // holds 24 significant bits.
    fOut = float(n);
    return nullptr;
}

const char* LuaGetBool(lua_State* L, int nIndex, bool& bOut)
{
    // lua_toboolean accepts every type, so without this test nil would read as false and the
    // number 0 as true.
    if (lua_type(L, nIndex) != LUA_TBOOLEAN)
        return g_szLuaReadFailed;
    bOut = lua_toboolean(L, nIndex) != 0;
    return nullptr;
}

// The type is tested first because lua_tolstring turns a number into a string in place on the
// stack. A pstr without a buffer also returns null although nLength was written, so callers must
// test the pointer and not the length.
const char* LuaToStringOrPStr(lua_State* L, int nIndex, size_t& nLength)
{
    if (lua_type(L, nIndex) == LUA_TSTRING)
        return lua_tolstring(L, nIndex, &nLength);
    if (const LuaPStr* p = ToPStr(L, nIndex))
    {
        nLength = size_t(p->m_nLength);
        return p->m_pData;
    }
    return nullptr;
}

// Reading a pstr writes a terminator into its buffer at m_nLength. Text with a zero byte inside
// looks cut off to the caller, since no length is returned; LuaGetStringView keeps it whole.
const char* LuaGetString(lua_State* L, int nIndex, const char*& szOut)
{
    if (lua_type(L, nIndex) == LUA_TSTRING)
    {
        szOut = lua_tostring(L, nIndex);
        return nullptr;
    }
    LuaPStr* p = static_cast<LuaPStr*>(LuaTestUserData(L, nIndex, g_nPStrMetaRef));
    if (!p || !p->m_pData)
        return g_szLuaReadFailed;
    // Callers take the text up to its NUL; a pstr's buffer keeps a spare byte for it.
    p->m_pData[p->m_nLength] = 0;
    szOut = p->m_pData;
    return nullptr;
}

const char* LuaGetStringView(lua_State* L, int nIndex, std::string_view& sOut)
{
    size_t n = 0;
    const char* p = LuaToStringOrPStr(L, nIndex, n);
    // An empty Lua string still has a non-null address, so it succeeds with an empty view.
    if (!p)
        return g_szLuaReadFailed;
    sOut = std::string_view(p, n);
    return nullptr;
}

const char* LuaGetStdString(lua_State* L, int nIndex, std::string& sOut)
{
    std::string_view s;
    if (const char* szErr = LuaGetStringView(L, nIndex, s))
        return szErr;
    // Copied by length, so embedded zero bytes survive and the result outlives the script value.
    sOut.assign(s.data(), s.size());
    return nullptr;
}

const char* LuaGetStrID(lua_State* L, int nIndex, StrID& idOut)
{
    std::string_view s;
    if (const char* szErr = LuaGetStringView(L, nIndex, s))
        return szErr;
    idOut = StrID(s.data(), int(s.size()));
    return nullptr;
}

const char* LuaGetPoint(lua_State* L, int nIndex, Tamb::Point& ptOut)
{
    return ReadUserRecord(L, nIndex, g_nPointMetaRef, ptOut);
}

const char* LuaGetPointAddress(lua_State* L, int nIndex, Tamb::Point*& pOut)
{
    return ReadUserAddress(L, nIndex, g_nPointMetaRef, pOut);
}

const char* LuaGetBox(lua_State* L, int nIndex, Tamb::Box& boxOut)
{
    return ReadUserRecord(L, nIndex, g_nBoxMetaRef, boxOut);
}

const char* LuaGetBoxAddress(lua_State* L, int nIndex, Tamb::Box*& pOut)
{
    return ReadUserAddress(L, nIndex, g_nBoxMetaRef, pOut);
}

const char* LuaGetQuaternion(lua_State* L, Tamb::Quaternion& qOut)
{
    return ReadUserRecord(L, 2, g_nQuaternionMetaRef, qOut);
}

const char* LuaGetRandStateAddress(lua_State* L, int nIndex, MersenneState*& pOut)
{
    return ReadUserAddress(L, nIndex, g_nRandStateMetaRef, pOut);
}

// No metatable is compared here, so the caller must know by other means what the block holds.
const char* LuaGetUserDataAddress(lua_State* L, int nIndex, void*& pOut)
{
    const int t = lua_type(L, nIndex);
    void* p = (t == LUA_TUSERDATA || t == LUA_TLIGHTUSERDATA) ? lua_touserdata(L, nIndex) : nullptr;
    if (!p)
        return g_szLuaReadFailed;
    pOut = p;
    return nullptr;
}

// A number is accepted as it stands, without checking that the table contains it; only strings are
// looked up.
const char* LuaGetState(lua_State* L, int nIndex, int32_t& nOut)
{
    int64_t n;
    if (ReadInteger(L, nIndex, n))
    {
        nOut = int32_t(n);
        return nullptr;
    }
    if (lua_type(L, nIndex) != LUA_TSTRING)
        return g_szLuaReadFailed;
    return LookUpName(L, nIndex, "EntityStates", nOut) ? nullptr : g_szLuaReadFailed;
}

const char* LuaGetStateOrDefault(lua_State* L, int32_t& nOut)
{
    int64_t n;
    if (ReadInteger(L, 2, n))
    {
        nOut = int32_t(n);
        return nullptr;
    }
    if (lua_type(L, 2) != LUA_TSTRING)
        return g_szLuaReadFailed;
    // Only an unknown name gets the default. A nil, a table or a missing argument has already
    // failed above.
    if (!LookUpName(L, 2, "EntityStates", nOut))
        nOut = -1;
    return nullptr;
}

// The caller sets m_bOptional beforehand. An optional name that is not found succeeds with m_nSpot
// unchanged, so m_bFound must be checked before the spot is used. A value of another type fails
// even when optional.
const char* LuaGetSpot(lua_State* L, int nIndex, LuaSpot& spot)
{
    int64_t n;
    if (ReadInteger(L, nIndex, n))
    {
        spot.m_nSpot = int32_t(n);
        spot.m_bFound = true;
        return nullptr;
    }
    spot.m_bFound = false;
    if (lua_type(L, nIndex) != LUA_TSTRING)
        return g_szLuaReadFailed;
    spot.m_bFound = LookUpName(L, nIndex, "EntitySpots", spot.m_nSpot);
    return (spot.m_bFound || spot.m_bOptional) ? nullptr : g_szLuaReadFailed;
}

// Stores stack positions, not a registry reference, so the record is usable only while those slots
// stay in place. With the function at 2 and a height of 5, the extra arguments are slots 3 to 5.
const char* LuaGetFunction(lua_State* L, int nIndex, LuaFunction& fnOut)
{
    if (lua_type(L, nIndex) != LUA_TFUNCTION)
        return g_szLuaReadFailed;
    fnOut.L = L;
    fnOut.m_nFunction = lua_absindex(L, nIndex);
    fnOut.m_nTop = lua_gettop(L);
    return nullptr;
}

// m_szMatch is an input, set before the call; when it is null, m_bMatches is false. Truth follows
// Lua's rule, so 0 and an empty string count as true.
const char* LuaGetFilterResult(lua_State* L, int nIndex, LuaFilterResult& out)
{
    out.m_bTruthy = lua_toboolean(L, nIndex) != 0;
    out.m_bMatches = out.m_szMatch && lua_type(L, nIndex) == LUA_TSTRING &&
                     std::strcmp(lua_tostring(L, nIndex), out.m_szMatch) == 0;
    return nullptr;
}

const char* LuaGetTableRef(lua_State* L, int nIndex, LuaTableRef& out)
{
    if (lua_type(L, nIndex) != LUA_TTABLE)
        return g_szLuaReadFailed;
    out.L = L;
    // Made absolute so that later pushes do not change which slot it names.
    out.m_nIndex = lua_absindex(L, nIndex);
    return nullptr;
}

// The text form can carry values above the signed 64-bit maximum, as LuaPushUInt64AsString writes
// them. A pstr is userdata and therefore gives 0 here.
uint64_t LuaGetUInt64FromText(lua_State* L, int nIndex)
{
    switch (lua_type(L, nIndex))
    {
    case LUA_TSTRING:
        return std::strtoull(lua_tostring(L, nIndex), nullptr, 10);
    case LUA_TNUMBER:
        return uint64_t(lua_tointegerx(L, nIndex, nullptr));
    default:
        return 0;
    }
}

// ---- pushers ----

int LuaPush(lua_State* L, int8_t n) { lua_pushinteger(L, n); return 1; }
int LuaPush(lua_State* L, uint8_t n) { lua_pushinteger(L, n); return 1; }
int LuaPush(lua_State* L, int16_t n) { lua_pushinteger(L, n); return 1; }
int LuaPush(lua_State* L, uint16_t n) { lua_pushinteger(L, n); return 1; }
int LuaPush(lua_State* L, int32_t n) { lua_pushinteger(L, n); return 1; }
int LuaPush(lua_State* L, uint32_t n) { lua_pushinteger(L, n); return 1; }
int LuaPush(lua_State* L, int64_t n) { lua_pushinteger(L, n); return 1; }

int LuaPush(lua_State* L, float f)
{
    // Truncation of a float without an integer value is undefined: those give 0.
    const double d = std::trunc(double(f));
    // The lower bound, -2^63, is a valid int64 and is included; the upper one, 2^63, is one past
    // the largest and is excluded. NaN fails both comparisons and so gives 0.
    const bool bFits = d >= -9223372036854775808.0 && d < 9223372036854775808.0;
    lua_pushinteger(L, bFits ? int64_t(d) : 0);
    return 1;
}

int LuaPush(lua_State* L, bool b) { lua_pushboolean(L, b); return 1; }
int LuaPush(lua_State* L, const char* sz) { lua_pushstring(L, sz); return 1; }
// Pushed by length, so zero bytes inside the text are kept; the const char* overload stops at the
// first one.
int LuaPush(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); return 1; }

// lua_pushthread puts a thread on its own stack, so for another thread the value must be moved
// over to L. lua_xmove requires both to belong to the same Lua state.
int LuaPush(lua_State* L, lua_State* pThread)
{
    lua_pushthread(pThread);
    if (pThread != L)
        lua_xmove(pThread, L, 1);
    return 1;
}

int LuaPushNil(lua_State* L) { lua_pushnil(L); return 1; }
int LuaPushLight(lua_State* L, void* p) { lua_pushlightuserdata(L, p); return 1; }
int LuaPushPointerAsNumber(lua_State* L, const void* p) { lua_pushinteger(L, lua_Integer(intptr_t(p))); return 1; }
int LuaPushIndex(lua_State* L, int nIndex) { lua_pushvalue(L, nIndex); return 1; }

int LuaPushStringOrFalse(lua_State* L, const char* sz)
{
    if (sz)
        lua_pushstring(L, sz);
    else
        lua_pushboolean(L, 0);
    return 1;
}

int LuaPushUInt64AsString(lua_State* L, uint64_t u)
{
    // The largest value, 18446744073709551615, has 20 digits, so 24 bytes also hold the
    // terminator.
    char sz[24];
    std::snprintf(sz, sizeof(sz), "%" PRIu64, u);
    lua_pushstring(L, sz);
    return 1;
}

// The block belongs to Lua's collector. The returned pointer may be used only while the new value
// is still on the stack or referenced elsewhere.
Tamb::Point* LuaNewPoint(lua_State* L, const Tamb::Point& pt)
{
    void* p = LuaNewUserData(L, sizeof(Tamb::Point), g_nPointMetaRef);
    return new (p) Tamb::Point(pt);
}

Tamb::Box* LuaNewBox(lua_State* L, const Tamb::Box& box)
{
    void* p = LuaNewUserData(L, sizeof(Tamb::Box), g_nBoxMetaRef);
    return new (p) Tamb::Box(box);
}

int LuaPushPoint(lua_State* L, const Tamb::Point& pt) { LuaNewPoint(L, pt); return 1; }
int LuaPushBox(lua_State* L, const Tamb::Box& box) { LuaNewBox(L, box); return 1; }

int LuaPushQuaternion(lua_State* L, const Tamb::Quaternion& q)
{
    void* p = LuaNewUserData(L, sizeof(Tamb::Quaternion), g_nQuaternionMetaRef);
    new (p) Tamb::Quaternion(q);
    return 1;
}

} // namespace Kesh

int32_t LuaToIntegerOr(lua_State* L, int nIndex, int32_t nDefault)
{
    int32_t n;
    // A non-null result means failure, and n is then unset and not read. A number 0 is returned as
    // 0, not replaced by the default.
    return Kesh::LuaGetInt(L, nIndex, n) ? nDefault : n;
}
