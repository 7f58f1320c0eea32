// The grid type from native code: grid values in persisted script state whose stored grid is
// damaged (the read raises inside the persister's protected call, the load fails with the text,
// and the state goes on), grid fields of script tables, perturb_i without room for its temporary grid,
// cell reads and writes through the VM's quick forms of get and set, and the Float32 roots of
// sqrt and sqrt_i beside the single-cell root.
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Kesh/data/luaPersist.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/raster/rgKernels.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "luaStateFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class GridCellCalls : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::RegisterXMGridLua(L);
    }
};

// A count hook too rare to fire: while any hook is set the VM calls get and set themselves.
void IdleHook(lua_State*, lua_Debug*) {}

TEST_F(GridCellCalls, QuickFormsGiveWhatTheFunctionsGive)
{
    // Every packing; cells inside, outside and past 32 bits; floats; scales of 1, 0, below 0 and
    // 1000 or none; values past the cells' range; points; results counted; every cell read back.
    const char* szSweep = R"(
        local out = {}
        local function put(...) out[#out + 1] = select("#", ...) .. ":" .. tostring((...)) end
        local coords = {0, 4, -1, 5, 4294967296 + 2, 2.5, 3.0}
        local values = {7, -300, 2147483647, 4294967296 + 9, 1.5}
        for _, bits in ipairs({32, 16, 8, 1}) do
            local g = grid(5, bits)
            for _, x in ipairs(coords) do
                for _, y in ipairs(coords) do
                    for n, v in ipairs(values) do
                        g:set(x, y, v)
                        put(g:set(x, y, v * n, 1000))
                        put(g:get(x, y))
                        put(g:get(x, y, 1000))
                    end
                    put(g:set(x, y, 5, 0))
                    put(g:set(x, y, 5, -3))
                    put(g:get(x, y, 0))
                    put(g:get(x, y, 1, 2))
                    put(g:set(x, y))
                    put(g:get(x))
                end
            end
            g:set(point(1, 2), 11)
            put(g:get(point(1, 2)))
            for i = 0, 24 do put(g:get(i % 5, i // 5, 1000)) end
        end
        return table.concat(out, " ")
    )";
    const std::string sQuick = Run(szSweep);
    const std::vector<std::string> aQuickReports = TakeLuaErrors();
    lua_sethook(L, IdleHook, LUA_MASKCOUNT, 1 << 30);
    const std::string sOrdinary = Run(szSweep);
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(sQuick, sOrdinary);
    EXPECT_EQ(aQuickReports, TakeLuaErrors());
    EXPECT_NE(sQuick.find("1:"), std::string::npos) << sQuick;
}

TEST_F(GridCellCalls, FloatRootsAreTheSingleCellRootOfEveryCell)
{
    // One group, an odd number of groups (one after the eight-cell steps) and a grid large enough
    // to be written past the caches; special cells first, then any bits at all.
    const float kInf = INFINITY;
    const std::vector<float> aSpecial = {0.0f,  -0.0f, 1.0f, -1.0f, 2.0f, kInf, -kInf, NAN, -NAN, 1e-45f, -1e-45f,
                                         1e-40f, 3.4e38f, -3.4e38f, 0.25f, 1e-30f, 7.0f, -7.0f};
    std::mt19937 rng(5);
    for (const int32_t nSide : {2, 6, 1024})
        for (const bool bWide : {true, false})
        {
            Kesh::g_bGridWideSteps = bWide;
            Kesh::BaseGrid* g = Kesh::CreateXMGrid(nSide, Tamb::Float32);
            ASSERT_NE(g, nullptr);
            auto* c = static_cast<float*>(g->m_pData);
            const int64_t nCells = g->GetCount();
            for (int64_t i = 0; i < nCells; ++i)
            {
                const uint32_t u = rng();
                std::memcpy(&c[i], &u, 4);
                if (size_t(i) < aSpecial.size())
                    c[i] = aSpecial[size_t(i)];
            }
            const std::vector<float> aBefore(c, c + nCells);
            Kesh::PushXMGrid(L, g);
            lua_setglobal(L, "g");
            EXPECT_EQ(Run("r = g:sqrt() return r == nil"), "false");
            lua_getglobal(L, "r");
            Kesh::BaseGrid* r = nullptr;
            ASSERT_EQ(Kesh::CheckXMGrid(L, -1, r), nullptr);
            lua_pop(L, 1);
            ASSERT_EQ(r->GetCount(), nCells);
            EXPECT_EQ(Run("return g:sqrt_i() == g"), "true");
            const auto* pNew = static_cast<const float*>(r->m_pData);
            int nWrong = 0;
            for (int64_t i = 0; i < nCells && nWrong < 8; ++i)
            {
                const float e = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(aBefore[size_t(i)])));
                for (const float f : {pNew[i], c[i]})
                    if (std::memcmp(&f, &e, 4) != 0)
                    {
                        ++nWrong;
                        ADD_FAILURE() << "side " << nSide << (bWide ? " wide" : "") << ", cell " << i << ": "
                                      << aBefore[size_t(i)] << " gives " << f << " for " << e;
                    }
            }
            EXPECT_EQ(Run("g, r = nil, nil collectgarbage()"), "");
        }
    Kesh::g_bGridWideSteps = true;
    EXPECT_TRUE(TakeLuaErrors().empty());
}

class XMGridPersist : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::RegisterXMGridLua(L);
    }
    // The permanents of either direction: the grid type's metatable by name.
    void PushPermanents(bool bSave)
    {
        lua_newtable(L);
        luaL_getmetatable(L, "Kesh.XMGrid");
        if (bSave)
        {
            lua_pushliteral(L, "XMGrid");
            lua_rawset(L, -3);
        }
        else
            lua_setfield(L, -2, "XMGrid");
    }
    Bytes Save(const char* szRoot)
    {
        Tamb::BlockPtr block;
        Tamb::CreateMemBlock(block, 4096);
        {
            Tamb::PersistStreamPtr w(new Tamb::CStreamPSWrite(block));
            w->version = 2;
            lua_settop(L, 0);
            PushPermanents(true);
            EXPECT_EQ(Run((std::string("ROOT = ") + szRoot).c_str()), "");
            lua_getglobal(L, "ROOT");
            EXPECT_EQ(Kesh::PersistLuaState(L, w.Get()), nullptr);
            lua_settop(L, 0);
        }
        Bytes b(block->GetSize());
        block->Read(0, b.data(), b.size());
        return b;
    }
    std::string Load(const Bytes& b)
    {
        Tamb::BlockPtr block;
        Tamb::CreateMemBlock(block, 4096);
        block->SetSize(b.size());
        block->Write(0, b.data(), b.size());
        Tamb::PersistStreamPtr r(new Tamb::CStreamPSRead(block));
        r->version = 2;
        lua_settop(L, 0);
        PushPermanents(false);
        const char* e = Kesh::UnpersistLuaState(L, r.Get());
        std::string s = e ? e : "";
        if (!e)
            lua_setglobal(L, "LOADED");
        lua_settop(L, 0);
        return s;
    }
};

TEST_F(XMGridPersist, DamagedSidesFailTheLoadWithTheirText)
{
    const Bytes good = Save("(function() local g = grid(77, 8) g:set(3, 4, 5) return {g, 1} end)()");
    ASSERT_EQ(Load(good), "");
    EXPECT_EQ(Run("return LOADED[1]:get(3, 4), LOADED[1]:size(), LOADED[2]"), "5,77,1");
    // The record: packing 1, then the side 77.
    const uint8_t aRecord[] = {1, 0, 0, 0, 77, 0, 0, 0};
    size_t nAt = 0;
    for (size_t i = 0; i + sizeof aRecord <= good.size(); ++i)
        if (std::memcmp(good.data() + i, aRecord, sizeof aRecord) == 0)
            nAt = i + 4;
    ASSERT_NE(nAt, 0u);
    for (int32_t nSide : {-1, 16385, INT32_MAX})
    {
        Bytes bad = good;
        std::memcpy(bad.data() + nAt, &nSide, 4);
        EXPECT_EQ(Load(bad), "Invalid grid size") << nSide;
    }
    // Cut inside the cells.
    EXPECT_NE(Load(Bytes(good.begin(), good.begin() + long(nAt) + 40)), "");
    // The state goes on.
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Run("local g = grid(2) g:set(1, 1, 7) return g:get(1, 1)"), "7");
}

TEST_F(XMGridPersist, TableFieldsHoldingGrids)
{
    lua_settop(L, 0);
    ASSERT_EQ(luaL_dostring(L, "local g, f = grid(3, 8), grid(2) f:free() return {g = g, f = f, n = 1}"), LUA_OK);
    Kesh::LuaTableRef t;
    ASSERT_EQ(Kesh::LuaGetTableRef(L, 1, t), nullptr);
    Kesh::BaseGrid* g = nullptr;
    EXPECT_TRUE(t.GetFieldGrid("g", g));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->m_nSize, 3);
    EXPECT_EQ(g->m_packing, Tamb::Int8);
    // A freed value, another type and a missing field leave the output as it was.
    Kesh::BaseGrid* const pKept = g;
    for (const char* szField : {"f", "n", "missing"})
    {
        EXPECT_FALSE(t.GetFieldGrid(szField, g)) << szField;
        EXPECT_EQ(g, pKept);
    }
    EXPECT_FALSE(Kesh::LuaTableRef().GetFieldGrid("g", g));
    EXPECT_EQ(lua_gettop(L), 1);
    lua_settop(L, 0);
}

// perturb_i writes into a temporary grid first: when that grid cannot be made (here: the spare
// room "config.GridSizeExcess" asks for is past every limit) it reports "grid != 0", answers the
// grid and leaves its cells; perturb answers nil.
TEST_F(XMGridPersist, PerturbWithoutRoomForItsTemporaryGrid)
{
    ASSERT_EQ(Run("W = grid(8, 32) for i = 0, 63 do W:set(i % 8, i // 8, i, 1) end "
                  "Z, H = grid(8, 32), grid(8, 32):paint(50)"),
              "");
    const int32_t nOld = Kesh::Vars::config_GridSizeExcess.m_nValue;
    Kesh::Vars::config_GridSizeExcess.m_nValue = 1 << 20;
    const std::string sInPlace = Run("return W:perturb_i(Z, H, 250, 'clamp') == W");
    const std::vector<std::string> aInPlace = TakeLuaErrors();
    const std::string sNew = Run("return W:perturb(Z, H, 250, 'clamp') == nil");
    const std::vector<std::string> aNew = TakeLuaErrors();
    Kesh::Vars::config_GridSizeExcess.m_nValue = nOld;
    EXPECT_EQ(sInPlace, "true");
    EXPECT_EQ(sNew, "true");
    for (const auto* a : {&aInPlace, &aNew})
    {
        ASSERT_EQ(a->size(), 1u);
        EXPECT_NE(a->front().find("Kesh::lua_GridPerturb"), std::string::npos) << a->front();
        EXPECT_NE(a->front().find("grid != 0"), std::string::npos) << a->front();
    }
    EXPECT_EQ(Run("for i = 0, 63 do if W:get(i % 8, i // 8, 1) ~= i then return i end end return 'kept'"), "kept");
    // With room again the same call displaces the cells (offsets 0 read column 0 here).
    EXPECT_EQ(Run("return W:perturb_i(Z, H, 250, 'clamp') == W and W:get(1, 0, 1)"), "0");
}

} // namespace
