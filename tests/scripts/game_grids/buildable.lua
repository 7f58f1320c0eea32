-- Buildable grids on the 6400-unit test map: cell heights, edges and borders, the ratio, the
-- nearest buildable hex, flood fills, world values and masks.
local assert = Check
local U = 60000

local function init(grid, extra)
	local p = {buildable_grid = grid, unbuildable_z = U, flat_threshold = 100}
	for k, v in pairs(extra or {}) do p[k] = v end
	assert(InitBuildableGrid(p) == true)
end
-- Axial q of an offset cell.
local function Q(c, r) return c - r // 2 end

-- Borders: a cell whose neighbour reaches the limit (x >= W - border + 1000, y >= H - border +
-- 1155) is eroded; one step inside the limit it stays.
SetHeights(1000)
local g = NewGrid(10, 10, 16)
for _, case in ipairs{{400, 6, 4, U}, {399, 6, 4, 1000}, {627, 3, 7, U}, {626, 3, 7, 1000}} do
	init(g, {map_border = case[1]})
	assert(g:get(case[2], case[3]) == case[4], "border " .. case[1] .. ": " .. g:get(case[2], case[3]))
end
-- The grid's own edge counts as unbuildable.
init(g, {map_border = 0})
assert(g:get(0, 4) == U and g:get(9, 9) == U and g:get(1, 4) == 1000)

-- Uneven ground everywhere but where it is flattened: a lone flat hex erodes, a 3 x 3 block
-- keeps only its centre.
PaintHeights(0, 0, 64, 64, 1000, 1300)
PaintHeights(23, 27, 37, 41, 1000)
init(g)
for r = 0, 9 do for c = 0, 9 do assert(g:get(c, r) == U, "lone " .. c .. "," .. r) end end
PaintHeights(15, 20, 49, 48, 1000)
init(g)
for r = 0, 9 do
	for c = 0, 9 do
		assert(g:get(c, r) == ((c == 3 and r == 4) and 1000 or U), "block " .. c .. "," .. r .. ": " .. g:get(c, r))
	end
end
-- A threshold of 0 leaves nothing with a sample.
SetHeights(1000)
init(g, {flat_threshold = 0})
assert(g:get(3, 4) == U)

-- Failures.
assert(InitBuildableGrid({unbuildable_z = 1}) == false)
Reported("Kesh::InitBuildableGrid", 'tParams.Get("buildable_grid", pGrid)')
assert(InitBuildableGrid({buildable_grid = g}) == false)
Reported("Kesh::InitBuildableGrid", 'tParams.Get("unbuildable_z", nUnbuildableZ)')
assert(WithoutMap(InitBuildableGrid, {buildable_grid = g, unbuildable_z = 1}) == false)
Reported("Kesh::InitBuildableGrid", "terrain")

-- Ratios: the rounded share of cells that differ from the value.
local r10 = NewGrid(10, 10, 32)
for i = 0, 24 do r10:set(i % 10, i // 10, 5) end
assert(BuildableGridRatio(r10, 5) == 75 and BuildableGridRatio(r10, 5, 1000) == 750)
local r3 = NewGrid(3, 1, 32)
r3:set(0, 0, 7) r3:set(1, 0, 7) r3:set(2, 0, 1)
assert(BuildableGridRatio(r3, 7) == 33)
r3:set(1, 0, 1)
assert(BuildableGridRatio(r3, 7) == 67)
assert(BuildableGridRatio(r3) == 0)
Reported("Kesh::BuildableGridRatio", "")

-- The nearest buildable hex: free start 0, a free neighbour of a blocked start 0, two steps 1.
local og, bg = NewGrid(10, 10, 32), NewGrid(10, 10, 16, U)
bg:set(5, 4, 1000)
local f = pack(HexGridFindBuildable(Q(5, 4), 4, og, bg, U))
assert(f.n == 3 and f[1] == Q(5, 4) and f[2] == 4 and f[3] == 0)
og:set(5, 4, 9)
bg:set(6, 4, 1000)
f = pack(HexGridFindBuildable(Q(5, 4), 4, og, bg, U))
assert(f[1] == Q(6, 4) and f[2] == 4 and f[3] == 0)
bg:set(6, 4, U) bg:set(7, 4, 1000)
f = pack(HexGridFindBuildable(Q(5, 4), 4, og, bg, U))
assert(f[1] == Q(7, 4) and f[3] == 1, tostring(f[3]))
-- A check naming the stop text rejects; outside: nothing.
assert(pack(HexGridFindBuildable(Q(5, 4), 4, og, bg, U, function(q, r) return "no" end, "no")).n == 0)
f = pack(HexGridFindBuildable(Q(5, 4), 4, og, bg, U, {continue_check = function(q, r) return nil end, max_depth = 3}))
assert(f[3] == 1)
assert(pack(HexGridFindBuildable(-50, 4, og, bg, U)).n == 0)
assert(HexGridFindBuildable(0, 0, og, NewGrid(9, 10, 16), U) == nil)
Reported("Kesh::HexGridFindBuildable", "pBGrid->m_width == pOGrid->m_width && pBGrid->m_height == pOGrid->m_height")

-- Flood fills: a false callback marks the start and its six neighbours and lists the start.
local fg = NewGrid(10, 10, 32)
local function marked(grid)
	local n = 0
	for r = 0, 9 do for c = 0, 9 do n = n + grid:get(c, r) end end
	return n
end
local l = HexGridFloodFill(fg, Q(5, 4), 4, const.hgfQueryList, function() return false end)
assert(#l == 1 and l[1] == EncodePoint(Q(5, 4), 4) and marked(fg) == 7)
assert(#HexGridFloodFill(fg, Q(5, 4), 4, const.hgfQueryList, function() return true end) == 0)
fg = NewGrid(10, 10, 32)
l = HexGridFloodFill(fg, Q(5, 4), 4, const.hgfQueryList | const.hgfRestoreVisited, function() return false end)
assert(#l == 1 and marked(fg) == 0)
-- Spreading everywhere reaches every cell once; edge cells meet the outside as marked.
local calls = 0
l = HexGridFloodFill(fg, 0, 0, const.hgfQueryList, function(q, r, extra) calls = calls + extra return true end, 1)
assert(#l == 100 and calls == 99 and marked(fg) == 100)
-- A script error ends the fill with no results and the marks in place.
fg = NewGrid(10, 10, 32)
assert(pack(HexGridFloodFill(fg, Q(5, 4), 4, const.hgfQueryList, function() raise("boom") end)).n == 0)
assert(#TakeLuaErrors() >= 1 and marked(fg) == 2)
assert(HexGridFloodFill(fg, 0, 0, 0) == nil)
Reported("Kesh::HexGridFloodFill", "")
-- A freed grid reads 0 everywhere and keeps no mark: nothing is visited (no endless walk).
fg = NewGrid(10, 10, 32)
fg:free()
calls = 0
l = HexGridFloodFill(fg, Q(5, 4), 4, const.hgfQueryList, function() calls = calls + 1 return true end)
assert(#l == 0 and calls == 0)
assert(HexGridFloodFill(fg, Q(5, 4), 4, 0, function() calls = calls + 1 return true end) == nil and calls == 0)

-- World values.
local w = pack(HexGridWorldValues(NewGrid(0, 0, 32)))
assert(next(w[1]) == nil and w[2] == 2147483647 and w[3] == -2147483648)
local wg = NewGrid(2, 2, 32)
wg:set(1, 1, 9) wg:set(0, 1, 4)
w = pack(HexGridWorldValues(wg, true))
assert(#w[1] == 4 and w[2] == 0 and w[3] == 9)
assert(w[1][4]:x() == 1500 and w[1][4]:y() == 866 and w[1][4]:z() == 9 and w[1][3]:x() == 500)
w = pack(HexGridWorldValues(wg))
assert(w[1][3] == 4 and w[1][1] == 0)

-- Masks.
local mg = HexGridMask(wg, 4)
assert(mg:get(0, 1) == 1 and mg:get(1, 1) == 0 and mg:get(0, 0) == 0)
local raster = grid(64, 16)
local bb = NewGrid(10, 10, 16, 5)
bb:set(3, 4, 6)
assert(MaskBuildableGrid(bb, raster, 6) == true)
local ones = 0
for y = 0, 63 do for x = 0, 63 do ones = ones + raster:get(x, y) end end
-- The hex centred on (3000, 3464) holds about 8660 square units / 100^2.
assert(ones >= 80 and ones <= 92 and raster:get(30, 35) == 1 and raster:get(10, 10) == 0, ones)
assert(MaskBuildableGrid(bb, raster) == false)
Reported("Kesh::MaskBuildableGrid", "")
