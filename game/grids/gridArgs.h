// Argument helpers shared by the game's grid functions.
#pragma once

#include <cstdint>

struct lua_State;

namespace Tamb {
class Grid;
}

namespace Kesh {

// Report under the name and push the neutral result: 0, a boolean, or nothing pushed (nil
// through HexFail).
int GridFailInt(lua_State* L, const char* szName, const char* szCondition = "");
int GridFailBool(lua_State* L, const char* szName, const char* szCondition, bool b);

// An integer field of the table at the index (floored); false, with out unchanged, when it is
// missing or no number.
bool TableInt64(lua_State* L, int nTable, const char* szKey, int64_t& nOut);
bool TableInt(lua_State* L, int nTable, const char* szKey, int32_t& nOut);
// A boolean field; anything else leaves out unchanged.
void TableBool(lua_State* L, int nTable, const char* szKey, bool& bOut);

// [-(nArgs + 1), +1, -] Calls the function below the arguments protected under the shared
// message handler and leaves one result (the handler's result, the error, on failure).
// False when the call failed.
bool GridPCall1(lua_State* L, int nArgs);

// Cell reads and writes that skip cells outside the container.
inline bool GridInside(Tamb::Grid* pGrid, int64_t c, int64_t r);

// A walk's view of a grid's cells: Get and Set of cells inside it (callers check the bounds).
// DenseCells reads a dense grid's words through local copies of its size and storage, so that
// the reads and writes inline and nothing is reloaded after a write; GridCells goes through
// the grid's own calls.
template <int bits>
struct DenseCells
{
    static constexpr int k = 32 / bits;
    static constexpr uint32_t kMask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    uint32_t* p;
    uint64_t stride; // words between cell rows y and y + k: the width (wider than any cell, so
                     // that a write of a cell is never taken to change it)
    int32_t w, h;
    int32_t GetWidth() const { return w; }
    int32_t GetHeight() const { return h; }
    uint32_t GetMaxValue() const { return kMask; }
    uint32_t Get(int32_t x, int32_t y) const
    {
        return (p[uint32_t(x) + stride * (uint32_t(y) / k)] >> (uint32_t(y) % k * bits)) & kMask;
    }
    void Set(int32_t x, int32_t y, uint32_t v)
    {
        uint32_t& word = p[uint32_t(x) + stride * (uint32_t(y) / k)];
        const uint32_t shift = uint32_t(y) % k * bits;
        word = (word & ~(kMask << shift)) | ((v & kMask) << shift);
    }
};
struct GridCells
{
    Tamb::Grid* g;
    int32_t GetWidth() const { return g->GetWidth(); }
    int32_t GetHeight() const { return g->GetHeight(); }
    uint32_t GetMaxValue() const { return g->GetMaxValue(); }
    uint32_t Get(int32_t x, int32_t y) const { return g->Get(x, y); }
    void Set(int32_t x, int32_t y, uint32_t v) { g->Set(x, y, v); }
};

// Calls f with DenseCells for a dense grid with storage, else with GridCells; returns what f
// returns.
template <class F>
decltype(auto) WithGridCells(Tamb::Grid* pGrid, F&& f);

// The height at a world point by the nearest sample, coordinates clamped to the map.
int32_t NearestTerrainHeight(const class Terrain* pTerrain, int64_t x, int64_t y);

// Rounds half away from zero.
inline int64_t RoundHalfAway(double v)
{
    return int64_t(v < 0 ? v - 0.5 : v + 0.5);
}
// a / b rounded half away from zero (b != 0).
inline int64_t DivRound(int64_t a, int64_t b)
{
    if (b < 0)
        a = -a, b = -b;
    return a < 0 ? (a - b / 2) / b : (a + b / 2) / b;
}

} // namespace Kesh

#include "Tamb/math/mathGrid.h"

inline bool Kesh::GridInside(Tamb::Grid* pGrid, int64_t c, int64_t r)
{
    return c >= 0 && r >= 0 && c < pGrid->GetWidth() && r < pGrid->GetHeight();
}

template <class F>
decltype(auto) Kesh::WithGridCells(Tamb::Grid* pGrid, F&& f)
{
    auto dense = [&](auto* p) { return p && p->GetData(); };
    if (auto* p = dynamic_cast<Tamb::BitGrid<1>*>(pGrid); dense(p))
        return f(DenseCells<1>{p->GetData(), uint64_t(p->GetWidth()), p->GetWidth(), p->GetHeight()});
    if (auto* p = dynamic_cast<Tamb::BitGrid<8>*>(pGrid); dense(p))
        return f(DenseCells<8>{p->GetData(), uint64_t(p->GetWidth()), p->GetWidth(), p->GetHeight()});
    if (auto* p = dynamic_cast<Tamb::BitGrid<16>*>(pGrid); dense(p))
        return f(DenseCells<16>{p->GetData(), uint64_t(p->GetWidth()), p->GetWidth(), p->GetHeight()});
    if (auto* p = dynamic_cast<Tamb::BitGrid<32>*>(pGrid); dense(p))
        return f(DenseCells<32>{p->GetData(), uint64_t(p->GetWidth()), p->GetWidth(), p->GetHeight()});
    return f(GridCells{pGrid});
}
