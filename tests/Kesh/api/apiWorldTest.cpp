// Engine-table rows on the world: walkable and step heights, object groups, entity queries,
// the cursor functions without a renderer, the passability flush, the view camera's
// transforms and the in-memory save game.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Kesh/api/apiPicking.h"
#include "Kesh/data/luaMemorySavegame.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsDispatch.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "collision/colQueryFixture.h"
#include "tests/Tamb/fs/fsTestUtil.h"

namespace {

// A report with no newline is kept whole: find then gives npos and substr runs to the end of the
// string. Comparing first lines only keeps the expectations independent of whatever text follows
// in a report.
std::vector<std::string> ReportLines(const std::vector<std::string>& v)
{
    std::vector<std::string> out;
    for (const std::string& s : v)
        out.push_back(s.substr(0, s.find('\n')));
    return out;
}

// The Lua state base supplies the gtest set-up and tear-down. The realm base is opened and closed
// by hand, inside the life of the Lua state.
class EngineWorld : public LuaStateTest, protected col_test::FlatRealmNoLines
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Open("Maps/EngineWorld");
        // Many expected numbers below come from these three texts. Plate's idle state has one
        // collision triangle and two blockpass triangles, and its walk state has none. Bare has no
        // surfaces at all. Child declares idle itself and gets walk only through its parent, which
        // is what the inheritance checks rely on.
        col_test::LoadEntityTexts(
            m_Root,
            {
                {"Plate", "<state id=\"idle\">" +
                              col_test::Surfs("collision", "-1000,-100,500;1000,-100,500;1000,100,500") +
                              col_test::Surfs("blockpass", "0,0,0;10,0,0;0,10,0|0,0,0;-10,0,0;0,-10,0") +
                              "</state><state id=\"walk\"/>"},
                {"Bare", "<state id=\"idle\"/>"},
                {"Child", "<inherit entity=\"Plate\"/><state id=\"idle\"/>"},
            });
        m_World.AddClass("Solid", 0, Kesh::efVisible | Kesh::efCollision);
        // The global state pointer is swapped for this test's state, so engine code that reads the
        // global meets the same objects and globals as the scripts given to Run.
        m_pOldLuaState = Kesh::g_pLuaState;
        Kesh::g_pLuaState = L;
    }
    // Undoes SetUp in reverse: the global stops naming this test's state before the map is closed
    // and the base tears the state down.
    void TearDown() override
    {
        Kesh::g_pLuaState = m_pOldLuaState;
        Close();
        LuaStateTest::TearDown();
    }
    // Hides the realm fixture's function of the same name, hence the qualified call. Every object
    // gets class Solid and becomes a Lua global called szName, so that scripts can refer to it.
    // lua_setglobal pops the pushed value and leaves the stack as it was.
    Kesh::GameObject* Put(const char* szEntity, Tamb::Point p, const char* szName)
    {
        Kesh::GameObject* o = FlatRealmNoLines::Put(szEntity, p, "Solid");
        Kesh::PushGameObject(L, o);
        lua_setglobal(L, szName);
        return o;
    }

    lua_State* m_pOldLuaState = nullptr;
};

} // namespace

// The map is flat at height 1000, so every accepted query must give that height, whatever the
// position.
TEST_F(EngineWorld, WalkableAndStepHeightsOfThePlain)
{
    // Coordinates may come as two numbers or as one point, and fractions such as 100.7 are
    // accepted rather than refused.
    EXPECT_EQ(Run("return GetWalkableZ(100, 200), GetWalkableZ(point(100, 200)), GetWalkableZ(100.7, 200.2)"),
              "1000,1000,1000");
    EXPECT_EQ(Run("return GetWalkableObject(point(300, 300))"), "nil,1000");
    EXPECT_EQ(Run("return GetWalkableZInRadius(point(3000, 3000), 0)"), "1000,1000,false,false");
    EXPECT_EQ(Run("return GetWalkableZInRadius(point(3000, 3000), 500)"), "1000,1000,false,false");
    EXPECT_EQ(Run("return GetStepZ(point(300, 300)), GetStepZ(point(300, 300, 7), 100)"), "1000,1000");
    // rawequal ignores metamethods, so true means that the argument itself comes back, not an
    // equal copy. With an offset the result is another point: 1000 + 5 = 1005.
    EXPECT_EQ(Run("local p = point(300, 300, 1000) return rawequal(SetStepZ(p), p), SetStepZ(p, 5):z(), "
                  "rawequal(SetStepZ(p, 5), p)"),
              "true,1005,false");
    // TakeLuaErrors also empties the list, so this check keeps earlier reports out of the count of
    // four below.
    EXPECT_TRUE(TakeLuaErrors().empty());
    // Each call is wrong in its own way: one number alone, a number after the point, a missing
    // radius, a number for a point. Each must give nil and one report and let the script go on.
    EXPECT_EQ(Run("return GetWalkableZ(100), GetWalkableZ(point(1, 1), 5), GetWalkableZInRadius(point(1, 1)), "
                  "GetStepZ(5)"),
              "nil,nil,nil,nil");
    const std::vector<std::string> reports = ReportLines(TakeLuaErrors());
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0], "[LUA ERROR] Kesh::l_GetWalkableZ: refused its arguments (number)");
    EXPECT_EQ(reports[3], "[LUA ERROR] Kesh::l_GetStepZ: refused its arguments (number)");
}

TEST_F(EngineWorld, GroupCentresRotationsAndTurns)
{
    Kesh::GameObject* a = Put("Bare", Tamb::Point(3000, 2000, 1000), "a");
    Put("Bare", Tamb::Point(1700, 2000, 1000), "b");
    Put("Bare", Tamb::Point(2100, 2000, 1000), "c");
    // The plain mean of the positions: (1700 + 2100) / 2 = 1900.
    EXPECT_EQ(Run("return CenterOfMasses({b, c}):xyz()"), "1900,2000,1000");
    // (3000 + 1700 + 2100) / 3 = 2266.67, and the fraction is dropped.
    EXPECT_EQ(Run("return CenterOfMasses({a, b, c}):xyz()"), "2266,2000,1000");
    // A quarter turn about (2000, 2000); the realm's defer flag as it was, nothing left pending.
    Kesh::Realm* pRealm = Kesh::GameSession::GetRealm();
    // Starting from zero gives the two checks after the turn a known state to compare with: a turn
    // that left deferring on or flags pending would show there.
    pRealm->SetDeferInvalidate(0);
    // Angles are in minutes of arc, so 5400 is 90 degrees. The object's offset from the centre
    // goes from (1000, 0) to (0, 1000), which puts it at (2000, 3000) with its height kept, and
    // its own angle turns by the same amount.
    EXPECT_EQ(Run("return RotateObjectsAroundCenter({a}, 5400, point(2000, 2000))"), "");
    EXPECT_EQ(a->GetPos(), Tamb::Point(2000, 3000, 1000));
    EXPECT_EQ(a->GetWorldAngle(), 5400);
    EXPECT_FALSE(pRealm->IsDeferringInvalidate());
    EXPECT_EQ(pRealm->GetPendingFlags(), 0u);
    // The centre is required even when the angle is 0. The refusal comes before anything moves, as
    // the unchanged position below shows.
    EXPECT_EQ(Run("return RotateObjectsAroundCenter({a}, 0, nil, point(100, 0))"), "nil");
    EXPECT_EQ(ReportLines(TakeLuaErrors()).size(), 1u); // nil is no point
    EXPECT_EQ(a->GetPos(), Tamb::Point(2000, 3000, 1000));
    // Angle 0 with an offset only moves.
    EXPECT_EQ(Run("return RotateObjectsAroundCenter({a}, 0, point(0, 0), point(100, -50))"), "");
    // 2000 + 100 and 3000 - 50; the angle from the first turn stays.
    EXPECT_EQ(a->GetPos(), Tamb::Point(2100, 2950, 1000));
    EXPECT_EQ(a->GetWorldAngle(), 5400);
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(EngineWorld, TurnTowardAPointTakesFourMillisecondsPerDegree)
{
    m_World.AddClass("Mover", Kesh::cfComponentEx, Kesh::efVisible);
    Kesh::GameObject* o = m_World.Place("Mover", Tamb::Point(2000, 2000, 1000));
    o->ChangeEntity(Kesh::FindEntity(StrID("Bare")));
    Kesh::PushGameObject(L, o);
    lua_setglobal(L, "m");
    // The target lies along +x, the way the object already faces at angle 0. There is nothing to
    // turn, so no interpolation is started.
    EXPECT_EQ(Run("return SetOrientaionTo(m, point(2005, 2000))"), "");
    EXPECT_EQ(o->GetTimeToAngleInterpolationEnd(), 0);
    // Straight along +y is 90 degrees away: 90 * 4 = 360 ms, and at the end of that time the angle
    // is 90 * 60 = 5400.
    EXPECT_EQ(Run("return SetOrientaionTo(m, point(2000, 5000))"), "");
    EXPECT_EQ(o->GetTimeToAngleInterpolationEnd(), 360);
    EXPECT_EQ(o->GetLocalAngleAt(o->GetTime() + 360), 5400);
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(EngineWorld, RectanglesAndPackedObjectsOfTheGroup)
{
    Put("Plate", Tamb::Point(3000, 3000, 1000), "plate");
    Put("Bare", Tamb::Point(2000, 2000, 1000), "bare");
    // An object without surfaces gives no rectangle. The function then returns no value at all
    // rather than nil, which only select('#') can tell apart.
    EXPECT_EQ(Run("return select('#', MinOrientedRectangle2D({bare}, 10))"), "0");
    // Around the plate's collision triangle (2000, 2900), (4000, 2900), (4000, 3100) in the world
    // (the rectangle's axes are whole hundredths, so a margin covers their slant).
    EXPECT_EQ(Run("local r = MinOrientedRectangle2D({plate, bare}, 40) return #r, "
                  "IsPointInsidePoly2D(point(2000, 2900), r), IsPointInsidePoly2D(point(4000, 2900), r), "
                  "IsPointInsidePoly2D(point(4000, 3100), r), IsPointInsidePoly2D(point(2000, 3100), r)"),
              "4,true,true,true,false");
    // The length shows the layout. A record here is 4 bytes, then "Solid" with its terminating
    // zero (6 bytes), then eight 32-bit integers (32 bytes), 42 in all, and two records make 84.
    // The last number, 43, is the position after the integers that string.unpack adds, which is
    // where the second record starts. The entry 7 is reported and adds no bytes.
    EXPECT_EQ(Run("local t = PackCObjects({plate, 7, bare}, point(0, 0)):str() return #t, t:byte(1), t:sub(5, 9), "
                  "t:byte(10), string.unpack('<i4i4i4i4i4i4i4i4', t, 11)"),
              "84,0,Solid,0,3000,3000,1000,0,0,4096,0,100,43");
    EXPECT_EQ(ReportLines(TakeLuaErrors()), std::vector<std::string>{"[LUA ERROR] Invalid object entry!"});
}

TEST_F(EngineWorld, EntityStatesModifiersAndSurfaces)
{
    // Put in front of each script, because locals do not outlive one Run. State numbers are looked
    // up by name so that the cases do not depend on the order in which states were registered.
    const char* szState = "local idle, walk = GetStateIdx('idle'), GetStateIdx('walk') ";
    // Unknown entities and states are ordinary input in these cases: they give defaults (step 100,
    // speed 1000), zeros, false or no values. The radius 1004 is that of Plate's farthest vertex
    // in the plane: the root of 1000² + 100² is 1004.98, cut to a whole number. With the height of
    // 500 it would have been 1122.
    struct Case
    {
        // A list of expressions placed after "return"; idle and walk may be used in it.
        const char* szCall;
        // The values as Run joins them, with commas between.
        const char* szResult;
    } cases[] = {
        {"GetStateStepModifier('Nobody', idle), GetStateSpeedModifier('Nobody', idle)", "100,1000"},
        {"GetStateStepModifier('Plate', 12345), GetStateSpeedModifier('Plate', -1)", "100,1000"},
        {"GetStateName(-1), GetStateName(idle), GetStateIdx('no such state')", "--invalid state--,idle,-1"},
        {"GetEntityNumSurfaces('Plate', 8), GetEntityNumSurfaces('Plate', 12), GetEntityNumSurfaces('Plate', 1)",
         "2,2,1"},
        {"GetEntityNumSurfaces('Plate', walk, 8), GetEntityNumSurfaces('Nobody', 8)", "0,0"},
        {"IsEntityStateInherited('Child', walk), IsEntityStateInherited('Plate', walk)", "true,false"},
        {"IsEntityStateInherited('Child', -7), IsEntityStateInherited('Child', 99999)", "false,false"},
        {"IsEntityUnpacked('Plate'), IsEntityStateUnpacked('Plate', idle)", "false,false"},
        {"IsValidEntity('Plate'), IsValidEntity('Nobody'), IsValidEntity(5), IsValidEntity()", "true,false,false,false"},
        {"GetInheritedEntities('Child').Plate, next(GetInheritedEntities('Nobody'))", "true,nil"},
        {"GetAllEntities().Child, GetAllEntities().Bare", "true,true"},
        {"GetEntityBoundingBox('Nobody'):minxyz()", "0,0,0"},
        {"select('#', GetEntityFadeDistances('Nobody')), select('#', GetEntityFadeDistances(''))", "0,0"},
        {"GetEntitySize('Nobody')", "0,0"},
        {"GetEntityMaxSurfacesRadius() >= GetEntityMaxSurfacesRadius('Plate'), GetEntityMaxSurfacesRadius('Plate')",
         "true,1004"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run((std::string(szState) + "return " + c.szCall).c_str()), c.szResult) << c.szCall;
    // None of the cases may leave a report, not even those that name an entity or state that does
    // not exist.
    EXPECT_TRUE(TakeLuaErrors().empty());
    // A change made through the child's inherited state is the parent's.
    EXPECT_EQ(Run((std::string(szState) + "SetStateSpeedModifier('Child', walk, 1500) SetStateStepModifier('Child', "
                                           "walk, 40) return GetStateSpeedModifier('Plate', walk), "
                                           "GetStateStepModifier('Plate', walk)")
                      .c_str()),
              "1500,40");
    EXPECT_EQ(Run("SetEntityFadeDistances('Plate', 3000, 5000) return GetEntityFadeDistances('Plate')"), "3000,5000");
    // These calls do report. The first two name an unknown entity, the third passes a number for a
    // name and the fourth leaves out the surface mask. Each still returns its own fallback value:
    // 0, nil, -1 or false.
    EXPECT_EQ(Run("return GetEntityMaxSurfacesRadius('Nobody'), GetEntityMaxSurfacesBox('Nobody'), "
                  "GetStateIdx(5), GetEntityNumSurfaces('Plate')"),
              "0,nil,-1,false");
    const std::vector<std::string> reports = ReportLines(TakeLuaErrors());
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0], "[LUA ERROR] Kesh::l_GetEntityMaxSurfacesRadius: pEntity");
    EXPECT_EQ(reports[1], "[LUA ERROR] Kesh::l_GetEntityMaxSurfacesBox: pEntity");
    EXPECT_EQ(reports[2], "[LUA ERROR] Kesh::l_StateIdx: refused its arguments (number)");
}

TEST_F(EngineWorld, CursorFunctionsWithoutARendererAndTheBorderClamp)
{
    // With no frame controller the answer is a 2D point at the origin, so z() is nil, and the
    // failed check is reported.
    EXPECT_EQ(Run("local p = GetTerrainCursorXY(point(10, 10)) return p:x(), p:y(), p:z()"), "0,0,nil");
    EXPECT_EQ(ReportLines(TakeLuaErrors()),
              std::vector<std::string>{"[LUA ERROR] Kesh::l_GetTerrainCursorPointXY: Kesh::g_pGame->GetFrameController()"});
    // These stay silent without a renderer. GetTerrainCursor returns no value, while the object
    // queries return nil.
    EXPECT_EQ(Run("local p = GetClosestSurfHitPoint() return GetTerrainCursorObj(point(0, 0)), tco(), "
                  "GetTerrainCursorObjSel(point(5, 5)), select('#', GetTerrainCursor(100)), p:x(), p:y(), p:z()"),
              "nil,nil,nil,0,0,0,nil");
    // Lua cuts a call in the middle of a list to one value but keeps all values of the last one.
    // The two nils at the end are therefore both from GetPreciseCursorObj.
    EXPECT_EQ(Run("local p = GetSurfaceCursorFanPt(3, 600) return GetCursorObjSel(point(1, 1), {}), p:x(), p:y(), "
                  "GetPreciseCursorObj()"),
              "nil,0,0,nil,nil");
    // An empty table is a valid second argument, as the line above shows; it is the extra number
    // that gets this call refused. The report lists the types that were passed.
    EXPECT_EQ(Run("return GetCursorObjSel(point(1, 1), {}, 5)"), "nil");
    EXPECT_EQ(ReportLines(TakeLuaErrors()), std::vector<std::string>{"[LUA ERROR] Kesh::l_GetCursorObjSel: refused its arguments (Kesh.Point, table, number)"});
    // Border 100 on a 10000 map: inside [100, 9900], 2D; border 500 on width 800: 500, then 300.
    for (int32_t x : {-5000, 0, 99, 100, 5000, 9900, 9901, 20000})
    {
        // The input has a height on purpose, since clamping must drop it.
        const Tamb::Point p = Kesh::ClampToBorder(Tamb::Point(x, x, 1234), 100, 10000, 10000);
        // Both ends belong to the allowed range: 99 becomes 100 and 9901 becomes 9900, while 100
        // and 9900 stay.
        EXPECT_TRUE(p.x >= 100 && p.x <= 9900 && p.y >= 100 && p.y <= 9900) << x;
        EXPECT_FALSE(p.Is3D());
    }
    // The border is wider than half the map, so the lower limit (500) lies above the upper one
    // (800 - 500 = 300). 499 is below the lower limit and gives 500, with no second step down to
    // 300. 500 is not below it but exceeds the upper limit, so it gives 300. Applying both limits
    // one after the other would give 300 twice.
    EXPECT_EQ(Kesh::ClampToBorder(Tamb::Point(499, 0), 500, 800, 800).x, 500);
    EXPECT_EQ(Kesh::ClampToBorder(Tamb::Point(500, 0), 500, 800, 800).x, 300);
    // Border 0 means no clamping: the point comes back as it was, height included.
    EXPECT_EQ(Kesh::ClampToBorder(Tamb::Point(7, 8, 9), 0, 800, 800), Tamb::Point(7, 8, 9));
}

TEST_F(EngineWorld, DebugSetBlockPassPosFlushesTheDeferredRefresh)
{
    Kesh::Realm* pRealm = Kesh::GameSession::GetRealm();
    pRealm->SetDeferInvalidate(0);
    pRealm->BeginDeferInvalidate();
    // While deferring is on, this refresh is only noted as pending. The ASSERT that follows makes
    // sure of that, because a zero after the call would otherwise prove nothing.
    pRealm->InvalidateArea(Tamb::Box(Tamb::Point(100, 100), Tamb::Point(300, 300)), 0x191d);
    ASSERT_NE(pRealm->GetPendingFlags(), 0u);
    // A position with a negative coordinate is accepted too. The call both carries out the pending
    // refresh and ends the deferring.
    EXPECT_EQ(Run("return DebugSetBlockPassPos(point(-100, 50))"), "");
    EXPECT_EQ(pRealm->GetPendingFlags(), 0u);
    EXPECT_FALSE(pRealm->IsDeferringInvalidate());
    // Also works when nothing is deferred or pending.
    EXPECT_EQ(Run("return DebugSetBlockPassPos(point(120, 170))"), "");
    // Refused arguments give 0 here, where an accepted call returns no value, and each refusal
    // leaves one report.
    EXPECT_EQ(Run("return DebugSetBlockPassPos(point(1, 1), 2), DebugSetBlockPassPos(5)"), "0,0");
    EXPECT_EQ(ReportLines(TakeLuaErrors()).size(), 2u);
}

namespace {

// A view camera drawing into a 640 x 480 target.
class TargetCamera final : public Vell::Camera
{
public:
    // A fixed size makes the centre of the screen (320, 240), the result expected for points
    // straight ahead of the camera.
    void GetRenderTargetSize(int32_t& nWidth, int32_t& nHeight) const override { nWidth = 640, nHeight = 480; }
};

// Has the form of a view camera factory: the layout calls it for a view and receives five new
// objects, to which this function keeps no pointer. Only the first differs from the stock classes.
void MakeTargetCameras(Kesh::TViewCameras& out)
{
    out.m_pCamera = new TargetCamera;
    out.m_pRtsCam = new Vell::RtsCam;
    out.m_pMaxCam = new Vell::MaxCam;
    out.m_pThirdPersonCam = new Vell::ThirdPersonCam;
    out.m_pFlyingCam = new Vell::FlyingCam;
}

void Place(Vell::Camera* c, float x)
{
    // At (x, 0, 10) scene units, looking along +y with z up.
    c->m_frame.m_vPos = Vec3{x, 0.0f, 10.0f};
    // The rows are the camera's right, up and forward axes in the world: x, z and y.
    const float rows[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c->m_frame.m_aRot[r][k] = rows[r][k];
    // The frame was written field by field, so the matrices have to be recomputed before any
    // transform uses them.
    c->UpdateMatrices();
}

} // namespace

TEST_F(EngineWorld, TransformsThroughTheViewCamera)
{
    // The factory must be set before SetViewCount, which creates the cameras, and is removed right
    // after it so that later layouts do not get test cameras.
    Kesh::SetViewCameraFactory(&MakeTargetCameras);
    {
        Kesh::ViewsLayout views;
        views.SetViewCount(1);
        Kesh::SetViewCameraFactory(nullptr);
        Kesh::GetObjectWorld().pViews = &views;
        Vell::Camera* c = views.GetCamera(-1);
        ASSERT_NE(c, nullptr);
        Place(c, 12.345f);
        // Game units are hundredths of a scene unit: 12.345 * 100 = 1234.5, which comes out as
        // 1234, and 10 becomes 1000.
        EXPECT_EQ(Run("return CameraPosLastRenderedFrame():xyz()"), "1234,0,1000");
        Place(c, 0.0f);
        // The point is at the camera's own height and straight ahead, so it lands in the middle of
        // the target.
        EXPECT_EQ(Run("local front, p = GameToScreen(point(0, 5000, 1000)) return front, p:x(), p:y(), p:z()"),
                  "true,320,240,nil");
        // Behind the camera the flag is false, yet a point is still returned, so callers have to
        // look at the flag first.
        EXPECT_EQ(Run("local front, p = GameToScreen(point(0, -5000, 1000)) return front, IsPoint(p)"), "false,true");
        // Unlike GameToScreen, this returns a single false, and no point, for what lies behind.
        EXPECT_EQ(Run("return GameToCamera(point(0, -100, 0), point(0, 0, 0), point(0, 0))"), "false");
        EXPECT_EQ(Run("return GameToCamera(point(0, 5000, 0), point(0, 0, 0), point(0, 0)):xy()"), "320,240");
        // The ray through the centre is level, so x and height are fixed at 0 and 1000. How far
        // along y it ends is left open, only that it is in front.
        EXPECT_EQ(Run("local p = ScreenToGame(point(320, 240)) return p:x(), p:y() > 0, p:z()"), "0,true,1000");
        // A sphere behind the camera: the ray misses, one false; one ahead is hit on its near side.
        EXPECT_EQ(Run("return ScreenToPlanet(point(320, 240), point(0, -90000, 1000), 100)"), "false");
        // The level ray meets the sphere at y = 9000 - 500 = 8500, at the height of its centre.
        EXPECT_EQ(Run("return ScreenToPlanet(point(320, 240), point(0, 9000, 1000), 500)"), "true,5400,0");
        // Only the third value, the position in the world, is compared: straight above the centre
        // by the radius, 1000 + 500 = 1500.
        EXPECT_EQ(Run("local front, s, w = PlanetToScreen(0, 3000, point(1000, 9000, 1000), 500) return w:xyz()"),
                  "1000,9000,1500");
        // A view and a screen size with no points to transform give no values.
        EXPECT_EQ(Run("return select('#', GameToScreenFromView(point(0, 0, 1000), point(0, 100, 1000), 1920, 1080))"),
                  "0");
        // Without a size the view's 640 x 480 target counts, hence 320, 240. Each point has its
        // own result, and one behind the eye gives nil.
        EXPECT_EQ(Run("local a, b = GameToScreenFromView(point(0, 0, 1000), point(0, 100, 1000), point(0, 5000, 1000), "
                      "point(0, -5000, 1000)) return a:x(), a:y(), b"),
                  "320,240,nil");
        // A number in place of a point raises a Lua error instead of leaving a report, which is
        // why the list of reports is still empty at the end. rfind with position 0 tests only
        // whether the text begins with the prefix.
        EXPECT_EQ(Run("GameToScreenFromView(point(0, 0), point(0, 100), 1920, 1080, 5)").rfind("ERR: ", 0), 0u);
        // The world must stop pointing at the layout before the end of this block destroys it.
        Kesh::GetObjectWorld().pViews = nullptr;
    }
    EXPECT_TRUE(TakeLuaErrors().empty());
}

namespace {

// The engine's mount tree in small: a dispatch root over a scratch folder, which also hosts the
// in-memory save game.
class MemorySaveScript : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        // Kept so that TearDown can put it back.
        FS::GetRoot(m_OldRoot);
        ASSERT_EQ(Tamb::CreateDispatchFS(m_Root), nullptr);
        Tamb::FileSystemPtr native;
        ASSERT_EQ(Tamb::CreateWinFS(native, m_Dir.Root().c_str()), nullptr);
        // Mounted at the empty prefix, so that plain names such as "slot.sav" are files of the
        // scratch folder.
        m_Root->Mount(native, "");
        FS::SetRoot(Tamb::FileSystemPtr(m_Root));
        // The save game mounts itself into the same tree, which is why FS calls on
        // "memorysavegame/" reach its files.
        Kesh::SetMemorySavegameHost(m_Root);
        m_nOldSize = Kesh::Vars::config_MemorySavegameSize.m_nValue;
        Kesh::Vars::config_MemorySavegameSize.m_nValue = 1 << 20;
    }
    // The save game goes first, while the tree that hosts it is still the root; only then are the
    // old root restored and the tree released.
    void TearDown() override
    {
        Kesh::ShutdownMemorySavegame();
        Kesh::Vars::config_MemorySavegameSize.m_nValue = m_nOldSize;
        FS::SetRoot(m_OldRoot);
        m_Root = nullptr;
        LuaStateTest::TearDown();
    }
    // Replaces the whole file: it is created or truncated, sized, then filled from offset 0. A
    // failed ASSERT leaves only this helper; the test that called it runs on, marked as failed.
    static void WriteFile(const char* szPath, const std::string& s)
    {
        Tamb::BlockPtr b;
        ASSERT_EQ(FS::Open(b, szPath, FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate), nullptr) << szPath;
        ASSERT_EQ(b->SetSize(s.size()), nullptr);
        ASSERT_EQ(b->Write(0, s.data(), s.size()), nullptr);
    }
    // Failures come back as text that no test writes into a file, so one comparison covers both
    // presence and content.
    static std::string ReadFile(const char* szPath)
    {
        Tamb::BlockPtr b;
        if (FS::Open(b, szPath, FS::OpenFlagsRead) != nullptr)
            return "(none)";
        std::string s(size_t(b->GetSize()), '\0');
        // An empty file gives an empty string without a read.
        if (!s.empty() && b->Read(0, s.data(), s.size()) != nullptr)
            return "(unreadable)";
        return s;
    }
    // Tests compare whole lists, so both the names and the order in which they are enumerated
    // count.
    static std::vector<std::string> SaveFiles()
    {
        std::vector<std::string> names;
        FS::EnumerateRaw(names, "memorysavegame/", nullptr, nullptr, nullptr, nullptr);
        return names;
    }
    // Gives 0 when there is no memory block.
    static uint64_t MemoryBlockSize()
    {
        Tamb::BlockPtr b;
        Kesh::GetMemorySavegameBlock(b);
        return b ? b->GetSize() : 0;
    }

    fstest::TempDir m_Dir;
    Tamb::DispatchFSPtr m_Root;
    Tamb::FileSystemPtr m_OldRoot;
    int64_t m_nOldSize = 0;
};

} // namespace

TEST_F(MemorySaveScript, NothingToSaveOrLoadBeforeTheFirstOne)
{
    // Drops any block first. old.sav does exist, so the errors below can only come from the
    // missing block, not from a missing file.
    Kesh::ShutdownMemorySavegame();
    WriteFile("old.sav", "bytes");
    EXPECT_EQ(Run("return LoadToMemory_Desktop('old.sav'), SaveFromMemory_Desktop('new.sav', '')"),
              "Block Error,Block Error");
    // A save that fails must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "new.sav"));
    EXPECT_TRUE(SaveFiles().empty());
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(MemorySaveScript, SavedFileLoadsBackWithTheSameFiles)
{
    // Cleaning up twice in a row is allowed. After the unmount the folder is empty but can be
    // used: the files written next end up in the save.
    EXPECT_EQ(Run("CleanupMemorySavegame() CleanupMemorySavegame() return UnmountMemory_Desktop()"), "");
    EXPECT_TRUE(SaveFiles().empty());
    WriteFile("memorysavegame/state.bin", std::string(3000, 'x'));
    WriteFile("memorysavegame/meta.txt", "meta");
    const std::vector<std::string> files = SaveFiles();
    ASSERT_EQ(files.size(), 2u);
    // False is the success value of these functions; a failure returns the error's text instead.
    EXPECT_EQ(Run("return SaveFromMemory_Desktop('slot.sav', 'unused')"), "false");
    // The file has the size of the whole memory block, not the sum of the files in it.
    EXPECT_EQ(fstest::ReadFileBytes(m_Dir / "slot.sav").size(), MemoryBlockSize());
    // The clean-up empties the folder first, so the files seen afterwards must have come from
    // slot.sav.
    EXPECT_EQ(Run("CleanupMemorySavegame() return LoadToMemory_Desktop('slot.sav')"), "false");
    EXPECT_EQ(SaveFiles(), files);
    // A missing file changes nothing.
    EXPECT_EQ(Run("return LoadToMemory_Desktop('missing.sav'), MountToMemory_Desktop('missing.sav')"),
              "File Not Found,File Not Found");
    EXPECT_EQ(SaveFiles(), files);
    // Mounted in place: the file on disk is the save game.
    EXPECT_EQ(Run("CleanupMemorySavegame() return MountToMemory_Desktop('slot.sav')"), "false");
    EXPECT_EQ(SaveFiles(), files);
    // A file that exists but is no save game differs from a missing one: by the time it is
    // rejected the previous save is gone, so the folder ends up empty. The exact error is left
    // open.
    WriteFile("junk.sav", std::string(100, 'j'));
    EXPECT_NE(Run("return LoadToMemory_Desktop('junk.sav')"), "false");
    EXPECT_TRUE(SaveFiles().empty());
    EXPECT_TRUE(TakeLuaErrors().empty());
    // The path and, for saving, the second argument are required. A refusal gives nil plus a
    // report, and no file is created.
    EXPECT_EQ(Run("return SaveFromMemory_Desktop('x.sav'), LoadToMemory_Desktop(), MountToMemory_Desktop(1)"),
              "nil,nil,nil");
    EXPECT_EQ(ReportLines(TakeLuaErrors()).size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "x.sav"));
}

// What is mounted is what is saved: a save file mounted in place, changed and saved keeps the
// change in the file written (and in the mounted file itself), not the memory block's old pack.
TEST_F(MemorySaveScript, MountedSaveChangedAndSavedKeepsTheChange)
{
    EXPECT_EQ(Run("CleanupMemorySavegame()"), "");
    WriteFile("memorysavegame/meta.txt", "slot 1");
    WriteFile("memorysavegame/state.bin", std::string(3000, 's'));
    EXPECT_EQ(Run("return SaveFromMemory_Desktop('slot.sav', '')"), "false");
    // The memory block gets a pack of its own, which the mount then replaces.
    EXPECT_EQ(Run("CleanupMemorySavegame()"), "");
    // A marker: if this file turned up after a mount or load, the old memory block would have been
    // used instead of the save file.
    WriteFile("memorysavegame/buffer.txt", "in the memory block");
    EXPECT_EQ(Run("return MountToMemory_Desktop('slot.sav')"), "false");
    EXPECT_EQ(ReadFile("memorysavegame/meta.txt"), "slot 1");
    // Written through the mount, so the change goes straight into slot.sav, with no save call
    // needed.
    WriteFile("memorysavegame/meta.txt", "slot 1, turn 2");
    WriteFile("memorysavegame/new.txt", "added");
    EXPECT_EQ(Run("return SaveFromMemory_Desktop('out.sav', '')"), "false");
    // The mounted file holds the change already; saving over it while it is mounted is refused
    // and costs it nothing.
    EXPECT_EQ(Run("return SaveFromMemory_Desktop('slot.sav', '')"), "Sharing Violation");
    // The mount must still work after the refused save.
    EXPECT_EQ(ReadFile("memorysavegame/meta.txt"), "slot 1, turn 2");

    // out.sav was written by a save, slot.sav was changed in place. Both have to hold the same
    // files, and the clean-up before each load ends the mount and removes leftovers that could
    // hide a loss.
    for (const char* szFile : {"out.sav", "slot.sav"})
    {
        SCOPED_TRACE(szFile);
        EXPECT_EQ(Run((std::string("CleanupMemorySavegame() return LoadToMemory_Desktop('") + szFile + "')").c_str()),
                  "false");
        EXPECT_EQ(ReadFile("memorysavegame/meta.txt"), "slot 1, turn 2");
        EXPECT_EQ(ReadFile("memorysavegame/new.txt"), "added");
        EXPECT_EQ(ReadFile("memorysavegame/state.bin"), std::string(3000, 's'));
        EXPECT_EQ(ReadFile("memorysavegame/buffer.txt"), "(none)");
    }
    EXPECT_TRUE(TakeLuaErrors().empty());
}

// A file that may not be written is mounted to be read: a change fails, the save writes the
// file as it is.
TEST_F(MemorySaveScript, ReadOnlySaveFileIsMountedToBeRead)
{
    // Permission bits do not stop root from writing, so the file would not be read-only.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write a file of mode 0444";
    EXPECT_EQ(Run("CleanupMemorySavegame()"), "");
    WriteFile("memorysavegame/new.txt", "added");
    EXPECT_EQ(Run("return SaveFromMemory_Desktop('out.sav', '')"), "false");
    ASSERT_EQ(chmod((m_Dir / "out.sav").c_str(), 0444), 0);
    EXPECT_EQ(Run("return MountToMemory_Desktop('out.sav')"), "false");
    EXPECT_EQ(ReadFile("memorysavegame/new.txt"), "added");
    {
        Tamb::BlockPtr b;
        // The refusal may come at the open or only when the size is changed; either will do. The
        // block is released at the end of this scope, before the save.
        if (FS::Open(b, "memorysavegame/new.txt", FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate) == nullptr)
            EXPECT_NE(b->SetSize(3), nullptr);
    }
    EXPECT_EQ(Run("return SaveFromMemory_Desktop('copy.sav', '')"), "false");
    // Compared byte for byte, which also shows that the failed change left no trace in the mounted
    // file.
    EXPECT_EQ(fstest::ReadFileBytes(m_Dir / "copy.sav"), fstest::ReadFileBytes(m_Dir / "out.sav"));
    EXPECT_TRUE(TakeLuaErrors().empty());
}
