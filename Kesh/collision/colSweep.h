// Ground-unit obstacles and the plane kernels that stop a moving circle against them. A circle
// of radius r moves from S toward E in the (x, y) plane; each test may pull E back toward S so
// that the circle stops short of the obstacle and reports the contact tangent along which a
// caller may slide. Float coordinates in whatever units the caller uses. Pure: any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace Kesh {

struct GameObject;

struct Vec2f
{
    float x = 0.0f, y = 0.0f;
};

// A triangle cut from an obstacle surface or a steep terrain cell; no owner for terrain.
struct ObstacleTriangle
{
    Vec2f a, b, c;
    GameObject* owner = nullptr;
};
static_assert(sizeof(ObstacleTriangle) == 32);

// The footprint circle of another unit.
struct ObstacleCircle
{
    float x = 0.0f, y = 0.0f, r = 0.0f;
    GameObject* owner = nullptr;
};
static_assert(sizeof(ObstacleCircle) == 24);

using ObstacleTriangles = std::vector<ObstacleTriangle>;
using ObstacleCircles = std::vector<ObstacleCircle>;

// The lines A-B and C-D (double precision, no range check); t along A-B, u along C-D.
bool IntersectLines2D(const Vec2f& A, const Vec2f& B, const Vec2f& C, const Vec2f& D, Vec2f& point, double& t,
                      double& u);
// The infinite line through A and B against the circle (C, R); false for a miss or a tangent.
bool IntersectLineCircle2D(const Vec2f& A, const Vec2f& B, const Vec2f& C, float R, Vec2f& p1, Vec2f& p2);
float DistancePointSegment2D(const Vec2f& P, const Vec2f& A, const Vec2f& B);
// Points on an edge count as inside; a triangle with two equal corners contains nothing.
bool IsPointInTriangle2D(const Vec2f& P, const Vec2f& A, const Vec2f& B, const Vec2f& C);
bool IsPointClearOfObstacles(const Vec2f& P, float r, const ObstacleTriangles& triangles);

bool SweepCircleVsPoint(const Vec2f& S, float r, Vec2f& E, Vec2f& tangent, const Vec2f& V);
bool SweepCircleVsEdge(const Vec2f& S, float r, Vec2f& E, Vec2f& tangent, const Vec2f& P, const Vec2f& Q);
// Only an end inside the grown circle counts.
bool SweepCircleVsCircle(const Vec2f& S, float r, Vec2f& E, Vec2f& tangent, const Vec2f& C, float cr);
// All triangles, then all circles, in order; the indices name the last obstacle that reported
// contact (-1 for none).
bool SweepCircle(const Vec2f& S, float r, Vec2f& E, Vec2f& tangent, int32_t& nTriangle, int32_t& nCircle,
                 const ObstacleTriangles& triangles, const ObstacleCircles& circles);
// The slide's second pass over circles only: the first circle whose test reports contact.
bool SweepCircleAgainstCircles(const Vec2f& S, float r, Vec2f& E, Vec2f& tangent, int32_t& nCircle,
                               const ObstacleCircles& circles);
// The first circle, by the same box rules, whose circle grown by r holds the end; -1 for none.
int32_t FindCircleHoldingEnd(const Vec2f& S, float r, const Vec2f& E, const ObstacleCircles& circles);

} // namespace Kesh
