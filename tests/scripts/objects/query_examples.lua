-- Query tables: the worked examples, the actions after the walk, the static record's reuse, and
-- the cone walk.

local assert, reports, sorted = Check, CheckReports, SortedIds

-- A small scene in one corner of the map: units and soldiers on a line, trees, a marker, one
-- object without a position and one outside the map.
local units, soldiers, trees = {}, {}, {}
for i = 1, 5 do units[i] = Place("Unit", 1000 + i * 100, 1000, 0) end
for i = 1, 3 do soldiers[i] = Place("Soldier", 1000 + i * 100, 1200, 0) end
for i = 1, 4 do trees[i] = Place("Tree", 3000 + i * 100, 3000, 0) end
local marker = Place("Marker", 1500, 1500, 0)
local lost = Place("Unit")
local outside = Place("Unit", -100000, 100, 0)

-- Classes: a class takes its descendants; unrecognised names are reported and ignored.
assert(sorted(GetObjects{class = "Unit"}) == sorted{units[1], units[2], units[3], units[4], units[5], soldiers[1],
	soldiers[2], soldiers[3]})
assert(#GetObjects{class = "Unit", area = "realm"} == 9)
assert(#GetObjects{classes = "Soldier, Tree"} == 7 and #GetObjects{classes = {"Soldier", "Marker"}} == 4)
local total = #GetObjects{}
assert(total == 13 and #GetObjects{classes = {"Nope"}} == total)
reports(1, "invalid class names given to query : Nope")
assert(#GetObjects{classes = {"Tree", 5}} == 4)
reports(1, "non string class given to query at index 2")
assert(getmetatable(GetObjects{}) == nil)
objlist = {}
assert(getmetatable(GetObjects{class = "Tree"}) == objlist)

-- Flags.
assert(#GetObjects{game_flags_any = 0} == 0)
units[1]:SetGameFlags(const.gofPermanent)
assert(sorted(GetObjects{game_flags_all = const.gofPermanent}) == sorted{units[1]})
assert(#GetObjects{enum_flags_all = const.efUnit} == 8 and #GetObjects{enum_flags_any = const.efMarker} == 1)
assert(#GetObjects{class_flags_all = const.cfComponentEx, area = "realm"} == 9)
assert(#GetObjects{class_flags_any = const.cfComponentEx | const.cfParticles} == 8)

-- Areas.
local realm = GetObjects{area = "realm", class = "Unit"}
assert(realm[1] == lost)
assert(sorted(GetObjects{area = "detached"}) == sorted{lost})
assert(sorted(GetObjects{area = "outsiders"}) == sorted{outside})
assert(#GetObjects{area = point(1200, 1000), arearadius = 150} == 3)
assert(#GetObjects{area = box(1150, 950, 1350, 1250)} == 4)
assert(#GetObjects{area = "line", areapoint1 = point(1000, 1000), areapoint2 = point(1300, 1000), arearadius = 10} == 3)
assert(#GetObjects{area = point(3250, 3000)} == 13)
reports(1, "expected number in 'arearadius' field")
assert(#GetObjects{area = "line", areapoint1 = 5} == 14)
reports(1, "expected points in 'areapoint1' and 'areapoint2' fields")
assert(#GetObjects{area = "somewhere"} == 14 and #GetObjects{area = {}} == 14)
reports(2, "invalid string in 'area' field")
assert(#GetObjects{area = units[3], arearadius = 100} == 3)

-- Sampling: 0 and 100 percent keep everything; 50 keeps the draws up to 32768.
assert(#GetObjects{random_percent = 0} == total and #GetObjects{random_percent = 100} == total)
local function draw(state)
	local u = (state * 2147001325 + 715136305) & 0xFFFFFFFF
	return (((u << 16) | (u >> 16)) & 0xFFFFFFFF) ~ 0x31415926
end
local every = GetObjects{}
local expected, state = {}, 77
for _, o in ipairs(every) do
	state = draw(state)
	if state & 0xFFFF <= 32768 then expected[#expected + 1] = o end
end
assert(Ids(GetObjects{random_percent = 50, random_seed = 77}) == Ids(expected))
assert(CountObjects{random_percent = 50, random_seed = 77} == #expected)

-- Callbacks: "break" at the third object keeps the accepted ones among the first two.
local n = 0
local first = GetObjects{filter = function(o) n = n + 1 return n < 3 and (n ~= 1 or "yes") or "break" end}
assert(Ids(first) == Ids{every[1], every[2]})
n = 0
assert(#GetObjects{filter = function(o) n = n + 1 return n == 2 end} == 1)
assert(#GetObjects({filter = function(o, x, y) return x == 5 and y == "six" end}, 5, "six") == total)
assert(CountObjects{class = "Tree", filter = function(o) return o == trees[2] end} == 1)
assert(CountObjects{class = "Tree"} == 4)
-- A nested query inside a filter leaves the outer list intact.
local inner = 0
local nMarkers = #GetObjects{class = "Marker"}
local outer = GetObjects{class = "Unit", filter = function(o)
	inner = inner + #GetObjects{class = "Tree", filter = function(t) return #GetObjects{class = "Marker"} == nMarkers end}
	return true
end}
assert(#outer == 8 and inner == 32)
-- A filter that fails leaves the object in the list, uncounted.
assert(#GetObjects{class = "Tree", filter = function(o) if o == trees[1] then raise("bad") end return true end} == 4)
reports(1, "bad")
local best, value = FindMinObject{class = "Tree", eval = function(o) return -o:GetPos():x() end}
assert(best == trees[4] and value == -3400)
best, value = FindMinObject{class = "Tree", eval = function(o) return o == trees[2] and "break" or 7.9 end}
assert(best == trees[1] and value == 7)
assert(FindMinObject{class = "Tree", eval = function() return "x" end} == nil)
local seen = {}
ForEach{class = "Tree", exec = function(o) seen[#seen + 1] = o return #seen == 2 and "break" or nil end}
assert(#seen == 2)
assert(Ids(FilterObjects({class = "Unit"}, {trees[1], units[2], soldiers[1]})) == Ids{units[2], soldiers[1]})
assert(Ids(FilterObjects({area = point(1200, 1000), arearadius = 100}, {units[1], units[3], units[4]})) ==
	Ids{units[1], units[3]})
assert(FilterObjects({}, 5) == nil)
reports(1)

-- The nearest match: equal distances give the first met; a filter is asked only for nearer ones.
local near = {Place("Marker", 40000, 40100, 0), Place("Marker", 40100, 40000, 0), Place("Marker", 40300, 40000, 0)}
local order = GetObjects{class = "Marker", area = point(40000, 40000), arearadius = 1000}
local firstEqual
for _, m in ipairs(order) do
	if m ~= near[3] then firstEqual = firstEqual or m end
end
local o, d = FindNearest{class = "Marker", area = point(40000, 40000), arearadius = 1000}
assert(o == firstEqual and d == 100)
local asked = 0
o, d = FindNearest({class = "Marker", area = point(40000, 40000), arearadius = 1000, filter = function(m)
	asked = asked + 1
	return m == near[3]
end}, point(40300, 40010))
assert(o == near[3] and d == 10 and asked <= 3)
assert(FindNearest({class = "Marker"}, near[2]) == near[2])
assert(FindNearest({class = "Marker", area = point(40000, 40000), arearadius = 1000}, 5) == firstEqual)
reports(1, "GameObject or Point expected")
-- Without a reference argument or area the reference is the origin, in every call.
local o1 = FindNearest{class = "Unit"}
assert(#GetObjects{class = "Tree", area = point(60000, 60000), arearadius = 100} == 0)
assert(FindNearest{class = "Unit"} == o1 and o1 == units[1])

-- The path search needs a circle area and a path finder.
assert(FindShortestPath({class = "Tree"}, point(0, 0)) == nil)
reports(1, "FindShortestPath must be used with area/arearadius parameters")
assert(FindShortestPath({class = "Tree", area = point(3200, 3000), arearadius = 1000}, point(1, 2)) == nil)
SetGround{paths = true}
local treeOrder = GetObjects{class = "Tree", area = point(3200, 3000), arearadius = 1000}
assert(FindShortestPath({class = "Tree", area = point(3200, 3000), arearadius = 1000}, units[1]) == treeOrder[4])
assert(PathStart() == units[1]:GetPos())
SetGround{paths = false}

-- The drag rectangle.
local list, corners = GetObjectsFromDragRect("Unit", point(1150, 950), point(1350, 1250))
assert(sorted(list) == sorted{units[2], units[3], soldiers[2], soldiers[3]} and #corners == 4)
assert(tostring(corners[1]) == "(1150, 950)" and tostring(corners[2]) == "(1350, 950)")
list = GetObjectsFromDragRect("Unit", point(1200, 1000), point(1200, 1000))
assert(#list == 0)
list, corners = GetObjectsFromDragRect("Tree, Nope", point(3450, 2900), point(3150, 3100))
assert(sorted(list) == sorted{trees[2], trees[3], trees[4]} and tostring(corners[1]) == "(3450, 2900)")
reports(1, "invalid class names given to query : Nope")
assert(GetObjectsFromDragRect("Unit", point(1, 1)) == nil)
reports(1, "Kesh::l_GetObjectsFromDragRect")

-- Actions run on the matches after the walk. Clearing enum flags never clears the alive bit.
assert(CountObjects{class = "Tree", action = "SetGameFlags", action_data = const.gofPermanent} == 4)
assert(#GetObjects{class = "Tree", game_flags_all = const.gofPermanent} == 4)
assert(#GetObjects{class = "Tree", action = "ClearGameFlags", action_data = const.gofPermanent} == 0)
assert(#GetObjects{class = "Tree", game_flags_any = const.gofPermanent} == 0)
CountObjects{class = "Tree", action = "ClearEnumFlags", action_data = 1 | const.efVisible}
CountObjects{class = "Tree", action = "ClearHierarchyEnumFlags", action_data = 1 | const.efMarker}
assert(#GetObjects{class = "Tree"} == 4 and IsValid(trees[1]) and trees[1]:GetEnumFlags(const.efVisible) == 0)
CountObjects{class = "Tree", action = "SetHierarchyEnumFlags", action_data = const.efVisible}
CountObjects{class = "Tree", action = "SetEnumFlags", action_data = const.efMarker}
assert(#GetObjects{enum_flags_all = const.efVisible | const.efMarker} == 4)

-- A hex area: hex distance 1 keeps the neighbours of the centre's hex, 2 the next ring; (21100,
-- 20000) lies in the circle searched for radius 1 but two hexes away.
local hexes = {Place("Marker", 20000, 20000, 0), Place("Marker", 21000, 20000, 0), Place("Marker", 22000, 20000, 0),
	Place("Marker", 20500, 20866, 0), Place("Marker", 20500, 21650, 0), Place("Marker", 21100, 20000, 0)}
assert(sorted(GetObjects{class = "Marker", area = hexes[1], hexradius = 1}) == sorted{hexes[1], hexes[2], hexes[4]})
assert(sorted(GetObjects{class = "Marker", area = hexes[1], hexradius = 2}) == sorted(hexes))
-- A hex area acts, and samples, only on its hex: the corner of the circle keeps its flags.
CountObjects{class = "Marker", area = hexes[1], hexradius = 1, action = "SetGameFlags", action_data = const.gofPermanent}
assert(sorted(GetObjects{class = "Marker", game_flags_all = const.gofPermanent}) == sorted{hexes[1], hexes[2], hexes[4]})
assert(CountObjects{class = "Marker", area = hexes[1], hexradius = 1} == 3)

-- Collections: by index, none, any, and the sub-collections of a recursive query.
local col5, col7 = Place("Collection"), Place("Collection")
Collections = {[5] = col5, [7] = col7}
FilterObjects({action = "SetCollectionIndex", action_data = 5}, {col7})
FilterObjects({action = "SetCollectionIndex", action_data = 5}, {units[1], units[2]})
FilterObjects({action = "SetCollectionIndex", action_data = 7}, {trees[1]})
assert(sorted(GetObjects{collection = 5}) == sorted{units[1], units[2]})
assert(sorted(GetObjects{collection = 5, recursive = true}) == sorted{units[1], units[2], trees[1]})
assert(sorted(GetObjects{collection = 7, recursive = true}) == sorted{trees[1]})
assert(#GetObjects{collection = true} == 3 and #GetObjects{collection = false} == #GetObjects{} - 3)

-- An object moved to a new allocation by the filter is still in the list.
local list2 = GetObjects{class = "Tree", filter = function(t)
	t:SetPos(t:GetPos(), 100)
	return true
end}
assert(#list2 == 4 and list2[1]:TimeToPosInterpolationEnd() == 100 and list2[1]:GetGravity() == 0)

-- "delete" over a thousand objects whose delete places new objects and moves others back to
-- cells a walk would have passed already.
DefineClass("Doomed", {"CObject"}, {delete = function(self)
	Place("Marker", 60000, 60000, 0)
	local other = self.other
	if IsValid(other) then
		local p = other:GetPos()
		other:SetPos(point(p:x() - 3200, p:y(), 0))
	end
end})
ReloadStaticClasses()
local doomed = {}
for i = 1, 1000 do doomed[i] = Place("Doomed", 10000 + (i % 40) * 400, 10000 + (i // 40) * 400, 0) end
for i = 1, 1000 do doomed[i].other = doomed[(i * 37) % 1000 + 1] end
local markers = CountObjects{class = "Marker"}
assert(CountObjects{class = "Doomed", action = "delete"} == 1000)
assert(CountObjects{class = "Doomed"} == 0 and CountObjects{class = "Marker"} == markers + 1000)
assert(MapCheck())
for i = 1, 4 do MapCollectGC() end
assert(MapCheck())

-- Face and SetPosAndNormalOrientation refuse a removed object: it must not enter a cell that
-- the collection is about to free.
local gone = Place("Unit", 5000, 5000, 0)
__DestroyObject(gone)
gone:Face(point(0, 0))
reports(1, "Kesh::l_Face: pObj->IsAlive()")
gone:SetPosAndNormalOrientation(point(9000, 9000, 0))
reports(1, "Kesh::l_SetPosAndNormalOrientation: pObj->IsAlive()")
for i = 1, 4 do MapCollectGC() end
assert(MapCheck() and #GetObjects{area = point(9000, 9000), arearadius = 10} == 0)
g_CObjectFuncs.Face(nil)
reports(1, "Kesh::l_Face: pObj")

-- The cone walk.
local pts = {}
local function collect(p) pts[#pts + 1] = p end
ForeachPointInCone(point(100, 100, 55), point(1, 0), 0, 1000, 1000, 100, collect)
assert(#pts == 1 and tostring(pts[1]) == "(1100, 100)")
pts = {}
ForeachPointInCone(point(0, 0), point(0, 0), 0, 500, 1000, 250, collect)
assert(#pts == 3 and tostring(pts[1]) == "(0, 500)" and tostring(pts[3]) == "(0, 1000)")
pts = {}
ForeachPointInCone(point(0, 0, 7), point(1, 0, 3), 5400, 1000, 1000, 100, collect)
assert(#pts == 17 and tostring(pts[2]) == "(981, 195)" and tostring(pts[3]) == "(981, -195)")
for _, p in ipairs(pts) do assert(p:z() == nil) end
local calls = 0
ForeachPointInCone(point(0, 0), point(1, 0), 5400, 100, 2000, 100, function() calls = calls + 1 return false end)
assert(calls == 1)
ForeachPointInCone(point(0, 0), point(1, 0), 5400, 100, 2000, 0, collect)
reports(1, "Kesh::l_GetPointInCone: step != 0")
ForeachPointInCone(point(0, 0), point(1, 0), 5400, 100, 2000, 10)
reports(1, "Kesh::l_GetPointInCone")
