// Height placements passing over the columns whose source positions lie off the grid, and plain
// placements taking four cells at a time, give the heights, ranges and results of the visit of
// every covered cell one by one: random grids, angles, scales, positions about and past the map's
// edges, operations, masks and result grids.
#include <random>
#include <string>

#include "lua/lua.h"

#include "Kesh/terrain/luaTerrain.h"
#include "terrain/terrainScriptWorld.h"

namespace {

class TerrainPlacement : public terrain_test::TerrainScriptWorld
{
protected:
    void ExpectSameWithSwitch(bool& bSwitch, uint32_t nSeed, bool bExtreme);
};

// Place(params, bResult) from a fixed map: the placement's answers and every height (or the
// result grid's cells) as one text in the global Out.
const char s_szPlace[] = R"(
    local base = {}
    for i = 1, 65 * 65 do base[i] = 1000 + (i * 37) % 900 end
    function Place(p, bResult)
        terrain.SetHeightGrid({ height_grid = NewXMGrid(65, 2, base), scale = 0 })
        if bResult then
            p.height_result = NewXMGrid(65, 3)
        end
        local r = table.pack(terrain.SetHeightGrid(p))
        local out = {}
        for k = 1, r.n do out[#out + 1] = tostring(r[k]) end
        local cells = bResult and GridValues(p.height_result) or Heights(0, 0, 64, 64)
        for k = 1, #cells do out[#out + 1] = tostring(cells[k]) end
        Out = table.concat(out, " ")
    end
)";

// A random placement's call: sides of 2 to 41, Int16 or Float32 cells (with NaN now and then, and
// with bExtreme also infinities and values near and past the int32 range), any angle and scale,
// every operation, sometimes a mask, a soft clamp or a result grid.
std::string RandomPlacement(std::mt19937& rng, bool bExtreme)
{
    const int nSide = 2 + int(rng() % 40);
    const bool bFloat = bExtreme || rng() % 2;
    static const char* const aExtremes[] = {"'nan'", "1e39", "-1e39", "3e9", "-3e9", "2147483000", "-2147483000", "1e6"};
    std::string sValues = "{";
    for (int k = 0; k < nSide * nSide; ++k)
    {
        if (bExtreme && rng() % 10 == 0)
            sValues += std::string(aExtremes[rng() % 8]) + ",";
        else
            sValues += (bFloat && rng() % 50 == 0 ? std::string("'nan'") : std::to_string(int(rng() % 3000) - 500)) + ",";
    }
    sValues += "}";
    static const char* const aOps[] = {"", "+", "<", ">", "~"};
    const int nAngle = rng() % 4 == 0 ? int(rng() % 4) * 5400 : int(rng() % 43200) - 21600;
    const int nScale = rng() % 5 == 0 ? 100 : 20 + int(rng() % 300);
    std::string sParams = "{ height_grid = NewXMGrid(" + std::to_string(nSide) + ", " + (bFloat ? "3" : "2") + ", " +
                          sValues + "), x = " + std::to_string(int(rng() % 9000) - 1300) +
                          ", y = " + std::to_string(int(rng() % 9000) - 1300) + ", angle = " + std::to_string(nAngle) +
                          ", scale = " + std::to_string(nScale) + ", centered = " + (rng() % 2 ? "true" : "false") +
                          ", height_op = '" + aOps[rng() % 5] + "', height_offset = " + std::to_string(int(rng() % 200) - 100) +
                          ", calc_minmax = " + (rng() % 3 ? "true" : "false") +
                          ", height_min = " + std::to_string(rng() % 4 ? 0 : int(rng() % 3000)) +
                          ", height_max = " + std::to_string(rng() % 3 ? 0 : 1500);
    if (rng() % 4 == 0)
        sParams += ", mask_grid = NewXMGrid(" + std::to_string(nSide) + ", 1, " + sValues + "), mask_min = 0, mask_max = 900";
    if (rng() % 5 == 0)
        sParams += ", height_safe_margin = 50, smooth_clamp = true";
    sParams += " }";
    return "Place(" + sParams + ", " + (rng() % 6 == 0 ? "true" : "false") + ")";
}

// Random placements give the same answers and heights with a switch of the placement off and on.
void TerrainPlacement::ExpectSameWithSwitch(bool& bSwitch, uint32_t nSeed, bool bExtreme)
{
    std::mt19937 rng(nSeed);
    for (int nCase = 0; nCase < 120; ++nCase)
    {
        const std::string sCall = RandomPlacement(rng, bExtreme);
        std::string aOut[2];
        for (int k = 0; k < 2; ++k)
        {
            bSwitch = k == 1;
            ASSERT_EQ(Run(sCall.c_str()), "") << k << " " << sCall;
            lua_getglobal(L, "Out");
            aOut[k] = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
        }
        EXPECT_GT(aOut[0].size(), 65u * 65u) << sCall;
        ASSERT_EQ(aOut[1], aOut[0]) << sCall;
    }
    bSwitch = true;
}

TEST_F(TerrainPlacement, SkippedColumnsChangeNothing)
{
    ASSERT_EQ(Run(s_szPlace), "");
    ExpectSameWithSwitch(Kesh::g_bPlaceSkipsColumnsOffTheGrid, 17, false);
}

// Four cells at a time (Float32 sources, plain sets) against the cell by cell form, also with
// values that send a group back to it.
TEST_F(TerrainPlacement, WideStepsChangeNothing)
{
    ASSERT_EQ(Run(s_szPlace), "");
    ExpectSameWithSwitch(Kesh::g_bPlaceWideSteps, 23, false);
    ExpectSameWithSwitch(Kesh::g_bPlaceWideSteps, 29, true);
}

// A size of zero or below is refused with its condition for every kind of placement, and the
// map keeps its heights (a negative size once made the covered box run backwards and threw).
TEST_F(TerrainPlacement, SizesOfZeroOrBelowAreRefused)
{
    const struct
    {
        const char* szCall;
        const char* szReport;
    } aCases[] = {
        {"terrain.SetHeightGrid({ height_grid = NewXMGrid(8, 2), x = 100, y = 100, scale = -50 })", "nScale > 0"},
        {"terrain.SetHeightGrid({ height_grid = NewXMGrid(8, 2), x = 100, y = 100, scale = 0 })", "nScale != 0"},
        {"terrain.SetTypeGrid({ type_grid = NewXMGrid(8, 1), x = 100, y = 100, scale = -1 })", "nScale > 0"},
        {"terrain.SetPassGrid({ pass_grid = NewXMGrid(8, 1), x = 100, y = 100, scale = -200 })", "nScale > 0"},
    };
    for (const auto& c : aCases)
    {
        const std::string sScript = std::string(R"(
            TakeLuaErrors()
            local before = table.concat(Heights(0, 0, 64, 64), " ")
            local answer = )") + c.szCall + R"(
            local errors = TakeLuaErrors()
            local same = table.concat(Heights(0, 0, 64, 64), " ") == before
            Out = tostring(answer) .. "|" .. #errors .. "|" .. tostring(errors[1]) .. "|" .. tostring(same)
        )";
        ASSERT_EQ(Run(sScript.c_str()), "") << c.szCall;
        lua_getglobal(L, "Out");
        const std::string sOut = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        EXPECT_EQ(sOut.rfind("Invalid Parameter|1|", 0), 0u) << c.szCall << ": " << sOut;
        EXPECT_NE(sOut.find(c.szReport), std::string::npos) << c.szCall << ": " << sOut;
        EXPECT_EQ(sOut.substr(sOut.size() - 5), "|true") << c.szCall << ": " << sOut;
    }
}

} // namespace
