// pstr: the engine's mutable byte string for scripts, a full userdata with the metatable
// "LuaPStr" (registry reference Kesh::g_nPStrMetaRef).
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace Kesh {

struct LuaPStr
{
    int32_t m_nLength;     // bytes in use
    int32_t m_nAllocSize;  // capacity; the buffer is null while it is 0
    char* m_pData;         // not NUL-terminated
    bool m_bInt32;         // integers are appended as 32-bit
};

// [-0, +0, m] Creates the "LuaPStr" metatable and keeps its reference in g_nPStrMetaRef.
void RegisterPStr(lua_State* L);
// [-0, +1, m] A new pstr holding a copy of the bytes (a negative length: up to the NUL) with a
// capacity of at least max(length, nMinCapacity); returns its record.
LuaPStr* LuaPushNewPStr(lua_State* L, const void* pData, int64_t nLength, int64_t nMinCapacity = 0,
                        bool bInt32 = false);

} // namespace Kesh

// [-0, +0, -] The record of the pstr at the index, or null.
Kesh::LuaPStr* lua_topstr(lua_State* L, int nIndex);
