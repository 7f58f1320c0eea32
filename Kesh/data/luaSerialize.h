// The binary value serializer: script values as a tagged little-endian byte stream and back.
// Scripts use Serialize / Unserialize and their string-table and compressing forms; the socket
// protocol frames its payloads with SerializeValue and UnserializeValue directly.
//
// A stream is the plain concatenation of encoded values. Integers take the narrowest of six
// biased widths, strings of up to 29 bytes and string-table indexes cost one tag byte, game
// objects travel as their handles, and tables may hand their encoding to "__serialize".
// Everything here runs on the game thread with the script state. Stack effects as in
// script/luaRegister.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct lua_State;

namespace Tamb {
struct Point;
}

namespace Kesh {

enum SerializeTag : uint8_t
{
    stInvalid = 0,
    stNil = 1,
    stTrue = 2,
    stFalse = 3,
    stLightUserData = 4,
    stCustom = 5,
    stInt8 = 10,
    stInt16 = 11,
    stInt24 = 12,
    stInt32 = 13,
    stZero = 15,
    stOne = 16,
    stMinusOne = 17,
    stInt48 = 18,
    stInt64 = 19,
    stString8 = 21,
    stString16 = 22,
    stString32 = 23,
    stTableBegin = 30,
    stTableHash = 31,
    stTableEnd = 32,
    stPoint2D16 = 40,
    stPoint3D16 = 41,
    stPoint2D32 = 42,
    stPoint3D32 = 43,
    stPoint2DPacked = 44,
    stBox = 45,
    stPStr8 = 50,
    stPStr16 = 51,
    stPStr32 = 52,
    stShortString = 60, // 60 + length, lengths 0 to 29
    stObject16 = 90,
    stObject32 = 91,
    stStringIndex = 100, // 100 + index, indexes 1 to 154
};

using SerializeBuffer = std::vector<uint8_t>;

// The writer never writes a value at this level or deeper ("Maximum table depth reached!").
inline constexpr int nSerializeMaxLevel = 8;
// The reader refuses data nested deeper than this (peer data must not recurse without bound).
inline constexpr int nUnserializeMaxLevel = 64;

// [-0, +0, e] Appends the encoding of the value at nIndex (negative: relative to the top).
// nStrTable is the absolute index of the string table, or 0. Null on success, else the error
// text; the buffer then holds a partial encoding that the caller discards. Script errors of
// metamethods ("class" lookups, __serialize itself is called protected) propagate.
const char* SerializeValue(SerializeBuffer& buf, lua_State* L, int nIndex, int nStrTable, int nLevel);

// The encoding SerializeValue gives a string outside a string table.
void SerializeString(SerializeBuffer& buf, const char* s, size_t n);
// Its tag and length for a string of n bytes up to 0xFFFF, written to pHead (3 bytes at most):
// their count, or 0 for a longer string.
size_t SerializeStringHead(uint8_t* pHead, size_t n);

// [-0, +1 or +0, e] Reads one value at pos, pushes it and moves pos past it; false, with
// nothing pushed and pos where it was, when the value cannot be read. nLevel is 0 for a
// top-level value.
bool UnserializeValue(lua_State* L, const uint8_t* pData, size_t nSize, size_t& pos, int nStrTable,
                      int nLevel = 0);
// [-0, +1 or +0, e] UnserializeValue for a top-level value, a short string pushed through the
// state's string cache (lua_pushlstringcached): for a name read from the same place of a buffer
// again and again, as a socket frame's method name is. szName and nName give that string's
// bytes; null for any other value (which may still be a string).
bool UnserializeName(lua_State* L, const uint8_t* pData, size_t nSize, size_t& pos, int nStrTable,
                     const char*& szName, size_t& nName);
// [-0, +n, e] Reads values from the start while bytes remain and the reads succeed; returns
// how many were pushed.
int UnserializeAll(lua_State* L, const void* pData, size_t nSize, int nStrTable);

// [-0, +1 or +2, e] The body of Serialize, SerializeStr and SerializeAndCompress.
int SerializeArgs(lua_State* L, bool bCompress, bool bStrTable);

// v as an n-byte biased integer (n = 1, 2, 3, 4, 6 or 8).
void SerializeWriteInt(SerializeBuffer& buf, int64_t v, int n);
// The reading twin; false when n bytes do not remain.
bool SerializeReadInt(const uint8_t* pData, size_t nSize, size_t& pos, int n, int64_t& v);
// A point in the shortest of the tags 40 to 44.
void SerializePoint(SerializeBuffer& buf, const Tamb::Point& pt);
// [-0, +1, e] HandleToObject[handle], or nil.
void PushObjectByHandle(lua_State* L, int64_t nHandle);

// [-0, +0, m] Serialize, SerializeAndCompress, Unserialize, SerializeStr, UnserializeStr,
// GetMissingObjectHandles, CalculateHash, Compress, CompressPstr, Decompress, DecompressPstr
// and DecompressAndUnserialize, into the globals table.
void RegisterSerializeFunctions(lua_State* L);

// The script value hash of CalculateHash.
int CalculateHash(lua_State* L);

} // namespace Kesh
