-- The strategy camera of the sample map. Its tuning, const.DefaultCameraRTS, is what
-- cameraRTS.Activate applies; the first view's strategy camera takes it once the scene stands
-- (the orbit camera keeps steering the view). With "-rts" the strategy camera steers the first
-- view from there on: arrows and screen edges pan, the wheel zooms, the middle button rotates,
-- and its pose is logged every second. "-rts-save" saves the game 12 s into the scene and
-- "-rts-load" loads that save once the scene stands ("AppData/rts.sav"), both logging the pose
-- and ending the run a second later.
const.DefaultCameraRTS = {
	MinHeight = 10, MaxHeight = 60, HeightInertia = 4, MoveSpeedNormal = 30, MoveSpeedFast = 120,
	RotateSpeed = 30, LookatDist = 25, LowRotationRadius = 10, HighRotationRadius = 20,
	CameraYawRestore = 0, UpDownSpeed = 5, MinZoom = 600, MaxZoom = 1500, ScrollBorder = 20,
}

local cmd = GetAppCmdLine() or ""
local steer, save, load = string.match(cmd, "%-rts"), string.match(cmd, "%-rts%-save"), string.match(cmd, "%-rts%-load")
if steer and not string.match(cmd, "%-editor") then
	-- The look-at keeps 10 to 15 world units (by the zoom) inside the 256-unit map, not the
	-- default 75 to 115, so that the houses by the map's south-east corner stay in reach. (The
	-- map editor keeps its own border of 10 while it is active.)
	SetVar("vell.", "CameraRTSBorderAtMinZoom", 10)
	SetVar("vell.", "CameraRTSBorderAtMaxZoom", 15)
end
local waited, start, last_log, saved, done_at, shot_wait = 0, nil, 0, false, nil, nil
if save or load then
	-- The game's own script data: none in the sample.
	GetLuaSaveGameData = GetLuaSaveGameData or function() return {}, {} end
	GetLuaLoadGamePermanents = GetLuaLoadGamePermanents or function() return {} end
	LuaLoadGameData = LuaLoadGameData or function() end
end

local function LogPose(when)
	local eye, lookat = cameraRTS.GetPosLookAt()
	DebugPrint(string.format("Sample RTS camera %s: look-at %d %d, eye %d %d %d, zoom %d, yaw %d", when, lookat:x(),
		lookat:y(), eye:x(), eye:y(), eye:z(), cameraRTS.GetZoom(), cameraRTS.GetYaw()))
end

OnMsg("OnRender", function()
	-- "-rts-save": the first shot once the strategy camera has drawn a few frames; the pose is
	-- logged and steering may start when it is written.
	if shot_wait then
		shot_wait = shot_wait + 1
		if shot_wait == 3 then
			WriteScreenshot("rts_start.png")
		elseif shot_wait > 3 and ScreenshotWritten() then
			shot_wait = nil
			start, last_log = RealTime(), RealTime()
			LogPose("at the start")
		end
		return
	end
	if start or not SampleGroundZ or GetRenderMode() ~= "scene" or SampleScene.busy then
		if done_at and RealTime() - done_at >= 1000 then
			done_at = nil
			quit()
		end
		if start and steer then
			local now = RealTime()
			if now - last_log >= 1000 then
				last_log = now
				LogPose(string.format("after %d s", (now - start) // 1000))
			end
			if save and not saved and now - start >= 12000 then
				saved = true
				LogPose("saved")
				-- The steered view, against the shot of the start.
				WriteScreenshot("rts_saved.png")
				DebugPrint("Sample RTS save: " .. tostring(EngineSaveGame("AppData/rts.sav")))
				done_at = now
			end
		end
		return
	end
	waited = waited + 1
	if waited < 20 then return end
	start, last_log = RealTime(), RealTime()
	if not steer then
		cameraRTS.SetProperties(1, const.DefaultCameraRTS)
		local p = cameraRTS.GetProperties(1)
		DebugPrint(string.format("Sample RTS camera tuned: heights %d to %d, zoom %d to %d", p.MinHeight, p.MaxHeight,
			p.MinZoom, p.MaxZoom))
		return
	end
	cameraRTS.Activate(1)
	if load then
		-- The loaded views activate the saved camera kind themselves.
		DebugPrint("Sample RTS load: " .. tostring(EngineLoadGame("AppData/rts.sav")))
		LogPose("loaded")
		done_at = RealTime()
	end
	if save then
		start, shot_wait = nil, 0
		return
	end
	LogPose("at the start")
	SampleRTSStarted = true
end)

-- "-cam3p": once the first walker walks, the third-person camera follows it on the first view
-- (the walking unit) and logs the follow position, the eye and their distance every 500 ms for
-- 4 s; then the fly camera takes the view (W, A, S, D, Q, E fly, Ctrl faster) and logs its eye
-- and view every 500 ms for 4 s, and the run ends.
local cam3p = string.match(cmd, "%-cam3p")
if cam3p then
	-- Close behind the unit (10 world units, within its fade distance of 31) and looking at its
	-- head rather than 18 units above it.
	SetVar("const.", "CameraHorizontalOffset", 1000)
	SetVar("const.", "CameraVerticalOffset", 200)
end
local tp_start, tp_last, fly_start
local tp_lines = 0
OnMsg("OnRender", function()
	if not cam3p then return end
	local now = RealTime()
	if not tp_start then
		if not SampleGroundZ or GetRenderMode() ~= "scene" or not WalkerScene.unit or not IsValid(WalkerScene.unit) then
			return
		end
		camera3p.AttachObject(WalkerScene.unit)
		camera3p.Activate(1)
		tp_start, tp_last = now, now - 500
	end
	if now - tp_last < 500 then return end
	tp_last = now
	if not fly_start then
		local f, l, e = camera3p.GetFollowPos(), camera3p.GetLookAt(), camera3p.GetEye()
		if f then
			-- Whether the renderer draws the followed unit (it has a render object that frames built).
			local u = WalkerScene.unit
			local drawn = u:HasRenderObject() and (g_CObjectFuncs.GetFrameMark(u) or 0) ~= 0
			DebugPrint(string.format("Sample 3p camera after %d ms: follow %d %d %d, eye %d %d %d, distance %d of %d, "
				.. "walker drawn %s", now - tp_start, f:x(), f:y(), f:z(), e:x(), e:y(), e:z(), (l - e):Len(),
				camera3p.DistanceAtPitch(camera3p.GetPitch()), tostring(drawn)))
			tp_lines = tp_lines + 1
		end
		-- A loaded machine may draw a frame a second: the phase also waits for its fourth line.
		if now - tp_start >= 4000 and tp_lines >= 4 then
			cameraFly.Activate(1)
			fly_start = now
			local e, d = camera.GetEye(), camera.GetDirection()
			DebugPrint(string.format("Sample fly camera at the start: eye %d %d %d, view %d %d %d", e:x(), e:y(), e:z(),
				d:x(), d:y(), d:z()))
		end
		return
	end
	local e, d = camera.GetEye(), camera.GetDirection()
	DebugPrint(string.format("Sample fly camera after %d ms: eye %d %d %d, view %d %d %d", now - fly_start, e:x(), e:y(),
		e:z(), d:x(), d:y(), d:z()))
	if now - fly_start >= 4000 then quit() end
end)
