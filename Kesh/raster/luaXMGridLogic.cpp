// Grid logic, paint, the inverted products, interpolation and perturbation for scripts: lnot,
// land, lor, lxor, paint, invmul, mulinv, interpolate, perturb and their _i forms. Each reads and
// checks its arguments, fills the record and runs one dispatcher of Kesh::BaseGrid.
#include <strings.h>

#include <cstdint>
#include <cstring>

#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgGridInternal.h"
#include "raster/rgGridParams.h"
#include "raster/rgLogicOps.h"
#include "script/luaArgs.h"

namespace Kesh {

namespace {

// Binds script methods to the static grid dispatchers. Each method is a template whose bInPlace
// flag selects between changing argument 1 and returning it, and leaving the operands alone and
// returning a new grid. Arguments are read and checked first, then packed into a parameter record
// that is passed by address to the dispatcher. Float operands in these records point into the
// shared splat slots, so a record holds good only until the same slot is filled again. The table
// at the end maps the script names to the two variants.
constexpr char szUnaryLogic[] = "Kesh::lua_GridUnaryLogic";
constexpr char szBinaryLogic[] = "Kesh::lua_GridBinaryLogic";
constexpr char szPaint[] = "Kesh::lua_GridPaint";
constexpr char szExclude[] = "Kesh::lua_GridExclude";
constexpr char szInterpolate[] = "Kesh::lua_GridInterpolate";
constexpr char szPerturb[] = "Kesh::lua_GridPerturb";
constexpr char szSides[] = "grid1->m_nSize == grid2->m_nSize";

// Accepts exactly one argument. The flag also decides the failure result, through GridFail:
// argument 1 for the in-place form, nil for the other.
template <bool bInPlace>
int lua_GridLnot(lua_State* L)
{
    BaseGrid* g = nullptr;
    if (lua_gettop(L) != 1 || CheckXMGrid(L, 1, g))
        return GridFail<bInPlace>(L, szUnaryLogic, "");
    if constexpr (bInPlace)
    {
        BaseGrid::LogicalNotInPlace(g);
        return GridPushArg1(L);
    }
    else
        return GridPushNew(L, szUnaryLogic, BaseGrid::LogicalNotToNewGrid(g));
}

// Used as a template argument, so the operation is fixed at compile time for each table entry.
enum class ELogic
{
    And,
    Or,
    Xor
};

// Requires two grids of equal side and nothing more; the pair of packings is left to the
// dispatcher.
template <ELogic eOp, bool bInPlace>
int lua_GridBinaryLogic(lua_State* L)
{
    BaseGrid *g1 = nullptr, *g2 = nullptr;
    if (lua_gettop(L) != 2 || CheckXMGrid(L, 1, g1) || CheckXMGrid(L, 2, g2))
        return GridFail<bInPlace>(L, szBinaryLogic, "");
    if (g1->m_nSize != g2->m_nSize)
        return GridFail<bInPlace>(L, szBinaryLogic, szSides);
    if constexpr (bInPlace)
    {
        if constexpr (eOp == ELogic::And)
            BaseGrid::LogicalAndInPlace(g1, g2);
        else if constexpr (eOp == ELogic::Or)
            BaseGrid::LogicalOrInPlace(g1, g2);
        else
            BaseGrid::LogicalXorInPlace(g1, g2);
        return GridPushArg1(L);
    }
    else
    {
        // Only the selected call is evaluated, so a single grid is made.
        BaseGrid* p = eOp == ELogic::And  ? BaseGrid::LogicalAndToNewGrid(g1, g2)
                      : eOp == ELogic::Or ? BaseGrid::LogicalOrToNewGrid(g1, g2)
                                          : BaseGrid::LogicalXorToNewGrid(g1, g2);
        return GridPushNew(L, szBinaryLogic, p);
    }
}

// (grid, mask, value [, scale]) when argument 2 is a grid, else (grid, value [, scale]).
template <bool bInPlace>
int lua_GridPaint(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid *g = nullptr, *pMask = nullptr;
    if (nArgs < 2 || CheckXMGrid(L, 1, g))
        return GridFail<bInPlace>(L, szPaint, "");
    // A failed read is no error here, it selects the form without a mask. (grid, 50) takes its
    // value from argument 2, while (grid, mask, 50, 200) takes it from 3 and the scale from 4.
    const bool bMasked = !CheckXMGrid(L, 2, pMask);
    const int nValueArg = bMasked ? 3 : 2;
    int32_t nValue = 0, nScale = nGridScale;
    if (nArgs < nValueArg || LuaGetInt(L, nValueArg, nValue) || (nArgs > nValueArg && LuaGetInt(L, nValueArg + 1, nScale)))
        return GridFail<bInPlace>(L, szPaint, "");
    // The scale divides the value below, so zero must be stopped here.
    if (nScale <= 0)
        return GridFail<bInPlace>(L, szPaint, "scale > 0");
    // A smaller mask would be read past its cells.
    if (bMasked && pMask->m_nSize != g->m_nSize)
        return GridFail<bInPlace>(L, szPaint, szSides);
    // Carries the value twice: as the plain integer, and divided by the scale for Float32 cells.
    // Value 50 with scale 100 gives 50 and 0.5.
    const GridPaintParams r{nValue, GridSplat(0, GridScriptToCell(nValue, nScale))};
    if constexpr (bInPlace)
    {
        if (bMasked)
            BaseGrid::PaintMaskedInPlace(g, pMask, &r);
        else
            BaseGrid::PaintInPlace(g, &r);
        return GridPushArg1(L);
    }
    else
        return GridPushNew(L, szPaint, bMasked ? BaseGrid::PaintMaskedToNewGrid(g, pMask, &r) : BaseGrid::PaintToNewGrid(g, &r));
}

// invmul mirrors the grid itself, mulinv the other grid.
template <bool bInvMul, bool bInPlace>
int lua_GridExclude(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid *g1 = nullptr, *g2 = nullptr;
    int32_t nMul = 1, nDiv = 1;
    if (nArgs < 2 || CheckXMGrid(L, 1, g1) || CheckXMGrid(L, 2, g2) || (nArgs >= 3 && LuaGetInt(L, 3, nMul)) ||
        (nArgs >= 4 && LuaGetInt(L, 4, nDiv)))
        return GridFail<bInPlace>(L, szExclude, "");
    // An even side makes the cell count a multiple of four, the width of a splat slot: 6 x 6 is
    // 36, but 7 x 7 is 49.
    if (g1->m_packing == Tamb::Float32 && g1->m_nSize % 2 != 0)
        return GridFail<bInPlace>(L, szExclude, "grid1->m_packing != Tamb::Float32 || grid1->m_nSize % 2 == 0");
    if (g1->m_nSize != g2->m_nSize)
        return GridFail<bInPlace>(L, szExclude, szSides);
    // One constant, taken from one of the grids, serves the whole pass, so both must use the same
    // kind of cell.
    if (g1->m_packing != g2->m_packing)
        return GridFail<bInPlace>(L, szExclude, "grid1->m_packing == grid2->m_packing");
    if (nDiv == 0)
        return GridFail<bInPlace>(L, szExclude, "div != 0");
    // Must be taken before the dispatcher runs, because the in-place form overwrites g1. The sum
    // of min and max is the constant that mirrors a range: with 10 and 50 it is 60, and 60 - v
    // swaps the two ends.
    const GridRange range = (bInvMul ? g1 : g2)->MinMax();
    int32_t nK;
    float fK;
    if (g1->m_packing == Tamb::Float32)
    {
        fK = range.m_fMin + range.m_fMax;
        // The integer copy is saturated because a float sum can lie outside the int32_t range.
        nK = SaturateToInt(fK);
    }
    else
    {
        // Added as unsigned so that an overflowing sum wraps instead of being undefined behaviour.
        nK = int32_t(uint32_t(range.m_nMin) + uint32_t(range.m_nMax));
        fK = float(nK);
    }
    const float* pK4 = GridSplat(0, fK);
    BaseGrid* pNew = nullptr;
    // Equal factors, including the default 1 and 1, cancel out, so the shorter record without a
    // ratio is enough. A div of 0 has been refused by now.
    if (nMul == nDiv)
    {
        const GridExcludeParams r{nK, pK4};
        if constexpr (bInPlace)
            bInvMul ? BaseGrid::InvMulInPlace(g1, g2, &r) : BaseGrid::MulInvInPlace(g1, g2, &r);
        else
            pNew = bInvMul ? BaseGrid::InvMulToNewGrid(g1, g2, &r) : BaseGrid::MulInvToNewGrid(g1, g2, &r);
    }
    else
    {
        // The ratio goes into slot 1 because slot 0 still holds the mirror constant and the pass
        // gets both. Mul 3 with div 2 gives 1.5.
        const GridExcludeScaledParams r{nK, nMul, nDiv, pK4, GridSplat(1, float(nMul) / float(nDiv))};
        if constexpr (bInPlace)
            bInvMul ? BaseGrid::ScaledInvMulInPlace(g1, g2, &r) : BaseGrid::ScaledMulInvInPlace(g1, g2, &r);
        else
            pNew = bInvMul ? BaseGrid::ScaledInvMulToNewGrid(g1, g2, &r) : BaseGrid::ScaledMulInvToNewGrid(g1, g2, &r);
    }
    // pNew stays null in the in-place form, which answers with argument 1 and never looks at it.
    if constexpr (bInPlace)
        return GridPushArg1(L);
    else
        return GridPushNew(L, szExclude, pNew);
}

// (grid, target, weight [, step = 0 [, scale = 100]]).
template <bool bInPlace>
int lua_GridInterpolate(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid *g1 = nullptr, *g2 = nullptr;
    int32_t nWeight = 0, nStep = 0, nScale = nGridScale;
    if (nArgs < 3 || CheckXMGrid(L, 1, g1) || CheckXMGrid(L, 2, g2) || LuaGetInt(L, 3, nWeight) ||
        (nArgs >= 4 && LuaGetInt(L, 4, nStep)) || (nArgs >= 5 && LuaGetInt(L, 5, nScale)))
        return GridFail<bInPlace>(L, szInterpolate, "");
    // A smaller target would be read past its cells.
    if (g1->m_nSize != g2->m_nSize)
        return GridFail<bInPlace>(L, szInterpolate, szSides);
    // The weight is a percentage held within 0 to 100: 130 counts as 100 and -5 as 0.
    const int32_t nPercent = nWeight < 0 ? 0 : nWeight > 100 ? 100 : nWeight;
    // Weight and step are both stored as integers and as floats. Weight 25 gives 25 and 0.25; step
    // 10 with the default scale gives 10 and 0.1.
    const GridInterpolateParams r{GridSplat(0, float(nStep) / float(nScale)), nPercent, nStep, float(nPercent) * 0.01f};
    if constexpr (bInPlace)
    {
        BaseGrid::InterpolateInPlace(g1, g2, &r);
        return GridPushArg1(L);
    }
    else
        return GridPushNew(L, szInterpolate, BaseGrid::InterpolateToNewGrid(g1, g2, &r));
}

// (grid, offsets x, offsets y, amount [, mode [, scale = 1000]]).
template <bool bInPlace>
int lua_GridPerturb(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid *g = nullptr, *px = nullptr, *py = nullptr;
    int32_t nAmount = 0, nScale = 1000;
    const char* szMode = nullptr;
    // The mode may be nil, which lets a script pass a scale without naming a mode. The type test
    // comes before the read, so a number is not taken as a mode.
    if (nArgs < 4 || CheckXMGrid(L, 1, g) || CheckXMGrid(L, 2, px) || CheckXMGrid(L, 3, py) || LuaGetInt(L, 4, nAmount) ||
        (nArgs >= 5 && !lua_isnil(L, 5) && (lua_type(L, 5) != LUA_TSTRING || LuaGetString(L, 5, szMode))) || (nArgs >= 6 && LuaGetInt(L, 6, nScale)))
        return GridFail<bInPlace>(L, szPerturb, "");
    if (g->m_nSize != px->m_nSize)
        return GridFail<bInPlace>(L, szPerturb, "gSrc->m_nSize == gPerturbX->m_nSize");
    if (g->m_nSize != py->m_nSize)
        return GridFail<bInPlace>(L, szPerturb, "gSrc->m_nSize == gPerturbY->m_nSize");
    // The three grids are handled as Float32 cells of one side, so packing is checked on each of
    // them.
    if (g->m_packing != Tamb::Float32)
        return GridFail<bInPlace>(L, szPerturb, "gSrc->m_packing == Tamb::Float32");
    if (px->m_packing != Tamb::Float32)
        return GridFail<bInPlace>(L, szPerturb, "gPerturbX->m_packing == Tamb::Float32");
    if (py->m_packing != Tamb::Float32)
        return GridFail<bInPlace>(L, szPerturb, "gPerturbY->m_packing == Tamb::Float32");
    if (nScale <= 0)
        return GridFail<bInPlace>(L, szPerturb, "nScale > 0");
    // An amount of 0 leaves the cells as they are and skips the pass. The new-grid form still
    // answers with a separate grid, so later in-place calls on the result do not touch the source.
    if (nAmount == 0)
    {
        if constexpr (bInPlace)
            return GridPushArg1(L);
        else
            return GridPushNew(L, szPerturb, g->Clone());
    }
    // Even the in-place form writes to a second grid, since the pass reads g while it writes, and
    // a script may pass g as an offset grid too.
    BaseGrid* pOut = CreateXMGridForOverwrite(g->m_nSize, Tamb::Float32);
    if (!pOut)
        return GridFail<bInPlace>(L, szPerturb, szGridNotMade);
    // Amount 500 with the default scale of 1000 gives 0.5.
    const float fAmount = float(nAmount) / float(nScale);
    // Mode names are compared without regard to case. A missing or unknown mode falls through to
    // mirroring and is not reported.
    if (szMode && strcasecmp(szMode, "clamp") == 0)
        GridPerturbClamp(pOut, g, px, py, fAmount);
    else if (szMode && strcasecmp(szMode, "smooth") == 0)
        GridPerturbFadeEdges(pOut, g, px, py, fAmount);
    else
        GridPerturbMirror(pOut, g, px, py, fAmount);
    if constexpr (bInPlace)
    {
        // Both grids are Float32 with the same side, so the byte counts agree. Copying keeps the
        // script's own grid object; the temporary was never pushed and is freed here.
        std::memcpy(g->m_pData, pOut->m_pData, g->m_nDataSize);
        BaseGrid::DestroyUnheld(pOut);
        return GridPushArg1(L);
    }
    else
        return GridPushNew(L, szPerturb, pOut);
}

} // namespace

// Each name appears twice, with _i for the in-place variant. The null pair ends the list, so new
// entries go before it.
const luaL_Reg g_aXMGridLogicMethods[] = {
    {"lnot", lua_GridLnot<false>},
    {"lnot_i", lua_GridLnot<true>},
    {"land", lua_GridBinaryLogic<ELogic::And, false>},
    {"land_i", lua_GridBinaryLogic<ELogic::And, true>},
    {"lor", lua_GridBinaryLogic<ELogic::Or, false>},
    {"lor_i", lua_GridBinaryLogic<ELogic::Or, true>},
    {"lxor", lua_GridBinaryLogic<ELogic::Xor, false>},
    {"lxor_i", lua_GridBinaryLogic<ELogic::Xor, true>},
    {"paint", lua_GridPaint<false>},
    {"paint_i", lua_GridPaint<true>},
    {"invmul", lua_GridExclude<true, false>},
    {"invmul_i", lua_GridExclude<true, true>},
    {"mulinv", lua_GridExclude<false, false>},
    {"mulinv_i", lua_GridExclude<false, true>},
    {"interpolate", lua_GridInterpolate<false>},
    {"interpolate_i", lua_GridInterpolate<true>},
    {"perturb", lua_GridPerturb<false>},
    {"perturb_i", lua_GridPerturb<true>},
    {nullptr, nullptr},
};

} // namespace Kesh
