// The cell encodings and the small-integer array readers.
#include "raster/rgEncode.h"

#include <cmath>
#include <cstring>
#include <map>

#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaTables.h"

namespace Kesh {

namespace {

template <class T, class Read>
bool ReadSmallArray(lua_State* L, int nIndex, std::vector<T>& v, Read read)
{
    v.clear();
    if (lua_type(L, nIndex) != LUA_TTABLE)
        return false;
    const size_t n = lua_rawlen(L, nIndex);
    v.resize(n);
    // An absolute index goes on naming the table whatever is pushed above it while the loop runs.
    nIndex = lua_absindex(L, nIndex);
    for (size_t i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, nIndex, lua_Integer(i));
        T x{};
        const bool bOk = !read(L, x);
        // Popped before the result is tested, so the early return also leaves the stack as it was
        // found.
        lua_pop(L, 1);
        if (!bOk)
            return false;
        v[i - 1] = x;
    }
    return true;
}

// The cell as a palette index: Float32 truncated toward zero, NaN and values outside int32
// negative.
inline int64_t IndexOfCell(float f)
{
    // NaN fails both comparisons and gives -1, so the caller's k < 0 test catches it without a
    // case of its own. The range test must come before the cast, since converting a float outside
    // int64_t is undefined. 2.9 gives 2 and -0.5 gives 0, a valid index.
    return f > -2147483649.0f && f < 2147483648.0f ? int64_t(f) : -1;
}

} // namespace

namespace {

// A number narrowed to the cell type: its low bits, as a cell stores any integer.
template <class T>
const char* ReadNarrowed(lua_State* L, T& x)
{
    int64_t n = 0;
    if (const char* szError = LuaGetInt64(L, -1, n))
        return szError;
    // The step through uint64_t keeps the low bits: as int8_t, 300 becomes 44 and 200 becomes -56.
    x = T(uint64_t(n));
    return nullptr;
}

} // namespace

bool ReadLuaInt16Array(lua_State* L, int nIndex, std::vector<int16_t>& v)
{
    return ReadSmallArray(L, nIndex, v, ReadNarrowed<int16_t>);
}

bool ReadLuaInt8Array(lua_State* L, int nIndex, std::vector<int8_t>& v)
{
    return ReadSmallArray(L, nIndex, v, ReadNarrowed<int8_t>);
}

template <int P>
void GridIndex(CXMGrid<P>* g, bool bEncode, const LuaTableRef& table)
{
    using Cell = typename CXMGrid<P>::Cell;
    Cell* c = g->Cells();
    const int64_t nCells = g->GetCount();
    if (bEncode)
    {
        if constexpr (P == Tamb::Float32)
        {
            // Keyed by bit pattern because NaN has no place in an ordering by value; it also keeps
            // 0.0 and -0.0 as two entries.
            std::map<int32_t, float> palette;
            float fNext = 0.0f;
            for (int64_t i = 0; i < nCells; ++i)
            {
                int32_t nBits;
                std::memcpy(&nBits, &c[i], 4);
                // try_emplace leaves an existing entry alone, so a value keeps the index of its
                // first appearance: cells 7 7 3 7 become 0 0 1 0, with table[1] = 7 and table[2] =
                // 3.
                auto [it, bNew] = palette.try_emplace(nBits, fNext);
                if (bNew)
                    fNext += 1.0f;
                c[i] = it->second;
            }
            // The cells are encoded by now whether or not the reference still names a table; if it
            // doesn't, the palette is dropped. The map runs in key order, not index order, which
            // is harmless because each entry carries its own slot.
            if (table.L && table.m_nIndex >= 0 && lua_type(table.L, table.m_nIndex) == LUA_TTABLE)
                for (const auto& [nBits, fIndex] : palette)
                {
                    lua_pushinteger(table.L, nBits);
                    lua_rawseti(table.L, table.m_nIndex, lua_Integer(IndexOfCell(fIndex)) + 1);
                }
        }
        else
        {
            std::map<Cell, Cell> palette;
            Cell nNext = 0;
            for (int64_t i = 0; i < nCells; ++i)
            {
                auto [it, bNew] = palette.try_emplace(c[i], nNext);
                if (bNew)
                    nNext = Cell(uint32_t(nNext) + 1);
                c[i] = it->second;
            }
            if (table.L && table.m_nIndex >= 0 && lua_type(table.L, table.m_nIndex) == LUA_TTABLE)
                for (const auto& [nValue, nIndex] : palette)
                {
                    lua_pushinteger(table.L, nValue);
                    lua_rawseti(table.L, table.m_nIndex, lua_Integer(nIndex) + 1);
                }
        }
        return;
    }
    if (!table.L)
        return;
    std::vector<Cell> list;
    bool bRead;
    if constexpr (P == Tamb::Float32)
    {
        // The table holds bit patterns, so they are copied byte for byte rather than converted:
        // 1065353216 (0x3F800000) is the cell 1.0. The empty case skips memcpy, as data() may then
        // be null.
        std::vector<int32_t> v;
        bRead = LuaGetIntVector(table.L, table.m_nIndex, v);
        list.resize(v.size());
        if (!v.empty())
            std::memcpy(list.data(), v.data(), v.size() * 4);
    }
    else if constexpr (P == Tamb::Int8)
        bRead = ReadLuaInt8Array(table.L, table.m_nIndex, list);
    else
        bRead = ReadLuaInt16Array(table.L, table.m_nIndex, list);
    if (!bRead)
        return;
    const int64_t nLength = int64_t(list.size());
    for (int64_t i = 0; i < nCells; ++i)
    {
        int64_t k;
        if constexpr (P == Tamb::Float32)
            k = IndexOfCell(c[i]);
        else
            k = c[i];
        // Cells before this one are already replaced and stay so; the rest keep their indices. An
        // empty list therefore changes nothing.
        if (k < 0 || k >= nLength)
            return;
        c[i] = list[size_t(k)];
    }
}

template <int P>
void GridZigZag(void* pCells, int32_t nSide, bool bEncode)
{
    using Cell = typename GridCellType<P>::Type;
    using U = std::make_unsigned_t<Cell>;
    auto* c = static_cast<Cell*>(pCells);
    const int64_t nCells = int64_t(nSide) * nSide;
    for (int64_t i = 0; i < nCells; ++i)
    {
        // The work is done unsigned so that the right shift brings in a zero bit. In Int8, -3 is
        // 253: shifted and inverted it gives 5, and back, 5 >> 1 = 2 inverts to -3. The extreme
        // -128 maps to 255, stored as -1, and returns to -128.
        const U u = U(c[i]);
        if (bEncode)
            c[i] = Cell(c[i] < 0 ? U(~(u << 1)) : U(u << 1));  // -2v - 1 = ~(2v)
        else
            c[i] = Cell((u & 1) ? U(~(u >> 1)) : U(u >> 1));    // -((u + 1) / 2) = ~(u / 2)
    }
}

template <int P>
void GridNeighborDiff(void* pCells, int32_t nSide, bool bEncode)
{
    using Cell = typename GridCellType<P>::Type;
    auto* c = static_cast<Cell*>(pCells);
    const int64_t n = nSide;
    // Integer cells are subtracted as uint32_t and cut to the cell width, so overflow wraps and
    // add undoes it exactly: in Int8, 100 - (-100) is stored as -56, and -56 + (-100) wraps back
    // to 100.
    auto sub = [](Cell a, Cell b) {
        if constexpr (P == Tamb::Float32)
            return a - b;
        else
            return Cell(uint32_t(a) - uint32_t(b));
    };
    auto add = [](Cell a, Cell b) {
        if constexpr (P == Tamb::Float32)
            return a + b;
        else
            return Cell(uint32_t(a) + uint32_t(b));
    };
    if (bEncode)
    {
        // Working in place from the right means the left neighbour is still unchanged when it is
        // subtracted: 5 7 10 becomes 5 2 3. Left to right would subtract differences instead of
        // values. The second pass goes bottom to top for the same reason.
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = n - 1; j >= 1; --j)
                c[i * n + j] = sub(c[i * n + j], c[i * n + j - 1]);
        for (int64_t i = n - 1; i >= 1; --i)
            for (int64_t j = 0; j < n; ++j)
                c[i * n + j] = sub(c[i * n + j], c[(i - 1) * n + j]);
        return;
    }
    // Decoding undoes the passes in reverse order and runs forward, because each sum needs its
    // upper or left neighbour already restored: 5 2 3 gives 5, 7, 10.
    for (int64_t i = 1; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            c[i * n + j] = add(c[i * n + j], c[(i - 1) * n + j]);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 1; j < n; ++j)
            c[i * n + j] = add(c[i * n + j], c[i * n + j - 1]);
}

// The templates are defined in this source file, so other files can link only to the packings
// instantiated here. GridZigZag has no Float32 form, since make_unsigned_t doesn't accept float.
template void GridIndex<Tamb::Int8>(CXMGrid<Tamb::Int8>*, bool, const LuaTableRef&);
template void GridIndex<Tamb::Int16>(CXMGrid<Tamb::Int16>*, bool, const LuaTableRef&);
template void GridIndex<Tamb::Float32>(CXMGrid<Tamb::Float32>*, bool, const LuaTableRef&);
template void GridZigZag<Tamb::Int8>(void*, int32_t, bool);
template void GridZigZag<Tamb::Int16>(void*, int32_t, bool);
template void GridNeighborDiff<Tamb::Int8>(void*, int32_t, bool);
template void GridNeighborDiff<Tamb::Int16>(void*, int32_t, bool);
template void GridNeighborDiff<Tamb::Float32>(void*, int32_t, bool);

} // namespace Kesh
