// Snapping rules and the group functions SnapObjects, Align and MirrorSel.
#include <gtest/gtest.h>

#include "edObjectWorld.h"
#include "edSnap.h"

namespace {

using ed_test::EditorObjectWorld;
using Tamb::Point;
namespace V = Kesh::Vars;

class EditorSnapTest : public EditorObjectWorld
{
protected:
    void SetUp() override
    {
        EditorObjectWorld::SetUp();
        // Defines a snappable class with a position step of 100 and an angle step of 900, or 15
        // degrees at 60 units a degree. The crates used beside it do not snap.
        ASSERT_EQ(Run(R"(
            __classflags.Grid = const.cfEditorSnappable
            DefineClass("Grid", {"CObject"}, {editor_snap_pos_step = 100, editor_snap_angle_step = 900})
            ReloadStaticClasses())"),
                  "");
    }
};

TEST_F(EditorSnapTest, StepsRoundHalvesAwayFromZero)
{
    Kesh::GameObject* g = Put("Grid", 1000, 1000);
    Kesh::GameObject* c = Put("Crate", 1000, 1000);
    // Half a step is 450, so 449 falls to 0 and 450 rises to 900, with negatives mirrored. 22000
    // gives 21600, a full turn that is not wrapped to 0.
    for (auto [a, snapped] : {std::pair{449, 0}, {450, 900}, {-450, -900}, {-449, 0}, {22000, 21600}})
        EXPECT_EQ(EDIT::SnapAngle(g, a), snapped) << a;
    // Not snappable and no override, or a step below 2: unchanged.
    EXPECT_EQ(EDIT::SnapAngle(c, 450), 450);
    const int32_t nOne = 1;
    EXPECT_EQ(EDIT::SnapAngle(g, 450, &nOne), 450);
    EXPECT_EQ(EDIT::SnapPos(c, Point(1234, 5678, 149), 0, false), Point(1234, 5678, 149));
    // An invalid z is a marker, not a height, and must pass through unrounded.
    for (auto [z, snapped] : {std::pair{149, 100}, {150, 200}, {Tamb::nInvalidZ, Tamb::nInvalidZ}})
        EXPECT_EQ(EDIT::SnapPos(g, Point(1234, 5678, z), 0, true), Point(1234, 5678, snapped)) << z;
    // The override applies to every object.
    V::EditorState_SnapAngleOverride.m_nValue = 60;
    // 91 / 60 is just over one and a half steps, so even the crate goes to 120.
    EXPECT_EQ(EDIT::SnapAngle(c, 91), 120);
}

TEST_F(EditorSnapTest, TheHorizontalGridTurnsWithTheWholeDegreesOfTheAngle)
{
    Kesh::GameObject* g = Put("Grid", 1000, 1000);
    const Point p(1234, 5678, 1000);
    EXPECT_EQ(EDIT::SnapPos(g, p, 0, false), Point(1200, 5700, 1000));
    // 90.5 degrees are cut to 90: the grid is turned by exactly a quarter.
    EXPECT_EQ(EDIT::SnapPos(g, p, 5430, false), Point(1200, 5700, 1000));
    // 2700 is 45 degrees. Snapping the result again checks the turned grid without spelling out
    // its coordinates.
    const Point turned = EDIT::SnapPos(g, p, 2700, false);
    EXPECT_NE(turned, Point(1200, 5700, 1000));
    // On the turned grid the snapped point snaps to itself.
    EXPECT_EQ(EDIT::SnapPos(g, turned, 2700, false), turned);
}

TEST_F(EditorSnapTest, SnapObjectsMovesTheGroupByItsLeader)
{
    // The leader's shift of (-10, -20) is applied to both objects, so they keep their distance of
    // 500. The last call passes 1 where a boolean is needed, which returns nil and raises one Lua
    // error.
    EXPECT_EQ(Run(R"(
        -- A crate does not snap: it would be on its grid already and lead.
        local a, b = PlaceObj("Grid", 1010, 1020, 1000), PlaceObj("Grid", 1510, 1020, 1000)
        editor.SnapObjects({}, 100, false)
        editor.SnapObjects({a, b}, 100, false)
        return tostring(a:GetPos()) .. " " .. tostring(b:GetPos()), editor.SnapObjects({a}, 100, 1), #TakeLuaErrors())"),
              "(1000, 1000, 1000) (1500, 1000, 1000),nil,1");
    V::EditorSnappingDisabled.m_bValue = true;
    EXPECT_EQ(Run(R"(
        local a = PlaceObj("Grid", 1010, 1020, 1000)
        editor.SnapObjects({a}, 100, false)
        return tostring(a:GetPos()))"),
              "(1010, 1020, 1000)");
}

TEST_F(EditorSnapTest, AlignSnapsAndUndoes)
{
    // The first call gets steps of 0 and a destroyed object: nothing moves and no undo entry is
    // made. The second works on the selection, turns 400 to 0 as it is under half of 900, and one
    // Undo restores both position and angle.
    EXPECT_EQ(Run(R"(
        local a = PlaceObj("Grid", 1010, 1020, 1000)
        a:SetAngle(400)
        local gone = PlaceObj("Grid", 2000, 2000, 1000)
        __DestroyObject(gone)
        editor.Align({a, gone}, 0, 0, false)
        local r = tostring(a:GetPos()) .. " " .. #editor.GetQueues()
        editor.AddToSel({a})
        editor.Align()
        r = r .. ", " .. tostring(a:GetPos()) .. " " .. a:GetAngle() .. " " .. table.concat(editor.GetQueues(), "|")
        editor.Undo()
        return r .. ", " .. tostring(a:GetPos()) .. " " .. a:GetAngle())"),
              "(1010, 1020, 1000) 0, (1000, 1000, 1000) 0 Gizmo Rotate Objects, (1010, 1020, 1000) 400");
}

TEST_F(EditorSnapTest, MirrorSelFlipsAcrossTheMeanY)
{
    // The mean of 0 and 3 is cut to 1, so y becomes 2 x 1 - y: 2 and -1. Mirroring adds no undo
    // entry.
    EXPECT_EQ(Run(R"(
        local a, b = PlaceObj("Crate", 1000, 0, 1000), PlaceObj("Crate", 1000, 4, 1000)
        local c, d = PlaceObj("Crate", 2000, 0, 1000), PlaceObj("Crate", 2000, 3, 1000)
        editor.MirrorSel({a, b})
        editor.MirrorSel({c, d})
        return a:GetPos():y(), b:GetPos():y(), c:GetPos():y(), d:GetPos():y(), a:GetMirrored(), #editor.GetQueues())"),
              "4,0,2,-1,true,0");
}

} // namespace
