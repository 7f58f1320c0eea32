// The renderer's debug script functions against the recording debug renderables: vectors and
// shapes with their defaults, the debug offset, cut cones, the debug graph table, and the unit log.
#include "luaStateFixture.h"

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/session/sesRenderer.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/objects/objTestWorld.h"
#include "Kesh/script/luaThreads.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathSpline.h"
#include "Vell/core/reEngine.h"
#include "Vell/debug/reDebugDraw.h"
#include "Vell/debug/reDebugGraph.h"
#include "Vell/debug/reDebugReports.h"
#include "Vell/script/luaRenderer.h"
#include "Vell/script/reRendererBridge.h"
#include "lua/lua.h"

using namespace Vell;

namespace {

// Runs snippets of Lua in a test state and then reads the C++ side: snapshots of the debug shapes,
// copies of graphs, and the unit logs. Run gives a script's return values as text; a refused call
// shows as "nil" with one report in the error log, and taking the reports empties that log. The
// shapes, graphs, logs, debug offset and game time are global, so the fixture clears or restores
// them around each test. The stub world answers every terrain query with 1000, which with the
// starting offset of 10 gives the 1010 seen in many expected values.
constexpr uint32_t uDefault = 0xFFFFFFFFu;

class DebugLua : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        RegisterRendererLua(L);
        // A running game on flat ground at height 1000.
        SetDbgWorld({[] { return true; }, [](int32_t, int32_t, int32_t& z) {
                         z = 1000;
                         return true;
                     }});
        // Shapes and graphs are global, so anything left by other code in this process would spoil
        // the counts below.
        DbgClearVectors();
        DebugGraph::DeleteAll();
        m_World.AddClass("House");
    }
    void TearDown() override
    {
        // The number of logs is limited for the whole process, so one left behind would take a
        // place from later tests.
        for (Kesh::GameObject* o : m_aLogged)
            ReleaseUnitLog(o);
        DbgClearVectors();
        DebugGraph::DeleteAll();
        SetDbgWorld({});
        // Puts back the starting value, which TheDebugOffset expects to find before it changes
        // anything.
        g_vDebugOffset = Tamb::Point(0, 0, 10);
        Kesh::g_GameTimeWheel.m_nTime = 0;
        LuaStateTest::TearDown();
    }
    // A House at p, as the script global szName.
    Kesh::GameObject* Place(const char* szName, Tamb::Point p)
    {
        Kesh::GameObject* o = m_World.Place("House", p);
        Kesh::PushGameObject(L, o);
        lua_setglobal(L, szName);
        // Remembered so that TearDown gives back a log the test may have started for this object.
        m_aLogged.push_back(o);
        return o;
    }
    // A copy of the list, unaffected by what scripts add or clear afterwards.
    std::vector<DbgVector> Vectors() { return DbgVectorsRenderable::Instance().Snapshot(); }
    // The function names of the reports taken from the log.
    void ExpectOneReport(const char* szCall, const char* szName)
    {
        const std::vector<std::string> errors = TakeLuaErrors();
        // Keeps errors[0] from being read when the list is empty. A failure leaves only this
        // helper, and the calling test goes on.
        ASSERT_EQ(errors.size(), 1u) << szCall;
        EXPECT_NE(errors[0].find(szName), std::string::npos) << errors[0];
    }

    kesh_test::TestWorld m_World;
    std::vector<Kesh::GameObject*> m_aLogged;
};

TEST_F(DebugLua, VectorsTakeALengthAVectorOrNothing)
{
    // A height given by the script is kept and raised by the offset: 30 + 10 = 40. A point without
    // one starts on the terrain, at 1000 + 10 = 1010. A number in place of the vector means
    // straight up by that length, cut to whole units, so 2.9 gives 2; with no second argument the
    // length is 1000.
    const struct
    {
        const char* szCall;
        Tamb::Point origin, vector;
        uint32_t uColor;
    } cases[] = {
        {"DbgAddVector(point(10, 20, 30), 500)", {10, 20, 40}, {0, 0, 500}, uDefault}, // the offset's 10
        {"DbgAddVector(point(10, 20))", {10, 20, 1010}, {0, 0, 1000}, uDefault}, // on the terrain
        {"DbgAddVector(point(1, 2), point(3, 4, 5), 7)", {1, 2, 1010}, {3, 4, 5}, 7u},
        {"DbgAddVector(point(1, 2), 2.9, 0xFF00FF00)", {1, 2, 1010}, {0, 0, 2}, 0xFF00FF00u},
    };
    for (const auto& c : cases)
    {
        // Each case counts from an empty list, so exactly one vector has to come from its own
        // call.
        DbgClearVectors();
        EXPECT_EQ(Run(c.szCall), "") << c.szCall;
        const std::vector<DbgVector> v = Vectors();
        ASSERT_EQ(v.size(), 1u) << c.szCall;
        EXPECT_EQ(v[0].origin, c.origin) << c.szCall;
        EXPECT_EQ(v[0].vector, c.vector) << c.szCall;
        EXPECT_EQ(v[0].uColor, c.uColor) << c.szCall;
    }
    EXPECT_TRUE(TakeLuaErrors().empty());

    DbgClearVectors();
    // Wrong types, no arguments and one argument too many are all refused with a report.
    for (const char* szCall : {"return DbgAddVector(point(1, 2), 'up')", "return DbgAddVector(point(1, 2), 5, 'red')",
                               "return DbgAddVector(5)", "return DbgAddVector()",
                               "return DbgAddVector(point(1, 2), 5, 6, 7)"})
    {
        EXPECT_EQ(Run(szCall), "nil") << szCall;
        ExpectOneReport(szCall, "Vell::l_DbgAddVector");
    }
    // The refused calls must not have added a vector before they reported.
    EXPECT_TRUE(Vectors().empty());
}

TEST_F(DebugLua, SplinesPolygonsBoxesAndCircles)
{
    // A spline needs four points, and three are refused. The report quotes the failed condition
    // and not the function's name, so it is checked here by hand.
    EXPECT_EQ(Run("return DbgAddSpline({point(0, 0), point(1, 0), point(2, 0)})"), "nil");
    const std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("spline.size() >= 4"), std::string::npos) << errors[0];
    EXPECT_EQ(DbgSplinesRenderable::Instance().Count(), 0u);

    // The records are built when added: heights from the terrain (1000 here) or the script, then
    // the offset's 10, in renderer units.
    Run("local s = {point(0, 0), point(3000, 0), point(6000, 0), point(9000, 0)}\n"
        "DbgAddSpline(s, 5, 77) DbgAddSpline(s, 6, 300, 12)");
    const std::vector<DbgPointsRecord> splines = DbgSplinesRenderable::Instance().Snapshot();
    ASSERT_EQ(splines.size(), 2u);
    // The points lie 9000 units apart from end to end, and 9000 / 100 = 90.
    EXPECT_EQ(splines[0].points.size(), 90u) << "no count: the length / 100";
    for (const DbgFloat3& p : splines[0].points)
        EXPECT_FLOAT_EQ(p.z, 0.87f) << "a height goes to every point";
    EXPECT_EQ(splines[0].uColor, 5u);
    ASSERT_EQ(splines[1].points.size(), 12u);
    // Renderer units are a hundredth of script units: the end at 9000 becomes 90, and the height
    // of 300 plus the offset of 10 becomes 3.1. In the first spline 77 + 10 gives 0.87 in the same
    // way.
    EXPECT_EQ(splines[1].points.back(), (DbgFloat3{90, 0, 3.1f}));

    Run("DbgAddSpline({point(0, 0), point(1, 0), point(2, 0), point(3, 0)})");
    // A length of 3 divided by 100 would give no points at all, so the count has a lower bound of
    // 2.
    EXPECT_EQ(DbgSplinesRenderable::Instance().Snapshot().back().points.size(), 2u) << "a short spline still gets 2";
    EXPECT_FLOAT_EQ(DbgSplinesRenderable::Instance().Snapshot().back().points[0].z, 10.1f) << "on the terrain";

    Run("DbgAddPoly({point(100, 200), point(300, 400), point(500, 600, 700)}, 9) DbgAddBox(box(100, 200, 300, 400))"
        " DbgAddTerrainRect(box(10, 20, 30, 40), 3)");
    const std::vector<DbgPointsRecord> polys = DbgPolygonesRenderable::Instance().Snapshot();
    ASSERT_EQ(polys.size(), 1u);
    // The first two points have no height and take (1000 + 10) / 100 = 10.1, while the third keeps
    // its own: (700 + 10) / 100 = 7.1.
    EXPECT_EQ(polys[0].points, (std::vector<DbgFloat3>{{1, 2, 10.1f}, {3, 4, 10.1f}, {5, 6, 7.1f}}));
    EXPECT_EQ(polys[0].uColor, 9u);
    const std::vector<DbgBoxRecord> boxes = DbgBoxRenderable::Instance().Snapshot();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].corners[0], (DbgFloat3{1, 2, 10.1f})) << "a flat box sits on the terrain";
    // Corner 6 is diagonally opposite corner 0. Its height is the same because the box was given
    // without one.
    EXPECT_EQ(boxes[0].corners[6], (DbgFloat3{3, 4, 10.1f}));
    EXPECT_EQ(boxes[0].uColor, uDefault);
    const std::vector<DbgTerrainRecord> rects = DbgTerrainRectRenderable::Instance().Snapshot();
    ASSERT_EQ(rects.size(), 1u);
    // The rectangle is 20 by 20, so four edges with two ends each make 8 points, and every corner
    // occurs twice.
    EXPECT_EQ(rects[0].points.size(), 8u) << "edges shorter than the step of 100 get their two ends";
    EXPECT_EQ(rects[0].uColor, 3u);

    Run("DbgAddCircle(point(5, 5), 0) DbgAddCircle(point(5, 5), -3, 1) DbgAddCircle(point(7, 8), 50)"
        " DbgAddCircle(point(7, 8), 60, 4, 12)");
    EXPECT_TRUE(TakeLuaErrors().empty()) << "a radius of 0 or less reports nothing";
    const std::vector<DbgTerrainRecord> circles = DbgTerrainCircleRenderable::Instance().Snapshot();
    ASSERT_EQ(circles.size(), 2u) << "a radius of 0 or less adds nothing";
    EXPECT_EQ(circles[0].points.size(), 30u);
    // Circles stay in script units, unlike the splines and boxes. The first point lies along x
    // from the centre, 7 + 50 = 57, at the terrain height plus the offset.
    EXPECT_EQ(circles[0].points[0], Tamb::Point(57, 8, 1010));
    EXPECT_EQ(circles[0].uColor, uDefault);
    EXPECT_EQ(circles[1].points.size(), 12u);

    // Each entry has a wrong type or lacks an argument. The expected name is the C++ function's,
    // as it appears in the report.
    const struct
    {
        const char* szCall;
        const char* szName;
    } bad[] = {
        {"return DbgAddPoly(point(1, 2))", "Vell::l_DbgAddPoly"},
        {"return DbgAddBox(box(1, 2, 3, 4), 'x')", "Vell::l_DbgAddBox"},
        {"return DbgAddTerrainRect(point(1, 2))", "Vell::l_DbgAddTerrainRect"},
        {"return DbgAddCircle(point(1, 2))", "Vell::l_DbgAddCircle"},
        {"return DbgAddCircle(point(1, 2), 5, 1, 'many')", "Vell::l_DbgAddCircle"},
        {"return DbgAddSpline({point(0, 0), point(1, 0), point(2, 0), point(3, 0)}, 1, 'up')",
         "Vell::l_DbgAddSpline"},
        {"return DebugRenderObj('House')", "Vell::l_DebugRenderObj"},
        {"return DebugRenderObj()", "Vell::l_DebugRenderObj"},
    };
    for (const auto& c : bad)
    {
        EXPECT_EQ(Run(c.szCall), "nil") << c.szCall;
        ExpectOneReport(c.szCall, c.szName);
    }
    DbgClearVectors();
    for (size_t n : {DbgSplinesRenderable::Instance().Count(), DbgPolygonesRenderable::Instance().Count(),
                     DbgBoxRenderable::Instance().Count(), DbgTerrainRectRenderable::Instance().Count(),
                     DbgTerrainCircleRenderable::Instance().Count()})
        EXPECT_EQ(n, 0u) << "clearing the vectors clears every shape";
    // select('#', ...) counts returned values, so 0 means the function returned nothing, which
    // differs from the single nil of a refused call. DebugRenderObj accepts an explicit nil,
    // although it reports a call without arguments.
    EXPECT_EQ(Run("return select('#', DebugRenderObj(nil)), select('#', DbgSetTerrainOverlay(1)), "
                  "select('#', DbgGetTerrainOverlay())"),
              "0,0,0");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(DebugLua, TheDebugOffset)
{
    EXPECT_EQ(g_vDebugOffset, Tamb::Point(0, 0, 10)) << "the offset starts 10 up";
    // A number sets the height alone and is cut to whole units, so 25.8 gives 25. No argument, or
    // a string that is not a number, resets the offset to zero. A point given without height is
    // stored without one, and the expected value is built the same way.
    const struct
    {
        const char* szCall;
        Tamb::Point offset;
    } cases[] = {
        {"DbgSetVectorOffset(25)", {0, 0, 25}},
        {"DbgSetVectorOffset(point(1, 2, 3))", {1, 2, 3}},
        {"DbgSetVectorOffset()", {0, 0, 0}},
        {"DbgSetVectorOffset(25.8)", {0, 0, 25}},
        {"DbgSetVectorOffset('25x')", {0, 0, 0}},
        {"DbgSetVectorOffset(point(4, 5))", {4, 5}},
    };
    for (const auto& c : cases)
    {
        // Starts each case from a value none of them expects, so a call that changed nothing would
        // fail.
        g_vDebugOffset = Tamb::Point(9, 9, 9);
        Run(c.szCall);
        EXPECT_EQ(g_vDebugOffset, c.offset) << c.szCall;
    }
    Run("DbgSetVectorOffset(25)");
    EXPECT_EQ(Run("local p = DbgGetVectorOffset() p = p + point(1, 1, 1) return p:x(), p:y(), p:z(), "
                  "DbgGetVectorOffset():z()"),
              "1,1,26,25")
        << "a new point each time";
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(DebugLua, ACutConeIsAnAxisAndThirtySixSpokesAndSides)
{
    const int32_t r1 = 300, r2 = 100;
    const Tamb::Point p1(1000, 2000, 500), p2(4000, 6000, 500);
    // With no offset the origins can be compared with the script's points directly.
    g_vDebugOffset = Tamb::Point(0, 0, 0);
    Run("DbgDrawCutCone(point(1000, 2000, 500), point(4000, 6000, 500), 300, 100, 0, 5)");
    const std::vector<DbgVector> v = Vectors();
    // One axis plus 36 steps of three vectors each: 1 + 36 * 3 = 109.
    ASSERT_EQ(v.size(), 109u);
    EXPECT_EQ(v[0].origin, p1);
    EXPECT_EQ(v[0].vector, Tamb::Point(3000, 4000, 0)) << "the axis";
    for (size_t i = 1; i < v.size(); i += 3)
    {
        // Each step stores the spoke at the first end, the side, then the spoke at the second end,
        // which is why the loop advances by 3 from index 1.
        const DbgVector &s1 = v[i], &side = v[i + 1], &s2 = v[i + 2];
        EXPECT_EQ(s1.uColor, 5u);
        EXPECT_EQ(s1.origin, p1);
        EXPECT_EQ(s2.origin, p2);
        // Spokes: as long as their radius and square to the axis.
        EXPECT_NEAR(std::sqrt(double(s1.vector.Length2())), r1, 2.0) << i;
        // Points hold whole units, so rounding shifts a spoke's length a little and the comparison
        // allows 2 units.
        EXPECT_NEAR(std::sqrt(double(s2.vector.Length2())), r2, 2.0) << i;
        // The axis (3000, 4000, 0) is 5000 long, so dividing by both lengths turns the dot product
        // into the cosine of the angle, which is near 0 for a right angle.
        EXPECT_NEAR(double(Tamb::Point::Dot(s1.vector, v[0].vector)) / (5000.0 * r1), 0.0, 0.002) << i;
        // The side joins the two spokes' ends.
        EXPECT_EQ(side.origin, p1 + s1.vector) << i;
        // Exact equality holds because the side is the difference of the two rounded ends.
        EXPECT_EQ(side.origin + side.vector, p2 + s2.vector) << i;
    }

    DbgClearVectors();
    Run("DbgDrawCutCone(point(0, 0), point(1000, 0, 50), 100, 100)");
    const std::vector<DbgVector> flat = Vectors();
    ASSERT_EQ(flat.size(), 109u);
    EXPECT_EQ(flat[0].vector.z, 0) << "an end without height: the axis is stored flat";
    // 1000 and not 1010, because the offset is still zero from the first half of the test.
    EXPECT_EQ(flat[0].origin.z, 1000) << "and starts on the terrain";
    EXPECT_EQ(flat[1].uColor, uDefault);

    DbgClearVectors();
    Run("DbgDrawCutCone(point(0, 0), 'x', 1, 2) DbgDrawCutCone() DbgDrawCutCone(point(5, 5), point(5, 5), 10, 10)");
    EXPECT_TRUE(TakeLuaErrors().empty()) << "the cut cone reports nothing";
    // The first two calls add nothing. The third has both ends at the same place and still adds
    // its full set of 109.
    EXPECT_EQ(Vectors().size(), 109u) << "only the cone with point ends is drawn, even a degenerate one";
}

TEST_F(DebugLua, DebugGraphsByName)
{
    // The window's box runs from (10, 20) to (15, 60), which gives 5 value slots and a height of
    // 40.
    Run("DSG.Create('fps') DSG.SetWindow('fps', box(10, 20, 15, 60)) DSG.SetValueRange('fps', 1.7, -3.2)"
        " DSG.PushValue('fps', 7.9) DSG.PushValue('fps', -2.5) DSG.SetColors('fps', 1, 2, 3)");
    DebugGraph g;
    ASSERT_TRUE(DebugGraph::Find("fps", g));
    EXPECT_EQ(g.m_nX, 10);
    EXPECT_EQ(g.m_nY, 20);
    EXPECT_EQ(g.m_nCount, 5) << "the box's width";
    EXPECT_EQ(g.m_nHeight, 40);
    EXPECT_EQ(g.m_fMinimum, 1.0f);
    // Floored and not cut towards zero: -3.2 becomes -4 and 1.7 becomes 1. The two limits are kept
    // in the order given, even when the minimum is the larger one.
    EXPECT_EQ(g.m_fMaximum, -4.0f);
    ASSERT_EQ(g.m_aValues.size(), 5u);
    EXPECT_EQ(g.m_aValues[0], 7.0f) << "values are floored";
    EXPECT_EQ(g.m_aValues[1], -3.0f);
    // Slots not yet written hold NaN, which sets them apart from a pushed 0.
    EXPECT_TRUE(std::isnan(g.m_aValues[2]));
    // The head is the slot the next value goes to; slots 0 and 1 are filled.
    EXPECT_EQ(g.m_nHead, 2);
    EXPECT_EQ(g.m_auColors[0], 1u);
    EXPECT_EQ(g.m_auColors[2], 3u);

    // Wrong counts and types read nothing; a second Create keeps the graph; unknown names do nothing.
    Run("DSG.PushValue('fps') DSG.PushValue('fps', 'x') DSG.PushValue(1, 2) DSG.SetColors('fps', 1, 2)"
        " DSG.SetWindow('fps', point(1, 1)) DSG.SetValueRange('fps', 1) DSG.Create('fps')"
        " DSG.PushValue('none', 1) DSG.SetColors('none', 1, 2, 3) DSG.Create()");
    // Find fills the caller's own graph, so g still holds the state from before these calls and
    // serves for comparison.
    DebugGraph same;
    ASSERT_TRUE(DebugGraph::Find("fps", same));
    EXPECT_EQ(same.m_nHead, g.m_nHead);
    EXPECT_EQ(same.m_aValues[1], -3.0f);
    EXPECT_EQ(same.m_auColors[1], 2u);
    EXPECT_EQ(same.m_nHeight, 40);
    EXPECT_FALSE(DebugGraph::Find("none", same));
    // A negative extent is 0: no value slots, and values pushed then are dropped.
    Run("DSG.SetWindow('fps', box(10, 20, 5, 60)) DSG.PushValue('fps', 1)");
    ASSERT_TRUE(DebugGraph::Find("fps", same));
    // The box's width is 5 - 10 = -5, which is raised to 0.
    EXPECT_EQ(same.m_nCount, 0);
    EXPECT_TRUE(same.m_aValues.empty());
    Run("DSG.Create('new')");
    ASSERT_TRUE(DebugGraph::Find("new", same));
    EXPECT_EQ(same.m_fMinimum, -100.0f);
    EXPECT_EQ(same.m_fMaximum, 100.0f);
    Run("DSG.Delete('fps')");
    EXPECT_FALSE(DebugGraph::Find("fps", same));
    EXPECT_TRUE(TakeLuaErrors().empty()) << "the graph functions never report";
}

TEST_F(DebugLua, AStillUnitLogsEveryFiveSecondsAndAMovingOneAtOnce)
{
    Kesh::GameObject* o = Place("u", {0, 0});
    // The script gives the same position in all 121 calls, so only the passing of time can add an
    // entry.
    for (int32_t t = 0; t <= 12000; t += 100)
    {
        Kesh::g_GameTimeWheel.m_nTime = t;
        Run("LogUnit(u, point(500, 500), 1)");
    }
    // The pointer is kept and read again after later calls, which add to the same log.
    const UnitLog* log = FindUnitLog(o);
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(log->m_nNext, 3) << "entries at 0, 5000 and 10000 ms";
    EXPECT_EQ(log->m_aEntries[1].nTime, 5000);
    EXPECT_EQ(log->m_aEntries[2].nTime, 10000);

    // Only 100 ms after the last entry, so the five seconds cannot be what logs the next ones.
    Kesh::g_GameTimeWheel.m_nTime = 10100;
    Run("LogUnit(u, point(1499, 500), 1)");
    // Distance is measured from the last logged position, (500, 500): 1499 - 500 = 999 stays below
    // the limit, and 1500 - 500 reaches it.
    EXPECT_EQ(log->m_nNext, 3) << "999 units is still near";
    Run("LogUnit(u, point(1500, 500), 1)");
    EXPECT_EQ(log->m_nNext, 4) << "1000 units away logs at once";
    // The difference between these coordinates is 4294967294, more than 32 bits can hold with a
    // sign. A distance that wrapped round could look near and drop the entry.
    Run("LogUnit(u, point(-2147483647, 2147483647), 1) LogUnit(u, point(2147483647, -2147483647), 1)");
    EXPECT_EQ(log->m_nNext, 6) << "far-apart positions are far";

    // Nil or false for the unit is accepted and does nothing, while leaving the argument out is
    // reported below.
    EXPECT_EQ(Run("return select('#', LogUnit(nil, point(1, 1), 1)), select('#', LogUnitDraw(false))"), "0,0");
    EXPECT_TRUE(TakeLuaErrors().empty());
    for (const char* szCall : {"return LogUnit(u, point(1, 1))", "return LogUnit(u, 5, 1)", "return LogUnit(u, point(1, 1), 'v')"})
    {
        EXPECT_EQ(Run(szCall), "nil") << szCall;
        ExpectOneReport(szCall, "Vell::l_LogUnit");
    }
    EXPECT_EQ(Run("return LogUnitDraw()"), "nil");
    ExpectOneReport("LogUnitDraw()", "Vell::l_LogUnitDraw");
}

TEST_F(DebugLua, TheTrailLeavesOutTheOldestEntry)
{
    Kesh::GameObject* o = Place("u", {0, 0});
    // The trail is drawn shifted by this variable, which shows in the x of each origin. Reading it
    // keeps the expected values right for any setting.
    const int32_t h = Kesh::Vars::vell_LogDrawHeight.m_nValue;
    // Every entry 2000 units east of the last: each is logged.
    const auto LogSteps = [&](int32_t nFrom, int32_t nCount) {
        // Even entries are logged without a height and odd ones with 7, so one end of every
        // segment lacks a height. The entry's number is also its value.
        for (int32_t i = nFrom; i < nFrom + nCount; ++i)
            Run(("LogUnit(u, point(" + std::to_string(i * 2000) + ", 0, " + (i % 2 ? "7" : "nil") + "), " +
                 std::to_string(i) + ")")
                    .c_str());
    };
    // Up to 199 entries, n of them give n - 1 segments. The log holds 200, and once it is full the
    // oldest one is left out: 199 remain, joined by 198 segments, however many more are logged.
    const struct
    {
        int32_t nEntries, nVectors;
    } cases[] = {{1, 0}, {10, 9}, {199, 198}, {200, 198}, {201, 198}, {399, 198}, {400, 198}};
    int32_t nLogged = 0;
    for (const auto& c : cases)
    {
        // The log carries over from case to case, so only the difference is added: 1 entry, then 9
        // more to make 10.
        LogSteps(nLogged, c.nEntries - nLogged);
        nLogged = c.nEntries;
        DbgClearVectors();
        Run("LogUnitDraw(u)");
        const std::vector<DbgVector> v = Vectors();
        ASSERT_EQ(int32_t(v.size()), c.nVectors) << c.nEntries << " entries";
        if (v.empty())
            continue;
        // The newest segment ends at the last logged entry and carries its value as its colour.
        const int32_t nLast = c.nEntries - 1;
        const DbgVector& last = v.back();
        EXPECT_EQ(last.uColor, uint32_t(nLast));
        // With 10 entries the last is number 9, so its segment starts at 8 * 2000 plus the shift
        // and runs 2000 further.
        EXPECT_EQ(last.origin.x, (nLast - 1) * 2000 + h);
        EXPECT_EQ(last.vector.x, 2000);
        EXPECT_EQ(last.vector.z, 0) << "one end without height: stored flat";
        // Only an even start was logged without a height and takes the terrain's 1000 plus the
        // offset of 10.
        if ((nLast - 1) % 2 == 0)
        {
            EXPECT_EQ(last.origin.z, 1010) << "a start without height sits on the terrain";
        }
        // With 200 entries this is (199 - 198) * 2000, so entry 0 is not drawn. With 400 it is
        // entry 201, while the log still holds 200 to 399.
        EXPECT_EQ(v.front().origin.x, (nLast - c.nVectors) * 2000 + h) << "the oldest drawn start";
    }
    (void)o;
}

TEST_F(DebugLua, AtMost2500ObjectsAreLogged)
{
    std::vector<Kesh::GameObject*> objects;
    for (int32_t i = 0; i < nMaxUnitLogs; ++i)
    {
        objects.push_back(m_World.Place("House", {i, 0}));
        // TearDown releases all these logs; otherwise no later test could start one.
        m_aLogged.push_back(objects.back());
        // Stops at the first failure, because the check below means something only when every log
        // is taken.
        ASSERT_TRUE(LogUnit(objects.back(), {i, 0}, 0)) << i;
    }
    Kesh::GameObject* pLate = Place("late", {5, 5});
    Run("LogUnit(late, point(5, 5), 1)");
    EXPECT_EQ(FindUnitLog(pLate), nullptr) << "the 2501st object gets no log";
    EXPECT_TRUE(TakeLuaErrors().empty());

    // Any of the objects would do: one freed log is enough to let the late object in.
    ReleaseUnitLog(objects[7]);
    EXPECT_EQ(FindUnitLog(objects[7]), nullptr);
    Run("LogUnit(late, point(5, 5), 1)");
    const UnitLog* log = FindUnitLog(pLate);
    ASSERT_NE(log, nullptr) << "a released log is taken again";
    // The reused log holds just the new entry, not the one object 7 had written.
    EXPECT_EQ(log->m_nNext, 1) << "starting afresh";
    EXPECT_EQ(log->m_aEntries.size(), 200u);
}

// The renderer lets go of every log from its own thread while scripts keep logging: each log
// taken is whole (200 entries, its first entry written), and a release after both stop leaves
// none.
TEST_F(DebugLua, UnitLogsReleasedBesideLogging)
{
    Kesh::GameObject* a = Place("a", {0, 0});
    Kesh::GameObject* b = Place("b", {5000, 0});
    // Counts the releases and also ends the logger's loop. The main thread waits for a log only
    // while fewer than 200 are counted, and the logger is still running then, so neither waits for
    // ever.
    std::atomic<int32_t> nReleases{0};
    std::atomic<bool> bBroken{false};
    std::thread logger([&] {
        // Until the other side has released 200 times, with at least one log taken after each.
        for (int32_t i = 0; nReleases.load() < 200; i = (i + 1) % 1000000)
        {
            // Takes the two objects in turn. One object's successive positions are mostly 4000
            // units apart, far enough to be logged at once though the game time stands still.
            Kesh::GameObject* o = i % 2 ? a : b;
            if (!LogUnit(o, {(i % 1000) * 2000, 0}, i))
                bBroken = true;
            // Null is no failure here, since the other thread may have released the log since the
            // call above.
            const UnitLog* log = FindUnitLog(o);
            if (log && log->m_aEntries.size() != size_t(UnitLog::nEntries))
                bBroken = true;
        }
    });
    for (int32_t i = 0; i < 200; ++i)
    {
        // Wait for the logger's next log, then let go of all.
        while (FindUnitLog(a) == nullptr && FindUnitLog(b) == nullptr)
            std::this_thread::yield();
        ReleaseAllUnitLogs();
        nReleases.fetch_add(1);
    }
    // Joined before the last release, as a logger still running could take a new log after it.
    logger.join();
    EXPECT_FALSE(bBroken.load());
    ReleaseAllUnitLogs();
    EXPECT_EQ(FindUnitLog(a), nullptr);
    EXPECT_EQ(FindUnitLog(b), nullptr);
}

TEST_F(DebugLua, ADestroyedObjectLeavesTheUnitLog)
{
    Kesh::IRenderer* pBefore = Kesh::GetRenderer();
    // With the renderer and the realm's object services installed, the object's removal reaches
    // the unit log. Both are undone at the end, since they are global.
    InstallRenderer();
    Kesh::InstallEngineRealmWorld();
    Kesh::GameObject* o = Place("u", {0, 0});
    // A second logged object shows that the removal drops one log and not all of them.
    Kesh::GameObject* pKept = Place("k", {0, 0});
    Run("LogUnit(u, point(1, 1), 1) LogUnit(k, point(1, 1), 1)");
    ASSERT_NE(FindUnitLog(o), nullptr);
    o->RemoveFromWorld(false, nullptr);
    EXPECT_EQ(FindUnitLog(o), nullptr);
    EXPECT_NE(FindUnitLog(pKept), nullptr);
    Kesh::SetObjectServices(nullptr);
    Kesh::SetRenderer(pBefore);
}

} // namespace
