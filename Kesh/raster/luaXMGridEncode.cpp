// Cell encodings for scripts: palette index, zigzag and neighbour differences, each new-grid (on a
// clone) and in place, encoding or decoding by a boolean.
#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgEncode.h"
#include "raster/rgGridInternal.h"
#include "script/luaArgs.h"
#include "script/luaTables.h"

namespace Kesh {

namespace {

// Gives scripts three reversible cell encodings, each in a form that changes the grid passed and a
// form that leaves it alone. One template reads the arguments, tests the packing for the chosen
// encoding, then calls a dispatcher that picks the cell type, on the grid itself or on a clone.
// The method table at the end binds the script names to the six instances.
constexpr char szIndex[] = "Kesh::lua_index";
constexpr char szZigZag[] = "Kesh::lua_zigzag";
constexpr char szNeighborDiff[] = "Kesh::lua_neighbor_diff";
constexpr char szNotBits[] = "gSrc->m_packing != Tamb::UInt1";
constexpr char szZigZagPacking[] = "gSrc->m_packing == Tamb::Int16 || gSrc->m_packing == Tamb::Int8";

enum class Encoding
{
    Index,
    ZigZag,
    NeighborDiff,
};

// Does no checks of its own: the last branch of each case takes what is left to be Float32 (Int16
// for zigzag), so the caller must have turned other packings away.
void RunEncoding(Encoding e, BaseGrid* g, bool bEncode, const LuaTableRef& table)
{
    switch (e)
    {
    case Encoding::Index:
        if (g->m_packing == Tamb::Int8)
            GridIndex<Tamb::Int8>(AsXMGrid<Tamb::Int8>(g), bEncode, table);
        else if (g->m_packing == Tamb::Int16)
            GridIndex<Tamb::Int16>(AsXMGrid<Tamb::Int16>(g), bEncode, table);
        else
            GridIndex<Tamb::Float32>(AsXMGrid<Tamb::Float32>(g), bEncode, table);
        break;
    case Encoding::ZigZag:
        if (g->m_packing == Tamb::Int8)
            GridZigZag<Tamb::Int8>(g->m_pData, g->m_nSize, bEncode);
        else
            GridZigZag<Tamb::Int16>(g->m_pData, g->m_nSize, bEncode);
        break;
    case Encoding::NeighborDiff:
        if (g->m_packing == Tamb::Int8)
            GridNeighborDiff<Tamb::Int8>(g->m_pData, g->m_nSize, bEncode);
        else if (g->m_packing == Tamb::Int16)
            GridNeighborDiff<Tamb::Int16>(g->m_pData, g->m_nSize, bEncode);
        else
            GridNeighborDiff<Tamb::Float32>(g->m_pData, g->m_nSize, bEncode);
        break;
    }
}

template <Encoding E, bool bInPlace>
int lua_GridEncoding(lua_State* L)
{
    constexpr const char* szName = E == Encoding::Index ? szIndex : E == Encoding::ZigZag ? szZigZag : szNeighborDiff;
    BaseGrid* g = nullptr;
    bool bEncode = false;
    LuaTableRef table;
    // The argument count must match exactly, as the table is required for index and refused for
    // the other two.
    const int nWanted = E == Encoding::Index ? 3 : 2;
    if (lua_gettop(L) != nWanted || CheckXMGrid(L, 1, g) || LuaGetBool(L, 2, bEncode) ||
        (E == Encoding::Index && LuaGetTableRef(L, 3, table)))
        return GridFail<bInPlace>(L, szName, "");
    // The conditional splits the whole test: zigzag passes only Int16 and Int8, while the others
    // pass anything but UInt1.
    if (E == Encoding::ZigZag ? g->m_packing != Tamb::Int16 && g->m_packing != Tamb::Int8
                              : g->m_packing == Tamb::UInt1)
        return GridFail<bInPlace>(L, szName, E == Encoding::ZigZag ? szZigZagPacking : szNotBits);
    if (bInPlace)
    {
        RunEncoding(E, g, bEncode, table);
        return GridPushArg1(L);
    }
    // The source stays untouched; a null clone skips the encoding and goes to GridPushNew as it
    // is.
    BaseGrid* pCopy = g->Clone();
    if (pCopy)
        RunEncoding(E, pCopy, bEncode, table);
    return GridPushNew(L, szName, pCopy);
}

} // namespace

extern const luaL_Reg g_aXMGridEncodeMethods[] = {
    {"neighbor_diff", lua_GridEncoding<Encoding::NeighborDiff, false>},
    {"zigzag", lua_GridEncoding<Encoding::ZigZag, false>},
    {"index", lua_GridEncoding<Encoding::Index, false>},
    {"neighbor_diff_i", lua_GridEncoding<Encoding::NeighborDiff, true>},
    {"zigzag_i", lua_GridEncoding<Encoding::ZigZag, true>},
    {"index_i", lua_GridEncoding<Encoding::Index, true>},
    {nullptr, nullptr},
};

} // namespace Kesh
