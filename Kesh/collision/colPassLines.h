// Pass lines: short oriented segments outlining the impassable part of pass grid 1 close to a
// position (impassable side on the right), computed on demand into fixed 24-point buffers; the
// clearance score of a position among leash and keep-away points; and the straight-move check
// that walks a move through the pass lines. Game thread, under the game lock.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Kesh {

class Terrain;

inline constexpr int32_t nPassLinePoints = 24; // 12 lines

// Points with radii for the clearance score; a null array with a count of 0 is none.
struct PassCircles
{
    const Tamb::Point* pPoints = nullptr;
    const int32_t* pRadii = nullptr;
    int32_t nCount = 0;
};

// Leash points (penalise being farther than their radius), keep-away points (penalise being
// nearer) and the movement vector that shrinks keep-away radii to 70 % when non-zero.
struct MoveClearance
{
    PassCircles leash;
    PassCircles keepAway;
    const Tamb::Point* pVector = nullptr;
};

// The snapped x and y: the lower edges of the pass cell's grid square.
Tamb::Point SnapToPassCell(const Tamb::Point& p);

// Pass lines around the position; the point count (even, at most 24).
int32_t GetPassLines(const Tamb::Point& p, Tamb::Point* pLines);
// The scan from a point in a passable cell; world points.
int32_t ScanPassLines(Tamb::Point* pLines, const Terrain& t, const Tamb::Point& q);
// Merges a line (corner coordinates) into the buffer; a line beyond the 12th is refused.
void AddPassLine(Tamb::Point* pLines, int32_t& nCount, const Tamb::Point& a, const Tamb::Point& b);
// Removes the lines with the position on their right and wedges the position to Q's cell.
int32_t ClipPassLines(const Tamb::Point& p, const Tamb::Point& q, Tamb::Point* pLines, int32_t nCount);

bool SegmentCrossesLine(const Tamb::Point& p, const Tamb::Point& k, const Tamb::Point& a, const Tamb::Point& c);
bool SegmentCrossesPassLines(const Tamb::Point& p, const Tamb::Point& k, const Tamb::Point* pLines, int32_t nCount);

// 100: clear; lower: nearer a keep-away point or farther from a leash point; 0 or less: refused.
int32_t GetMoveClearance(const Tamb::Point& x, const MoveClearance& c);
// The score of a straight move from s to t starting at nScore; lower than nScore means
// refused. The caller's lines, when given, stand for the first step's; pStop, when given,
// receives where the walk stopped (t when not refused).
int32_t CheckPassMove(const Tamb::Point& s, const Tamb::Point& t, int32_t nScore, const Tamb::Point* pLines,
                      int32_t nLineCount, const MoveClearance& c, Tamb::Point* pStop = nullptr);

// Script function CollideGetPassLines(point [, number]).
int l_CollideGetPassLines(lua_State* L);

} // namespace Kesh
