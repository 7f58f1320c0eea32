-- Task matching: the demand and supply searches, drone hub tasks and shuttle pairs.

local assert = Check
local rf = const

local function Demand(b, amount, flags, res) return Request_New(b, res or "Metals", amount, rf.rfDemand | (flags or 0)) end
local function Supply(b, amount, flags, res) return Request_New(b, res or "Metals", amount, rf.rfSupply | (flags or 0)) end
local function Count(...) return select("#", ...) end

-- ---- demand search ------------------------------------------------------------------------
local b1, b2, b3 = Building(1, 1000, 1000), Building(2, 2000, 1000), Building(3, 3000, 1000)
local ds = {Demand(b1, 500), Demand(b2, 500), Demand(b3, 500)}
local queues = {[3] = {Metals = {ds[1], ds[2], ds[3]}}}
-- Round robin: each call resumes after the element it examined last.
for i = 1, 3 do
	local r, n = Request_FindDemand(queues, {}, {}, "Metals", 200)
	assert(r == ds[i] and n == 200, "round robin " .. i)
end
assert(queues[3].Metals.index == 4)
assert(Request_FindDemand(queues, {}, {}, "Metals", 200) == ds[1] and queues[3].Metals.index == 2)
-- No partial demands; a whole scan that finds nothing still moves the position on.
assert(Count(Request_FindDemand(queues, {}, {}, "Metals", 501)) == 0 and queues[3].Metals.index == 2)
-- A pstr names the resource as its string does.
assert(Request_FindDemand(queues, {}, {}, pstr("Metals", 8), 100) == ds[2])
-- The scan's length of a list with holes is the border # finds: a scan that takes nothing ends
-- one past it. Sizes from a few slots to several hundred, holes anywhere (the last slot empty
-- or not).
do
	local seed = 7
	local function rnd(n)
		seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
		return seed % n
	end
	for _, size in ipairs({1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 100, 255, 257, 400, 511, 600}) do
		for pattern = 1, 12 do
			local list = {index = 1}
			for i = 1, size do list[i] = i end
			local holes = pattern <= 2 and 0 or rnd(size // 3 + 2)
			for _ = 1, holes do list[rnd(size) + 1] = nil end
			if pattern == 2 then list[size] = nil end
			local n = #list
			Request_FindDemand({[3] = {Metals = list}}, {}, {}, "Metals", 1)
			assert(list.index == (n > 0 and n + 1 or 1), "border of " .. size .. " slots, pattern " .. pattern)
		end
	end
end

-- Lower levels only when higher ones have nothing; the lowest level bounds the scan.
local low = Demand(b1, 100)
local q2 = {[3] = {Metals = {}}, [0] = {Metals = {low}}}
assert(Request_FindDemand(q2, {}, {}, "Metals", 50) == low)
assert(Count(Request_FindDemand(q2, {}, {}, "Metals", 50, 1)) == 0)

-- Exclusions: unreachable buildings, the asker's own requests, forbidden and required flags.
local function Fresh(...) return {[2] = {Metals = {...}}} end
local e1, e2 = Demand(b1, 100), Demand(b2, 100, rf.rfStorageDepot)
assert(Request_FindDemand(Fresh(e1, e2), {}, {}, "Metals", 10, -1, 0, 0, nil, nil, {[b1] = true}) == e2)
assert(Request_FindDemand(Fresh(e1, e2), {}, {}, "Metals", 10, -1, 0, 0, nil, b1) == e2)
assert(Request_FindDemand(Fresh(e1, e2), {}, {}, "Metals", 10, -1, rf.rfStorageDepot) == e1)
assert(Request_FindDemand(Fresh(e1, e2), {}, {}, "Metals", 10, -1, 0, rf.rfStorageDepot) == e2)
-- Construction and restrictor requests match only as their table's entry for the resource.
local c = Demand(b1, 100, rf.rfConstruction)
assert(Count(Request_FindDemand(Fresh(c), {}, {}, "Metals", 10)) == 0)
assert(Request_FindDemand(Fresh(c), {Metals = c}, {}, "Metals", 10) == c)
local rr = Demand(b1, 100, rf.rfRestrictorRocket)
assert(Count(Request_FindDemand(Fresh(rr), {}, {Metals = rr}, "Metals", 10)) == 0)
assert(Request_FindDemand(Fresh(rr), {}, {[4096] = {Metals = rr}}, "Metals", 10) == rr)
-- A demand that pairs only with higher priorities: below the level limit only.
local ph = Demand(b1, 100, rf.rfPairWithHigher)
assert(Count(Request_FindDemand(Fresh(ph), {}, {}, "Metals", 10, -1, 0, 0, 2)) == 0)
assert(Request_FindDemand(Fresh(ph), {}, {}, "Metals", 10, -1, 0, 0, 3) == ph)
-- No free slot: never.
local full = Request_New(b1, "Metals", 100, rf.rfDemand, 0)
assert(Count(Request_FindDemand(Fresh(full), {}, {}, "Metals", 10)) == 0)
-- Queues that are no tables give nothing; other list elements are skipped.
assert(Count(Request_FindDemand(5, {}, {}, "Metals", 10)) == 0)
assert(Request_FindDemand({[2] = {Metals = {5, point(1, 1), {}, e1}}}, {}, {}, "Metals", 10) == e1)
-- Failed checks.
assert(Request_FindDemand(queues, {}, {}, "Metals") == nil)
Reported("Kesh::Request_FindDemand", "")
assert(Request_FindDemand(queues, {}, {}, "Metals", 0) == nil)
Reported("Kesh::Request_FindDemand", "amount > 0")

-- ---- supply search ------------------------------------------------------------------------
local dest = Building(10, 10000, 10000)
local function Supplier(id, x, y, modifier)
	local b = Building(id, x, y)
	b.supply_dist_modifier = modifier
	return b
end
-- Distances below 2000 count as 2000: the earlier of two such supplies wins.
local far, near = Supply(Supplier(11, 11999, 10000, 1000), 300), Supply(Supplier(12, 10000, 11500, 1000), 300)
local r, n = Request_FindSupply(Fresh(far, near), dest, "Metals", 100)
assert(r == far and n == 100)
assert(Request_FindSupply(Fresh(near, far), dest, "Metals", 100) == near)
-- Beyond the floor the nearer wins; the modifier scales the distance.
local s3000, s5000 = Supply(Supplier(13, 13000, 10000, 1000), 300), Supply(Supplier(14, 15000, 10000, 100), 300)
assert(Request_FindSupply(Fresh(s3000, s5000), dest, "Metals", 100) == s5000)
-- A modifier of 0, or none, excludes the building.
local zero, none = Supply(Supplier(15, 10100, 10000, 0), 300), Supply(Supplier(16, 10200, 10000, nil), 300)
assert(Count(Request_FindSupply(Fresh(zero, none), dest, "Metals", 100)) == 0)
assert(Request_FindSupply(Fresh(zero, none, s3000), dest, "Metals", 100) == s3000)
-- A higher level wins over a nearer supply of a lower one.
local high = Supply(Supplier(17, 30000, 30000, 1000), 300)
assert(Request_FindSupply({[3] = {Metals = {high}}, [1] = {Metals = {far}}}, dest, "Metals", 100) == high)
-- The smaller amount is offered, unless the supply waits to fill the whole ask.
local little = Supply(Supplier(18, 12000, 12000, 1000), 50)
r, n = Request_FindSupply(Fresh(little), dest, "Metals", 100)
assert(r == little and n == 50)
little:AddFlags(rf.rfWaitToFill)
assert(Count(Request_FindSupply(Fresh(little), dest, "Metals", 100)) == 0)
-- A depot gives only above the threshold.
local depot = Supply(Supplier(19, 12000, 12000, 1000), 300, rf.rfStorageDepot)
assert(Count(Request_FindSupply(Fresh(depot), dest, "Metals", 100, -1, 0, 0, 300)) == 0)
assert(Request_FindSupply(Fresh(depot), dest, "Metals", 100, -1, 0, 0, 299) == depot)
-- The destination's unreachable buildings; a nil destination gives nothing.
dest.unreachable_buildings = {[TaskRequesters[11]] = true}
assert(Request_FindSupply(Fresh(far, near), dest, "Metals", 100) == near)
-- An excluded supply nearer than the best one so far does not replace it.
assert(Request_FindSupply(Fresh(s3000, far), dest, "Metals", 100) == s3000)
dest.unreachable_buildings = nil
assert(Count(Request_FindSupply(Fresh(far), nil, "Metals", 100)) == 0)
assert(Request_FindSupply(Fresh(far), dest, "Metals", -5) == nil)
Reported("Kesh::Request_FindSupply", "amount > 0")
assert(Request_FindSupply(Fresh(far), dest, "Metals") == nil)
Reported("Kesh::Request_FindSupply", "")
-- The modifier is read afresh by every search: a change between two calls counts.
assert(Request_FindSupply(Fresh(s3000, s5000), dest, "Metals", 100) == s5000)
TaskRequesters[14].supply_dist_modifier = 10000
assert(Request_FindSupply(Fresh(s3000, s5000), dest, "Metals", 100) == s3000)
TaskRequesters[14].supply_dist_modifier = 100
assert(Request_FindSupply(Fresh(s3000, s5000), dest, "Metals", 100) == s5000)
-- A modifier that is not the building's own field comes through its metatable, whose code may
-- change the list under the search: later elements are read as they are then, and the element
-- whose building was asked stays the one found. 6000 away at 100: 600; 500 away at 100: 200.
local function ViaIndex(id, x, y, modifier, onAsk)
	local b = Supplier(id, x, y, nil)
	setmetatable(b, {__index = function(_, k)
		if k == "supply_dist_modifier" then
			onAsk()
			return modifier
		end
	end})
	return Supply(b, 300)
end
local veryNear = Supply(Supplier(26, 10500, 10000, 100), 300)
local queue
local asked = ViaIndex(27, 16000, 10000, 100, function() queue[2].Metals[2] = veryNear end)
queue = Fresh(asked, far)
assert(Request_FindSupply(queue, dest, "Metals", 100) == veryNear, "a later element replaced")
local askedLast = ViaIndex(28, 16000, 10000, 100, function() queue[2].Metals[2] = veryNear end)
queue = Fresh(far, askedLast)
assert(Request_FindSupply(queue, dest, "Metals", 100) == askedLast, "the element asked about replaced")
assert(queue[2].Metals[2] == veryNear)
-- The inherited value changes between calls too.
local inherited = {supply_dist_modifier = 1000}
local viaTable = Supplier(29, 16000, 10000, nil)
setmetatable(viaTable, {__index = inherited})
local fromTable = Supply(viaTable, 300)
assert(Request_FindSupply(Fresh(fromTable, far), dest, "Metals", 100) == far)
inherited.supply_dist_modifier = 100
assert(Request_FindSupply(Fresh(fromTable, far), dest, "Metals", 100) == fromTable)
inherited.supply_dist_modifier = 0
assert(Count(Request_FindSupply(Fresh(fromTable), dest, "Metals", 100)) == 0)
-- A long list (the scan takes it in parts): the nearest is found wherever it stands, and a
-- metatable's code that rewrites the list counts for the elements after the one asked about
-- only. Far ones 10100 and more away; position 37 at 3000 (9e6); the one asked about at 6000
-- and 100 (360000); the very near one at 500 and 100 (40000).
do
	local function Long(asked)
		local list = {}
		for i = 1, 40 do list[i] = Supply(Supplier(100 + i, 20000 + 100 * i, 10000, 1000), 300) end
		list[37] = Supply(Supplier(150, 13000, 10000, 1000), 300)
		if asked then list[20] = asked end
		return list
	end
	local list = Long()
	assert(Request_FindSupply({[2] = {Metals = list}}, dest, "Metals", 100) == list[37], "the nearest late in a long list")
	local nearer = Supply(Supplier(151, 10500, 10000, 100), 300)
	local function Asking(at, grow)
		return ViaIndex(152 + at, 16000, 10000, 100, function()
			list[at] = nearer
			-- Past the scan's length: the array part moves, the elements scanned stay.
			for k = 1, grow or 0 do list[#list + 1] = false end
		end)
	end
	for _, c in ipairs({{30, "a later element replaced"}, {10, "an element examined before replaced"},
		{21, "the next element replaced"}, {30, "a later element replaced as the list grows", 500}}) do
		local asked = Asking(c[1], c[3])
		list = Long(asked)
		local found = Request_FindSupply({[2] = {Metals = list}}, dest, "Metals", 100)
		assert(found == (c[1] > 20 and nearer or asked), c[2])
		assert(list[c[1]] == nearer, c[2])
	end
end

-- Buildings of many shapes in one list: other fields set before and after the modifier, so that
-- it sits in other nodes of tables of other sizes, next to buildings without it (nil, from a
-- metatable, no number, 0). The one found is the first of the least max(distance, 2000) *
-- modifier, distances in whole kilometres (1 to 9 km east of the destination).
do
	local seed = 7
	local function rnd(n)
		seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
		return seed % n
	end
	local inheritedModifier = {__index = {supply_dist_modifier = 700}}
	local nextId = 300
	for _, n in ipairs({1, 2, 15, 16, 17, 33, 64}) do
		for _ = 1, 4 do
			local list, want, best = {}, nil, nil
			for i = 1, n do
				nextId = nextId + 1
				local km = 1 + rnd(9)
				local b = Building(nextId, 10000 + 1000 * km, 10000)
				for k = 1, rnd(6) do b["before" .. k] = k end
				local kind, m = rnd(8), 100 * (1 + rnd(15))
				if kind == 0 then
					m = nil
				elseif kind == 1 then
					setmetatable(b, inheritedModifier)
					m = 700
				elseif kind == 2 then
					b.supply_dist_modifier = "near"
					m = nil
				elseif kind == 3 then
					b.supply_dist_modifier = 0
					m = nil
				else
					b.supply_dist_modifier = m
				end
				for k = 1, rnd(9) do b["after" .. k] = k end
				list[i] = Supply(b, 300)
				local score = m and (km < 2 and 2000 or 1000 * km) * m
				if score and (not best or score < best) then want, best = list[i], score end
			end
			local found = Request_FindSupply({[2] = {Metals = list}}, dest, "Metals", 100)
			assert(found == want, "shapes: list of " .. n)
		end
	end
end

-- The same queue tables searched again and again follow every change made between the calls:
-- to a request, its building, the list, "TaskRequesters", metatables, and what the collector
-- clears from a weak list. Each case changes one thing and names the supply found next.
do
	local function Near(id, x, m) return Supply(Supplier(id, x, 10000, m), 300) end
	local s1, s2, s3, s4 = Near(40, 13000, 1000), Near(41, 14000, 1000), Near(42, 15000, 1000), Near(43, 12500, 1000)
	local list = {s1, s2, s3}
	local q = {[2] = {Metals = list}}
	local function Found() return (Request_FindSupply(q, dest, "Metals", 100, -1, rf.rfSpecialSupplyPairing)) end
	local b1 = TaskRequesters[40]
	local mt = getmetatable(b1)
	local away = Supplier(44, 30000, 10000, 1000)
	local cases = {
		{"as filed", function() end, s1},
		{"the nearest's modifier grows", function() b1.supply_dist_modifier = 5000 end, s2},
		{"and comes back", function() b1.supply_dist_modifier = 1000 end, s1},
		{"it is no number", function() b1.supply_dist_modifier = "near" end, s2},
		{"it goes", function() b1.supply_dist_modifier = nil end, s2},
		{"it comes from a metatable", function() setmetatable(b1, {__index = {supply_dist_modifier = 100}}) end, s1},
		{"the metatable goes", function() setmetatable(b1, mt) end, s2},
		{"the field is back", function() b1.supply_dist_modifier = 1000 end, s1},
		{"the building moves away", function() b1:SetPos(point(30000, 10000)) end, s2},
		{"and back", function() b1:SetPos(point(13000, 10000)) end, s1},
		{"its request has nothing open", function() s1:SetTargetAmount(0) end, s2},
		{"and has again", function() s1:SetTargetAmount(300) end, s1},
		{"it carries a forbidden flag", function() s1:AddFlags(rf.rfSpecialSupplyPairing) end, s2},
		{"and no more", function() s1:ClearFlags(rf.rfSpecialSupplyPairing) end, s1},
		{"its id names another building", function() TaskRequesters[40] = away end, s2},
		{"one that is no table", function() TaskRequesters[40] = 5 end, s2},
		{"the building is back", function() TaskRequesters[40] = b1 end, s1},
		{"the list loses its first", function() table.remove(list, 1) end, s2},
		{"and gets it back at its end", function() list[#list + 1] = s1 end, s1},
		{"that element is no request", function() list[#list] = {} end, s2},
		{"one is replaced", function() list[1] = s3 end, s3},
		{"another list in its place", function() q[2].Metals = {s2, s1} end, s1},
		{"elements move up", function() table.insert(q[2].Metals, 1, s4) end, s4},
		{"an exclusion", function() dest.unreachable_buildings = {[TaskRequesters[43]] = true} end, s1},
		{"no exclusion", function() dest.unreachable_buildings = nil end, s4},
	}
	for i, c in ipairs(cases) do
		c[2]()
		assert(Found() == c[3], "case " .. i .. ": " .. c[1])
		-- The next call, with nothing changed, answers the same.
		assert(Found() == c[3], "case " .. i .. " again: " .. c[1])
	end
	-- A request only a weak list knows is collected: the list no longer holds it.
	local weak = setmetatable({}, {__mode = "v"})
	q[2].Metals = weak
	local function Fill() weak[1], weak[2] = s3, Near(45, 10600, 1000) end
	local function FoundIsSecond() return Found() == weak[2] end
	Fill()
	assert(FoundIsSecond() and FoundIsSecond(), "the weak list's nearest")
	collectgarbage()
	collectgarbage()
	assert(weak[2] == nil, "the request known to the weak list only is collected")
	assert(Found() == s3, "after the collection")
end

-- ---- drone tasks --------------------------------------------------------------------------
DroneResourceUnits.Metals = 1000
local function Hub()
	local h = {priority_queue = {}, supply_queues = {}, demand_queues = {}, under_construction = {},
		restrictor_tables = {}, unreachable_buildings = {}}
	for l = -1, 3 do
		h.priority_queue[l], h.supply_queues[l], h.demand_queues[l] = {}, {}, {}
	end
	return h
end
local function File(h, queue, level, req)
	local q = h[queue][level]
	local list = q[req:GetResource()] or {}
	q[req:GetResource()] = list
	list[#list + 1] = req
end
local function Post(h, level, req)
	local list = h.priority_queue[level]
	list[#list + 1] = req
end
local src, dst = Supplier(20, 20000, 20000, 1000), Building(21, 24000, 20000)

-- Nothing to do: every call completes a lap.
local h = Hub()
SetGameTime(1000)
assert(Count(Request_FindDroneTask(h)) == 0 and h.lap_start == 1000 and h.lap_time == 1000)
SetGameTime(1600)
assert(Count(Request_FindDroneTask(h)) == 0 and h.lap_start == 1600 and h.lap_time == 600)

-- Work: alone, capped by one drone load.
local w = Request_New(src, "Metals", 5000, rf.rfWork)
Post(h, 2, w)
local first, second, res, amount = Request_FindDroneTask(h)
assert(first == w and second == nil and res == "Metals" and amount == 1000)

-- A supply paired with a demand, or the demand with a supply: the supply comes first.
h = Hub()
local s, d = Supply(src, 3000), Demand(dst, 2000)
Post(h, 2, s)
File(h, "demand_queues", 2, d)
first, second, res, amount = Request_FindDroneTask(h)
assert(first == s and second == d and res == "Metals" and amount == 1000)
h = Hub()
Post(h, 2, d)
File(h, "supply_queues", 2, s)
first, second, res, amount = Request_FindDroneTask(h)
assert(first == s and second == d and amount == 1000)

-- A demand pairing only with higher priorities, in a building of priority 2: level 3 supplies only.
dst.priority = 2
local dph = Demand(dst, 2000, rf.rfPairWithHigher)
h = Hub()
Post(h, 2, dph)
File(h, "supply_queues", 2, s)
assert(Count(Request_FindDroneTask(h)) == 0)
File(h, "supply_queues", 3, s)
assert(Request_FindDroneTask(h) == s)
dst.priority = nil

-- Pairs that never form, whichever of the two is posted.
local function Pairs(sflags, dflags)
	local a, b = Supply(src, 3000, sflags), Demand(dst, 2000, dflags)
	local h1, h2 = Hub(), Hub()
	Post(h1, 2, a)
	File(h1, "demand_queues", 2, b)
	Post(h2, 2, b)
	File(h2, "supply_queues", 2, a)
	local x, y = Request_FindDroneTask(h1), Request_FindDroneTask(h2)
	return x == a, y == a
end
local function Never(sflags, dflags)
	local x, y = Pairs(sflags, dflags)
	return not x and not y
end
local function Always(sflags, dflags)
	local x, y = Pairs(sflags, dflags)
	return x and y
end
assert(Always(0, 0))
assert(Never(rf.rfCannotMatchWithStorage, rf.rfStorageDepot) and Never(rf.rfStorageDepot, rf.rfCannotMatchWithStorage))
assert(Never(rf.rfSpecialSupplyPairing, rf.rfSpecialSupplyPairing))
assert(Always(rf.rfSpecialSupplyPairing, 0) and Always(0, rf.rfSpecialSupplyPairing))
-- Special demands pair only with special supplies; a special supply serves any demand.
assert(Never(0, rf.rfSpecialDemandPairing) and Always(rf.rfSpecialDemandPairing, rf.rfSpecialDemandPairing))
assert(Always(rf.rfSpecialDemandPairing, 0))

-- Unpaired, a request that may go alone does.
h = Hub()
local lone = Supply(src, 300, rf.rfCanExecuteAlone)
Post(h, 1, lone)
first, second, res, amount = Request_FindDroneTask(h)
assert(first == lone and second == nil and amount == 300)

-- A depot's demand takes depot supplies only while it propagates little: the share it already
-- has on its way and in its own supply stops it.
local depotBuilding = Building(22, 26000, 20000)
depotBuilding.min_threshold_amount = 0
local own = Supply(depotBuilding, 0)
depotBuilding.supply = {Metals = own}
local depotDemand = Demand(depotBuilding, 3000, rf.rfStorageDepot)
local depotSupply = Supply(src, 1500, rf.rfStorageDepot)
h = Hub()
Post(h, 2, depotDemand)
File(h, "supply_queues", 2, depotSupply)
assert(Request_FindDroneTask(h) == depotSupply)
own:SetTargetAmount(2500)
assert(Count(Request_FindDroneTask(h)) == 0)

-- Round robin over a priority list.
h = Hub()
local w1, w2 = Request_New(src, "Metals", 10, rf.rfWork), Request_New(src, "Metals", 10, rf.rfWork)
Post(h, 0, w1)
Post(h, 0, w2)
assert(Request_FindDroneTask(h) == w1 and Request_FindDroneTask(h) == w2 and Request_FindDroneTask(h) == w1)

-- Failed checks, and a level that is no table raising as its read does.
assert(Request_FindDroneTask(5) == nil)
Reported("Kesh::Request_FindDroneTask", "")
assert(Request_FindDroneTask(h, 5) == nil)
Reported("Kesh::Request_FindDroneTask", "")
h = Hub()
h.priority_queue[-1] = nil
assert(not pcall(Request_FindDroneTask, h))
assert(Count(Request_FindDroneTask({priority_queue = 5})) == 0)

-- ---- shuttle tasks ------------------------------------------------------------------------
local paths = 0
function PathLenCached(from, _, to)
	paths = paths + 1
	return true, PathLength
end
local function Receiver(id, x, y)
	local b = Building(id, x, y)
	b.has_free_landing_slots = true
	b.command_centers = {{deficit_table = {}}, {deficit_table = {Metals = 3}}}
	function b:GetTargetEmptyStorage(resource) return resource == "Metals" and 5 or 0 end
	return b
end
local shuttle = Place("Tree", 1000, 1000, 0)
SetGameTime(10000)
first, second = Request_FindShuttleTask(shuttle, {}, {}, {}, false)
assert(first == false and second == false and Count(Request_FindShuttleTask(shuttle, {}, {}, {}, true)) == 2)
local recv = Request_New(Receiver(30, 1000, 4000), "Metals", 500, rf.rfDemand)
-- A receiver alone: (now - last serviced) / 10 + open amount - distance from the shuttle.
local score
first, second, score, res = Request_FindShuttleTask(shuttle, {"Metals"}, {Metals = {recv}}, {}, true)
assert(first == false and second == recv and score == 1000 + 500 - 3000 and res == "Metals")
-- Not a receiver without room, without a deficit or without a landing slot.
TaskRequesters[30].command_centers[2].deficit_table.Metals = 0
assert(Count(Request_FindShuttleTask(shuttle, {"Metals"}, {Metals = {recv}}, {}, true)) == 2)
TaskRequesters[30].command_centers[2].deficit_table.Metals = 3
-- Pairs: 900 apart never, 30000 apart without asking for the path.
local function Giver(id, x, y, amount)
	local b = Building(id, x, y)
	b.has_free_landing_slots = true
	return Request_New(b, "Metals", amount, rf.rfSupply)
end
local near900 = Giver(31, 1900, 4000, 6000)
assert(Count(Request_FindShuttleTask(shuttle, {"Metals"}, {Metals = {recv}}, {Metals = {near900}}, false)) == 2)
local far30000 = Giver(32, 31000, 4000, 6000)
first, second, score, res = Request_FindShuttleTask(shuttle, {"Metals"}, {Metals = {recv}}, {Metals = {near900, far30000}}, false)
assert(first == far30000 and second == recv and paths == 0)
-- T + Y - distance(shuttle, giver) - distance(receiver, giver), T = 10 x the amount from 5000 on.
assert(score == 60000 + (1000 + 500 - 3000) - 30149 - 30000, "score " .. tostring(score))
-- In between, the path decides.
local mid = Giver(33, 6000, 4000, 100)
PathLength = 30000
first = Request_FindShuttleTask(shuttle, {"Metals"}, {Metals = {recv}}, {Metals = {mid}}, false)
assert(first == mid and paths == 1)
PathLength = 100
assert(Count(Request_FindShuttleTask(shuttle, {"Metals"}, {Metals = {recv}}, {Metals = {mid}}, false)) == 2 and paths == 2)
-- A number key comes back as its text.
local numberedBuilding = Receiver(34, 1000, 2000)
local numbered = Request_New(numberedBuilding, "Metals", 500, rf.rfDemand)
function numberedBuilding:GetTargetEmptyStorage() return 1 end
numberedBuilding.command_centers = {{deficit_table = {[7] = 1}}}
first, second, score, res = Request_FindShuttleTask(shuttle, {7}, {[7] = {numbered}}, {}, true)
assert(second == numbered and res == "7")
assert(Request_FindShuttleTask(shuttle, {}, {}, {}) == nil)
Reported("Kesh::Request_FindShuttleTask", "")

-- The searches' arguments, one row each: the search, its arguments (n: their count where nils end
-- them), its results and the first line of each report it makes, byte for byte.
do
	local function Reports()
		local e, lines = TakeLuaErrors(), {}
		for i = 1, #e do lines[i] = e[i]:match("^[^\n]*") end
		return table.concat(lines, " | ")
	end
	local D, S = "[LUA ERROR] Kesh::Request_FindDemand: ", "[LUA ERROR] Kesh::Request_FindSupply: "
	local to = Building(90, 1000, 1000)
	local rows = {
		{Request_FindDemand, {{}, {}, {}, "Metals", 10}, "", ""},
		{Request_FindDemand, {{}, {}, {}, "Metals", 10, -1, 0, 0, 3}, "", ""},
		{Request_FindDemand, {{}, {}, {}, "Metals", 10.5, nil, nil, nil, nil, n = 9}, "", ""},
		{Request_FindDemand, {{}, {}, {}, "Metals"}, "nil", D .. "refused its arguments (table, table, table, string)"},
		{Request_FindDemand, {{}, {}, {}, 5, 10}, "nil", D .. "refused its arguments (table, table, table, number, number)"},
		{Request_FindDemand, {{}, {}, {}, "Metals", "10"}, "nil",
			D .. "refused its arguments (table, table, table, string, string)"},
		{Request_FindDemand, {{}, {}, {}, "Metals", 10, "x"}, "nil",
			D .. "refused its arguments (table, table, table, string, number, string)"},
		{Request_FindDemand, {{}, {}, {}, "Metals", 10, -1, 70000}, "nil",
			D .. "refused its arguments (table, table, table, string, number, number, number)"},
		{Request_FindDemand, {{}, {}, {}, "Metals", 10, -1, 0, -1}, "nil",
			D .. "refused its arguments (table, table, table, string, number, number, number, number)"},
		{Request_FindDemand, {{}, {}, {}, "Metals", 10, -1, 0, 0, "top"}, "nil",
			D .. "refused its arguments (table, table, table, string, number, number, number, number, ...)"},
		{Request_FindDemand, {{}, {}, {}, "Metals", 0}, "nil", D .. "amount > 0"},
		{Request_FindDemand, {{}, {}, {}, "Metals", -3, "x"}, "nil",
			D .. "refused its arguments (table, table, table, string, number, string)"},
		{Request_FindSupply, {{}, to, "Metals", 10}, "", ""},
		{Request_FindSupply, {{}, nil, "Metals", 10, n = 4}, "", ""},
		{Request_FindSupply, {{}, to, "Metals", 10, -1, 0, 0, 1.5}, "", ""},
		{Request_FindSupply, {{}, to, "Metals"}, "nil", S .. "refused its arguments (table, table, string)"},
		{Request_FindSupply, {{}, 5, "Metals", 10}, "nil", S .. "refused its arguments (table, number, string, number)"},
		{Request_FindSupply, {{}, to, {}, 10}, "nil", S .. "refused its arguments (table, table, table, number)"},
		{Request_FindSupply, {{}, to, "Metals", 10, nil, 70000, n = 6}, "nil",
			S .. "refused its arguments (table, table, string, number, nil, number)"},
		{Request_FindSupply, {{}, to, "Metals", 10, -1, 0, true}, "nil",
			S .. "refused its arguments (table, table, string, number, number, number, boolean)"},
		{Request_FindSupply, {{}, to, "Metals", 10, -1, 0, 0, {}}, "nil",
			S .. "refused its arguments (table, table, string, number, number, number, number, table)"},
		{Request_FindSupply, {{}, nil, "Metals", 0, n = 4}, "nil", S .. "amount > 0"},
	}
	for i, row in ipairs(rows) do
		local out = table.pack(row[1](table.unpack(row[2], 1, row[2].n or #row[2])))
		local got = {}
		for k = 1, out.n do got[k] = tostring(out[k]) end
		local results, reports = table.concat(got, ","), Reports()
		if results ~= row[3] or reports ~= row[4] then
			raise("row " .. i .. ": gave '" .. results .. "' and '" .. reports .. "'")
		end
	end
end

-- Round-robin lists that grow or shrink between calls are scanned to their new ends: the
-- demand search's lists and a hub's priority lists alike.
do
	local d1, d2, d3 = Demand(b1, 500), Demand(b2, 500), Demand(b3, 500)
	local list = {d1, d2}
	local q = {[3] = {Metals = list}}
	local function Next() return (Request_FindDemand(q, {}, {}, "Metals", 100)) end
	assert(Next() == d1 and Next() == d2, "as filed")
	list[3] = d3
	assert(Next() == d3 and Next() == d1, "a demand appended")
	list[3] = nil
	assert(Next() == d2 and Next() == d1, "the last one removed")
	table.insert(list, 1, d3)
	assert(Next() == d1 and Next() == d2 and Next() == d3, "one put first")

	local hub = Hub()
	local w1, w2 = Request_New(src, "Metals", 100, rf.rfWork), Request_New(src, "Metals", 200, rf.rfWork)
	Post(hub, 3, w1)
	assert(Request_FindDroneTask(hub) == w1 and Request_FindDroneTask(hub) == w1, "one work request")
	Post(hub, 3, w2)
	assert(Request_FindDroneTask(hub) == w2 and Request_FindDroneTask(hub) == w1, "a second one posted")
	hub.priority_queue[3][2] = nil
	assert(Request_FindDroneTask(hub) == w1 and Request_FindDroneTask(hub) == w1, "the second one gone")
end
