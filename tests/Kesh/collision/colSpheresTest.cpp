#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/script/luaGameLock.h"
#include "Kesh/collision/colCamera.h"
#include "Kesh/collision/colSegments.h"
#include "Kesh/collision/colSpheres.h"
#include "Kesh/objects/luaObjectFuncs.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathRotation.h"
#include "collision/colQueryFixture.h"

using namespace Kesh;
using Tamb::Box;
using Tamb::Point;

namespace {

using SpheresTest = col_test::CollisionWorldTest;

} // namespace

TEST_F(SpheresTest, SpheroidAgainstTheObjectBox)
{
    GameObject* crate = Put("Crate", Point(3000, 3000, 1000)); // box x -200..200, y -100..300, z 0..400
    const Point disp(1000, 0, 0);
    const struct
    {
        const char* name;
        Point centre;
        int32_t a, b;
        bool bMirror;
        const Point* pDisp;
        bool bTouch;
    } cases[] = {
        {"invalid centre", ptInvalidPos, 10, 10, false, nullptr, false},
        // a = b = 10: inside the box grown by 5, and near enough to a corner.
        {"grown by 5", Point(3205, 3305, 1404), 10, 10, false, nullptr, true},
        {"just out", Point(3212, 3000, 1200), 10, 10, false, nullptr, false},
        {"beside a face", Point(3208, 3000, 1200), 10, 10, false, nullptr, true},
        {"corner gap", Point(3209, 3309, 1200), 10, 10, false, nullptr, false},
        // The box reflected in y: -300..100.
        {"unmirrored side", Point(3000, 2750, 1200), 10, 10, false, nullptr, false},
        {"mirrored side", Point(3000, 2750, 1200), 10, 10, true, nullptr, true},
        {"displaced", Point(4150, 3000, 1200), 10, 10, false, &disp, true},
        {"not displaced", Point(4150, 3000, 1200), 10, 10, false, nullptr, false},
        // Tall and thin over the box: both ends beyond the top.
        {"tall above", Point(3000, 3000, 1700), 20, 200, false, nullptr, false},
        {"tall reaching", Point(3000, 3000, 1550), 20, 200, false, nullptr, true},
    };
    for (const auto& c : cases)
    {
        if (c.bMirror)
            crate->m_uGameFlags |= gofMirrored;
        else
            crate->m_uGameFlags &= ~gofMirrored;
        EXPECT_EQ(SpheroidTouchesObjectBox(crate, crate->m_nState, nullptr, c.centre, c.a, c.b, c.pDisp), c.bTouch)
            << c.name;
    }
    // A predicted position moves the whole test there.
    const Point there(5000, 3000, 1000);
    EXPECT_TRUE(SpheroidTouchesObjectBox(crate, crate->m_nState, &there, Point(5208, 3000, 1200), 10, 10, nullptr));
    EXPECT_FALSE(SpheroidTouchesObjectBox(crate, crate->m_nState, &there, Point(3208, 3000, 1200), 10, 10, nullptr));
}

// A turned box answers as the same scene turned back: the exact stage measures the centre in the
// box's own frame.
TEST_F(SpheresTest, TurnedBoxAnswersAsTheSceneTurnedBack)
{
    GameObject* turned = Put("Crate", Point(3000, 3000, 1000));
    GameObject* plain = Put("Crate", Point(1000, 1000, 1000));
    turned->m_nAngle = 5400;
    int nTouches = 0;
    for (int dx = -420; dx <= 420; dx += 30)
        for (int dy = -320; dy <= 320; dy += 30)
        {
            const Point c(3000 + dx, 3000 + dy, 1300);
            const Point back = RotatePoint2D(Point(dx, dy), -5400);
            const Point cPlain(1000 + back.x, 1000 + back.y, 1300);
            const bool bTurned = SpheroidTouchesObjectBox(turned, turned->m_nState, nullptr, c, 60, 60, nullptr);
            EXPECT_EQ(bTurned, SpheroidTouchesObjectBox(plain, plain->m_nState, nullptr, cPlain, 60, 60, nullptr))
                << dx << "," << dy;
            nTouches += bTurned;
        }
    EXPECT_GT(nTouches, 0);
}

TEST_F(SpheresTest, CollisionNormals)
{
    GameObject* wall = Put("Wall", Point(3000, 3000, 1000));
    // Moving into the wall from the +x side, toward which its triangles face: pushed back to +x.
    std::vector<GameObject*> touched;
    Point n;
    CollectCollisionNormal(Point(3040, 3000, 1300), 50, 50, Point(-100, 0, 0), touched, n, false, 0);
    EXPECT_EQ(touched, std::vector<GameObject*>{wall});
    EXPECT_EQ(n, Point(4096, 0, Tamb::nInvalidZ));

    // A zero direction feeds the first sum only.
    EnumCollectCollisionNorm still(Point(3040, 3000, 1300), 50, 50, Point(0, 0, 0), stCollision, &touched, 0);
    still.Object(wall);
    EXPECT_NE(still.m_Sum1.x, 0.0f);
    EXPECT_EQ(still.m_Sum2.x, 0.0f);
    EXPECT_EQ(still.m_Sum2.y, 0.0f);

    // The bounding sphere far away gates the object out, unless game flag bit 25 skips the gate.
    GameObject* lost = Put("LostWall", Point(1000, 1000, 1000));
    touched.clear();
    CollectCollisionNormal(Point(1040, 1000, 1300), 50, 50, Point(0, 0, 0), touched, n, false, 0);
    EXPECT_TRUE(touched.empty());
    lost->m_uGameFlags |= gofBoneSpotAttach;
    CollectCollisionNormal(Point(1040, 1000, 1300), 50, 50, Point(0, 0, 0), touched, n, false, 0);
    EXPECT_EQ(touched, std::vector<GameObject*>{lost});
}

TEST_F(SpheresTest, ClosedBuildingListedFromInside)
{
    GameObject* shell = Put("Shell", Point(3000, 3000, 1000)); // 2000 wide
    std::vector<GameObject*> touched;
    Point n;
    CollectCollisionNormal(Point(3000, 3000, 2000), 50, 50, Point(0, 0, 0), touched, n, false, 0);
    EXPECT_EQ(touched, std::vector<GameObject*>{shell});
    EXPECT_EQ(n, Point(0, 0, Tamb::nInvalidZ));
    touched.clear();
    CollectCollisionNormal(Point(3000, 3000, 6000), 50, 50, Point(0, 0, 0), touched, n, false, 0);
    EXPECT_TRUE(touched.empty());
}

TEST_F(SpheresTest, ScriptFunctionsAndTheirObjectArguments)
{
    GameObject* wall = Put("Wall", Point(3000, 3000, 1000));
    SetGlobalObject("wall", wall);
    ASSERT_EQ(Run("c, d = point(3040, 3000, 1300), point(-100, 0, 0)"), "");
    const struct
    {
        const char* code;
        const char* want;
        const char* error; // the report name, null for none
    } cases[] = {
        {"local n, list = CollideSphere(c, 50, d) return n:x(), #list, list[1] == wall", "4096,1,true", nullptr},
        {"return select('#', CollideSphere(point(100, 100, 1300), 50, d))", "0", nullptr},
        {"local n = CollideSpheroid(c, 50, 60, d) return n:x()", "4096", nullptr},
        {"return CollideSphereAndObject(wall, c, 50, d):x()", "4096", nullptr},
        {"return select('#', CollideSpheroidAndObject(wall, point(100, 100, 1300), 50, 50, d))", "0", nullptr},
        {"return CollideSpheroidAndObjectBBox(wall, 'idle', c, 50, 50, point(0, 0, 0))", "true", nullptr},
        {"return CollideSpheroidAndObjectPredictedBBox(wall, 'idle', point(100, 100, 1000), c, 50, 50, point(0, 0, 0))",
         "false", nullptr},
        {"return CollideSphere(c, 50)", "0", "Kesh::l_CollideSphere"},
        {"return CollideSpheroid(c, 'a', 50, d)", "0", "Kesh::l_CollideSpheroid"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Run(c.code), c.want) << c.code;
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), c.error ? 1u : 0u) << c.code;
        if (c.error)
        {
            EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        }
    }
    // The four object forms with nil and false: a failed check and 0, never a test on nothing.
    const char* const forms[][2] = {
        {"CollideSphereAndObject(%s, c, 50, d)", "Kesh::l_CollideSphereAndObject"},
        {"CollideSpheroidAndObject(%s, c, 50, 50, d)", "Kesh::l_CollideSpheroidAndObject"},
        {"CollideSpheroidAndObjectBBox(%s, 'idle', c, 50, 50, d)", "Kesh::l_CollideSpheroidAndObjectBBox"},
        {"CollideSpheroidAndObjectPredictedBBox(%s, 'idle', c, c, 50, 50, d)",
         "Kesh::l_CollideSpheroidAndObjectPredictedBBox"},
    };
    for (const auto& f : forms)
        for (const char* obj : {"nil", "false"})
        {
            char code[160];
            std::snprintf(code, sizeof code, f[0], obj);
            EXPECT_EQ(Run((std::string("return ") + code).c_str()), "0") << code;
            const std::vector<std::string> errors = TakeLuaErrors();
            ASSERT_EQ(errors.size(), 1u) << code;
            EXPECT_NE(errors[0].find(f[1]), std::string::npos) << errors[0];
        }
}

TEST_F(SpheresTest, RayAndSegmentAgainstOneObject)
{
    GameObject* box = Put("BoxOnly", Point(3000, 3000, 2000)); // floating: z 2000..2400
    GameObject* sunk = Put("BoxOnly", Point(1000, 3000, 0)); // under the ground at 1000
    GameObject* ramp = Put("Ramp", Point(3000, 1000, 1000));
    GameObject* layers = Put("Layers", Point(1000, 1000, 1000));
    Point hit;
    // Only a box: hit wherever the box is, here at its top.
    EXPECT_TRUE(box->IntersectRay(Point(3190, 3090, 3000), Point(0, 0, -100), hit, false, nullptr));
    EXPECT_EQ(hit, Point(3190, 3090, 2400));
    EXPECT_FALSE(box->IntersectRay(Point(3300, 3000, 3000), Point(0, 0, -100), hit, false, nullptr));
    // The box beyond the terrain hit, or beyond the given limit.
    EXPECT_FALSE(sunk->IntersectRay(Point(1000, 3000, 3000), Point(0, 0, -100), hit, false, nullptr));
    const float fLimit = 500.0f * 500.0f; // the box is 600 away
    EXPECT_FALSE(box->IntersectRay(Point(3000, 3000, 3000), Point(0, 0, -100), hit, false, &fLimit));
    // No collision triangles: the blockpass ones decide.
    EXPECT_TRUE(ramp->IntersectRay(Point(3000, 1000, 3000), Point(0, 0, -1), hit, false, nullptr));
    EXPECT_EQ(hit.z, 1200);
    EXPECT_FALSE(ramp->IntersectRay(Point(3190, 1190, 3000), Point(0, 0, -1), hit, false, nullptr));

    // Segments: t = 1 hits, stopping short does not.
    EXPECT_EQ(ramp->IntersectSegmentSurfaces(Point(3000, 1000, 1500), Point(3000, 1000, 1200), 1 << stBlockpass,
                                             &hit, nullptr),
              1);
    EXPECT_EQ(ramp->IntersectSegmentSurfaces(Point(3000, 1000, 1500), Point(3000, 1000, 1201), 1 << stBlockpass,
                                             &hit, nullptr),
              0);
    // Kinds 0 and 3: the hit reported is the one of the highest kind, though farther.
    Point tri[3];
    const Point top(1000, 1000, 2000), bottom(1000, 1000, 1000);
    EXPECT_EQ(layers->IntersectSegmentSurfaces(top, bottom, 1 << stCollision | 1 << stBlockpass, &hit, tri), 3);
    EXPECT_EQ(hit, Point(1000, 1000, 1100));
    EXPECT_EQ(tri[0].z, 1100);
    // Neither output: each kind stops at its first hit.
    EXPECT_EQ(layers->IntersectSegmentSurfaces(top, bottom, 1 << stCollision | 1 << stBlockpass, nullptr, nullptr), 2);

    // The object script functions built on the pick ray.
    RegisterObjectBoundsFunctions(L);
    SetGlobalObject("box", box);
    EXPECT_EQ(Run("local p = g_CObjectFuncs.TestRay(box, point(3190, 3090, 3000), point(3190, 3090, 0)) return p:z()"), "2400");
    EXPECT_EQ(Run("return g_CObjectFuncs.TestRay(box, point(3300, 3000, 3000), point(3300, 3000, 0))"), "false");
    EXPECT_EQ(Run("return g_CObjectFuncs.IsPointOverObject(box, point(3000, 3000, 1500)), g_CObjectFuncs.IsPointOverObject(box, point(3500, 3000, 1500))"),
              "true,false");
    EXPECT_EQ(Run("return g_CObjectFuncs.TestRay(box, point(0, 0, 0))"), "nil");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}
