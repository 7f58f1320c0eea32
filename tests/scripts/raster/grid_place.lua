-- Size and placement (extend, offset, rotate, resize, crop, GridExtendOnce, GridGetAllocSize),
-- the generators (noise, perlin, ExpandPerlinParams, GridCone, GridDirection, SmoothCircle) and
-- the walks (RasterizeSegment, foreach, RasterizeGrid): argument forms, checks and reports.

local function check(c, m)
	if not c then
		raise(debug.traceback(tostring(m or "check failed"), 2))
	end
	return c
end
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
local function filled(n, bits, f, scale)
	local g = grid(n, bits)
	for y = 0, n - 1 do
		for x = 0, n - 1 do
			g:set(x, y, f(x, y), scale or 100)
		end
	end
	return g
end
local function same(a, b, scale)
	if a:size() ~= b:size() then return false end
	local n = a:size()
	scale = scale or 100
	for i = 0, n * n - 1 do
		if a:get(i % n, i // n, scale) ~= b:get(i % n, i // n, scale) then return false end
	end
	return true
end
local function ids(n, bits) return filled(n, bits, function(x, y) return y * n + x + 1 end, 1) end

local Extend, Offset, Rotate, Resize, Crop = "Kesh::lua_GridExtend", "Kesh::lua_GridOffset",
	"Kesh::lua_GridRotate", "Kesh::lua_GridResize", "Kesh::lua_GridCrop"
local ExtendOnce = "Kesh::lua_GridExtendOnce"
local Noise, Perlin, Expand = "Kesh::lua_GridFillWithNoise", "Kesh::lua_GridPerlin", "Kesh::lua_GridExpandPerlinParams"
local Cone, Direction, Smooth = "Kesh::lua_GridCone", "Kesh::lua_GridDirection", "Kesh::lua_SmoothCircle"
local Segment, ForEach, Rasterize = "Kesh::lua_GridRasterizeSegment", "Kesh::lua_GridForEach", "Kesh::lua_GridRasterizeGrid"

-- ---- extend ----------------------------------------------------------------------------------

local g4 = ids(4, 32)
local e = g4:extend(6)
check(e:size() == 6 and e:get(3, 3, 1) == 16 and e:get(5, 5, 1) == 0 and e:get(4, 0, 1) == 0)
e = g4:extend(6, 5, 10, true)
check(e:get(1, 1, 1) == 1 and e:get(4, 4, 1) == 16 and e:get(0, 0, 10) == 5 and e:get(5, 5, 10) == 5)
e = g4:extend(7, 5, 10, true)
check(e:get(1, 1, 1) == 1 and e:get(5, 1, 10) == 5 and e:get(6, 6, 10) == 5)
e = g4:extend(2, 0, 100, true)
check(e:size() == 2 and e:get(0, 0, 1) == 6 and e:get(1, 1, 1) == 11)
check(same(g4:extend(4), g4, 1))
quiet()
local r = g4:extend("x")
reported(Extend, "")
check(IsGrid(r) and r:get(0, 0, 1) == 1, "the value of argument 1")
check(not IsGrid(g4.extend()))
reported(Extend, "")

-- ---- offset ----------------------------------------------------------------------------------

local o = g4:offset(1, 0)
check(o:get(1, 0, 1) == 1 and o:get(0, 0, 1) == 4)
o = g4:offset(-1, -1)
check(o:get(3, 3, 1) == 1)
for _, bits in ipairs({ 1, 8, 16 }) do
	local b = ids(3, bits)
	check(same(b:offset(-4, 0), b:offset(-1, 0)) and b:offset(1.7, 0):get(1, 0) == b:get(0, 0))
end
quiet()
r = g4:offset(1)
reported(Offset, "")
check(IsGrid(r) and r:get(0, 0, 1) == 1)

-- ---- rotate ----------------------------------------------------------------------------------

local q = ids(3, 32)
local turned = q:rotate(5400)
check(turned:size() == 3)
for i = 0, 2 do
	for j = 0, 2 do
		local d = turned:get(j, i, 1000) - q:get(2 - i, j, 1000)
		check(d < 2 and d > -2, "quarter turn")
	end
end
check(filled(100, 32, function() return 1 end):rotate(2700):size() == 141)
check(filled(100, 16, function() return 1 end):rotate(2700):size() == 141)
check(same(ids(5, 16):rotate(21600 * 3), ids(5, 16)))
quiet()
check(q:rotate(0, -1, 0, 0) == nil)
reported(Rotate, "nScale")
check(q:rotate(0, -1, 0, -100) ~= nil)
quiet()

-- ---- resize ----------------------------------------------------------------------------------

local f5 = filled(5, 32, function(x, y) return (x * 7 + y * 3) % 11 end, 1)
check(f5:resize(8, "bilinear"):get(7, 7, 1000) == f5:get(4, 4, 1000))
local r9 = f5:resize(9, "bilinear")
check(r9:get(1, 0, 10) == (f5:get(0, 0, 10) + f5:get(1, 0, 10)) // 2 and r9:get(8, 1, 10) ==
	(f5:get(4, 0, 10) + f5:get(4, 1, 10)) // 2, "refine, the last column averaged")
local r6 = f5:resize(6, "bilinear")
check(r6:get(0, 0, 1) == f5:get(0, 0, 1) and r6:get(1, 1, 100) == (f5:get(0, 0, 100) + f5:get(1, 0, 100) +
	f5:get(0, 1, 100) + f5:get(1, 1, 100)) // 4)
local r4 = f5:resize(4, "bilinear")
check(r4:get(0, 0, 100) == (f5:get(0, 0, 100) + f5:get(1, 0, 100) + f5:get(0, 1, 100) + f5:get(1, 1, 100)) // 4)
local near = f5:resize(6, false)
check(near:get(5, 5, 1) == f5:get(4, 4, 1) and near:get(1, 1, 1) == f5:get(0, 0, 1))
check(not same(f5:resize(6), near) and same(f5:resize(6), f5:resize(6, true)) and same(f5:resize(6), f5:resize(6, 1)))
quiet()
check(grid(8, 1):resize(3) == nil)
reported(Resize, "Grid resize failed")
local one = f5:resize(1)
check(one:size() == 1 and one:get(0, 0, 1) == f5:get(0, 0, 1))
quiet()

-- ---- crop --------------------------------------------------------------------------------------

local g8 = ids(8, 16)
local c = g8:crop(2, 2, 4)
check(c:get(0, 0) == 19 and c:get(3, 3) == 46)
c = g8:crop(6, 6, 4)
check(c:get(0, 0) == 55 and c:get(2, 2) == 1 and c:get(3, 0) == 50)
check(same(g8:crop(0, 0, 4, true), g8:crop(2, 2, 4)) and same(g8:crop(0, 0, 8), g8))
c = g8:crop(0, 0, 12, true)
check(c:get(0, 0) == 6 * 8 + 7 and c:get(2, 2) == 1)
check(same(g8:crop(point(2, 2), 4), g8:crop(2, 2, 4)))
quiet()
check(g8:crop(1, 1) == nil)
reported(Crop, "")

-- ---- GridExtendOnce and GridGetAllocSize --------------------------------------------------------

check(GridGetAllocSize(grid(10)) == 464)
local full = grid(10)
check(GridExtendOnce(full, true) == nil)
reported(ExtendOnce, "nNewBufferSize <= pGrid->GetAllocSize()")
local plane = filled(3, 32, function(x, y) return x * 100 + y end)
check(GridExtendOnce(plane, true) == plane and plane:size() == 4)
for y = 0, 3 do
	for x = 0, 3 do
		check(plane:get(x, y) == x * 100 + y, "the plane keeps rising at " .. x .. "," .. y)
	end
end
check(GridExtendOnce(plane, false) == plane and plane:size() == 3 and plane:get(2, 2) == 202)
quiet()
check(GridExtendOnce(grid(2), false) == nil)
reported(ExtendOnce, "old_size > 2")
check(GridExtendOnce(grid(3, 16), true) == nil)
reported(ExtendOnce, "grid->m_packing == Tamb::Float32")

-- ---- ExpandPerlinParams ------------------------------------------------------------------------

local function list(t)
	local s = {}
	for i = 1, 40 do
		if t[i] then s[#s + 1] = t[i] end
	end
	return table.concat(s, ",")
end
check(list(ExpandPerlinParams(5, 50, 3, 1024)) == "256,512,1024,512,256")
check(list(ExpandPerlinParams(3)) == "1024,512,256")
check(next(ExpandPerlinParams(0)) == nil)
check(list(ExpandPerlinParams(-1, 30, 1, 100)) == "100,30,9,3,1")
local d = ExpandPerlinParams()
check(#d == 32 and d[1] == 1024 and d[10] == 2 and d[11] == 1 and d[32] == 1 and d[33] == nil)
quiet()
check(ExpandPerlinParams(2, 50, 3) == "")
reported(Expand, "nOctaves <= 0 || nMainIdx <= nOctaves")
check(ExpandPerlinParams(4, 100) == "")
reported(Expand, "nPersistence > 0 && nPersistence < 100")

-- ---- perlin and noise ----------------------------------------------------------------------------

check(perlin(1, 1, { 1024 }) == nil)
reported(Perlin, "size > 1")
check(perlin(8, 1, {}) == nil)
reported(Perlin, "s_vParams.size() > 0")
local p1 = perlin(100, 7, ExpandPerlinParams(7))
check(p1:size() == 100)
check(same(p1, perlin(100, 7, ExpandPerlinParams(7))))
local a, b = perlin(32, 3, { 1024, 512, 256 }, 0, 2)
check(not same(a, b))
local lo, hi = a:minmax()
check(lo == 0 and hi == 100, lo .. " " .. hi)
local pi = perlin(32, 3, { 1024, 512 }, const.PerlinInt)
check(pi:packing() == 16)
lo, hi = pi:minmax()
check(lo == 0 and hi == 100)
check(perlin(4, 1, { 1024 }, const.PerlinCen):size() == 4)
check(perlin(8, 1, { 0, -3 }):minmax() == 0)
if RandState then
	local s1, s2 = RandState(5), RandState(5)
	check(same(perlin(16, s1, { 100, 50 }), perlin(16, s2, { 100, 50 })))
end
quiet()
local z = noise(8, 1, 0)
check(z:size() == 8 and select(2, z:minmax()) == 0)
local n1, n2 = noise(16, 42, 50), noise(16, 42, 50)
check(same(n1, n2, 10000) and not same(n1, noise(16, 43, 50), 10000))
lo, hi = n1:minmax(false, 10000)
check(lo >= 0 and hi <= 5000 and hi > lo)
quiet()
check(noise(8, 1, 100, 0) == nil)
reported(Noise, "scale > 0")

-- ---- shapes ----------------------------------------------------------------------------------------

local cone = GridCone(5, 2, 2)
check(cone:get(2, 2) == 0 and cone:get(3, 2) == 1 and cone:get(3, 3) == 1 and cone:get(0, 2) == 2)
local sc = GridCone(128, 64, 64, true)
check(sc:get(0, 0) == 8192 and sc:get(65, 64) == 1 and sc:get(64, 64) == 0)
check(GridCone(1, 0, 0, true):get(0, 0) == 0 and GridCone(5, point(2, 2)):get(0, 2) == 2)
quiet()
check(GridCone(0, 1, 1) == nil)
reported(Cone, "nSize > 0")
local dir = GridDirection(3, 1, 1, 0)
check(dir:get(2, 1) == 0 and dir:get(0, 1) == 1024 and dir:get(1, 0) == 512 and dir:get(1, 2) == 512 and dir:get(1, 1) == 0)
check(same(GridDirection(3, 1, 1, 21600), dir))
quiet()
local circle = SmoothCircle(7)
reported(Smooth, "nSize % 2 == 0")
check(circle:size() == 7)
for i = 0, 48 do
	check(circle:get(i % 7, i // 7, 100000) == 0)
end
check(SmoothCircle(8, 0, 0):minmax() == 0)
reported(Smooth, "nOuterRadius > 0")
local s8 = SmoothCircle(8)
check(s8:get(4, 4) == 100 and s8:get(6, 6) == 50, s8:get(4, 4) .. " " .. s8:get(6, 6))
for x = 0, 7 do
	check(s8:get(x, 0, 100000) == 0)
end
local sharp = SmoothCircle(8, 80, 20)
check(sharp:get(4, 4) == 100 and sharp:get(0, 0) == 0)
quiet()

-- ---- RasterizeSegment ------------------------------------------------------------------------------

local rg = filled(4, 32, function(x, y) return x + 10 * y end)
local pts = rg:RasterizeSegment(0, 0, 1, 1)
check(#pts == 2 and pts[1]:x() == 0 and pts[2]:x() == 1 and pts[2]:y() == 1 and pts[2]:z() == 11)
pts = rg:RasterizeSegment(0, 0, 3, 0)
check(#pts == 4 and pts[4]:x() == 3 and pts[4]:z() == 3)
check(#rg:RasterizeSegment(point(2, 2), point(2, 2)) == 1)
pts = rg:RasterizeSegment(-2, 0, 1, 0)
check(#pts == 2 and pts[1]:x() == 0)
local calls = 0
check(rg:RasterizeSegment(0, 0, 3, 0, 100, function() calls = calls + 1; return true end) == false and calls == 1)
local seen = {}
check(rg:RasterizeSegment(0, 0, 3, 3, 1, function(v, x, y) seen[#seen + 1] = v .. ":" .. x .. ":" .. y end) == true)
check(table.concat(seen, " ") == "0:0:0 0:1:1 0:2:2 0:3:3", table.concat(seen, " "))
check(rg:RasterizeSegment(0, 0, 3, 0, 100, function() raise("boom") end) == false)
TakeLuaErrors()
quiet()
check(rg:RasterizeSegment(-(1 << 30), 0, 1 << 30, 1) == nil)
reported(Segment, "segment within 2^24 cells")
check(grid(4, 16):RasterizeSegment(0, 0, 1, 1) == false)
reported(Segment, "g->m_packing == Tamb::Float32")

-- ---- foreach ---------------------------------------------------------------------------------------

local fg = grid(2, 32)
fg:set(0, 0, 25)
fg:set(1, 0, 50)
fg:set(0, 1, 100)
local visits = {}
local function record(v, x, y) visits[#visits + 1] = v .. "@" .. x .. "," .. y end
check(fg:foreach(25, 50, record) == true and table.concat(visits, " ") == "50@1,0")
visits = {}
check(fg:foreach(50, record) == true and table.concat(visits, " ") == "50@1,0")
check(fg:foreach() == false)
local i8 = filled(4, 8, function(x, y) return (x + y) % 2 == 0 and -128 or 5 end, 1)
local count = 0
check(i8:foreach(-1000, 1000, function(v) count = count + 1; check(v == 5) end) == true and count == 8)
local mask = grid(4, 8)
mask:set(1, 1, 1)
visits = {}
check(i8:foreach(mask, record) == true and table.concat(visits, " ") == "-128@1,1")
check(i8:foreach(function() return true end) == false)
quiet()
check(fg:foreach(0, 0, record) == false)
reported(ForEach, "nMin < nMax")
check(fg:foreach(record, 0) == false)
reported(ForEach, "nScale > 0")
check(grid(2, 1):foreach(record) == false)
reported(ForEach, "!\"Unsupported packing!\"")

-- ---- RasterizeGrid ---------------------------------------------------------------------------------

local dst, src = filled(4, 32, function(x, y) return 1 end), filled(4, 32, function(x, y) return x + y end)
check(dst:RasterizeGrid(src) == nil)
check(dst:get(2, 1) == 4 and dst:get(0, 0) == 1)
local copy = grid(4)
copy:RasterizeGrid(src, "=")
check(same(copy, src))
local moved = grid(4)
moved:RasterizeGrid(src, "=", { x = 1 })
check(moved:get(1, 0) == src:get(0, 0) and moved:get(3, 2) == src:get(2, 2) and moved:get(0, 1) == 0)
local masked = grid(4)
local m = grid(4)
m:set(2, 2, 100)
masked:RasterizeGrid(src, "=", { mask = m })
check(masked:get(2, 2) == 4 and masked:get(1, 1) == 0)
quiet()
check(grid(4, 1):RasterizeGrid(src) == nil)
reported(Rasterize, "gDest->m_packing == Tamb::Float32")
check(grid(4):RasterizeGrid(src, "+", { size_scale = 0 }) == nil)
reported(Rasterize, "nScale > 0")
