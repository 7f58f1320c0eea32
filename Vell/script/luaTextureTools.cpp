// The script functions over image files and the texture table: the outline tools of particle
// sheets, flat-colour checks, texture records, what antialiasing the device offers, and the
// request to make every render object again.
#include "Vell/script/luaTextureTools.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Kesh/api/apiRule.h"
#include "Kesh/app/appGameApp.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaTables.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/assets/vaTextureTable.h"
#include "Vell/assets/vaTextureTools.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/rePixelFormats.h"
#include "Vell/device/reRenderDevice.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Vell {

namespace {

// Sheets are read from the content's source folder.
constexpr char szSourceFolder[] = "svnAssets/Source/";
// The limit is inclusive, so a 256 by 256 sheet just passes. l_TrimParticleTexture checks the
// product in 64 bits, and a product that passes also fits the int that lua_createtable takes.
constexpr int64_t nMaxSheetCells = 65536;

WarningSink s_pfnWarningSink = nullptr;

// The engine's warning sink: discarded unless a listener is set.
__attribute__((format(printf, 1, 2))) void Warn(const char* szFormat, ...)
{
    // With no sink the call ends here, before any formatting work is done.
    if (!s_pfnWarningSink)
        return;
    va_list args;
    va_start(args, szFormat);
    // A longer message is cut to 1023 characters and still terminated. The buffer lives on this
    // stack frame, so a sink that wants to keep the text has to copy it before it returns.
    char szText[1024];
    std::vsnprintf(szText, sizeof szText, szFormat, args);
    va_end(args);
    s_pfnWarningSink(szText);
}

// The outline of one cell, clamped into the cell shrunk by one pixel.
float FitCell(std::vector<Tamb::Point>& out, const ToolPixels& px, int32_t c, int32_t nColumns, int32_t r,
              int32_t nRows, uint8_t uThreshold)
{
    // The area is the one reported for the outline before the clamp below, which moves the points
    // but leaves this value as it is.
    const float fArea = TrimParticleTexture(out, px.pPixels, px.nWidth, px.nHeight, px.nPitch, c, nColumns, r, nRows,
                                            uThreshold);
    // Points are in 4096ths of the whole sheet, and nPx and nPy are one pixel in that unit. For a
    // sheet 512 wide with 4 columns nPx is 8, so column 1 spans 1024 to 2048 and its points are
    // held between 1032 and 2040. The caller has checked 1 <= columns <= width, and the same for
    // rows, so neither division meets a zero.
    const int32_t nPx = 4096 / px.nWidth, nPy = 4096 / px.nHeight;
    const int32_t xl = c * 4096 / nColumns + nPx, xh = (c + 1) * 4096 / nColumns - nPx;
    const int32_t yl = r * 4096 / nRows + nPy, yh = (r + 1) * 4096 / nRows - nPy;
    for (Tamb::Point& p : out)
    {
        p.x = p.x < xl ? xl : (p.x > xh ? xh : p.x);
        p.y = p.y < yl ? yl : (p.y > yh ? yh : p.y);
    }
    return fArea;
}

// The texture table, null without one. Its entries and names are guarded by the table's own
// locks; the read lock stays with the readers (the render thread polls under it).
struct TableLookup
{
    TableLookup()
    {
        // Stays null when there is no texture manager. The callers test for that and answer with
        // their default values.
        if (g_pTextureManager)
            m_pTable = &g_pTextureManager->GetTable();
    }
    CTextureLowLevel* m_pTable = nullptr;
};

} // namespace

// The threshold is optional and starts at 0. The path is used as given, whereas
// l_TrimParticleTexture puts the source folder in front of its own.
int l_GetTextureBoundingBox(lua_State* L)
{
    Kesh::LuaApiCall c(L, "Kesh::l_GetTextureBoundingBox");
    const char* szPath = nullptr;
    int32_t nThreshold = 0;
    if (!c.Between(1, 2) || !c.Text(1, szPath) || (c.Has(2) && !c.Int(2, nThreshold)))
        return c.Fail();
    return Kesh::LuaPushBox(L, GetTextureBoundingBox(szPath, uint8_t(nThreshold)));
}

// Returns one array with a point array per cell, stored row by row: the cell at (col, r) has the
// key r * columns + col + 1. In a sheet of 4 columns and 2 rows, column 1 of row 1 is at key 6.
int l_TrimParticleTexture(lua_State* L)
{
    Kesh::LuaApiCall c(L, "Kesh::l_TrimParticleTexture");
    const char* szPath = nullptr;
    int32_t nThreshold = 0, nColumns = 0, nRows = 0;
    // The sheet's columns and rows are required: a sheet has no default layout.
    if (!c.Exactly(4) || !c.Text(1, szPath) || !c.Int(2, nThreshold) || !c.Int(3, nColumns) || !c.Int(4, nRows) ||
        !c.Check(nColumns >= 1 && nRows >= 1, "columns >= 1 && rows >= 1"))
        return c.Fail();
    const std::string sPath = std::string(szSourceFolder) + szPath;
    ToolPixels px;
    // An unreadable image is not treated as an argument error: the script simply gets no result.
    // The size checks have to wait until after this read, since they need the image's width and
    // height.
    if (!ReadToolPixels(sPath.c_str(), px))
        return 0;
    // A cell narrower than a pixel has nothing to outline, and a table of millions of cells
    // would only spend memory.
    if (!c.Check(nColumns <= px.nWidth && nRows <= px.nHeight, "columns <= width && rows <= height") ||
        !c.Check(int64_t(nColumns) * nRows <= nMaxSheetCells, "columns * rows <= 65536"))
        return c.Fail();
    const uint8_t uThreshold = uint8_t(nThreshold);
    lua_createtable(L, nColumns * nRows, 0);
    // Each warning is given at most once per call, however many cells would raise it.
    bool bAreaWarned = false, bEdgeWarned = false;
    std::vector<Tamb::Point> outline, second;
    lua_Integer nKey = 1;
    for (int32_t r = 0; r < nRows; ++r)
        for (int32_t col = 0; col < nColumns; ++col)
        {
            const float fArea = FitCell(outline, px, col, nColumns, r, nRows, uThreshold);
            // The area is a fraction, so 0.0005 is 0.05 % and warns. An area of exactly zero is
            // left out, which keeps blank cells of a sheet quiet.
            if (!bAreaWarned && fArea > 0 && !(fArea * 100 > 0.1f))
            {
                bAreaWarned = true;
                Warn("WARNING: Particle outline area too small (%.3f %%) for texture \"%s\" with alpha "
                                 "threshold %d.",
                                 double(fArea * 100), szPath, nThreshold);
            }
            // For a low threshold the cell is fitted a second time at 10, and a gain of more than
            // 20 percentage points is reported: 0.70 against 0.45 is 25 and warns. The 4 % in the
            // message is 10 out of 255. The second fit is only a measurement; the script still
            // receives the outline made with its own threshold.
            if (!bEdgeWarned && nThreshold < 10)
            {
                const float fArea2 = FitCell(second, px, col, nColumns, r, nRows, 10);
                if ((fArea - fArea2) * 100 > 20)
                {
                    bEdgeWarned = true;
                    Warn("WARNING: Particle diffuse texture (%s) contains %.1f %% of transparent edge "
                                     "areas (alpha lower than 4 %%) that can be removed by enabling alpha test or "
                                     "erasing them from the image's alpha channel.\n         It can improve the "
                                     "overall performance of drawing the particle system by providing a better fit "
                                     "of the particle texture.",
                                     szPath, double((fArea - fArea2) * 100));
                }
            }
            Kesh::LuaPushPointArray(L, outline);
            lua_rawseti(L, -2, nKey++);
        }
    return 1;
}

int l_GetTextureType(lua_State* L)
{
    Kesh::LuaApiCall c(L, "Kesh::l_GetTextureType");
    const char* szPath = nullptr;
    if (!c.Exactly(1) || !c.Text(1, szPath))
        return c.Fail();
    lua_pushinteger(L, GetTextureType(szPath));
    return 1;
}

// The name table is indexed by mode minus one, so its order has to match the mode numbers 1 to 7.
// The result has no gaps: if only modes 1 and 3 are supported, their names sit at keys 1 and 2.
// Without a device the table is empty.
int l_GetSupportedMSAAModes(lua_State* L)
{
    static const char* const s_aNames[] = {"Vell::MSAA_2x",    "Vell::EQAA_2f4x", "Vell::MSAA_4x",
                                           "Vell::EQAA_4f8x",  "Vell::EQAA_4f16x", "Vell::MSAA_8x",
                                           "Vell::EQAA_8f16x"};
    lua_newtable(L);
    lua_Integer n = 1;
    if (RenderDevice* d = g_pRenderDevice)
        for (int32_t nMode = 1; nMode <= 7; ++nMode)
            if (d->IsMultisampleModeSupported(nMode))
            {
                lua_pushstring(L, s_aNames[nMode - 1]);
                lua_rawseti(L, -2, n++);
            }
    return 1;
}

int l_RecreateRenderObjects(lua_State*)
{
    if (g_pEngine)
        g_pEngine->RequestDropRenderObjects();
    return 0;
}

int l_TexLLDump(lua_State*)
{
    if (g_pTextureManager)
        g_pTextureManager->GetTable().Dump();
    return 0;
}

int l_GetTextureFormat(lua_State* L)
{
    Kesh::LuaApiCall c(L, "Kesh::l_GetTextureFormat");
    int32_t nId = 0;
    if (!c.Exactly(1) || !c.Int(1, nId))
        return c.Fail();
    // This number stays when the id is -1 or there is no table, so the script gets a string in
    // those cases too.
    int32_t nFormat = 255;
    {
        TableLookup t;
        if (nId != -1 && t.m_pTable)
            nFormat = t.m_pTable->GetTextureInfo(nId).uFormat;
    }
    lua_pushstring(L, GetPixelFormatName(nFormat));
    return 1;
}

int l_GetTextureSize(lua_State* L)
{
    Kesh::LuaApiCall c(L, "Kesh::l_GetTextureSize");
    int32_t nId = 0;
    if (!c.Exactly(1) || !c.Int(1, nId))
        return c.Fail();
    int32_t w = 0, h = 0;
    {
        TableLookup t;
        // -1 is what l_GetTextureId returns when it has no texture, so its result can be passed
        // straight in and gives 0, 0.
        if (nId != -1 && t.m_pTable)
        {
            const TextureEntry& e = t.m_pTable->GetTextureInfo(nId);
            w = e.uWidth, h = e.uHeight;
        }
    }
    lua_pushinteger(L, w);
    lua_pushinteger(L, h);
    return 2;
}

int l_GetTextureId(lua_State* L)
{
    Kesh::LuaApiCall c(L, "Kesh::l_GetTextureId");
    std::string sPath;
    if (!c.Exactly(1) || !c.Text(1, sPath))
        return c.Fail();
    TextureId id = -1;
    // The empty test has to come first, because back() on an empty string is undefined. An empty
    // path, or one that ends in a slash and so names a folder, yields -1 without touching the
    // table.
    if (!sPath.empty() && sPath.back() != '/')
    {
        TableLookup t;
        if (t.m_pTable)
            id = t.m_pTable->AddTexture(sPath.c_str(), 0);
    }
    lua_pushinteger(L, id);
    return 1;
}

// Handing back the earlier sink lets a caller install its own for a while and then restore what
// was there, including null.
WarningSink SetTextureToolWarningSink(WarningSink pfnSink)
{
    const WarningSink pBefore = s_pfnWarningSink;
    s_pfnWarningSink = pfnSink;
    return pBefore;
}

const luaL_Reg* GetTextureToolFunctions()
{
    // The array is static, so the returned pointer stays valid. Readers get no count and stop at
    // the null row, which must remain last; a new script function needs only a row above it.
    static const luaL_Reg s_aFuncs[] = {
        {"GetSupportedMSAAModes", &l_GetSupportedMSAAModes},
        {"GetTextureBoundingBox", &l_GetTextureBoundingBox},
        {"GetTextureFormat", &l_GetTextureFormat},
        {"GetTextureId", &l_GetTextureId},
        {"GetTextureSize", &l_GetTextureSize},
        {"GetTextureType", &l_GetTextureType},
        {"RecreateRenderObjects", &l_RecreateRenderObjects},
        {"TexLLDump", &l_TexLLDump},
        {"TrimParticleTexture", &l_TrimParticleTexture},
        {nullptr, nullptr},
    };
    return s_aFuncs;
}

void RegisterTextureToolLua(lua_State* L)
{
    Kesh::LuaRegisterFunctions(L, nullptr, GetTextureToolFunctions());
}

} // namespace Vell
