// Slides of blocked ground moves: along obstacles, around other moving units, and onto a circle
// around a destination, all judged by the straight-move check. Game thread.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathPoint.h"
#include "collision/colPassLines.h"

namespace Kesh {

// Keep-away points with their radii and vectors (the first vector is the movement vector).
struct SlideObstacles
{
    std::vector<Tamb::Point> points;
    std::vector<int32_t> radii;
    std::vector<Tamb::Point> vectors;
};

// The angle between two directions, 0..10800 arc-minutes.
int32_t AngleBetween2D(const Tamb::Point& a, const Tamb::Point& b);

// The point reached: the best-scoring of the direct move, the gaps between keep-away points
// and moves rotated in 300-minute steps up to the largest deviation (arc-minutes).
Tamb::Point SlideMove(const Tamb::Point& p, const Tamb::Point& m, int32_t nDeviation, const PassCircles& leash,
                      const SlideObstacles& keepAway);
// Drops the points out of the move's reach and merges points at one place (larger radius,
// shorter vector); the number kept (the vectors are first padded to the points' number).
int32_t FilterSlideObstacles(const Tamb::Point& p, int64_t nMoveLength, SlideObstacles& o);
// A point at the distance from the destination that a move from p reaches, searched by rotating
// up to the largest rotation; (-1, -1) when none passes.
Tamb::Point FindSlidePosAtRadius(const Tamb::Point& p, const Tamb::Point& t, int32_t nRadius, int32_t nRotation,
                                 const PassCircles& leash, const SlideObstacles& keepAway);

} // namespace Kesh
