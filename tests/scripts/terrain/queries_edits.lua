-- Queries and edits on the flat 65 x 65 map at height 1000 (6400 x 6400 units).
-- Integers, not floats (a float would print as 100.0).
assert(tostring(guim) == "100" and tostring(guic) == "1")
assert(const.tsoSetIgnoreRestore == 0 and const.tsoSetNoRestore == 1 and const.tsoSetWithRestore == 2
	and const.tsoRestore == 3 and const.hsDefault == 0 and const.hsMin == 1 and const.hsMax == 2)
local W = terrain.GetMapWidth()
assert(W == 6400 and terrain.GetMapHeight() == 6400)
local w, h = terrain.GetMapSize()
assert(w == 6400 and h == 6400)
local hw, hh = terrain.HeightMapSize()
local tw, th = terrain.TypeMapSize()
assert(hw == 65 and hh == 65 and tw == 64 and th == 64)

-- Heights: x = map width is outside for GetHeight, and GetSurfaceHeight answers (0, 0) there.
terrain.SetHeight(0, 0, 1234)
assert(terrain.GetHeight(W, 100) == 0)
assert(terrain.GetSurfaceHeight(point(W, 100)) == 1234)
local mid = terrain.GetHeight(point(50, 0))
assert(mid > 1000 and mid < 1234)
assert(terrain.GetHeight(3000, 3000) == 1000)

-- Forms and reports (a lone number, a wrong optional, a wrong count).
local cases = {
	{ terrain.GetHeight, { 5 }, "Kesh::l_GetHeight: ", "0" },
	{ terrain.GetHeight, { point(1, 1), 5 }, "Kesh::l_GetHeight: ", "0" },
	{ terrain.GetSurfaceHeight, { 1, 2, 3 }, "Kesh::l_GetSurfaceHeight: ", "0" },
	{ terrain.GetAreaHeight, { point(1, 1) }, "Kesh::l_GetAreaHeight: ", "0" },
	{ terrain.GetTerrainSlope, { point(-1, 5) }, "Kesh::l_GetTerrainSlope: POINT_INSIDE_MAP", "0" },
	{ terrain.ClampPoint, { 5 }, "Kesh::l_ClampPoint: ", tostring(point(0, 0)) },
	{ terrain.IsPointInBounds, { point(5, 5), "x" }, "Kesh::l_IsPointInBounds: ", "false" },
	{ terrain.GetTerrainNormal, { point(5, 5), true }, "Kesh::l_GetTerrainNormal: ", tostring(point(0, 0, 4096)) },
	{ terrain.ScaleHeight, { 1, 0 }, "Kesh::l_ScaleHeight: div != 0", "" },
	{ terrain.ImportHeightMap, { NewXMGrid(65, 3), 0, 65536 }, "Kesh::l_ImportHeightMap: maxheight <= Kesh::Terrain::MAX_HEIGHT_SCALED", "nil" },
	{ terrain.SetHeight, { { dont_invalidate = true } }, 'Kesh::l_SetTerrainHeight: params.Get("height", nHeight)', "nil" },
	{ terrain.SetHeight, { { height = -1 } }, "Kesh::l_SetTerrainHeight: nHeight >= 0", "false" },
	{ terrain.SetTerrainType, { { type = -2 } }, "Kesh::l_SetTerrainType: nType >= 0", "nil" },
	{ terrain.SetTypes, { NewXMGrid(2, 1), {} }, "Kesh::l_SetTerrainTypes: vLevelToType.size() > 0", "nil" },
	{ terrain.GetIntersection, { point(1, 1) }, "Kesh::l_GetTerrainIntersection: ", "0" },
}
for i, c in ipairs(cases) do
	local r = table.pack(c[1](table.unpack(c[2])))
	for k = 1, r.n do r[k] = tostring(r[k]) end
	local got = table.concat(r, ",", 1, r.n)
	local e = TakeLuaErrors()
	assert(got == c[4], i .. ": " .. got)
	assert(#e == 1 and e[1]:find(c[3], 1, true), i .. ": " .. tostring(e[1]))
end
assert(terrain.GetHeight(0, 0) == 1234) -- ScaleHeight with div 0 changed nothing

-- Area heights: radius 0 has no samples; the whole map.
local a, lo, hi = terrain.GetAreaHeight(point(500, 500), 0)
assert(a == 0 and lo == 2147483647 and hi == 0)
a, lo, hi = terrain.GetAreaHeight()
assert(lo == 1000 and hi == 1234 and a == 1000)
-- A circle far wider than the map (its lattice starts on a sample column and row) holds every
-- sample and counts the points past the edges with the edge heights: it answers at once.
local ca, clo, chi = terrain.GetAreaHeight(point(0, 0), 1000000)
assert(clo == lo and chi == hi and ca >= lo and ca <= hi)

-- Normals and slope on flat ground; outside the map the normal is unscaled.
assert(terrain.GetTerrainNormal(point(3000, 3000), 100) == point(0, 0, 100))
assert(terrain.GetSurfaceNormal(3000, 3000) == point(0, 0, 4096))
assert(terrain.GetTerrainNormal(point(-5, 3000), 100) == point(0, 0, 4096))
assert(terrain.GetTerrainSlope(3000, 3000) == 0)
assert(not terrain.IsVerticalTerrain(3000, 3000))
terrain.SetHeightCircle(point(3200, 3200), 0, 400, 3000)
assert(terrain.GetTerrainSlope(point(3000, 3200)) > 0)

-- Bounds and clamping; a border larger than half the map: width - border - 1.
assert(terrain.IsPointInBounds(0, 0) and not terrain.IsPointInBounds(W, 0) and not terrain.IsPointInBounds(point(50, 50), 100))
assert(terrain.ClampPoint(point(-5, 9000, 7)) == point(0, W - 1, 7))
assert(terrain.ClampPoint(point(10, 10), 4000):x() == W - 4000 - 1)

-- Crossing: both above the ground, the nearer one at ground height; a tie gives the second.
assert(terrain.GetIntersection(point(100, 100, 1100), point(200, 100, 1500)) == point(100, 100, 1000))
assert(terrain.GetIntersection(point(100, 100, 1100), point(300, 100, 1100)) == point(300, 100, 1000))
local hit = terrain.GetIntersection(point(1000, 1000, 2000), point(1000, 2000, 0))
assert(hit:x() == 1000 and hit:y() > 1000 and hit:y() < 2000)

-- Types.
terrain.SetTerrainType(point(150, 150), 2)
assert(terrain.GetTerrainType(150, 150) == 2 and terrain.GetTerrainType(W, 0) == 0)
local all = terrain.GetAllTerrainTypes()
assert(#all == 2 and all[1] == 0 and all[2] == 2)
assert(terrain.GetTerrainsCount() == 4)
assert(terrain.SetTerrainType({ type = "Grass", dont_invalidate = true }) == nil)
assert(terrain.GetTerrainType(4000, 4000) == 2)
assert(terrain.SetTerrainType({ type = 1, apply_operation = "invalid", invalid_terrain_idx = 2 }) == true)
assert(terrain.GetTerrainType(4000, 4000) == 1)

-- Base heights: a tracked placement keeps the base; ClearHeightRestore makes the edit the base.
local g = NewXMGrid(2, 2, { 500, 500, 500, 500 })
terrain.SetHeightGrid({ height_grid = g, x = 1000, y = 1000, set_mode = const.tsoSetWithRestore, dont_invalidate = true })
assert(terrain.GetHeight(1000, 1000) == 500 and terrain.GetHeight(1000, 1000, true) == 1000)
terrain.RestoreHeight(box(900, 900, 1200, 1200), true)
assert(terrain.GetHeight(1000, 1000) == 1000)
terrain.SetHeightGrid({ height_grid = g, x = 1000, y = 1000, set_mode = const.tsoSetWithRestore, dont_invalidate = true })
terrain.ClearHeightRestore()
assert(terrain.GetHeight(point(1000, 1000), true) == 500)
-- tsoRestore writes as tsoSetNoRestore: the written value becomes the base.
terrain.SetHeightGrid({ height_grid = g, x = 1000, y = 1000, set_mode = const.tsoSetWithRestore, dont_invalidate = true })
terrain.SetHeightGrid({ height_grid = NewXMGrid(2, 2, { 700, 700, 700, 700 }), x = 1000, y = 1000, set_mode = const.tsoRestore })
assert(XorHeight(10, 10) == 0 and terrain.GetHeight(1000, 1000, true) == 700)

-- Whole-map edits.
terrain.ChangeHeight(0)
assert(terrain.GetHeight(5000, 5000) == 1000 and XorHeight(10, 10) == 0)
terrain.ChangeHeight(-2000)
assert(terrain.GetHeight(5000, 5000) == 0)
terrain.SetHeight({ height = 100 })
terrain.ScaleHeight(3, 2)
assert(terrain.GetHeight(3000, 3000) == 150)
terrain.SetHeight({ height = 7, apply_operation = "invalid", invalid_height = 150 })
assert(terrain.GetHeight(0, 0) == 7)

-- Smoothing and changing with circles far wider than the map cover all of it.
terrain.SetHeightCircle(point(3200, 3200), 0, 400, 3000)
local peak = terrain.GetHeight(3200, 3200)
terrain.SmoothHeightCircle(point(3200, 3200), 1000000)
-- Every sample lies within half a percent of the radius from the centre: all near the mean.
local sa, slo, shi = terrain.GetAreaHeight()
assert(terrain.GetHeight(3200, 3200) < peak and shi - slo <= 20 and sa >= slo and sa <= shi)
-- (The last sample row and column are never edited by the circles.)
terrain.ChangeHeightCircle(point(0, 0), 1000000, 1000000, 50)
local ma, mlo, mhi = terrain.GetAreaHeight(point(3200, 3200), 3000)
assert(mlo == mhi and mlo == ma and ma >= slo + 50)

-- Float grid import: 0.5 of 0..1001 rounds to 501; every import clears the history.
local half = {}
for i = 1, 65 * 65 do half[i] = 0.5 end
assert(terrain.ImportHeightMap(NewXMGrid(65, 3, half), 0, 1001) == true)
assert(terrain.GetHeight(6399, 6399) == 501 and XorHeight(3, 3) == 0)
local ok, err = terrain.ImportHeightMap(NewXMGrid(7, 3), 0, 10)
assert(ok == false and err == "Invalid Format")

-- Lines of random circles: steps 1 does nothing.
local before = Heights(0, 0, 64, 64)
terrain.SetHeightAndTypeInLine(point(1000, 1000), point(2000, 1000), 1, 200, 300, 3000, 3000, 3)
local after = Heights(0, 0, 64, 64)
for i = 1, #before do assert(before[i] == after[i]) end
terrain.SetHeightAndTypeInLine(point(1000, 1000), point(2000, 1000), 2, 200, 200, 3000, 3000, 3)
assert(terrain.GetHeight(1000, 1000) == 3000 and terrain.GetHeight(2000, 1000) == 3000)
assert(terrain.GetTerrainType(1000, 1000) == 3)

-- Type holes: one single-cell island is filled from its left neighbour.
terrain.SetTerrainType({ type = 0 })
terrain.SetTerrainType(point(2050, 2050), 3)
assert(terrain.FindAndFillTypeHoles() == true and terrain.GetTerrainType(2050, 2050) == 0)

-- Dithered types: the same seed gives the same map; type2 = -1 restores.
local grad = {}
for i = 1, 16 do grad[i] = i end
local function dither(seed)
	terrain.SetTerrainType({ type = 0 })
	assert(terrain.ImportTypeDithered({ grid = NewXMGrid(4, 3, grad), type1 = 1, type2 = 2, seed = seed }))
	local t = {}
	for y = 0, 63 do for x = 0, 63 do t[#t + 1] = terrain.GetTerrainType(x * 100, y * 100) end end
	return table.concat(t)
end
local d1, d2 = dither(7), dither(7)
assert(d1 == d2 and d1:find("1") and d1:find("2"))

-- Remaps.
terrain.SetTerrainType({ type = 1 })
terrain.RemapType({ [1] = 2 })
assert(terrain.GetTerrainType(10, 10) == 2)
terrain.RemapTerrain(0, 3)
terrain.ResetTerrains()
