-- Drone tasks of the sample map: the first house offers 3000 Metals, a second house east of it
-- (24000, 5000) asks for 2000. A drone hub with priority levels -1 to 3 holds the two requests;
-- a game-time thread asks the hub for its next task, assigns a unit to both requests, walks it
-- with pf.Step from the first house to the second, fulfils both, and asks again until nothing
-- is left to pair. Then the transportable resources are gathered.
-- SampleTasks.busy is true from the start until the work is done; SampleTasks.done after it.

SampleTasks = {busy = false, done = false}

local function Log(fmt, ...)
	DebugPrint("Sample tasks: " .. string.format(fmt, ...))
end

-- Steps until pf.Step gives a negative result, sleeping through its waits.
local function WalkTo(unit, goal)
	for _ = 1, 1000 do
		local r = pf.Step(unit, goal)
		if r < 0 then
			return r
		end
		Sleep(r)
	end
end

local function Hub()
	local hub = {priority_queue = {}, supply_queues = {}, demand_queues = {}, under_construction = {},
		restrictor_tables = {}, unreachable_buildings = {}}
	for level = -1, 3 do
		hub.priority_queue[level], hub.supply_queues[level], hub.demand_queues[level] = {}, {}, {}
	end
	return hub
end

local function Run(first, second)
	local stock = {{resource = "Metals", stockpiled_amount = 3000}, {resource = "Metals", stockpiled_amount = 0}}
	local drone = {resource = false, amount = 0}
	UICity = {labels = {ResourceStockpile = stock, DroneControl = {{drones = {drone}}}}}
	local supply = Request_New(first, "Metals", 3000, const.rfSupply)
	local demand = Request_New(second, "Metals", 2000, const.rfDemand)
	local hub = Hub()
	hub.priority_queue[2] = {supply}
	hub.supply_queues[2].Metals = {supply}
	hub.demand_queues[2].Metals = {demand}

	-- The doors are south of the houses.
	local pickup, dropoff = point(20000, 4400), point(24000, 4400)
	local unit = PlaceObj("SampleWalker", pickup:x(), pickup:y())
	pf.SetSpeed(unit, 20000)
	local trips = 0
	while trips < 10 do
		local from, to, resource, amount = Request_FindDroneTask(hub)
		if not from or not to then
			break
		end
		Log("pair supply %d demand %d %s %d", from:GetBuilding().requester_id, to:GetBuilding().requester_id,
			resource, amount)
		from:AssignUnit(amount)
		to:AssignUnit(amount)
		WalkTo(unit, pickup)
		from:Fulfill(amount)
		stock[1].stockpiled_amount = stock[1].stockpiled_amount - amount
		drone.resource, drone.amount = resource, amount
		WalkTo(unit, dropoff)
		to:Fulfill(amount)
		stock[2].stockpiled_amount = stock[2].stockpiled_amount + amount
		drone.resource, drone.amount = false, 0
		from:UnassignUnit(amount, true)
		to:UnassignUnit(amount, true)
		trips = trips + 1
	end
	if demand:GetActualAmount() == 0 then
		Log("demand met after %d trips, supply actual %d, demand actual %d", trips, supply:GetActualAmount(),
			demand:GetActualAmount())
	else
		Log("demand not met after %d trips: %d left", trips, demand:GetActualAmount())
	end
	local totals = {}
	GatherTransportableResources(totals)
	Log("GatherTransportableResources Metals %d (stock %d + %d, carried %d)", totals.Metals,
		stock[1].stockpiled_amount, stock[2].stockpiled_amount, drone.amount)
end

-- Started by the map branch of the autorun once the sample map is loaded, with its first house.
function StartSampleTasks(first)
	local second = PlaceObj("SampleHouse", 24000, 5000, SampleGroundZ)
	if not first or not second then
		Log("no houses")
		return
	end
	first.requester_id, second.requester_id = 1, 2
	TaskRequesters = {first, second}
	TaskResourceIdx = {}
	DroneResourceUnits = {Metals = 1000}
	AllResourcesList = {"Metals"}
	SampleTasks.busy = true
	CreateGameTimeThread(function()
		local ok, err = pcall(Run, first, second)
		if not ok then
			Log("failed: %s", tostring(err))
		end
		SampleTasks.busy = false
		SampleTasks.done = true
	end)
end
