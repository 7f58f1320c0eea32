-- Passability functions on the flat map (128 x 128 pass cells of 50 units, no border).
terrain.RebuildPassability()
local pw, ph = terrain.PassMapSize()
assert(pw == 128 and ph == 128 and terrain.PassTileSize() == 50 and terrain.RoadTileSize() == 50)

-- Forced cells as seen through GetPassGrid (bit 1 = force-impassable).
local function Forced()
	return GridValues(terrain.GetPassGrid({ passable_bit = 0, forced_impassable_bit = 1 }))
end
local function IsForced(f, x, y) return f[y * pw + x + 1] == 1 end

-- Every second value of every second row of a grid of twice the side.
local g = NewXMGrid(256, 1)
local v = GridValues(g)
v[(2 * 5) * 256 + 2 * 5 + 1] = 1 -- pass cell (5, 5)
v[(2 * 7) * 256 + 2 * 7 + 2] = 1 -- an odd column: never read
v[(2 * 9) * 256 + 2 * 9 + 1] = 3 -- the ignored level
g = NewXMGrid(256, 1, v)
assert(terrain.SetPassability(g, { [1] = false, [3] = false }, 3) == nil)
local f = Forced()
assert(IsForced(f, 5, 5) and not IsForced(f, 7, 7) and not IsForced(f, 9, 9))

-- Pockets fenced with forced cells: 3 x 3 = 9 cells and 5 x 5 = 25 cells.
local fence = {}
local function Frame(x0, y0, x1, y1)
	for y = y0, y1 do for x = x0, x1 do
		if x == x0 or x == x1 or y == y0 or y == y1 then fence[y * pw + x + 1] = 1 end
	end end
end
Frame(19, 19, 23, 23)
Frame(39, 39, 45, 45)
-- Without a rebuild: the hole map reads the override grids itself (a rebuild would remove the
-- small pockets from the pass grid).
terrain.SetPassability(NewXMGrid(128, 1, fence), { [1] = false })
local found = terrain.FindAndFillPassabilityHoles(10, 100)
assert(#found == 1 and found[1] == point(40 * 50 + 25, 40 * 50 + 25), #found)
f = Forced()
assert(IsForced(f, 21, 21) and IsForced(f, 20, 20) and not IsForced(f, 42, 42))
assert(#terrain.FindAndFillPassabilityHoles(0, 0) == 0)
-- A hole filled by its point.
terrain.FillPassabilityHole(point(42 * 50, 42 * 50))
assert(IsForced(Forced(), 42, 42))
terrain.RebuildPassability()

-- Walks: a line through a blocked cell stops at its centre; a point to itself tests one cell.
local free, at = terrain.LinePassable(point(1000, 525), point(3000, 525))
assert(free == true and at == nil)
free, at = terrain.LinePassable(point(900, 2025), point(3000, 2025))
assert(free == false and at == point(39 * 50 + 25, 2025), tostring(free) .. tostring(at))
assert(terrain.LinePassable(point(500, 500), point(500, 500)))
assert(not terrain.LinePassable(point(1010, 1010), point(1010, 1010)))
assert(terrain.ParallelogramPassable(point(500, 500), point(300, 0), point(0, 300)))
free, at = terrain.ParallelogramPassable(point(900, 900), point(300, 0), point(0, 300))
assert(free == false and at:x() >= 950 and at:y() >= 950)
local s = { point(500, 500), point(600, 500), point(700, 500), point(800, 500) }
assert(terrain.SplinePassable(s) and terrain.SplinePassable(s, 1))
assert(terrain.SplinePassable({ point(900, 1025), point(1500, 1025), point(2000, 1025), point(3000, 2025) }, 20) == false)
for _, c in ipairs({ { s[1], s[2], s[3] }, { s, "x" }, { s, 5, 1 }, { s, 5, true, 999 } }) do
	assert(terrain.SplinePassable(table.unpack(c)) == false)
	local e = TakeLuaErrors()
	assert(#e == 1 and e[1]:find("Kesh::l_SplinePassable: ", 1, true))
end
assert(terrain.LinePassable(s[1], s[2], 300) == false and #TakeLuaErrors() == 1)

-- Point tests.
assert(terrain.IsPassable(500, 500) and terrain.IsPassable(point(500, 500), "x"))
assert(not terrain.IsPassable(20 * 50 + 10, 20 * 50 + 10) and not terrain.IsPassable(-10, 10))
assert(select("#", terrain.IsSCell(point(-10, 10))) == 0)
assert(type(terrain.IsSCell(1000, 1000)) == "boolean")
assert(terrain.IsRoad(point(1000, 1000)) == false)
assert(terrain.IsPassable(5) == false and #TakeLuaErrors() == 1)

-- Forced box: set, then cleared.
terrain.SetForcedImpassableBox(box(3000, 3000, 3200, 3200), true)
assert(IsForced(Forced(), 61, 61))
terrain.SetForcedImpassableBox(3000, 3000, 3200, 3200)
assert(not IsForced(Forced(), 61, 61))

-- Counters and hashes move with the grids.
local id, hash, all = terrain.GetPassId(), terrain.HashPassability(), terrain.HashGrids()
terrain.SetForcedImpassableBox(box(5000, 5000, 5500, 5500), true)
terrain.RebuildPassability()
assert(terrain.GetPassId() ~= id)
-- Both pass grids change alike; their hashes must not cancel. Heights count in HashGrids.
assert(terrain.HashPassability() ~= hash and terrain.HashPassability() ~= 0)
all = terrain.HashGrids()
terrain.SetHeight(point(3000, 3000), 5)
assert(terrain.HashGrids() ~= all)
terrain.UpdateTerrainDebugDraw()
terrain.CreateImpassableGuardingArea()
assert(not terrain.IsPassable(10, 10))
