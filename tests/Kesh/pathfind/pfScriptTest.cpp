// The "pf" table and the map queries in the object script world, on a 128 x 128 cell pass map
// (6400 units) with a wall at cell column 64 open at cell row 100 and a one-cell island at cell
// (120, 60). pf class 0 searches on the game thread, class 1 through the path task (task_sleep 20).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../entities/entTestUtil.h"
#include "../objects/objScriptWorld.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/pathfind/luaPathfind.h"
#include "Kesh/pathfind/pfDestlock.h"
#include "Kesh/pathfind/pfPassMap.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/pathfind/pfPathTask.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/tbTask.h"
#include "lua/lauxlib.h"
#include "pfTestUtil.h"

namespace {

// Writes the game time straight into the global time wheel, so a script moves the clock in one
// jump and nothing here steps through the milliseconds between. The value is global and outlives a
// test, which is why most scripts advance from GameTime() instead of assuming a start value.
int l_SetPathGameTime(lua_State* L)
{
    // luaL_checkinteger takes a float with a whole value, such as the 200.0 that TurnTime / 2
    // gives for 400, but raises a Lua error for a fraction or a non-number.
    Kesh::g_GameTimeWheel.m_nTime = int32_t(luaL_checkinteger(L, 1));
    return 0;
}

// GridValue(grid, i): cell i of a raster grid.
int l_GridValue(lua_State* L)
{
    Kesh::BaseGrid* g = nullptr;
    // A true result from CheckXMGrid means the argument was refused. luaL_error does not return,
    // so g is set wherever it is used below.
    if (Kesh::CheckXMGrid(L, 1, g))
        return luaL_error(L, "grid expected");
    lua_pushinteger(L, g->GetInt(luaL_checkinteger(L, 2)));
    return 1;
}

// LockOf(unit): the unit's destination-lock object.
int l_LockOf(lua_State* L)
{
    // Both links may be missing: no object gives no path block, and no path block gives a null
    // lock. The scripts rely on that arriving as a false value, as in lock and ":lock" or ":none".
    Kesh::GameObject* u = Kesh::LuaToObjectPointer(L, 1);
    Kesh::PathData* b = u ? u->GetPathData() : nullptr;
    Kesh::PushGameObject(L, b ? b->m_pDestlock : nullptr);
    return 1;
}

// Walk(unit, dest...) steps until a negative result, advancing game time by each wait; returns
// the result, the steps taken and the lengths of the legs as "a/b/c".
const char* kPrelude = R"(
function Walk(u, ...)
  local legs, n = {}, 0
  local last = u:GetPos()
  while true do
    local r = pf.Step(u, ...)
    local p = u:GetPos()
    if p ~= last then legs[#legs + 1] = last:Dist2D(p) last = p end
    if r < 0 or n > 2000 then return r, n, table.concat(legs, "/") end
    n = n + 1
    SetGameTime(GameTime() + r)
  end
end
)";

// Fixture that stands in for a realm: it owns the terrain, the settings and the finder, and makes
// the finder the current one by hand. The settings and the finder keep raw pointers to the members
// here, so construction and teardown follow a fixed order.
class PfScripts : public LuaStateTest
{
protected:
    // Builds from the bottom up: Lua state, object world, terrain, settings, finder, then the C
    // functions and last the script classes that need them. A failed ASSERT leaves this method
    // early; GoogleTest still calls TearDown, where resetting an empty unique_ptr does nothing.
    void SetUp() override
    {
        LuaStateTest::SetUp();
        m_pWorld = std::make_unique<kesh_test::ObjectScriptWorld>();
        std::string rows;
        for (int y = 0; y < 128; ++y)
        {
            // One text row per cell row, 128 characters wide, with '.' open and '#' blocked. A
            // cell is 50 units, so column 64 covers x 3200 to 3249.
            std::string row(128, '.');
            // Row 100 stays open and is the one gap in the wall, at y 5000 to 5049. A path between
            // the two sides at y 1000 must therefore go up about 4000 units and come back.
            if (y != 100)
                row[64] = '#';
            // Rows 59 and 61 block columns 119 to 121 and row 60 blocks 119 and 121, which closes
            // a ring around cell (120, 60). That cell covers x 6000 to 6049 and y 3000 to 3049,
            // and no path leads in or out.
            if (y >= 59 && y <= 61)
                row.replace(119, 3, y == 60 ? "#.#" : "###");
            rows += row + "\n";
        }
        Kesh::PassMapImage image;
        // Both calls return an error pointer, so nullptr is success. Stopping here matters because
        // a finder over a half-built terrain would make the later failures meaningless.
        ASSERT_EQ(Kesh::ReadPassMap(rows.data(), rows.size(), image), nullptr);
        ASSERT_EQ(Kesh::BuildPassTerrain(image, m_Terrain), nullptr);
        // The position in the list is the pf class, counted from 0. The two entries differ only in
        // task_sleep, so a difference between the classes comes from where the search runs and not
        // from its limits or costs.
        pf_test::ReadSettings(m_Settings, "pathfind = { { depth = 20000, terrain = 10, road = 5 },"
                                          " { depth = 20000, terrain = 10, road = 5, task_sleep = 20 } }");
        // The settings point back at the terrain the finder searches; the link is made before the
        // finder is constructed from both.
        m_Settings.m_pTerrain = &m_Terrain;
        m_pFinder = std::make_unique<Kesh::AStarPathfinder>(&m_Terrain, &m_Settings);
        // The script functions are not handed a finder, they use the current one. The global holds
        // a plain pointer, so ownership stays with m_pFinder and TearDown must clear it.
        Kesh::SetCurrentPathFinder(m_pFinder.get());

        // The native functions are registered before the prelude runs, because the scripts look
        // them up as globals or in the pf table.
        kesh_test::RegisterTakeLuaErrors(L, m_Log);
        lua_register(L, "SetGameTime", &l_SetPathGameTime);
        lua_register(L, "GridValue", &l_GridValue);
        lua_register(L, "LockOf", &l_LockOf);
        Kesh::RegisterXMGridLua(L);
        Kesh::RegisterPathfindingLua(L);
        Kesh::RegisterMovementLua(L);
        Kesh::RegisterMapQueryLua(L);
        std::string prelude = kesh_test::ObjectScriptPrelude();
        // Walker gets the path component, which gives its objects the path block that the pf
        // functions check for; 'Tree' has none and is refused with "pPath". Destlock is the class
        // of lock objects and carries custom data instead of a path block.
        const std::string sMine = R"(
__enumflags.Walker = const.efUnit | const.efVisible
__classflags.Walker = const.cfComponentEx | const.cfComponentPath
DefineClass("Walker", {"CObject"})
__enumflags.Destlock = const.efDestlock
__classflags.Destlock = const.cfComponentCustomData
DefineClass("Destlock", {"CObject"})
ReloadStaticClasses()
)";
        // Puts the two extra classes in front of the final ReloadStaticClasses() call, so that one
        // reload covers the prelude's classes and these. The 21 is the length of the replaced
        // call, and sMine ends with the same call. Without that text in the prelude rfind gives
        // npos and replace throws.
        prelude.replace(prelude.rfind("ReloadStaticClasses()"), 21, sMine);
        ASSERT_EQ(Run(prelude.c_str()), "");
        ASSERT_EQ(Run(kPrelude), "");
        // Runs after the scripts have defined their classes and flags, so the table is built for
        // the finished setup.
        Kesh::BuildEntityStatesTable();
    }
    // Takes things down in the reverse direction of SetUp. Users of the finder and the world end
    // first, then their global references, then the objects themselves, and the Lua state goes
    // last.
    void TearDown() override
    {
        // A search of class 1 may still be running on a worker thread. It has to end before the
        // finder, the settings or the terrain it reads can go.
        Kesh::WaitForPathTask();
        // The locks are kept globally but refer to objects of this world, so they are cleared
        // while the world still exists.
        Kesh::ClearDestlocks();
        // Clears the global pointer before its finder is destroyed, so that it never points at
        // freed memory.
        Kesh::SetCurrentPathFinder(nullptr);
        m_pFinder.reset();
        m_pWorld.reset();
        LuaStateTest::TearDown();
    }

    std::unique_ptr<kesh_test::ObjectScriptWorld> m_pWorld;
    // Declared before the settings and the finder, which both point at it. Members are destroyed
    // in reverse order, so the terrain outlives its users even without TearDown.
    Kesh::Terrain m_Terrain;
    Kesh::PathfindSettings m_Settings;
    std::unique_ptr<Kesh::AStarPathfinder> m_pFinder;
};

// Shows how a walk is cut into legs. A leg is at most 1200 long, and a rest between 1200 and 2400
// is halved so that no short stub remains: 3000 gives 1200 and then 1800 as 900/900, and 2000
// gives 1000/1000. The step count leaves out the final call that returns -1.
TEST_F(PfScripts, StepLegsSpeedsAndArrival)
{
    struct Case
    {
        const char* szName;
        const char* szCode;
        // The results joined by commas. After a step GetPos() already gives the end of the leg, so
        // the jump case reads 1250: 1500 to go, halved to 750, from 500. The band cases pass the
        // maximum before the minimum. The 800 in the last row is the wait for 800 units at speed
        // 1000.
        const char* szExpect;
    } cases[] = {
        {"3000 to a waypoint", "local u = Place('Walker', 500, 500) pf.SetSpeed(u, 1000)"
                               " return Walk(u, point(3500, 500), 'direct')",
         "-1,3,1200/900/900"},
        {"2000 in halves", "local u = Place('Walker', 500, 700) pf.SetSpeed(u, 1000)"
                           " return Walk(u, point(2500, 700), 'direct')",
         "-1,2,1000/1000"},
        {"1200 in one leg", "local u = Place('Walker', 500, 900) pf.SetSpeed(u, 1000)"
                            " return Walk(u, point(1700, 900))",
         "-1,1,1200"},
        {"speed 0 waits a million", "local u = Place('Walker', 500, 1100)"
                                    " return pf.Step(u, point(2000, 1100)), u:GetPos():x()",
         "1000000,500"},
        {"speed -1 jumps", "local u = Place('Walker', 500, 1300) pf.SetSpeed(u, -5)"
                           " return pf.GetSpeed(u), pf.Step(u, point(2000, 1300)), u:GetPos():x()",
         "-1,1,1250"},
        {"standing on the destination", "local u = Place('Walker', 500, 1500)"
                                        " return pf.Step(u, point(500, 1500)), u:GetEnumFlags(const.efResting) ~= 0",
         "-1,true"},
        {"band inclusive at max", "local u = Place('Walker', 500, 1700)"
                                  " return pf.Step(u, point(1000, 1700), 500, 500)",
         "-1"},
        {"band inclusive at min", "local u = Place('Walker', 500, 1900)"
                                  " return pf.Step(u, point(800, 1900), 600, 300)",
         "-1"},
        {"outside the band walks in", "local u = Place('Walker', 500, 2100) pf.SetSpeed(u, 1000)"
                                      " local r, n = Walk(u, point(1001, 2100), 500, 400)"
                                      " local d = u:GetPos():Dist2D(point(1001, 2100))"
                                      " return r, n, d >= 400 and d <= 500",
         "-1,1,true"},
        {"direct form off the map", "local u = Place('Walker', -500, 2300) pf.SetSpeed(u, 1000)"
                                    " local r = pf.Step(u, point(300, 2300), 'd')"
                                    " return r, pf.Step(u, point(300, 2300))",
         "800,-2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.szCode), c.szExpect) << c.szName;
    // The -2 for a start off the map is an ordinary answer to the script. It makes no error
    // report, unlike the refused arguments in the next test.
    EXPECT_TRUE(TakeLuaErrors().empty());
}

// Calls with bad arguments must return a harmless value and report once, without raising a Lua
// error. The value differs by function: -2 from Step, and nil, false or 0 from the others, so
// scripts cannot test for one common failure value.
TEST_F(PfScripts, StepChecksAndNullUnits)
{
    struct Case
    {
        const char* szCode;
        const char* szExpect;
        // A part of the expected report, usually the condition that failed. A nil or false unit
        // passes the argument check as a null object and is caught by "pPath"; a wrong kind or
        // number of arguments gives the general text with the function's name.
        const char* szReport;
    } cases[] = {
        {"return pf.Step(Place('Walker', 500, 500), point(900, 500), 100, 200)", "-2", "nMaxRange >= nMinRange"},
        {"return pf.Step(nil, point(900, 500))", "-2", "l_Step: pPath"},
        {"return pf.Step(false, point(900, 500), 10, 0)", "-2", "l_Step: pPath"},
        {"return pf.Step(nil, Place('Walker', 1, 1), 'origin')", "-2", "l_Step: pGO"},
        {"return pf.Step(Place('Tree', 500, 500), point(900, 500))", "-2", "l_Step: pPath"},
        {"return pf.Step(Place('Walker', 500, 500), {})", "-2", "s_vDests.size() > 0"},
        {"return pf.Step(Place('Walker', 500, 500))", "-2", "l_Step: "},
        {"return pf.Step(Place('Walker', 500, 500), point(1, 1), 7)", "-2", "l_Step: "},
        {"return pf.GetPathLen(nil)", "nil", "pPath"},
        {"return pf.GetPathPointCount(false)", "0", "pPath"},
        {"return pf.GetPathPoint(nil, 1)", "nil", "pPath && idx > 0"},
        {"return pf.GetDestlockRadius(nil)", "false", "pPath"},
        {"return pf.SetSpeed(Place('Walker', 1, 1), 0)", "nil", "speed != 0"},
        {"return pf.SetRotationTime(Place('Walker', 1, 1), -1)", "false", "n >= 0"},
        {"return pf.SetMoveAnim(Place('Walker', 1, 1), 1)", "nil", "pEntity"},
        {"return pf.PathLen(point(500, 500), 0, {})", "false", "nCount > 0"},
        {"return pf.DbgDrawFindPath(nil, point(500, 500))", "false", "l_DbgDrawFindPath: "},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Run(c.szCode), c.szExpect) << c.szCode;
        // Taking the reports after each call ties them to that row, so an extra report cannot be
        // counted against the next one.
        const auto e = TakeLuaErrors();
        // Exactly one report is wanted, and the fatal form also protects the e[0] below from an
        // empty list.
        ASSERT_EQ(e.size(), 1u) << c.szCode;
        EXPECT_NE(e[0].find(c.szReport), std::string::npos) << e[0];
    }
    // A target object that is nil stops the unit.
    EXPECT_EQ(Run("local u = Place('Walker', 500, 500) return pf.Step(u, nil, 0, 0),"
                  " u:GetEnumFlags(const.efResting) ~= 0"),
              "-2,true");
}

// Step with an object as target may name a spot type; the unit then heads for the best spot of
// that type. The test builds an entity by hand, with two spots of one type, one that is too high
// and one type left out of the state's ranges, and looks at where the unit ends.
TEST_F(PfScripts, StepToTheSpotsOfAnObject)
{
    // A gate with two "Door" spots 500 to either side and a "Roof" spot 5000 up.
    Kesh::Entity* e = enttest::Register(enttest::MakeEntity("Gate", {"idle"}));
    e->LinkParents();
    // The two "Door" spots are added one after the other because a state describes the spots of a
    // type as one continuous range of indices.
    const int32_t d0 = enttest::AddSpot(e, "Door"), d1 = enttest::AddSpot(e, "Door"), r = enttest::AddSpot(e, "Roof");
    enttest::AddSpot(e, "Hand"); // a spot type the gate's state has none of
    // Offsets from the object's position: with the gate at x 3000 the doors are at 2500 and 3500.
    // From x 500 the first is nearer (2000 against 3000), from x 4000 the second (500 against
    // 1500).
    enttest::SetSpot(e, d0, Tamb::Point(-500, 0, 0));
    enttest::SetSpot(e, d1, Tamb::Point(500, 0, 0));
    enttest::SetSpot(e, r, Tamb::Point(0, 0, 5000));
    Kesh::Entity::State& idle = e->m_pStates[0];
    idle.m_nSpotRanges = Kesh::g_nSpotTypes;
    // The trailing () zeroes the array, so a type that is not filled in below has the empty range
    // 0 to 0. The "Hand" case depends on this.
    idle.m_pSpotRanges = new int32_t[size_t(Kesh::g_nSpotTypes)]();
    auto type = [](const char* sz) { return Kesh::GetSpotTypeIndex(StrID(sz)); };
    // A range is packed into one int: the first spot in the low 16 bits and the index after the
    // last in the high 16. Doors at indices 0 and 1 would give 0 | 2 << 16, which is 131072. The
    // array index is the type less nSpotTypeBase.
    idle.m_pSpotRanges[type("Door") - Kesh::nSpotTypeBase] = d0 | (d1 + 1) << 16;
    idle.m_pSpotRanges[type("Roof") - Kesh::nSpotTypeBase] = r | (r + 1) << 16;
    // The type indices are assigned at run time, so the scripts get them as globals and the cases
    // name those globals.
    lua_pushinteger(L, type("Door"));
    lua_setglobal(L, "DOOR");
    lua_pushinteger(L, type("Roof"));
    lua_setglobal(L, "ROOF");
    lua_pushinteger(L, type("Hand"));
    lua_setglobal(L, "HAND");

    struct Case
    {
        const char* szName;
        int32_t y;          // the row of the unit (x 500) and the gate (x 3000)
        const char* szSpot; // the third argument
        const char* szExpect;
    } cases[] = {
        {"the nearer door", 500, "DOOR", "-1,2500,500"},
        {"from beyond the gate the other door", 700, "DOOR", "-1,3500,700"},
        {"a spot high above the ground is no destination", 900, "ROOF", "-2,500,900"},
        {"a spot type the state lacks", 1100, "HAND", "-2,500,1100"},
        {"no spot: the gate itself", 1300, "nil", "-1,3000,1300"},
    };
    for (const Case& c : cases)
    {
        // rfind with position 0 is a starts-with test. The start x depends on the case's name, so
        // renaming the "from beyond" case would silently put its unit back at x 500.
        const std::string x = std::string(c.szName).rfind("from beyond", 0) == 0 ? "4000" : "500";
        // The gate is a Walker switched to the "Gate" entity, which gives it the spots made above.
        // Both objects share the row's y, and the rows are 200 apart.
        const std::string code = "local g = Place('Walker', 3000, " + std::to_string(c.y) + ", 0) g:ChangeEntity('Gate') " +
                                 "local u = Place('Walker', " + x + ", " + std::to_string(c.y) + ", 0) pf.SetSpeed(u, 1000) " +
                                 "local r = Walk(u, g, " + c.szSpot + ") return r, u:GetPos():x(), u:GetPos():y()";
        EXPECT_EQ(Run(code.c_str()), c.szExpect) << c.szName;
    }
    // Drops whatever was reported on the way; this test judges the final positions and makes no
    // claim about reports.
    TakeLuaErrors();
}

// Samples the visual angle at the start, the middle and the end of the turn. The turn must be
// linear (5400, 2700, 0), take no time when the rotation time is 0, and not happen at all without
// pfmOrient.
TEST_F(PfScripts, OrientTurnsTowardTheStepTarget)
{
    // A unit facing +y (5400) takes a leg east (angle 0); the visual angle at the start of the
    // leg plus half and all of the turn time. A turning speed s gives the time |diff| x 1000 / s.
    const char* szTurn = R"(
local setup = ...
SetGameTime(1000)
local u = Place('Walker', 500, 500)
pf.SetSpeed(u, 1000)
u:SetAngle(5400)
setup(u)
pf.Step(u, point(2500, 500))
local t, out = GameTime(), {}
for _, dt in ipairs{0, TurnTime / 2, TurnTime} do
  SetGameTime(t + dt)
  out[#out + 1] = u:GetVisualAngle()
end
return table.concat(out, "/")
)";
    // luaL_loadstring compiles the chunk and leaves it on the stack as a function without running
    // it. lua_setglobal then pops it and names it Turn, and its "..." receives the setup function
    // of each case.
    ASSERT_EQ(luaL_loadstring(L, szTurn), LUA_OK);
    lua_setglobal(L, "Turn");
    struct Case
    {
        const char* szName;
        const char* szSetup;
        // The turn time in ms that the samples are taken over. For a turning speed it is the
        // derived time: 5400 x 1000 / 10800 is 500. It must be even, because the script passes
        // half of it to SetGameTime, which takes whole numbers.
        int nTurnTime;
        const char* szAngles;
    } cases[] = {
        {"rotation time 400", "pf.ChangePathFlags(u, const.pfmOrient) pf.SetRotationTime(u, 400)", 400, "5400/2700/0"},
        {"turning speed 10800", "pf.ChangePathFlags(u, const.pfmOrient) pf.SetRotationSpeed(u, 10800)", 500,
         "5400/2700/0"},
        {"rotation time 0", "pf.ChangePathFlags(u, const.pfmOrient) pf.SetRotationTime(u, 0)", 0, "0/0/0"},
        {"without pfmOrient", "pf.SetRotationTime(u, 400)", 400, "5400/5400/5400"},
    };
    for (const Case& c : cases)
    {
        // TurnTime is a global set ahead of the call, since Turn reads it when it runs and takes
        // only the setup as an argument.
        const std::string code = "TurnTime = " + std::to_string(c.nTurnTime) + " return Turn(function(u) " +
                                 c.szSetup + " end)";
        EXPECT_EQ(Run(code.c_str()), c.szAngles) << c.szName;
    }
    EXPECT_TRUE(TakeLuaErrors().empty());
}

// The distances follow the leg rule: 5700, 4500, 3300, 2100, and then 2100 is halved to 1050. At
// exactly 4500 there is still no lock, which pins the strict comparison, and the next step at 3300
// claims it. "0@3300" says that the lock sits on the goal itself and was claimed from 3300 away.
TEST_F(PfScripts, SmartLockComesWithin4500)
{
    // Legs of 1200 toward a goal 5700 away: the standing request gets its lock on the final
    // point once the unit is strictly within 4500 of it, claimed with the distance then; arrival
    // stops the unit and lets the lock go. Each entry: distance before the step, lock after it.
    EXPECT_EQ(Run(R"(
local u = Place('Walker', 500, 300)
pf.SetSpeed(u, 1000)
pf.ChangePathFlags(u, const.pfmDestlockSmart)
local goal, out, claim = point(500, 6000), {}, nil
for i = 1, 20 do
  local d = u:GetPos():Dist2D(goal)
  local r = pf.Step(u, goal)
  local lock = LockOf(u)
  if lock and not claim then claim = lock:GetPos():Dist2D(goal) .. "@" .. d end
  out[#out + 1] = d .. (lock and ":lock" or ":none")
  if r < 0 then out[#out + 1] = tostring(r) break end
  SetGameTime(GameTime() + r)
end
return table.concat(out, " "), claim
)"),
              "5700:none 4500:none 3300:lock 2100:lock 1050:lock 0:none -1,0@3300");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

// Three ways a walk changes under way. Game time stands still during the renewal part, so the unit
// is seen at x 500 throughout. For the interrupt, 500 ms at speed 1000 puts it at x 1000, and Step
// gives -5 with no path left. At the tunnel Step gives -4 and the script itself must move the unit
// to the exit; walking on from there reaches the goal.
TEST_F(PfScripts, StepRenewsInterruptsAndStopsAtTunnels)
{
    // A target that moved by a fifth of the distance still to go keeps the path; more renews.
    EXPECT_EQ(Run(R"(
local u = Place('Walker', 500, 3000) pf.SetSpeed(u, 1000)
local t = Place('Tree', 2500, 3000)
pf.Step(u, t, 0, 0)
local goal = pf.GetPathPoint(u, 1)
t:SetPos(point(2500, 3000 + 300))   -- 5 x 300 <= 2022 still to go (the unit is seen at 500)
pf.Step(u, t, 0, 0)
local kept = pf.GetPathPoint(u, 1) == goal
t:SetPos(point(2500, 3000 + 500))   -- 5 x 500 > 2061
pf.Step(u, t, 0, 0)
return kept, pf.GetPathPoint(u, 1) == goal)"),
              "true,false");
    // pfInterrupt stops the unit where it is seen and clears itself.
    EXPECT_EQ(Run(R"(
local u = Place('Walker', 500, 3500) pf.SetSpeed(u, 1000)
pf.Step(u, point(2000, 3500))
SetGameTime(GameTime() + 500)
pf.ChangePathFlags(u, pf.GetPathFlags(u) | const.pfInterrupt)
local r = pf.Step(u, point(2000, 3500))
return r, pf.GetPathFlags(u, const.pfInterrupt), u:GetPos():x(), pf.GetPathPointCount(u))"),
              "-5,0,1000,0");
    // A tunnel over the wall: the entrance gives pfTunnel with the rest of the path kept.
    EXPECT_EQ(Run(R"(
local u = Place('Walker', 2000, 1000) pf.SetSpeed(u, -1)
local gate = Place('Tree', 3200, 1000)
pf.AddTunnel(gate, point(3125, 1025), point(3325, 1025), 1, 1)
local o, param = pf.GetTunnel(point(3125, 1025), point(3325, 1025))
local r, n = Walk(u, point(4500, 1000))
local rest = pf.GetPathPointCount(u)
u:SetPos(point(3325, 1025))
local r2 = Walk(u, point(4500, 1000))
return o == gate, r, rest > 0, r2, pf.RemoveTunnel(gate), pf.RemoveTunnel(gate))"),
              "true,-4,true,-1,true,false");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

// Each case starts from a fresh unit 1 ms into its first leg, with a path of two points. Point 1
// is the goal (4000, 500) and the last point is the current step target (1700, 500), so paths are
// stored from the goal back.
TEST_F(PfScripts, SettersAndGetters)
{
    struct Case
    {
        const char* szCode;
        // Speed is step length x move speed / 1000, so 250 at a step length of 500 reads back as
        // move speed 500. Rotation time and speed share one signed value: a speed of 600 is kept
        // as -600, and GetRotationTime then gives no result. Setting the class to the one it
        // already has keeps the path; a new class drops it.
        const char* szExpect;
    } cases[] = {
        {"pf.SetSpeed(U, -5) return pf.GetSpeed(U)", "-1"},
        {"pf.SetMoveSpeed(U, -1) return pf.GetMoveSpeed(U)", "100000"},
        {"pf.SetStepLen(U, 2000000) return pf.GetStepLen(U)", "1000000"},
        {"pf.SetStepLen(U, -3) return pf.GetStepLen(U)", "0"},
        // 10^6 x 10^5 leaves 32 bits: the speed is formed in 64.
        {"pf.SetStepLen(U, 1000000) pf.SetMoveSpeed(U, 100000) return pf.GetSpeed(U)", "100000000"},
        {"pf.SetStepLen(U, 1000000) pf.SetMoveSpeed(U, 100000) pf.ClearMoveAnim(U) return pf.GetSpeed(U),"
         " pf.GetMoveAnim(U), pf.GetWaitAnim(U)",
         "100000000,-1,-1"},
        {"pf.SetStepLen(U, 500) pf.SetSpeed(U, 250) return pf.GetMoveSpeed(U)", "500"},
        {"pf.SetRotationSpeed(U, 600) return pf.GetRotationSpeed(U), pf.GetRotationTime(U)", "-600"},
        {"pf.SetRotationSpeed(U, 0) return pf.GetRotationTime(U)", "0"},
        {"pf.SetCollisionRadius(U, -40) return pf.GetCollisionRadius(U)", "-40"},
        {"pf.SetDestlockRadius(U, 70) return pf.GetDestlockRadius(U)", "70"},
        {"pf.SetDebugEnabled(U, true) return pf.GetDebugEnabled(U), pf.GetPathFlags(U, 0x80000000) ~= 0", "true,true"},
        {"pf.ChangePathFlags(U, const.pfmOrient) return pf.GetPathFlags(U, const.pfmOrient) == const.pfmOrient,"
         " pf.GetPathFlags(U, const.pfmDestlock)",
         "true,0"},
        {"pf.SetPfClass(U, 0) return pf.GetPfClass(U), pf.GetPathPointCount(U)", "0,2"},
        {"pf.SetPfClass(U, 0x102) return pf.GetPfClass(U), pf.GetPathPointCount(U)", "2,0"},
        {"return pf.GetPathPoint(U, 1) == point(4000, 500), pf.GetPathPoint(U, 2) == point(1700, 500),"
         " pf.GetPathPoint(U, 3)",
         "true,true"},
        // Seen at 501 one ms into the leg: 1199 to the step target, 2300 on.
        {"return pf.GetPathLen(U), pf.PathEndsBlocked(U)", "3499,false"},
        {"local t = pf.GetCurrentPath(U) return #t, t[1] == point(4000, 500)", "2,true"},
        {"pf.Stop(U) return pf.GetPathPointCount(U), U:GetEnumFlags(const.efResting) ~= 0", "0,true"},
    };
    for (const Case& c : cases)
    {
        // U is global because every Run is a chunk of its own and a local would not reach the next
        // one. Placing it again for each case keeps one setter's effect out of the following row.
        ASSERT_EQ(Run("U = Place('Walker', 500, 500) pf.SetSpeed(U, 1000)"
                      " pf.Step(U, point(4000, 500), 'direct') SetGameTime(GameTime() + 1)"),
                  "");
        EXPECT_EQ(Run(c.szCode), c.szExpect) << c.szCode;
    }
    // A lock object carries the radius of its unit, and its own without a path block.
    EXPECT_EQ(Run(R"(
local u = Place('Walker', 500, 4000) pf.ChangePathFlags(u, const.pfmDestlock) pf.SetDestlockRadius(u, 90)
pf.Step(u, point(2500, 4000))
local lock = LockOf(u)
pf.SetDestlockRadius(u, 120)
local r1 = pf.GetDestlockRadius(lock)
pf.SetDestlockRadius(lock, 33)
return r1, pf.GetDestlockRadius(lock), pf.GetDestlockRadius(Place('Tree', 1, 1)))"),
              "120,33,0");
    // Clamped values, such as a step length of 2000000 kept as 1000000, are taken without a
    // report.
    EXPECT_TRUE(TakeLuaErrors().empty());
}

// The field methods of a unit, one row each: the call, its results, and the first line of each
// report it makes, byte for byte.
TEST_F(PfScripts, FieldMethodsReadCheckAndReport)
{
    struct Case
    {
        // The unit here has speed 1000 but has taken no step, so the getters show its starting
        // values: step length 0, move speed 0 and -1 for both animations.
        const char* szCode;
        // Some refused setters give nil and others false, and a refused call must leave the field
        // alone: after SetRotationTime(U, -1) the earlier 40 is still read. With 400 as step
        // length and 3000 as move speed the speed is 400 x 3000 / 1000, or 1200.
        const char* szExpect;
        // The first lines of the reports, joined by " | ", or empty when the call must be silent.
        // The whole text is compared, so a change in the wording or in the listed argument types
        // fails the row.
        const char* szReports;
    } cases[] = {
        {"return pf.GetStepLen(U), pf.GetSpeed(U), pf.GetMoveSpeed(U)", "0,1000,0", ""},
        {"return pf.GetMoveAnim(U), pf.GetWaitAnim(U), pf.GetPfClass(U), pf.GetCollisionRadius(U)", "-1,-1,0,0", ""},
        {"pf.SetStepLen(U, 250.7) return pf.GetStepLen(U)", "250", ""},
        {"pf.SetStepLen(U, 400) pf.SetMoveSpeed(U, 3000) return pf.GetMoveSpeed(U), pf.GetSpeed(U)", "3000,1200", ""},
        {"pf.SetMoveSpeed(U, 200000) return pf.GetMoveSpeed(U)", "100000", ""},
        {"pf.SetCollisionRadius(U, 75) return pf.GetCollisionRadius(U)", "75", ""},
        {"pf.SetRotationTime(U, 300) return pf.GetRotationTime(U), pf.GetRotationSpeed(U)", "300", ""},
        {"pf.SetRotationSpeed(U, 300) return pf.GetRotationSpeed(U)", "-300", ""},
        {"return pf.GetStepLen()", "false", "[LUA ERROR] Kesh::l_GetStepLen: refused its arguments (none)"},
        {"return pf.GetSpeed(U, 1)", "false", "[LUA ERROR] Kesh::l_GetSpeed: refused its arguments (table, number)"},
        {"return pf.GetMoveSpeed(nil)", "false", "[LUA ERROR] Kesh::l_GetMoveSpeed: pPath"},
        {"return pf.GetMoveAnim(Place('Tree', 1, 1))", "false", "[LUA ERROR] Kesh::l_GetMoveAnim: pPath"},
        {"return pf.GetWaitAnim(5)", "false", "[LUA ERROR] Kesh::l_GetWaitAnim: refused its arguments (number)"},
        {"return pf.GetPfClass('u')", "false", "[LUA ERROR] Kesh::l_GetPfClass: refused its arguments (string)"},
        {"return pf.GetCollisionRadius(false)", "false", "[LUA ERROR] Kesh::l_GetCollisionRadius: pPath"},
        {"return pf.SetStepLen(U)", "nil", "[LUA ERROR] Kesh::l_SetStepLen: refused its arguments (table)"},
        {"return pf.SetStepLen(U, '5'), pf.GetStepLen(U)", "nil,0",
         "[LUA ERROR] Kesh::l_SetStepLen: refused its arguments (table, string)"},
        {"return pf.SetMoveSpeed(nil, 5)", "nil", "[LUA ERROR] Kesh::l_SetMoveSpeed: pPath"},
        {"return pf.SetMoveSpeed(U, true)", "nil", "[LUA ERROR] Kesh::l_SetMoveSpeed: refused its arguments (table, boolean)"},
        {"return pf.SetCollisionRadius(U, 1, 2)", "false",
         "[LUA ERROR] Kesh::l_SetCollisionRadius: refused its arguments (table, number, number)"},
        {"return pf.SetCollisionRadius(Place('Tree', 1, 1), 5)", "false", "[LUA ERROR] Kesh::l_SetCollisionRadius: pPath"},
        {"pf.SetRotationTime(U, 40) return pf.SetRotationTime(U, -1), pf.GetRotationTime(U)", "false,40",
         "[LUA ERROR] Kesh::l_SetRotationTime: n >= 0"},
        {"return pf.SetRotationSpeed(U, -2)", "false", "[LUA ERROR] Kesh::l_SetRotationSpeed: n >= 0"},
        {"return pf.SetRotationSpeed(U, {})", "false",
         "[LUA ERROR] Kesh::l_SetRotationSpeed: refused its arguments (table, table)"},
        {"return pf.GetRotationTime(nil)", "false", "[LUA ERROR] Kesh::l_GetRotationTime: pPath"},
        {"return pf.GetRotationSpeed()", "false", "[LUA ERROR] Kesh::l_GetRotationSpeed: refused its arguments (none)"},
        {"return pf.SetMoveAnim(U, {})", "nil", "[LUA ERROR] Kesh::l_SetMoveAnim: refused its arguments (table, table)"},
        {"return pf.SetMoveAnim(false, 1)", "nil", "[LUA ERROR] Kesh::l_SetMoveAnim: pPath"},
        {"return pf.SetWaitAnim(U)", "false", "[LUA ERROR] Kesh::l_SetWaitAnim: refused its arguments (table)"},
        {"return pf.SetWaitAnim(U, 'nope')", "false",
         "[LUA ERROR] Kesh::l_SetWaitAnim: refused its arguments (table, string)"},
        {"return pf.SetWaitAnim(U, 3)", "false",
         "[LUA ERROR] Kesh::l_SetWaitAnim: pEntity && pEntity->IsStateValid(n.value)"},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(Run("U = Place('Walker', 500, 500) pf.SetSpeed(U, 1000)"), "");
        EXPECT_EQ(Run(c.szCode), c.szExpect) << c.szCode;
        std::string sReports;
        // Keeps each report up to its first line break. Without a break find gives npos and substr
        // returns the whole text.
        for (const std::string& s : TakeLuaErrors())
            sReports += (sReports.empty() ? "" : " | ") + s.substr(0, s.find('\n'));
        EXPECT_EQ(sReports, c.szReports) << c.szCode;
    }
}

// Runs the searches that do not walk a unit, then the point queries. The path from (2000, 1000) to
// (4500, 1000) must be longer than 8000, because the gap lies 4000 further up and the way back
// down is as long. A found path lists the goal first and the start last.
TEST_F(PfScripts, SearchesAndMapQueries)
{
    struct Case
    {
        const char* szCode;
        // An empty string means the call returned nothing, as HasPath does for a goal off the map.
        // The point with three values of -2147483648 is the invalid position, returned when no
        // cell lies within the given range: 149 is too little for (3210, 1010) and 150 is enough.
        const char* szExpect;
    } cases[] = {
        // Around the wall through its gap at row 100.
        {"local ok, len, last = pf.PathLen(point(2000, 1000), 0, point(4500, 1000)) return ok, len > 8000,"
         " last == point(4500, 1000)",
         "true,true,true"},
        {"local ok, last = pf.HasPath(point(2000, 1000), 0, {point(4500, 1000)}) return ok", "true"},
        {"local t, ok = pf.GetPath(point(2000, 1000), 0, point(2500, 1000)) return #t, ok, t[#t] == point(2000, 1000)",
         "2,true,true"},
        {"return pf.HasPath(point(2000, 1000), 0, point(-5000, 1000))", ""},
        {"local u = Place('Walker', 500, 500) local t, ok = pf.DbgDrawFindPath(u, {point(900, 500)}) return #t, ok",
         "2,true"},
        // The cell centre, not the point; a blocked cell moves to the nearest open one.
        {"return tostring(GetPassablePointNearby(point(510, 510)))", "(525, 525)"},
        {"return GetPassablePointNearby(3210, 1010)", "3175,975"},
        {"return tostring(GetPassablePointNearby(point(3210, 1010), 0, 149))", "(-2147483648, -2147483648, -2147483648)"},
        {"return tostring(GetPassablePointNearby(point(3210, 1010), 0, 150))", "(3175, 975)"},
        {"return GetMapBox ~= nil, tostring(GetDestlockablePointNearby(point(510, 510), 50, true))", "true,(525, 525)"},
        {"return tostring(GetDestlockablePointNearby(point(3210, 1010), 50, true))", "(3175, 975)"},
        {"return CanDestlock(point(500, 500), 50)", "true"},
        {"local c = 0 ForeachPointInCone(point(500, 500), point(100, 0), 0, 300, 300, 100, function() c = c + 1 end)"
         " return c",
         "1"},
        {"local u = Place('Walker', 500, 500)"
         " return tostring(GetDestlockablePointCone(u, point(3000, 1000), point(100, 0), 0, 100, 300, 100))",
         "(3100, 1000)"},
        {"local u = Place('Walker', 500, 500)"
         " return GetDestlockablePointCone(u, point(3000, 1000), point(100, 0), 0, 300, 300, 0)",
         "nil"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.szCode), c.szExpect) << c.szCode;
    // A search or query that finds nothing is a normal answer and makes no report.
    EXPECT_TRUE(TakeLuaErrors().empty());
    // Locks and resting units take points.
    EXPECT_EQ(Run(R"(
local u = Place('Walker', 1500, 1500) pf.SetDestlockRadius(u, 100) u:SetEnumFlags(const.efResting)
local v = Place('Walker', 200, 200) pf.ChangePathFlags(v, const.pfmDestlock) pf.SetDestlockRadius(v, 100)
return CanDestlock(point(1500, 1500), 50), CanDestlock(v, point(1500, 1500)), CanDestlock(v, point(2500, 1500)))"),
              "false,false,true");
}

// Whatever the destinations and ranges, a found path ends at the exact start and begins at a
// goal point (the start alone when it is the goal).
TEST_F(PfScripts, GetPathEndsAtTheStart)
{
    // The start (2010, 1010) and the goal (2040, 1040) lie in the same cell (40, 20), so these
    // rows also show that the ends of a path are exact points and not cell centres.
    struct Case
    {
        const char* szArgs; // after the start and the class
        // An empty text skips this check, for the rows where a range leaves open which goal point
        // is chosen.
        const char* szFirst; // the first point, or "start"
        // One point means the start already satisfies the request, as with (2200, 1000) at range
        // 500, where it is 190 away. Two points are a straight line. More than two are needed to
        // get around the wall.
        int nPoints;         // 0: more than 2
    } cases[] = {
        {"point(2040, 1040)", "point(2040, 1040)", 2},
        {"point(2010, 1010)", "start", 1},
        {"{point(2040, 1040), point(3000, 3000)}", "point(2040, 1040)", 2},
        {"point(4500, 1000)", "point(4500, 1000)", 0},
        {"{point(3000, 5800), point(4500, 1000)}", "point(3000, 5800)", 2},
        {"point(2200, 1000), 500", "start", 1},
        {"point(4500, 1000), 300", "", 0},
        {"{point(4500, 1000), point(4400, 1200)}, 300, 100", "", 0},
        {"point(2100, 1000), 10, 70", "", 2},
    };
    for (const Case& c : cases)
    {
        // Builds one comparison per promise, so a good row gives four times true. An empty szFirst
        // puts the literal true in place of its comparison, and the first operand is a std::string
        // because two literals cannot be added.
        const std::string sCode = std::string("local start = point(2010, 1010) local t, ok = pf.GetPath(start, 0, ") +
                                  c.szArgs + ") return ok, t[#t] == start, " +
                                  (*c.szFirst ? std::string(c.szFirst == std::string("start") ? "start" : c.szFirst) +
                                                    " == t[1]"
                                              : std::string("true")) +
                                  ", " + (c.nPoints ? "#t == " + std::to_string(c.nPoints) : std::string("#t > 2"));
        EXPECT_EQ(Run(sCode.c_str()), "true,true,true,true") << c.szArgs;
    }
    // On the island every shortcut fails (min above max: no band) and both destinations' cells are
    // goals; the start's own cell is one of them.
    struct Island
    {
        // One destination shares the start's cell and the other, (3000, 3000), lies outside the
        // closed ring. The path must be the two points inside the cell, whichever order the
        // destinations come in.
        const char* szArgs;
    } island[] = {
        {"{point(6025, 3025), point(3000, 3000)}, 10, 70"},
        {"{point(3000, 3000), point(6030, 3030)}, 10, 70"},
        {"{point(6025, 3025), point(3000, 3000)}"},
    };
    for (const Island& c : island)
    {
        const std::string sCode = std::string("local start = point(6020, 3020) local t, ok = pf.GetPath(start, 0, ") +
                                  c.szArgs + ") return ok, t[#t] == start, #t";
        EXPECT_EQ(Run(sCode.c_str()), "true,true,2") << c.szArgs;
    }
    EXPECT_TRUE(TakeLuaErrors().empty());
}

// Covers the flood from a point and the formation placement built on it. The grid's origin is the
// centre of its first cell: (3100, 1000) lies in the cell centred at (3125, 1025), and a radius of
// 500 puts the origin at (2625, 525). A negative radius acts like 0 and leaves the point's own
// cell.
TEST_F(PfScripts, ReachabilityAndPlacement)
{
    struct Case
    {
        const char* szCode;
        // FilterReachable leaves out the point inside the wall and keeps the others in their given
        // order. A callback that returns false, true cuts the walk of radius 3000 down to 4 cells.
        const char* szExpect;
    } cases[] = {
        {"local g, p = pf.ReachableGrid(point(3100, 1000), 500) return tostring(p), GridValue(g, 0)", "(2625, 525),1"},
        {"local g, p = pf.ReachableGrid(point(3100, 1000), 0) return tostring(p)", "(3125, 1025)"},
        {"local g, p = pf.ReachableGrid(point(3100, 1000), -200) return tostring(p)", "(3125, 1025)"},
        // Wall cells are left out; the far side of the wall stays unreached.
        {"local n = 0 pf.ForEachReachable(point(3100, 1000), 0, 300, function(p, o, d) n = n + 1 end) return n", "95"},
        {"local n, far = 0, 0 pf.ForEachReachable(point(3100, 1000), 0, 300, function(p, o, d)"
         " n = n + 1 if p:x() > 3200 then far = far + 1 end end) return far",
         "0"},
        {"local n = 0 pf.ForEachReachable(point(3100, 1000), 0, 3000, function(p, o, d) n = n + 1 return false, true"
         " end) return n",
         "4"},
        {"local t = pf.FilterReachable(point(500, 500), 0, {point(900, 500), point(3210, 500), point(910, 510)}, 0)"
         " return #t, t[1] == point(900, 500), t[2] == point(910, 510)",
         "2,true,true"},
        {"return #pf.PlaceSample({}, 'idle', {}, point(0, 100), point(500, 500))", "0"},
        {"return pf.PlaceSample({}, 'idle', {}, point(0, 100), point(-2147483648, -2147483648, -2147483648))", "false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.szCode), c.szExpect) << c.szCode;
    // Taken once after the loop, so the single report has to come from the last row, whose
    // formation point is the invalid position. The rows before it must be silent.
    const auto e = TakeLuaErrors();
    ASSERT_EQ(e.size(), 1u);
    // Slots are the formation point plus the offsets, here unturned: (1000, 1000) and (1300,
    // 1000), exactly where the units stand. In the next script the slot would be at x 3400, behind
    // the wall, and it comes back to x 3175, the last open column before it.
    EXPECT_NE(e[0].find("*pptFormPt != ptInvalidPos"), std::string::npos);
    // Units already on their slots keep them: every distance is 1000 when the average is 0.
    EXPECT_EQ(Run(R"(
local a, b = Place('Walker', 1000, 1000), Place('Walker', 1300, 1000)
local slots, d = pf.PlaceSample({a, b}, 'idle', {point(0, 0), point(300, 0)}, point(0, 100), point(1000, 1000))
return slots[1] == point(1000, 1000), slots[2] == point(1300, 1000), d[1], d[2])"),
              "true,true,1000,1000");
    // A slot beyond the wall is pulled back to the first reached cell on its line.
    EXPECT_EQ(Run(R"(
local a = Place('Walker', 500, 500)
local slots = pf.PlaceSample3({a}, 'idle', {point(600, 0)}, point(0, 1000), point(2800, 1000))
return tostring(slots[1]))"),
              "(3175, 1025)");
}

// The delayed walk keeps no script state: made in a coroutine that ends, resumed elsewhere, it
// visits the same cells as the direct walk.
TEST_F(PfScripts, DelayedWalkOutlivesItsCoroutine)
{
    // Drops the coroutine and collects garbage before the first Resume, so a search still tied to
    // it would fail here. The visitor stops at every tenth cell, which splits the 255 cells over
    // many Resume calls. Both lists are sorted because only the set of cells is compared, and
    // resuming a finished search must again give true.
    EXPECT_EQ(Run(R"(
local direct = {}
pf.ForEachReachable(point(1000, 1000), 0, 400, function(p) direct[#direct + 1] = tostring(p) end)
local co = coroutine.create(function() return pf.ForEachReachableDelayed(point(1000, 1000), 0, 400) end)
local ok, search = coroutine.resume(co)
co = nil collectgarbage()
local seen, n = {}, 0
local stops = 0
local function visit(p) seen[#seen + 1] = tostring(p) n = n + 1 if n % 10 == 0 then stops = stops + 1 return true, true end end
local done = search:Resume(visit)
while not done do done = search:Resume(visit) end
table.sort(direct) table.sort(seen)
return ok, table.concat(direct, ";") == table.concat(seen, ";"), #seen, stops > 0, search:Resume(visit))"),
              "true,true,255,true,true");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

} // namespace

namespace {

// 100 units with destination locks and avoidance walk to their formation slots (offsets 300
// apart) side by side, each stepping when its wait is over; class 1 plans through the path
// task on two workers while the game thread moves the others.
const char* kHundredWalkers = R"(
local class = ...
local units, offsets = {}, {}
for i = 0, 99 do
  local u = Place('Walker', 300 + (i % 10) * 120, 300 + (i // 10) * 120)
  pf.SetSpeed(u, 1000) pf.SetCollisionRadius(u, 40) pf.SetDestlockRadius(u, 100)
  pf.ChangePathFlags(u, const.pfmDestlock | const.pfmCollisionAvoidance)
  u:SetEnumFlags(const.efPathExecObstacle)
  pf.SetPfClass(u, class)
  units[#units + 1] = u
  offsets[#offsets + 1] = point(((i % 10) - 5) * 300, ((i // 10) - 5) * 300)
end
local slots = pf.PlaceSample4(units, 'idle', offsets, point(0, 2200), point(1600, 3200))
local wake, res, done, guard = {}, {}, 0, 0
for i = 1, #units do wake[i] = GameTime() end
while done < #units and guard < 20000 do
  guard = guard + 1
  local t = 0x7fffffff
  for i = 1, #units do if not res[i] and wake[i] < t then t = wake[i] end end
  SetGameTime(t)
  for i = 1, #units do
    if not res[i] and wake[i] <= t then
      local r = pf.Step(units[i], slots[i])
      if r < 0 then res[i] = r done = done + 1 else wake[i] = t + r end
    end
  end
end
local arrived, bad = 0, {}
for i = 1, #units do
  if res[i] == const.pfFinished and units[i]:GetPos():Dist2D(slots[i]) == 0 then arrived = arrived + 1
  else bad[#bad + 1] = i .. ":" .. tostring(res[i]) .. "@" .. tostring(slots[i]) .. "/" .. tostring(units[i]:GetPos()) end
end
return arrived, table.concat(bad, " ")
)";

// Runs the walkers once per pf class; the parameter is the class number, so its values must be
// indices into the settings list that the fixture reads.
class PfWalkers : public PfScripts, public ::testing::WithParamInterface<int>
{
};

// The script jumps the clock to the earliest wake time and then steps each unit that is due, so
// waits of different lengths mix as they would in a game. A guard of 20000 rounds ends the loop if
// units get stuck. The slots span x 100 to 2800 and y 1700 to 4400, all on the near side of the
// wall.
TEST_P(PfWalkers, AllReachTheirSlots)
{
    const int nClass = GetParam();
    // Class 1 gets two worker threads for its searches. Class 0 asks for none, since it searches
    // on the calling thread.
    Tamb::g_CPUTaskQueue.StartThreads(nClass == 1 ? 2 : 0, 262144);
    // Compiled once as a function that takes the class as its argument. The fatal check keeps a
    // syntax error from showing up later as a call to a missing global.
    ASSERT_EQ(luaL_loadstring(L, kHundredWalkers), LUA_OK);
    lua_setglobal(L, "HundredWalkers");
    // The count, then the units that did not arrive (none).
    EXPECT_EQ(Run(nClass == 1 ? "return HundredWalkers(1)" : "return HundredWalkers(0)"), "100,");
    // The last searches must be over before the workers are taken away below.
    Kesh::WaitForPathTask();
    // The queue is global, so it goes back to no workers and later tests start without threads
    // left over from this one.
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    EXPECT_TRUE(TakeLuaErrors().empty());
}

// Makes two tests, one per class, each with its own SetUp and TearDown, so no locks or paths carry
// over from the first to the second.
INSTANTIATE_TEST_SUITE_P(SearchedHereAndInTheTask, PfWalkers, ::testing::Values(0, 1));

} // namespace
