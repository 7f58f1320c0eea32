-- Hex coordinates, hex grid cells and objects, supply grids and hex shapes.

local assert = Check
local function same(t, ...)
	local want = {...}
	if #t ~= #want then return false end
	for i = 1, #want do if t[i] ~= want[i] then return false end end
	return true
end
local function pack(...) return {n = select("#", ...), ...} end

-- Coordinates: rounding ties away from zero, the centre and back, rotation, directions.
assert(same(pack(WorldToHex(0, 0)), 0, 0) and same(pack(WorldToHex(500, 0)), 1, 0))
assert(same(pack(WorldToHex(-500, 0)), -1, 0))
assert(same(pack(HexToWorld(1, 1)), 1500, 866) and same(pack(WorldToHex(1500, 866)), 1, 1))
assert(same(pack(WorldToHex(point(1500, 866))), 1, 1))
for _, c in ipairs{{1, 0, 1, 0, 1}, {1, 0, -1, 1, -1}, {1, 0, -38, 0, -1}, {2, -1, 6, 2, -1}} do
	assert(same(pack(HexRotate(c[1], c[2], c[3])), c[4], c[5]), "HexRotate " .. c[3])
end
assert(same(pack(HexRotate(point(1, 0), 1)), 0, 1))
for _, c in ipairs{{-1800, 0}, {1799, 0}, {1800, 1}, {-23400, 0}, {21599, 0}, {-2147483648, 3}} do
	assert(HexAngleToDirection(c[1]) == c[2], "HexAngleToDirection " .. c[1])
end
assert(same(pack(HexGetDirection(0, 0, 2, -2)), 5, 2))
assert(pack(HexGetDirection(0, 0, 1, 1)).n == 0 and pack(HexGetDirection(3, 3, 3, 3)).n == 0)
assert(same(pack(HexGetDirection(point(0, 0), point(0, -3))), 4, 3))
assert(HexAxialDistance(0, 0, 2, -1) == 2 and HexAxialDistance(point(0, 0), point(2000, 0)) == 2)
assert(HexGetNearestCenter(point(1400, 900, 77)) == point(1500, 866, 77))
assert(HexClampToAxis(point(0, 0), point(2100, 100)) == point(2000, 0))
assert(HexGetVerticalSpacing() == 866 and HexGetSize() == 577 and HexGetHeight() == 1154 and
	GetHexgridSpacingDefine() == 1000)
-- Every hex centre of a wide sweep comes back to its hex.
for q = -1000, 1000, 97 do
	for r = -1000, 1000, 89 do
		local x, y = HexToWorld(q, r)
		assert(same(pack(WorldToHex(x, y)), q, r), "round trip " .. q .. "," .. r)
	end
end
assert(WorldToHex(1, 2, 3) == nil)
Reported("Kesh::l_WorldToHex", "")
assert(HexRotate("a", 0, 1) == nil)
Reported("Kesh::l_HexRotate", "")

-- Objects stand for their hex; HandleToObject resolves the handles the grids hold.
HandleToObject = {}
local nextHandle = 1000
local function Obj(x, y, angle, class)
	local o = Place(class or "Tree", x, y, 0)
	nextHandle = nextHandle + 1
	o.handle = nextHandle
	HandleToObject[o.handle] = o
	if angle then o:SetAngle(angle) end
	return o
end
local function ObjAt(q, r, angle)
	local x, y = HexToWorld(q, r)
	return Obj(x, y, angle)
end
DefineClass("GridObjectList", {"CObject"})
DefineClass("House", {"CObject"})
ReloadStaticClasses()
local lists = 0
Object = {new = function(class, t)
	assert(class == "GridObjectList")
	lists = lists + 1
	nextHandle = nextHandle + 1
	t.handle = nextHandle
	HandleToObject[t.handle] = t
end}

-- Cells: by q, r, by point and by object; outside the grid reads 0 and writes nothing.
local g = NewGrid(20, 20, 32)
HexGridSet(g, 3, 4, 17)
assert(HexGridGet(g, 3, 4) == 17 and g:get(5, 4) == 17 and HexGridGet(g, point(3, 4)) == 17)
local a = Obj(1000 * 3 + 500 * 4, 866 * 4)
assert(HexGridGet(g, a) == 17)
HexGridSet(g, a, 0xFFFFFFFF)
assert(HexGridGet(g, 3, 4) == 0xFFFFFFFF)
for _, c in ipairs{{-1, 0}, {20, 0}, {0, -1}, {-2147483648, -2147483648}, {2147483647, 19}} do
	HexGridSet(g, c[1], c[2], 9)
	assert(HexGridGet(g, c[1], c[2]) == 0)
end
assert(g:get(19, 0) == 0 and g:get(0, 0) == 0)
assert(HexGridSet(g, 1, 2) == nil)
Reported("Kesh::l_HexGridSet", "")
assert(HexGridGet(point(0, 0), 1, 2) == nil)
Reported("Kesh::l_HexGridGet", "")

-- Shape values: the first non-zero earlier value; a shape over the edge writes inside only.
local v = NewGrid(10, 10, 16)
local at = Obj(0, 0)
HexGridSet(v, 1, 0, 5)
HexGridSet(v, 2, 0, 7)
assert(HexGridShapeSetValue(v, at, {point(0, 0), point(1, 0), point(2, 0)}, 3) == 5)
assert(HexGridGet(v, 0, 0) == 3 and HexGridGet(v, 1, 0) == 3 and HexGridGet(v, 2, 0) == 3)
assert(pack(HexGridShapeSetValue(v, at, {point(-1, 0), point(0, -1), point(-3, 5)}, 4)).n == 0)
assert(HexGridGet(v, -3, 5) == 0 and HexGridGet(v, 0, 9) == 0)
assert(HexGridShapeSetValue(v, at, {point(0, 0)}, 6, 4, 4) == nil and HexGridGet(v, 4, 4) == 6)

-- The object grid: one handle, then a list object {first, second}, then back.
local og = NewGrid(30, 30, 32)
local one = {point(0, 0)}
local b1, b2, b3 = Obj(2000, 0), Obj(2000, 0), Obj(2000, 0)
HexGridShapeAddObject(og, b1, one)
HexGridShapeAddObject(og, b1, one)
assert(HexGridGet(og, 2, 0) == b1.handle and lists == 0)
HexGridShapeAddObject(og, b2, one)
local list = HandleToObject[HexGridGet(og, 2, 0)]
assert(lists == 1 and list.class == "GridObjectList" and same(list, b1.handle, b2.handle))
HexGridShapeAddObject(og, b3, one)
assert(lists == 1 and same(list, b1.handle, b2.handle, b3.handle))
assert(Ids(HexGridGetObjects(og, 2, 0)) == Ids{b1, b2, b3})
HexGridShapeRemoveObject(og, b2, one)
assert(same(list, b1.handle, b3.handle) and IsValid(list))
HexGridShapeRemoveObject(og, Obj(9000, 0), one)
assert(same(list, b1.handle, b3.handle))
HexGridShapeRemoveObject(og, b1, one)
assert(HexGridGet(og, 2, 0) == b3.handle and not IsValid(list))
-- A single other object is left alone.
HexGridShapeRemoveObject(og, b1, one)
assert(HexGridGet(og, 2, 0) == b3.handle)
-- A shape over the edge and negative rows touch nothing outside.
local edge = Obj(0, 0)
HexGridShapeAddObject(og, edge, {point(0, 0), point(-1, 0), point(0, -1), point(40, 0), point(-5, -5)})
assert(HexGridGet(og, 0, 0) == edge.handle and #HexGridShapeGetObjectList(og, edge, {point(-1, 0)}) == 0)

-- Range queries: the order of the Part, an object on several hexes once, class and filter.
local rg = NewGrid(20, 20, 32)
local centre = {}
for _, h in ipairs{{4, 4}, {4, 5}, {5, 3}, {5, 4}, {5, 5}, {6, 3}, {6, 4}} do
	local o = Obj(HexToWorld(h[1], h[2]))
	HexGridShapeAddObject(rg, o, one)
	centre[#centre + 1] = o
end
local far = Obj(HexToWorld(8, 4))
HexGridShapeAddObject(rg, far, one)
assert(Ids(HexGridGetObjectsInRange(rg, 5, 4, 0)) == Ids{centre[4]})
assert(Ids(HexGridGetObjectsInRange(rg, 5, 4)) == Ids(centre))
assert(Ids(HexGridGetObjectsInRange(rg, point(5, 4), 1)) == Ids(centre))
assert(#HexGridGetObjectsInRange(rg, 5, 4, -1) == 0)
local wide = Obj(HexToWorld(1, 1))
HexGridShapeAddObject(rg, wide, {point(0, 0), point(1, 0), point(0, 1)})
local all = HexGridGetObjectsInRange(rg, 5, 4, 2147483647)
assert(#all == 9, #all)
local seen = 0
for _, o in ipairs(all) do if o == wide then seen = seen + 1 end end
assert(seen == 1)
local n = 0
assert(#HexGridGetObjectsInRange(rg, 5, 4, 1, nil, nil, function(o) n = n + 1; if n == 2 then return "break" end return true end) == 2)
assert(#HexGridGetObjectsInRange(rg, 5, 4, 1, "House") == 0 and #HexGridGetObjectsInRange(rg, 5, 4, 1, "Tree") == 7)
assert(#HexGridGetObjectsInRange(rg, 5, 4, 1, "CObject", "Tree") == 0)
-- A raising filter takes nothing and leaves the stack as it was.
assert(#HexGridGetObjectsInRange(rg, 5, 4, 1, nil, nil, function() raise("no") end) == 0)
assert(#TakeLuaErrors() == 0)
assert(HexGridGetObject(rg, 5, 4) == centre[4] and HexGridGetObject(rg, centre[4]) == centre[4])
assert(pack(HexGridGetObject(rg, 0, 19)).n == 0)
-- More objects in range than any fixed array would hold.
local big = NewGrid(64, 64, 32)
for i = 1, 3000 do
	local q, r = i % 60, i // 60
	HexGridSet(big, q - r // 2, r, Obj(HexToWorld(q - r // 2, r)).handle)
end
assert(#HexGridGetObjectsInRange(big, 30, 30, 200) == 3000)

-- Supply grids: templates turned with the building, links both ways, removal.
local sg = NewGrid(20, 20, 32)
SupplyGridApplyBuilding(sg, ObjAt(3, 4, 3600), one, {0x0101})
assert(HexGridGet(sg, 3, 4) == 0x0202)
SupplyGridApplyBuilding(sg, ObjAt(3, 4, 5 * 3600), one, {0x0101})
assert(HexGridGet(sg, 3, 4) == 0x2020)
local cg = NewGrid(20, 20, 32)
assert(SupplyGridAddConnection(cg, point(3, 4), point(4, 4)) == true)
assert(HexGridGet(cg, 3, 4) == 1 and HexGridGet(cg, 4, 4) == 8)
assert(pack(SupplyGridAddConnection(cg, point(3, 4), point(5, 4))).n == 0)
assert(pack(SupplyGridAddConnection(cg, point(3, 4), point(4, 4, 0))).n == 0)
-- Removal clears the neighbour's opposite bit; a preview writes nothing.
local rm = NewGrid(20, 20, 32)
HexGridSet(rm, 5, 5, 4 | 0x400)
HexGridSet(rm, 4, 6, 32 | 1)
local b = Obj(HexToWorld(5, 5))
local pairs1 = SupplyGridRemoveBuilding(rm, b, one, true)
assert(#pairs1 == 2 and pairs1[1] == point(5, 5) and pairs1[2] == point(4, 6) and HexGridGet(rm, 4, 6) == 33)
local pairs2 = SupplyGridRemoveBuilding(rm, b, one)
assert(#pairs2 == 2 and HexGridGet(rm, 5, 5) == 0 and HexGridGet(rm, 4, 6) == 1)
-- Connectors facing each other pair only with a joint bit on one side.
local jg = NewGrid(20, 20, 32)
HexGridSet(jg, 6, 5, 0x0800) -- connector toward direction 3
assert(pack(SupplyGridApplyBuilding(jg, Obj(HexToWorld(5, 5)), one, {0x0100})).n == 0)
local jp = SupplyGridApplyBuilding(jg, Obj(HexToWorld(5, 5)), one, {0x0180})
assert(#jp == 2 and jp[1] == point(5, 5) and jp[2] == point(6, 5))

-- Expansion: links followed, connectors reported through the frontier, tunnels, the edge.
local net = NewGrid(12, 12, 32)
for q = 2, 5 do HexGridSet(net, q, 3, 1 | 8) end
HexGridSet(net, 6, 3, 8 | 0x0100 | 0x80)
HexGridSet(net, 7, 3, 0x0800)
local visited = NewGrid(12, 12, 1)
assert(pack(SupplyGridExpand(net, visited, Obj(HexToWorld(2, 3)), one)).n == 0)
assert(HexGridGet(visited, 6, 3) == 1 and HexGridGet(visited, 7, 3) == 0)
local fr = SupplyGridExpand(net, NewGrid(12, 12, 1), Obj(HexToWorld(2, 3)), one, 0, 0, true)
assert(#fr == 2 and fr[1] == point(6, 3) and fr[2] == point(7, 3))
-- The same walk over a tiled network copy, with an 8-bit visited grid, one that ends before
-- the connector (its cells count as visited) and a freed one (it records nothing, the walk
-- still ends); cells marked before the walk stop it.
local tnet = NewHierarchicalGrid(12, 12, 16, 32)
for r = 0, 11 do for c = 0, 11 do tnet:set(c, r, net:get(c, r)) end end
local v8 = NewGrid(12, 12, 8)
fr = SupplyGridExpand(tnet, v8, Obj(HexToWorld(2, 3)), one, 0, 0, true)
assert(#fr == 2 and fr[1] == point(6, 3) and fr[2] == point(7, 3) and HexGridGet(v8, 5, 3) == 1)
local short = NewGrid(7, 12, 1) -- column 7 holds hex (6, 3)
assert(pack(SupplyGridExpand(net, short, Obj(HexToWorld(2, 3)), one, 0, 0, true)).n == 0)
assert(HexGridGet(short, 5, 3) == 1)
local freed = NewGrid(12, 12, 1)
freed:free()
fr = SupplyGridExpand(net, freed, Obj(HexToWorld(2, 3)), one, 0, 0, true)
assert(#fr == 2 and fr[1] == point(6, 3) and fr[2] == point(7, 3))
local pre = NewGrid(12, 12, 1)
HexGridSet(pre, 4, 3, 1)
assert(pack(SupplyGridExpand(net, pre, Obj(HexToWorld(2, 3)), one, 0, 0, true)).n == 0)
assert(HexGridGet(pre, 3, 3) == 1 and HexGridGet(pre, 5, 3) == 0)
-- Tunnels: to a hex, to a hex off the grid, junk, and an error that ends the walk.
HexGridSet(net, 2, 3, 1 | 8 | 0x8000)
local tunnel
GetTunnelAdjacency = function(q, r) return tunnel() end
for _, t in ipairs{function() return 9, 9 end, function() return -5, -5 end, function() return "x" end,
		function() return 1e309 - 1e309, 1 end, function() return 1e300, 2 end, function() return nil end} do
	tunnel = t
	local vis = NewGrid(12, 12, 1)
	SupplyGridExpand(net, vis, Obj(HexToWorld(2, 3)), one)
	assert(HexGridGet(vis, 5, 3) == 1)
end
tunnel = function() raise("tunnel broke") end
assert(not pcall(SupplyGridExpand, net, NewGrid(12, 12, 1), Obj(HexToWorld(2, 3)), one))
HexGridSet(net, 2, 3, 1 | 8)
-- A 200 x 200 network of linked rows with connectors all round: every other row is reached
-- through the frontier.
local huge = NewGrid(200, 200, 32)
for r = 0, 199 do for c = 0, 199 do huge:set(c, r, 1 | 8 | 0x3F00 | 0x80) end end
local hv = NewGrid(200, 200, 1)
local hp = SupplyGridExpand(huge, hv, Obj(HexToWorld(100 - 50, 100)), one, 0, 0, true)
assert(#hp >= 2 * 199 and hv:get(0, 0) == 1 and hv:get(199, 199) == 1)

-- Shapes: against each other, the ring around one, measures of a placed shape.
assert(CheckHexSurfaces({point(0, 0)}, {point(1, 0)}, nil, nil, 0, 5) == true)
assert(CheckHexSurfaces({point(0, 0)}, {point(2, 0)}, nil, nil, 0, 5) == false)
assert(CheckHexSurfaces({point(0, 0)}, {point(0, 0)}, "subset") == true)
assert(CheckHexSurfaces({point(1, 0)}, {point(1, -1)}, "subset", nil, 0, 0) == true)
assert(CheckHexSurfaces({point(1, 0)}, {point(1, 0)}, "subset", nil, 0, 0) == false)
assert(CheckHexSurfaces({}, {}) == true and CheckHexSurfaces({point(0, 0)}, {}) == false and
	CheckHexSurfaces({}, {point(0, 0)}) == true)
assert(CheckHexSurfaces({point(0, 0)}, {point(1, 0)}, nil, nil, 6, 11) == true)
assert(CheckHexSurfaces(5, "x") == true)
local ring = GetPeripheralHexShape({point(0, 0)})
assert(#ring == 6 and ring[1] == point(1, 0) and ring[2] == point(0, 1) and ring[3] == point(-1, 1) and
	ring[4] == point(-1, 0) and ring[5] == point(0, -1) and ring[6] == point(1, -1))
assert(#GetPeripheralHexShape({point(0, 0), point(1, 0)}, {point(2, 0)}) == 7)
assert(pack(GetPeripheralHexShape({}, {})).n == 0)
assert(same(pack(HexShapeLinearDist({point(0, 0)}, point(0, 0), 0, point(3000, 4000))), 5000, 0, 0))
assert(same(pack(HexShapeLinearDist({point(0, 0), point(1, 0)}, Obj(0, 0), point(1000, 0), 0)), 0, 1000, 0))
assert(same(pack(HexShapeLinearDist({point(0, 0), point(1, 0)}, Obj(0, 0), point(1000, 0))), 1000, 0, 0))
assert(HexShapeLinearDist({point(0, 0)}, point(0, 0), 0, point(1, 1), -1) == nil)
Reported("Kesh::HexShapeLinearDist", "nStopDist >= 0")
assert(pack(HexShapeLinearDist({}, point(0, 0), 0, point(1, 1))).n == 0)
assert(same(pack(HexBoundingCircle({point(0, 0)}, Obj(100, 200))), 0, 100, 200))
assert(same(pack(HexBoundingCircle({point(0, 0), point(1, 0)}, Obj(0, 0))), 500, 500, 0))
assert(HexBoundingCircle({}, Obj(0, 0)) == 0)
Reported("Kesh::HexBoundingCircle", "uSize > 0")
