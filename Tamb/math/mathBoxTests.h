// Classification and distance questions about integer boxes: box in box, circle and capsule
// against a box, box to box distances. Classifiers return 0 outside, 1 inside, 2 overlapping.
#pragma once

#include <cstdint>

#include "math/mathPoint.h"

namespace Tamb {

struct Circle
{
    Point center; // only x and y are used
    int32_t r = 0;
};

// All points within w of the segment a-b in x/y.
struct ThickSegment
{
    Point a;
    Point b;
    int32_t w = 0;
};

// Squared distances, 0 when the boxes overlap.
uint64_t BoxDist2D(const Box& A, const Box& B);
uint64_t BoxDist(const Box& A, const Box& B);
uint64_t BoxDistance2D(const Box& A, const Box& B);
uint64_t BoxDistance(const Box& A, const Box& B);

int IntersectCircleWithBox2D(const Circle& circle, const Box& B);
int IntersectThickSegmentWithBox2D(const ThickSegment& S, const Box& B);
bool ThickSegmentContains2D(const ThickSegment& S, const Point& p);
int32_t DistSegmentToPoint2D(const Point& a, const Point& b, const Point& p);

} // namespace Tamb
