#include <gtest/gtest.h>

#include "Kesh/collision/colObstacles.h"
#include "Kesh/collision/colSweep.h"

using namespace Kesh;

namespace {

struct VertexCase
{
    const char* name;
    Vec2f V;
    Vec2f expected; // where E stops
};

} // namespace

TEST(SweepCircle, LineThroughACentreAlongX)
{
    Vec2f p1, p2;
    ASSERT_TRUE(IntersectLineCircle2D(Vec2f{0, 5}, Vec2f{10, 5}, Vec2f{5, 5}, 2.0f, p1, p2));
    EXPECT_FLOAT_EQ(p1.x, 3.0f);
    EXPECT_FLOAT_EQ(p1.y, 5.0f);
    EXPECT_FLOAT_EQ(p2.x, 7.0f);
    EXPECT_FLOAT_EQ(p2.y, 5.0f);
    // A tangent line and a zero-length line meet nothing.
    EXPECT_FALSE(IntersectLineCircle2D(Vec2f{0, 7}, Vec2f{10, 7}, Vec2f{5, 5}, 2.0f, p1, p2));
    EXPECT_FALSE(IntersectLineCircle2D(Vec2f{1, 1}, Vec2f{1, 1}, Vec2f{1, 1}, 2.0f, p1, p2));
}

TEST(SweepCircle, VertexStopsKeepTenUnitsOrFallBackToTheStart)
{
    // Radius 10 moving along +x: the contact lies 10 before the vertex.
    const VertexCase cases[] = {
        {"contact exactly 10 from S stays", Vec2f{20, 0}, Vec2f{10, 0}},
        {"contact 9 from S falls back", Vec2f{19, 0}, Vec2f{0, 0}},
        {"contact far away backs off once", Vec2f{60, 0}, Vec2f{40, 0}},
    };
    for (const VertexCase& c : cases)
    {
        Vec2f E{100, 0}, t{};
        EXPECT_TRUE(SweepCircleVsPoint(Vec2f{0, 0}, 10.0f, E, t, c.V)) << c.name;
        EXPECT_FLOAT_EQ(E.x, c.expected.x) << c.name;
        EXPECT_FLOAT_EQ(E.y, c.expected.y) << c.name;
    }
}

TEST(SweepCircle, EdgeStops)
{
    const Vec2f S{0, 0};
    Vec2f t{};
    // A zero-length motion beside an edge: no crossing, but too close, so E stays at S.
    Vec2f E = S;
    EXPECT_TRUE(SweepCircleVsEdge(S, 10.0f, E, t, Vec2f{-50, 5}, Vec2f{50, 5}));
    EXPECT_FLOAT_EQ(E.x, 0.0f);
    EXPECT_FLOAT_EQ(t.x, -100.0f);
    Vec2f V = S;
    EXPECT_FALSE(SweepCircleVsPoint(S, 10.0f, V, t, Vec2f{0, 5}));

    // A crossing 10 from S that is also too close falls back to S ...
    E = Vec2f{100, 0};
    EXPECT_TRUE(SweepCircleVsEdge(S, 10.0f, E, t, Vec2f{20, -50}, Vec2f{20, 50}));
    EXPECT_FLOAT_EQ(E.x, 0.0f);
    // ... a farther one backs off to clearance.
    E = Vec2f{100, 0};
    EXPECT_TRUE(SweepCircleVsEdge(S, 10.0f, E, t, Vec2f{50, -50}, Vec2f{50, 50}));
    EXPECT_FLOAT_EQ(E.x, 30.0f);
    // An edge beside the path is no contact and leaves the tangent.
    E = Vec2f{100, 0};
    t = Vec2f{7, 7};
    EXPECT_FALSE(SweepCircleVsEdge(S, 10.0f, E, t, Vec2f{0, 30}, Vec2f{100, 30}));
    EXPECT_FLOAT_EQ(E.x, 100.0f);
    EXPECT_FLOAT_EQ(t.x, 7.0f);
}

TEST(SweepCircle, Circles)
{
    const Vec2f S{0, 0};
    Vec2f t{};
    // Passed through completely, the end beyond the grown circle: no stop.
    Vec2f E{100, 0};
    EXPECT_FALSE(SweepCircleVsCircle(S, 5.0f, E, t, Vec2f{50, 0}, 10.0f));
    EXPECT_FLOAT_EQ(E.x, 100.0f);
    // An end inside the grown circle stops at the entry.
    EXPECT_TRUE(SweepCircleVsCircle(S, 5.0f, E = Vec2f{45, 0}, t, Vec2f{50, 0}, 10.0f));
    EXPECT_FLOAT_EQ(E.x, 35.0f);

    // An end inside a grown circle but less than 1 from S: E on S, later circles not scanned.
    const ObstacleCircles circles = {ObstacleCircle{10, 0, 6, nullptr}, ObstacleCircle{-10, 0, 6, nullptr}};
    int32_t nT = 5, nC = 5;
    E = Vec2f{0.5f, 0};
    EXPECT_TRUE(SweepCircle(S, 5.0f, E, t, nT, nC, {}, circles));
    EXPECT_EQ(nT, -1);
    EXPECT_EQ(nC, 0);
    EXPECT_FLOAT_EQ(E.x, 0.0f);
}

TEST(SweepCircle, TwoTrianglesInOrder)
{
    const ObstacleTriangle nearT{Vec2f{60, -20}, Vec2f{80, -20}, Vec2f{70, 20}, nullptr};
    const ObstacleTriangle farT{Vec2f{100, -20}, Vec2f{120, -20}, Vec2f{110, 20}, nullptr};
    struct
    {
        ObstacleTriangles list;
        int32_t expected;
    } cases[] = {{{farT, nearT}, 1}, {{nearT, farT}, 0}};
    for (const auto& c : cases)
    {
        Vec2f E{200, 0}, t{};
        int32_t nT, nC;
        EXPECT_TRUE(SweepCircle(Vec2f{0, 0}, 10.0f, E, t, nT, nC, c.list, {}));
        EXPECT_EQ(nT, c.expected); // the later one that still reported contact
        EXPECT_EQ(nC, -1);
        EXPECT_LT(E.x, 50.0f); // stopped by the near one either way
        EXPECT_TRUE(IsPointClearOfObstacles(E, 10.0f, c.list));
    }
}

TEST(SweepCircle, OverlappingCirclesShrinkToTouch)
{
    ObstacleCircles circles = {ObstacleCircle{80, 0, 50, nullptr}, ObstacleCircle{0, 30, 10, nullptr},
                               ObstacleCircle{300, 0, 50, nullptr}};
    ShrinkOverlappingCircles(circles, 0, 0, 50);
    EXPECT_NEAR(circles[0].r, 29.999f, 1e-4f);
    EXPECT_EQ(circles[1].r, 0.0f); // never below 0
    EXPECT_EQ(circles[2].r, 50.0f); // apart: untouched
}
