// Neighbourhood operations for scripts: erode, dilate, open, close, filter, blur, frame and
// outline, each as a new-grid method and an _i method. Repeated applications alternate between
// two grids, so no application writes into its own source and at most two grids live at once.
#include <cstring>
#include <vector>

#include "lua/lua.h"
#include "raster/luaXMGridInternal.h"
#include "raster/rgFields.h"
#include "raster/rgGrid.h"
#include "script/luaArgs.h"

namespace Kesh {

namespace {

constexpr char szMorph[] = "Kesh::lua_GridMorph";
constexpr char szFilter[] = "Kesh::lua_GridFilter";
constexpr char szBlur[] = "Kesh::lua_GridBlur";
constexpr char szFrame[] = "Kesh::lua_GridFrame";
constexpr char szOutline[] = "Kesh::lua_GridOutline";
constexpr int32_t nMaxFilterPasses = 1024;

void CopyCells(BaseGrid* pDst, const BaseGrid* pSrc)
{
    if (pDst->m_nDataSize)
        std::memcpy(pDst->m_pData, pSrc->m_pData, pDst->m_nDataSize);
}

// The cells of two grids of one side and packing are equal (a UInt1 grid's spare bits aside).
bool SameCells(const BaseGrid* a, const BaseGrid* b)
{
    if (a->m_packing != Tamb::UInt1)
        return std::memcmp(a->m_pData, b->m_pData, a->m_nDataSize) == 0;
    const int64_t nBits = a->GetCount();
    const size_t nBytes = size_t(nBits / 8);
    if (std::memcmp(a->m_pData, b->m_pData, nBytes) != 0)
        return false;
    const uint32_t uRest = (1u << (nBits % 8)) - 1u;
    return ((static_cast<const uint8_t*>(a->m_pData)[nBytes] ^ static_cast<const uint8_t*>(b->m_pData)[nBytes]) &
            uRest) == 0;
}

// Applications of one operation in a chain: step(index, source, destination or null, next
// index) -> destination. A step may move the next index on past applications that would give
// the same cells again.
template <class Step>
BaseGrid* ChainToNew(const BaseGrid* g, int64_t nSteps, Step step)
{
    BaseGrid* aGrids[2] = {nullptr, nullptr};
    const BaseGrid* pSrc = g;
    BaseGrid* pLast = nullptr;
    for (int64_t i = 0, nDone = 0; i < nSteps; ++nDone)
    {
        BaseGrid*& pDst = aGrids[nDone & 1];
        int64_t nNext = i + 1;
        BaseGrid* p = step(i, pSrc, pDst, nNext);
        i = nNext;
        if (!p)
        {
            for (BaseGrid* q : aGrids)
                if (q)
                    BaseGrid::DestroyUnheld(q);
            return nullptr;
        }
        pDst = p;
        pSrc = pLast = p;
    }
    BaseGrid* pOther = aGrids[0] == pLast ? aGrids[1] : aGrids[0];
    if (pOther)
        BaseGrid::DestroyUnheld(pOther);
    return pLast;
}

// In place: the first application into a temporary, then alternately into the grid and the
// temporary; a result left in the temporary is copied into the grid. False without room.
template <class Step>
bool ChainInPlace(BaseGrid* g, int64_t nSteps, Step step)
{
    BaseGrid* pTemp = nullptr;
    const BaseGrid* pSrc = g;
    for (int64_t i = 0, nDone = 0; i < nSteps; ++nDone)
    {
        BaseGrid* pDst = (nDone & 1) ? g : pTemp;
        int64_t nNext = i + 1;
        BaseGrid* p = step(i, pSrc, pDst, nNext);
        i = nNext;
        if (!p)
        {
            if (pTemp)
                BaseGrid::DestroyUnheld(pTemp);
            return false;
        }
        if (!(nDone & 1))
            pTemp = p;
        pSrc = p;
    }
    if (pSrc == pTemp && pTemp)
        CopyCells(g, pTemp);
    if (pTemp)
        BaseGrid::DestroyUnheld(pTemp);
    return true;
}

template <bool bInPlace, class Step>
int RunChain(lua_State* L, const char* szName, BaseGrid* g, int64_t nSteps, Step step)
{
    if constexpr (bInPlace)
    {
        if (nSteps > 0 && !ChainInPlace(g, nSteps, step))
            return GridFailArg1(L, szName, szGridNotMade);
        return GridPushArg1(L);
    }
    else
        return GridPushNew(L, szName, nSteps == 0 ? g->Clone() : ChainToNew(g, nSteps, step));
}

// erode, dilate (kind 0, 1): grid [, count [, extra]]; open, close (kind 2, 3): grid [, count
// [, count2]].
template <int kKind, bool bInPlace>
int lua_GridMorph(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nCount = 1, nCount2 = 0;
    if (nArgs < 1 || CheckXMGrid(L, 1, g) || (nArgs >= 2 && LuaGetInt(L, 2, nCount)) ||
        (nArgs >= 3 && LuaGetInt(L, 3, nCount2)))
        return GridFail<bInPlace>(L, szMorph, "");
    if (nCount < 0)
        return GridFail<bInPlace>(L, szMorph, "nCountApply >= 0");
    int64_t nFirst = nCount, nSecond = 0;
    if (kKind >= 2 && nCount > 0)
        nSecond = nCount2 >= 1 ? nCount2 : nCount;
    // Open erodes then dilates, close dilates then erodes.
    const bool bFirstDilates = kKind == 1 || kKind == 3;
    return RunChain<bInPlace>(
        L, szMorph, g, nFirst + nSecond, [&](int64_t i, const BaseGrid* pSrc, BaseGrid* pDst, int64_t& nNext) -> BaseGrid* {
            const bool bFirst = i < nFirst;
            const bool bDilate = bFirst ? bFirstDilates : !bFirstDilates;
            BaseGrid* p = bDilate ? pSrc->Dilate(pDst) : pSrc->Erode(pDst);
            // A pass that changed nothing reached what the rest of its phase would give.
            const int64_t nPhaseEnd = bFirst ? nFirst : nFirst + nSecond;
            if (p && nNext < nPhaseEnd && SameCells(p, pSrc))
                nNext = nPhaseEnd;
            return p;
        });
}

// The kernel table into the shared list: cleared first, every element a number (floored), at
// least nine entries (missing weights 0).
bool ReadKernel(lua_State* L, int nIndex)
{
    g_GridFilterList.clear();
    if (lua_type(L, nIndex) != LUA_TTABLE)
        return false;
    const lua_Integer nLen = lua_Integer(lua_rawlen(L, nIndex));
    for (lua_Integer i = 1; i <= nLen; ++i)
    {
        lua_rawgeti(L, nIndex, i);
        int32_t v = 0;
        const bool bOk = lua_type(L, -1) == LUA_TNUMBER && !LuaGetInt(L, -1, v);
        lua_pop(L, 1);
        if (!bOk)
            return false;
        g_GridFilterList.push_back(v);
    }
    if (g_GridFilterList.size() < 9)
        g_GridFilterList.resize(9, 0);
    return true;
}

// grid, kernel table [, div (0) [, passes (1) [, mask [, maskScale (1)]]]]
template <bool bInPlace>
int lua_GridFilter(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid *g = nullptr, *pMask = nullptr;
    int32_t nDiv = 0, nPasses = 1, nMaskScale = 1;
    if (nArgs < 2 || CheckXMGrid(L, 1, g) || !ReadKernel(L, 2) || (nArgs >= 3 && !GridIsNumber(L, 3)))
        return GridFail<bInPlace>(L, szFilter, "");
    if (nArgs >= 3)
        nDiv = GridInlineInt(L, 3);
    if ((nArgs >= 4 && LuaGetInt(L, 4, nPasses)) || (nArgs >= 5 && CheckXMGrid(L, 5, pMask)) ||
        (nArgs >= 6 && LuaGetInt(L, 6, nMaskScale)))
        return GridFail<bInPlace>(L, szFilter, "");
    if (nPasses < 0)
        return GridFail<bInPlace>(L, szFilter, "passes >= 0");
    // Each pass costs a walk over every cell: a count in the millions would never return.
    if (nPasses > nMaxFilterPasses)
        return GridFail<bInPlace>(L, szFilter, "passes <= 1024");
    if (g->m_packing != Tamb::Float32 && g->m_packing != Tamb::Int16 && g->m_packing != Tamb::Int8)
        return GridFail<bInPlace>(L, szFilter,
                              "g->m_packing == Tamb::Float32 || g->m_packing == Tamb::Int16 || g->m_packing == Tamb::Int8");
    const int32_t* k = g_GridFilterList.data();
    if (nDiv == 0)
    {
        uint32_t uSum = 0;
        for (int i = 0; i < 9; ++i)
            uSum += uint32_t(k[i]);
        nDiv = int32_t(uSum);
    }
    if (nDiv <= 0)
        return GridFail<bInPlace>(L, szFilter, "div > 0");
    if (pMask && (pMask->m_nSize != g->m_nSize || pMask->m_packing != g->m_packing))
        return GridFail<bInPlace>(L, szFilter, "!mask || mask->m_nSize == g->m_nSize && mask->m_packing == g->m_packing");
    if (pMask && nMaskScale <= 0)
        return GridFail<bInPlace>(L, szFilter, "maskScale > 0");
    // The weights are copied: a chain must not see the shared list change.
    int32_t aWeights[9];
    std::memcpy(aWeights, k, sizeof aWeights);
    auto step = [&](int64_t, const BaseGrid* pSrc, BaseGrid* pDst, int64_t&) {
        return pSrc->Filter(aWeights, nDiv, pDst, pMask, nMaskScale);
    };
    if constexpr (bInPlace)
    {
        if (nPasses == 0)
            return GridPushArg1(L);
        // Both grids of the chain are temporaries; the result is copied into the grid.
        BaseGrid* p = ChainToNew(g, nPasses, step);
        if (!p)
            return GridFailArg1(L, szFilter, szGridNotMade);
        CopyCells(g, p);
        BaseGrid::DestroyUnheld(p);
        return GridPushArg1(L);
    }
    else
        return RunChain<false>(L, szFilter, g, nPasses, step);
}

// grid, radius [, mask]
template <bool bInPlace>
int lua_GridBlur(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid *g = nullptr, *pMask = nullptr;
    int32_t nRadius = 0;
    if (nArgs < 2 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, nRadius) || (nArgs >= 3 && CheckXMGrid(L, 3, pMask)))
        return GridFail<bInPlace>(L, szBlur, "");
    if (g->m_packing != Tamb::Float32)
        return GridFail<bInPlace>(L, szBlur, "g->m_packing == Tamb::Float32");
    if (pMask && pMask->m_packing != Tamb::Float32)
        return GridFail<bInPlace>(L, szBlur, "!mask || mask->m_packing == Tamb::Float32");
    if (pMask && pMask->m_nSize != g->m_nSize)
        return GridFail<bInPlace>(L, szBlur, "!mask || mask->m_nSize == g->m_nSize");
    if constexpr (bInPlace)
    {
        if (pMask)
            GridBlurInPlaceMasked(g, nRadius, pMask);
        else
            GridBlurInPlace(g, nRadius);
        return GridPushArg1(L);
    }
    else
        return GridPushNew(L, szBlur, pMask ? GridBlurMasked(g, nRadius, pMask) : GridBlur(g, nRadius));
}

// grid, width [, value (100) [, scale (100)]]
template <bool bInPlace>
int lua_GridFrame(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nWidth = 0, nValue = 100, nScale = nGridScale;
    if (nArgs < 2 || CheckXMGrid(L, 1, g) || LuaGetInt(L, 2, nWidth) || (nArgs >= 3 && LuaGetInt(L, 3, nValue)) ||
        (nArgs >= 4 && LuaGetInt(L, 4, nScale)))
        return GridFail<bInPlace>(L, szFrame, "");
    if (nArgs >= 4 && nScale <= 0)
        return GridFail<bInPlace>(L, szFrame, "scale > 0");
    if constexpr (bInPlace)
    {
        g->Frame(nWidth, nValue, nScale);
        return GridPushArg1(L);
    }
    else
    {
        BaseGrid* p = g->Clone();
        if (p)
            p->Frame(nWidth, nValue, nScale);
        return GridPushNew(L, szFrame, p);
    }
}

// grid [, threshold (50) [, scale (100)]]
template <bool bInPlace>
int lua_GridOutline(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    BaseGrid* g = nullptr;
    int32_t nThreshold = 50, nScale = nGridScale;
    if (nArgs < 1 || CheckXMGrid(L, 1, g) || (nArgs >= 2 && LuaGetInt(L, 2, nThreshold)) ||
        (nArgs >= 3 && LuaGetInt(L, 3, nScale)))
        return GridFail<bInPlace>(L, szOutline, "");
    BaseGrid* p = g->Outline(nThreshold, nScale);
    if constexpr (bInPlace)
    {
        if (!p)
            return GridFailArg1(L, szOutline, szGridNotMade);
        CopyCells(g, p);
        BaseGrid::DestroyUnheld(p);
        return GridPushArg1(L);
    }
    else
        return GridPushNew(L, szOutline, p);
}

} // namespace

const luaL_Reg g_aXMGridMorphMethods[] = {
    {"erode", lua_GridMorph<0, false>},
    {"erode_i", lua_GridMorph<0, true>},
    {"dilate", lua_GridMorph<1, false>},
    {"dilate_i", lua_GridMorph<1, true>},
    {"open", lua_GridMorph<2, false>},
    {"open_i", lua_GridMorph<2, true>},
    {"close", lua_GridMorph<3, false>},
    {"close_i", lua_GridMorph<3, true>},
    {"filter", lua_GridFilter<false>},
    {"filter_i", lua_GridFilter<true>},
    {"blur", lua_GridBlur<false>},
    {"blur_i", lua_GridBlur<true>},
    {"frame", lua_GridFrame<false>},
    {"frame_i", lua_GridFrame<true>},
    {"outline", lua_GridOutline<false>},
    {"outline_i", lua_GridOutline<true>},
    {nullptr, nullptr},
};

} // namespace Kesh
