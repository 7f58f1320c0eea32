// Grid script functions that change a grid's side or move its content: extend, offset, rotate,
// resize, crop, and the in-buffer growth GridExtendOnce with GridGetAllocSize.
#include <cstring>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgGridInternal.h"
#include "raster/rgResample.h"
#include "script/luaArgs.h"

namespace Kesh {

namespace {

constexpr char szExtend[] = "Kesh::lua_GridExtend";
constexpr char szOffset[] = "Kesh::lua_GridOffset";
constexpr char szRotate[] = "Kesh::lua_GridRotate";
constexpr char szResize[] = "Kesh::lua_GridResize";
constexpr char szCrop[] = "Kesh::lua_GridCrop";
constexpr char szExtendOnce[] = "Kesh::lua_GridExtendOnce";
constexpr char szAllocSize[] = "Kesh::lua_GridGetAllocSize";

// After a failed read: a new value holding the grid of argument 1 when it was read (one more
// reference), an empty grid value otherwise.
int FailGridValue(lua_State* L, const char* szName, BaseGrid* gRead)
{
    GridReport(L, szName, "");
    return PushXMGrid(L, gRead);
}

// grid, size [, value (0) [, scale (100) [, centred (false)]]]
int lua_GridExtend(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    BaseGrid* gRead = nullptr;
    int32_t nSize = 0, nValue = 0, nScale = nGridScale;
    bool bCentred = false;
    if (nArgs < 1 || CheckXMGrid(L, 1, g))
        return FailGridValue(L, szExtend, nullptr);
    gRead = g;
    if (nArgs < 2 || LuaGetInt(L, 2, nSize) || (nArgs >= 3 && LuaGetInt(L, 3, nValue)) || (nArgs >= 4 && LuaGetInt(L, 4, nScale)) ||
        (nArgs >= 5 && LuaGetBool(L, 5, bCentred)))
        return FailGridValue(L, szExtend, gRead);
    return GridPushNew(L, szExtend, g->Extend(nSize, nValue, nScale, bCentred));
}

// exactly grid, dx, dy
int lua_GridOffset(lua_State* L)
{
    BaseGrid* g = nullptr;
    // The grid is read first: a call with a wrong count still answers a value holding it.
    if (lua_gettop(L) < 1 || CheckXMGrid(L, 1, g))
        return FailGridValue(L, szOffset, nullptr);
    if (lua_gettop(L) != 3 || !GridIsNumber(L, 2) || !GridIsNumber(L, 3))
        return FailGridValue(L, szOffset, g);
    return GridPushNew(L, szOffset, GridOffset(g, GridInlineInt(L, 2), GridInlineInt(L, 3)));
}

// grid, angle [, size (-1) [, outside (0) [, scale (100)]]]
int lua_GridRotate(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nAngle = 0, nSize = -1, nOutside = 0, nScale = nGridScale;
    if (nArgs < 2 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, nAngle) || (nArgs >= 3 && LuaGetInt(L, 3, nSize)) ||
        (nArgs >= 4 && LuaGetInt(L, 4, nOutside)) || (nArgs >= 5 && LuaGetInt(L, 5, nScale)))
        return GridFailNil(L, szRotate, "");
    if (nArgs >= 5 && nScale == 0)
        return GridFailNil(L, szRotate, "nScale");
    return GridPushNew(L, szRotate, g->Transform(nAngle, nSize, nOutside, nScale));
}

// grid, size [, mode]: false nearest, "bilinear" bilinear, anything else cubic
int lua_GridResize(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nSize = 0;
    if (nArgs < 1 || CheckXMGrid(L, 1, g))
        return FailGridValue(L, szResize, nullptr);
    if (nArgs < 2 || LuaGetInt(L, 2, nSize))
        return FailGridValue(L, szResize, g);
    int32_t nKind = 2;
    if (nArgs >= 3)
    {
        const int t = lua_type(L, 3);
        if (t == LUA_TBOOLEAN && !lua_toboolean(L, 3))
            nKind = 0;
        else if (t == LUA_TSTRING && std::strcmp(lua_tostring(L, 3), "bilinear") == 0)
            nKind = 1;
        // A number converts to its digits, which never read "bilinear".
    }
    BaseGrid* p = g->Resize(nSize, nKind);
    if (!p)
        return GridFailNil(L, szResize, "Grid resize failed");
    return GridPushNew(L, szResize, p);
}

// grid, x, y, size [, centred] or grid, point, size [, centred]
int lua_GridCrop(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t x = 0, y = 0, nSize = 0;
    bool bCentred = false;
    int nNext;
    if (GridIsNumber(L, 2))
    {
        if (nArgs < 4 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, x) || LuaGetInt(L, 3, y) || LuaGetInt(L, 4, nSize))
            return GridFailNil(L, szCrop, "");
        nNext = 5;
    }
    else
    {
        if (nArgs < 3 || CheckXMGrid(L, 1, g) || GridReadPoint(L, 2, x, y) || !GridIsNumber(L, 3))
            return GridFailNil(L, szCrop, "");
        nSize = GridInlineInt(L, 3);
        nNext = 4;
    }
    if (nArgs >= nNext && LuaGetBool(L, nNext, bCentred))
        return GridFailNil(L, szCrop, "");
    const int32_t n = g->m_nSize;
    int64_t x0 = x, y0 = y;
    if (bCentred)
    {
        x0 += (int64_t(n) - nSize) / 2;
        y0 += (int64_t(n) - nSize) / 2;
    }
    if (x0 == 0 && y0 == 0 && nSize == n)
        return GridPushNew(L, szCrop, g->Clone());
    BaseGrid* r = CreateXMGrid(nSize, g->m_packing);
    if (!r)
        return 0;
    // A grid without cells has nothing to wrap over: the window stays zero.
    if (n > 0)
    {
        const int32_t sx = int32_t(((x0 % n) + n) % n), sy = int32_t(((y0 % n) + n) % n);
        const int32_t nBytes = g->m_packing == Tamb::UInt1 ? 0 : g->GetBitsPerCell() / 8;
        const auto* src = static_cast<const uint8_t*>(g->m_pData);
        auto* dst = static_cast<uint8_t*>(r->m_pData);
        for (int32_t i = 0; i < nSize; ++i)
        {
            const int64_t row = int64_t((sy + int64_t(i)) % n) * n;
            for (int32_t j = 0; j < nSize; ++j)
            {
                const int64_t iSrc = row + (sx + int64_t(j)) % n, iDst = int64_t(i) * nSize + j;
                if (nBytes)
                    std::memcpy(dst + iDst * nBytes, src + iSrc * nBytes, size_t(nBytes));
                else
                    SetPackedBit(dst, iDst, GetPackedBit(src, iSrc));
            }
        }
    }
    return GridPushNew(L, szCrop, r);
}

} // namespace

// exactly grid, grow
int lua_GridExtendOnce(lua_State* L)
{
    BaseGrid* g = nullptr;
    bool bGrow = false;
    if (lua_gettop(L) != 2 || CheckXMGrid(L, 1, g) || LuaGetBool(L, 2, bGrow))
        return GridFailNil(L, szExtendOnce, "");
    if (g->m_packing != Tamb::Float32)
        return GridFailNil(L, szExtendOnce, "grid->m_packing == Tamb::Float32");
    const int32_t n = g->m_nSize, m = bGrow ? n + 1 : n - 1;
    const int64_t nNewBytes = int64_t(m) * m * 4;
    // The cells, in whole groups of four, must fit behind the data pointer as well.
    const int64_t nRoom = int64_t(g->GetAllocSize()) - (static_cast<uint8_t*>(g->m_pData) - g->m_pBuffer);
    if (m < 0 || nNewBytes > int64_t(g->GetAllocSize()) || (int64_t(m) * m + 3) / 4 * 16 > nRoom)
        return GridFailNil(L, szExtendOnce, "nNewBufferSize <= pGrid->GetAllocSize()");
    if (bGrow && n < 2)
        return GridFailNil(L, szExtendOnce, "old_size >= 2");
    if (!bGrow && n <= 2)
        return GridFailNil(L, szExtendOnce, "old_size > 2");
    auto* c = static_cast<float*>(g->m_pData);
    if (bGrow)
    {
        for (int32_t y = n - 1; y >= 1; --y)
            std::memmove(c + int64_t(y) * m, c + int64_t(y) * n, size_t(n) * sizeof(float));
        for (int32_t y = 0; y < n; ++y)
        {
            float* row = c + int64_t(y) * m;
            row[n] = 2.0f * row[n - 1] - row[n - 2];
        }
        float* last = c + int64_t(n) * m;
        const float* a = c + int64_t(n - 1) * m;
        const float* b = c + int64_t(n - 2) * m;
        for (int32_t x = 0; x < n; ++x)
            last[x] = 2.0f * a[x] - b[x];
        last[n] = 2.0f * a[n - 1] - b[n - 2];
    }
    else
    {
        for (int32_t y = 1; y < m; ++y)
            std::memmove(c + int64_t(y) * m, c + int64_t(y) * n, size_t(m) * sizeof(float));
        // The cells past the new end read as zero again.
        std::memset(c + int64_t(m) * m, 0, size_t(int64_t(n) * n - int64_t(m) * m) * sizeof(float));
    }
    g->m_nSize = m;
    g->m_nDataSize = uint32_t(nNewBytes);
    lua_settop(L, 1);
    return 1;
}

// exactly grid
int lua_GridGetAllocSize(lua_State* L)
{
    BaseGrid* g = nullptr;
    if (lua_gettop(L) != 1 || CheckXMGrid(L, 1, g))
        return GridFailInt(L, szAllocSize, "", 0);
    lua_pushinteger(L, g->GetAllocSize());
    return 1;
}

const luaL_Reg g_aXMGridPlaceMethods[] = {
    {"extend", lua_GridExtend}, {"offset", lua_GridOffset}, {"rotate", lua_GridRotate},
    {"resize", lua_GridResize}, {"crop", lua_GridCrop},     {nullptr, nullptr},
};

} // namespace Kesh
