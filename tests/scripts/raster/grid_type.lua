-- The grid type: creation, the argument, scale and failure conventions, references, cell access.

-- Stops the script at the first failure (assert only reports).
local function check(c, m)
	if not c then
		raise(debug.traceback(tostring(m or "check failed"), 2))
	end
	return c
end

-- Exactly one report, of that function and condition (the empty condition for a failed read).
local function reported(name, condition)
	local e = TakeLuaErrors()
	check(#e == 1, "expected one report of " .. name .. ", got " .. #e .. ": " .. table.concat(e, " | "))
	-- An empty condition: the reporter names the arguments it refused.
	local text = name .. ": " .. (condition ~= "" and condition .. "\n" or "refused its arguments (")
	check(e[1]:find(text, 1, true), "expected '" .. text .. "' in " .. e[1])
end
local function quiet()
	local e = TakeLuaErrors()
	check(#e == 0, table.concat(e, " | "))
end

-- The constants.
check(const.GridScale == 100 and const.PerlinAbs == 1 and const.PerlinAlt == 2 and const.PerlinCen == 4
	and const.PerlinInt == 8)
check(tostring(const.GridScale) == "100")

-- Creation by bits: 32 (the default) Float32, 16 Int16, 8 Int8, any other power of two UInt1.
for _, c in ipairs({ { nil, 32 }, { 32, 32 }, { 16, 16 }, { 8, 8 }, { 4, 1 }, { 0, 1 }, { 1, 1 }, { 64, 1 } }) do
	local g = c[1] and grid(10, c[1]) or grid(10)
	check(IsGrid(g) and g:size() == 10 and g:packing() == c[2], tostring(c[1]))
	check(g:get(9, 9) == 0)
end
check(grid(2.9):size() == 2) -- floored
check(grid(10, 12) == nil)
reported("Kesh::lua_GridCreate", "IsPowerOf2(bitsPerElement)")
check(grid("10") == nil)
reported("Kesh::lua_GridCreate", "")
check(grid() == nil)
reported("Kesh::lua_GridCreate", "")
check(grid(10, "8") == nil)
reported("Kesh::lua_GridCreate", "")
-- Sides no grid can have are refused, not allocated.
for _, side in ipairs({ -5, -1, 16385, 2147483647, -2147483648 }) do
	check(grid(side, 8) == nil, side)
	reported("Kesh::lua_GridCreate", "grid != 0")
end
check(grid(0):size() == 0)
check(grid(1e300):size() == 0) -- a float without an integer value reads as 0

-- IsGrid and free.
local g = grid(4, 8)
check(IsGrid(g) and not IsGrid(5) and not IsGrid() and not IsGrid({}) and not IsGrid(point(1, 1)))
check(g:free() == nil)
quiet()
check(not IsGrid(g) and type(g) == "userdata")
check(g:free() == nil)
reported("Kesh::lua_GridFree", "")
check(g:size() == 0)
reported("Kesh::lua_GridSize", "")
check(g:packing() == -1)
reported("Kesh::lua_GridPacking", "")
check(g:clone() == nil)
reported("Kesh::lua_GridClone", "")
-- __gc of an empty value, and of something else.
getmetatable(g).__gc(g)
quiet()
check(getmetatable(g).__gc(5) == nil)
reported("Kesh::lua_GCUserData", "p")

-- Exact argument counts.
g = grid(4, 16)
check(g:size(1) == 0)
reported("Kesh::lua_GridSize", "")
check(g:packing(1) == -1)
reported("Kesh::lua_GridPacking", "")
check(g:free(1) == nil)
reported("Kesh::lua_GridFree", "")
check(IsGrid(g))

-- Float32 cells cross as value / scale and back as cell x scale, half away from zero.
local f = grid(10)
check(select("#", f:set(1, 2, 25)) == 0)
quiet()
check(f:get(1, 2) == 25 and f:get(1, 2, 1000) == 250 and f(1, 2) == 25)
f:set(3, 4, -125, 1000)
check(f:get(3, 4, 4) == -1 and f:get(3, 4, 1000) == -125 and f(3, 4) == f:get(3, 4))
f:set(0, 0, 5, 1000)
check(f:get(0, 0) == 1) -- 0.5 rounds away from zero
f:set(0, 0, -5, 1000)
check(f:get(0, 0) == -1)
f:add(0, 0, 1, 100)
check(f:get(0, 0, 1000) == 5)
f:set(point(7, 8), 3)
check(f:get(point(7, 8)) == 3 and f:get(7, 8) == 3 and f:get(point(7, 8), 1) == 0)
f:set(point(7, 8), 3.9, 1) -- the value is floored
check(f:get(7, 8, 1) == 3)
-- Reads of a float too large for an integer saturate.
f:set(9, 9, 2147483647, 1)
check(f:get(9, 9, 1000) == 2147483647)

-- Integer cells keep their low bits; the scale changes nothing but is checked.
local i8 = grid(4, 8)
i8:set(0, 0, 300)
check(i8:get(0, 0, 7) == 44 and i8:get(0, 0) == 44)
i8:add(0, 0, 100)
check(i8:get(0, 0) == -112)
local bits = grid(4, 1)
bits:set(1, 1, -3)
check(bits:get(1, 1) == 1)
bits:add(1, 1, 0)
check(bits:get(1, 1) == 1)
bits:set(1, 1, 0)
check(bits:get(1, 1) == 0)

-- The checks and their order.
check(f:get(-1, 0) == 0)
reported("Kesh::lua_GridGetValue", "x >= 0 && y >= 0 && x < g->m_nSize && y < g->m_nSize")
check(f:get(0, 10) == 0)
reported("Kesh::lua_GridGetValue", "x >= 0 && y >= 0 && x < g->m_nSize && y < g->m_nSize")
check(f:get(0, 0, 0) == 0)
reported("Kesh::lua_GridGetValue", "scale > 0")
check(f:get(-1, 0, 0) == 0) -- the cell first
reported("Kesh::lua_GridGetValue", "x >= 0 && y >= 0 && x < g->m_nSize && y < g->m_nSize")
check(f:set(-1, 0, 5, 0) == nil) -- set checks the scale first
reported("Kesh::lua_GridSetValue", "scale > 0")
check(f:set(-1, 0, 5) == nil)
reported("Kesh::lua_GridSetValue", "x >= 0 && y >= 0 && x < g->m_nSize && y < g->m_nSize")
check(f:add(-1, 0, 5, 0) == nil) -- add checks the cell first
reported("Kesh::lua_GridAddValue", "x >= 0 && y >= 0 && x < g->m_nSize && y < g->m_nSize")
check(f:add(0, 0, 5, -1) == nil)
reported("Kesh::lua_GridAddValue", "scale > 0")
check(f:get(1) == 0)
reported("Kesh::lua_GridGetValue", "")
check(f:get(point(1, 1), "x") == 0)
reported("Kesh::lua_GridGetValue", "")
check(f:get("a", 1) == 0)
reported("Kesh::lua_GridGetValue", "")
check(f:set(1, 1) == nil)
reported("Kesh::lua_GridSetValue", "")
check(f:set(point(1, 1), "x") == nil)
reported("Kesh::lua_GridSetValue", "")
check(f:add(point(1, 1), 1, 1) == nil) -- add has no point form
reported("Kesh::lua_GridAddValue", "")
check(f.get(5, 1, 1) == 0)
reported("Kesh::lua_GridGetValue", "")
-- Coordinates past 32 bits take their low bits, as every integer argument does.
check(f:get(4294967296 + 1, 2) == 25)
-- Every number argument of get and set is floored (0 when it has no integer value); a string,
-- a boolean or a missing one in any place is refused.
f:set(1, 2, 25)
for _, case in ipairs({
	{"get", {1.9, 2}, 25}, {"get", {1, 2.5}, 25}, {"get", {1, 2, 1000.7}, 250}, {"get", {1, 2, 0.5}, 0, "scale > 0"},
	{"get", {1e308 * 10, 2}, 0}, {"get", {1, 2, "10"}, 0, ""}, {"get", {1, "2"}, 0, ""}, {"get", {1, true}, 0, ""},
	{"get", {1, 2, nil, n = 3}, 0, ""}, {"set", {1.5, 2.5, 40.9}, nil}, {"set", {1, 2, 25, 100.2}, nil},
	{"set", {1, 2, "25"}, nil, ""}, {"set", {1, 2, 25, "1"}, nil, ""}, {"set", {"1", 2, 25}, nil, ""},
	{"set", {1, 2, 25, nil, n = 4}, nil, ""}, {"set", {1, 2, 1e300}, nil},
}) do
	local name, args, want, report = case[1], case[2], case[3], case[4]
	local got = f[name](f, table.unpack(args, 1, args.n or #args))
	check(got == want, name .. " " .. tostring(args[1]) .. " " .. tostring(args[2]) .. ": " .. tostring(got))
	if report then
		reported(name == "get" and "Kesh::lua_GridGetValue" or "Kesh::lua_GridSetValue", report)
	else
		quiet()
	end
end
check(f:get(1, 2) == 0) -- 1e300 has no integer value: 0
f:set(1, 2, 40.9)
check(f:get(1, 2) == 40)
f:set(1, 2, 25)

-- clear, clone.
local c = f:clone()
check(c:get(1, 2) == 25 and c:packing() == 32 and c:size() == 10)
check(f:clear() == f and f:get(1, 2) == 0 and c:get(1, 2) == 25)
check(f:clear(1) == nil)
reported("Kesh::lua_GridClear", "")

-- repack: the new grid and the source's bits per cell.
f:set(2, 2, 370)
local r, srcBits = f:repack(8)
check(r:packing() == 8 and srcBits == 32 and r:get(2, 2) == 3)
r, srcBits = f:repack()
check(r:packing() == 32 and srcBits == 32 and r:get(2, 2) == 370)
r = f:repack(16, 1, 2)
check(r:get(2, 2) == 2) -- 1.85 rounds to 2
r = i8:repack(32, 1, 4)
check(r:get(0, 0) == -2800) -- -112 / 4 = -28.0
r = i8:repack(16, 3, 2)
check(r:get(0, 0) == -168)
check(f:repack(8, 0) == nil)
reported("Kesh::lua_Repack", "nMul != 0")
check(f:repack(8, 1, 0) == nil)
reported("Kesh::lua_Repack", "nDiv != 0")
check(select("#", f:repack(12)) == 0)
quiet()
check(select("#", f:repack(12, 0)) == 1)
reported("Kesh::lua_Repack", "nMul != 0")
check(f:repack("8") == nil)
reported("Kesh::lua_Repack", "")

-- References: a grid lives while a value holds it.
local held = grid(3, 16)
held:set(1, 1, 9)
local t = { held }
held = nil
collectgarbage()
check(t[1]:get(1, 1) == 9)

-- The scratch lists go; the statistics functions do nothing.
check(select("#", GridOpsFree()) == 0)
check(select("#", GridStatsUsage()) == 0 and select("#", GridStatsReset()) == 0 and select("#", GridStatsAlive()) == 0)
quiet()
