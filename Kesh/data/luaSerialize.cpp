/*
 * Turns Lua values into a compact tagged byte stream and back. SerializeArgs feeds its arguments
 * to SerializeValue, which picks a tag by type and recurses through SerializeTable. UnserializeAll
 * repeats UnserializeValue, which wraps ReadOneValue and restores the position on failure. Writers
 * return null or an error text, while readers return false and leave the stack as they found it,
 * so bad input does not raise. The writer and the reader must agree on tags, widths and the
 * optional string table, whose stack index is absolute, with 0 meaning none.
 */
#include "data/luaSerialize.h"

#include <cmath>
#include <cstring>

#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathPoint.h"
#include "data/luaCompress.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaPStr.h"
#include "script/luaRegister.h"
#include "script/luaState.h"

namespace Kesh {

namespace {

const char* const szErrInvalidType = "Invalid serialize type!";
const char* const szErrUserData = "Userdata not supported for serialization!";
const char* const szErrLightUserData = "Only a null light userdata can be serialized!";
const char* const szErrNoHandle = "Trying to serialize an object without a handle!";
const char* const szErrDepth = "Maximum table depth reached!";
const char* const szErrNilKey = "Using nil as a table key";

// A number with no exact integer form gives 0, so 2.0 becomes 2 while 2.5 becomes 0. A nil, as
// from a failed table lookup, also gives 0.
int64_t ToInteger(lua_State* L, int nIndex)
{
    int bOk = 0;
    const int64_t v = lua_tointegerx(L, nIndex, &bOk);
    return bOk ? v : 0;
}

// Picks the shortest form that holds v. The values 0, 1 and -1 are a tag alone; 100 takes a tag
// and one byte; 200 exceeds INT8_MAX and takes two; 40000 exceeds INT16_MAX and takes three.
void WriteInteger(SerializeBuffer& buf, int64_t v)
{
    if (v == 0)
        buf.push_back(stZero);
    else if (v == 1)
        buf.push_back(stOne);
    else if (v == -1)
        buf.push_back(stMinusOne);
    else if (v >= INT8_MIN && v <= INT8_MAX)
    {
        buf.push_back(stInt8);
        SerializeWriteInt(buf, v, 1);
    }
    else if (v >= INT16_MIN && v <= INT16_MAX)
    {
        buf.push_back(stInt16);
        SerializeWriteInt(buf, v, 2);
    }
    else if (v >= -(int64_t(1) << 23) && v < (int64_t(1) << 23))
    {
        buf.push_back(stInt24);
        SerializeWriteInt(buf, v, 3);
    }
    else if (v >= INT32_MIN && v <= INT32_MAX)
    {
        buf.push_back(stInt32);
        SerializeWriteInt(buf, v, 4);
    }
    else if (v >= -(int64_t(1) << 47) && v < (int64_t(1) << 47))
    {
        buf.push_back(stInt48);
        SerializeWriteInt(buf, v, 6);
    }
    else
    {
        buf.push_back(stInt64);
        SerializeWriteInt(buf, v, 8);
    }
}

// Low byte first, whatever the machine's byte order. Bits above the n bytes are dropped, which
// SerializeWriteInt relies on for negative values.
void WriteUnsigned(SerializeBuffer& buf, uint64_t u, int n)
{
    for (int i = 0; i < n; ++i)
        buf.push_back(uint8_t(u >> (8 * i)));
}

// Tag and length of a string (21 to 23) or pstr (50 to 52), then the bytes.
void WriteBytes(SerializeBuffer& buf, const char* p, size_t n, uint8_t uTag8)
{
    // The wider forms use uTag8 + 1 and uTag8 + 2, so the three tags of a kind must stay
    // consecutive.
    if (n <= 0xFF)
    {
        buf.push_back(uTag8);
        WriteUnsigned(buf, n, 1);
    }
    else if (n <= 0xFFFF)
    {
        buf.push_back(uint8_t(uTag8 + 1));
        WriteUnsigned(buf, n, 2);
    }
    else
    {
        buf.push_back(uint8_t(uTag8 + 2));
        // Unlike the two shorter lengths, this one goes through SerializeWriteInt, which flips the
        // top bit: 70000 is 0x00011170 and goes out as 70 11 01 80. The reader has to use
        // SerializeReadInt for this width.
        SerializeWriteInt(buf, int64_t(n), 4);
    }
    buf.insert(buf.end(), reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + n);
}

void PushErrorHandler(lua_State* L)
{
    // lua_pcall needs the handler's stack index, so callers push it and then insert it below the
    // function they are about to call.
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_nLuaErrorHandlerRef);
}

// A raw read of a global: no strict-globals metamethod runs for names taken from data.
int RawGetGlobal(lua_State* L, const char* szName)
{
    lua_pushglobaltable(L);
    lua_pushstring(L, szName);
    const int t = lua_rawget(L, -2);
    // Drops the globals table from under the result, so exactly one value is left, nil if the name
    // is unset.
    lua_remove(L, -2);
    return t;
}

// The table is a game object when its "class" names an entry of g_Classes.
bool IsGameObject(lua_State* L, int nIndex)
{
    // An ordinary field read, so a "class" inherited through the metatable counts too. The stack
    // is balanced again on return.
    lua_getfield(L, nIndex, "class");
    bool bObject = false;
    if (lua_type(L, -1) == LUA_TSTRING)
    {
        const int t = RawGetGlobal(L, "g_Classes");
        if (t == LUA_TTABLE || t == LUA_TUSERDATA)
        {
            lua_pushvalue(L, -2);
            // This lookup may run a metamethod of g_Classes, which is accepted as a table or a
            // full userdata. The result replaces the pushed class name.
            bObject = lua_gettable(L, -2) != LUA_TNIL;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return bObject;
}

const char* SerializeTable(SerializeBuffer& buf, lua_State* L, int nIndex, int nStrTable, int nLevel);

const char* SerializeUserData(SerializeBuffer& buf, lua_State* L, int nIndex)
{
    // Tries the known userdata kinds in turn. Full userdata of another kind is refused with an
    // error text, and the buffer is left untouched.
    if (const LuaPStr* p = lua_topstr(L, nIndex))
    {
        WriteBytes(buf, p->m_pData, size_t(p->m_nLength), stPStr8);
        return nullptr;
    }
    if (const Tamb::Point* pt = static_cast<Tamb::Point*>(LuaTestUserData(L, nIndex, g_nPointMetaRef)))
    {
        SerializePoint(buf, *pt);
        return nullptr;
    }
    if (const Tamb::Box* box = static_cast<Tamb::Box*>(LuaTestUserData(L, nIndex, g_nBoxMetaRef)))
    {
        buf.push_back(stBox);
        SerializePoint(buf, box->min);
        SerializePoint(buf, box->max);
        return nullptr;
    }
    return szErrUserData;
}

const char* SerializeTable(SerializeBuffer& buf, lua_State* L, int nIndex, int nStrTable, int nLevel)
{
    // Expects nIndex to be absolute, as SerializeValue makes it, because the pushes below would
    // shift a relative one. An error may leave a half-written table in the buffer, so the caller
    // must discard the output.
    luaL_checkstack(L, 8, "serialize");
    if (IsGameObject(L, nIndex))
    {
        // A game object travels as its handle alone; its fields are not written. The handle is
        // read raw, so an inherited one does not count. A boolean handle makes the whole object go
        // out as nil, and another non-number counts as handle 0.
        lua_pushstring(L, "handle");
        const int t = lua_rawget(L, nIndex);
        const char* szErr = nullptr;
        if (t == LUA_TNIL)
            szErr = szErrNoHandle;
        else if (t == LUA_TBOOLEAN)
            buf.push_back(stNil);
        else
        {
            const int64_t h = t == LUA_TNUMBER ? ToInteger(L, -1) : 0;
            if (h >= INT16_MIN && h <= INT16_MAX)
            {
                buf.push_back(stObject16);
                SerializeWriteInt(buf, h, 2);
            }
            else
            {
                buf.push_back(stObject32);
                // Keeps the low 32 bits of the handle.
                SerializeWriteInt(buf, int32_t(uint32_t(uint64_t(h))), 4);
            }
        }
        lua_pop(L, 1);
        return szErr;
    }

    const int nBase = lua_gettop(L);
    if (lua_getmetatable(L, nIndex))
    {
        lua_pushstring(L, "__serialize");
        lua_rawget(L, -2);
        if (lua_type(L, -1) == LUA_TFUNCTION)
        {
            // [metatable, handler, function, table]
            PushErrorHandler(L);
            lua_insert(L, -2);
            lua_pushvalue(L, nIndex);
            // Asks for two results, which ReadCustom takes as the global name of a class and the
            // data for its __unserialize. The message handler sits at nBase + 2, just above the
            // metatable.
            if (lua_pcall(L, 1, 2, nBase + 2) == LUA_OK)
            {
                const char* szErr = nullptr;
                if (nLevel + 1 >= nSerializeMaxLevel)
                    szErr = szErrDepth;
                else
                {
                    // Written only once the call has succeeded, so a failing __serialize leaves
                    // nothing in the buffer ahead of the plain table.
                    buf.push_back(stCustom);
                    szErr = SerializeValue(buf, L, -2, nStrTable, nLevel + 1);
                    if (!szErr)
                        szErr = SerializeValue(buf, L, -1, nStrTable, nLevel + 1);
                }
                lua_settop(L, nBase);
                return szErr;
            }
            // A failing __serialize: the table goes out plainly.
        }
        // Drops the metatable and whatever lies above it, such as a non-function field or the
        // error message.
        lua_settop(L, nBase);
    }

    // The raw length splits the table into a list part without keys and a part of key and value
    // pairs. For {10, 20, x = 1} the output is stTableBegin, stInt8 8A, stInt8 94, stTableHash,
    // the one-letter string "x", stOne, stTableEnd.
    const int64_t n = int64_t(lua_rawlen(L, nIndex));
    buf.push_back(stTableBegin);
    // The limit is tested only where a child would be written, so an empty table at the deepest
    // level still passes.
    if (n > 0 && nLevel + 1 >= nSerializeMaxLevel)
        return szErrDepth;
    for (int64_t i = 1; i <= n; ++i)
    {
        // A hole below the raw length reads as nil and goes out as stNil, which keeps the later
        // elements at their positions.
        lua_rawgeti(L, nIndex, i);
        const char* szErr = SerializeValue(buf, L, -1, nStrTable, nLevel + 1);
        lua_pop(L, 1);
        if (szErr)
            return szErr;
    }
    buf.push_back(stTableHash);
    lua_pushnil(L);
    while (lua_next(L, nIndex))
    {
        // The type test has to come first: lua_tointegerx also converts strings, so the key "1"
        // would be mistaken for list element 1 and skipped.
        if (lua_type(L, -2) == LUA_TNUMBER)
        {
            int bOk = 0;
            const int64_t k = lua_tointegerx(L, -2, &bOk);
            if (bOk && k >= 1 && k <= n)
            {
                // Already written in the list part. Only the value is popped, as lua_next needs
                // the key to go on.
                lua_pop(L, 1);
                continue;
            }
        }
        if (nLevel + 1 >= nSerializeMaxLevel)
        {
            lua_pop(L, 2);
            return szErrDepth;
        }
        const size_t nKeyStart = buf.size();
        const char* szErr = SerializeValue(buf, L, -2, nStrTable, nLevel + 1);
        // lua_next does not yield a nil key, but a game object with a boolean handle is written as
        // stNil. ReadTable rejects a nil key, so the writer stops here instead.
        if (!szErr && buf.size() == nKeyStart + 1 && buf.back() == stNil)
            szErr = szErrNilKey;
        if (!szErr)
            szErr = SerializeValue(buf, L, -1, nStrTable, nLevel + 1);
        lua_pop(L, 1);
        if (szErr)
        {
            lua_pop(L, 1);
            return szErr;
        }
    }
    buf.push_back(stTableEnd);
    return nullptr;
}

// ---- reading ---------------------------------------------------------------------------------

bool Fail(lua_State* L, int nTop)
{
    // Drops partial results, so a failed reader leaves the stack height it started with.
    lua_settop(L, nTop);
    return false;
}

bool ReadUnsigned(const uint8_t* p, size_t nSize, size_t& pos, int n, uint64_t& u)
{
    // Needs pos <= nSize, or the unsigned subtraction wraps. Comparing with the remaining bytes
    // avoids the overflow that pos + n could have.
    if (nSize - pos < size_t(n))
        return false;
    u = 0;
    for (int i = 0; i < n; ++i)
        u |= uint64_t(p[pos + i]) << (8 * i);
    pos += size_t(n);
    return true;
}

bool ReadPoint(const uint8_t* p, size_t nSize, size_t& pos, uint8_t uTag, Tamb::Point& pt)
{
    // Points are built only after the needed coordinates have been read, so pt is not changed on
    // failure.
    int64_t x = 0, y = 0, z = Tamb::nInvalidZ;
    switch (uTag)
    {
    case stPoint2D16:
        return SerializeReadInt(p, nSize, pos, 2, x) && SerializeReadInt(p, nSize, pos, 2, y) &&
               (pt = Tamb::Point(int32_t(x), int32_t(y)), true);
    case stPoint3D16:
        return SerializeReadInt(p, nSize, pos, 2, x) && SerializeReadInt(p, nSize, pos, 2, y) &&
               SerializeReadInt(p, nSize, pos, 2, z) && (pt = Tamb::Point(int32_t(x), int32_t(y), int32_t(z)), true);
    case stPoint2D32:
        return SerializeReadInt(p, nSize, pos, 4, x) && SerializeReadInt(p, nSize, pos, 4, y) &&
               (pt = Tamb::Point(int32_t(x), int32_t(y)), true);
    case stPoint3D32:
        return SerializeReadInt(p, nSize, pos, 4, x) && SerializeReadInt(p, nSize, pos, 4, y) &&
               SerializeReadInt(p, nSize, pos, 4, z) && (pt = Tamb::Point(int32_t(x), int32_t(y), int32_t(z)), true);
    case stPoint2DPacked:
    {
        uint64_t b = 0, f = 0;
        if (!ReadUnsigned(p, nSize, pos, 1, b) || !ReadUnsigned(p, nSize, pos, 4, f))
            return false;
        // Joins the single byte, the top 8 bits of x, with the top 12 bits of the word; the low 20
        // bits are y. Bytes giving b = 0x09 and f = 0xC40FFFFD yield ux = 0x09C40 and uy =
        // 0xFFFFD, so x = 40000 and y = -3.
        const uint32_t ux = uint32_t(b << 12 | f >> 20) & 0xFFFFF;
        const uint32_t uy = uint32_t(f) & 0xFFFFF;
        // Sign-extend from 20 bits.
        pt = Tamb::Point(int32_t(ux << 12) >> 12, int32_t(uy << 12) >> 12);
        return true;
    }
    default: return false;
    }
}

int l_GetUnserializeClassFunction(lua_State* L)
{
    lua_getfield(L, 1, "__unserialize");
    return 1;
}

// Tag 5: a class name, then data for the class's __unserialize.
bool ReadCustom(lua_State* L, const uint8_t* p, size_t nSize, size_t& pos, int nStrTable, int nLevel)
{
    const int nTop = lua_gettop(L);
    if (!UnserializeValue(L, p, nSize, pos, nStrTable, nLevel + 1))
        return false;
    if (lua_type(L, -1) != LUA_TSTRING)
        return Fail(L, nTop);
    // Puts the globals table below the name, so the raw lookup swaps the name for the class. A
    // name that does not lead to a table fails the read.
    lua_pushglobaltable(L);
    lua_insert(L, -2);
    if (lua_rawget(L, -2) != LUA_TTABLE)
        return Fail(L, nTop);
    // The class's own metamethods may raise: the lookup runs protected, a failure reads as a
    // missing __unserialize.
    lua_pushcfunction(L, &l_GetUnserializeClassFunction);
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK || lua_type(L, -1) != LUA_TFUNCTION)
        return Fail(L, nTop);
    // [globals, function]
    lua_remove(L, -2);
    PushErrorHandler(L);
    lua_insert(L, -2);
    // [handler, function]
    if (!UnserializeValue(L, p, nSize, pos, nStrTable, nLevel + 1))
        return Fail(L, nTop);
    // The handler is at nTop + 1, the function above it and the data on top. Removing the handler
    // afterwards leaves the single result where the value belongs.
    if (lua_pcall(L, 1, 1, nTop + 1) != LUA_OK)
        return Fail(L, nTop);
    lua_remove(L, nTop + 1);
    return true;
}

bool ReadTable(lua_State* L, const uint8_t* p, size_t nSize, size_t& pos, int nStrTable, int nLevel)
{
    const int nTop = lua_gettop(L);
    lua_createtable(L, 0, 0);
    const int nTable = nTop + 1;
    // List elements have no keys; their position is the key. The loop ends at stTableHash or at
    // the end of the data, and a successful read consumes at least one byte, so it cannot run on
    // without input.
    for (lua_Integer i = 1;; ++i)
    {
        if (pos >= nSize)
            return Fail(L, nTop);
        if (p[pos] == stTableHash)
        {
            ++pos;
            break;
        }
        if (!UnserializeValue(L, p, nSize, pos, nStrTable, nLevel + 1))
            return Fail(L, nTop);
        // Pops the element. A nil one leaves its slot empty, yet i still advances, so later
        // elements keep their indexes.
        lua_rawseti(L, nTable, i);
    }
    for (;;)
    {
        if (pos >= nSize)
            return Fail(L, nTop);
        if (p[pos] == stTableEnd)
        {
            ++pos;
            break;
        }
        // Reads the key, then the value, both one level deeper, so the depth limit applies to
        // nested keys as well.
        if (!UnserializeValue(L, p, nSize, pos, nStrTable, nLevel + 1) ||
            !UnserializeValue(L, p, nSize, pos, nStrTable, nLevel + 1))
            return Fail(L, nTop);
        // A nil or NaN key (possible through __unserialize) fails the read instead of raising
        // out of a reader of peer data.
        const int tKey = lua_type(L, -2);
        if (tKey == LUA_TNIL || (tKey == LUA_TNUMBER && !lua_isinteger(L, -2) && std::isnan(lua_tonumberx(L, -2, nullptr))))
            return Fail(L, nTop);
        lua_rawset(L, nTable);
    }
    return true;
}

} // namespace

void SerializeWriteInt(SerializeBuffer& buf, int64_t v, int n)
{
    // Flipping the top bit maps the signed range onto ascending unsigned values. For n = 2, -1000
    // has the low bytes FC18, becomes 7C18 and is stored as 18 7C; 200 becomes 80C8, stored as C8
    // 80.
    const uint64_t u = uint64_t(v) ^ (uint64_t(1) << (8 * n - 1));
    WriteUnsigned(buf, u, n);
}

bool SerializeReadInt(const uint8_t* pData, size_t nSize, size_t& pos, int n, int64_t& v)
{
    uint64_t u = 0;
    // The position test protects the subtraction in ReadUnsigned. On failure v is left as it was.
    if (pos > nSize || !ReadUnsigned(pData, nSize, pos, n, u))
        return false;
    const int nBits = 8 * n;
    // Undoes the flip of SerializeWriteInt: stored 7C18 becomes FC18 again.
    u ^= uint64_t(1) << (nBits - 1);
    // Sign-extend the n-byte two's-complement value.
    if (nBits < 64)
    {
        const uint64_t uSign = uint64_t(1) << (nBits - 1);
        // Flipping the sign bit and subtracting it spreads it upwards: FC18 gives 7C18 - 8000,
        // which is -1000. Eight-byte values already fill the word and skip this.
        u = (u ^ uSign) - uSign;
    }
    v = int64_t(u);
    return true;
}

void SerializePoint(SerializeBuffer& buf, const Tamb::Point& pt)
{
    auto fits16 = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    auto fits20 = [](int32_t v) { return v >= -524288 && v <= 524287; };
    if (pt.Is3D())
    {
        // One width serves all three coordinates, so a single large one makes the whole point
        // 32-bit. There is no packed form for 3D points.
        const bool b16 = fits16(pt.x) && fits16(pt.y) && fits16(pt.z);
        buf.push_back(b16 ? stPoint3D16 : stPoint3D32);
        SerializeWriteInt(buf, pt.x, b16 ? 2 : 4);
        SerializeWriteInt(buf, pt.y, b16 ? 2 : 4);
        SerializeWriteInt(buf, pt.z, b16 ? 2 : 4);
    }
    else if (fits16(pt.x) && fits16(pt.y))
    {
        buf.push_back(stPoint2D16);
        SerializeWriteInt(buf, pt.x, 2);
        SerializeWriteInt(buf, pt.y, 2);
    }
    else if (fits20(pt.x) && fits20(pt.y))
    {
        // Two 20-bit coordinates fit in five bytes, against eight for the 32-bit form. x = 40000
        // and y = -3 give ux = 0x09C40 and uy = 0xFFFFD: the byte 09, then the word 0xC40FFFFD,
        // low byte first.
        const uint32_t ux = uint32_t(pt.x) & 0xFFFFF;
        const uint32_t uy = uint32_t(pt.y) & 0xFFFFF;
        buf.push_back(stPoint2DPacked);
        buf.push_back(uint8_t(ux >> 12));
        WriteUnsigned(buf, (ux & 0xFFF) << 20 | uy, 4);
    }
    else
    {
        buf.push_back(stPoint2D32);
        SerializeWriteInt(buf, pt.x, 4);
        SerializeWriteInt(buf, pt.y, 4);
    }
}

size_t SerializeStringHead(uint8_t* pHead, size_t n)
{
    // pHead must have room for 3 bytes. Up to 29 bytes the length is part of the tag itself; a
    // length of 300 gives stString16, 2C, 01.
    if (n <= 29)
    {
        pHead[0] = uint8_t(stShortString + n);
        return 1;
    }
    if (n <= 0xFF)
    {
        pHead[0] = stString8;
        pHead[1] = uint8_t(n);
        return 2;
    }
    if (n <= 0xFFFF)
    {
        pHead[0] = stString16;
        pHead[1] = uint8_t(n);
        pHead[2] = uint8_t(n >> 8);
        return 3;
    }
    // Zero tells the caller that the length needs the 32-bit form, which does not fit this head.
    return 0;
}

void SerializeString(SerializeBuffer& buf, const char* s, size_t n)
{
    uint8_t head[3];
    const size_t nHead = SerializeStringHead(head, n);
    if (nHead == 0)
    {
        WriteBytes(buf, s, n, stString8);
        return;
    }
    buf.insert(buf.end(), head, head + nHead);
    buf.insert(buf.end(), reinterpret_cast<const uint8_t*>(s), reinterpret_cast<const uint8_t*>(s) + n);
}

const char* SerializeValue(SerializeBuffer& buf, lua_State* L, int nIndex, int nStrTable, int nLevel)
{
    // Made absolute because the code below pushes values, which would shift a negative index.
    nIndex = lua_absindex(L, nIndex);
    const int t = lua_type(L, nIndex);
    switch (t)
    {
    case LUA_TNIL: buf.push_back(stNil); return nullptr;
    case LUA_TBOOLEAN: buf.push_back(lua_toboolean(L, nIndex) ? stTrue : stFalse); return nullptr;
    case LUA_TNUMBER: WriteInteger(buf, ToInteger(L, nIndex)); return nullptr;
    case LUA_TSTRING:
    {
        size_t n = 0;
        const char* s = lua_tolstring(L, nIndex, &n);
        if (n == 0)
        {
            buf.push_back(stShortString);
            return nullptr;
        }
        if (nStrTable)
        {
            // The writer looks the string up as a key and expects its number, while ReadOneValue
            // looks the number up and expects the string, so the table, or the pair of tables,
            // must hold both directions consistently.
            lua_pushvalue(L, nIndex);
            lua_rawget(L, nStrTable);
            const int64_t k = ToInteger(L, -1);
            lua_pop(L, 1);
            // Just these numbers fit the one-byte index tags. A string that is missing from the
            // table, or has another number, is written out in full.
            if (k >= 1 && k <= 154)
            {
                buf.push_back(uint8_t(stStringIndex + k));
                return nullptr;
            }
        }
        SerializeString(buf, s, n);
        return nullptr;
    }
    case LUA_TLIGHTUSERDATA:
        // Only null travels: another pointer means nothing in another process, and reading one
        // back would hand engine functions an address taken from data.
        if (lua_touserdata(L, nIndex))
            return szErrLightUserData;
        buf.push_back(stLightUserData);
        SerializeWriteInt(buf, 0, 4);
        return nullptr;
    case LUA_TUSERDATA: return SerializeUserData(buf, L, nIndex);
    case LUA_TTABLE: return SerializeTable(buf, L, nIndex, nStrTable, nLevel);
    default:
        KESH_LOG(g_LogDebug, "trying to serialize a value of type %d (%s)", t, lua_typename(L, t));
        return szErrInvalidType;
    }
}

namespace {

// UnserializeValue's body; may leave pos anywhere when it fails.
bool ReadOneValue(lua_State* L, const uint8_t* p, size_t nSize, size_t& pos, int nStrTable, int nLevel)
{
    // lua_checkstack reports a full stack instead of raising, and the level test bounds recursion
    // on deeply nested data.
    if (!p || pos >= nSize || nLevel >= nUnserializeMaxLevel || !lua_checkstack(L, 4))
        return false;
    // Past this point pos no longer marks the start of the value; UnserializeValue puts it back
    // after a failure.
    const uint8_t uTag = p[pos++];
    int64_t v = 0;
    switch (uTag)
    {
    case stNil: lua_pushnil(L); return true;
    case stTrue: lua_pushboolean(L, 1); return true;
    case stFalse: lua_pushboolean(L, 0); return true;
    case stLightUserData:
    {
        const size_t nAt = pos;
        if (!SerializeReadInt(p, nSize, pos, 4, v))
            return false;
        if (v != 0)
        {
            KESH_LOG(g_LogDebug, "Unknown serialize type %d at pos %d", int(uTag), int(nAt));
            return false;
        }
        lua_pushlightuserdata(L, nullptr);
        return true;
    }
    case stCustom: return ReadCustom(L, p, nSize, pos, nStrTable, nLevel);
    case stInt8:
    case stInt16:
    case stInt24:
    case stInt32:
        // The width comes from the tag's distance to stInt8, so stInt16 gives 2. The four tags
        // must stay consecutive and in this order.
        if (!SerializeReadInt(p, nSize, pos, uTag - stInt8 + 1, v))
            return false;
        lua_pushinteger(L, v);
        return true;
    case stZero: lua_pushinteger(L, 0); return true;
    case stOne: lua_pushinteger(L, 1); return true;
    case stMinusOne: lua_pushinteger(L, -1); return true;
    case stInt48:
    case stInt64:
        if (!SerializeReadInt(p, nSize, pos, uTag == stInt48 ? 6 : 8, v))
            return false;
        lua_pushinteger(L, v);
        return true;
    case stString8:
    case stString16:
    case stString32:
    case stPStr8:
    case stPStr16:
    case stPStr32:
    {
        const int nWidth = (uTag == stString8 || uTag == stPStr8) ? 1 : (uTag == stString16 || uTag == stPStr16) ? 2 : 4;
        uint64_t n = 0;
        if (nWidth == 4)
        {
            // The 32-bit length was written with the top bit flipped, so it is read the same way,
            // and a negative one is refused. The shorter lengths are plain unsigned values.
            if (!SerializeReadInt(p, nSize, pos, 4, v) || v < 0)
                return false;
            n = uint64_t(v);
        }
        else if (!ReadUnsigned(p, nSize, pos, nWidth, n))
            return false;
        // The length comes from the data, so it is held against the remaining bytes before a
        // string or buffer of that size is created.
        if (nSize - pos < n)
            return false;
        const char* s = reinterpret_cast<const char*>(p + pos);
        pos += size_t(n);
        if (uTag >= stPStr8)
            LuaPushNewPStr(L, s, int64_t(n), 0, false);
        else
            lua_pushlstring(L, s, size_t(n));
        return true;
    }
    case stTableBegin:
        // ReadTable keeps the table, a key and a value on the stack and calls back in here, so
        // more room is reserved than for a plain value.
        if (!lua_checkstack(L, 8))
            return false;
        return ReadTable(L, p, nSize, pos, nStrTable, nLevel);
    case stPoint2D16:
    case stPoint3D16:
    case stPoint2D32:
    case stPoint3D32:
    case stPoint2DPacked:
    {
        Tamb::Point pt;
        if (!ReadPoint(p, nSize, pos, uTag, pt))
            return false;
        LuaNewPoint(L, pt);
        return true;
    }
    case stBox:
    {
        const int nTop = lua_gettop(L);
        if (!UnserializeValue(L, p, nSize, pos, nStrTable, nLevel + 1) ||
            !UnserializeValue(L, p, nSize, pos, nStrTable, nLevel + 1))
            return Fail(L, nTop);
        // The two corners were read as ordinary values, so their types are tested here; any point
        // form will do, and the corners may differ in form.
        const auto* a = static_cast<Tamb::Point*>(LuaTestUserData(L, -2, g_nPointMetaRef));
        const auto* b = static_cast<Tamb::Point*>(LuaTestUserData(L, -1, g_nPointMetaRef));
        if (!a || !b)
            return Fail(L, nTop);
        // Copies the corners before settop removes the userdata they live in.
        const Tamb::Box box(*a, *b);
        lua_settop(L, nTop);
        LuaNewBox(L, box);
        return true;
    }
    case stObject16:
    case stObject32:
        if (!SerializeReadInt(p, nSize, pos, uTag == stObject16 ? 2 : 4, v))
            return false;
        // An unknown handle pushes nil and still counts as a successful read.
        PushObjectByHandle(L, v);
        return true;
    case stInvalid:
        KESH_LOG(g_LogDebug, "Trying to unserialize an invalid type at pos %d!", int(pos));
        return false;
    default:
        if (uTag >= stShortString && uTag < stShortString + 30)
        {
            const size_t n = uTag - stShortString;
            if (nSize - pos < n)
                return false;
            lua_pushlstring(L, reinterpret_cast<const char*>(p + pos), n);
            pos += n;
            return true;
        }
        if (uTag > stStringIndex && uTag < 255)
        {
            if (nStrTable)
            {
                // Entries of the reader's table may be strings or numbers. Anything else, or
                // having no table at all, fails the read.
                const int t = lua_rawgeti(L, nStrTable, uTag - stStringIndex);
                if (t == LUA_TNUMBER || t == LUA_TSTRING)
                    return true;
                lua_pop(L, 1);
            }
            KESH_LOG(g_LogDebug, "Failed to unserialize a string serialized as index %d at pos %d", uTag - stStringIndex,
                     int(pos));
            return false;
        }
        KESH_LOG(g_LogDebug, "Unknown serialize type %d at pos %d", int(uTag), int(pos));
        return false;
    }
}

} // namespace

bool UnserializeValue(lua_State* L, const uint8_t* p, size_t nSize, size_t& pos, int nStrTable, int nLevel)
{
    // A failed read leaves the position on the value it could not read: a caller that checks
    // where reading stopped (a frame must end exactly at its last value) must not find the
    // position moved past broken bytes onto the end.
    const size_t nStart = pos;
    if (ReadOneValue(L, p, nSize, pos, nStrTable, nLevel))
        return true;
    pos = nStart;
    return false;
}

bool UnserializeName(lua_State* L, const uint8_t* p, size_t nSize, size_t& pos, int nStrTable, const char*& szName,
                     size_t& nName)
{
    szName = nullptr;
    nName = 0;
    // The checks and their order are ReadOneValue's (the stack check may grow the stack).
    if (p && pos < nSize && p[pos] > stShortString && p[pos] < stShortString + 30)
    {
        if (!lua_checkstack(L, 4))
            return false;
        const size_t n = p[pos] - stShortString;
        // pos < nSize holds here, so taking off the tag byte cannot wrap. pos is advanced only on
        // success.
        if (nSize - pos - 1 < n)
            return false;
        szName = lua_pushlstringcached(L, reinterpret_cast<const char*>(p + pos + 1), n);
        nName = n;
        pos += 1 + n;
        return true;
    }
    return UnserializeValue(L, p, nSize, pos, nStrTable, 0);
}

int UnserializeAll(lua_State* L, const void* pData, size_t nSize, int nStrTable)
{
    if (!pData || nSize == 0)
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    size_t pos = 0;
    int n = 0;
    // Stops at the first unreadable value and keeps those before it. The count equals the values
    // pushed, so it can serve directly as a Lua function's result count.
    while (pos < nSize && UnserializeValue(L, p, nSize, pos, nStrTable, 0))
        ++n;
    return n;
}

void PushObjectByHandle(lua_State* L, int64_t nHandle)
{
    const int t = RawGetGlobal(L, "HandleToObject");
    // Pushes exactly one value on either path, which lua_remove then slides over HandleToObject.
    // lua_geti may run a metamethod of that table or userdata.
    if (t == LUA_TTABLE || t == LUA_TUSERDATA)
        lua_geti(L, -1, nHandle);
    else
        lua_pushnil(L);
    lua_remove(L, -2);
    if (lua_type(L, -1) == LUA_TNIL)
        KESH_LOG(g_LogDebug, "Missing object with handle %d", int(nHandle));
}

int SerializeArgs(lua_State* L, bool bCompress, bool bStrTable)
{
    // The outermost call writes into the buffer kept between calls; a call made from inside a
    // __serialize gets a buffer of its own, so it cannot empty the outer call's output.
    static SerializeBuffer s_Shared;
    // The depth and the shared buffer are plain statics, so calls must not run on two threads at
    // once.
    static int s_nDepth = 0;
    SerializeBuffer local;
    SerializeBuffer& buf = s_nDepth == 0 ? s_Shared : local;
    struct DepthGuard
    {
        SerializeBuffer& buf;
        bool bShared;
        DepthGuard(SerializeBuffer& b, bool bS) : buf(b), bShared(bS) { ++s_nDepth; }
        ~DepthGuard()
        {
            --s_nDepth;
            // Clearing keeps the capacity, so an unusually large result would hold its memory from
            // then on. Above 2048 bytes the storage is swapped away and a small block reserved.
            if (bShared && buf.capacity() > 2048)
            {
                SerializeBuffer().swap(buf);
                buf.reserve(2048);
            }
        }
    } guard(buf, &buf == &s_Shared);
    buf.clear();

    const int nTop = lua_gettop(L);
    // With bStrTable the first argument is not serialized, even when it is no table; strings then
    // go out in full.
    const int nStrTable = bStrTable && lua_type(L, 1) == LUA_TTABLE ? 1 : 0;
    for (int i = bStrTable ? 2 : 1; i <= nTop; ++i)
    {
        if (const char* szErr = SerializeValue(buf, L, i, nStrTable, 0))
        {
            // Returns false and the text. What was written so far stays behind in the buffer, and
            // the next call clears it.
            lua_pushboolean(L, 0);
            lua_pushstring(L, szErr);
            return 2;
        }
    }
    // No values give an empty string, uncompressed even when bCompress is set. UnserializeArg
    // turns empty data back into no results.
    if (buf.empty())
    {
        lua_pushstring(L, "");
        return 1;
    }
    if (bCompress)
        return PushCompressed(L, buf.data(), buf.size(), false);
    lua_pushlstring(L, reinterpret_cast<const char*>(buf.data()), buf.size());
    return 1;
}

namespace {

// A string's or pstr's bytes; null for anything else (a pstr without a buffer gives null).
const uint8_t* DataArg(lua_State* L, int nIndex, size_t& n)
{
    if (lua_type(L, nIndex) == LUA_TSTRING)
        return reinterpret_cast<const uint8_t*>(lua_tolstring(L, nIndex, &n));
    // The bytes still belong to the pstr, so the pointer holds only until that changes.
    if (const LuaPStr* p = lua_topstr(L, nIndex))
    {
        n = size_t(p->m_nLength);
        return reinterpret_cast<const uint8_t*>(p->m_pData);
    }
    return nullptr;
}

int UnserializeArg(lua_State* L, int nData, int nStrTable)
{
    size_t n = 0;
    const uint8_t* p = DataArg(L, nData, n);
    if (!p || n == 0)
        return 0;
    // A pstr may be changed by an __unserialize: read from a copy.
    if (lua_type(L, nData) != LUA_TSTRING)
    {
        // The copy takes over the argument's slot. Lua keeps strings on the stack alive, so p
        // stays valid while values are pushed above it.
        lua_pushlstring(L, reinterpret_cast<const char*>(p), n);
        lua_replace(L, nData);
        p = reinterpret_cast<const uint8_t*>(lua_tolstring(L, nData, &n));
    }
    return UnserializeAll(L, p, n, nStrTable);
}

int l_Serialize(lua_State* L) { return SerializeArgs(L, false, false); }
int l_SerializeStr(lua_State* L) { return SerializeArgs(L, false, true); }
int l_SerializeAndCompress(lua_State* L) { return SerializeArgs(L, true, false); }
int l_Unserialize(lua_State* L) { return UnserializeArg(L, 1, 0); }
// The string table comes first and the data second, matching the argument order of l_SerializeStr.
// A first argument that is no table means that index tags cannot be read.
int l_UnserializeStr(lua_State* L) { return UnserializeArg(L, 2, lua_type(L, 1) == LUA_TTABLE ? 1 : 0); }

int l_GetMissingObjectHandles(lua_State* L)
{
    lua_createtable(L, 0, 0);
    return 1;
}

} // namespace

void RegisterSerializeFunctions(lua_State* L)
{
    static const luaL_Reg s_Functions[] = {
        {"Serialize", &l_Serialize},
        {"SerializeAndCompress", &l_SerializeAndCompress},
        {"Unserialize", &l_Unserialize},
        {"SerializeStr", &l_SerializeStr},
        {"UnserializeStr", &l_UnserializeStr},
        {"GetMissingObjectHandles", &l_GetMissingObjectHandles},
        {"CalculateHash", &CalculateHash},
        {"Compress", &l_Compress},
        {"CompressPstr", &l_CompressPstr},
        {"Decompress", &l_Decompress},
        {"DecompressPstr", &l_DecompressPstr},
        {"DecompressAndUnserialize", &l_DecompressAndUnserialize},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, nullptr, s_Functions);
}

} // namespace Kesh
