// Flight paths: cubic curves walked over an Int16 counter grid with a 3 x 3 footprint, the
// objects' avoidance lists and the time two moving objects come within a distance.
#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "grids/gameGrids.h"
#include "grids/gridArgs.h"
#include "hex/hexArgs.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// The eight cells round a centre in ring order, each next to the one before it. Any side, or two
// sides meeting in a corner, is therefore one unbroken run, taken modulo 8.
constexpr int32_t s_Window[8][2] = {{1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}};

// First entry of the run that enters for a move, and its length; index (dy + 1) * 3 + dx + 1.
constexpr int32_t s_Runs[9][2] = {{4, 5}, {6, 3}, {6, 5}, {4, 3}, {0, 0}, {0, 3}, {2, 5}, {2, 3}, {0, 5}};

// Rounds half away from zero: 2.5 gives 3 and -2.5 gives -3.
int64_t CellOf(float v)
{
    return int64_t(v < 0 ? v - 0.5f : v + 0.5f);
}

// Must hold before CellOf: converting a NaN or a float beyond the int64 range to an integer is
// undefined.
bool InCellRange(float v)
{
    return std::isfinite(v) && std::fabs(v) < 1e15f;
}

enum class EWalk
{
    Mark,
    Unmark,
    Check
};

// Walks the cubic curve of four control points in steps of at most about one cell, and on each
// change of cell handles only the cells its 3 x 3 footprint newly covers. Unmarking with the same
// points and step repeats the same walk, so it takes back exactly what marking added. Checking
// returns true at the first counter that is not zero; otherwise no value is returned.
int WalkSpline(lua_State* L, EWalk eMode)
{
    const char* szName = "Kesh::Flight_MarkPathSpline";
    static std::vector<Tamb::Point> s_Points[3];
    std::vector<Tamb::Point>& pts = s_Points[int(eMode)];
    BaseGrid* pGrid = nullptr;
    if (lua_gettop(L) != 3 || CheckXMGrid(L, 1, pGrid) || !HexReadShape(L, 2, pts) || lua_type(L, 3) != LUA_TNUMBER)
        return HexFail(L, szName);
    int64_t nStep = 0;
    LuaGetInt64(L, 3, nStep);
    if (pGrid->m_packing != Tamb::Int16)
        return HexFail(L, szName, "pGrid->m_packing == Tamb::Int16");
    if (pts.size() != 4)
        return HexFail(L, szName, "vSpline.size() == 4");
    if (nStep <= 0)
        return HexFail(L, szName, "nStep > 0");
    const Tamb::Point &P0 = pts[0], &P1 = pts[1], &P2 = pts[2], &P3 = pts[3];
    // Half the sum of the control polygon and the chord estimates the curve's length. Evenly
    // spaced points on a line from 0 to 300 give (300 + 300) / 2 = 300, the exact length.
    const int64_t L4 = Tamb::Point::Dist(P1, P2) + Tamb::Point::Dist(P2, P3) + Tamb::Point::Dist(P0, P1) +
                       Tamb::Point::Dist(P3, P0);
    const int64_t nLength = L4 / 2;
    // Also keeps the division for dt0 from having a zero divisor.
    if (nLength <= 0)
        return HexFail(L, szName, "nLength > 0");
    const float fInv = 1.0f / float(nStep);
    float C[4][2];
    for (int k = 0; k < 2; ++k)
    {
        const int64_t p0 = k ? P0.y : P0.x, p1 = k ? P1.y : P1.x, p2 = k ? P2.y : P2.x, p3 = k ? P3.y : P3.x;
        // The curve as polynomial coefficients, divided by nStep so that eval gives positions in
        // cells. The differences are formed in 64-bit integers, before any rounding to float.
        C[0][k] = float(p0) * fInv;
        C[1][k] = float(3 * (p1 - p0)) * fInv;
        C[2][k] = float(3 * (p0 - 2 * p1 + p2)) * fInv;
        C[3][k] = float(p3 - 3 * p2 + 3 * p1 - p0) * fInv;
    }
    auto eval = [&](float t, float& x, float& y) {
        x = ((C[3][0] * t + C[2][0]) * t + C[1][0]) * t + C[0][0];
        y = ((C[3][1] * t + C[2][1]) * t + C[1][1]) * t + C[0][1];
    };
    const int64_t n = pGrid->m_nSize;
    auto* pCells = static_cast<int16_t*>(pGrid->m_pData);
    float bx = C[0][0], by = C[0][1];
    if (!InCellRange(bx) || !InCellRange(by))
        return 0;
    int64_t cx = CellOf(bx), cy = CellOf(by);
    // The parameter step that moves about one cell on average; with a step of 100 and a length of
    // 300 it is 1/3.
    const float dt0 = float(nStep) / float(nLength);
    float t = 0.0f;
    while (t < 1.0f)
    {
        float dt = dt0, t1, x, y;
        for (;;)
        {
            // Shortens the step until it moves no more than one cell. The squared distance is
            // above 1 whenever the division is reached, so dt always shrinks: a move of 2 cells
            // divides it by 4.01. A NaN distance leaves the loop and is caught by the range test
            // after it.
            t1 = std::min(t + dt, 1.0f);
            // A step too small for the float parameter still moves it on.
            if (!(t1 > t))
                t1 = std::nextafter(t, 2.0f);
            eval(t1, x, y);
            const float d2 = (x - bx) * (x - bx) + (y - by) * (y - by);
            if (!(d2 > 1.0f) || t1 == std::nextafter(t, 2.0f))
                break;
            dt /= d2 + 0.01f;
        }
        if (!InCellRange(x) || !InCellRange(y))
            return 0;
        const int64_t nx = CellOf(x), ny = CellOf(y);
        if (nx != cx || ny != cy)
        {
            // A step of length 1 can still change the rounded cell by two, as from -0.5 to 0.5,
            // cells -1 and 1. The clamp keeps the index into s_Runs within 0 to 8.
            const int64_t dx = std::clamp<int64_t>(nx - cx, -1, 1), dy = std::clamp<int64_t>(ny - cy, -1, 1);
            // A move by (1, 0) has index 5 and the run {0, 3}: the three cells of the new right
            // column. A move by (-1, -1) has index 0 and the run {4, 5}, whose last entry wraps
            // round to 0.
            const int32_t* run = s_Runs[(dy + 1) * 3 + dx + 1];
            for (int32_t e = 0; e < run[1]; ++e)
            {
                const int32_t* w = s_Window[(run[0] + e) & 7];
                const int64_t gx = nx + w[0], gy = ny + w[1];
                // The curve may leave the grid and return; only the cells outside are passed over,
                // and the walk goes on.
                if (gx < 0 || gy < 0 || gx >= n || gy >= n)
                    continue;
                // The counter is changed modulo 2^16: adding 0xFFFF takes one away, as 5 + 65535 =
                // 65540 keeps 4 in its low 16 bits.
                int16_t& cell = pCells[gy * n + gx];
                if (eMode == EWalk::Check)
                {
                    if (cell != 0)
                    {
                        lua_pushboolean(L, 1);
                        return 1;
                    }
                }
                else
                    cell = int16_t(uint16_t(cell) + (eMode == EWalk::Mark ? 1u : 0xFFFFu));
            }
            cx = nx, cy = ny;
        }
        bx = x, by = y, t = t1;
    }
    return 0;
}

// The objects whose lists the current search has already opened. All levels of the recursion share
// it, so lists that refer to each other don't send the search round in circles.
std::unordered_set<GameObject*>& SearchedSet()
{
    static std::unordered_set<GameObject*> s_Set;
    return s_Set;
}

// [-0, +0, e] The avoidance search of the object table at nA for the one at nB.
bool Avoids(lua_State* L, int nA, int nB, int nDepth)
{
    // Each level keeps its list and current entry on the Lua stack while it goes deeper, so room
    // is reserved every time. A search that runs too deep or out of stack counts as not avoiding.
    if (nDepth > 4096 || !lua_checkstack(L, 6))
        return false;
    lua_getfield(L, nA, "to_avoid");
    const int nList = lua_gettop(L);
    bool bAnswer = false;
    const lua_Integer n = lua_istable(L, nList) ? lua_Integer(lua_rawlen(L, nList)) : 0;
    if (n > 0)
    {
        // The list is used in two ways: keyed by object for the direct answer, and by 1 to n for
        // the objects whose own lists are searched next.
        lua_pushvalue(L, nB);
        lua_gettable(L, nList);
        bAnswer = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        if (!bAnswer)
        {
            if (GameObject* pA = LuaToObjectPointer(L, nA))
                SearchedSet().insert(pA);
            for (lua_Integer i = 1; i <= n && !bAnswer; ++i)
            {
                lua_rawgeti(L, nList, i);
                GameObject* p = lua_istable(L, -1) ? LuaToObjectPointer(L, -1) : nullptr;
                if (p && !SearchedSet().count(p))
                    bAnswer = Avoids(L, lua_gettop(L), nB, nDepth + 1);
                lua_pop(L, 1);
            }
        }
    }
    // Leaves the stack as it was found, which the caller's relative pops depend on.
    lua_settop(L, nList - 1);
    return bAnswer;
}

} // namespace

int l_Flight_MarkPathSpline(lua_State* L) { return WalkSpline(L, EWalk::Mark); }
int l_Flight_UnmarkPathSpline(lua_State* L) { return WalkSpline(L, EWalk::Unmark); }
int l_Flight_CheckPathSpline(lua_State* L) { return WalkSpline(L, EWalk::Check); }

// Follows the lists onwards: if the first object avoids a third one that avoids the second, the
// answer is true.
int l_Flight_IsAvoiding(lua_State* L)
{
    if (lua_gettop(L) != 2 || !HexGetObject(L, 1) || !HexGetObject(L, 2))
        return HexFail(L, "Kesh::Flight_IsAvoiding");
    // Cleared on entry as well, because a Lua error raised during the search skips the clear after
    // it.
    SearchedSet().clear();
    const bool b = Avoids(L, 1, 2, 0);
    SearchedSet().clear();
    lua_pushboolean(L, b);
    return 1;
}

// Solves for the time at which two objects with constant velocities are nMinDist apart. Returns
// the time, the first object's position then and a flag, or nothing if they don't meet within the
// limits. Example: A at 0 moving at 1000, B at rest at 10000 and a distance of 2000 give a time of
// 8000 with A at 8000.
int l_Flight_GetCollisionTime(lua_State* L)
{
    const char* szName = "Kesh::Flight_GetCollisionTime";
    GameObject *pA = nullptr, *pB = nullptr;
    int64_t nMinDist = 0, D = 0, T = 0;
    if (lua_gettop(L) != 5 || !(pA = HexGetObject(L, 1)) || !(pB = HexGetObject(L, 2)) ||
        lua_type(L, 3) != LUA_TNUMBER || lua_type(L, 4) != LUA_TNUMBER || lua_type(L, 5) != LUA_TNUMBER ||
        LuaGetInt64(L, 3, nMinDist) || LuaGetInt64(L, 4, D) || LuaGetInt64(L, 5, T))
        return HexFail(L, szName);
    if (nMinDist <= 0)
        return HexFail(L, szName, "nMinDist > 0");
    const Tamb::Point pa = pA->GetVisualPos(), pb = pB->GetVisualPos();
    const Tamb::Point va = pA->GetVelocity(pA->GetTime(), false), vb = pB->GetVelocity(pB->GetTime(), false);
    const int64_t ddx = int64_t(pa.x) - pb.x, ddy = int64_t(pa.y) - pb.y;
    // D below 1 means no limit on the starting distance. The squares are taken in double, where
    // they can't overflow.
    if (D >= 1 && double(ddx) * ddx + double(ddy) * ddy >= double(D) * D)
        return 0;
    const float h = float(ddy) * 0.01f, l = float(ddx) * 0.01f, md = float(nMinDist) * 0.01f;
    const float m = h * h + l * l - md * md;
    // Already within the distance: time 0 and the present position.
    if (!(m > 0))
    {
        lua_pushinteger(L, 0);
        lua_pushinteger(L, pa.x);
        lua_pushinteger(L, pa.y);
        lua_pushboolean(L, 1);
        return 4;
    }
    const float vy = float(int64_t(va.y) - vb.y) * 0.01f, vx = float(int64_t(va.x) - vb.x) * 0.01f;
    const float a = vx * vx + vy * vy;
    // Equal velocities keep the gap constant, and a is the divisor below.
    if (a == 0)
        return 0;
    const float b = vy * h + vx * l;
    // The gap is growing, so a meeting could only lie in the past.
    if (b > 0)
        return 0;
    const float disc = b * b - a * m;
    // The paths pass each other at more than nMinDist.
    if (!(disc >= 0))
        return 0;
    // The smaller root is the moment the distance is first reached; the larger one is when the
    // objects part again. The factor 1000 turns seconds into the units of T.
    const double fTau = double((-b - std::sqrt(disc)) * 1000.0f / a);
    if (!std::isfinite(fTau) || std::fabs(fTau) > 9e15)
        return 0;
    const int64_t tau = RoundHalfAway(fTau);
    if (T >= 1 && tau > T)
        return 0;
    const int64_t x = int64_t(pa.x) + DivRound(int64_t(va.x) * tau, 1000);
    const int64_t y = int64_t(pa.y) + DivRound(int64_t(va.y) * tau, 1000);
    // The sign tells whether the summed velocities point from B towards A. If not, A is the one
    // behind or the faster of two that meet head on, and the flag is true.
    const float s = (float(int64_t(va.y) + vb.y) * 0.01f * h + float(int64_t(va.x) + vb.x) * 0.01f * l);
    lua_pushinteger(L, tau);
    lua_pushinteger(L, x);
    lua_pushinteger(L, y);
    lua_pushboolean(L, !(s > 0));
    return 4;
}

} // namespace Kesh
