// Grid and terrain utilities: weighted random cells, grid conversion and bicubic growth,
// flattening under building shapes, smooth height circles and the geyser fill. Hex cells
// outside a grid are neither read nor written.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "Kesh/entities/entRegistry.h"
#include "Kesh/math/luaGrid.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathRandom.h"
#include "grids/gameGrids.h"
#include "grids/gridArgs.h"
#include "hex/hexArgs.h"
#include "lua/lua.h"

namespace Kesh {

// Picks a random cell among those that are nonzero in both grids, favouring distances near
// nRadius. Returns the cell and its weight as a percentage of the best one, or nothing if there is
// no candidate.
int l_GridBestRandomPos(lua_State* L)
{
    const char* szName = "Kesh::GridBestRandomPos";
    BaseGrid *gMask = nullptr, *gDist = nullptr;
    int32_t nRadius = 0;
    MersenneState* pRand = nullptr;
    const int n = lua_gettop(L);
    if (n < 3 || CheckXMGrid(L, 1, gMask) || CheckXMGrid(L, 2, gDist) || LuaGetInt(L, 3, nRadius) ||
        (n >= 4 && !lua_isnil(L, 4) && LuaGetRandStateAddress(L, 4, pRand)))
        return HexFail(L, szName);
    if (gMask->m_packing != Tamb::Int16)
        return HexFail(L, szName, "gMask->m_packing == Tamb::Int16");
    // One linear index is used for both grids, so their sides and cell types have to agree.
    if (gDist->m_nSize != gMask->m_nSize || gDist->m_packing != gMask->m_packing)
        return HexFail(L, szName, "gDist->m_nSize == gMask->m_nSize && gDist->m_packing == gMask->m_packing");
    // With a radius from 0 up to this limit, its difference from an int16 is at most 65535, whose
    // square still fits into 32 bits.
    if (nRadius >= (1 << 15))
        return HexFail(L, szName, "nRadius < (1<<15)");
    static std::vector<std::pair<uint32_t, int64_t>> s_Candidates;
    s_Candidates.clear();
    s_Candidates.reserve(1024);
    const auto* pMask = static_cast<const int16_t*>(gMask->m_pData);
    const auto* pDist = static_cast<const int16_t*>(gDist->m_pData);
    const int64_t nCount = gMask->GetCount();
    uint32_t smin = UINT32_MAX, smax = 0;
    for (int64_t i = 0; i < nCount; ++i)
    {
        if (!pMask[i] || !pDist[i])
            continue;
        const int64_t d = int64_t(pDist[i]) - nRadius;
        const uint32_t s = uint32_t(d * d);
        s_Candidates.push_back({s, i});
        smin = std::min(smin, s), smax = std::max(smax, s);
    }
    if (s_Candidates.empty())
        return 0;
    uint64_t W = 0;
    // The weight turns the squared error round: the smallest error gets smax and the largest gets
    // smin. Errors of 0, 1 and 9 give the weights 9, 8 and 0, and W = 17.
    for (const auto& c : s_Candidates)
        W += uint64_t(smin) + smax - c.first;
    const uint64_t nu = uint64_t(uint32_t(MersenneNext(pRand ? pRand : GetEngineRandom())) & 0x7FFFFFFF);
    // Scales a 31-bit random number to 0..W. The product can exceed 64 bits on a large grid, hence
    // the 128-bit step.
    const uint64_t theta = uint64_t((unsigned __int128)(nu) * W / 0x7FFFFFFF);
    // The largest random number makes theta equal to W, which no running sum exceeds; the last
    // candidate is then the choice.
    const std::pair<uint32_t, int64_t>* pChosen = &s_Candidates.back();
    uint64_t nRun = 0;
    for (const auto& c : s_Candidates)
    {
        nRun += uint64_t(smin) + smax - c.first;
        if (nRun > theta)
        {
            pChosen = &c;
            break;
        }
    }
    const int64_t side = gMask->m_nSize;
    // Cells are stored row by row: with a side of 10, index 37 is column 7 of row 3.
    LuaPushPoint(L, Tamb::Point(int32_t(pChosen->second % side), int32_t(pChosen->second / side)));
    const uint64_t w = uint64_t(smin) + smax - pChosen->first;
    // The test avoids a division by zero when every candidate lies exactly at the radius.
    lua_pushinteger(L, smax ? lua_Integer(w * 100 / smax) : 0);
    return 2;
}

// Copies a grid into a new square float grid whose side is the larger of width and height. The
// cells beyond the shorter dimension are not written here.
int l_GridConvert(lua_State* L)
{
    const char* szName = "Kesh::GridConvert";
    Tamb::Grid* pGrid = nullptr;
    if (lua_gettop(L) != 1 || CheckGridArg(L, 1, pGrid))
        return GridFailInt(L, szName);
    const int32_t w = pGrid->GetWidth(), h = pGrid->GetHeight();
    BaseGrid* pNew = CreateXMGrid(std::max(w, h), Tamb::Float32);
    if (!pNew)
        return GridFailInt(L, szName, "pResult");
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            pNew->SetFloat(int64_t(y) * pNew->m_nSize + x, float(pGrid->Get(x, y)));
    return PushXMGrid(L, pNew);
}

// Enlarges a float grid by a whole factor with bicubic interpolation and stores it as 8- or 16-bit
// integers. Source cell i lands on result cell i * f, where the weights are 0, 1, 0, 0, so its
// value is kept apart from rounding. Returns null if a condition fails or the grid can't be
// created; otherwise the caller receives a new grid.
BaseGrid* FastGrowRepack(const BaseGrid* pSrc, int32_t nNewSize, int32_t nPacking)
{
    const int64_t n = pSrc->m_nSize;
    if (pSrc->m_packing != Tamb::Float32 || n <= 0 || nNewSize % n != 0 || nNewSize <= n ||
        (nPacking != Tamb::Int8 && nPacking != Tamb::Int16))
        return nullptr;
    BaseGrid* pDst = CreateXMGrid(nNewSize, nPacking);
    if (!pDst)
        return nullptr;
    const int64_t f = nNewSize / n;
    const float* s = static_cast<const float*>(pSrc->m_pData);
    // Neighbour indices; clamped into the source, which the rule alone does not do below side 3.
    auto idx = [n](int64_t k, int o) -> int64_t {
        // Past the first and last cell the neighbours are reflected: in a grid of side 8, cell 0
        // uses cell 1 as its left neighbour, and cell 7 uses cells 6 and 5 to its right. For side
        // 1 this would give index 1, which the clamp brings back to 0.
        int64_t v;
        if (k == 0)
            v = o == -1 ? 1 : k + o;
        else if (k == n - 1)
            v = o == -1 ? k - 1 : o == 1 ? k - 1 : k - 2;
        else if (k == n - 2)
            v = o == 2 ? k - 1 : k + o;
        else
            v = k + o;
        return std::clamp<int64_t>(v, 0, n - 1);
    };
    // The Catmull-Rom weights of each sub-cell position, once.
    std::vector<float> weights(size_t(f) * 4);
    // Each set of four weights adds up to 1, so a flat area stays flat. With a factor of 2, the
    // halfway position has the weights -0.0625, 0.5625, 0.5625 and -0.0625.
    for (int64_t k = 0; k < f; ++k)
    {
        const float t = float(k) * (1.0f / float(f)), t2 = t * t, t3 = t2 * t;
        float* w = &weights[size_t(k) * 4];
        w[0] = -0.5f * t3 + t2 - 0.5f * t;
        w[1] = 1.5f * t3 - 2.5f * t2 + 1.0f;
        w[2] = -1.5f * t3 + 2.0f * t2 + 0.5f * t;
        w[3] = 0.5f * t3 - 0.5f * t2;
    }
    // Separable, in the order of the cell-by-cell formula: a source row is interpolated across
    // at every column of the result once, then four such rows down into each result row. The
    // same products are summed in the same order, so every cell is what the formula gives.
    const int64_t N = nNewSize;
    // Holds four interpolated rows of N floats and keeps its allocation between calls. It is sized
    // before any row pointer is taken, so those pointers stay valid.
    static thread_local std::vector<float> s_Across;
    s_Across.resize(size_t(4 * N));
    // The row held by each slot, -1 for none. Reset on every call, since the buffer may still
    // contain rows of another grid.
    int64_t aTag[4] = {-1, -1, -1, -1};
    // Row k across, in slot k mod 4: the four rows one result block reads are consecutive.
    auto across = [&](int64_t k) -> const float* {
        // From one source row to the next, three of the four rows are normally in place already
        // and one is computed. Reflection at the edges can ask for the same row twice; the second
        // request finds it here.
        float* h = &s_Across[size_t((k & 3) * N)];
        if (aTag[k & 3] == k)
            return h;
        aTag[k & 3] = k;
        const float* src = s + k * n;
        for (int64_t j = 0; j < n; ++j)
        {
            const float v0 = src[idx(j, -1)], v1 = src[j], v2 = src[idx(j, 1)], v3 = src[idx(j, 2)];
            for (int64_t kx = 0; kx < f; ++kx)
            {
                const float* wx = &weights[size_t(kx) * 4];
                h[j * f + kx] = wx[0] * v0 + wx[1] * v1 + wx[2] * v2 + wx[3] * v3;
            }
        }
        return h;
    };
    // Rounded half away from zero, cut to the cell's width; NaN and huge values give 0 and the
    // saturated integer.
    auto cell = [](float r) {
        // The limit of 2e9 stays inside int32, so this path and the four-cell one below convert
        // the same values. A NaN fails r == r and gives 0.
        const float c = r < -2e9f ? -2e9f : r > 2e9f ? 2e9f : r;
        return r == r ? int64_t(c < 0 ? c - 0.5f : c + 0.5f) : 0;
    };
    const bool b16 = nPacking == Tamb::Int16;
    const __m128 vLo = _mm_set1_ps(-2e9f), vHi = _mm_set1_ps(2e9f), vHalf = _mm_set1_ps(0.5f);
    const __m128 vSign = _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN));
    // Four cells as int32: the same rounding (the clamp keeps them inside int32), NaN as 0.
    auto cells4 = [&](__m128 r) {
        // The operand order matters for NaN: max returns its second operand, so a NaN becomes the
        // lower limit and converts without trouble. The mask at the end then turns it into 0.
        const __m128 c = _mm_min_ps(_mm_max_ps(r, vLo), vHi);
        // Gives 0.5 the sign of each value; with the truncating conversion this rounds half away
        // from zero, as in the scalar version.
        const __m128 half = _mm_or_ps(_mm_and_ps(c, vSign), vHalf);
        const __m128i v = _mm_cvttps_epi32(_mm_add_ps(c, half));
        return _mm_and_si128(v, _mm_castps_si128(_mm_cmpord_ps(r, r)));
    };
    for (int64_t i = 0; i < n; ++i)
    {
        const float* h0 = across(idx(i, -1));
        const float* h1 = across(i);
        const float* h2 = across(idx(i, 1));
        const float* h3 = across(idx(i, 2));
        for (int64_t ky = 0; ky < f; ++ky)
        {
            const float* wy = &weights[size_t(ky) * 4];
            const __m128 w0 = _mm_set1_ps(wy[0]), w1 = _mm_set1_ps(wy[1]), w2 = _mm_set1_ps(wy[2]), w3 = _mm_set1_ps(wy[3]);
            // Adds the four products in the same order as the loop for the remaining columns, so
            // that both treat a cell the same way.
            auto down4 = [&](int64_t x) {
                __m128 r = _mm_mul_ps(w0, _mm_loadu_ps(h0 + x));
                r = _mm_add_ps(r, _mm_mul_ps(w1, _mm_loadu_ps(h1 + x)));
                r = _mm_add_ps(r, _mm_mul_ps(w2, _mm_loadu_ps(h2 + x)));
                return cells4(_mm_add_ps(r, _mm_mul_ps(w3, _mm_loadu_ps(h3 + x))));
            };
            const int64_t at = (i * f + ky) * N;
            int64_t x = 0;
            if (b16)
            {
                auto* out = static_cast<int16_t*>(pDst->m_pData) + at;
                // Whole groups of eight are done here, and what remains goes to the loop after
                // both branches. A row of 20 takes two groups and four single cells.
                for (; x + 8 <= N; x += 8)
                {
                    // Low 16 bits of each, sign-extended, so that the saturating pack only packs.
                    const __m128i a = _mm_srai_epi32(_mm_slli_epi32(down4(x), 16), 16);
                    const __m128i b = _mm_srai_epi32(_mm_slli_epi32(down4(x + 4), 16), 16);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(a, b));
                }
            }
            else
            {
                auto* out = static_cast<int8_t*>(pDst->m_pData) + at;
                for (; x + 16 <= N; x += 16)
                {
                    // Cut to 8 bits and sign-extended before packing, so neither of the two packs
                    // can saturate: 300 becomes 44, as it does in the scalar loop.
                    __m128i v[4];
                    for (int k = 0; k < 4; ++k)
                        v[k] = _mm_srai_epi32(_mm_slli_epi32(down4(x + 4 * k), 24), 24);
                    const __m128i lo = _mm_packs_epi32(v[0], v[1]), hi = _mm_packs_epi32(v[2], v[3]);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi16(lo, hi));
                }
            }
            // Finishes the columns left over by the groups above. The conversion through unsigned
            // types keeps the low bits: 40000 is stored in 16 bits as -25536.
            for (; x < N; ++x)
            {
                const float r = wy[0] * h0[x] + wy[1] * h1[x] + wy[2] * h2[x] + wy[3] * h3[x];
                const int64_t val = cell(r);
                if (b16)
                    static_cast<int16_t*>(pDst->m_pData)[at + x] = int16_t(uint16_t(uint64_t(val)));
                else
                    static_cast<int8_t*>(pDst->m_pData)[at + x] = int8_t(uint8_t(uint64_t(val)));
            }
        }
    }
    return pDst;
}

// Repeats the conditions of FastGrowRepack one by one, so that the script error names the one that
// failed. A null result after that comes from creating the grid.
int l_GridFastGrowRepack(lua_State* L)
{
    const char* szName = "Kesh::GridFastGrowRepack";
    BaseGrid* pSrc = nullptr;
    int32_t nNewSize = 0, nBits = 0;
    if (lua_gettop(L) != 3 || CheckXMGrid(L, 1, pSrc) || LuaGetInt(L, 2, nNewSize) || LuaGetInt(L, 3, nBits))
        return GridFailBool(L, szName, "", false);
    if (pSrc->m_packing != Tamb::Float32)
        return GridFailBool(L, szName, "pSrc->m_packing == Tamb::Float32", false);
    // The size is tested first, as the remainder by zero is undefined.
    if (pSrc->m_nSize <= 0 || nNewSize % pSrc->m_nSize != 0)
        return GridFailBool(L, szName, "nNewSize % pSrc->m_nSize == 0", false);
    if (nNewSize <= pSrc->m_nSize)
        return GridFailBool(L, szName, "nNewSize > pSrc->m_nSize", false);
    const int32_t nPacking = PackingFromBits(nBits);
    if (nPacking != Tamb::Int16 && nPacking != Tamb::Int8)
        return GridFailBool(L, szName, "packing == Tamb::Int16 || packing == Tamb::Int8", false);
    BaseGrid* pDst = FastGrowRepack(pSrc, nNewSize, nPacking);
    if (!pDst)
        return GridFailBool(L, szName, "pResult", false);
    return PushXMGrid(L, pDst);
}

namespace {

// Makes visible objects near changed terrain forget their stored ground height. The box is grown
// by the largest entity radius, because an object may stand outside it and still reach into it.
void ResetObjectsGround(const Tamb::Box& box)
{
    CMap* pMap = GetCurrentMap();
    if (!pMap || box.IsEmpty())
        return;
    const int32_t r = GetLargestEntityRadius();
    const Tamb::Box grown(Tamb::Point(box.min.x - r, box.min.y - r), Tamb::Point(box.max.x + r, box.max.y + r));
    pMap->EnumBoxFn(
        grown,
        [](GameObject* p) -> EEnumerationStatus {
            p->m_nCachedGroundZ = Tamb::nInvalidZ;
            p->SetGameFlags(0x40);
            return esContinue;
        },
        efVisible, 0);
}

// Grows the box to take in a point. The upper corner is one past the last point, so the single
// point (50, 50) gives (50, 50) to (51, 51). bAny marks the first point, for which the box holds
// nothing usable yet.
void ExtendBox(Tamb::Box& box, bool& bAny, int32_t x, int32_t y)
{
    if (!bAny)
    {
        box = Tamb::Box(Tamb::Point(x, y), Tamb::Point(x + 1, y + 1));
        bAny = true;
        return;
    }
    box.min.x = std::min(box.min.x, x), box.min.y = std::min(box.min.y, y);
    box.max.x = std::max(box.max.x, x + 1), box.max.y = std::max(box.max.y, y + 1);
}

// bInside tells a stored 0 from a cell outside the grid, as both return 0.
uint32_t HexCellValue(Tamb::Grid* g, Hex h, bool& bInside)
{
    const int64_t c = HexCol64(h);
    bInside = GridInside(g, c, h.r);
    return bInside ? g->Get(int32_t(c), h.r) : 0;
}

} // namespace

// Levels the terrain under a building's shape and blends it into the surroundings. A tile in one
// of the shape's hexes takes that hex's height from the grid; one within nInner of a shape
// position takes the height of that position; one between nInner and nOuter is drawn towards the
// nearest position.
int l_FlattenTerrainInShape(lua_State* L)
{
    const char* szName = "Kesh::FlattenTerrainInShape";
    std::vector<Tamb::Point>& shape = GameSharedShape();
    GameObject* pObject = nullptr;
    Tamb::Grid *pHeights = nullptr, *pSecond = nullptr;
    int32_t nInner = 0, nOuter = 0;
    uint32_t uNoHeight = 0;
    if (lua_gettop(L) != 7 || !HexReadShape(L, 1, shape) || !(pObject = HexGetObject(L, 2)) ||
        CheckGridArg(L, 3, pHeights) || CheckGridArg(L, 4, pSecond) || LuaGetInt(L, 5, nInner) ||
        LuaGetInt(L, 6, nOuter) || LuaGetUInt(L, 7, uNoHeight))
        return HexFail(L, szName);
    // Strictly greater, because the difference is the divisor of the blend.
    if (!(nOuter > nInner))
        return HexFail(L, szName, "nFlatOuter > nFlatInner");
    Terrain* pTerrain = GetCurrentTerrain();
    if (!pTerrain || !pTerrain->GetHeightMap())
        return GridFailBool(L, szName, "terrain", false);
    // An empty shape stands for the hex of the object itself.
    if (shape.empty())
        shape.push_back(Tamb::Point(0, 0));
    const Tamb::Point P = pObject->GetVisualPos();
    const int32_t d = ObjectHexDirection(pObject);
    struct Entry
    {
        int64_t x, y, h;
    };
    std::vector<Entry> list;
    std::set<std::pair<int64_t, int32_t>> cellSet;
    int64_t bx0 = INT64_MAX, by0 = INT64_MAX, bx1 = INT64_MIN, by1 = INT64_MIN;
    for (const Tamb::Point& e : shape)
    {
        const Hex rot = HexRotate(Hex{e.x, e.y}, d);
        // Held to 2^30 either way so that the narrowing to int32 keeps the value and the squared
        // distances later fit into 64 bits.
        const int64_t x = std::clamp<int64_t>(int64_t(P.x) + int64_t(rot.q) * 1000 + int64_t(rot.r) * 500, -(1 << 30), 1 << 30);
        const int64_t y = std::clamp<int64_t>(int64_t(P.y) + int64_t(rot.r) * 866, -(1 << 30), 1 << 30);
        const Hex h = WorldToHex(int32_t(x), int32_t(y));
        cellSet.insert({HexCol64(h), h.r});
        bool bIn = false;
        const uint32_t v = HexCellValue(pHeights, h, bIn);
        list.push_back({x, y, int64_t(v)});
        bx0 = std::min(bx0, x), bx1 = std::max(bx1, x), by0 = std::min(by0, y), by1 = std::max(by1, y);
    }
    // The blend reaches nOuter from a position, so the box of positions is widened by that much
    // before it is cut to the map.
    bx0 -= nOuter, by0 -= nOuter, bx1 += nOuter, by1 += nOuter;
    const int64_t W = pTerrain->GetHMapWidth(), H = pTerrain->GetHMapHeight();
    const int64_t a0 = std::max<int64_t>(0, bx0 / 100), a1 = std::min(W - 1, (bx1 + 99) / 100);
    const int64_t b0 = std::max<int64_t>(0, by0 / 100), b1 = std::min(H - 1, (by1 + 99) / 100);
    uint16_t* pMap = pTerrain->GetHeightMap();
    HeightXorGrid* pXor = pTerrain->GetHeightXor();
    const int64_t inner2 = int64_t(nInner) * nInner, outer2 = int64_t(nOuter) * nOuter;
    Tamb::Box changed;
    bool bAny = false;
    for (int64_t b = b0; b <= b1; ++b)
        for (int64_t a = a0; a <= a1; ++a)
        {
            // A tile is judged by its centre, hence the 50.
            const int32_t qx = int32_t(100 * a + 50), qy = int32_t(100 * b + 50);
            // A reference into the height map: each assignment to z below changes the terrain
            // directly.
            uint16_t& z = pMap[b * W + a];
            const Hex hq = WorldToHex(qx, qy);
            bool bIn = false;
            const uint32_t v = HexCellValue(pHeights, hq, bIn);
            // Every branch that sets a height also resets the tile's entry in the xor grid, if the
            // terrain has one. A new branch that writes z has to do the same.
            auto clearXor = [&] {
                if (pXor)
                    pXor->Set(int32_t(a), int32_t(b), 0);
            };
            // uNoHeight marks hexes for which no height was given; their tiles go on to the
            // distance rules below.
            if (bIn && v != uNoHeight && cellSet.count({HexCol64(hq), hq.r}))
            {
                clearXor();
                z = uint16_t(v);
                continue;
            }
            const Entry* pBest = nullptr;
            int64_t nBest = 0;
            bool bDone = false;
            for (const Entry& e : list)
            {
                const int64_t dx = qx - e.x, dy = qy - e.y, d2 = dx * dx + dy * dy;
                // The first position in list order within nInner decides, even if a later one is
                // nearer. Only the blend looks for the nearest.
                if (d2 <= inner2)
                {
                    clearXor();
                    z = uint16_t(e.h);
                    ExtendBox(changed, bAny, qx, qy);
                    bDone = true;
                    break;
                }
                if (d2 < outer2 && (!pBest || d2 < nBest))
                    pBest = &e, nBest = d2;
            }
            if (bDone || !pBest)
                continue;
            // The integer root drops the fraction; the clamp keeps k between 0 and 1.
            const int64_t delta = std::clamp<int64_t>(int64_t(Tamb::IntSqrt64(uint64_t(nBest))), nInner, nOuter);
            const float k = 1.0f - float(delta - nInner) / float(int64_t(nOuter) - nInner);
            clearXor();
            // The squared factor is 1 at nInner and falls to 0 at nOuter. With radii of 1000 and
            // 2000, a distance of 1500 gives k = 0.5 and a quarter of the way: a height of 1000
            // next to 2000 becomes 1250. The blend starts from the present height, so a second
            // call moves the tile further.
            const float zf = std::floor(k * k * float(pBest->h - int64_t(z)) + float(z) + 0.5f);
            z = uint16_t(std::clamp(zf, 0.0f, 65535.0f));
            ExtendBox(changed, bAny, qx, qy);
        }
    if (bAny)
    {
        // Objects first drop their stored ground height, then the same box is reported to the
        // terrain. If no point was added, both steps are left out and an empty box is returned.
        ResetObjectsGround(changed);
        pTerrain->AddHeightDirtyBox(changed);
    }
    else
        changed = Tamb::Box();
    return LuaPushBox(L, changed);
}

// Changes a smooth hump of height b at the centre into one of height a, both falling to nothing at
// radius r. b is 0 if it is missing or nil, which simply adds a hump; a negative a digs a hollow.
int l_SmoothChangeHeightCircle(lua_State* L)
{
    const char* szName = "Kesh::SmoothChangeHeightCircle";
    Tamb::Point C;
    int32_t r = 0, a = 0, b = 0;
    bool bNotify = true;
    const int n = lua_gettop(L);
    if (n < 3 || LuaGetPoint(L, 1, C) || LuaGetInt(L, 2, r) || LuaGetInt(L, 3, a) ||
        (n >= 4 && !lua_isnil(L, 4) && LuaGetInt(L, 4, b)))
        return HexFail(L, szName);
    if (n >= 5 && lua_isboolean(L, 5))
        bNotify = lua_toboolean(L, 5) != 0;
    Terrain* pTerrain = GetCurrentTerrain();
    if (!pTerrain || !pTerrain->GetHeightMap())
        return HexFail(L, szName, "pTerrain");
    if (r <= 0)
        return HexFail(L, szName, "nRadius > 0");
    // Equal heights cancel out on every tile, so nothing is changed or reported.
    if (a == b)
        return 0;
    // The range is limited to what both maps cover, but the index into the height map still needs
    // that map's own width.
    const int64_t W = std::min(pTerrain->GetTMapWidth(), pTerrain->GetHMapWidth());
    const int64_t H = std::min(pTerrain->GetTMapHeight(), pTerrain->GetHMapHeight());
    const int64_t HW = pTerrain->GetHMapWidth();
    const int64_t a0 = std::max<int64_t>(0, (int64_t(C.x) - r) / 100), a1 = std::min(W - 1, (int64_t(C.x) + r + 99) / 100);
    const int64_t b0 = std::max<int64_t>(0, (int64_t(C.y) - r) / 100), b1 = std::min(H - 1, (int64_t(C.y) + r + 99) / 100);
    uint16_t* pMap = pTerrain->GetHeightMap();
    HeightXorGrid* pXor = pTerrain->GetHeightXor();
    const int64_t r2 = int64_t(r) * r;
    for (int64_t y = b0; y <= b1; ++y)
        for (int64_t x = a0; x <= a1; ++x)
        {
            const int64_t dx = 100 * x - C.x, dy = 100 * y - C.y, d2 = dx * dx + dy * dy;
            if (d2 >= r2)
                continue;
            const int64_t delta = int64_t(Tamb::IntSqrt64(uint64_t(d2)));
            // Runs over half a turn, from 5400 at the centre to 16200 at the rim. The sine goes
            // from 1 to -1 in units of 4096, so u falls from 8192 to 0 along a smooth curve that
            // is level at both ends. At half the radius u is 4096, half the height.
            const int64_t alpha = DivRound(delta * 10800, r) + 5400;
            const int64_t u = Tamb::Sin(int32_t(alpha)) + 4096;
            uint16_t& z = pMap[y * HW + x];
            // With a = 100 and b = 40 the centre rises by 60 and a tile at half the radius by 50 -
            // 20 = 30. The two terms are divided separately, so a later call with a and b
            // exchanged restores the heights exactly, unless the limits below were reached.
            const int64_t nz = u * a / 8192 + int64_t(z) - u * b / 8192;
            if (pXor)
                pXor->Set(int32_t(x), int32_t(y), 0);
            z = uint16_t(std::clamp<int64_t>(nz, 0, 65535));
        }
    // Without notification the heights are still changed, but no area is reported to the terrain.
    if (bNotify)
        pTerrain->AddHeightDirtyBox(Tamb::Box(Tamb::Point(C.x - r, C.y - r), Tamb::Point(C.x + r, C.y + r)));
    return 0;
}

// Writes uValue into every hex cell that has a terrain tile of type nType within the box. The
// other cells are left alone, so the grid is not cleared first.
int l_Geysers_FillBuildingGrid(lua_State* L)
{
    const char* szName = "Kesh::Geysers_FillBuildingGrid";
    Tamb::Grid* pGrid = nullptr;
    Tamb::Box box;
    int32_t nType = 0;
    uint32_t uValue = 0;
    if (lua_gettop(L) != 4 || CheckGridArg(L, 1, pGrid) || LuaGetBox(L, 2, box) || LuaGetInt(L, 3, nType) ||
        LuaGetUInt(L, 4, uValue))
        return GridFailInt(L, szName);
    Terrain* pTerrain = GetCurrentTerrain();
    if (!pTerrain || !pTerrain->GetTypeMap())
        return GridFailInt(L, szName, "terrain");
    const uint8_t* pTypes = pTerrain->GetTypeMap();
    const int64_t w = pTerrain->GetTMapWidth(), h = pTerrain->GetTMapHeight();
    // Tiles are 100 apart; the lower limit is cut down and the upper one rounded up, so a box from
    // 250 to 950 covers tiles 2 to 10. Widening to 64 bits keeps the added 99 from overflowing.
    const int64_t i0 = std::max<int64_t>(0, box.min.x / 100), i1 = std::min(w - 1, (int64_t(box.max.x) + 99) / 100);
    const int64_t j0 = std::max<int64_t>(0, box.min.y / 100), j1 = std::min(h - 1, (int64_t(box.max.y) + 99) / 100);
    for (int64_t j = j0; j <= j1; ++j)
        for (int64_t i = i0; i <= i1; ++i)
            if (pTypes[j * w + i] == uint32_t(nType))
            {
                // Several tiles fall into one hex and write the same value again, so their order
                // does not matter.
                const Hex hx = WorldToHex(int32_t(100 * i), int32_t(100 * j));
                const int64_t c = HexCol64(hx);
                if (GridInside(pGrid, c, hx.r))
                    pGrid->Set(int32_t(c), hx.r, uValue);
            }
    return 0;
}

} // namespace Kesh
