// pstr: the engine's mutable byte string for scripts, a full userdata with the metatable
// "LuaPStr" (registry reference Kesh::g_nPStrMetaRef). Scripts build large texts in it without
// a new string per step; it also serves as a raw byte and int32 buffer. The record lives with
// the script core, which reads and makes pstrs; its script library is data/luaPStrLib.h.
//
// Sizes are int32: a length or capacity above nPStrMaxSize cannot be had, and every operation
// computes the size it needs in 64 bits and refuses it beyond that limit. Buffers come from the
// script state's allocator (counted in the collector's debt); an allocation that fails raises
// the script memory error.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace Kesh {

inline constexpr int64_t nPStrMaxSize = INT32_MAX;

struct LuaPStr
{
    int32_t m_nLength;     // bytes in use
    int32_t m_nAllocSize;  // capacity; the buffer is null while it is 0
    char* m_pData;         // not NUL-terminated, but always one spare byte past the capacity
    bool m_bInt32;         // integers are appended as 32-bit

    // Capacity at least n: the larger of n and twice the capacity, exactly n when the larger
    // allocation fails. False when n is above nPStrMaxSize. Bytes past the old capacity are 0.
    bool Reserve(lua_State* L, int64_t n);
    // Capacity exactly n (0 frees the buffer); the length is cut to at most n. False when n is
    // negative or above nPStrMaxSize.
    bool Realloc(lua_State* L, int64_t n);
    // Appends the bytes (which may lie in this pstr's own buffer); false, and nothing appended,
    // when the result would be above nPStrMaxSize.
    bool Append(lua_State* L, const void* pData, int64_t nCount);
    // Appends the integer in decimal: its low 32 bits when m_bInt32 is set.
    bool AppendInt(lua_State* L, int64_t nValue);
};

// The capacity Reserve asks for first (before it falls back to exactly nWanted).
int64_t PStrGrowCapacity(int64_t nCapacity, int64_t nWanted);

// [-0, +1, m] A new pstr holding a copy of the bytes (a negative length: up to the NUL) with a
// capacity of at least max(length, nMinCapacity); returns its record. Raises a script error
// when either size is above nPStrMaxSize.
LuaPStr* LuaPushNewPStr(lua_State* L, const void* pData, int64_t nLength, int64_t nMinCapacity = 0,
                        bool bInt32 = false);

} // namespace Kesh

// [-0, +0, -] The record of the pstr at the index, or null.
Kesh::LuaPStr* lua_topstr(lua_State* L, int nIndex);
