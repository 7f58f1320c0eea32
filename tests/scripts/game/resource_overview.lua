-- The resource overview: stock, carried amounts, yesterday's production and the grid totals.

local assert = Check
local function Keys(t)
	local list = {}
	for k, v in pairs(t) do list[#list + 1] = tostring(k) .. "=" .. tostring(v) end
	table.sort(list)
	return table.concat(list, " ")
end

-- Nothing to count: the nine totals and an empty table of yesterday's production, nothing else.
AllResourcesList = {}
UICity = {labels = {}}
local t = {}
assert(GatherResourceOverviewData(t) == nil and select("#", GatherResourceOverviewData(t)) == 0)
local produced = t.produced_resources_yesterday
t.produced_resources_yesterday = nil
assert(next(produced) == nil)
assert(Keys(t) == "total_air_demand=0 total_air_production=0 total_air_storage=0 total_power_demand=0 " ..
	"total_power_production=0 total_power_storage=0 total_water_demand=0 total_water_production=0 total_water_storage=0",
	Keys(t))

-- Stockpiles (one amount with its resource, or a table of amounts), drones and producers.
AllResourcesList = {"Metals", pstr("Food", 8), "Water", 5, "Polymers"}
UICity = {
	labels = {
		ResourceStockpile = {
			{stockpiled_amount = "12", resource = "Metals"},
			{stockpiled_amount = 3.9, resource = "Water"},
			{stockpiled_amount = 7},                                   -- no resource: skipped
			{stockpiled_amount = {Metals = 100, Food = "x", Polymers = 2.5}},
			{},
		},
		DroneControl = {
			{drones = {{resource = "Metals", amount = 2.7}, {resource = false, amount = 50}, {amount = 9},
				{resource = "Fuel", amount = 4}}},
			{drones = false},
			{drones = {}},
		},
		ResourceProducer = {
			{producers = {{resource_produced = "Metals", yesterday_production = 40},
				{resource_produced = "Rare", yesterday_production = 6}, {yesterday_production = 1}}},
			{producers = {{resource_produced = "Metals", yesterday_production = 2}}},
		},
	},
	electricity = {{current_production = 10, consumption = 4, current_storage = 100},
		{current_production = 5.5, consumption = "x", current_storage = 1}},
	air = setmetatable({}, {__len = function() return 1 end, __index = function(_, i)
		return {current_production = 3, consumption = 2, current_storage = 1}
	end}),
	water = 5,
}
t = {Metals = 1000}
GatherResourceOverviewData(t)
assert(t.Metals == 12 + 100 + 2 and t.Water == 3 and t.Food == 0 and t["5"] == 0 and t.Polymers == 2)
assert(t.Fuel == 4, "a drone's resource is counted even when no list names it")
assert(t.total_power_production == 15 and t.total_power_demand == 4 and t.total_power_storage == 101)
assert(t.total_air_production == 3 and t.total_air_demand == 2 and t.total_air_storage == 1)
assert(t.total_water_production == 0 and t.total_water_storage == 0)
produced = t.produced_resources_yesterday
assert(produced.Metals == 42 and produced.Rare == 6 and produced.Food == 0 and produced["5"] == 0)
assert(t.Rare == nil, "a resource only a producer names gets no entry of its own")

-- Transportable resources: the stock count alone.
t = {Metals = 7, total_power_production = 99}
GatherTransportableResources(t)
assert(t.Metals == 114 and t.Water == 3 and t.Fuel == 4 and t.total_power_production == 99)
assert(t.produced_resources_yesterday == nil)

-- Present values that are not numbers count as 0; sums stay 32-bit.
UICity.labels.ResourceStockpile = {{stockpiled_amount = 2147483647, resource = "Metals"},
	{stockpiled_amount = 1, resource = "Metals"}}
UICity.labels.DroneControl = {}
t = {}
GatherTransportableResources(t)
assert(t.Metals == -2147483648)

-- Exactly one table.
assert(GatherResourceOverviewData() == nil)
Reported("Kesh::l_GatherResourceOverviewData", "")
assert(GatherTransportableResources(5) == nil)
Reported("Kesh::l_GatherTransportableResources", "")
assert(GatherTransportableResources({}, {}) == nil)
Reported("Kesh::l_GatherTransportableResources", "")
-- Without the city the read fails as indexing nil does.
UICity = nil
assert(not pcall(GatherTransportableResources, {}))
