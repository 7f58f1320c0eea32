// The mark grids: GridMarkBox's rectangles, neighbourhood and occupancy answers without a map;
// GridGetMark and GridGetMarks with and without one; IntersectObjWithBBoxList against an object
// with collision triangles.
#include <gtest/gtest.h>

#include <string>

#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/terrain/geTerrain.h"
#include "collision/colQueryFixture.h"
#include "lua/lua.h"
#include "luaStateFixture.h"

namespace {

// Runs the mark grid functions from Lua scripts, first on a bare script state and then in a
// collision world with a terrain. Each fixture loads these helpers as globals, and a failed check
// raises with a traceback, so the script's result is no longer the empty string the tests compare
// with. Refused calls are matched through TakeLuaErrors: reported wants exactly one message, so it
// has to follow each refused call before the next one adds another. pack keeps the result count,
// which tells a returned nil (n is 1) from no result at all (n is 0).
const char kHelpers[] = R"(
function check(c, m) if not c then raise(debug.traceback(tostring(m or "check failed"), 2)) end return c end
function reported(name, condition)
	local e = TakeLuaErrors()
	check(#e == 1, "expected one report of " .. name .. ", got " .. #e .. ": " .. table.concat(e, " | "))
	-- An empty condition: the reporter names the arguments it refused.
	check(e[1]:find(name .. ": " .. (condition ~= "" and condition .. "\n" or "refused its arguments ("), 1, true), e[1])
end
function quiet() local e = TakeLuaErrors() check(#e == 0, table.concat(e, " | ")) end
function pack(...) return { n = select("#", ...), ... } end
function same(t, ...) local u = pack(...) if t.n ~= u.n then return false end for i = 1, t.n do if t[i] ~= u[i] then return false end end return true end
)";

// State without a terrain, enough for GridMarkBox and for the refusals of the functions that need
// one.
class GridMarks : public LuaStateTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs before anything is registered on the inherited L. The helpers only
        // define functions, and these look up TakeLuaErrors when called.
        LuaStateTest::SetUp();
        kesh_test::RegisterTakeLuaErrors(L, m_Log);
        Kesh::RegisterGridMarkLua(L);
        Kesh::RegisterXMGridLua(L);
        ASSERT_EQ(Run(kHelpers), "");
    }
};

TEST_F(GridMarks, MarkBoxRectanglesNeighboursAndOccupancy)
{
    // Far edges are exclusive: with tile 100, x 0..250 takes columns 0 to 2 and y 0..100 only row
    // 0. A refusal returns false and a reason: 1 outside the grid (1001 needs an eleventh column),
    // 2 a forbidden neighbour, 3 an occupied cell, the last two followed by the mark found. Box
    // 300..500 by 300..400 covers columns 3 and 4 of row 3, so a margin of 100 searches columns 2
    // to 5 and rows 2 to 4, corners included. In the large case the left edge is 5 * 1000000000 -
    // 1073741824 = 3926258176, column 3, already past 32 signed bits.
    EXPECT_EQ(Run(R"lua(
        local MarkBox = "Kesh::lua_GridMarkBox"
        local g = grid(10, 16)
        check(GridMarkBox(g, 5, box(0, 0, 250, 100), 100) == true)
        check(g:get(0, 0) == 5 and g:get(2, 0) == 5 and g:get(3, 0) == 0 and g:get(0, 1) == 0)
        check(same(pack(GridMarkBox(g, 6, box(0, 0, 250, 100), 100)), false, 3, 5))
        -- Centred: (-100, -100)-(100, 100) covers columns and rows 4 and 5.
        local c = grid(10, 16)
        check(GridMarkBox(c, 9, box(-100, -100, 100, 100), 100, true) == true)
        local cells = {}
        for i = 0, 99 do if c:get(i % 10, i // 10) ~= 0 then cells[#cells + 1] = (i % 10) .. ":" .. (i // 10) end end
        check(table.concat(cells, " ") == "4:4 5:4 4:5 5:5", table.concat(cells, " "))
        check(same(pack(GridMarkBox(grid(10, 16), 1, box(0, 0, 1001, 100), 100)), false, 1))
        -- Neighbours within 100: 7 allowed, 8 not, on every side of the box.
        local n = grid(10, 16)
        n:set(5, 4, 7)
        check(GridMarkBox(n, 2, box(300, 300, 500, 400), 100, false, 100, { [7] = true }) == true)
        for _, at in ipairs({ { 5, 3 }, { 3, 4 }, { 4, 2 }, { 2, 2 } }) do
            local m = grid(10, 16)
            m:set(at[1], at[2], 8)
            check(same(pack(GridMarkBox(m, 2, box(300, 300, 500, 400), 100, false, 100, { [7] = true })), false, 2, 8))
            check(m:get(3, 3) == 0)
        end
        -- An empty allowed table runs no neighbourhood check.
        local e = grid(10, 16)
        e:set(5, 4, 8)
        check(GridMarkBox(e, 2, box(300, 300, 500, 400), 100, false, 100, {}) == true)
        quiet()
        check(GridMarkBox(g, 40000, box(0, 0, 10, 10)) == false)
        reported(MarkBox, "FitsInBits<16>(nMark)")
        check(GridMarkBox(grid(4, 8), 1, box(0, 0, 1, 1)) == false)
        reported(MarkBox, "gGrid->m_packing == Tamb::Int16")
        check(GridMarkBox(g, 1, box(0, 0, 1, 1), 0) == false)
        reported(MarkBox, "nTileSize > 0")
        check(GridMarkBox(g, 1, box(0, 0, 1, 1), "x") == false)
        reported(MarkBox, "")
        -- Boxes at +-2^30 with a large tile: the centred rectangle is formed in 64 bits.
        local big = grid(10, 16)
        check(GridMarkBox(big, 1, box(-1073741824, -1073741824, 1073741824, 1073741824), 1000000000, true) == true)
        check(big:get(3, 3) == 1 and big:get(6, 6) == 1 and big:get(2, 2) == 0 and big:get(7, 7) == 0)
        local w = grid(4, 16)
        check(GridMarkBox(w, 3, box(-1073741824, -1073741824, 1073741823, 1073741823), 1073741824, true) == true)
        check(w:get(0, 0) == 0 and w:get(1, 1) == 3 and w:get(2, 2) == 3 and w:get(3, 3) == 0)
        quiet()
    )lua"),
              "");
}

TEST_F(GridMarks, ReadsWithoutAMapAndWrongObjects)
{
    // The reports show the order of the checks: a nil point is refused as an argument, and the
    // 8-bit grid is reported for its packing although no terrain exists either. The fallback
    // results differ too: GridGetMark gives 0, GridGetMarks nil, and IntersectObjWithBBoxList no
    // value.
    EXPECT_EQ(Run(R"(
        local GetMark, GetMarks, List = "Kesh::lua_GridGetMark", "Kesh::lua_GridGetMarks", "Kesh::lua_IntersectObjWithBBoxList"
        local g = grid(8, 16)
        check(GridGetMark(g, point(10, 10)) == 0)
        reported(GetMark, "pTerrain")
        check(GridGetMarks(g, box(0, 0, 10, 10)) == nil)
        reported(GetMarks, "pTerrain")
        check(GridGetMark(g, nil) == 0)
        reported(GetMark, "")
        check(GridGetMark(g, false) == 0)
        reported(GetMark, "")
        check(GridGetMarks(g, nil) == nil)
        reported(GetMarks, "")
        check(GridGetMark(grid(8, 8), 1, 1) == 0)
        reported(GetMark, "gGrid->m_packing == Tamb::Int16")
        check(pack(IntersectObjWithBBoxList(nil, {})).n == 0)
        reported(List, "")
    )"),
              "");
}

// The same registrations and helpers on top of the collision world, whose script state can also
// hold placed objects.
class GridMarksWorld : public col_test::CollisionWorldTest
{
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        kesh_test::RegisterTakeLuaErrors(L, m_Log);
        Kesh::RegisterGridMarkLua(L);
        Kesh::RegisterXMGridLua(L);
        ASSERT_EQ(Run(kHelpers), "");
    }
};

// Integer division can make cell slightly short, so 20 * cell may scale to just under 20; rounding
// still finds cell 20 where truncation would give 19. GridGetMarks leaves out negative marks and
// returns nothing when no others are found; with the flag it answers true instead of a table. The
// crate at (3000, 3000, 1000) puts the ramp at z 1000..1100 over y 2900..3000, which meets the
// touching box, but at 1300..1400 over y 3200..3300, above the box that ends at 1100. The result
// is the 1-based index of the box hit.
TEST_F(GridMarksWorld, MarksOverTheMapAndBoxesAgainstSurfaces)
{
    // The crate's triangles span x -200..200, y -100..300, z 0..400 around it.
    SetGlobalObject("crate", Put("Crate", Tamb::Point(3000, 3000, 1000)));
    // Stops the test before the width is read through this pointer. The script derives its
    // coordinates from W, so they follow the map's size.
    ASSERT_NE(Kesh::GetCurrentTerrain(), nullptr);
    lua_pushinteger(L, Kesh::GetCurrentTerrain()->GetMapWidth());
    lua_setglobal(L, "W");
    EXPECT_EQ(Run(R"lua(
        local w = W
        check(w > 0)
        local g = grid(64, 16)
        local cell = w // 64
        -- The cell under a point rounds x * side / width half away from zero.
        g:set(10, 20, 4)
        check(GridGetMark(g, point(10 * cell, 20 * cell)) == 4 and GridGetMark(g, 10 * cell, 20 * cell) == 4)
        check(GridGetMark(g, point(-w, 0)) == 0)
        g:set(40, 40, -3)
        check(pack(GridGetMarks(g, box(39 * cell, 39 * cell, 41 * cell, 41 * cell))).n == 0)
        g:set(41, 40, 9)
        local t = GridGetMarks(g, box(38 * cell, 38 * cell, 41 * cell, 41 * cell))
        check(t[9] == true and t[-3] == nil and t[4] == nil)
        check(GridGetMarks(g, 0, 0, w, w, true) == true)
        check(GridGetMarks(g, box(0, 0, w, w), true) == true)
        quiet()

        local List = "Kesh::lua_IntersectObjWithBBoxList"
        -- The ramp z = y + 100 (object units) meets a 3D box low at its front edge; a 2D box
        -- reaches every height.
        local far, touching = box(0, 0, 100, 100), box(2950, 2900, 1000, 3050, 3000, 1100)
        check(IntersectObjWithBBoxList(crate, { far, box(3190, 2800, 3300, 3400) }) == 2)
        check(IntersectObjWithBBoxList(crate, { far, touching }) == 2)
        check(pack(IntersectObjWithBBoxList(crate, { box(2950, 3200, 1000, 3050, 3300, 1100) })).n == 0)
        check(pack(IntersectObjWithBBoxList(crate, { far })).n == 0)
        check(pack(IntersectObjWithBBoxList(crate, {})).n == 0)
        check(IntersectObjWithBBoxList(crate, { far, 5 }) == nil)
        reported(List, "tbBBox.Get(b, bbox)")
    )lua"),
              "");
}

} // namespace
