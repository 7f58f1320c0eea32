-- The map_precise row: once the sample map's scene stands under the strategy camera ("-rts"),
-- the camera looks over the sample's house as in the engine_world row, and a second, selectable
-- house stands between the house and the look-at. Its pixel is logged; once the mouse rests on it,
-- the object the GPU drew under the cursor (GetPreciseCursorObj, read back a frame later) is that
-- house, and the run ends. 300 frames without it log the last answer and end the run.
local pk_state, pk_frames, pk_house, pk_at = 0, 0, nil, nil
OnMsg("OnRender", function()
	if pk_state >= 3 or not SampleGroundZ or GetRenderMode() ~= "scene" or SampleScene.busy then return end
	pk_frames = pk_frames + 1
	if pk_state == 0 and pk_frames >= 40 then
		local _, lookat = cameraRTS.GetPosLookAt()
		local hx, hy = 20000, 5000
		cameraRTS.SetCamera(point(hx + (hx - lookat:x()) // 2, hy + (hy - lookat:y()) // 2, SampleGroundZ + 2500),
			point(lookat:x(), lookat:y(), SampleGroundZ))
		pk_at = point((hx + lookat:x()) // 2, (hy + lookat:y()) // 2, SampleGroundZ)
		pk_house = PlaceObj("SampleHouse", pk_at:x(), pk_at:y(), SampleGroundZ)
		pk_house:SetEnumFlags(const.efSelectable)
		pk_state = 1
	elseif pk_state == 1 and pk_frames >= 70 then
		local front, p = GameToScreen(point(pk_at:x(), pk_at:y(), SampleGroundZ + 250))
		DebugPrint(string.format("Precise pick: house at %d %d, in front %s", p:x(), p:y(), tostring(front)))
		pk_state, pk_frames = 2, 0
	elseif pk_state == 2 then
		local a, b = GetPreciseCursorObj()
		if a == pk_house then
			DebugPrint("Precise pick: the selectable house is under the cursor")
			pk_state = 3
			quit()
		elseif pk_frames >= 300 then
			DebugPrint("Precise pick: nothing found, last " .. tostring(a and a.class) .. " " .. tostring(b and b.class))
			pk_state = 3
			quit()
		end
	end
end)
