-- A thousand objects glide (linear, accelerated, thrown and walking by their animation's root
-- motion) while every query function runs over classes, areas, flags, collections and
-- sampling. Each answer is checked against a plain scan of the scene, and the visiting orders
-- and visual positions against the golden values at the end.

local assert, reports, sorted = Check, CheckReports, SortedIds

local seed = 20240601
local function rnd(n)
	seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
	return seed % n
end

-- The scene.
SetGameTime(0)
local kinds = {"Unit", "Soldier", "Tree", "Strider", "Marker"}
for i = 1, 1000 do
	local class = kinds[rnd(#kinds) + 1]
	local x, y = 1000 + rnd(60000), 1000 + rnd(60000)
	local o = Place(class, x, y, rnd(50), const.cfComponentEx)
	local glide = i % 4
	if glide == 1 then o:SetAcceleration(400 + rnd(800)) end
	if glide == 2 then o:SetGravity(980) end
	local start = o:GetPos()
	local target, d = point(x + rnd(3000) - 1500, y + rnd(3000) - 1500, rnd(50)), 500 + rnd(2000)
	o:SetPos(target, d)
	o.glide = {kind = class == "Strider" and "walk" or ({"linear", "accelerated", "thrown", "linear"})[glide + 1],
		start = start, target = target, d = d}
	if i % 7 == 0 then o:SetGameFlags(const.gofPermanent) end
	if i % 11 == 0 then o:SetEnumFlags(const.efSelectable) end
end
for i = 1, 10 do Place("Unit") end
local cols = {}
for i = 1, 4 do cols[i] = Place("Collection") end
Collections = {[1] = cols[1], [2] = cols[2], [3] = cols[3], [4] = cols[4]}
FilterObjects({action = "SetCollectionIndex", action_data = 2}, {cols[3]})
FilterObjects({action = "SetCollectionIndex", action_data = 3}, {cols[4]})
local inCollection = {}
for i, o in ipairs(Objects) do
	if o.class ~= "Collection" and i % 13 == 0 then
		local c = 1 + i % 4
		FilterObjects({action = "SetCollectionIndex", action_data = c}, {o})
		inCollection[o] = c
	end
end

-- The plain scan. (This script dialect divides integers by '/' to integers: reference
-- arithmetic divides floats.)
local function abs(v) return v < 0 and -v or v end
local function isKind(o, class) return o.class == class or _G[o.class].__ancestors[class] end
local function f32(v) return string.unpack("f", string.pack("f", v)) end
local function trunc(v) return v < 0 and -((-v) // 1) or v // 1 end
local function hexOf(x, y)
	local r = trunc(f32(f32(y) * f32(1.1547006) + f32(0.5)))
	local q = x - trunc(f32(f32(y) * f32(0.57735026) + f32(0.5)))
	local s = -(q + r)
	local function round(v) return v <= 0 and trunc((v - 500) / 1000.0) * 1000 or trunc((v + 500) / 1000.0) * 1000 end
	local Q, R, S = round(q), round(r), round(s)
	local eq, er, es = abs(Q - q), abs(R - r), abs(S - s)
	if eq > er and eq > es then Q = -R - S elseif er > es then R = -Q - S else S = -Q - R end
	return trunc(Q / 1000.0), trunc(R / 1000.0), trunc(S / 1000.0)
end
local function hexDistance(a, b)
	local q1, r1, s1 = hexOf(a:x(), a:y())
	local q2, r2, s2 = hexOf(b:x(), b:y())
	return (abs(q1 - q2) + abs(r1 - r2) + abs(s1 - s2)) // 2
end
local function segmentDistance2(a, b, p)
	local dx, dy = b:x() - a:x(), b:y() - a:y()
	local vx, vy = p:x() - a:x(), p:y() - a:y()
	local vd = vx * dx + vy * dy
	local cx, cy = a:x(), a:y()
	if vd > 0 then
		local d2 = dx * dx + dy * dy
		if d2 < vd then cx, cy = b:x(), b:y() else cx, cy = a:x() + trunc(dx * vd / (d2 * 1.0)), a:y() + trunc(dy * vd / (d2 * 1.0)) end
	end
	return (p:x() - cx) ^ 2 + (p:y() - cy) ^ 2
end

local function matches(q, o)
	if not IsValid(o) then return false end
	local p = o:GetPos()
	local placed = o:IsValidPos()
	-- The cells end at the map's edge; beyond it only the outsider area looks.
	if placed and (p:x() < 0 or p:y() < 0) then return false end
	if q.area == "realm" then
		-- positioned or not
	elseif q.area == "detached" then
		if placed then return false end
	elseif not placed then
		return false
	end
	if q.class and not isKind(o, q.class) then return false end
	if q.classes then
		local any = false
		for _, c in ipairs(q.classes) do any = any or isKind(o, c) end
		if not any then return false end
	end
	if q.game_flags_all and o:GetGameFlags(q.game_flags_all) ~= q.game_flags_all then return false end
	if q.enum_flags_any and o:GetEnumFlags(q.enum_flags_any) == 0 then return false end
	local c = inCollection[o] or 0
	if type(q.collection) == "number" then
		local ok = c == q.collection or (q.recursive and q.subs[c])
		if not ok then return false end
	elseif q.collection == true and c == 0 then
		return false
	end
	local a = q.area
	if type(a) == "userdata" and IsPoint(a) then
		if q.hexradius then
			if hexDistance(a, p) > q.hexradius then return false end
		elseif (p:x() - a:x()) ^ 2 + (p:y() - a:y()) ^ 2 > q.arearadius ^ 2 then
			return false
		end
	elseif type(a) == "userdata" and IsBox(a) then
		if not (p:x() >= a:minx() and p:x() < a:maxx() and p:y() >= a:miny() and p:y() < a:maxy()) then return false end
	elseif a == "line" then
		if segmentDistance2(q.areapoint1, q.areapoint2, p) > q.arearadius ^ 2 then return false end
	end
	return true
end
local function scan(q)
	local t = {}
	for _, o in ipairs(Objects) do if matches(q, o) then t[#t + 1] = o.id end end
	table.sort(t)
	return table.concat(t, ",")
end
-- A 32-bit hash of a sequence of numbers: visiting orders and positions in one value.
local function hash(values)
	local h = 2166136261
	for _, v in ipairs(values) do h = ((h ~ (v & 0xFFFFFFFF)) * 16777619) & 0xFFFFFFFF end
	return h
end
local golden = {}
local function orderHash(name, list)
	local ids = {}
	for i, o in ipairs(list) do ids[i] = o.id end
	golden[#golden + 1] = string.format("%s=%d", name, hash(ids))
end

local queries = {
	{name = "class", class = "Unit"},
	{name = "classes", classes = {"Tree", "Marker"}},
	{name = "circle", area = point(30000, 30000), arearadius = 8000},
	{name = "box", area = box(10000, 10000, 25000, 40000)},
	{name = "line", area = "line", areapoint1 = point(5000, 5000), areapoint2 = point(60000, 50000), arearadius = 1500},
	{name = "hex", area = point(31000, 29000), hexradius = 4},
	{name = "gameflags", game_flags_all = const.gofPermanent},
	{name = "enumflags", enum_flags_any = const.efMarker | const.efSelectable},
	{name = "collection", collection = 3},
	{name = "recursive", collection = 2, recursive = true, subs = {[3] = true, [4] = true}},
	{name = "anycollection", collection = true, class = "Tree"},
	{name = "realm", area = "realm", class = "Unit"},
	{name = "detached", area = "detached"},
	{name = "mixed", class = "Unit", area = box(0, 0, 40000, 70000), game_flags_all = const.gofPermanent},
}
for _, q in ipairs(queries) do
	local list = GetObjects(q)
	assert(sorted(list) == scan(q), q.name)
	assert(CountObjects(q) == #list, q.name)
	orderHash(q.name, list)
	-- Sampling keeps the draws of the unsampled order.
	local state, kept = 99, {}
	for _, o in ipairs(list) do
		local u = (state * 2147001325 + 715136305) & 0xFFFFFFFF
		state = (((u << 16) | (u >> 16)) & 0xFFFFFFFF) ~ 0x31415926
		if state & 0xFFFF <= 19661 then kept[#kept + 1] = o end
	end
	q.random_percent, q.random_seed = 30, 99
	assert(Ids(GetObjects(q)) == Ids(kept), q.name .. " sampled")
	q.random_percent = nil
end
local realm = GetObjects(queries[12])
for i = 1, 10 do assert(not realm[i]:IsValidPos()) end

-- Nearest, smallest and every match; the glides move the visual positions, not the stored ones.
local function nearestScan(q, ref)
	local best, bestD
	for _, o in ipairs(GetObjects(q)) do
		local p = o:GetPos()
		local d = (p:x() - ref:x()) ^ 2 + (p:y() - ref:y()) ^ 2 + (p:z() - ref:z()) ^ 2
		if not best or d < bestD then best, bestD = o, d end
	end
	return best, bestD
end
local ref = point(33333, 22222, 10)
local o, d = FindNearest({class = "Tree", area = point(33333, 22222), arearadius = 20000}, ref)
local so, sd = nearestScan({class = "Tree", area = point(33333, 22222), arearadius = 20000}, ref)
assert(o == so and d == (sd ^ 0.5) // 1)
local m, v = FindMinObject{class = "Soldier", eval = function(s) return s:GetPos():x() end}
local mm
for _, s in ipairs(GetObjects{class = "Soldier"}) do
	if not mm or s:GetPos():x() < mm:GetPos():x() then mm = s end
end
assert(m == mm and v == mm:GetPos():x())
local n = 0
ForEach{area = point(30000, 30000), arearadius = 8000, exec = function() n = n + 1 end}
assert(n == #GetObjects(queries[3]))

local function visualNearest(list, pt)
	local best, bestD
	for _, o in ipairs(list) do
		local p = o:GetVisualPos()
		local d = (p:x() - pt:x()) ^ 2 + (p:y() - pt:y()) ^ 2 + (p:z() - pt:z()) ^ 2
		if not best or d < bestD then best, bestD = o, d end
	end
	return best
end
local placed = GetObjects{}
for _, t in ipairs{0, 250, 700, 1300, 2600} do
	SetGameTime(t)
	local values = {}
	for _, o in ipairs(Objects) do
		if o:IsValidPos() then
			local x, y, z = o:GetVisualPosXYZ()
			values[#values + 1], values[#values + 2], values[#values + 3] = x, y, z
		end
	end
	golden[#golden + 1] = string.format("visual%d=%d", t, hash(values))
	assert(FindNearestObject(placed, ref) == visualNearest(placed, ref), "nearest at " .. t)
	-- The linear and thrown glides at this time, checked against their rule.
	for i = 1, 1000 do
		local o = Objects[i]
		local g = o.glide
		if g.kind == "linear" or g.kind == "thrown" then
			local e = t < g.d and t or g.d
			local function at(a, b) return a + trunc((b - a) * e / (g.d * 1.0)) end
			local z = at(g.start:z(), g.target:z())
			if g.kind == "thrown" and e < g.d then z = z + trunc((g.d - e) * 980 * e / 2000000.0) end
			assert(o:GetVisualPos() == point(at(g.start:x(), g.target:x()), at(g.start:y(), g.target:y()), z), g.kind)
		end
		assert(o:TimeToPosInterpolationEnd() == (t < g.d and g.d - t or 0))
	end
end
-- Every glide ends at its stored position.
for _, o in ipairs(placed) do assert(o:GetVisualPos() == o:GetPos()) end

-- The golden values: visiting orders of the queries and visual positions at the five times.
local expected = {
	"class=1964535134",
	"classes=2761816398",
	"circle=835674078",
	"box=2789904483",
	"line=546137425",
	"hex=1960328039",
	"gameflags=1762841552",
	"enumflags=2439630576",
	"collection=2693488433",
	"recursive=3545830335",
	"anycollection=854410141",
	"realm=1251180143",
	"detached=1342342744",
	"mixed=1040905826",
	"visual0=275186765",
	"visual250=3724749093",
	"visual700=2381268684",
	"visual1300=3520989254",
	"visual2600=647833211",
}
assert(table.concat(golden, " ") == table.concat(expected, " "), table.concat(golden, " "))
