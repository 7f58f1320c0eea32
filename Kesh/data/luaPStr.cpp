/*
 * Creates, fills and frees the pstr record: a userdata whose separate byte buffer comes from the
 * Lua allocator. LuaPushNewPStr tags each record with the metatable reference that RegisterPStr
 * stores, so registration has to run first. The collector later hands the record to l_PStrGC,
 * which releases the buffer.
 */
#include "data/luaPStr.h"

#include <cstring>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lvGC.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

// Buffers hold one byte past the capacity, so a terminator can always follow the bytes in use
// (text readers hand pstr data to code that reads up to a NUL).
char* ReallocBuffer(lua_State* L, char* p, int32_t nOldCapacity, int64_t nNewCapacity)
{
    // The old size counts the extra byte as well, so it matches the size requested earlier:
    // capacity 10 is 11 bytes. A new capacity of 0 asks for 0 bytes, which releases the buffer.
    const size_t nOld = p ? size_t(nOldCapacity) + 1 : 0;
    const size_t nNew = nNewCapacity > 0 ? size_t(nNewCapacity) + 1 : 0;
    return static_cast<char*>(lua_mem_realloc(L, p, nOld, nNew)); // raises on failure
}

int l_PStrGC(lua_State* L)
{
    if (LuaPStr* p = lua_topstr(L, 1))
    {
        ReallocBuffer(L, p->m_pData, p->m_nAllocSize, 0);
        p->m_pData = nullptr;
        p->m_nLength = p->m_nAllocSize = 0;
    }
    return 0;
}

} // namespace

void RegisterPStr(lua_State* L)
{
    static const luaL_Reg s_Meta[] = {
        {"__gc", &l_PStrGC},
        {nullptr, nullptr},
    };
    g_nPStrMetaRef = LuaNewMetatable(L, "LuaPStr", s_Meta);
}

LuaPStr* LuaPushNewPStr(lua_State* L, const void* pData, int64_t nLength, int64_t nMinCapacity, bool bInt32)
{
    if (nLength < 0)
        nLength = pData ? int64_t(std::strlen(static_cast<const char*>(pData))) : 0;
    if (nLength > INT32_MAX)
        luaL_error(L, "pstr too long");
    const int64_t nCapacity = nMinCapacity > nLength ? (nMinCapacity > INT32_MAX ? INT32_MAX : nMinCapacity) : nLength;
    // The record is on the stack and emptied before the buffer is requested, so an allocation
    // error leaves the collector a null buffer and zero capacity.
    LuaPStr* p = static_cast<LuaPStr*>(LuaNewUserData(L, sizeof(LuaPStr), g_nPStrMetaRef));
    *p = LuaPStr{0, 0, nullptr, bInt32};
    if (nCapacity > 0)
    {
        p->m_pData = ReallocBuffer(L, nullptr, 0, nCapacity);
        p->m_nAllocSize = int32_t(nCapacity);
        if (nLength)
            std::memcpy(p->m_pData, pData, size_t(nLength));
        p->m_nLength = int32_t(nLength);
    }
    return p;
}

} // namespace Kesh

Kesh::LuaPStr* lua_topstr(lua_State* L, int nIndex)
{
    return static_cast<Kesh::LuaPStr*>(Kesh::LuaTestUserData(L, nIndex, Kesh::g_nPStrMetaRef));
}
