-- The game's asynchronous operations: smooth paths, heat steps and terrain stamps, at once
-- and on the "CPU Task" workers.
local assert = Check

local done = {}
function AsyncOpDone(id, ...) done[id] = pack(...) end
local function wait(id)
	for i = 1, 1000000 do
		if done[id] then return done[id] end
		RunCPUTasks()
	end
	raise("op " .. id .. " never finished")
end
local function ones(side, v)
	local t = {}
	for i = 1, side * side do t[i] = v or 1 end
	return NewXMGrid(side, 3, t)
end

-- Paths over a uniform cost grid of 64 cells (100 units each).
local cost = ones(64)
local params = {start_pos = point(1000, 1000), end_pos = point(5000, 4000), move_cost = cost, target_min_dist = 150}
local r = pack(async.AsyncFindSmoothPath(nil, params))
assert(r.n == 2 and r[1] == nil and #r[2] > 10, tostring(r[1]))
local last = r[2][#r[2]]
assert(#last == 4 and last[4]:Dist2D(point(5000, 4000)) <= 150 and r[2][1][1] == point(1000, 1000))
for i = 2, #r[2] do assert(r[2][i][1] == r[2][i - 1][4]) end
-- Raw points, and the same again on a worker.
params.dont_splinify = true
local raw = pack(async.AsyncFindSmoothPath(nil, params))[2]
assert(#raw == #r[2] + 1)
local a = pack(async.AsyncFindSmoothPath(true, params))
assert(a.n == 2 and a[1] == nil and type(a[2]) == "number")
local res = wait(a[2])
assert(res[1] == nil and #res[2] == #raw and res[2][#raw] == raw[#raw])
params.dont_splinify = nil
-- "complete" ends exactly at the target; resampling and loop cutting keep the ends.
params.complete = true
raw = pack(async.AsyncFindSmoothPath(nil, params))[2]
assert(raw[#raw][4] == point(5000, 4000))
params.avg_spline_dist = 1000
local few = pack(async.AsyncFindSmoothPath(nil, params))[2]
assert(#few < #raw and #few >= 5 and few[#few][4] == point(5000, 4000) and few[1][1] == point(1000, 1000))
params.avg_spline_dist, params.fix_loops, params.start_dir = nil, true, point(-3000, 0)
local fixed = pack(async.AsyncFindSmoothPath(nil, params))
assert(fixed[1] == nil and fixed[2][1][1] == point(1000, 1000))
params.complete, params.fix_loops, params.start_dir = nil, nil, nil

-- A start within reach: no message, one point, no paths.
local near = pack(async.AsyncFindSmoothPath(nil, {start_pos = point(5000, 4000), end_pos = point(5050, 4000),
	move_cost = cost, target_min_dist = 100}))
assert(near.n == 2 and near[1] == nil and near[2] == nil)
-- The defaults never arrive: the step limit of one step per cell ends the path.
local def = pack(async.AsyncFindSmoothPath(nil, {start_pos = point(1000, 1000), end_pos = point(5000, 4000), move_cost = cost}))
assert(def[1] == "Path uncomplete" and #def[2] > 10 and #def[2] <= 64 * 64, tostring(def[1]))
local capped = pack(async.AsyncFindSmoothPath(nil, {start_pos = point(1000, 1000), end_pos = point(5000, 4000),
	move_cost = cost, max_points = 5, dont_splinify = true}))
assert(capped[1] == "Path uncomplete" and #capped[2] == 6)
-- Unreachable cells: the field says -1 everywhere.
local blocked = ones(64, -1)
local u = pack(async.AsyncFindSmoothPath(nil, {start_pos = point(1000, 1000), end_pos = point(2000, 1000),
	dist_to_target = blocked, target_min_dist = 100}))
assert(u[1] == "Target unreachable")
u = pack(async.AsyncFindSmoothPath(nil, {start_pos = point(1000, 1000), end_pos = point(2000, 1000),
	dist_to_target = blocked, target_min_dist = 100, reach_target = true}))
assert(u[1] == nil and #u[2] >= 8, tostring(u[1]))
-- Parameter failures.
assert(async.AsyncFindSmoothPath(nil, {move_cost = cost, friction = 1024}) == "Invalid Parameter")
Reported("Kesh::AsyncFindSmoothPath::ReadParams", "nFriction >= 0 && nFriction < nUnity")
assert(async.AsyncFindSmoothPath(nil, {move_cost = cost, tangent = 0}) == "Invalid Parameter")
Reported("Kesh::AsyncFindSmoothPath::ReadParams", "nTangent >= 1")
assert(async.AsyncFindSmoothPath(nil, {}) == "Invalid Parameter")
Reported("Kesh::AsyncFindSmoothPath::ReadParams", "gDistToTarget || gMoveCost")
assert(async.AsyncFindSmoothPath(nil, {move_cost = NewXMGrid(8, 2)}) == "Invalid Parameter")
Reported("Kesh::AsyncFindSmoothPath::ReadParams", "!gMoveCost || gMoveCost->m_packing == Tamb::Float32")
assert(WithoutMap(async.AsyncFindSmoothPath, nil, {move_cost = cost}) == "No Map Loaded")

-- The op holds its grids: dropped and collected while it waits, they stay until it is done.
do
	local id = select(2, async.AsyncFindSmoothPath(true, {start_pos = point(1000, 1000), end_pos = point(3000, 3000),
		move_cost = ones(64), target_min_dist = 150}))
	collectgarbage()
	collectgarbage()
	local res2 = wait(id)
	assert(res2[1] == nil and #res2[2] > 5)
end

-- Heat steps: to the target at 100 percent, else by the percent with the minimum step.
local heat, target = NewGrid(4, 1, 8), NewGrid(4, 1, 16)
target:set(0, 0, 32768 + 4) target:set(1, 0, 32768 + 100) target:set(2, 0, 1) target:set(3, 0, 65535)
local l = pack(async.AsyncLerpHeatGrid(nil, heat, target, 50, 10))
assert(l[1] == nil and l[2] == true and heat:get(0, 0) == 4 and heat:get(1, 0) == 50 and heat:get(2, 0) == 0 and
	heat:get(3, 0) == 127)
local id = select(2, async.AsyncLerpHeatGrid(true, heat, target, 100, 1))
target = nil
collectgarbage()
l = wait(id)
assert(l[2] == false and heat:get(1, 0) == 100 and heat:get(3, 0) == 255)
local t16 = NewGrid(4, 1, 16)
assert(async.AsyncLerpHeatGrid(nil, heat, t16, 101, 1) == "Invalid Parameter")
Reported("Kesh::AsyncLerpHeatGrid::ReadParams", "nPercentStep >= 0 && nPercentStep <= 100")
assert(async.AsyncLerpHeatGrid(nil, t16, t16, 10, 1) == "Invalid Parameter")
Reported("Kesh::AsyncLerpHeatGrid::ReadParams", "pGrid")
assert(async.AsyncLerpHeatGrid(nil, heat, NewGrid(3, 1, 16), 10, 1) == "Invalid Parameter")
Reported("Kesh::AsyncLerpHeatGrid::ReadParams",
	"pGridParam->m_width == pGridTargetParam->m_width && pGridParam->m_height == pGridTargetParam->m_height")

-- Terrain stamps: a 16 x 16 mound of 3000 added at (3200, 3200).
SetHeights(1000)
local function mound()
	local t = {}
	for i = 1, 256 do t[i] = 3000 end
	return NewXMGrid(16, 2, t)
end
local s = pack(SetTerrainGrid({height_grid = mound(), pos = point(3200, 3200), height_op = "+"}))
assert(s.n == 2 and s[1] == nil and s[2]:minx() <= 2500 and s[2]:maxx() >= 3900, tostring(s[2]))
local sync = Heights(20, 20, 44, 44)
assert(Heights(32, 32, 32, 32)[1] == 4000 and Heights(10, 10, 10, 10)[1] == 1000)
-- The stamp is permanent: no undo entry, and undoing the temporary edits (as a load does) keeps it.
assert(XorHeight(32, 32) == 0)
terrain.RestoreHeight(box(0, 0, 6400, 6400))
assert(Heights(32, 32, 32, 32)[1] == 4000)
-- The same stamp on a worker gives the same heights; the grid it was given may be collected.
SetHeights(1000)
id = select(2, async.AsyncSetTerrainGrid(true, {height_grid = mound(), pos = point(3200, 3200), height_op = "+"}))
collectgarbage()
assert(Heights(32, 32, 32, 32)[1] == 1000)
local ar = wait(id)
assert(ar[1] == nil and ar[2] == s[2])
local async_heights = Heights(20, 20, 44, 44)
for i = 1, #sync do assert(sync[i] == async_heights[i], "sample " .. i) end
-- A mask of -127 changes nothing but gives the box; a stamp beyond the box gives (nil, nil).
SetHeights(1000)
local m = {}
for i = 1, 256 do m[i] = -127 end
local mr = pack(SetTerrainGrid({height_grid = mound(), mask_grid = NewXMGrid(16, 1, m), pos = point(3200, 3200),
	height_op = "+"}))
assert(mr[1] == nil and mr[2] == s[2] and Heights(32, 32, 32, 32)[1] == 1000)
local out = pack(SetTerrainGrid({height_grid = mound(), pos = point(3200, 3200)}, box(0, 0, 1000, 1000)))
assert(out.n == 2 and out[1] == nil and out[2] == nil)
-- Types: stamped where the stamp says, -1 leaves the cell.
SetTypes(0, 0, 63, 63, 0)
local types = {}
for i = 1, 256 do types[i] = (i % 2 == 0) and 2 or -1 end
SetTerrainGrid({type_grid = NewXMGrid(16, 1, types), pos = point(3200, 3200), type_remapping = {0, 1, 3}}, nil)
local function stamped() return terrain.GetTerrainType(point(3250, 3250)) == 3 or terrain.GetTerrainType(point(3150, 3250)) == 3 end
assert(stamped())
terrain.RestoreType(box(0, 0, 6400, 6400))
assert(stamped())
-- Failures.
assert(SetTerrainGrid({height_grid = NewXMGrid(16, 3)}) == "Invalid Parameter")
Reported("Kesh::AsyncSetTerrainGrid::ReadParams", "!height_grid || height_grid->m_packing == Tamb::Int16")
assert(SetTerrainGrid({height_grid = mound(), type_grid = NewXMGrid(8, 1)}) == "Invalid Parameter")
Reported("Kesh::AsyncSetTerrainGrid::ReadParams", "!type_grid || !height_grid || type_grid->m_nSize == height_grid->m_nSize")
assert(WithoutMap(SetTerrainGrid, {height_grid = mound()}) == "No Map Loaded")
Reported("Kesh::AsyncSetTerrainGrid::ReadParams", "pTerrain")
assert(pack(SetTerrainGrid({})).n == 2)
SetHeights(1000)
SetTypes(0, 0, 63, 63, 0)
