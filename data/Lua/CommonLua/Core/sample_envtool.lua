-- "-envtool" with the sample map: the environment cubemap tool run once the scene stands. The
-- camera looks along each cube axis from above the plain by the house (a 90 degree view) and each
-- view is captured into its face (steps 0 to 5); then the mip chain (6), the irradiance
-- harmonics (12), the cube and a thumbnail of it (10, 11), the specular prefilter (13) and the
-- BRDF lookup (14) go to the user folder. One step a frame: a step runs in the frame after it
-- was asked for and resets "vell.HDRCubemapProcess" to -1.

local faces = {
	{1, 0, 0}, {-1, 0, 0}, -- the cube's x along the map's x
	{0, 0, 1}, {0, 0, -1}, -- its y along the map's up
	{0, 1, 0}, {0, -1, 0}, -- its z along the map's y
}
local steps = {
	{0}, {1}, {2}, {3}, {4}, {5},
	{6},
	{12},
	{10, "AppData/EnvCapture.dds"},
	{11, "AppData/EnvCaptureThumb.jpg"},
	{13, "AppData/EnvCaptureSpecular.dds"},
	{14, "AppData/EnvCaptureBrdf.dds"},
}

local waited, index, phase, settle, fov = 0, 1, "view", 0, nil
OnMsg("OnRender", function()
	if index > #steps or not SampleGroundZ or GetRenderMode() ~= "scene" or SampleScene.busy or
		(WalkerScene and WalkerScene.busy) then
		return
	end
	-- The scenery's loads land in the first frames of the scene.
	if waited < 20 then
		waited = waited + 1
		return
	end
	local step = steps[index]
	if phase == "view" then
		if step[1] <= 5 then
			if not fov then
				fov = camera.GetFovX()
				camera.SetFovX(5400, 0)
			end
			local d = faces[step[1] + 1]
			local eye = point(20000, 4000, SampleGroundZ + 400)
			-- Straight up and down the camera keeps a hair of the map's y to stay upright.
			local ahead = point(eye:x() + d[1] * 1000, eye:y() + d[2] * 1000 + (d[3] ~= 0 and 1 or 0),
				eye:z() + d[3] * 1000)
			cameraMax.SetCamera(eye, ahead)
		end
		phase, settle = "settle", 0
	elseif phase == "settle" then
		-- Frames already being built saw the old camera.
		settle = settle + 1
		if settle < 3 then return end
		if step[2] then SetVar("vell.", "HDRCubemapSave", step[2]) end
		SetVar("vell.", "HDRCubemapProcess", step[1])
		phase = "run"
	elseif GetVar("vell.", "HDRCubemapProcess") < 0 then
		if step[1] == 12 then
			DebugPrint(string.format("Environment tool harmonics: %d bytes", #GetVar("vell.", "SHDiffuseIrradiance")))
		end
		index, phase = index + 1, "view"
		if index > #steps then
			if fov then camera.SetFovX(fov, 0) end
			DebugPrint("Environment tool: 12 steps run")
		end
	end
end)
