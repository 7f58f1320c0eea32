-- Walkers of the sample map: a unit walks with pf.Step from the plain north of the
-- forced-impassable square (10000, 18000)-(12000, 20000) around it and up the hill's causeway to
-- the hilltop (6400, 6400); a second one crosses the ditch (x 6000 to 6400) through a tunnel.
-- Every wait, the results and the end points are logged; then a FindShortestPath query between
-- two goals.
-- WalkerScene.busy is true from the scene's start until it is done.

DefineClass("SampleWalker", {"CObject"})
__enumflags.SampleWalker = const.efUnit | const.efVisible
__classflags.SampleWalker = const.cfComponentEx | const.cfComponentPath
-- The first walker, whom the third-person camera follows ("-cam3p"), wears the sample's unit.
DefineClass("SampleWalkerUnit", {"SampleWalker"}, {entity = "Unit"})
__enumflags.SampleWalkerUnit = const.efUnit | const.efVisible
__classflags.SampleWalkerUnit = const.cfComponentEx | const.cfComponentPath
-- The destination locks of walkers with pfmDestlock are objects of this class.
DefineClass("Destlock", {"CObject"})
__enumflags.Destlock = const.efDestlock
__classflags.Destlock = const.cfComponentCustomData
DefineClass("SampleGoal", {"CObject"})
DefineClass("SampleGate", {"CObject"})

-- Class 0 searches up to 20000 nodes; class 1 plans in the path task.
pathfind = {
	{ depth = 20000, terrain = 10, road = 5 },
	{ depth = 20000, terrain = 10, road = 5, task_sleep = 20 },
}

WalkerScene = {busy = false}

local function Log(fmt, ...)
	DebugPrint("Sample walker " .. string.format(fmt, ...))
end

-- Steps until a negative result; logs every wait, and goes through the tunnel to exit when
-- one is met.
local function Walk(name, u, goal, exit)
	local steps = 0
	while steps < 1000 do
		local r = pf.Step(u, goal)
		if r == const.pfTunnel then
			local p = u:GetPos()
			Log("%s: pfTunnel at %d, %d", name, p:x(), p:y())
			if not exit then
				return r, steps
			end
			u:SetPos(exit)
		elseif r < 0 then
			return r, steps
		else
			Log("%s: wait %d", name, r)
			Sleep(r)
		end
		steps = steps + 1
	end
	return nil, steps
end

local function Scene()
	local start, hilltop = point(11000, 22000), point(6400, 6400)
	local u = PlaceObj("SampleWalkerUnit", start:x(), start:y())
	if not u then
		Log("could not be placed")
		return
	end
	-- The third-person camera row of the sample follows this one.
	WalkerScene.unit = u
	pf.SetSpeed(u, 20000)
	pf.ChangePathFlags(u, const.pfmDestlock)
	local complete, len = pf.PathLen(start, 0, hilltop)
	Log("PathLen: complete %s, length %d, air %d", tostring(complete), len or -1, start:Dist2D(hilltop))
	local r = pf.Step(u, hilltop)
	Log("path points %d", pf.GetPathPointCount(u))
	-- Every leg of the path (the goal first, the unit's position last) crosses passable cells
	-- only, as terrain.LinePassable walks them either way; a point with z -1 is a tunnel's
	-- entrance.
	local n, legs, open = pf.GetPathPointCount(u), 0, 0
	for i = 1, n - 1 do
		local a, b = pf.GetPathPoint(u, i), pf.GetPathPoint(u, i + 1)
		if b:z() ~= -1 then
			legs = legs + 1
			open = open + ((terrain.LinePassable(a, b) and terrain.LinePassable(b, a)) and 1 or 0)
		end
	end
	Log("path legs LinePassable: %d of %d", open, legs)
	-- The same over the paths between 100 pairs of points spread over the map (a fixed sequence).
	local seed, found, all, passed = 12345, 0, 0, 0
	local function Next()
		seed = (seed * 1103515245 + 12345) % 2147483648
		return 1000 + seed % 23600
	end
	for _ = 1, 100 do
		local a, b = point(Next(), Next()), point(Next(), Next())
		local t = pf.GetPath(a, 0, b)
		if t then
			found = found + 1
			for i = 1, #t - 1 do
				if t[i + 1]:z() ~= -1 and terrain.IsPassable(t[i]) and terrain.IsPassable(t[i + 1]) then
					all = all + 1
					passed = passed + ((terrain.LinePassable(t[i], t[i + 1]) and terrain.LinePassable(t[i + 1], t[i])) and 1 or 0)
				end
			end
		end
	end
	Log("random paths %d, legs LinePassable: %d of %d", found, passed, all)
	if r > 0 then
		Sleep(r)
	end
	u:SetState("walk")
	local res, steps = Walk("to the hilltop", u, hilltop)
	u:SetState("idle")
	local p = u:GetPos()
	Log("to the hilltop: result %s (pfFinished %s) after %d steps, at %d, %d, ground %d", tostring(res),
		tostring(res == const.pfFinished), steps, p:x(), p:y(), p:SetTerrainZ():z())
	-- Of four points, those on open cells: the hilltop, the ditch floor and the plain, not the
	-- inside of the square.
	local reach = pf.FilterReachable(start, 0, {hilltop, point(11000, 19000), point(6200, 20000), point(20000, 5000)}, 0)
	local names = {}
	for i, q in ipairs(reach) do
		names[i] = string.format("(%d, %d)", q:x(), q:y())
	end
	Log("FilterReachable: %d of 4: %s", #reach, table.concat(names, " "))

	local gate = PlaceObj("SampleGate", 6225, 20025)
	pf.AddTunnel(gate, point(5725, 20025), point(6725, 20025), 1, 1)
	local v = PlaceObj("SampleWalker", 5025, 20025)
	pf.SetSpeed(v, 20000)
	res = Walk("over the ditch", v, point(7525, 20025), point(6725, 20025))
	p = v:GetPos()
	Log("over the ditch: result %s, at %d, %d", tostring(res), p:x(), p:y())

	-- By air the hilltop is the nearer goal to a point 3400 north of it, by path (up the
	-- causeway from the east) the goal 4000 north of that point.
	local ref = point(6400, 9800)
	for _, g in ipairs{hilltop, point(6400, 13800)} do
		PlaceObj("SampleGoal", g:x(), g:y())
	end
	local query = {class = "SampleGoal", area = ref, arearadius = 6000}
	local byPath, byAir = FindShortestPath(query, ref), FindNearest(query, ref)
	local function XY(o)
		return o and string.format("%d, %d", o:GetPos():x(), o:GetPos():y()) or "nil"
	end
	Log("FindShortestPath: %s; FindNearest: %s", XY(byPath), XY(byAir))
end

-- Started by the map branch of the autorun once the sample map is loaded.
function StartWalkerScene()
	WalkerScene.busy = true
	CreateGameTimeThread(function()
		local ok, err = pcall(Scene)
		if not ok then
			Log("failed: %s", tostring(err))
		end
		WalkerScene.busy = false
	end)
end
