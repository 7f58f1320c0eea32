#include "script/luaPStr.h"

#include <cstring>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lvGC.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

// Buffers hold one byte past the capacity, so a terminator can always follow the bytes in use
// (text readers hand pstr data to code that reads up to a NUL).
size_t BufferBytes(int64_t nCapacity)
{
    return nCapacity > 0 ? size_t(nCapacity) + 1 : 0;
}

// Through the state's allocator, raising the memory error on failure.
char* ReallocBuffer(lua_State* L, char* p, int32_t nOldCapacity, int64_t nNewCapacity)
{
    return static_cast<char*>(lua_mem_realloc(L, p, p ? BufferBytes(nOldCapacity) : 0, BufferBytes(nNewCapacity)));
}

// The same without raising: null when the allocator has no room (the old block stays).
char* TryReallocBuffer(lua_State* L, char* p, int32_t nOldCapacity, int64_t nNewCapacity)
{
    lua_GlobalState* g = G(L);
    const size_t nOld = p ? BufferBytes(nOldCapacity) : 0;
    const size_t nNew = BufferBytes(nNewCapacity);
    void* pNew = (*g->frealloc)(g->ud, p, nOld, nNew);
    if (pNew)
        g->GCdebt += int64_t(nNew) - int64_t(nOld);
    return static_cast<char*>(pNew);
}

// Zeroes what growth added, spare byte included: nothing past the length is left uninitialised.
void SetCapacity(LuaPStr* p, char* pNew, int64_t nCapacity)
{
    if (nCapacity > p->m_nAllocSize)
        std::memset(pNew + p->m_nAllocSize, 0, size_t(nCapacity - p->m_nAllocSize) + 1);
    p->m_pData = pNew;
    p->m_nAllocSize = int32_t(nCapacity);
}

// The decimal text of the integer into the end of the buffer; returns its start.
char* FormatInt(char (&buf)[24], int64_t n)
{
    char* s = buf + sizeof(buf);
    uint64_t u = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
    do
    {
        *--s = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (n < 0)
        *--s = '-';
    return s;
}

} // namespace

// ---- record ----------------------------------------------------------------------------------

int64_t PStrGrowCapacity(int64_t nCapacity, int64_t nWanted)
{
    int64_t nDouble = nCapacity * 2;
    if (nDouble > nPStrMaxSize)
        nDouble = nPStrMaxSize;
    return nWanted > nDouble ? nWanted : nDouble;
}

bool LuaPStr::Reserve(lua_State* L, int64_t n)
{
    if (n <= m_nAllocSize)
        return true;
    if (n > nPStrMaxSize)
        return false;
    const int64_t nGrow = PStrGrowCapacity(m_nAllocSize, n);
    char* pNew = nGrow > n ? TryReallocBuffer(L, m_pData, m_nAllocSize, nGrow) : nullptr;
    if (pNew)
        SetCapacity(this, pNew, nGrow);
    else
        SetCapacity(this, ReallocBuffer(L, m_pData, m_nAllocSize, n), n);
    return true;
}

bool LuaPStr::Realloc(lua_State* L, int64_t n)
{
    if (n < 0 || n > nPStrMaxSize)
        return false;
    if (n == 0)
    {
        ReallocBuffer(L, m_pData, m_nAllocSize, 0);
        m_pData = nullptr;
        m_nAllocSize = m_nLength = 0;
        return true;
    }
    char* pNew = ReallocBuffer(L, m_pData, m_nAllocSize, n);
    if (n < m_nAllocSize)
        m_nAllocSize = int32_t(n);
    SetCapacity(this, pNew, n);
    if (m_nLength > n)
        m_nLength = int32_t(n);
    return true;
}

bool LuaPStr::Append(lua_State* L, const void* pData, int64_t nCount)
{
    if (nCount <= 0)
        return nCount == 0;
    const int64_t nNew = int64_t(m_nLength) + nCount;
    if (nNew > m_nAllocSize)
    {
        if (nNew > nPStrMaxSize)
            return false;
        // The bytes may be this pstr's own: keep their place as an offset.
        const char* p = static_cast<const char*>(pData);
        const bool bSelf = m_pData && p >= m_pData && p <= m_pData + m_nAllocSize;
        const ptrdiff_t nOffset = bSelf ? p - m_pData : 0;
        Reserve(L, nNew);
        if (bSelf)
            pData = m_pData + nOffset;
    }
    std::memmove(m_pData + m_nLength, pData, size_t(nCount));
    m_nLength = int32_t(nNew);
    return true;
}

bool LuaPStr::AppendInt(lua_State* L, int64_t nValue)
{
    if (m_bInt32)
        nValue = int32_t(uint32_t(uint64_t(nValue)));
    char buf[24];
    const char* s = FormatInt(buf, nValue);
    return Append(L, s, int64_t(buf + sizeof(buf) - s));
}

LuaPStr* LuaPushNewPStr(lua_State* L, const void* pData, int64_t nLength, int64_t nMinCapacity, bool bInt32)
{
    if (nLength < 0)
        nLength = pData ? int64_t(std::strlen(static_cast<const char*>(pData))) : 0;
    if (nLength > nPStrMaxSize || nMinCapacity > nPStrMaxSize)
        luaL_error(L, "pstr too long");
    const int64_t nCapacity = nMinCapacity > nLength ? nMinCapacity : nLength;
    LuaPStr* p = static_cast<LuaPStr*>(LuaNewUserData(L, sizeof(LuaPStr), g_nPStrMetaRef));
    *p = LuaPStr{0, 0, nullptr, bInt32};
    if (nCapacity > 0)
    {
        char* pNew = ReallocBuffer(L, nullptr, 0, nCapacity);
        if (nLength)
            std::memcpy(pNew, pData, size_t(nLength));
        std::memset(pNew + nLength, 0, size_t(nCapacity - nLength) + 1);
        p->m_pData = pNew;
        p->m_nAllocSize = int32_t(nCapacity);
        p->m_nLength = int32_t(nLength);
    }
    return p;
}

} // namespace Kesh

Kesh::LuaPStr* lua_topstr(lua_State* L, int nIndex)
{
    return static_cast<Kesh::LuaPStr*>(Kesh::LuaTestUserData(L, nIndex, Kesh::g_nPStrMetaRef));
}
