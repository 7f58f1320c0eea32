// Ground-unit collision through the script functions, on a flat realm at height 1000 whose
// pass grid 1 is open inside its guard ring (border 0: pass cell = coordinate / 50).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/collision/colPassLines.h"
#include "Kesh/collision/colPointWorld.h"
#include "Kesh/collision/colSlides.h"
#include "Kesh/collision/colStepZ.h"
#include "Kesh/collision/luaCollide.h"
#include "Kesh/collision/luaCollision.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/vars/varCatalogue.h"
#include "collision/colTestRealm.h"
#include "lua/lauxlib.h"
#include "luaStateFixture.h"

using namespace Kesh;
using Tamb::Point;

namespace {

Kesh::Terrain* s_pTerrain = nullptr;
uint8_t s_LightBlock[12];

int l_SetPass(lua_State* L)
{
    s_pTerrain->GetPassGrid(1)->Set(int32_t(luaL_checkinteger(L, 1)), int32_t(luaL_checkinteger(L, 2)),
                                    uint32_t(luaL_checkinteger(L, 3)));
    return 0;
}

// A full userdata of n bytes of 0x5A, without a metatable.
int l_NewBlock(lua_State* L)
{
    const size_t n = size_t(luaL_checkinteger(L, 1));
    std::memset(lua_newuserdata(L, n), 0x5A, n);
    return 1;
}

int l_LightBlock(lua_State* L)
{
    lua_pushlightuserdata(L, s_LightBlock);
    return 1;
}

// The bytes of a full or light userdata block as hex, or of the light block.
int l_BlockHex(lua_State* L)
{
    const auto* p = static_cast<const uint8_t*>(lua_touserdata(L, 1));
    const size_t n = lua_type(L, 1) == LUA_TLIGHTUSERDATA ? sizeof s_LightBlock : lua_rawlen(L, 1);
    std::string s;
    char sz[4];
    for (size_t i = 0; i < n; ++i)
        std::snprintf(sz, sizeof sz, "%02x", p[i]), s += sz;
    lua_pushstring(L, s.c_str());
    return 1;
}

int l_SetReal(lua_State* L)
{
    float* p = static_cast<float*>(lua_touserdata(L, 1));
    for (int i = 0; i < 3; ++i)
        p[i] = float(luaL_checknumber(L, 2 + i));
    return 0;
}

const char s_szClasses[] = R"(
g_Classes = {}
local function class(name, parents)
    local c = { __parents = parents, __ancestors = {} }
    for _, p in ipairs(parents) do
        c.__ancestors[p] = true
        for a in pairs(_G[p].__ancestors) do c.__ancestors[a] = true end
    end
    _G[name] = c
    g_Classes[name] = c
end
class("CObject", {})
class("Unit", {"CObject"})
class("Soldier", {"Unit"})
class("Wall", {"CObject"})
class("Robot", {"Unit"})
class("Mover", {"Unit"})
__enumflags, __classflags, __gameflags = {}, {}, {}
function ClassDescendants(name)
    local t = {}
    for k, c in pairs(g_Classes) do if c.__ancestors[name] then t[k] = true end end
    return t
end
function ClassDescendantsList(name)
    local t = {}
    for k, c in pairs(g_Classes) do if c.__ancestors[name] then t[#t + 1] = k end end
    table.sort(t)
    return t
end
function CreateLuaObject(o) end
function check(c, m) if not c then raise(m or "check failed") end end
)";

class GroundCollision : public LuaStateTest, protected col_test::FlatRealmNoLines
{
protected:
    void SetUp() override { Start(65); }
    void Start(int32_t nSamples)
    {
        LuaStateTest::SetUp();
        RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
        ASSERT_EQ(Run(s_szClasses), "");
        ReloadStaticClasses(&ResolveClassEntity);
        Open("Maps/Ground", nSamples);
        s_pTerrain = m_pTerrain;
        m_pTerrain->GetPassGrid(1)->Fill(1);
        m_pTerrain->GetPassGrid(2)->Fill(1);
        m_pTerrain->ClearPassBorder();
        const std::string walk = "<state id=\"walk\"><anim duration=\"600\"/><step vector=\"300,0,0\"/>";
        col_test::LoadEntityTexts(
            m_Root, {
                        {"Wall", Idle(col_test::Surfs("collision", "0,-1000,0;0,1000,0;-1,0,1000"))},
                        // A collision patch high above the band: the unit is enumerated, its surface cut away.
                        {"Body", Idle(col_test::Surfs("collision", "0,0,500;10,0,500;0,10,500"))},
                        // Walks 300 along x in 600 ms; the pacer's phases end at 400 and 500 ms.
                        {"Walker", Idle("") + walk + "</state>"},
                        {"Pacer", Idle("") + walk + "<moment id=\"Start\" time=\"400\"/><moment id=\"End\" time=\"500\"/></state>"},
                    });
        m_World.AddClass("Wall", 0, efVisible | efCollision);
        m_World.AddClass("Soldier", cfLuaObject, efVisible | efCollision)->m_nRadius = 50;
        // A unit class that is no script object class.
        m_World.AddClass("Robot", 0, efVisible | efCollision)->m_nRadius = 50;
        m_World.AddClass("Mover", cfLuaObject | cfComponentPath | cfComponentEx, efVisible | efProcessBySlidePassabilityChecks);
        RegisterCollisionLua(L);
        RegisterPassabilityLua(L);
        kesh_test::RegisterTakeLuaErrors(L, m_Log);
        lua_register(L, "SetPass", &l_SetPass);
        lua_register(L, "NewBlock", &l_NewBlock);
        lua_register(L, "LightBlock", &l_LightBlock);
        lua_register(L, "BlockHex", &l_BlockHex);
        lua_register(L, "SetReal", &l_SetReal);
    }
    void TearDown() override
    {
        Vars::config_CollisionDisabled.m_bValue = false;
        lua_gc(L, LUA_GCCOLLECT, 0);
        s_pTerrain = nullptr;
        Close();
        ShutdownClasses();
        LuaStateTest::TearDown();
    }
    static std::string Idle(const std::string& surfs) { return "<state id=\"idle\">" + surfs + "</state>"; }
    // Places an object and names its script table as a global.
    void Place(const char* szGlobal, const char* szEntity, Point p, const char* szClass)
    {
        GameObject* o = Put(szEntity, p, szClass);
        ASSERT_NE(o, nullptr);
        PushGameObject(L, o);
        lua_setglobal(L, szGlobal);
    }
    std::vector<int64_t> Numbers(const char* szCode)
    {
        const std::string s = Run(szCode);
        if (s.empty() || s[0] == 'E')
        {
            ADD_FAILURE() << s;
            return {};
        }
        std::vector<int64_t> v;
        for (size_t i = 0; i < s.size();)
        {
            size_t n = s.find(',', i);
            v.push_back(std::stoll(s.substr(i, n - i)));
            i = n == std::string::npos ? s.size() : n + 1;
        }
        return v;
    }
};

} // namespace

TEST_F(GroundCollision, AWallStopsAtTheSamePlaceAtScalesOneAndTen)
{
    Place("W", "Wall", Point(3000, 3000, 1000), "Wall");
    const std::vector<int64_t> v = Numbers(R"(
        local p, b, o = Collide(point(2500, 3000, 1000), 50, point(1000, 0), 1)
        check(b == true and o == W, "the wall is the contact")
        local q = Collide(point(25000, 30000, 10000), 50, point(10000, 0), 10)
        return p:x(), p:y(), q:x(), q:y())");
    ASSERT_EQ(v.size(), 4u) << Run("return 1");
    EXPECT_LT(v[0], 2950);
    EXPECT_GT(v[0], 2900);
    EXPECT_EQ(v[1], 3000);
    EXPECT_NEAR(double(v[2]) / 10.0, double(v[0]), 10.0);
    EXPECT_EQ(v[3], 30000);
    // Without an obstacle: the target, and no further values.
    EXPECT_EQ(Run("local n = select('#', Collide(point(500, 500, 1000), 50, point(123, 45))) "
                  "local p = Collide(point(500, 500, 1000), 50, point(123, 45)) return n, p:x(), p:y()"),
              "1,623,545");
}

TEST_F(GroundCollision, AUnitStopsCollideAndCollideUnitsAlike)
{
    Place("S", "Body", Point(3000, 5000, 1000), "Soldier");
    const std::vector<int64_t> v = Numbers(R"(
        -- Only an end inside the grown circle stops: the end lies 50 past the unit's centre.
        local a, b, o = Collide(point(2500, 5000, 1000), 50, point(550, 0), 1, true)
        check(b == false and o == S, "a unit is the contact")
        local c = CollideUnits({S}, point(2500, 5000, 1000), 50, point(550, 0), false)
        return a:x(), 2500 + c:x(), c:y())");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NEAR(double(v[0]), 2900.0, 1.0);
    EXPECT_NEAR(double(v[1]), 2900.0, 1.0);
    EXPECT_EQ(v[2], 0);
}

TEST_F(GroundCollision, CollideUnitsHeightsListOrderAndSlide)
{
    Place("Low", "Body", Point(3000, 5000, 970), "Soldier");
    Place("Near", "Body", Point(3350, 6000, 1000), "Soldier");
    Place("Far", "Body", Point(3450, 6000, 1000), "Soldier");
    EXPECT_EQ(Run(R"(
        local function x(list, y, d, slide)
            local p = CollideUnits(list, point(2500, y, 1000), 50, d or point(550, 0), slide or false)
            return 2500 + p:x(), p:y()
        end
        local r = {}
        r[#r + 1] = x({Low}, 5000)            -- 30 below: ignored
        Low.collision_height = 30
        r[#r + 1] = x({Low}, 5000)            -- brought within 25
        r[#r + 1] = x({Far, Near}, 6000, point(900, 0))
        r[#r + 1] = x({Near, Far}, 6000, point(900, 0))
        local sx, sy = x({Low}, 4990, point(550, 0), true)
        check(sx > 2900 and sy ~= 4990, "slides around the unit")
        return table.concat(r, " "))"),
              "3050 2900 3350 3250");
}

TEST_F(GroundCollision, RealPositionContainers)
{
    EXPECT_EQ(Run(R"(
        local c = CollideRealPosContainer()
        check(RealPosContainerToString(c) == "0.0000, 0.0000, 0.0000")
        SetReal(c, 1.5, 2, -3.25)
        check(RealPosContainerToString(c) == "1.5000, 2.0000, -3.2500")
        check(RealPosContainerToString(CloneRealPosContainer(c)) == "1.5000, 2.0000, -3.2500")
        check(select('#', CloneRealPosContainer(c, c)) == 0, "two containers")
        check(RealPosContainerToString(5) == "")

        -- A real position far from the position: ignored, yet overwritten.
        SetReal(c, 900, 900, 5)
        local p = Collide(point(1000, 1000, 1000), 10, point(100, 0), 1, false, false, c)
        check(p:x() == 1100 and RealPosContainerToString(c) == "1100.0000, 1000.0000, 0.0000", "far")
        -- A near one is the start.
        SetReal(c, 1001.5, 1000, 0)
        p = Collide(point(1000, 1000, 1000), 10, point(100, 0), 1, false, false, c)
        check(p:x() == 1101 and RealPosContainerToString(c) == "1101.5000, 1000.0000, 0.0000", "near")

        -- Anything else is no container: neither read nor written.
        for _, x in ipairs({point(7, 7), NewBlock(4), NewBlock(16), LightBlock()}) do
            local before = type(x) == "userdata" and not IsPoint(x) and BlockHex(x)
            p = Collide(point(1000, 1000, 1000), 10, point(100, 0), 1, false, false, x)
            check(p:x() == 1100, "result")
            check(RealPosContainerToString(x) == "", "text")
            check(select('#', CloneRealPosContainer(x)) == 0, "clone")
            if before then check(BlockHex(x) == before, "bytes kept") end
        end
        local q = point(7, 7)
        Collide(point(1000, 1000, 1000), 10, point(100, 0), 1, false, false, q)
        check(q:x() == 7 and q:y() == 7, "point kept")
    )"),
              "");
}

TEST_F(GroundCollision, CollidePF)
{
    EXPECT_EQ(Run(R"(
        local function pf(s, d) local p = CollidePF(s, d) return p:x() .. "," .. p:y() end
        local r = {}
        SetPass(20, 20, 0)
        r[#r + 1] = pf(point(1010, 1010), point(20, 0))   -- one cell: the end, impassable or not
        SetPass(20, 20, 1)
        r[#r + 1] = pf(point(1030, 1010), point(40, 0))   -- the end cell decides
        SetPass(21, 20, 0)
        r[#r + 1] = pf(point(1030, 1010), point(40, 0))
        SetPass(21, 20, 1)
        SetPass(24, 20, 0)
        r[#r + 1] = pf(point(1030, 1030), point(500, 0))  -- blocked at the fourth sample
        local one = CollidePF(point(5, 5))
        check(one:x() == 0 and one:y() == 0 and not one:IsValidZ(), "one argument")
        return table.concat(r, " "))"),
              "1030,1010 1070,1010 1030,1010 1180,1030");
}

TEST_F(GroundCollision, PassabilityChecksAndBadArguments)
{
    for (int32_t y = 5; y < 60; ++y)
        m_pTerrain->GetPassGrid(1)->Set(30, y, 0); // a wall at x 1500..1549
    EXPECT_EQ(Run(R"(
        local a, b = CollideCheckPoints({point(1000, 1000)})
        check(a == true and b == -1, "one point")
        a, b = CollideCheckPoints({point(1000, 1000), point(1200, 1000), point(1800, 1000)})
        check(a == false and b == 2, "second segment refused")
        check(CollideCheckPassability(point(1000, 1000), point(1000, 1000)) == true, "zero move")
        check(CollideCheckPassability(point(1520, 1000), point(1520, 1000)) == false, "zero move, impassable")
        check(CollideCheckPassability(point(1040, 1010), point(3000, 1010)) == false, "long move through the wall")
        check(CollideCheckPassability(point(1040, 1010), point(1040, 1800)) == true, "parallel to the box side")
        check(#CollideGetPassLines(point(3000, 3000)) == 0, "open area")
        check(#CollideGetPassLines(point(1480, 1000)) > 0, "beside the wall")
        local f = FindPassable(point(1000, 1000, 77))
        check(f:x() == 1000 and f:z() == 77, "passable point")
        f = FindPassable(point(1520, 1000))
        check(f:x() < 1525 and f:y() == 1000, "nearest passable")
    )"),
              "");
    EXPECT_TRUE(TakeLuaErrors().empty());
    // Bad input: reported, a neutral result.
    EXPECT_EQ(Run(R"(return FindPassable(point(-5, 10)),
                         CollideCheckPassability(point(1, 1), point(2, 2), {point(0, 0)}, {}),
                         CollideCheckPoints({point(1, 1), point(2, 2)}, {point(0, 0), point(5, 5)}, {10}),
                         SlidePassability(point(1, 1), point(2, 2), 5, {point(0, 0)}, {}),
                         CollideGetPassLines(point(1, 1), "x"),
                         Collide(point(1, 1), 1, point(1, 0), 0):z())"),
              "false,0,0,0,0,0");
    const std::vector<std::string> e = TakeLuaErrors();
    ASSERT_EQ(e.size(), 6u);
    EXPECT_NE(e[0].find("Kesh::l_FindPassable: terrain->IsInBounds(pt_start)"), std::string::npos);
    EXPECT_NE(e[5].find("Kesh::l_Collide"), std::string::npos);
}

TEST_F(GroundCollision, SlidesAndStepHeights)
{
    Place("M", "Body", Point(6300, 100, 1000), "Soldier");
    EXPECT_EQ(Run(R"(
        local p = SlidePassability(point(1000, 1000, 77), point(0, 0))
        check(p:x() == 1000 and p:z() == 77, "zero move")
        p = SlidePassability(point(1000, 1000), point(100, 0))
        check(p:x() == 1100 and p:y() == 1000, "free move")
        local q = point(3000, 3000)
        check(q:SetStepZ(0, 100):z() == 1000, "step height on the plain")
        check(q:SetStepZ(5):z() == 1005, "offset")
    )"),
              "");
    Vars::config_CollisionDisabled.m_bValue = true;
    EXPECT_EQ(Run("local p = C_SlideMovePassability(M, point(6300, 100, 1000), point(500, -500)) "
                  "return p:x(), p:y(), p:z()"),
              "6399,0,1000");

    SlideObstacles o;
    o.points = {Point(100, 0), Point(100, 0), Point(5000, 0)};
    o.radii = {50, 80, 10};
    EXPECT_EQ(FilterSlideObstacles(Point(0, 0), 100, o), 1);
    EXPECT_EQ(o.radii[0], 80);
}

TEST_F(GroundCollision, PassLinesDeepInsideAnImpassableArea)
{
    TearDown();
    Start(1201);
    PassGrid* g = m_pTerrain->GetPassGrid(1);
    g->Fill(0);
    for (int32_t y = 20; y < 40; ++y)
        for (int32_t x = 20; x < 40; ++x)
            g->Set(x, y, 1);
    const Point p(61975, 1500);
    Point lines[nPassLinePoints];
    const int32_t n = GetPassLines(p, lines);
    ASSERT_GE(n, 4);
    ASSERT_LE(n, nPassLinePoints);
    // The wedge from P toward the passable area closes the list.
    EXPECT_EQ(lines[n - 3], Point(p.x, p.y));
    EXPECT_EQ(lines[n - 2], Point(p.x, p.y));
    EXPECT_LT(lines[n - 4].x, 2100);
    EXPECT_LT(lines[n - 1].x, 2100);
}

TEST_F(GroundCollision, StepHeightLooksAheadUpToImpassableCells)
{
    // The ground rises to 1400 from x = 3100 on.
    for (int32_t y = 0; y < 65; ++y)
        for (int32_t x = 31; x < 65; ++x)
            m_pTerrain->GetHeightMap()[y * 65 + x] = 1400;
    Point p(2940, 3000);
    const int32_t nFlat = ComputeStepZ(p, 0, 50);
    Point q(2940, 3000);
    const int32_t nAhead = ComputeStepZ(q, 100, 50);
    m_pTerrain->GetPassGrid(1)->Set(60, 60, 0); // x 3000..3049 on the unit's row
    Point r(2940, 3000);
    const int32_t nPulled = ComputeStepZ(r, 100, 50);
    EXPECT_EQ(nFlat, 1000);
    EXPECT_GT(nAhead, nPulled); // the +x probe stops at the blocking cell's near edge
    EXPECT_GT(nPulled, nFlat);
    EXPECT_EQ(r, Point(2940, 3000)); // a passable point stays where it is
}

TEST_F(GroundCollision, FilterFunctionChoosesTheUnitsThatStop)
{
    // One unit on each row; a move from x 2500 ends 50 past its centre, inside its grown circle.
    Place("S", "Body", Point(3000, 5000, 1000), "Soldier");
    Place("T", "Body", Point(3000, 6000, 1000), "Soldier");
    Place("R", "Body", Point(3000, 4000, 1000), "Robot");
    const struct
    {
        const char* szName;
        int32_t nRow;
        const char* szFilter; // nil: no filter
        int64_t nStopX;
    } cases[] = {
        {"no filter", 5000, "nil", 2900},
        {"let through", 5000, "function(o) return true end", 2900},
        {"any other value lets through", 5000, "function(o) return 0 end", 2900},
        {"false skips", 5000, "function(o) return false end", 3050},
        {"nil skips", 5000, "function(o) end", 3050},
        {"a failed call skips", 5000, "function(o) raise('no') end", 3050},
        {"the object is the argument", 5000, "function(o) return o == S end", 2900},
        {"another object is skipped", 6000, "function(o) return o == S end", 3050},
        {"no script class: stops without a filter", 4000, "nil", 2900},
        {"no script class: never a circle with one", 4000, "function(o) return true end", 3050},
    };
    for (const auto& c : cases)
    {
        const std::string code = "local f = " + std::string(c.szFilter) + " local p = Collide(point(2500, " + std::to_string(c.nRow) +
                                 ", 1000), 50, point(550, 0), 1, true, false, nil, f) return p:x(), p:y()";
        const std::vector<int64_t> v = Numbers(code.c_str());
        ASSERT_EQ(v.size(), 2u) << c.szName;
        EXPECT_NEAR(double(v[0]), double(c.nStopX), 1.0) << c.szName;
        EXPECT_EQ(v[1], c.nRow) << c.szName;
    }
    // The filter is handed the script tables of the units near the move (never the robot) and
    // leaves the stack as it was.
    EXPECT_EQ(Run(R"(
        local seen = {}
        local a, b, o = Collide(point(2500, 5000, 1000), 50, point(550, 0), 1, true, false, nil,
            function(u) seen[u] = true return true end)
        check(seen[S] and not seen[R] and o == S, "S seen, R never")
        return select('#', Collide(point(2500, 5000, 1000), 50, point(550, 0), 1, true, false, nil,
            function(u) raise("x") end)))"),
              "1");
}

TEST_F(GroundCollision, PairedAnimationsFollowTheFirstTimeline)
{
    // Rows 1500..2500 rise to 1400 from x 1200 on; row 1000 stays flat.
    for (int32_t y = 15; y <= 25; ++y)
        for (int32_t x = 12; x < 65; ++x)
            m_pTerrain->GetHeightMap()[y * 65 + x] = 1400;
    Place("W", "Walker", Point(500, 500, 1000), "Soldier");
    Place("P", "Pacer", Point(500, 700, 1000), "Soldier");
    const struct
    {
        const char* szName;
        const char* szA; // the first object; its moments split the phases
        int32_t nAngleA;
        int32_t nMask;
        std::vector<int32_t> wall; // a box of pass cells x0, y0, x1, y1 made impassable
        int64_t nResult;
    } cases[] = {
        {"no phase measured", "W", 0, 0, {}, 0},
        // Default phases of 600 ms: 0..200, 200..400, 400..600; B walks 100 a window.
        {"first phase ends with B at 1100", "W", 0, 1, {}, 0},
        {"second phase ends with B at 1200", "W", 0, 2, {}, 400},
        {"last phase", "W", 0, 4, {}, 400},
        {"all phases", "W", 0, 7, {}, 400},
        // The pacer's first phase runs to 400 ms: B is already up the rise.
        {"moments of the first object", "P", 0, 1, {}, 400},
        // Walls across x 1150..1199: B's rows, then A's.
        {"B blocked", "W", 0, 0, {23, 30, 23, 50}, 2147483647},
        {"A blocked", "W", 0, 7, {23, 10, 23, 30}, 2147483647},
        {"A turned away from its wall", "W", 5400, 7, {23, 10, 23, 30}, 400},
        // A wall across y 1100..1149 in A's column.
        {"A turned into a wall", "W", 5400, 0, {15, 22, 25, 22}, 2147483647},
    };
    for (const auto& c : cases)
    {
        auto fill = [&](uint32_t v) {
            if (c.wall.size() == 4)
                for (int32_t y = c.wall[1]; y <= c.wall[3]; ++y)
                    for (int32_t x = c.wall[0]; x <= c.wall[2]; ++x)
                        m_pTerrain->GetPassGrid(1)->Set(x, y, v);
        };
        fill(0);
        const std::string code = std::string("return CollideCheckPointsPaired(") + c.szA + ", 'walk', point(1000, 1000), " +
                                 std::to_string(c.nAngleA) + ", W, 'walk', point(1000, 2000), 0, " +
                                 std::to_string(c.nMask) + ")";
        EXPECT_EQ(Run(code.c_str()), std::to_string(c.nResult)) << c.szName;
        fill(1);
    }
    EXPECT_TRUE(TakeLuaErrors().empty());
    EXPECT_EQ(Run("return CollideCheckPointsPaired(nil, 'walk', point(1000, 1000), 0, W, 'walk', point(1000, 2000), 0, 0)"),
              "false");
    const std::vector<std::string> e = TakeLuaErrors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].find("Kesh::l_CollideCheckPointsPaired"), std::string::npos);
}

TEST_F(GroundCollision, SlideAroundUnitsThatMoveOrStand)
{
    GameObject* m = Put("Walker", Point(2000, 3000, 1000), "Mover");
    GameObject* u = Put("Walker", Point(2300, 3000 + 85, 1000), "Mover");
    ASSERT_TRUE(m && u && m->GetPathData() && u->GetPathData());
    m->GetPathData()->m_nCollisionRadius = 50;
    u->GetPathData()->m_nCollisionRadius = 50;
    PushGameObject(L, m);
    lua_setglobal(L, "M");
    PushGameObject(L, u);
    lua_setglobal(L, "U");
    // The move passes 85 beside U's centre: within the summed radii (100) of a standing unit, not
    // within 70 % of them (70) once U moves.
    auto slide = [&](const char* szArgs) {
        return Run((std::string("local p = C_SlideMovePassability(M, point(2000, 3000, 1000), point(600, 0)") + szArgs +
                    ") return p:x(), p:y()")
                       .c_str());
    };
    const struct
    {
        const char* szName;
        const char* szArgs;
        int32_t nMoveU; // U's move along y over the next second, 0: standing
        int32_t nZ;     // U's height
        bool bStops;
    } cases[] = {
        {"a standing unit blocks", "", 0, 1000, true},
        {"units left out", ", false, false", 0, 1000, false},
        {"the ignored unit", ", false, nil, U", 0, 1000, false},
        {"a unit 199 higher still counts", "", 0, 1199, true},
        {"a unit 200 higher is ignored", "", 0, 1200, false},
        {"a moving unit counts at 70 %", "", 1000, 1000, false},
    };
    for (const auto& c : cases)
    {
        u->SetPos(Point(2300, 3085, c.nZ), u->GetTime(), 0);
        if (c.nMoveU)
            u->SetPos(Point(2300, 3085 + c.nMoveU, c.nZ), u->GetTime(), 1000);
        EXPECT_EQ(slide(c.szArgs), c.bStops ? "2000,3000" : "2600,3000") << c.szName;
    }
    // Without the flag that opts into these checks, U is not collected.
    u->SetPos(Point(2300, 3085, 1000), u->GetTime(), 0);
    u->ClearEnumFlags(efProcessBySlidePassabilityChecks);
    EXPECT_EQ(slide(""), "2600,3000");
}

TEST_F(GroundCollision, StraightMovesStayOutOfImpassableCells)
{
    // A one-cell wall two cells high (world x 2400..2449, y 2950..3049) and a 2 x 2 patch
    // (x 3000..3099, y 2000..2099), in grid squares past the border.
    const int32_t b = m_pTerrain->GetBorder();
    auto block = [&](int32_t x0, int32_t y0, int32_t w, int32_t h) {
        for (int32_t y = y0; y < y0 + h; ++y)
            for (int32_t x = x0; x < x0 + w; ++x)
                m_pTerrain->GetPassGrid(1)->Set((x - b) / 50, (y - b) / 50, 0);
    };
    block(b + 2400, b + 2950, 50, 100);
    block(b + 3000, b + 2000, 100, 100);
    auto at = [&](int32_t x, int32_t y) { return Point(b + x, b + y); };
    const struct
    {
        const char* name;
        Point s, t;
        bool bAllowed;
    } cases[] = {
        {"west into the lower wall cell", at(2300, 2975), at(2413, 2975), false},
        {"west into the upper wall cell", at(2300, 3025), at(2413, 3025), false},
        {"east into the lower wall cell", at(2550, 2975), at(2437, 2975), false},
        {"south into the lower wall cell", at(2425, 2850), at(2425, 2963), false},
        {"north into the upper wall cell", at(2425, 3150), at(2425, 3037), false},
        {"diagonal clipping the lower cell", at(2300, 2850), at(2480, 3000), false},
        {"through the wall", at(2300, 3000), at(2600, 3000), false},
        {"passing south of the wall", at(2300, 2930), at(2600, 2930), true},
        {"500 units into the patch", at(2550, 2050), at(3040, 2050), false},
        {"diagonal into the patch corner", at(2600, 1600), at(3010, 2010), false},
        {"across the patch", at(2550, 2050), at(3600, 2050), false},
        {"beside the patch", at(2550, 1950), at(3600, 1950), true},
        {"out of the patch", at(3050, 2050), at(3600, 2050), true},
    };
    const MoveClearance none;
    for (const auto& c : cases)
    {
        Point stop;
        const int32_t nScore = CheckPassMove(c.s, c.t, 100, nullptr, 0, none, &stop);
        EXPECT_EQ(nScore, c.bAllowed ? 100 : -1) << c.name;
        if (c.bAllowed)
            EXPECT_EQ(stop, c.t) << c.name;
        else
            EXPECT_TRUE(m_pTerrain->IsPassable(stop, 1)) << c.name << " stopped at " << stop.x << "," << stop.y;
    }
}

TEST_F(GroundCollision, SlidePositionAtRadiusTurnsInSteps)
{
    // The unit stands 4000 west of the destination and asks for a spot 3000 from it. Candidates
    // lie on that circle, turned from the straight one by 300, 600, ... up to the rotation; a
    // candidate is closed by blocking the pass squares around it. Angles are counterclockwise,
    // in arc-minutes.
    const int32_t b = m_pTerrain->GetBorder();
    const Point pos(b + 500, b + 3000), dest(b + 4500, b + 3000);
    const double kToRad = M_PI / 10800;
    constexpr int32_t kEither = 1, kNone = 2;
    auto candidate = [&](int32_t a) {
        return Point(dest.x + int32_t(std::lround(-3000 * std::cos(a * kToRad))),
                     dest.y + int32_t(std::lround(-3000 * std::sin(a * kToRad))));
    };
    auto setAround = [&](const Point& p, int v) {
        for (int32_t y = p.y - 25; y <= p.y + 25; y += 25)
            for (int32_t x = p.x - 25; x <= p.x + 25; x += 25)
                m_pTerrain->GetPassGrid(1)->Set((x - b) / 50, (y - b) / 50, v);
    };
    const struct
    {
        const char* name;
        int32_t nRotation;
        std::vector<int32_t> closed;
        int32_t nExpect; // the turn of the answer; kEither: 300 either way; kNone: no answer
    } cases[] = {
        {"the straight spot", 1000, {}, 0},
        {"the straight spot closed", 1000, {0}, kEither},
        {"one side of 300 closed", 1000, {0, 300}, -300},
        {"the other side closed", 1000, {0, -300}, 300},
        {"the last step is the rotation itself", 1100, {0, 300, -300, 600, -600, 900, -900, -1100}, 1100},
        {"900 is not enough", 900, {0, 300, -300, 600, -600, 900, -900}, kNone},
        {"rotation 1 tries the straight spot only", 1, {0}, kNone},
    };
    for (const auto& c : cases)
    {
        for (int32_t a : c.closed)
            setAround(candidate(a), 0);
        const std::string s = Run((std::string("local p = FindSlidePosAtDestRadius(point(") + std::to_string(pos.x) + ", " +
                                   std::to_string(pos.y) + "), point(" + std::to_string(dest.x) + ", " +
                                   std::to_string(dest.y) + "), 3000, " + std::to_string(c.nRotation) +
                                   ") if p then return p:x(), p:y() end")
                                      .c_str());
        for (int32_t a : c.closed)
            setAround(candidate(a), 1);
        if (c.nExpect == kNone)
        {
            EXPECT_EQ(s, "") << c.name;
            continue;
        }
        const size_t comma = s.find(',');
        if (comma == std::string::npos)
        {
            ADD_FAILURE() << c.name << ": no spot " << s;
            continue;
        }
        const double dx = std::stod(s.substr(0, comma)) - dest.x, dy = std::stod(s.substr(comma + 1)) - dest.y;
        EXPECT_NEAR(std::hypot(dx, dy), 3000, 2) << c.name;
        const double turn = std::atan2(-dy, -dx) / kToRad;
        if (c.nExpect == kEither)
            EXPECT_NEAR(std::fabs(turn), 300, 2) << c.name;
        else
            EXPECT_NEAR(turn, c.nExpect, 2) << c.name;
    }
    EXPECT_TRUE(TakeLuaErrors().empty());
}
