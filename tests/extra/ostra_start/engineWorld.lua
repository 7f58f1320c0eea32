-- The engine_world row: once the sample map's scene stands under the strategy camera ("-rts"),
-- the strategy camera keeps its look-at and moves its eye beyond the sample's house (at 20000,
-- 5000), so that it looks over the house; then the world as the engine table sees it is logged,
-- and the run ends.
local ew_state, ew_frames, ew_terrain = 0, 0, nil
local function MemoryFiles()
	local t = io.listfiles("memorysavegame") or {}
	table.sort(t)
	return table.concat(t, " ")
end
OnMsg("OnRender", function()
	if ew_state >= 3 or not SampleGroundZ or GetRenderMode() ~= "scene" or SampleScene.busy then return end
	ew_frames = ew_frames + 1
	if ew_state == 0 and ew_frames >= 40 then
		local _, lookat = cameraRTS.GetPosLookAt()
		local hx, hy = 20000, 5000
		cameraRTS.SetCamera(point(hx + (hx - lookat:x()) // 2, hy + (hy - lookat:y()) // 2, SampleGroundZ + 2500),
			point(lookat:x(), lookat:y(), SampleGroundZ))
		ew_state = 1
	elseif ew_state == 1 and ew_frames >= 70 then
		local dim = GetWindowDim()
		local front, p = GameToScreen(point(20000, 5000, SampleGroundZ))
		DebugPrint(string.format("Engine world: house in front %s, in the window %s", tostring(front),
			tostring(p:x() >= 0 and p:x() < dim.width and p:y() >= 0 and p:y() < dim.height)))
		local centre = point(dim.width // 2, dim.height // 2)
		ew_terrain = GetTerrainCursorXY(centre)
		RequestPixelWorldPos(centre:x(), centre:y())
		-- The view area against the camera's own frustum: the rays through the four corners of a
		-- view of the field of view, from the eye along the view, meet the ground under the eye
		-- at the corners (left-top, right-top, right-bottom, left-bottom), within 3 % of their
		-- distance (the eye, view and angles are read as integers) and a unit.
		local eye, dir = camera.GetEye(), camera.GetDirection()
		local fl = (dir:x() ^ 2 + dir:y() ^ 2 + dir:z() ^ 2) ^ 0.5
		local F = {dir:x() / fl, dir:y() / fl, dir:z() / fl}
		local rl = (F[1] ^ 2 + F[2] ^ 2) ^ 0.5
		local R = {-F[2] / rl, F[1] / rl, 0}
		local U = {F[2] * R[3] - F[3] * R[2], F[3] * R[1] - F[1] * R[3], F[1] * R[2] - F[2] * R[1]}
		-- (No math library here: sincos takes arc-minutes; integers divide as integers.)
		local function Tan(a) local sn, cs = sincos(a) return sn * 1.0 / cs end
		local ta, tb = Tan(camera.GetFovX() // 2), Tan(camera.GetFovY() // 2)
		local h = terrain.GetHeight(eye:x(), eye:y())
		local area, within, shown = {camera.GetViewArea()}, #{camera.GetViewArea()} == 4, {}
		for k, s in ipairs({{-1, 1}, {1, 1}, {1, -1}, {-1, -1}}) do
			local v = {}
			for i = 1, 3 do
				v[i] = F[i] + s[1] * ta * R[i] + s[2] * tb * U[i]
			end
			local t = (h - eye:z()) / v[3]
			local x, y = eye:x() + t * v[1], eye:y() + t * v[2]
			local q = area[k]
			local far = ((x - eye:x()) ^ 2 + (y - eye:y()) ^ 2) ^ 0.5
			within = within and type(q) == "userdata" and ((q:x() - x) ^ 2 + (q:y() - y) ^ 2) ^ 0.5 <= far * 0.03 + 100
			shown[k] = string.format("%s for %d %d", tostring(q), x, y)
		end
		DebugPrint(string.format("Engine world: view area %s, as the camera's frustum: %s", table.concat(shown, ", "),
			tostring(within)))
		local b = GetEntityBoundingBox("House")
		DebugPrint(string.format("Engine world: House box %d %d %d to %d %d %d", b:minx(), b:miny(), b:minz(), b:maxx(),
			b:maxy(), b:maxz()))
		DebugPrint(string.format("Engine world: walkable z of the plain %d, ground %d", GetWalkableZ(24000, 9000),
			SampleGroundZ))
		CleanupMemorySavegame()
		for _, name in ipairs({"a.txt", "b.txt"}) do
			local f = io.open("memorysavegame/" .. name, "w")
			f:write(name .. " data")
			f:close()
		end
		local before = MemoryFiles()
		local saved = SaveFromMemory_Desktop("AppData/memory.sav", "")
		CleanupMemorySavegame()
		local empty = MemoryFiles()
		local loaded = LoadToMemory_Desktop("AppData/memory.sav")
		DebugPrint(string.format("Engine world: memory save game '%s' saved %s, emptied '%s', loaded %s: '%s'", before,
			tostring(saved), empty, tostring(loaded), MemoryFiles()))
		ew_state = 2
	elseif ew_state == 2 then
		local w = ReturnPixelWorldPos()
		if w then
			DebugPrint(string.format("Engine world: terrain cursor %d %d, pixel world pos %d %d", ew_terrain:x(),
				ew_terrain:y(), w:x(), w:y()))
			ew_state = 3
			quit()
		end
	end
end)
