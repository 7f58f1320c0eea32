-- Grids as script values.

local function reports(n, text)
	local e = TakeLuaErrors()
	assert(#e == n, "expected " .. n .. " reports, got " .. #e .. ": " .. table.concat(e, " | "))
	if text then
		assert(e[1]:find(text, 1, true), e[1])
	end
end

-- A dense 8-bit grid keeps the low bits of its default in the cells.
local g = NewGrid(10, 10, 8, 300)
assert(g:get(3, 3) == 44 and g:get_default() == 300 and g:max_value() == 255)
local w, h = g:size()
assert(w == 10 and h == 10)
assert(g:get(-1, 0) == 300 and g:get(100, 0) == 300)

-- The tiled constructor honours its default.
local t = NewHierarchicalGrid(256, 256, 128, 8, 5)
assert(t:get(0, 0) == 5 and t:get(255, 255) == 5 and t:get_default() == 5)

-- Classes scripts cannot create.
assert(NewGrid(4, 4, 2) == nil)
reports(1, "Kesh::l_GridNew: pGrid")
assert(NewHierarchicalGrid(64, 64, 64, 1) == nil)
reports(1, "Kesh::l_GridNewHierarchical: pGrid")
assert(NewHierarchicalGrid(64, 64, 16, 1) == nil)
reports(1, "pGrid")

-- Coordinates are floored.
local d = NewGrid(4, 4, 32)
d:set(1, 2, 7)
assert(d:get(1.7, 2.2) == 7)
assert(d:get(-0.5, 0) == 0)
d:set(0, 0, 0xFFFFFFFF)
assert(d:get(0, 0) == 4294967295)
d:set_default(9)
assert(d:get(-1, -1) == 9)
d:clear(3)
assert(d:get(1, 2) == 3 and d:get(3, 3) == 3)
d:clear()
assert(d:get(1, 2) == 0)

-- Argument counts.
assert(d:get(1) == nil)
reports(1, "Kesh::l_GridGet")
assert(d:get(1, 2, 3) == nil)
reports(1, "Kesh::l_GridGet")
assert(d:set(1, 2, "x") == nil)
reports(1, "Kesh::l_GridSet")
assert(g.get(point(1, 1), 1, 1) == nil)
reports(1, "Kesh::l_GridGet")

-- Free keeps the size; reads give the default until a resize.
d:free()
w, h = d:size()
assert(w == 4 and h == 4 and d:get(1, 1) == 9)
d:resize(8, 2, 4)
assert(d:get(7, 1) == 4 and select(1, d:size()) == 8)
d:resize(-5, -5)
assert(select(1, d:size()) == 0 and d:get(0, 0) == d:get_default())

-- Every creatable class reads back what it was given.
for _, c in ipairs({ { 1, 1 }, { 1, 8 }, { 1, 16 }, { 1, 32 }, { 16, 8 }, { 16, 16 }, { 16, 32 },
	{ 128, 1 }, { 128, 8 }, { 128, 16 }, { 128, 32 } }) do
	local gg = NewHierarchicalGrid(300, 200, c[1], c[2])
	gg:set(299, 199, 1)
	gg:set(5, 7, 1)
	assert(gg:get(299, 199) == 1 and gg:get(5, 7) == 1 and gg:get(6, 7) == 0, c[1] .. "/" .. c[2])
	assert(gg:max_value() == (c[2] == 32 and 4294967295 or (1 << c[2]) - 1))
end
