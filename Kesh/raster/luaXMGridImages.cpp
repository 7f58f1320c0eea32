// Grid images for scripts: an image file read into one Float32 grid per channel (a byte b as
// b x 100.0), Float32 grids written as the channels of an uncompressed Targa file, and a grid
// marking the cells inside or outside a rectangle.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/image/imgTga.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgGridInternal.h"
#include "raster/rgImage.h"
#include "script/luaArgs.h"

namespace Kesh {

namespace {

// Moves pixels between image files and Float32 grids and draws rectangle masks. Import loads the
// whole file, decodes it to interleaved bytes and splits these into one grid per channel; export
// checks its grids, interleaves their cells and encodes the result. Bad arguments are reported and
// give nil, but a file that cannot be opened or decoded yields no results at all, and a failed
// export yields false. New grids belong to this code until they are pushed.
constexpr char szFromImage[] = "Kesh::lua_GridsFromImage";
constexpr char szToTarga[] = "Kesh::lua_GridsToTarga";
constexpr char szRectMask[] = "Kesh::lua_GridRectMask";

} // namespace

// Takes the path alone. Success returns seven values: four grids, with nil for absent channels,
// then the channel letters and the side twice, as width and height of a square image.
int lua_GridsFromImage(lua_State* L)
{
    size_t nLen = 0;
    const char* szPath = LuaToStringOrPStr(L, 1, nLen);
    if (lua_gettop(L) != 1 || !szPath)
        return GridFailNil(L, szFromImage, "");
    Tamb::BlockPtr file;
    if (FS::Open(file, std::string(szPath, nLen).c_str(), 0x11))
        return 0;
    const uint64_t uSize = file->GetSize();
    // Refused before the buffer is allocated.
    if (uSize > uint64_t(INT32_MAX))
        return 0;
    // The vector starts zeroed, so bytes that a failed read left out are 0 when decoded.
    std::vector<uint8_t> data(static_cast<size_t>(uSize));
    // A failed read is logged; what was read still decodes (or fails to).
    if (Tamb::ErrorText err = file->Read(0, data.data(), uSize))
        if (Debug::g_bVerbose)
        {
            char sz[512];
            std::snprintf(sz, sizeof sz, "%s%s(%d) :[ERROR] %s\n", "", "luaXMGrid", 8400, err);
            Debug::OutputDebugText(sz);
        }
    file = nullptr;
    int32_t n = 0, nChannels = 0;
    std::vector<uint8_t> pixels;
    if (!DecodeGridImage(data.data(), data.size(), n, nChannels, pixels))
        return 0;
    // Null entries mark channels that do not exist; both the cleanup and the push loop rely on
    // that.
    BaseGrid* aGrids[4] = {};
    for (int k = 0; k < nChannels; ++k)
    {
        aGrids[k] = CreateXMGridForBits(32, n);
        if (!aGrids[k])
        {
            // None of the grids has been pushed yet, so those already made must be freed here.
            for (BaseGrid* g : aGrids)
                if (g)
                    BaseGrid::DestroyUnheld(g);
            return GridFailNil(L, szFromImage, szGridNotMade);
        }
        auto* c = static_cast<float*>(aGrids[k]->m_pData);
        const int64_t nCells = int64_t(n) * n;
        // Channel k of cell i lies at i x nChannels + k: green of cell 2 in an rgb image is byte
        // 7. A byte of 255 becomes 25500.
        for (int64_t i = 0; i < nCells; ++i)
            c[i] = float(pixels[size_t(i * nChannels + k)]) * 100.0f;
    }
    lua_checkstack(L, 8);
    for (BaseGrid* g : aGrids)
        if (g)
            PushXMGrid(L, g);
        else
            lua_pushnil(L);
    lua_pushstring(L, nChannels == 1 ? "r" : nChannels == 3 ? "rgb" : "rgba");
    lua_pushinteger(L, n);
    lua_pushinteger(L, n);
    return 7;
}

// Takes the path, then one, three or four grids in the order r, g, b, a. Returns whether the file
// was written; a failed open or encode is not reported.
int lua_GridsToTarga(lua_State* L)
{
    // The argument count decides the channel count, so a call without arguments gives -1 and is
    // refused below.
    const int nChannels = lua_gettop(L) - 1;
    size_t nLen = 0;
    const char* szPath = LuaToStringOrPStr(L, 1, nLen);
    if ((nChannels != 1 && nChannels != 3 && nChannels != 4) || !szPath)
        return GridFailNil(L, szToTarga, "");
    BaseGrid* aGrids[4] = {};
    for (int k = 0; k < nChannels; ++k)
        if (CheckXMGrid(L, 2 + k, aGrids[k]))
            return GridFailNil(L, szToTarga, "");
    // Every grid is read as Float32 cells of the first grid's side.
    for (int k = 0; k < nChannels; ++k)
    {
        if (aGrids[k]->m_packing != Tamb::Float32)
            return GridFailNil(L, szToTarga, "grid->m_packing == Tamb::Float32");
        if (aGrids[k]->m_nSize != aGrids[0]->m_nSize)
            return GridFailNil(L, szToTarga, "grid1->m_nSize == grid2->m_nSize");
    }
    const int32_t n = aGrids[0]->m_nSize;
    const int64_t nCells = int64_t(n) * n;
    // Every byte is written below: no zeroing first.
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(nCells) * size_t(nChannels)]);
    // Pixel bytes blue, green, red (alpha) from the r, g, b (a) grids.
    static const int aOrder[4][4] = {{0}, {}, {}, {2, 1, 0, 3}};
    // Three channels share the four-channel row and use its first three entries, so the first byte
    // comes from the third grid, blue.
    const int* order = nChannels == 1 ? aOrder[0] : aOrder[3];
    const float* aCells[4] = {};
    for (int k = 0; k < nChannels; ++k)
        aCells[k] = static_cast<const float*>(aGrids[order[k]]->m_pData);
    GridChannelBytes(aCells, nChannels, nCells, pixels.get());
    Tamb::BlockPtr file;
    bool bOk = !FS::Open(file, std::string(szPath, nLen).c_str(), 0x3F);
    // Runs only after a successful open. A row takes n x nChannels bytes, and rgb gives 24 bits
    // per pixel.
    if (bOk)
        bOk = !Tamb::EncodeTga(file, pixels.get(), n, n, n * nChannels, 8 * nChannels, nChannels == 4);
    lua_pushboolean(L, bOk);
    return 1;
}

// Takes bits per cell, side, box and an optional inversion flag.
int lua_GridRectMask(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    int32_t nSize = 0;
    Tamb::Box box;
    bool bInverted = false;
    if (nArgs < 3 || !GridIsNumber(L, 1) || LuaGetInt(L, 2, nSize) || LuaGetBox(L, 3, box) ||
        (nArgs >= 4 && LuaGetBool(L, 4, bInverted)))
        return GridFailNil(L, szRectMask, "");
    BaseGrid* g = CreateXMGridForBits(GridInlineInt(L, 1), nSize);
    if (g)
    {
        // Clips the box to the grid; the max edges are exclusive. On side 10 a box from -5 to 3
        // covers cells 0 to 2.
        const int64_t x0 = std::max<int64_t>(box.min.x, 0), y0 = std::max<int64_t>(box.min.y, 0);
        const int64_t x1 = std::min<int64_t>(box.max.x, nSize), y1 = std::min<int64_t>(box.max.y, nSize);
        // A box empty in both directions has no inside, so only the inverted mask needs writing.
        // If one direction is empty, the loops below find no inside cell either.
        if (x0 == x1 && y0 == y1)
        {
            if (bInverted)
                for (int64_t i = 0; i < g->GetCount(); ++i)
                    g->SetFloat(i, 1.0f);
        }
        else
            for (int64_t y = 0; y < nSize; ++y)
                for (int64_t x = 0; x < nSize; ++x)
                {
                    const bool bInside = x0 <= x && x < x1 && y0 <= y && y < y1;
                    // Comparing the two flags flips the mask when inverted: an inside cell then
                    // gets 0 and an outside one 1.
                    g->SetFloat(y * nSize + x, bInside != bInverted ? 1.0f : 0.0f);
                }
    }
    return GridPushNew(L, szRectMask, g);
}

} // namespace Kesh
