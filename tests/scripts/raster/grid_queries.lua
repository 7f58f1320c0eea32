-- Queries (bbox, CenterOfMass, empty, equals, find_value, find, IsPointInBounds, FindLocalMax /
-- Min, GetPositiveCells, IntersectPtSegment, GetBilinear, remap), random positions, flood fills
-- and zones, and the circle methods: argument forms, checks, reports and the mended faults.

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
local function at(p, x, y) return p:x() == x and p:y() == y end
local function pack(...) return { n = select("#", ...), ... } end

local BBox, Center, Equals, FindValue, Find = "Kesh::lua_GridBBox", "Kesh::lua_GridCenterOfMass",
	"Kesh::lua_GridEquals", "Kesh::lua_GridFindValue", "Kesh::lua_GridFind"
local InBounds, LocalMax, LocalMin = "Kesh::lua_IsPointInBounds", "Kesh::lua_FindLocalMax", "Kesh::lua_FindLocalMin"
local Positive, Bilinear, Remap = "Kesh::lua_GetPositiveCells", "Kesh::lua_GridGetBilinearValue", "Kesh::l_GridRemap"
local RandomPos, Flood, Zones, Cut = "Kesh::lua_GridRandomPos", "Kesh::lua_GridFloodfill", "Kesh::lua_GridEnumZones",
	"Kesh::lua_CutAreaFast"
local Circle = "Kesh::lua_GridCircleOp"

-- ---- bbox ---------------------------------------------------------------------------------------

local g = grid(8, 16)
for _, c in ipairs({ { 2, 1, 5 }, { 6, 1, 10 }, { 3, 5, 1 }, { 7, 7, 11 }, { 0, 6, -3 } }) do
	g:set(c[1], c[2], c[3])
end
check(table.concat({ g:bbox(0, 10) }, ",") == "2,1,6,5")
check(pack(grid(8, 1):bbox(0, 10)).n == 0)
check(g:bbox(5, 5) == nil)
reported(BBox, "nMin < nMax")
check(g:bbox(0, 10, 0) == nil)
reported(BBox, "nScale > 0")
-- No match gives nothing; one match its cell twice.
check(pack(g:bbox(100, 200)).n == 0)
check(table.concat({ g:bbox(10, 11) }, ",") == "7,7,7,7")
-- Int8 narrows the bounds: 0 < v <= -56 matches nothing.
check(pack(filled(4, 8, function() return 5 end, 1):bbox(0, 200)).n == 0)
local f = grid(4, 32)
f:set(1, 2, 50)
f:set(3, 0, 100)
check(table.concat({ f:bbox(0, 100) }, ",") == "1,0,3,2")
check(g:bbox("a", 1) == nil)
reported(BBox, "")
quiet()

-- ---- CenterOfMass, empty, equals --------------------------------------------------------------

local m = grid(4, 8)
m:set(0, 0, 1)
m:set(2, 2, 3)
check(at(m:CenterOfMass(), 2, 2))
m = grid(4, 8)
m:set(0, 0, 1)
m:set(3, 0, 1)
check(at(m:CenterOfMass(), 2, 0))
check(at(m:CenterOfMass(1), 0, 0))
reported(Center, "")
-- Values that cancel: the origin.
m:set(3, 0, -1)
check(at(m:CenterOfMass(), 0, 0) and at(grid(4, 8):CenterOfMass(), 0, 0) and at(grid(4, 1):CenterOfMass(), 0, 0))
quiet()

check(grid(4, 32):empty() and not m:empty())
local z1 = grid(2, 32)
local z2 = z1 * -1
check(z1:empty() and z2:empty() and not z1:equals(z2) and z1:equals(grid(2, 32)))
local fives = filled(3, 8, function() return 5 end, 1)
check(fives:equals(5) and fives:equals(261) and not fives:equals(6))
check(not filled(3, 1, function() return 1 end):equals(2) and filled(3, 1, function() return 1 end):equals(1))
check(not fives:equals("x"))
local freed = grid(3, 8)
freed:free()
check(not fives:equals(freed))
quiet()
check(not fives:equals(5, 0))
reported(Equals, "nScale > 0")

-- ---- find_value, find, IsPointInBounds ----------------------------------------------------------

local s = grid(4, 16)
s:set(2, 1, 7)
s:set(3, 3, 7)
check(table.concat({ s:find_value(7) }, ",") == "2,1")
check(pack(s:find_value(8)).n == 0 and pack(grid(4, 1):find_value(1)).n == 0)
check(table.concat({ s:find(6, 7) }, ",") == "2,1" and pack(s:find(7, 8)).n == 0)
check(s:find(3, 3) == nil)
reported(Find, "nMin < nMax")
check(s:find_value(7, 0) == nil)
reported(FindValue, "nScale > 0")
check(table.concat({ f:find_value(50) }, ",") == "1,2")
quiet()

check(s:IsPointInBounds(0, 3) and not s:IsPointInBounds(4, 0) and not s:IsPointInBounds(-1, 0))
check(s:IsPointInBounds(point(3, 3)) and not s:IsPointInBounds(point(3, 4)))
check(s:IsPointInBounds(1) == false)
reported(InBounds, "")
check(s:IsPointInBounds(1, 1, 1) == false)
reported(InBounds, "")

-- ---- FindLocalMax, FindLocalMin -----------------------------------------------------------------

local climb = filled(3, 32, function(x, y) return x + 3 * y end, 1)
check(at(climb:FindLocalMax(0, 0), 2, 2) and at(climb:FindLocalMin(2, 2), 0, 0))
check(at(climb:FindLocalMax(0, 2), 2, 2))
local mask = grid(3, 8)
mask:set(1, 1, 1)
check(at(climb:FindLocalMin(mask, 1, 1), 1, 1))
-- A plateau ends once walked, wherever the walk stands then.
local plateau = grid(4, 16)
for _, c in ipairs({ { 1, 1 }, { 2, 1 }, { 1, 2 }, { 2, 2 } }) do plateau:set(c[1], c[2], 9) end
local top = plateau:FindLocalMax(1, 1)
check(plateau:get(top:x(), top:y()) == 9)
check(grid(5, 8):FindLocalMax(2, 2) and filled(5, 32, function() return 1 end):FindLocalMin(0, 0))
quiet()
check(climb:FindLocalMax(3, 0) == false)
reported(LocalMax, "x >= 0 && y >= 0 && x < g->m_nSize && y < g->m_nSize")
check(climb:FindLocalMin(grid(4, 8), 1, 1) == false)
reported(LocalMin, "!mask || mask->m_nSize == g->m_nSize")
check(climb:FindLocalMax(1) == false)
reported(LocalMax, "")

-- ---- GetPositiveCells ---------------------------------------------------------------------------

local bits = grid(4, 1)
bits:set(1, 2, 1)
bits:set(3, 3, 1)
local cells, bb = bits:GetPositiveCells()
check(#cells == 2 and at(cells[1], 1, 2) and at(cells[2], 3, 3))
check(bb:minx() == 1 and bb:miny() == 2 and bb:maxx() == 4 and bb:maxy() == 4)
cells, bb = grid(4, 1):GetPositiveCells()
check(#cells == 0 and bb:minx() == 2147483647 and bb:maxy() == -2147483648)
local clip = box(point(2, -5), point(10, 10))
cells = bits:GetPositiveCells(clip)
check(#cells == 1 and at(cells[1], 3, 3))
check(clip:minx() == 2 and clip:miny() == 0 and clip:maxx() == 4 and clip:maxy() == 4)
check(grid(4, 8):GetPositiveCells() == false)
reported(Positive, "g->m_packing == Tamb::UInt1")

-- ---- IntersectPtSegment -------------------------------------------------------------------------

local seg = grid(8, 8)
seg:set(2, 0, 1)
local hit = seg:IntersectPtSegment(point(0, 0, 77), point(3, 0))
check(at(hit, 2, 0) and hit:z() == 77)
local only = grid(8, 8)
only:set(0, 0, 1)
check(only:IntersectPtSegment(point(0, 0), point(3, 0)) == false)
-- A zero-length segment is false at once; far ends are crossed without a walk of every step.
check(seg:IntersectPtSegment(point(2, 0), point(2, 0)) == false)
check(at(seg:IntersectPtSegment(point(-2000000000, 0), point(2000000000, 0)), 2, 0))
check(seg:IntersectPtSegment(point(-2000000000, 5), point(2000000000, 6)) == false)
check(at(seg:IntersectPtSegment(point(7, 0), point(-2000000000, 0)), 2, 0))
check(seg:IntersectPtSegment(point(0, 0), point(3, 0), 100) == false)
check(seg:IntersectPtSegment(point(-5, -5), point(-1, 7)) == false)
quiet()

-- ---- GetBilinear --------------------------------------------------------------------------------

local bi = grid(4, 16)
bi:set(1, 0, 10)
bi:set(2, 0, 20)
check(bi:GetBilinear(150, 0, 100) == 15)
local bf = grid(4, 32)
bf:set(1, 0, 10)
bf:set(2, 0, 20)
check(bf:GetBilinear(150, 0, 100) == 15 and bf:GetBilinear(point(150, 0), 100) == 15)
check(bf:GetBilinear(-1000, 0, 100, 42) == 42)
check(bi:GetBilinear(1, 0, 0) == 0)
reported(Bilinear, "cell > 0")
check(bi:GetBilinear(1, 0, 1, 0, 0) == 0)
reported(Bilinear, "scale > 0")

-- ---- remap --------------------------------------------------------------------------------------

local r = filled(3, 8, function(x) return x end, 1)
check(pack(r:remap({ [1] = 5 })).n == 0)
check(r:get(1, 0) == 5 and r:get(0, 0) == 0 and r:get(2, 2) == 2)
r:remap({ [5] = 6 }, 0)
check(r:get(1, 1) == 6 and r:get(2, 1) == 0)
local before = r:clone()
check(r:remap({ [6] = "x" }) == nil)
reported(Remap, "")
check(r:equals(before))
local r16 = filled(3, 16, function(x, y) return 1000 * y end, 1)
r16:remap({ [1000] = -7, [2000] = 70000 })
check(r16:get(0, 1) == -7 and r16:get(0, 2) == 70000 - 65536 and r16:get(0, 0) == 0)
quiet()

-- ---- RandomPos ----------------------------------------------------------------------------------

local rp = grid(4, 32)
rp:set(1, 2, 50)
local t = rp:RandomPos()
check(#t == 1 and at(t[1], 1, 2))
local i8 = filled(4, 8, function(x, y) return y * 4 + x - 2 end, 1)
local seen = {}
for _ = 1, 40 do
	local p = i8:RandomPos(0, 100)[1]
	local v = i8:get(p:x(), p:y())
	check(v >= 1 and v <= 100)
	seen[v] = true
end
check(pack(i8:RandomPos(100, 0)).n == 0)
check(i8:RandomPos(0, 100, 0) == nil)
reported(RandomPos, "scale > 0")
check(i8:RandomPos({ count = 0 }) == nil)
reported(RandomPos, "results_count > 0")
check(i8:RandomPos({ dist = -1 }) == nil)
reported(RandomPos, "results_dist >= 0")
check(i8:RandomPos({ weighted = true }) == nil)
reported(RandomPos, "gSrc->m_packing == Tamb::Float32 || gSrc->m_packing == Tamb::Int16")
check(grid(4, 16):RandomPos({ weighted = true, mask = grid(4, 8) }) == nil)
reported(RandomPos, "!gMask || gMask->m_packing == gSrc->m_packing")
check(i8:RandomPos({ mask = grid(5, 8) }) == nil)
reported(RandomPos, "!gMask || gMask->m_nSize == gSrc->m_nSize")
check(i8:RandomPos(i8, 0, 100, 100, 5) == nil)
reported(RandomPos, "")
check(i8:RandomPos({}, 1) == false)
reported(RandomPos, "")

local three = grid(5, 16)
three:set(0, 0, 1)
three:set(4, 2, 1)
three:set(2, 4, 1)
t = three:RandomPos({ count = 5 })
check(#t == 3 and not (at(t[1], t[2]:x(), t[2]:y()) or at(t[1], t[3]:x(), t[3]:y()) or at(t[2], t[3]:x(), t[3]:y())))
local spread = filled(20, 16, function() return 50 end, 1)
t = spread:RandomPos({ count = 10, dist = 3, random = RandState(3) })
check(#t == 10)
for a = 1, #t do
	for b = a + 1, #t do
		local dx, dy = t[a]:x() - t[b]:x(), t[a]:y() - t[b]:y()
		check(dx * dx + dy * dy > 9)
	end
end
-- Weights 1 and 3: about 1:3, both drawn.
local w = grid(4, 16)
w:set(0, 0, 1)
w:set(3, 3, 3)
local counts, rs = { 0, 0 }, RandState(11)
for _ = 1, 800 do
	local p = w:RandomPos({ weighted = true, random = rs })[1]
	counts[p:x() == 0 and 1 or 2] = counts[p:x() == 0 and 1 or 2] + 1
end
check(counts[1] > 120 and counts[1] < 280, counts[1])
-- Equal weights draw uniformly.
local eq = grid(4, 16)
eq:set(0, 0, 4)
eq:set(1, 0, 4)
counts = { 0, 0 }
for _ = 1, 400 do
	local p = eq:RandomPos({ weighted = true, random = rs })[1]
	counts[p:x() + 1] = counts[p:x() + 1] + 1
end
check(counts[1] > 140 and counts[2] > 140)
-- apply clears the disc, (x + 2, y) included; a second call does not find the first cell.
local ap = filled(12, 16, function() return 1 end, 1)
t = ap:RandomPos({ dist = 2, apply = true, random = RandState(5) })
local px, py = t[1]:x(), t[1]:y()
check(ap:get(px, py) == 0)
if px + 2 < 12 then check(ap:get(px + 2, py) == 0) end
if py + 2 < 12 then check(ap:get(px, py + 2) == 0) end
if px + 2 < 12 and py + 2 < 12 then check(ap:get(px + 2, py + 2) == 1) end
local t2 = ap:RandomPos({ random = RandState(5) })
check(not at(t2[1], px, py))
local ub = filled(4, 1, function() return 1 end)
check(ub:RandomPos({ dist = 2, apply = true }) == false)
reported(RandomPos, "gSrc->m_packing != Tamb::UInt1")
check(pack(grid(4, 1):RandomPos({ dist = 2, apply = true })).n == 0)
-- One seed, one answer; the side-4000 cell (3999, 3000).
local a1 = spread:RandomPos({ count = 4, random = RandState(9) })
local a2 = spread:RandomPos({ count = 4, random = RandState(9) })
for k = 1, 4 do check(at(a1[k], a2[k]:x(), a2[k]:y())) end
local wide = grid(4000, 8)
wide:set(3999, 3000, 7)
check(at(wide:RandomPos()[1], 3999, 3000))
wide:free()
-- A mask of another side is refused; a Float32 mask scales the bounds.
local fm = grid(4, 32)
fm:set(2, 2, 1)
t = filled(4, 8, function() return 1 end, 1):RandomPos(fm, 0, 100)
check(#t == 1 and at(t[1], 2, 2))
quiet()

-- ---- floodfill, EnumZones, AreaCutFast -----------------------------------------------------------

local fl = grid(6, 8)
check(fl:floodfill(0, 0, 0) == 0)
check(fl:floodfill(0, 0, 300) == 36 and fl:get(5, 5) == 44)
-- All cells -0 (0 x -1), then +0 but for (3, 0).
local ff = grid(4, 32) * -1
for i = 0, 15 do if i ~= 3 then ff:set(i % 4, i // 4, 0) end end
check(ff:floodfill(point(0, 0), 50) == 15 and ff:get(0, 0) == 50 and ff:get(3, 0) == 0)
check(grid(4, 1):floodfill(0, 0, 1) == 0)
reported(Flood, "g->m_packing != Tamb::UInt1")
check(IsGrid(fl:floodfill("x")))
reported(Flood, "")
local walls = filled(5, 16, function(x) return x == 2 and 9 or 0 end, 1)
check(walls:floodfill(0, 0, 3) == 10 and walls:get(4, 4) == 0)

local zz = filled(4, 8, function(x) return x == 1 and 1 or 0 end, 1)
local zt, stopped = zz:EnumZones(0, 100)
check(#zt == 1 and zt[1].level == 100 and zt[1].size == 4 and zt[1].x == 0 and zt[1].y == 0 and stopped == true)
check(zz:get(0, 0) == 100 and zz:get(3, 0) == 0)
local z0 = filled(3, 16, function(x) return x == 0 and 5 or 1 end, 1)
zt = z0:EnumZones({ level = 5, step = 0 })
check(#zt == 3 and zt[1].size == 0 and zt[3].y == 2)
local small = filled(6, 16, function(x, y) return (y == 0 and x < 3 or y == 4 and x < 5) and 100 or 0 end, 1)
zt = small:EnumZones({ min_size = 5 })
check(#zt == 1 and zt[1].level == 300 and zt[1].size == 5 and small:get(0, 0) == 200)
zt, stopped = filled(6, 16, function(x, y) return y % 2 == 0 and 100 or 0 end, 1):EnumZones({ max_count = 2 })
check(#zt == 2 and stopped == true)
local zf = filled(4, 32, function(x) return x == 0 and 100 or 0 end)
zt = zf:EnumZones()
check(#zt == 1 and zt[1].level == 200 and zf:get(0, 3) == 200)
check(grid(4, 1):EnumZones() == nil)
reported(Zones, "gSrc->m_packing != Tamb::UInt1")
check(zf:EnumZones({ scale = 0 }) == nil)
reported(Zones, "nScale > 0")

local area = filled(8, 16, function() return 1 end, 1)
local kept = area:clone()
local centres = kept:AreaCutFast(4, 1, 1, true)
check(kept:equals(area))
local nAreas = 0
for _, p in pairs(centres) do nAreas = nAreas + 1 check(p:x() >= 0 and p:x() < 8 and p:y() >= 0 and p:y() < 8) end
check(nAreas >= 4)
local full = area:clone()
local c100 = full:AreaCutFast(4, 1, 1, false, 100)
local c0 = area:clone():AreaCutFast(4, 1, 1, false, 0)
local n100, n0 = 0, 0
for _ in pairs(c100) do n100 = n100 + 1 end
for _ in pairs(c0) do n0 = n0 + 1 end
check(n0 == nAreas and n100 < n0 and full:get(0, 0) == 1)
-- Side 10, size 3: a jittered block past the array goes to the last bucket.
local ten = filled(10, 16, function() return 1 end, 1)
check(type(ten:AreaCutFast(3)) == "table")
-- A grid of side 0 has no cells to label: no areas, nothing read or written.
local empty = grid(0, 16)
check(next(empty:AreaCutFast(3)) == nil and next(empty:AreaCutFast(3, 1, 1, true)) == nil)
check(area:AreaCutFast(0) == nil)
reported(Cut, "size > 0")
check(grid(4, 8):AreaCutFast(2) == nil)
reported(Cut, "pGrid->m_packing == Tamb::Int16")
check(area:AreaCutFast(2, 1, 1, 5) == nil)
reported(Cut, "")

-- ---- circles ------------------------------------------------------------------------------------

local ci = grid(8, 8)
check(table.concat({ ci:SetCircle(7, 250, 250, 100, 100) }, ",") == "-2147483648,2147483647")
local set = {}
for y = 0, 7 do for x = 0, 7 do if ci:get(x, y) ~= 0 then set[#set + 1] = x .. ":" .. y end end end
check(table.concat(set, " ") == "2:2 3:2 2:3 3:3")
-- Five arguments: the inner radius is 0, only the cell on the centre.
local c5 = grid(8, 8)
c5:SetCircle(7, 300, 300, 100)
check(c5:get(3, 3) == 7 and c5:get(2, 3) == 0)
-- Step 3: 5 and 6 both give 6.
local s3a, s3b = grid(8, 16), grid(8, 16)
s3a:SetCircle(1, point(9, 9), 3, 5)
s3b:SetCircle(1, point(9, 9), 3, 6)
check(s3a:equals(s3b))
local add = grid(4, 8)
add:set(0, 0, 100)
add:AddCircle(100, 0, 0, 10, 1)
check(add:get(0, 0) == -56)
add:set(0, 0, 100)
check(table.concat({ add:AddCircle(100, 0, 0, 10, 1, 0, -1000, 120) }, ",") == "-1000,120" and add:get(0, 0) == 120)
local big = grid(4, 32)
big:set(0, 0, 1000000000, 1)
big:AddCircle(1, 0, 0, 10, 1)
check(big:get(0, 0, 1) == 21474836)
local mul = grid(4, 32)
mul:set(1, 1, 5000)
mul:MulCircle(2, 10, 10, 10, 1)
check(mul:get(1, 1) == 100)
local cl = grid(4, 16)
cl:set(1, 1, -5)
cl:set(2, 1, 20)
cl:set(1, 2, 3)
cl:ClampCircle(10, point(15, 15), 10, 10)
check(cl:get(1, 1) == 0 and cl:get(2, 1) == 10 and cl:get(1, 2) == 3)
local mx = grid(4, 16)
mx:set(0, 0, 50)
mx:MaxCircle(20, 0, 0, 10, 15)
check(mx:get(0, 0) == 50 and mx:get(1, 0) == 20)
check(table.concat({ mx:CheckCircle(0, 0, 0, 10, 15) }, ",") == "20,50")
check(table.concat({ mx:CheckCircle(0, -900, -900, 10, 15) }, ",") == "2147483647,-2147483648")
check(table.concat({ grid(4, 32):CheckCircle(0, -900, -900, 10, 15) }, ",") == "2147483647,-2147483648")
check(ci:SetCircle(1, 0, 0, 0, 10) == nil)
reported(Circle, "step > 0")
check(ci:SetCircle(1, 0, 0, 10, 10, 0, 0, 1, 0) == nil)
reported(Circle, "scale > 0")
check(ci:SetCircle(1, 0, 0) == nil)
reported(Circle, "")
check(ci:SetCircle(1, "p", 10, 10, 10) == nil)
reported(Circle, "")
-- The int limits: every cell inside, nothing wraps.
local lim = grid(4, 16)
lim:SetCircle(3, 0, 0, 1, 2147483647)
check(lim:equals(3))
quiet()
