// Grid arithmetic for scripts: the operators and methods of add, sub, mul, div, min, max and
// addneg with a grid or a number (new grids and the _i forms), the operations with one or two
// numbers (clamp, muldiv, replace, band, mask, mask_value) and muldivadd_i_int. Each reads and
// checks its arguments, fills the record and runs one dispatcher of Kesh::BaseGrid.
#include <cstdint>
#include <type_traits>

#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgGridInternal.h"
#include "raster/rgGridParams.h"
#include "raster/rgKernels.h"
#include "raster/rgPasses.h"
#include "script/luaArgs.h"

namespace Kesh {

namespace {

// Turns script calls into grid arithmetic. A handler tries to read its arguments, reports a
// failure through the GridFail helpers, and otherwise packs the operands into a small record, as
// floats and as the raw integers, for a static dispatcher of BaseGrid. The bInPlace flag picks at
// compile time between changing argument 1 and handing a new grid to GridPushNew. Only
// muldivadd_i_int walks the cells here. The method table at the end is what RegisterXMGridLua
// merges into the metatable, so a handler left out of it cannot be reached from scripts.
constexpr char szBinaryOp[] = "Kesh::lua_GridBinaryOp";
constexpr char szTwoParamsOp[] = "Kesh::lua_GridTwoParamsOp";
constexpr char szMaskValue[] = "Kesh::lua_GridMaskValue";
constexpr char szMulDivAddInt[] = "Kesh::lua_GridMulDivAddInt";
constexpr char szSameSides[] = "g1->m_nSize == g2->m_nSize";
constexpr char szDivNotZero[] = "div != 0";
constexpr char szInvalidParameters[] = "!\"Invalid parameters!\"";

// Writes into the caller's own record, unlike GridSplat, whose four buffers are shared by the
// whole program.
void FillSplat(GridOpParams& r, float f)
{
    r.m_vSplat[0] = r.m_vSplat[1] = r.m_vSplat[2] = r.m_vSplat[3] = f;
}

// ---- the binary operations -------------------------------------------------------------------

// Arguments (g1, g2 [, mul = 1 [, div = 1]]) when they all read, else (grid, number [, scale]).
template <class Op, bool bInPlace>
int lua_GridBinaryOp(lua_State* L)
{
    // addneg has no form with two grids, and min, max and addneg have none with a factor. These
    // flags also keep the dispatcher templates for those combinations from being instantiated.
    constexpr bool bGridForm = !std::is_same_v<Op, OpAddNeg>;
    constexpr bool bScaledForm =
        std::is_same_v<Op, OpAdd> || std::is_same_v<Op, OpSub> || std::is_same_v<Op, OpMul> || std::is_same_v<Op, OpDiv>;
    const int nArgs = lua_gettop(L);
    BaseGrid *g1 = nullptr, *g2 = nullptr;
    int32_t nMul = 1, nDiv = 1;
    // The readers return null on success, so each negation means "read well". One argument that
    // does not read drops the whole call to the number form below, which reads everything again.
    if (nArgs >= 2 && !CheckXMGrid(L, 1, g1) && !CheckXMGrid(L, 2, g2) && (nArgs < 3 || !LuaGetInt(L, 3, nMul)) &&
        (nArgs < 4 || !LuaGetInt(L, 4, nDiv)))
    {
        // From here on the call counts as the grid form: a failure is reported and returned, with
        // no second try as a number.
        if (g1->m_nSize != g2->m_nSize)
            return GridFail<bInPlace>(L, szBinaryOp, szSameSides);
        // Equal factors cancel, so (g1, g2, 5, 5) runs the plain operation. The zero test
        // therefore matters only when the two differ.
        const bool bScaled = nMul != nDiv;
        if (bScaled && nDiv == 0)
            return GridFail<bInPlace>(L, szBinaryOp, szDivNotZero);
        if constexpr (!bGridForm)
            return GridFail<bInPlace>(L, szBinaryOp, szInvalidParameters);
        else if (!bScaled)
        {
            if constexpr (bInPlace)
            {
                BaseGrid::BinaryOpInPlace<Op>(g1, g2);
                return GridPushArg1(L);
            }
            else
                return GridPushNew(L, szBinaryOp, BaseGrid::BinaryOpToNewGrid<Op>(g1, g2));
        }
        else if constexpr (!bScaledForm)
            return GridFail<bInPlace>(L, szBinaryOp, szInvalidParameters);
        else
        {
            // The factor travels both as a quotient and as its two integers: mul 3 and div 2 give
            // a splat of 1.5, with 3 and 2 beside it.
            GridOpParams r;
            FillSplat(r, float(nMul) / float(nDiv));
            r.m_nValue = nMul;
            r.m_nDivisor = nDiv;
            if constexpr (bInPlace)
            {
                BaseGrid::ScaledBinaryOpInPlace<Op>(g1, g2, &r);
                return GridPushArg1(L);
            }
            else
                return GridPushNew(L, szBinaryOp, BaseGrid::ScaledBinaryOpToNewGrid<Op>(g1, g2, &r));
        }
    }
    // The number form; only its own failure is reported.
    BaseGrid* g = nullptr;
    int32_t nValue = 0, nScale = nGridScale;
    // Argument 1 must be a grid in both forms, so an operator with the number on the left, as in 2
    // - g, ends here as a failure.
    if (nArgs < 2 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, nValue) || (nArgs >= 3 && LuaGetInt(L, 3, nScale)))
        return GridFail<bInPlace>(L, szBinaryOp, "");
    // Stricter than the divisor of the grid form, where a negative value passes.
    if (nScale <= 0)
        return GridFail<bInPlace>(L, szBinaryOp, "scale > 0");
    // The scale reaches the record only through the splat: value 250 with scale 100 gives 2.5,
    // while m_nValue stays 250.
    GridOpParams r;
    FillSplat(r, float(nValue) / float(nScale));
    r.m_nValue = nValue;
    if constexpr (bInPlace)
    {
        BaseGrid::ScalarOpInPlace<Op>(g, &r);
        return GridPushArg1(L);
    }
    else
        return GridPushNew(L, szBinaryOp, BaseGrid::ScalarOpToNewGrid<Op>(g, &r));
}

// ---- the operations with numbers -------------------------------------------------------------

template <EGridOp eOp, bool bInPlace>
void RunTwoParams(BaseGrid* g, int32_t p1, int32_t p2, float a, float b, BaseGrid*& pNew)
{
    if constexpr (eOp == EGridOp::MulDiv)
    {
        // The common scale cancels in the quotient: 300 and 200 with scale 100 arrive as about 3
        // and 2 and give about 1.5, while p1 and p2 go along unscaled.
        GridMulDivParams r{GridSplat(0, (1.0f / b) * a), p1, p2};
        if constexpr (bInPlace)
            BaseGrid::MulDivInPlace(g, &r);
        else
            pNew = BaseGrid::MulDivToNewGrid(g, &r);
    }
    else if constexpr (eOp == EGridOp::Mask)
    {
        // GridSplat returns a pointer into a shared buffer per slot, so operands of one record
        // need different slots. The record holds good only until a slot is filled again.
        GridMaskParams r{GridSplat(0, a), GridSplat(1, b), GridSplat(2, 1.0f), p1, p2};
        if constexpr (bInPlace)
            BaseGrid::MaskInPlace(g, &r);
        else
            pNew = BaseGrid::MaskToNewGrid(g, &r);
    }
    else
    {
        GridTwoParams r{GridSplat(0, a), GridSplat(1, b), p1, p2};
        if constexpr (eOp == EGridOp::Clamp)
        {
            if constexpr (bInPlace)
                BaseGrid::ClampInPlace(g, &r);
            else
                pNew = BaseGrid::ClampToNewGrid(g, &r);
        }
        else if constexpr (eOp == EGridOp::Replace)
        {
            if constexpr (bInPlace)
                BaseGrid::ReplaceInPlace(g, &r);
            else
                pNew = BaseGrid::ReplaceToNewGrid(g, &r);
        }
        else
        {
            // Stops the build if another operation is instantiated without a branch of its own,
            // instead of letting it run as band.
            static_assert(eOp == EGridOp::Band);
            if constexpr (bInPlace)
                BaseGrid::BandInPlace(g, &r);
            else
                pNew = BaseGrid::BandToNewGrid(g, &r);
        }
    }
}

// (grid [, p1 = 100 [, p2 = 100 [, scale = 100]]]); only a scale of 0 is refused, and only when
// given. Float32 cells take a = p1 x (1 / scale) and b = p2 x (1 / scale).
template <EGridOp eOp, bool bInPlace>
int lua_GridTwoParamsOp(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t p1 = 100, p2 = 100, nScale = nGridScale;
    if (nArgs < 1 || CheckXMGrid(L, 1, g) || (nArgs >= 2 && LuaGetInt(L, 2, p1)) || (nArgs >= 3 && LuaGetInt(L, 3, p2)) ||
        (nArgs >= 4 && LuaGetInt(L, 4, nScale)))
        return GridFail<bInPlace>(L, szTwoParamsOp, "");
    if (nArgs >= 4 && nScale == 0)
        return GridFail<bInPlace>(L, szTwoParamsOp, "scale");
    const float r = 1.0f / float(nScale);
    // Stays null in the in-place form. In the other form a null result makes GridPushNew report
    // the failure and push nil.
    BaseGrid* pNew = nullptr;
    RunTwoParams<eOp, bInPlace>(g, p1, p2, float(p1) * r, float(p2) * r, pNew);
    if constexpr (bInPlace)
        return GridPushArg1(L);
    else
        return GridPushNew(L, szTwoParamsOp, pNew);
}

// (grid, value [, scale = 100]).
template <bool bInPlace>
int lua_GridMaskValue(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nValue = 0, nScale = nGridScale;
    if (nArgs < 2 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, nValue) || (nArgs >= 3 && LuaGetInt(L, 3, nScale)))
        return GridFail<bInPlace>(L, szMaskValue, "");
    if (nScale <= 0)
        return GridFail<bInPlace>(L, szMaskValue, "scale > 0");
    const GridMaskValueParams r{GridSplat(0, float(nValue) / float(nScale)), GridSplat(1, 1.0f), nValue};
    if constexpr (bInPlace)
    {
        BaseGrid::MaskValueInPlace(g, &r);
        return GridPushArg1(L);
    }
    else
        return GridPushNew(L, szMaskValue, BaseGrid::MaskValueToNewGrid(g, &r));
}

// ---- muldivadd_i_int ---------------------------------------------------------------------------

// Every cell x (a Float32 cell truncated toward zero) becomes (mul x x + add) / div in 64 bits,
// stored with its low 32 bits as SetInt stores; a div of 0 gives 0.
template <int P>
void MulDivAddCells(BaseGrid* g, int64_t nMul, int64_t nDiv, int64_t nAdd)
{
    // P must match the packing of the grid, which the switch in lua_GridMulDivAddInt ensures.
    CXMGrid<P>* t = AsXMGrid<P>(g);
    const int64_t nCells = g->GetCount();
    for (int64_t i = 0; i < nCells; ++i)
    {
        int64_t x;
        if constexpr (P == Tamb::Float32)
            x = SaturateToInt(t->Cells()[i]);
        else
            x = GridReadCell<P>(g->m_pData, i);
        // The sum is formed before the division, which truncates toward zero: with mul 3, div 2
        // and add 1, a cell of 5 gives 16 / 2 = 8 and a cell of -2 gives -5 / 2 = -2. Factors and
        // cells of 32 bits keep the product within 2^62, so the sum cannot overflow.
        const int64_t v = nDiv == 0 ? 0 : (nMul * x + nAdd) / nDiv;
        // Large results wrap rather than saturate: 2^32 becomes 0.
        const int32_t n = int32_t(uint32_t(uint64_t(v)));
        if constexpr (P == Tamb::Float32)
            t->Cells()[i] = float(n);
        else
            GridStoreCell<P>(g->m_pData, i, n);
    }
}

// Takes (grid, mul, div [, add = 0]), with the divisor before the addend. It works in place, so a
// failed call still returns argument 1.
int lua_GridMulDivAddInt(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nMul = 0, nDiv = 0, nAdd = 0;
    if (nArgs < 3 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, nMul) || LuaGetInt(L, 3, nDiv) ||
        (nArgs >= 4 && LuaGetInt(L, 4, nAdd)))
        return GridFailArg1(L, szMulDivAddInt, "");
    // Choosing the packing once keeps the test out of the cell loop. An unlisted packing leaves
    // the cells as they are.
    switch (g->m_packing)
    {
    case Tamb::UInt1: MulDivAddCells<Tamb::UInt1>(g, nMul, nDiv, nAdd); break;
    case Tamb::Int8: MulDivAddCells<Tamb::Int8>(g, nMul, nDiv, nAdd); break;
    case Tamb::Int16: MulDivAddCells<Tamb::Int16>(g, nMul, nDiv, nAdd); break;
    case Tamb::Float32: MulDivAddCells<Tamb::Float32>(g, nMul, nDiv, nAdd); break;
    default: break;
    }
    return GridPushArg1(L);
}

} // namespace

// The null entry ends the loop that collects the methods, so new ones go above it.
const luaL_Reg g_aXMGridArithMethods[] = {
    {"__add", lua_GridBinaryOp<OpAdd, false>},
    {"__mul", lua_GridBinaryOp<OpMul, false>},
    {"__sub", lua_GridBinaryOp<OpSub, false>},
    {"__div", lua_GridBinaryOp<OpDiv, false>},
    {"__lt", lua_GridBinaryOp<OpMin, false>},
    {"clamp", lua_GridTwoParamsOp<EGridOp::Clamp, false>},
    {"muldiv", lua_GridTwoParamsOp<EGridOp::MulDiv, false>},
    {"replace", lua_GridTwoParamsOp<EGridOp::Replace, false>},
    {"band", lua_GridTwoParamsOp<EGridOp::Band, false>},
    {"mask", lua_GridTwoParamsOp<EGridOp::Mask, false>},
    {"mask_value", lua_GridMaskValue<false>},
    {"max", lua_GridBinaryOp<OpMax, false>},
    {"min", lua_GridBinaryOp<OpMin, false>},
    {"addneg", lua_GridBinaryOp<OpAddNeg, false>},
    {"add_i", lua_GridBinaryOp<OpAdd, true>},
    {"sub_i", lua_GridBinaryOp<OpSub, true>},
    {"mul_i", lua_GridBinaryOp<OpMul, true>},
    {"div_i", lua_GridBinaryOp<OpDiv, true>},
    {"max_i", lua_GridBinaryOp<OpMax, true>},
    {"min_i", lua_GridBinaryOp<OpMin, true>},
    {"addneg_i", lua_GridBinaryOp<OpAddNeg, true>},
    {"clamp_i", lua_GridTwoParamsOp<EGridOp::Clamp, true>},
    {"muldiv_i", lua_GridTwoParamsOp<EGridOp::MulDiv, true>},
    {"replace_i", lua_GridTwoParamsOp<EGridOp::Replace, true>},
    {"band_i", lua_GridTwoParamsOp<EGridOp::Band, true>},
    {"mask_i", lua_GridTwoParamsOp<EGridOp::Mask, true>},
    {"mask_value_i", lua_GridMaskValue<true>},
    {"muldivadd_i_int", lua_GridMulDivAddInt},
    {nullptr, nullptr},
};

} // namespace Kesh
