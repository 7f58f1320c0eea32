// The small-integer array readers, the index, zigzag and neighbour-difference kernels, and the
// path finder's tunnel lookup on a hand-built tunnel map.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/raster/rgEncode.h"
#include "Kesh/script/luaTables.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "luaStateFixture.h"

namespace {

using Kesh::BaseGrid;

// Fixture that feeds one Lua value to both array readers, so every case checks them against the
// same input. The value is addressed once by a relative index and once by an absolute one, and
// each reader must leave the stack height as it found it.
class IntArrays : public LuaStateTest
{
protected:
    // Runs the chunk, which leaves one value on the stack, and reads it with both readers.
    void Read(const char* szValue, bool& b16, std::vector<int16_t>& v16, bool& b8, std::vector<int8_t>& v8)
    {
        // The chunk is built as "return " plus the text, so the text must be a Lua expression. A
        // failed ASSERT here returns from Read alone; the calling test goes on with whatever the
        // outputs held.
        ASSERT_EQ(luaL_loadstring(L, (std::string("return ") + szValue).c_str()), LUA_OK);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
        lua_pushinteger(L, 99);  // a value above, so that the array sits at -2
        const int nTop = lua_gettop(L);
        b16 = Kesh::ReadLuaInt16Array(L, -2, v16);
        EXPECT_EQ(lua_gettop(L), nTop);
        // nTop - 1 is the same slot as -2 above, now as an absolute index, so both ways of
        // addressing the array are exercised.
        b8 = Kesh::ReadLuaInt8Array(L, nTop - 1, v8);
        EXPECT_EQ(lua_gettop(L), nTop);
        lua_settop(L, 0);
    }
};

TEST_F(IntArrays, TablesNumbersAndBadElements)
{
    bool b16, b8;
    // The vectors start non-empty so that reading an empty table has to clear them, not just leave
    // them alone.
    std::vector<int16_t> v16{5};
    std::vector<int8_t> v8{5};
    Read("{}", b16, v16, b8, v8);
    EXPECT_TRUE(b16 && b8 && v16.empty() && v8.empty());
    Read("{1, 2, 3}", b16, v16, b8, v8);
    EXPECT_TRUE(b16 && b8);
    EXPECT_EQ(v16, (std::vector<int16_t>{1, 2, 3}));
    EXPECT_EQ(v8, (std::vector<int8_t>{1, 2, 3}));
    Read("{1.7, -1.2}", b16, v16, b8, v8);
    // Fractions are floored, not cut toward zero: -1.2 becomes -2, where truncation would give -1.
    EXPECT_EQ(v16, (std::vector<int16_t>{1, -2}));
    EXPECT_EQ(v8, (std::vector<int8_t>{1, -2}));
    // Numbers past the cell type are narrowed to its low bits, not refused.
    Read("{100, 200}", b16, v16, b8, v8);
    EXPECT_TRUE(b16 && b8);
    // 200 does not fit in 8 signed bits, so it comes out as 200 - 256 = -56, and the read still
    // succeeds.
    EXPECT_EQ(v8, (std::vector<int8_t>{100, -56}));
    Read("{100, 40000, 7, -32769, 2^40 + 5}", b16, v16, b8, v8);
    EXPECT_TRUE(b16 && b8);
    // Modulo 65536: 40000 - 65536 = -25536, -32769 + 65536 = 32767, and 2^40 + 5 keeps just the 5.
    EXPECT_EQ(v16, (std::vector<int16_t>{100, -25536, 7, 32767, 5}));
    // Low bytes of the same numbers: 40000 is 0x9C40, whose last byte 0x40 is 64, and -32769 ends
    // in 0xFF, which is -1.
    EXPECT_EQ(v8, (std::vector<int8_t>{100, 64, 7, -1, 5}));
    // A border of 3 fails at the hole; a border of 1 reads one element.
    Read("{1, nil, 3}", b16, v16, b8, v8);
    // Lua may report either border as the length of a table with a hole, so the test accepts both,
    // but success must go together with the length of 1. On failure the vector has its full size
    // with the unread cells at 0.
    EXPECT_EQ(b16, v16.size() == 1);
    EXPECT_TRUE(v16.size() == 1 || v16 == (std::vector<int16_t>{1, 0, 0}));
    Read("{1, 'x'}", b16, v16, b8, v8);
    EXPECT_FALSE(b16 || b8);
    Read("12", b16, v16, b8, v8);
    EXPECT_FALSE(b16 || b8);
    // Refusing a value that is no table also empties the outputs, so nothing from the previous
    // read remains.
    EXPECT_TRUE(v16.empty() && v8.empty());
}

// A grid of side n with the cells given, row after row.
template <class T>
BaseGrid* GridOf(int p, int n, std::initializer_list<T> cells)
{
    // CreateXMGrid takes the side first and the packing second, the reverse of this helper. T must
    // be the cell type of packing p and the list at most n * n long, because the copy writes raw
    // cells. The caller releases the grid with DestroyUnheld.
    BaseGrid* g = Kesh::CreateXMGrid(n, p);
    std::copy(cells.begin(), cells.end(), static_cast<T*>(g->m_pData));
    return g;
}

class EncodeKernels : public LuaStateTest
{
};

TEST_F(EncodeKernels, IndexEncodesByFirstAppearanceAndDecodesUntilOutOfRange)
{
    // In order of appearance 5 gets index 0, -3 gets 1 and 7 gets 2. Cells are numbered from 0
    // while the Lua table is filled from key 1, so cell value k belongs to key k + 1.
    BaseGrid* g = GridOf<int8_t>(Tamb::Int8, 3, {5, 5, -3, 7, -3, 5, 5, 5, 5});
    lua_newtable(L);
    Kesh::GridIndex<Tamb::Int8>(Kesh::AsXMGrid<Tamb::Int8>(g), true, Kesh::LuaTableRef(L, lua_gettop(L)));
    // Points into the grid itself; encoding and decoding work in place, so the same pointer serves
    // both checks.
    const auto* c = static_cast<const int8_t*>(g->m_pData);
    EXPECT_EQ(std::vector<int8_t>(c, c + 5), (std::vector<int8_t>{0, 0, 1, 2, 1}));
    ASSERT_EQ(lua_rawlen(L, -1), 3u);
    const int aPalette[3] = {5, -3, 7};
    for (lua_Integer k = 1; k <= 3; ++k)
    {
        lua_rawgeti(L, -1, k);
        EXPECT_EQ(lua_tointeger(L, -1), aPalette[k - 1]);
        lua_pop(L, 1);
    }
    // Back through the same table.
    Kesh::GridIndex<Tamb::Int8>(Kesh::AsXMGrid<Tamb::Int8>(g), false, Kesh::LuaTableRef(L, lua_gettop(L)));
    EXPECT_EQ(std::vector<int8_t>(c, c + 5), (std::vector<int8_t>{5, 5, -3, 7, -3}));
    BaseGrid::DestroyUnheld(g);
    lua_settop(L, 0);

    // Decoding 0, 1, 5, 0 with {10, 20} stops at the third cell.
    BaseGrid* h = GridOf<int16_t>(Tamb::Int16, 2, {0, 1, 5, 0});
    ASSERT_EQ(luaL_dostring(L, "return {10, 20}"), LUA_OK);
    Kesh::GridIndex<Tamb::Int16>(Kesh::AsXMGrid<Tamb::Int16>(h), false, Kesh::LuaTableRef(L, 1));
    const auto* d = static_cast<const int16_t*>(h->m_pData);
    // Cell value 5 would need key 6, which the table lacks. The last 0 is not turned into 10,
    // which shows that decoding stops there and does not skip the cell.
    EXPECT_EQ(std::vector<int16_t>(d, d + 4), (std::vector<int16_t>{10, 20, 5, 0}));
    BaseGrid::DestroyUnheld(h);
    lua_settop(L, 0);

    // Float32 patterns: 0.0 and -0.0 apart, as 0 and -2147483648.
    BaseGrid* f = GridOf<float>(Tamb::Float32, 2, {0.0f, -0.0f, 1.5f, 0.0f});
    lua_newtable(L);
    Kesh::GridIndex<Tamb::Float32>(Kesh::AsXMGrid<Tamb::Float32>(f), true, Kesh::LuaTableRef(L, 1));
    const auto* fc = static_cast<const float*>(f->m_pData);
    // The indices are stored as float numbers, while the table holds the cells' bit patterns as
    // integers: 1.5 is 0x3FC00000, or 1069547520.
    EXPECT_EQ(std::vector<float>(fc, fc + 4), (std::vector<float>{0.0f, 1.0f, 2.0f, 0.0f}));
    lua_rawgeti(L, 1, 1);
    lua_rawgeti(L, 1, 2);
    lua_rawgeti(L, 1, 3);
    EXPECT_EQ(lua_tointeger(L, -3), 0);
    EXPECT_EQ(lua_tointeger(L, -2), INT32_MIN);
    EXPECT_EQ(lua_tointeger(L, -1), 1069547520);
    lua_settop(L, 1);
    Kesh::GridIndex<Tamb::Float32>(Kesh::AsXMGrid<Tamb::Float32>(f), false, Kesh::LuaTableRef(L, 1));
    uint32_t u;
    // Compared by bits, since -0.0f == 0.0f would hide a lost sign.
    std::memcpy(&u, fc + 1, 4);
    EXPECT_EQ(u, 0x80000000u);
    EXPECT_EQ(fc[2], 1.5f);
    BaseGrid::DestroyUnheld(f);
    lua_settop(L, 0);

    // 200 distinct Int8 values: the 129th index is -128, its key -127; decoding stops there.
    BaseGrid* w = Kesh::CreateXMGrid(15, Tamb::Int8);
    auto* wc = static_cast<int8_t*>(w->m_pData);
    for (int i = 0; i < 225; ++i)
        wc[i] = int8_t(i < 200 ? i - 100 : 0);
    lua_newtable(L);
    Kesh::GridIndex<Tamb::Int8>(Kesh::AsXMGrid<Tamb::Int8>(w), true, Kesh::LuaTableRef(L, 1));
    // Index 128 wraps to -128 in an Int8 cell. The key is the wrapped cell plus 1, hence -127
    // below, and it holds the value of cell 128, which is 28.
    EXPECT_EQ(wc[128], -128);
    lua_rawgeti(L, 1, -127);
    EXPECT_EQ(lua_tointeger(L, -1), 128 - 100);
    lua_settop(L, 1);
    Kesh::GridIndex<Tamb::Int8>(Kesh::AsXMGrid<Tamb::Int8>(w), false, Kesh::LuaTableRef(L, 1));
    EXPECT_EQ(wc[127], 27);
    EXPECT_EQ(wc[128], -128);
    BaseGrid::DestroyUnheld(w);
    lua_settop(L, 0);
}

TEST(EncodeKernelsPlain, ZigZagOfEveryValueAndNeighbourDifferencesRoundTrip)
{
    std::vector<int8_t> a8(256);
    for (int v = -128; v < 128; ++v)
        a8[size_t(v + 128)] = int8_t(v);
    std::vector<int8_t> e8 = a8;
    Kesh::GridZigZag<Tamb::Int8>(e8.data(), 16, true);
    // Zigzag interleaves the signs: 0, -1, 1, -2 become 0, 1, 2, 3, and -128 becomes 255. The
    // comparison is unsigned because codes above 127 are negative as int8_t.
    for (int v = -128; v < 128; ++v)
        EXPECT_EQ(uint8_t(e8[size_t(v + 128)]), uint8_t(v < 0 ? -2 * v - 1 : 2 * v)) << v;
    Kesh::GridZigZag<Tamb::Int8>(e8.data(), 16, false);
    EXPECT_EQ(e8, a8);
    std::vector<int16_t> a16(65536);
    for (int v = -32768; v < 32768; ++v)
        a16[size_t(v + 32768)] = int16_t(v);
    std::vector<int16_t> e16 = a16;
    Kesh::GridZigZag<Tamb::Int16>(e16.data(), 256, true);
    EXPECT_EQ(uint16_t(e16[32768 - 1]), 1u);
    EXPECT_EQ(uint16_t(e16[32768 + 1]), 2u);
    Kesh::GridZigZag<Tamb::Int16>(e16.data(), 256, false);
    EXPECT_EQ(e16, a16);

    // (1, 3; 4, 8) to (1, 2; 3, 2) and back.
    std::vector<int16_t> small{1, 3, 4, 8};
    Kesh::GridNeighborDiff<Tamb::Int16>(small.data(), 2, true);
    // The first cell stays, the first row and column hold differences to their one neighbour, and
    // the last cell is 8 - 4 - 3 + 1 = 2.
    EXPECT_EQ(small, (std::vector<int16_t>{1, 2, 3, 2}));
    Kesh::GridNeighborDiff<Tamb::Int16>(small.data(), 2, false);
    EXPECT_EQ(small, (std::vector<int16_t>{1, 3, 4, 8}));
    std::mt19937 rng(105);
    for (int n : {1, 2, 7, 33})
    {
        std::vector<int8_t> r8(size_t(n * n));
        std::vector<int16_t> r16(size_t(n * n));
        std::vector<float> rf(size_t(n * n));
        for (size_t i = 0; i < r8.size(); ++i)
        {
            // Values from the full range make differences overflow the cell, so the round trip
            // holds only if both directions wrap alike.
            r8[i] = int8_t(rng());
            r16[i] = int16_t(rng());
            rf[i] = float(int32_t(rng() % 2001) - 1000);
        }
        auto c8 = r8;
        auto c16 = r16;
        auto cf = rf;
        Kesh::GridNeighborDiff<Tamb::Int8>(c8.data(), n, true);
        Kesh::GridNeighborDiff<Tamb::Int8>(c8.data(), n, false);
        Kesh::GridNeighborDiff<Tamb::Int16>(c16.data(), n, true);
        Kesh::GridNeighborDiff<Tamb::Int16>(c16.data(), n, false);
        // Whole numbers this small stay exact in single precision.
        Kesh::GridNeighborDiff<Tamb::Float32>(cf.data(), n, true);
        Kesh::GridNeighborDiff<Tamb::Float32>(cf.data(), n, false);
        EXPECT_EQ(c8, r8) << n;
        EXPECT_EQ(c16, r16) << n;
        EXPECT_EQ(cf, rf) << n;
    }
}

// ---- the tunnel lookup ----------------------------------------------------------------------

TEST(TunnelLookup, BlocksEntriesAndInsertionPositions)
{
    Kesh::PathfindSettings s;
    Kesh::TunnelMap map;
    auto entry = [](int32_t id, int16_t x, int16_t y) {
        return Kesh::TunnelEntry{id, Kesh::PathCell{x, y}, Kesh::PathCell{0, 0}, 0, 1, 0};
    };
    // Block (0, 0): larger y first, then larger x; three entries start at (3, 5).
    map[{0, 0}] = {entry(1, 9, 9), entry(2, 3, 5), entry(3, 3, 5), entry(4, 3, 5), entry(5, 8, 2), entry(6, 1, 2)};
    map[{2, 0}] = {entry(7, 40, 1)};
    s.m_pTunnels = &map;
    // A recognisable non-null address that is compared but not read as a list; it shows whether
    // FindTunnel wrote to pList.
    const Kesh::TunnelList* pList = reinterpret_cast<const Kesh::TunnelList*>(&s);
    int32_t nFirst = -7, nCount = -7;
    // A block without tunnels keeps the outputs as they were.
    EXPECT_FALSE(Kesh::AStarPathfinder::FindTunnel(&s, Kesh::PathCell{20, 5}, pList, nFirst, nCount));
    EXPECT_EQ(pList, reinterpret_cast<const Kesh::TunnelList*>(&s));
    EXPECT_EQ(nFirst, -7);
    EXPECT_EQ(nCount, -7);
    // A block without the cell: count 0 and where it would go.
    EXPECT_FALSE(Kesh::AStarPathfinder::FindTunnel(&s, Kesh::PathCell{4, 4}, pList, nFirst, nCount));
    EXPECT_EQ(pList, &map.at({0, 0}));
    EXPECT_EQ(nCount, 0);
    // Row 4 belongs after the three entries of row 5 at positions 1 to 3 and before row 2, which
    // starts at position 4.
    EXPECT_EQ(nFirst, 4);
    // Three entries of one start cell.
    EXPECT_TRUE(Kesh::AStarPathfinder::FindTunnel(&s, Kesh::PathCell{3, 5}, pList, nFirst, nCount));
    EXPECT_EQ(nFirst, 1);
    EXPECT_EQ(nCount, 3);
    // -15 .. 15 share block 0: (-3, 2) lies in block (0, 0), after (1, 2).
    EXPECT_FALSE(Kesh::AStarPathfinder::FindTunnel(&s, Kesh::PathCell{-3, 2}, pList, nFirst, nCount));
    EXPECT_EQ(pList, &map.at({0, 0}));
    // Division toward zero puts x = -3 in block 0, where a floored one would give -1. Position 6
    // is the end of the list, so an insertion position may equal the list's size.
    EXPECT_EQ(nFirst, 6);
    // The map is declared after s and so is destroyed first; clearing the pointer keeps s from
    // outliving what it points to.
    s.m_pTunnels = nullptr;
}

} // namespace
