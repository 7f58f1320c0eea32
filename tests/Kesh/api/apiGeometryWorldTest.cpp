// The geometry rows that read the world: object orientations, boxes around objects, the screen
// ellipse pick and the summon search.
#include "Kesh/luaStateFixture.h"

#include <memory>
#include <vector>

#include "Kesh/api/apiGeometry.h"
#include "lua/lua.h"
#include "objects/objTestWorld.h"

namespace {

const char s_szWorldPrelude[] = R"lua(
__cobjectToCObject = __cobjectToCObject or {}
function DefineClass(name)
  local c = setmetatable({}, {__index = g_CObjectFuncs})
  c.__index = c
  _G[name] = c
  return c
end
DefineClass("Unit")
function CCopyProperties(copy, source) end
function Place(class, ...)
  local ud = __PlaceObject(class, ...)
  if not ud then return ud end
  local t = setmetatable({[true] = ud}, _G[class])
  __cobjectToCObject[ud] = t
  return t
end
function P(p) local z = p:z() return z and string.format("(%d,%d,%d)", p:x(), p:y(), z) or string.format("(%d,%d)", p:x(), p:y()) end
)lua";

class GeometryWorld : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        m_pWorld = std::make_unique<kesh_test::TestWorld>(32 << 20, 4096);
        m_pWorld->AddClass("Unit");
        ASSERT_EQ(Run(s_szWorldPrelude), "");
    }
    void TearDown() override
    {
        m_pWorld.reset();
        LuaStateTest::TearDown();
    }
    std::unique_ptr<kesh_test::TestWorld> m_pWorld;
};

TEST_F(GeometryWorld, ObjectAxesGiveTheObjectsOrientation)
{
    ASSERT_EQ(Run("u = Place('Unit', 0, 1000, 1000, 0) u:SetAngle(5400) return u:GetAngle()"), "5400");
    // Axis 1 onto the object's own axis 1 is the object's orientation; 7 counts as 1.
    EXPECT_EQ(Run("local a, w = OrientAxisToObjAxis(1, u) local b, v = OrientAxisToObjAxis(7, u, 7) "
                  "return P(a), w, P(b), v"),
              "(0,0,4096),5400,(0,0,4096),5400");
    EXPECT_EQ(Run("return OrientAxisToObjAxisXYZ(1, u)"), "0,0,4096,5400");
    // +z onto the object's x direction, which points along +y after the turn.
    EXPECT_EQ(Run("local a, w = OrientAxisToObjAxis(3, u, 1) local b, v = OrientAxisToVector(3, point(0, 4096, 0)) "
                  "return P(a) == P(b), w == v"),
              "true,true");
    // The 2D form ignores a tilt: the image of axis 1 stays in the ground plane.
    EXPECT_EQ(Run("u:SetAxisAngle(point(4096, 4096, 0), 2000) local a = OrientAxisToObjAxis2D(1, u) "
                  "local b = OrientAxisToObjAxis(1, u) return a:x() == 0 and a:y() == 0, b:x() ~= 0 or b:y() ~= 0"),
              "true,true");
    EXPECT_EQ(Run("return OrientAxisToObjAxis(1, nil), OrientAxisToObjAxis('1', u)"), "nil,nil");
    EXPECT_EQ(TakeLuaErrors().size(), 2u);
    // Boxes around the object's position; a nil position is refused with its message.
    EXPECT_EQ(Run("local b = ToBBox(u, 10) return P(b:min()), P(b:max())"), "(990,990,-10),(1010,1010,10)");
    EXPECT_EQ(Run("return ToBBox(nil, 10)"), "");
    const std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("[LUA ERROR] point or object expected!", 0), 0u) << errors[0];
    // An object without surfaces is never hit; nothing is not an empty table.
    EXPECT_EQ(Run("return select('#', IntersectRayWithObject(point(0, 0, 0), point(2000, 2000, 0), u)), "
                  "select('#', IntersectRayWithObstacles(point(0, 0, 0), point(2000, 2000, 0)))"),
              "0,0");
}

// An orthographic view over the scene square -1..1, 200 x 200 pixels, depth = scene z.
Kesh::EllipseView TestView()
{
    Kesh::EllipseView v{};
    for (int i = 0; i < 4; ++i)
        v.M.m[i][i] = 1.0f;
    v.right = Vec3{1.0f, 0.0f, 0.0f};
    v.fNear = 0.0f;
    v.fFar = 1.0f;
    v.W = v.H = 200.0f;
    return v;
}

TEST(EllipsePick, CoveringSpheresBeatNearerPointsAndTheNearestCoverWins)
{
    const Kesh::EllipseView v = TestView();
    // Screen centre (100, 100) is the scene origin; 1 world unit is 1 pixel here.
    const Kesh::EllipseCandidate big{Tamb::Point(0, 0, 50), 50};     // covers the centre, depth 0.5
    const Kesh::EllipseCandidate small{Tamb::Point(5, 0, 20), 0};    // 5 px off the centre, nearer
    const Kesh::EllipseCandidate nearBig{Tamb::Point(10, 0, 30), 50}; // covers too, depth 0.3
    EXPECT_EQ(Kesh::FindClosestInsideEllipse({small}, v, 100, 100, 10, 10), 0);
    EXPECT_EQ(Kesh::FindClosestInsideEllipse({small, big}, v, 100, 100, 10, 10), 1);
    EXPECT_EQ(Kesh::FindClosestInsideEllipse({big, small}, v, 100, 100, 10, 10), 0);
    EXPECT_EQ(Kesh::FindClosestInsideEllipse({big, nearBig, small}, v, 100, 100, 10, 10), 1);
    EXPECT_EQ(Kesh::FindClosestInsideEllipse({nearBig, big}, v, 100, 100, 10, 10), 0);
    // Radii of 0: only about a pixel around the centre qualifies.
    EXPECT_EQ(Kesh::FindClosestInsideEllipse({small}, v, 100, 100, 0, 0), -1);
    EXPECT_EQ(Kesh::FindClosestInsideEllipse({small}, v, 105, 100, 0, 0), 0);
    EXPECT_EQ(Kesh::FindClosestInsideEllipse({}, v, 100, 100, 10, 10), -1);
    // Behind the near plane or off the screen nothing qualifies.
    EXPECT_EQ(Kesh::FindClosestInsideEllipse({{Tamb::Point(0, 0, -50), 50}}, v, 100, 100, 10, 10), -1);
    EXPECT_EQ(Kesh::FindClosestInsideEllipse({{Tamb::Point(300, 0, 50), 0}}, v, 100, 100, 500, 500), -1);
}

bool Everywhere(const Tamb::Point&, const void*)
{
    return true;
}

bool OnlyEastHalf(const Tamb::Point& p, const void*)
{
    return p.x >= 0;
}

TEST(SummonPoint, SeededTriesKeepOutOfObstaclesAndRefuseEmptyCircles)
{
    Tamb::Point first, again, p;
    ASSERT_TRUE(Kesh::FindSummonPoint({}, Tamb::Point(0, 0), 500, 1, 77, &Everywhere, nullptr, first));
    ASSERT_TRUE(Kesh::FindSummonPoint({}, Tamb::Point(0, 0), 500, 1, 77, &Everywhere, nullptr, again));
    EXPECT_EQ(first, again);
    EXPECT_LT(int64_t(first.x) * first.x + int64_t(first.y) * first.y, 500 * 500);
    EXPECT_FALSE(first.Is3D());
    // The keep-out radius itself is accepted, one unit less close is not.
    const Kesh::SummonObstacle at{first.x + 30, first.y + 40, 50};
    EXPECT_TRUE(Kesh::FindSummonPoint({at}, Tamb::Point(0, 0), 500, 1, 77, &Everywhere, nullptr, p));
    const Kesh::SummonObstacle closer{first.x + 30, first.y + 40, 51};
    EXPECT_FALSE(Kesh::FindSummonPoint({closer}, Tamb::Point(0, 0), 500, 1, 77, &Everywhere, nullptr, p));
    EXPECT_TRUE(Kesh::FindSummonPoint({closer}, Tamb::Point(0, 0), 500, 50, 77, &Everywhere, nullptr, p));
    EXPECT_NE(p, first);
    // Impassable cells are skipped; no tries, or no circle, give nothing.
    ASSERT_TRUE(Kesh::FindSummonPoint({}, Tamb::Point(0, 0), 500, 100, 77, &OnlyEastHalf, nullptr, p));
    EXPECT_GE(p.x, 0);
    EXPECT_FALSE(Kesh::FindSummonPoint({}, Tamb::Point(0, 0), 500, 0, 77, &Everywhere, nullptr, p));
    EXPECT_FALSE(Kesh::FindSummonPoint({}, Tamb::Point(0, 0), 0, 10, 77, &Everywhere, nullptr, p));
    EXPECT_FALSE(Kesh::FindSummonPoint({}, Tamb::Point(0, 0), -5, 10, 77, &Everywhere, nullptr, p));
}

} // namespace
