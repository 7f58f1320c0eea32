#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kesh/collision/colAttackZ.h"
#include "Kesh/objects/objFlags.h"
#include "collision/colQueryFixture.h"

using namespace Kesh;
using Tamb::Point;

namespace {

class AttackZTest : public col_test::CollisionWorldTest
{
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        ASSERT_EQ(Run(R"(
            function Show(a, b, o, ...)
                local s = a:x() .. "," .. a:y() .. "," .. a:z()
                if b then s = s .. " twice=" .. tostring(b == a or (b:x() == a:x() and b:y() == a:y() and b:z() == a:z())) end
                if o then s = s .. " hit" end
                return s
            end
        )"),
                  "");
    }
};

} // namespace

TEST_F(AttackZTest, ChoosesTheShotRaisedNearHalfTheReach)
{
    // Open flat ground at 1000, the attacker 50 above it.
    const struct
    {
        const char* name;
        std::vector<int32_t> walls; // x of walls across y 2500..3500
        bool boneSpot;
        const char* call;
        const char* want;
    } cases[] = {
        // Rises 1000, 500, 333, ... for distances 100 .. 1000; the one for 500 rises 200.
        {"open ground", {}, false, "ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, 150, 2700)", "2000,3000,1250"},
        {"turned a quarter", {}, false, "ChooseAttackZ(point(1000, 3000, 1050), 5400, 1000, 150, 2700)",
         "1000,4000,1250"},
        // A level pitch allows no rise: the sample at 100 gives the only raised shot, at rise 0.
        {"level pitch", {}, false, "ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, 150, 0)", "2000,3000,1050"},
        {"no reach", {}, false, "ChooseAttackZ(point(1000, 3000, 1050), 0, 0, 150, 2700)", "1000,3000,1050"},
        // Only the samples at 6100 .. 6300 lie on the 6400 map: the one for 300 rises 333.
        {"samples off the map", {}, false, "ChooseAttackZ(point(6000, 3000, 1050), 0, 1000, 150, 2700)",
         "7000,3000,1383"},
        // The wall meets the shot raised for 500 just beyond it (510 from the start).
        {"wall beyond the raising place", {1500}, false, "ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, 150, 2700)",
         "1500,3000,1150 twice=true hit"},
        // Shots raised for 300 and more meet it before their place and go; the one for 200 ends there.
        {"wall before the raising place", {1200}, false,
         "ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, 150, 2700)", "1200,3000,1150 twice=true hit"},
        // Aimed into the ground: every lowered shot meets it before its place but the level one.
        {"shots into the ground", {}, false, "ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, -150, 2700)",
         "2000,3000,1050"},
        // With no clearance each lowered shot meets the ground just at its place and stays; the
        // one for 500 ends there (the walkable marcher stops just short of 1500), on no object.
        {"ground at the raising place", {}, false, "ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, 0, 2700)",
         "1499,3000,1000 twice=true"},
        {"bone-spot wall", {1500}, true, "ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, 150, 2700)",
         "2000,3000,1250"},
    };
    for (const auto& c : cases)
    {
        std::vector<GameObject*> placed;
        for (int32_t x : c.walls)
        {
            GameObject* o = Put("Wall", Point(x, 3000, 1000));
            if (c.boneSpot)
                o->m_uGameFlags |= gofBoneSpotAttach;
            placed.push_back(o);
        }
        EXPECT_EQ(Run((std::string("return Show(") + c.call + ")").c_str()), c.want) << c.name;
        EXPECT_TRUE(TakeLuaErrors().empty()) << c.name;
        for (GameObject* o : placed)
            o->RemoveFromWorld(false, L);
    }
}

TEST_F(AttackZTest, TheHitObjectIsReturned)
{
    GameObject* wall = Put("Wall", Point(1500, 3000, 1000));
    SetGlobalObject("wall", wall);
    EXPECT_EQ(Run(R"(
        local a, b, o = ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, 150, 2700)
        return tostring(o == wall)
    )"),
              "true");
}

TEST_F(AttackZTest, BadArgumentsReportAndAnswerZero)
{
    for (const char* bad : {
             "ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, 150)",
             "ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, 150, 2700, 1)",
             "ChooseAttackZ({}, 0, 1000, 150, 2700)",
             "ChooseAttackZ(point(1000, 3000, 1050), 'east', 1000, 150, 2700)",
             "ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, 'high', 2700)",
             "ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, 150, 'up')",
             // Straight up or down would divide by a cosine of 0.
             "ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, 150, 5400)",
             "ChooseAttackZ(point(1000, 3000, 1050), 0, 1000, 150, -5400)",
         })
    {
        EXPECT_EQ(Run((std::string("return ") + bad).c_str()), "0") << bad;
        const std::vector<std::string> e = TakeLuaErrors();
        ASSERT_EQ(e.size(), 1u) << bad;
        EXPECT_NE(e[0].find("Kesh::l_ChooseAttackZ"), std::string::npos) << e[0];
    }
}

TEST(AttackZMaths, QuotientsBy4096RoundHalvesAwayFromZero)
{
    const struct
    {
        int64_t v, want;
    } cases[] = {{0, 0}, {2047, 0}, {2048, 1}, {-2047, 0}, {-2048, -1}, {6144, 2}, {-6144, -2}, {4096 * 5 + 2049, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(RoundDiv4096(c.v), c.want) << c.v;
}
