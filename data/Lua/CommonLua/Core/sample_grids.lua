-- The sample map's game grids: where a building may stand (the hill's slopes not),
-- a rock patch painted beside the first house and the deposit it carries extracted by the
-- house, a heat circle around it, a 16 x 16 mound stamped on a worker south of the houses and
-- a smooth path from one house to the other around it.

local function Log(fmt, ...)
	DebugPrint("Sample game grids: " .. string.format(fmt, ...))
end

SampleGrids = {}

function StartSampleGrids(first, second)
	if not first or not second then
		Log("no houses")
		SampleGrids.done = true
		return
	end
	local W, H = terrain.GetMapSize()
	local U = 65535
	local cols, rows = W // 1000 + 2, H // 866 + 2
	local bg = NewGrid(cols, rows, 16)
	InitBuildableGrid{buildable_grid = bg, unbuildable_z = U, flat_threshold = 120, max_surface_height = 400,
		map_border = 1000}
	-- The hill's slopes (a ring around the hilltop at (6400, 6400)) against a stretch of the plain.
	local values = HexGridWorldValues(bg, true)
	local slope, slopeU, plain, plainU = 0, 0, 0, 0
	for _, p in ipairs(values) do
		local dx, dy = p:x() - 6400, p:y() - 6400
		local d2 = dx * dx + dy * dy
		if d2 >= 1500 * 1500 and d2 <= 3500 * 3500 then
			slope = slope + 1
			if p:z() == U then slopeU = slopeU + 1 end
		elseif p:x() >= 12000 and p:x() <= 17000 and p:y() >= 12000 and p:y() <= 20000 then
			plain = plain + 1
			if p:z() == U then plainU = plainU + 1 end
		end
	end
	Log("unbuildable: %d%% of the map, %d of %d hexes on the hill's slopes, %d of %d on the plain",
		BuildableGridRatio(bg, U), slopeU, slope, plainU, plain)

	-- A rock patch under the first house, synchronised into deposits and partly extracted.
	local fp = first:GetPos()
	local fx, fy = fp:x(), fp:y()
	local patch = grid(16, 8)
	for y = 0, 15 do for x = 0, 15 do patch:set(x, y, 1) end end
	SetTerrainGrid({type_grid = patch, pos = point(fx, fy)})
	terrain.InvalidateType(box(fx - 900, fy - 900, fx + 900, fy + 900))
	local deposits = NewHierarchicalGrid(cols, rows, 16, 16)
	local params = {gtype = 1, granularity = 10, terrain_idx = 1, density = 30}
	local total = TerrainDeposit_SyncAmount(deposits, 1200, point(fx, fy), params)
	local shape = {point(0, 0), point(1, 0), point(0, 1), point(-1, 0)}
	local got, left = TerrainDeposit_Extract(shape, first, deposits, params, 500)
	Log("rock patch density %d, the house takes %d of %d and leaves %d", total, got, got + left, left)

	-- Heat around the first house, over a grid of 500-unit tiles.
	local heat = NewGrid(W // 500, H // 500, 16)
	Heat_AddAmbient(heat, const.HeatZeroTarget)
	Heat_AddCircle(heat, fx, fy, 1000, 100, 2000, 0, 500)
	Log("heat at the house %d, 2000 away %d", heat:get(fx // 500, fy // 500) - const.HeatZeroTarget,
		heat:get(fx // 500, (fy + 2000) // 500) - const.HeatZeroTarget)

	-- The mound: a dome of 16 x 16 samples, stamped by a worker.
	local sp = second:GetPos()
	local sx, sy = sp:x(), sp:y()
	local mx, my = (fx + sx) // 2, fy - 2500
	local dome = grid(16, 16)
	for y = 0, 15 do
		for x = 0, 15 do
			local d2 = (x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5)
			dome:set(x, y, d2 < 64 and (1200 - d2 * 18) // 1 or 0)
		end
	end
	SampleGrids.mound = point(mx, my)
	local err, id = async.AsyncSetTerrainGrid(true, {height_grid = dome, pos = point(mx, my), height_op = "+"})
	SampleGrids.id = id
	if not id then
		-- No stamp comes: nothing more waits for the grids.
		Log("mound not started: %s", tostring(err))
		SampleGrids.done = true
	end
	SampleGrids.ends = {point(fx, fy - 800), point(sx, sy - 800)}
end

OnMsg("AsyncOpDone", function(id, err, changed)
	if id == SampleGrids.id and not SampleGrids.done then
		terrain.InvalidateHeight(changed)
		-- The stamp leaves what derives from the heights to the script: the mound's slopes change
		-- where units may walk.
		terrain.RebuildPassability()
		Log("mound stamped over %d..%d x %d..%d, error %s", changed:minx(), changed:maxx(), changed:miny(),
			changed:maxy(), tostring(err))
		-- A path from house to house over the cost of the slopes.
		local W = terrain.GetMapSize()
		local side = 128
		local cost = grid(side, 32)
		for y = 0, side - 1 do
			for x = 0, side - 1 do
				local p = point(x * W // side, y * W // side):SetTerrainZ()
				local q = point(x * W // side + 250, y * W // side):SetTerrainZ()
				local dz = p:z() - q:z()
				cost:set(x, y, 1 + (dz < 0 and -dz or dz) // 20)
			end
		end
		local a, b = SampleGrids.ends[1], SampleGrids.ends[2]
		local message, paths = async.AsyncFindSmoothPath(nil, {start_pos = a, end_pos = b, move_cost = cost,
			target_min_dist = 300, complete = true})
		local last = paths and paths[#paths][4]
		Log("smooth path: %s, %d splines, ends at the second house %s", tostring(message), paths and #paths or 0,
			tostring(last ~= nil and last == b))
		SampleGrids.done = true
	end
end)
