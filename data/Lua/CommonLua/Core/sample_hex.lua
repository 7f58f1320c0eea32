-- The sample map on hexes: the footprints of the house and building entities from their
-- hex_shape surfaces, both houses on an object grid (a range query from the first), a cable
-- network between them walked with SupplyGridExpand, and lines of sight over the hill and the
-- plain.

local function Log(fmt, ...)
	DebugPrint("Sample hex: " .. string.format(fmt, ...))
end

local function HexList(list)
	local t = {}
	for i, p in ipairs(list) do t[i] = string.format("(%d,%d)", p:x(), p:y()) end
	return table.concat(t, " ")
end

-- The sample's own handle registry: the object grid names objects by handle.
HandleToObject = HandleToObject or {}
local nextHandle = 0
local function GiveHandle(o)
	nextHandle = nextHandle + 1
	o.handle = nextHandle
	HandleToObject[o.handle] = o
end

function StartSampleHex(first, second)
	if not first or not second then
		Log("no houses")
		return
	end
	for _, entity in ipairs{"House", "Building"} do
		local covered, enclosed, hash = GetSurfaceHexShapes(entity, 0, 32)
		Log("%s covers %s, encloses %d, hash %016x", entity, HexList(covered or {}), #(enclosed or {}), hash or 0)
	end
	GiveHandle(first)
	GiveHandle(second)
	local one = {point(0, 0)}
	local objects = NewGrid(64, 64, 32)
	HexGridShapeAddObject(objects, first, one)
	HexGridShapeAddObject(objects, second, one)
	local q, r = WorldToHex(first)
	local q2, r2 = WorldToHex(second)
	Log("houses at (%d,%d) and (%d,%d), %d apart", q, r, q2, r2, HexAxialDistance(q, r, q2, r2))
	local near = HexGridGetObjectsInRange(objects, q, r, 5)
	Log("range 5 from the first house: %d objects, the second among them: %s", #near,
		tostring(near[1] == first and near[2] == second))

	-- A cable from the first house's east connector to the second's west one.
	local cables = NewGrid(64, 64, 32)
	SupplyGridApplyBuilding(cables, first, one, {0x0180})
	SupplyGridApplyBuilding(cables, second, one, {0x0880})
	for cq = q + 1, q2 - 1 do
		HexGridSet(cables, cq, r, (cq < q2 - 1 and 1 or 0) | 8 | 0x0900 | 0x80)
	end
	local pairs = SupplyGridExpand(cables, NewGrid(64, 64, 1), first, one, 0, 0, true) or {}
	local t = {}
	for i = 1, #pairs, 2 do
		t[#t + 1] = string.format("(%d,%d)-(%d,%d)", pairs[i]:x(), pairs[i]:y(), pairs[i + 1]:x(), pairs[i + 1]:y())
	end
	Log("SupplyGridExpand pairs %s", table.concat(t, " "))

	local z = point(20000, 4000):SetTerrainZ():z() + 200
	SampleHexDone = true
	Log("CheckLineOfSight over the hill %s, over the plain %s",
		tostring(CheckLineOfSight(point(1000, 6400, z), point(12000, 6400, z))),
		tostring(CheckLineOfSight(point(18000, 4000, z), point(26000, 4000, z))))
end
