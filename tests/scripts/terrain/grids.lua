-- Grid exchange and placement on the flat map at height 1000 (65 x 65 samples, 64 x 64 types).

-- Heights: the box (0, 0)-(250, 100) is a 2 x 2 grid whose second row lies outside the box.
terrain.SetHeight(100, 0, 1100)
local g = terrain.GetHeightGrid({ bbox = box(0, 0, 250, 100), invalid_height = -7, bits = 16 })
local v = GridValues(g)
assert(#v == 4 and v[1] == 1000 and v[2] == 1100 and v[3] == -7 and v[4] == -7)
-- Whole map with an offset; a given grid of the wrong side fails.
v = GridValues(terrain.GetHeightGrid({ offset = 5 }))
assert(#v == 65 * 65 and v[1] == 1005 and v[2] == 1105)
assert(terrain.GetHeightGrid({ grid = NewXMGrid(3, 3) }) == false)
local e = TakeLuaErrors()
assert(#e == 1 and e[1]:find("Kesh::lua_GridHeight: !grid || grid->m_nSize == size", 1, true))
-- Grid form with a step; Int8 is refused; an overflowing value is caught.
local g2 = NewXMGrid(2, 3)
assert(terrain.GetHeightGrid(g2, 100) == true and GridValues(g2)[2] == 1100)
assert(terrain.GetHeightGrid(NewXMGrid(2, 1)) == false and #TakeLuaErrors() == 1)
assert(terrain.GetHeightGrid({ bbox = box(0, 0, 200, 200), bits = 8, check_overflow = true }) == nil)
assert(TakeLuaErrors()[1]:find("grid->GetIntAt(go) == nHeight", 1, true))
-- A box too large for a grid is reported, not made.
assert(terrain.GetHeightGrid({ bbox = box(-2000000000, 0, 2000000000, 10) }) == nil and #TakeLuaErrors() == 1)

-- Types: the invalid index equal to the invalid type is ignored; the list of values.
terrain.SetTerrainType(point(150, 50), 2)
local t, list = terrain.GetTypeGrid({ bbox = box(0, 0, 300, 300), invalid_terrain_idx = 2, invalid_type = 2, idx_list = true })
v = GridValues(t)
assert(#v == 9 and v[2] == 2 and v[1] == 0 and #list == 2 and list[1] == 0 and list[2] == 2)
t = terrain.GetTypeGrid({ bbox = box(0, 0, 300, 300), invalid_terrain_idx = 2, invalid_type = 9 })
assert(GridValues(t)[2] == 9)
assert(terrain.GetTypeGrid(NewXMGrid(2, 1), 0) == false and TakeLuaErrors()[1]:find("step > 0", 1, true))

-- Passability: a circle of radius 100 without border has side 4.
local p = terrain.GetPassGrid({ radius = 100, center = point(3200, 3200) })
v = GridValues(p)
assert(#v == 16 and v[6] == 1 and v[1] == 0)
assert(#GridValues(terrain.GetPassGrid({ bbox = box(1000, 1000, 1200, 1100), border = 1 })) == 36)
local pg = NewXMGrid(2, 1, { 5, 5, 5, 5 })
assert(terrain.GetPassGrid(pg, 1, 0) == true and GridValues(pg)[1] == 0) -- (0, 0) is in the guard ring

-- Placement wholly outside: nil, nil and nothing changes.
local src = NewXMGrid(2, 2, { 3000, 3000, 3000, 3000 })
local r1, r2 = terrain.SetHeightGrid({ height_grid = src, x = -5000, y = -5000 })
assert(r1 == nil and r2 == nil)
-- override_height 0 with "+": cells at 0 take the source, the others add it.
terrain.SetHeight(1000, 1000, 0)
local a, b, lo, hi = terrain.SetHeightGrid({ height_grid = NewXMGrid(2, 2, { 40, 40, 40, 40 }), x = 1000, y = 1000,
	height_op = "+", override_height = 0, calc_minmax = true })
assert(a == nil and b:minx() == 900 and terrain.GetHeight(1000, 1000) == 40 and terrain.GetHeight(1100, 1000) == 1040)
assert(lo == 40 and hi == 1040)
-- Scale 0 outside the whole-map copy is refused; the whole-map copy takes it.
assert(terrain.SetHeightGrid({ height_grid = src, scale = 0, x = 100 }) == "Invalid Parameter" and #TakeLuaErrors() == 1)
local whole = {}
for i = 1, 65 * 65 do whole[i] = 200 end
assert(select(2, terrain.SetHeightGrid({ height_grid = NewXMGrid(65, 2, whole), scale = 0, height_offset = 5 })) ~= nil)
assert(terrain.GetHeight(6399, 6399) == 205)
-- Float sources saturate; NaN reads as 0.
terrain.SetHeightGrid({ height_grid = NewXMGrid(2, 3, { "nan", 1e30, -1e30, 7 }), x = 2000, y = 2000, height_max = 60000 })
assert(terrain.GetHeight(2000, 2000) == 0 and terrain.GetHeight(2100, 2000) == 60000 and terrain.GetHeight(2000, 2100) == 0)
-- Rotated and scaled placements: the terrain (a short path for the inner cells) and a result
-- grid (every cell by the general rule) get the same values, clamped as the terrain clamps.
local flat = {}
for i = 1, 65 * 65 do flat[i] = 1000 end
local vals = {}
for i = 1, 20 * 20 do vals[i] = 500 + (i * 37) % 900 + (i % 7) * 0.75 end
vals[45], vals[230] = 1e30, "nan"
for _, packing in ipairs({ 3, 2 }) do
	local srcGrid = NewXMGrid(20, packing, vals)
	for _, c in ipairs({ { 0, 100 }, { 1200, 90, true }, { -2500, 137 }, { 5400, 50, true }, { 10877, 100 },
		{ 700, 233, true }, { 20000, 71 } }) do
		terrain.SetHeightGrid({ height_grid = NewXMGrid(65, 2, flat), scale = 0 })
		local res = NewXMGrid(65, 3, flat)
		local params = { height_grid = srcGrid, x = 3230, y = 3170, angle = c[1], scale = c[2], centered = c[3],
			height_op = "~", dont_invalidate = true }
		terrain.SetHeightGrid(params)
		params.height_result = res
		terrain.SetHeightGrid(params)
		local a, b = Heights(0, 0, 64, 64), GridValues(res)
		for k = 1, #a do
			local want = b[k] < 0 and 0 or b[k] > 65535 and 65535 or b[k]
			assert(a[k] == want, packing .. " " .. c[1] .. " cell " .. k)
		end
	end
end
terrain.SetHeightGrid({ height_grid = NewXMGrid(65, 2, flat), scale = 0 })
-- Wrong arguments.
assert(terrain.SetHeightGrid() == "Invalid Parameter" and #TakeLuaErrors() == 1)
assert(terrain.SetHeightGrid({ height_grid = point(1, 1) }) == "Invalid Parameter")
assert(TakeLuaErrors()[1]:find('Kesh::AsyncSetHeightGrid::ReadParams: params.Get("height_grid", grid)', 1, true))
assert(async.AsyncSetHeightGrid() == "Invalid Parameter" and #TakeLuaErrors() == 1)

-- Types: the same dither seed gives the same map; a value equal to "invalid_type" is skipped.
local tsrc, mask = {}, {}
for i = 1, 64 * 64 do tsrc[i] = 1; mask[i] = i % 64 end
local function Dithered(seed)
	terrain.SetTerrainType({ type = 0 })
	terrain.SetTypeGrid({ type_grid = NewXMGrid(64, 1, tsrc), mask_grid = NewXMGrid(64, 1, mask), mask_max = 64, dither_seed = seed, x = 0, y = 0 })
	return table.concat(GridValues(terrain.GetTypeGrid()))
end
local d = Dithered(11)
assert(d == Dithered(11) and d:find("0") and d:find("1"))
terrain.SetTerrainType({ type = 3 })
terrain.SetTypeGrid({ type_grid = NewXMGrid(4, 1, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }), invalid_type = 1, x = 0, y = 0 })
assert(terrain.GetTerrainType(50, 50) == 3)
local none = table.pack(terrain.SetTypeGrid({ type_grid = NewXMGrid(4, 1), x = -90000, y = 0 }))
assert(none.n == 0)
-- The synchronous "async" form answers at once.
local n1, bx = async.AsyncSetTypeGrid(nil, { type_grid = NewXMGrid(4, 1, { 2, 2, 2, 2 }), x = 1000, y = 1000 })
assert(n1 == nil and bx and terrain.GetTerrainType(1050, 1050) == 2)

-- Passes only add forced cells.
local ps = {}
for i = 1, 16 do ps[i] = 2 end
local before = terrain.GetPassId()
assert(select(2, terrain.SetPassGrid({ pass_grid = NewXMGrid(4, 1, ps), x = 2000, y = 2000, forced_impassable_bit = 2 })))
local f = GridValues(terrain.GetPassGrid({ passable_bit = 0, forced_impassable_bit = 1 }))
assert(f[41 * 128 + 41 + 1] == 1 and terrain.GetPassId() ~= before)
