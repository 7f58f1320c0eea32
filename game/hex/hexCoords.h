// The game's hex lattice: pointy-top hexes in axial coordinates (q, r), centres 1000 units
// apart, rows 866 apart along y. Offset cells (column q + r/2, row r) address the grids the
// scripts keep per hex. Pure arithmetic; any thread.
#pragma once

#include <cstdint>

#include "Kesh/math/mathHex.h"
#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Kesh {

inline constexpr int32_t nHexSpacing = 1000;
inline constexpr int32_t nHexRowSpacing = 866;
inline constexpr int32_t nHexSize = 577;
inline constexpr int32_t nHexHeight = 1154;

struct Hex
{
    int32_t q = 0;
    int32_t r = 0;
    bool operator==(const Hex&) const = default;
};

// The six directions counter-clockwise from +x; every walk over neighbours takes this order.
extern const int32_t HexDirections[6][2];
// Offset steps by row parity: [0] even rows, [1] odd rows.
extern const int32_t HexOffsetNeighbours[2][6][2];
extern const uint32_t HexDirectionBits[6];
extern const uint32_t HexOppositeDirectionBits[6];
extern const int32_t HexCorners[6][2];
extern const int32_t HexAxes[3][2];

inline int32_t HexColumn(int32_t q, int32_t r) { return int32_t(int64_t(q) + r / 2); }
inline int32_t HexAxialQ(int32_t nColumn, int32_t nRow) { return int32_t(int64_t(nColumn) - nRow / 2); }
inline int32_t HexOpposite(int32_t k) { return (k + 3) % 6; }

inline Hex WorldToHex(int32_t x, int32_t y)
{
    const HexCube c = WorldToHexCube(x, y);
    return Hex{c.q, c.r};
}
inline Hex WorldToHex(const Tamb::Point& pt) { return WorldToHex(pt.x, pt.y); }
// The centre, 2D.
Tamb::Point HexToWorld(int32_t q, int32_t r);
inline int64_t HexDistance(int64_t q1, int64_t r1, int64_t q2, int64_t r2)
{
    auto abs64 = [](int64_t v) { return v < 0 ? -v : v; };
    return (abs64(q1 - q2) + abs64(r1 - r2) + abs64((q1 + r1) - (q2 + r2))) / 2;
}
// 0..5; an angle of exactly 1800 + k*3600 belongs to direction k + 1.
int32_t HexDirectionFromAngle(int32_t nAngle);
// n steps of 60 degrees counter-clockwise.
inline Hex HexRotate(Hex h, int64_t n)
{
    int64_t k = n % 6;
    if (k < 0)
        k += 6;
    const int64_t q = h.q, r = h.r, s = -q - r;
    int64_t a = q, b = r;
    if (k == 1 || k == 4)
        a = r, b = s;
    else if (k == 2 || k == 5)
        a = s, b = q;
    if (k & 1)
        a = -a, b = -b;
    return Hex{int32_t(a), int32_t(b)};
}
// The axis direction from a to b and the distance; false for equal hexes or hexes off a
// common axis.
bool HexGetDirection(Hex a, Hex b, int32_t& nDirection, int32_t& nDistance);
Tamb::Point HexNearestCenter(const Tamb::Point& pt);
Tamb::Point HexClampToAxisPoint(const Tamb::Point& anchor, const Tamb::Point& pt);
// Inclusive offset-cell range of a world box, not clamped.
void HexCellRangeOfBox(int32_t nMinX, int32_t nMinY, int32_t nMaxX, int32_t nMaxY, int32_t& nMinCol,
                       int32_t& nMinRow, int32_t& nMaxCol, int32_t& nMaxRow);
// The 64-bit root of a squared distance as the hex measures take it.
int64_t HexRoot64(uint64_t uSquared);

// Registers the hex, hex-grid, supply-grid and hex-shape globals (light C functions).
void RegisterHexGridFunctions(lua_State* L);

} // namespace Kesh
