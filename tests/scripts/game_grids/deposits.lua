-- Terrain deposits under building shapes: decoding, extraction, amounts, checks, filling from
-- the terrain types, tile counts and the obstruction question.
local assert = Check

local d = pack(TerrainDeposit_Decode(0x8000 + 25))
assert(d[1] == 1 and d[2] == 25)
d = pack(TerrainDeposit_Decode(25))
assert(d[1] == 0 and d[2] == 25)
d = pack(TerrainDeposit_Decode())
assert(d.n == 2 and d[1] == 0 and d[2] == 0)

local function cell(x, y)
	local q, r = WorldToHex(x, y)
	return q + r // 2, r
end
local hx, hy = HexToWorld(3, 4)
local b = Place("Tree", hx, hy, 0)
local shape = {point(0, 0), point(1, 0)}
local dg = NewHierarchicalGrid(10, 10, 16, 16)
local params = {gtype = 1, granularity = 1}
dg:set(5, 4, 0x8000 + 3)
dg:set(6, 4, 0x8000 + 20)
local e = pack(TerrainDeposit_Extract(shape, b, dg, params, 10))
assert(e[1] == 10 and e[2] == 13, e[1] .. " " .. e[2])
assert(dg:get(5, 4) == 0x8000 and dg:get(6, 4) == 0x8000 + 13)
assert(TerrainDeposit_GetAmount(shape, b, dg, params) == 13)
assert(TerrainDeposit_GetAmount(shape, b, dg, {gtype = 1, granularity = 10}) == 130)
-- Other type bits and empty cells give nothing.
dg:set(6, 4, 40)
e = pack(TerrainDeposit_Extract(shape, b, dg, params, 10))
assert(e[1] == 0 and e[2] == 0 and dg:get(6, 4) == 40)
-- Without a granularity nothing can be divided out.
assert(TerrainDeposit_Extract(shape, b, dg, {gtype = 1}, 10) == 0)
Reported("Kesh::TerrainDeposit_Extract", "nGranularity > 0")
assert(TerrainDeposit_Extract({}, b, dg, params, 10) == 0)
Reported("Kesh::TerrainDeposit_Extract", "uSize > 0")
assert(TerrainDeposit_Extract(shape, b, NewGrid(10, 10, 16), params, 10) == 0)
Reported("Kesh::TerrainDeposit_Extract", "pDGrid")
assert(TerrainDeposit_Extract(shape, b, dg, {gtype = 2, granularity = 1}, 10) == 0)
Reported("Kesh::TerrainDeposit_Extract", "nType && FitsInBits<DEPOSIT_TYPE_BITS>(nType)")

-- The circle form: radius 0 fails; a radius picks the cells whose centres lie within it.
assert(TerrainDeposit_GetAmount(b, 0, dg, params) == 0)
Reported("Kesh::TerrainDeposit_GetAmount", "nRadius > 0")
dg:set(6, 4, 0x8000 + 7)
dg:set(8, 4, 0x8000 + 100)
assert(TerrainDeposit_GetAmount(b, 500, dg, params) == 7)
assert(TerrainDeposit_GetAmount(b, 2500, dg, params) == 107)

-- Checks: type 0 accepts either type bit, 1 only the set one, 2 fails.
dg:set(5, 4, 25) dg:set(6, 4, 0)
assert(TerrainDeposit_Check(shape, b, dg, {gtype = 0}) == true)
assert(TerrainDeposit_Check(shape, b, dg, {gtype = 1}) == false)
dg:set(5, 4, 0x8000 + 25)
assert(TerrainDeposit_Check(shape, b, dg, {gtype = 1}) == true and TerrainDeposit_Check(shape, b, dg, {gtype = 0}) == true)
-- An emptied cell keeps its type bit but offers nothing.
dg:set(5, 4, 0x8000)
assert(TerrainDeposit_Check(shape, b, dg, {gtype = 0}) == false)
dg:set(5, 4, 0x8000 + 25)
assert(TerrainDeposit_Check(shape, point(hx, hy), 0, dg, {gtype = 1}) == true)
-- Turned by 180 degrees the second offset lands west of the building.
dg:set(5, 4, 0) dg:set(4, 4, 0x8000 + 2)
assert(TerrainDeposit_Check(shape, point(hx, hy), 10800, dg, {gtype = 1}) == true)
assert(TerrainDeposit_Check(shape, point(hx, hy), 0, dg, {gtype = 1}) == false)
assert(TerrainDeposit_Check(shape, b, dg, {gtype = 2}) == false)
Reported("Kesh::TerrainDeposit_Check", "!nType || FitsInBits<DEPOSIT_TYPE_BITS>(nType)")
assert(TerrainDeposit_Check(shape, b, NewGrid(4, 4, 8)) == false)
Reported("Kesh::TerrainDeposit_Check", "pDGrid")

-- Filling from the terrain: a quotient too large for the amount caps it below the type bit.
local sg = NewHierarchicalGrid(10, 10, 16, 16)
SetTypes(0, 0, 63, 63, 0)
SetTypes(30, 34, 30, 34, 2)
local c, r = cell(3000, 3400)
local sync = {gtype = 1, granularity = 1, terrain_idx = 2, density = 40000}
assert(TerrainDeposit_SyncAmount(sg, box(3000, 3400, 3000, 3400), sync) == 40000)
assert(sg:get(c, r) == 0xFFFF)
sync.density = 30
assert(TerrainDeposit_SyncAmount(sg, 1000, point(3000, 3400), sync) == 30 and sg:get(c, r) == 0x8000 + 30)
sync.granularity = 4
assert(TerrainDeposit_SyncAmount(sg, 1000, point(3000, 3400), sync) == 30 and sg:get(c, r) == 0x8000 + 7)
-- Neither type in the area: nothing written.
assert(TerrainDeposit_SyncAmount(sg, box(100, 100, 900, 900), sync) == 0 and sg:get(0, 0) == 0)
sync.granularity = 0
assert(TerrainDeposit_SyncAmount(sg, box(0, 0, 900, 900), sync) == 0)
Reported("Kesh::TerrainDeposit_SyncAmount", "nGranularity > 0")
assert(TerrainDeposit_SyncAmount(sg, box(0, 0, 900, 900), {gtype = 1, granularity = 1, density = 1}) == 0)
Reported("Kesh::TerrainDeposit_SyncAmount", "nTerrain1 != -1")
assert(TerrainDeposit_SyncAmount(sg, box(0, 0, 900, 900), {gtype = 1, granularity = 1, terrain_idx = 2}) == 0)
Reported("Kesh::TerrainDeposit_SyncAmount", "nDensity1 != 0")
-- Cells beyond the grid's edge are skipped: the whole map into a 2 x 2 grid.
SetTypes(0, 0, 63, 63, 2)
local small = NewHierarchicalGrid(2, 2, 16, 16)
assert(TerrainDeposit_SyncAmount(small, box(0, 0, 6400, 6400), {gtype = 1, granularity = 1, terrain_idx = 2, density = 1}) > 0)
assert(small:get(0, 0) ~= 0)
SetTypes(0, 0, 63, 63, 0)

-- Tile counts: the tiles whose points, taken from the building, lie in hex (0, 0).
local want = 0
for j = 0, 63 do
	for i = 0, 63 do
		local q, r = WorldToHex(100 * i - hx, 100 * j - hy)
		if q == 0 and r == 0 then want = want + 1 end
	end
end
assert(TerrainDeposit_CountTiles({point(0, 0)}, b) == want and want > 80, want)
assert(TerrainDeposit_CountTiles({}, b) == 0)
Reported("Kesh::TerrainDeposit_CountTiles", "uSize > 0")

-- Obstruction: radius 0 asks the centre only; a wide radius asks the six neighbours too.
local asked = {}
function HexGetBuildingOrCable(q, r) asked[#asked + 1] = q .. "," .. r return false end
assert(pack(IsDepositObstructed(hx, hy, 0)).n == 0 and #asked == 1 and asked[1] == "3,4")
asked = {}
assert(pack(IsDepositObstructed(hx, hy, 600)).n == 0 and #asked == 7)
function HexGetBuildingOrCable(q, r) return q == 4 and r == 4 end
assert(IsDepositObstructed(hx, hy, 600) == true and IsDepositObstructed(hx, hy, 0) == nil)
function HexGetBuildingOrCable(q, r) raise("no map") end
assert(IsDepositObstructed(hx, hy, 0) == true)
assert(#TakeLuaErrors() == 1)
HexGetBuildingOrCable = nil
