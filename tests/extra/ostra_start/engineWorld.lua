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
