-- Start-up script of the sample content: settings, user folders, safe mode, the renderer, and
-- the handlers the engine calls.

SetVar("config.", "GraphicsApi", "opengl")
SetVar("config.", "Width", 1024)
SetVar("config.", "Height", 720)
-- A virtual display may never give the window focus.
SetVar("config.", "RunUnfocused", 1)

-- Messages: Msg(name, ...) calls every handler registered with OnMsg(name, fn), in order.
local handlers = {}

function OnMsg(name, fn)
	local list = handlers[name]
	if not list then
		list = {}
		handlers[name] = list
	end
	list[#list + 1] = fn
end

function Msg(name, ...)
	local list = handlers[name]
	if list then
		for i = 1, #list do
			list[i](...)
		end
	end
end

function AsyncOpDone(...)
	Msg("AsyncOpDone", ...)
end

-- Quitting needs nothing to finish here.
function OnApplicationQuit()
	return true
end

-- Input: nothing is consumed, so the engine's own shortcuts keep working.
function terminal.KeyboardEvent(...)
	Msg("KeyboardEvent", ...)
end

function terminal.MouseEvent(...)
	Msg("MouseEvent", ...)
end

function terminal.SysEvent(...)
	Msg("SysEvent", ...)
end

-- Effects the renderer had to make from their sources ("vell.ShowShaderCompilation").
function ReportShaderCompilation(text)
	DebugPrint("Shader compiled: " .. tostring(text))
end

-- The splash screen while the start-up loads: the square picture as large as the window allows,
-- centred. The first frame's interface replaces it.
function DrawSplashScreen()
	local size = UIL.GetScreenSize()
	local w, h = size:x(), size:y()
	local side = w < h and w or h
	UIL.DrawImage("UI/SplashScreen.tga", box((w - side) // 2, (h - side) // 2, (w + side) // 2, (h + side) // 2))
end
local splash_shown = true
OnMsg("OnRender", function()
	if splash_shown then
		splash_shown = false
		UIL.Invalidate()
	end
end)

-- The sample scene starts with the first frame.
dofile("CommonLua/Core/sample_scene.lua")
-- Post-processing: its description for the renderer ("PP_Rebuild") and its predicates.
dofile("CommonLua/Core/sample_post.lua")

-- The online services say at the first frame whether they answer (see sample_online.lua).
dofile("CommonLua/Core/sample_online.lua")

-- "-net": two sockets of this run talk over the loopback (see sample_sockets.lua).
if string.match(GetAppCmdLine() or "", "%-net") then
	dofile("CommonLua/Core/sample_sockets.lua")
end

-- "-sound": the sample's sound types, banks and durations, and two sounds (see sample_sounds.lua).
if string.match(GetAppCmdLine() or "", "%-sound") then
	dofile("CommonLua/Core/sample_sounds.lua")
end

-- "-webtest=URL": the URL is requested and what came back logged (see sample_web.lua).
WebSampleURL = string.match(GetAppCmdLine() or "", "%-webtest=(%S+)")
if WebSampleURL then
	dofile("CommonLua/Core/sample_web.lua")
end

-- "-video": the sample clip played in the interface (see sample_video.lua).
if string.match(GetAppCmdLine() or "", "%-video") then
	dofile("CommonLua/Core/sample_video.lua")
end

-- "-frames=N" on the command line: quit after N rendered frames once the sample scene is done.
-- With "-shot=FILE" too, the last frame is written to FILE first and the quit waits for it.
local frames_to_render = tonumber(string.match(GetAppCmdLine() or "", "%-frames=(%d+)"))
local shot_file = string.match(GetAppCmdLine() or "", "%-shot=(%S+)")
local rendered, shot_asked = 0, false
-- The writer knows these types by the file's last four characters; it writes nothing for others.
local function IsShotType(file)
	local ext = string.lower(string.sub(file, -4))
	return #file > 4 and (ext == ".png" or ext == ".jpg" or ext == ".tga")
end
local function RequestShot()
	if not IsShotType(shot_file) then
		DebugPrint(string.format("Screenshot refused: %s is no .png, .jpg or .tga file", shot_file))
		return false
	end
	-- Without a map the frame is the interface's, which goes to a file only with the interface.
	if GetRenderMode() ~= "scene" then
		SetVar("vell.", "InterfaceInScreenshot", 1)
	end
	if WriteScreenshot(shot_file) == true then
		return true
	end
	DebugPrint(string.format("Screenshot refused: %s", shot_file))
	return false
end
-- Whether the sample's scenes, walks or game grids still change the picture: shots wait for them.
function SampleBusy()
	return SampleScene.busy or (WalkerScene and WalkerScene.busy) or (SampleGrids and not SampleGrids.done) or false
end
if frames_to_render then
	OnMsg("OnRender", function()
		if SampleBusy() then return end
		if shot_asked then
			if shot_asked ~= "done" and ScreenshotWritten() then
				shot_asked = "done"
				-- A file that could not be written is named in the log above.
				DebugPrint(string.format(io.exists(shot_file) and "Screenshot written: %s" or "Screenshot not written: %s",
					shot_file))
				quit()
			end
			return
		end
		rendered = rendered + 1
		if rendered == frames_to_render then
			DebugPrint(string.format("Rendered %d frames", rendered))
			if shot_file then
				shot_asked = RequestShot()
				if shot_asked then return end
			end
			quit()
		end
	end)
end

-- The sample add-on: its entity loads while the game runs, once the start-up is done.
if not MountPack("Addons", "Packs/Addons.opk", "in_mem") then
	local addon_op
	OnMsg("OnRender", function()
		if addon_op ~= nil then return end
		local err, id = async.AsyncLoadAdditionalEntities(false, {"Addons/Lamp/Lamp.ent"})
		addon_op = id or false
		if err then
			DebugPrint("Add-on not started: " .. tostring(err))
		end
	end)
	OnMsg("AsyncOpDone", function(id)
		if id == addon_op then
			DebugPrint(string.format("AsyncOpDone %d: add-on entity Lamp with states %s", id,
				table.concat(GetStates("Lamp"), ", ")))
		end
	end)
end

-- The renderer's default cursor is read from here.
MountPack("CommonAssets", "Packs/CommonAssets.opk", "in_mem")
-- The renderer's system textures ("Textures/Misc/") and the fallback copies ("Fallbacks/"),
-- searched before loose files of the same folders.
local system_err = MountPack("SystemTextures", "Packs/SystemTextures.opk", "in_mem in_multifs")
if system_err then
	DebugPrint(string.format("SystemTextures not mounted: %s", system_err))
end
-- The clouds the renderer registers at start, read in the background: logged once ready.
local cloud_frames = 0
OnMsg("OnRender", function()
	if not cloud_frames or not UIL then return end
	if UIL.IsImageReady("Textures/Misc/clouds.dds") then
		DebugPrint(string.format("Sample image ready: Textures/Misc/clouds.dds after %d frames", cloud_frames))
		cloud_frames = false
	else
		cloud_frames = cloud_frames + 1
	end
end)
-- Effect sources and their includes (the renderer mounts its preprocessed shader cache itself),
-- the meshes and clips that the renderer bulk-loads, and the terrain layer textures.
for _, pack in ipairs{ "Shaders", "ProjectShaders", "Meshes", "Animations", "TerrainLayers" } do
	local err = MountPack(pack, "Packs/" .. pack .. ".opk", "in_mem")
	if err then
		DebugPrint(string.format("%s not mounted: %s", pack, err))
	end
end
SetupDirectories()
CheckStartInSafeMode()
-- Shadow-map biases of the three classes, read when the renderer starts (numbers are floored:
-- fractions go in quotes).
ShadowBias = {
	Default = { sssb = 2, ssdb = "0.00005", faces = "front" },
	Terrain = { faces = "back" },
	Units = { sssb = 2, ssdb = "0.00005", faces = "front" },
}
-- The blended environment cubes: edge 32 with six levels, as envgen writes the sample cube.
SetVar("vell.", "HDRCubemapMipCount", 6)
-- Terrain chunks of 256 texels, 32 of them in the pool.
SetVar("vell.", "TR_ChunkSize", 256)
SetVar("vell.", "TR_MaxChunks", 32)
-- Materials stream their textures (files without slot formats are read whole). The sample
-- streams one texture (the Sign's board): 24 MiB carve one slot of every size and format, where
-- the default 100 MiB would hold slots nothing fills.
SetVar("vell.", "UseDtm", 1)
SetVar("vell.", "DTM_VideoMemory", 24)
InitRenderEngine("Packs/ShaderCache-%s.opk")
do
	local dim = GetWindowDim()
	DebugPrint(string.format("Display: %d x %d, fullscreen mode %d, vsync %s, frame mark %d", dim.width, dim.height,
		FullscreenMode(), tostring(IsVsync()), GetFrameMark()))
end
-- The stars turn about a celestial pole 80 degrees up; the renderer keeps no pole until one is written.
SetVar("vell.", "SkyCelestialPoleDeclination", 288000)
-- The sample environment (envgen) lights both slots of the current view once the views exist.
do
	local ok, sh = pcall(dofile, "BinAssets/EnvSample.lua")
	if ok and type(sh) == "table" and #sh == 27 then
		local block = string.pack("<" .. string.rep("f", 27), table.unpack(sh))
		local set = false
		OnMsg("OnRender", function()
			if set then return end
			set = true
			for slot = 0, 1 do
				SetCubemap(0, "Textures/Env/Sample", block, slot, 0, 0)
			end
		end)
	else
		DebugPrint("Sample environment not set: " .. tostring(sh))
	end
end
-- Textures, meshes and clips below the root load while the first frames run.
LoadBinAssets("")

-- Ground types of the sample map's type bytes 0, 1, 2, drawn with the layer materials.
TerrainTextures = {
	[1] = { name = "Sand", basecolor = "sand_bc", material_name = "CommonAssets/Materials/Terrain_Sand.mtl" },
	[2] = { name = "Rock", material_name = "CommonAssets/Materials/Terrain_Rock.mtl" },
	[3] = { name = "Grass", material_name = "CommonAssets/Materials/Terrain_Grass.mtl" },
}

-- The engine calls this before it builds a new map; the sample maps need no settings of their own.
function ApplyMapEngineSettings(map)
end

-- The collision globals and their constants as scripts see them after start-up.
do
	local names = { "Collide", "CollidePF", "CollideUnits", "CollideSpheroid", "CollideSphere", "CollideSegmentsAll",
		"CollideSegmentsObjs", "CollideSegmentsObj", "CollideSegmentsAny", "CollideSegmentsAnyPassing",
		"CollideSegmentsNearest", "CollideSegmentsCamera", "CollideSphereAndObject", "CollideSpheroidAndObject",
		"CollideSpheroidAndObjectBBox", "CollideSpheroidAndObjectPredictedBBox", "NearestCollisionToPoint",
		"DistanceToObjBBox", "DistanceToObjPredictedBBox", "CollideRealPosContainer", "CloneRealPosContainer",
		"RealPosContainerToString", "GetTeleportPoint", "JumpGetPos", "JumpLineGetPos", "JumpWallGetPos",
		"ChooseAttackZ", "GetOffsetCursorPos", "CollideCheckPassability", "CollideCheckPoints",
		"CollideCheckPointsPaired", "SlidePassability", "C_SlideMovePassability", "FindPassable",
		"FindSlidePosAtDestRadius", "CollideGetPassLines", "FindGroundOrientedPos", "SlideToPassableGround",
		"GetSpotsWeightPos" }
	local c = 0
	for _, name in ipairs(names) do
		local f = rawget(_G, name)
		if type(f) == "function" and debug.getinfo(f, "S").what == "C" then
			c = c + 1
		end
	end
	DebugPrint(string.format("Collision globals: %d of %d C functions; CheckPreAction %s, CheckAction %s, CheckPostAction %s",
		c, #names, tostring(const.CheckPreAction), tostring(const.CheckAction), tostring(const.CheckPostAction)))
end

-- "-map=Sample": the sample map of Packs/Maps.opk, loaded once the game loop runs.
if string.match(GetAppCmdLine() or "", "%-map=Sample") then
	MountPack("Maps", "Packs/Maps.opk")
	SetVar("const.", "MaxPassableTerrainSlope", 30)
	-- Its walkers and their "pathfind" settings, read when the map's realm is made.
	dofile("CommonLua/Core/sample_walker.lua")
	-- Drone tasks between two houses (see sample_tasks.lua).
	dofile("CommonLua/Core/sample_tasks.lua")
	-- Hex shapes, an object grid, a cable network and lines of sight (see sample_hex.lua).
	dofile("CommonLua/Core/sample_hex.lua")
	-- Buildable grids, deposits, heat, a stamped mound and a smooth path (see sample_grids.lua).
	dofile("CommonLua/Core/sample_grids.lua")
	-- "-debugdraw": debug shapes round the scenery (see sample_debug.lua).
	if string.match(GetAppCmdLine() or "", "%-debugdraw") then
		dofile("CommonLua/Core/sample_debug.lua")
	end
	-- The strategy camera and its tuning (see sample_camera.lua).
	dofile("CommonLua/Core/sample_camera.lua")
	-- "-editor": the map editor raises the plain under a stroke (see sample_editor.lua);
	-- "-editor=terrain": its terrain type, passability, stamp and smoothing brushes (sample_editor_terrain.lua).
	if string.match(GetAppCmdLine() or "", "%-editor=terrain") then
		dofile("CommonLua/Core/sample_editor_terrain.lua")
	elseif string.match(GetAppCmdLine() or "", "%-editor") then
		dofile("CommonLua/Core/sample_editor.lua")
	end
	-- "-envtool": the environment cubemap tool over the plain (see sample_envtool.lua).
	if string.match(GetAppCmdLine() or "", "%-envtool") then
		dofile("CommonLua/Core/sample_envtool.lua")
	end
	-- The scene is lit the deferred way by the time of day's sun, held in the late afternoon
	-- (17:55, some 30 degrees up). The map's north is turned so that this sun stands in the
	-- first view, above the house on the left.
	SetVar("vell.", "TODForceTime", 1075000)
	SetVar("vell.", "TODNorthRotation", 10362)
	-- Sun shadows in four cascades. The cascade list acts only when its text changes, so the
	-- default's four levels are written after another list.
	SetVar("vell.", "ShadowmapSize", 1024)
	SetVar("vell.", "Shadowmap", 1)
	SetVar("vell.", "ShadowCSMCascades", "1")
	SetVar("vell.", "ShadowCSMCascades", "1,1,1,1")
	dofile("CommonLua/Core/sample_lights.lua")
	dofile("CommonLua/Core/sample_particles.lua")
	-- A panel of the interface over the map (see sample_ui.lua).
	dofile("CommonLua/Core/sample_ui.lua")
	local loaded, frames, scene_frames, scenery = false, 0, 0, nil
	OnMsg("OnRender", function()
		frames = frames + 1
		-- The scenery's meshes as the renderer drew them, a few frames into the scene (not when a
		-- loaded game has replaced them by then).
		if scenery and GetRenderMode() == "scene" then
			scene_frames = scene_frames + 1
			if scene_frames == 10 and IsValid(scenery.house) and IsValid(scenery.crate) and IsValid(scenery.unit) then
				DebugPrint(string.format("Sample map drawn: house %d triangles, crate %d triangles, unit %d triangles",
					g_CObjectFuncs.GetNumTris(scenery.house), g_CObjectFuncs.GetNumTris(scenery.crate),
					g_CObjectFuncs.GetNumTris(scenery.unit)))
				local textures = g_CObjectFuncs.UsedTextures(scenery.house)
				DebugPrint(string.format("Sample map house render object: LOD %d, frame mark %s, textures %d",
					g_CObjectFuncs.GetCurrentLOD(scenery.house), tostring(g_CObjectFuncs.GetFrameMark(scenery.house) ~= 0),
					textures and #textures or -1))
			end
		end
		if frames == 5 then
			DebugPrint(string.format("Sample map SetStepZ(0, 100): plain %d", point(20000, 5000):SetStepZ(0, 100):z()))
			-- The generator forces the square (10000, 18000)-(12000, 20000) impassable.
			local stop = CollidePF(point(8000, 19000), point(4000, 0))
			DebugPrint(string.format("Sample map CollidePF toward the impassable square: stopped at %d, %d (short: %s)",
				stop:x(), stop:y(), tostring(stop:x() > 8000 and stop:x() < 10000)))
			DebugPrint(string.format("Sample map IsPassable: square %s, plain %s",
				tostring(terrain.IsPassable(point(11000, 19000))), tostring(terrain.IsPassable(point(8000, 19000)))))
			-- The whole pass map, cell by cell, against the generator's own check.
			local pw, blocked = terrain.PassMapSize(), 0
			for j = 0, pw - 1 do
				for i = 0, pw - 1 do
					if not terrain.IsPassable(point(1025 + 50 * i, 1025 + 50 * j)) then
						blocked = blocked + 1
					end
				end
			end
			DebugPrint(string.format("Sample map impassable pass cells: %d", blocked))
			-- South of the scenery on the plain.
			local jump, ms = JumpGetPos(point(20000, 4000, 1000), point(1000, 0, 1000), 1000, 2700)
			if jump then
				DebugPrint(string.format("Sample map JumpGetPos from the plain: %d, %d, %d after %d ms",
					jump:x(), jump:y(), jump:z(), ms))
			else
				DebugPrint("Sample map JumpGetPos from the plain: none")
			end
			local aim = ChooseAttackZ(point(4000, 4000, 1050), 2700, 3000, 150, 2700)
			if aim then
				DebugPrint(string.format("Sample map ChooseAttackZ toward the hill: %d, %d, %d", aim:x(), aim:y(), aim:z()))
			end
			StartWalkerScene()
			StartSampleTasks(scenery and scenery.house)
			if StartSampleHum then
				StartSampleHum(scenery and scenery.house)
			end
			StartSampleHex(scenery and scenery.house, TaskRequesters and TaskRequesters[2])
			if StartSampleGrids then
				StartSampleGrids(scenery and scenery.house, TaskRequesters and TaskRequesters[2])
			end
		end
		if loaded then
			return
		end
		loaded = true
		EngineChangeMap("Maps/Sample", {Width = 257, Height = 257, PassBorder = 1000, BaseLayer = "Grass"})
		-- A new realm keeps its first passability refresh pending until the scripts end the deferral.
		ResumePassEdits()
		-- The sun follows the time of day: a warm white sun in place of the scene's default colour,
		-- a daylight sky (no stars, brighter and with less haze than the defaults) and less light
		-- from the environment cube, so that the sun's shadows show.
		SetSceneParam("UseTimeOfDay", 1)
		SetSceneParam("StarsIntensity", 0)
		SetSceneParam("MilkyWayIntensity", 0)
		SetSceneParam("SkyExp", 60)
		SetSceneParam("MieCoefs", 0xFF606060)
		SetSceneParam("ExtEnvExposure", -100)
		SetSceneParam("SunDiffuseColor", 0xFFFFF2DC)
		SetSceneParam("SunSpecularColor", 0xFFFFF2DC)
		DebugPrint(string.format("Sample map sun: %08X", GetSceneParam("SunDiffuseColor") & 0xFFFFFFFF))
		DebugPrint(string.format("Sample map SetTerrainZ: plain %d, hilltop %d",
			point(20000, 5000):SetTerrainZ():z(), point(6400, 6400):SetTerrainZ():z()))
		local w, h = terrain.GetMapSize()
		DebugPrint(string.format("Sample map terrain: size %d x %d, HashGrids 0x%08x, hilltop %d", w, h,
			terrain.HashGrids(), terrain.GetHeight(6400, 6400)))
		-- The heights as a raster grid of 100 x 100 cells, saved and loaded back.
		local heights = terrain.GetHeightGrid({ bbox = box(0, 0, 25600, 25600) })
		local reloaded = LoadGrid(SaveGrid(heights))
		local _, _, cells = GetGridData(heights)
		DebugPrint(string.format("Sample grids: %d, %d bytes, hash 0x%08x, reloaded hash 0x%08x", heights:size(), #cells,
			CalculateHash(heights), CalculateHash(reloaded)))
		DebugPrint(string.format("Sample grids: hilltop %d, plain %d", heights:get(64, 64, 1), heights:get(200, 50, 1)))
		-- Arithmetic on the heights (whole units), redone in Lua for 64 cells read with get: + 0.5,
		-- the larger of a cell and 1500, clamped to 1000..2000, and x 1.5 into Int16 (ties to even).
		local raised, high, mid = heights + 50, heights:max(1500, 1), heights:clamp(1000, 2000, 1)
		local scaled = heights:repack(16, 3, 2)
		local same = true
		for k = 0, 63 do
			local x, y = (k * 37 + 11) % 256, (k * 53 + 64) % 256
			local h = heights:get(x, y, 1)
			local s = 3 * h // 2
			if 3 * h % 2 == 1 and s % 2 == 1 then
				s = s + 1
			end
			same = same and raised:get(x, y) == 100 * h + 50 and high:get(x, y, 1) == (h > 1500 and h or 1500)
				and mid:get(x, y, 1) == (h < 1000 and 1000 or h > 2000 and 2000 or h) and scaled:get(x, y) == s
		end
		DebugPrint(string.format("Sample grids: hg + 50 at the hilltop %d, hg:max(1500, 1) on the plain %d, "
			.. "hg:clamp(1000, 2000, 1) at the hilltop %d, repack(16, 3, 2) at the hilltop %d, per-cell check %s",
			raised:get(64, 64), high:get(200, 50, 1), mid:get(64, 64, 1), scaled:get(64, 64), tostring(same)))
		-- Statistics of the heights (whole units), the extremes and the average redone in Lua over
		-- every cell read with get.
		local lo, hi, plo, phi = heights:minmax(true, 1)
		local avg, dev, med = heights:average(1), heights:stddev(1), heights:level(50)
		local norm, nlo, nhi = heights:normalize(0, 1000, 1)
		local roots = heights:sqrt()
		local clo, chi, sum = heights:get(0, 0, 1), heights:get(0, 0, 1), 0
		for y = 0, 255 do
			for x = 0, 255 do
				local h = heights:get(x, y, 1)
				clo, chi, sum = h < clo and h or clo, h > chi and h or chi, sum + h
			end
		end
		-- The sum over every cell within one unit per cell of average x count.
		same = clo == lo and chi == hi and sum - avg * 65536 < 65536 and avg * 65536 - sum < 65536 and heights:get(plo:x(), plo:y(), 1) == lo
			and heights:get(phi:x(), phi:y(), 1) == hi and nlo == lo and nhi == hi and norm:get(plo:x(), plo:y(), 1) == 0
			and norm:get(phi:x(), phi:y(), 1) == 1000 and roots:get(64, 64, 1) * roots:get(64, 64, 1) - heights:get(64, 64, 1) < 100
		DebugPrint(string.format("Sample grids: hg:minmax(true) %d, %d at (%d, %d) and (%d, %d), average %d, stddev %d, "
			.. "level(50) %d, normalize(0, 1000, 1) from %d..%d, hg:sqrt() at the hilltop %d, per-cell check %s", lo, hi,
			plo:x(), plo:y(), phi:x(), phi:y(), avg, dev, med, nlo, nhi, roots:get(64, 64, 1), tostring(same)))
		-- Neighbourhood and field operations on the heights: the blur (a wrapping 9 x 9 mean) and
		-- the slope redone in Lua at 64 cells; the hill (heights above 1100) as an Int16 mask, its
		-- distance field and its dilation; a wave from the hilltop over the hill, whose costs fall
		-- at every step of a descending gradient walk back to the top.
		local blurred, slope = heights:blur(4), heights:slope()
		local hill = heights:mask(1100, 1000000, 1):repack(16)
		local near, grown, wave = hill:distance(), hill:dilate(2), hill:wave(64, 64)
		-- (Integer operands divide as integers here: the scales are applied as float products.)
		local function h(x, y) return heights:get(x % 256, y % 256, 100) * 0.01 end
		local function abs(v) return v < 0 and -v or v end
		local fieldsOk = true
		for k = 0, 63 do
			local x, y = (k * 37 + 11) % 254 + 1, (k * 53 + 64) % 254 + 1
			local sum = 0
			for dy = -4, 4 do
				for dx = -4, 4 do
					sum = sum + h(x + dx, y + dy)
				end
			end
			local a, b = h(x, y - 1) - h(x, y + 1), h(x - 1, y) - h(x + 1, y)
			local c, d = (h(x - 1, y - 1) - h(x + 1, y + 1)) * 0.7071, (h(x - 1, y + 1) - h(x + 1, y - 1)) * 0.7071
			local s = (a * a + b * b + c * c + d * d) ^ 0.5 * 0.25
			fieldsOk = fieldsOk and abs(blurred:get(x, y) * 0.01 - sum / 81.0) < 0.05
				and abs(slope:get(x, y) * 0.01 - s) < 0.05
		end
		-- The counts, and the hill cell the wave reaches at the greatest cost.
		local hillCells, reached, grownCells, fx, fy = 0, 0, 0, 64, 64
		for i = 0, 256 * 256 - 1 do
			local x, y = i % 256, i // 256
			local cost = wave:get(x, y)
			if hill:get(x, y) ~= 0 then hillCells = hillCells + 1 end
			if cost >= 0 then reached = reached + 1 end
			if cost > wave:get(fx, fy) then fx, fy = x, y end
			if grown:get(x, y) ~= 0 then grownCells = grownCells + 1 end
		end
		-- From there down the wave's costs to the top.
		local path = wave:gradient(fx, fy, true)
		local last = path[#path]
		fieldsOk = fieldsOk and last:x() == 64 and last:y() == 64 and wave:get(64, 64) == 0 and #path > 1
		for i = 2, #path do
			fieldsOk = fieldsOk and wave:get(path[i]:x(), path[i]:y()) < wave:get(path[i - 1]:x(), path[i - 1]:y())
		end
		DebugPrint(string.format("Sample grids: hg:blur(4) at the hilltop %d, hg:slope() on the hillside %d, "
			.. "hill cells %d, hill:distance() on the plain %d, hill:dilate(2) cells %d, wave from the hilltop "
			.. "reaches %d cells, %d at (%d, %d), %d steps down, per-cell check %s",
			blurred:get(64, 64, 1), slope:get(64, 40), hillCells, near:get(200, 50, 1), grownCells, reached,
			wave:get(fx, fy), fx, fy, #path, tostring(fieldsOk)))
		-- Masks of the heights: the hills (above 1500) as bits, their not, their and with a square
		-- set cell by cell, the hills painted to 0, the heights eased halfway toward a flat grid and
		-- shifted one cell by a perturbation; redone in Lua for 64 cells.
		local hills = heights:mask(1500, 3000, 1):repack(1)
		local square = grid(256, 1)
		for y = 32, 95 do
			for x = 32, 95 do
				square:set(x, y, 1)
			end
		end
		local flat, both = hills:lnot(), hills:land(square)
		local painted, eased = heights:paint(hills, 0), heights:interpolate(grid(256), 50)
		local shifted = heights:perturb(grid(256, 32), grid(256, 32):paint(50), 4, "clamp")
		same = true
		for k = 0, 63 do
			local x, y = (k * 37 + 11) % 256, (k * 53 + 64) % 256
			local h = heights:get(x, y, 1)
			local hill = (h > 1500 and h <= 3000) and 1 or 0
			local inSquare = (x >= 32 and x <= 95 and y >= 32 and y <= 95) and 1 or 0
			same = same and hills:get(x, y) == hill and flat:get(x, y) == 1 - hill and both:get(x, y) == hill * inSquare
				and painted:get(x, y, 1) == (hill == 1 and 0 or h) and eased:get(x, y, 10) == 5 * h
				and shifted:get(x, y, 1) == heights:get(x > 0 and x - 1 or 0, y, 1)
		end
		DebugPrint(string.format("Sample grids: hills at the hilltop %d, lnot %d, land with the square %d, "
			.. "hg:paint(mask, 0) %d, hg:interpolate(grid(256), 50) %d, perturbed %d, per-cell check %s", hills:get(64, 64),
			flat:get(64, 64), both:get(64, 64), painted:get(64, 64, 1), eased:get(64, 64, 1), shifted:get(65, 64, 1),
			tostring(same)))
		-- Size and generators: the heights halved by bilinear resampling, an Int16 copy turned a
		-- quarter four times (back to the start), one perlin grid made twice from one seed, and a
		-- copy drawn with RasterizeGrid.
		local half = heights:resize(128, "bilinear")
		local turned = heights:repack(16)
		local start = turned
		for _ = 1, 4 do
			turned = turned:rotate(5400)
		end
		local amps = ExpandPerlinParams(8, 50, 1, 1024)
		local p1, p2 = perlin(256, 7, amps), perlin(256, 7, amps)
		local drawn = grid(256)
		drawn:RasterizeGrid(heights, "=")
		DebugPrint(string.format("Sample grids: hg:resize(128, \"bilinear\") at the hilltop %d, rotate(5400) x 4 back: %s "
			.. "(0x%08x, 0x%08x), perlin(256, 7, ExpandPerlinParams(8, 50, 1, 1024)) twice same: %s, RasterizeGrid copy: %s",
			half:get(32, 32, 1), tostring(CalculateHash(turned) == CalculateHash(start)), CalculateHash(start),
			CalculateHash(turned), tostring(CalculateHash(p1) == CalculateHash(p2)),
			tostring(CalculateHash(drawn) == CalculateHash(heights))))
		-- Queries and placement on the heights: five hill cells (above 1500) drawn twice from one
		-- seed and checked by get, the box and the centre of the hill cells, the zones of an Int16
		-- hill mask, a flood fill of the hill under the top, and a disc of 200 added at the hilltop
		-- (100 units a cell) with the range inside it checked before and after.
		local function draw()
			-- No values when no cell is a hill (a flat map).
			return heights:RandomPos({ min = 1500, max = 3000, scale = 1, count = 5, random = RandState(7) }) or {}
		end
		local picks, again = draw(), draw()
		local sameDraws, inRange, picked = #picks == 5 and #again == 5, true, {}
		for i, p in ipairs(picks) do
			local h = heights:get(p:x(), p:y(), 1)
			sameDraws = sameDraws and p:x() == again[i]:x() and p:y() == again[i]:y()
			inRange = inRange and h > 1500 and h <= 3000
			picked[i] = string.format("(%d, %d)", p:x(), p:y())
		end
		local bx0, by0, bx1, by1 = heights:bbox(1500, 3000, 1)
		local centre = heights:CenterOfMass()
		local hillMask = heights:mask(1500, 3000, 1):repack(16)
		local zoned = hillMask:clone()
		local zones = zoned:EnumZones({ level = 1, step = 1 })
		local filledCells = hillMask:floodfill(64, 64, 7)
		local stamped = heights:clone()
		local clo, chi = stamped:CheckCircle(0, 6400, 6400, 100, 500, 1000, -2147483648, 2147483647, 1)
		stamped:AddCircle(200, 6400, 6400, 100, 500, 1000, -2147483648, 2147483647, 1)
		local alo, ahi = stamped:CheckCircle(0, 6400, 6400, 100, 500, 1000, -2147483648, 2147483647, 1)
		DebugPrint(string.format("Sample grids: RandomPos hill cells %s from RandState(7), same: %s, in range: %s; "
			.. "hg:bbox(1500, 3000, 1) %d, %d, %d, %d; hg:CenterOfMass() (%d, %d); hill mask EnumZones %d zones, "
			.. "the first %d cells at (%d, %d); floodfill from the top %d cells; CheckCircle at the hilltop %d..%d, "
			.. "after AddCircle(200) %d..%d", table.concat(picked, " "), tostring(sameDraws), tostring(inRange),
			bx0 or -1, by0 or -1, bx1 or -1, by1 or -1, centre:x(), centre:y(), #zones, zones[1] and zones[1].size or 0,
			zones[1] and zones[1].x or -1, zones[1] and zones[1].y or -1, filledCells, clo, chi, alo, ahi))
		-- The heights as a grey picture: scaled to whole bytes 0..255 (x 100, the image grids'
		-- unit), written as a Targa file into AppData, where screenshots go, and read back; and an
		-- Int8 copy through its palette index and back.
		local bytes = heights:normalize(0, 255, 1):round()
		local picture = grid(256)
		for y = 0, 255 do
			for x = 0, 255 do
				picture:set(x, y, bytes:get(x, y, 1) * 100, 1)
			end
		end
		local written = GridsToTarga("AppData/SampleHeights.tga", picture)
		local seen, _, _, _, seenFormat = GridsFromImage("AppData/SampleHeights.tga")
		local levels8 = heights:normalize(0, 100, 1):repack(8)
		local palette = {}
		local indexed = levels8:index(true, palette)
		DebugPrint(string.format("Sample grids: GridsToTarga %s, GridsFromImage %s, image equal: %s; Int8 index of %d "
			.. "levels, index back: %s", tostring(written), tostring(seenFormat), tostring(seen ~= nil and seen:equals(picture)),
			#palette, tostring(indexed:index(false, palette):equals(levels8))))
		local hit, pts = CollideSegmentsNearest(point(6400, 6400, 3400), point(6400, 6400, 1400))
		DebugPrint(string.format("Sample map CollideSegmentsNearest: %s, z %d", tostring(hit), pts[1]:z()))
		-- Static scenery drawn as meshes, on the ground of the plain.
		-- Visible: the renderer collects only objects with efVisible. The house, the crate and the
		-- unit also cast shadows: shadow views collect efShadow, the sun's cascades efSunShadow as
		-- well, and their materials mark which parts cast.
		-- All three show on the interface's minimap (sample_ui.lua), each with its icon colour.
		__enumflags.SampleHouse = const.efVisible | const.efShadow | const.efSunShadow | const.efVisibleOnMinimap
		__enumflags.SampleCrate = const.efVisible | const.efShadow | const.efSunShadow | const.efVisibleOnMinimap
		__enumflags.SampleMapUnit = const.efVisible | const.efShadow | const.efSunShadow | const.efVisibleOnMinimap
		__classflags.SampleMapUnit = const.cfComponentEx
		local icon = "UI/MinimapIcon.tga"
		DefineClass("SampleHouse", {"CObject"}, {entity = "House", minimap_icon = icon, minimap_icon_color = 0xFFE0A040})
		DefineClass("SampleCrate", {"CObject"}, {entity = "Crate", minimap_icon = icon, minimap_icon_color = 0xFFB07040})
		DefineClass("SampleMapUnit", {"CObject"}, {entity = "Unit", minimap_icon = icon, minimap_icon_color = 0xFF40C0FF,
			minimap_icon_zorder = 1})
		ReloadStaticClasses()
		-- The plain is flat: everything stands at its height.
		SampleGroundZ = point(20000, 5000):SetTerrainZ():z()
		local z = SampleGroundZ
		local house, crate = PlaceObj("SampleHouse", 20000, 5000, z), PlaceObj("SampleCrate", 20600, 5400, z)
		-- A skinned unit beside the crate, posed by its idle clip.
		local unit = PlaceObj("SampleMapUnit", 20450, 5300, z)
		-- A guarded call that fails (no hook is set) does not keep its thread from waking: the
		-- unit then plays its idle clip once.
		CreateGameTimeThread(function()
			local ok = pcall(SampleMapUnitHook, unit)
			local t = GameTime()
			unit:PlayState("idle")
			DebugPrint(string.format("Sample map unit PlayState returned after %d ms (guarded call %s)", GameTime() - t,
				ok and "ran" or "failed"))
		end)
		DebugPrint(string.format("Sample map scenery: house %s, crate %s", tostring(house and GetObjectBBox(house)),
			tostring(crate and GetObjectBBox(crate))))
		-- The house's box marked in an occupancy grid of the map (100 units a cell), then refused.
		local marks = grid(256, 16)
		local first = GridMarkBox(marks, 1, GetObjectBBox(house), 100)
		local again, why, by = GridMarkBox(marks, 2, GetObjectBBox(house), 100)
		DebugPrint(string.format("Sample grids: GridMarkBox the house %s, again %s, %d, %d; GridGetMark at the house %d",
			tostring(first), tostring(again), why or -1, by or -1, GridGetMark(marks, point(20000, 5000))))
		-- Placed without a z, a crate stands on the ground; gone again before anything is drawn.
		local loose = PlaceObj("SampleCrate", 22000, 6000)
		DebugPrint(string.format("Sample map crate without z: valid z %s, visual z %d", tostring(loose:IsValidZ()),
			loose:GetVisualPos():z()))
		__DestroyObject(loose)
		-- The map is drawn as a scene from here on, seen from the south over the crates, the houses
		-- beside them and the plain beyond to the horizon.
		cameraMax.Activate(1)
		cameraMax.SetCamera(point(20900, 3900, z + 450), point(20250, 5600, z + 250))
		SetRenderMode("scene")
		scenery = {house = house, crate = crate, unit = unit}
		SampleScenery = scenery
		SampleMinimapCentre = unit
		UIL.Invalidate()
		PlaceSampleLights()
		PlaceSampleSmoke()
		PlaceSampleTrail()
	end)
end

-- "-fov" with the sample map: once its scene stands, the first view's field of view narrows from
-- 90 to 60 degrees over two seconds, and the log follows it; with "-shot=FILE" the narrowed view
-- is written to FILE, then the run ends.
if string.match(GetAppCmdLine() or "", "%-map=Sample") and string.match(GetAppCmdLine() or "", "%-fov") then
	local waited, start, half_logged, frames_after, done = 0, nil, false, nil, false
	local function LogFov(when)
		DebugPrint(string.format("Sample camera field of view %s: %d", when, camera.GetFovX()))
	end
	OnMsg("OnRender", function()
		if done or not SampleGroundZ or GetRenderMode() ~= "scene" or SampleBusy() then
			return
		end
		if not start then
			-- The picture stands still some frames after the scenes.
			waited = waited + 1
			if waited < 20 then return end
			DebugPrint(string.format("Sample camera aspect: %d", camera.GetAspect(1000)))
			camera.SetFovX(3600, 2000)
			LogFov("at the start")
			start = RealTime()
			return
		end
		local elapsed = RealTime() - start
		if not half_logged then
			if elapsed >= 1000 then
				LogFov("after 1 s")
				half_logged = true
			end
			return
		end
		if not frames_after then
			if elapsed >= 2000 then frames_after = 0 end
			return
		end
		-- Frames built after the two seconds have taken the target.
		frames_after = frames_after + 1
		if frames_after == 3 then
			LogFov("after 2 s")
			if not shot_file or not RequestShot() then
				done = true
				quit()
			end
		elseif frames_after > 3 and ScreenshotWritten() then
			DebugPrint(string.format(io.exists(shot_file) and "Screenshot written: %s" or "Screenshot not written: %s",
				shot_file))
			done = true
			quit()
		end
	end)
end
