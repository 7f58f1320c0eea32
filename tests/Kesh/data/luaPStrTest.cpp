// The pstr record from native code: creation, growth, the size limit and memory accounting.
#include "luaStateFixture.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "Kesh/script/luaPStr.h"
#include "Kesh/script/luaState.h"
#include "lua/lua.h"
#include "lua/lvState.h"

namespace {

using Kesh::LuaPStr;

TEST(PStrGrowth, DoublingStopsAtTheSizeLimit)
{
    struct Case
    {
        int64_t nCapacity, nWanted, nExpected;
    };
    const Case cases[] = {
        {0, 5, 5},
        {10, 11, 20},
        {10, 50, 50},
        {0x40000000, 0x40000001, INT32_MAX},          // twice would be 2^31
        {0x60000000, 0x60000001, INT32_MAX},          // twice would wrap in 32 bits
        {INT32_MAX - 1, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Kesh::PStrGrowCapacity(c.nCapacity, c.nWanted), c.nExpected) << c.nCapacity << " " << c.nWanted;
}

class PStrNative : public LuaStateTest
{
protected:
    std::vector<std::string> Reports()
    {
        std::vector<std::string> v = TakeLuaErrors();
        for (std::string& s : v)
            s = s.substr(std::strlen("[LUA ERROR] "), s.find('\n') - std::strlen("[LUA ERROR] "));
        return v;
    }
};

TEST_F(PStrNative, NewPStrCopiesAndZeroesTheRest)
{
    LuaPStr* p = Kesh::LuaPushNewPStr(L, "text\0more", -1, 10, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_nLength, 4);
    EXPECT_EQ(p->m_nAllocSize, 10);
    EXPECT_TRUE(p->m_bInt32);
    EXPECT_EQ(std::string(p->m_pData, 4), "text");
    // Past the length, spare byte included, the buffer holds zeros.
    for (int i = 4; i <= 10; ++i)
        EXPECT_EQ(p->m_pData[i], 0) << i;
    EXPECT_EQ(lua_topstr(L, -1), p);
    EXPECT_EQ(lua_topstr(L, 1), p);
    lua_pushstring(L, "not a pstr");
    EXPECT_EQ(lua_topstr(L, -1), nullptr);

    LuaPStr* pEmpty = Kesh::LuaPushNewPStr(L, nullptr, 0);
    EXPECT_EQ(pEmpty->m_pData, nullptr);
    EXPECT_EQ(pEmpty->m_nAllocSize, 0);
    lua_settop(L, 0);
}

TEST_F(PStrNative, AppendsBytesAndIntegers)
{
    LuaPStr* p = Kesh::LuaPushNewPStr(L, "", 0);
    EXPECT_TRUE(p->Append(L, "ab", 2));
    EXPECT_TRUE(p->AppendInt(L, -42));
    EXPECT_TRUE(p->AppendInt(L, INT64_MIN));
    p->m_bInt32 = true;
    EXPECT_TRUE(p->AppendInt(L, (int64_t(1) << 32) + 9));
    EXPECT_TRUE(p->Append(L, "zz", 0));
    EXPECT_EQ(std::string(p->m_pData, size_t(p->m_nLength)), "ab-42-92233720368547758089");
    // Bytes of the pstr itself, appended across a reallocation.
    const int32_t nBefore = p->m_nLength;
    EXPECT_TRUE(p->Append(L, p->m_pData, nBefore));
    EXPECT_EQ(std::string(p->m_pData + nBefore, size_t(nBefore)), "ab-42-92233720368547758089");
    EXPECT_FALSE(p->Append(L, "x", -1));
    EXPECT_TRUE(p->Realloc(L, 3));
    EXPECT_EQ(p->m_nLength, 3);
    EXPECT_EQ(p->m_nAllocSize, 3);
    EXPECT_FALSE(p->Realloc(L, -1));
    EXPECT_FALSE(p->Reserve(L, int64_t(INT32_MAX) + 1));
    EXPECT_TRUE(p->Realloc(L, 0));
    EXPECT_EQ(p->m_pData, nullptr);
    lua_settop(L, 0);
}

TEST_F(PStrNative, SizesPastTheLimitAreRefusedBeforeAnythingIsTouched)
{
    // A record that claims the largest length: appends and concatenations must see that the
    // result cannot be had, rather than wrap the sum in 32 bits.
    LuaPStr* p = Kesh::LuaPushNewPStr(L, "abcd", 4);
    lua_setglobal(L, "huge");
    const LuaPStr saved = *p;
    p->m_nLength = p->m_nAllocSize = INT32_MAX;
    EXPECT_FALSE(p->Append(L, "x", 1));
    EXPECT_FALSE(p->AppendInt(L, 7));
    EXPECT_EQ(p->m_nLength, INT32_MAX);
    EXPECT_EQ(Run("return huge .. 'x'"), "nil");
    EXPECT_EQ(Run("return huge .. 1"), "nil");
    EXPECT_EQ(Run("return huge:append('x')"), "nil");
    EXPECT_EQ(Run("return huge:appendr('x', 1)"), "nil");
    EXPECT_EQ(Reports(), (std::vector<std::string>{
                             "Kesh::lua_PStrConcat: nSize <= INT_MAX",
                             "Kesh::lua_PStrConcat: nSize <= INT_MAX",
                             "Kesh::lua_PStrConcat: pStr->Append(value)",
                             "Kesh::lua_PStrRepeat: pStr->Reserve(pStr->m_nLength + int(str.m_uLen * nCount))",
                         }));
    EXPECT_EQ(p->m_nLength, INT32_MAX);
    *p = saved;
    EXPECT_EQ(Run("return huge:str()"), "abcd");
}

TEST_F(PStrNative, BuffersAreCountedByTheCollector)
{
    lua_gc(L, LUA_GCCOLLECT, 0);
    const int nBefore = lua_gc(L, LUA_GCCOUNT, 0);
    ASSERT_EQ(Run("big = pstr() big:reserve(4 * 1024 * 1024) return #big"), "0");
    EXPECT_GE(lua_gc(L, LUA_GCCOUNT, 0) - nBefore, 4096);
    Run("big:free()");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0) - nBefore, 64);
}

// An allocator that refuses blocks above a size; everything else goes to the engine's.
size_t s_nRefuseAbove = 0;
lua_Alloc s_pfnEngineAlloc = nullptr;
void* LimitedAlloc(void* ud, void* p, size_t nOld, size_t nNew)
{
    if (nNew > s_nRefuseAbove)
        return nullptr;
    return s_pfnEngineAlloc(ud, p, nOld, nNew);
}

TEST_F(PStrNative, GrowthFallsBackToTheExactSizeThenRaisesTheMemoryError)
{
    ASSERT_EQ(Run("p = pstr('', 1000) return #p"), "0");
    lua_GlobalState* g = G(L);
    s_pfnEngineAlloc = g->frealloc;
    s_nRefuseAbove = 1500;
    g->frealloc = &LimitedAlloc;
    // Twice the capacity cannot be had; exactly what is asked for can.
    EXPECT_EQ(Run("return p:reserve(1400)"), "true");
    LuaPStr* p = nullptr;
    lua_getglobal(L, "p");
    p = lua_topstr(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_nAllocSize, 1400);
    // Not even that: the script memory error, the pstr unchanged.
    const std::string sResult = Run("return p:reserve(1600)");
    g->frealloc = s_pfnEngineAlloc;
    EXPECT_EQ(sResult.rfind("ERR: ", 0), 0u) << sResult;
    EXPECT_EQ(p->m_nAllocSize, 1400);
    EXPECT_EQ(Run("p:append('abc') return p:str()"), "abc");
}

} // namespace
