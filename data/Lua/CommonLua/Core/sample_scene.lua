-- Sample scene: a class with the "Unit" entity and one object of it, which glides and turns over
-- one second of game time. Its visual position and angle are logged at the start, half way and
-- at the target. The scene starts with the first rendered frame (objects need the object pool)
-- and SampleScene.busy stays true until the target is logged.

dofile("CommonLua/Core/classes.lua")
DefineClass("SampleUnit", {"CObject"}, {entity = "Unit"})
__classflags.SampleUnit = const.cfComponentEx

SampleScene = {busy = true}

local function Report(obj, label)
	DebugPrint(string.format("Sample scene %s: %s angle %d", label, tostring(obj:GetVisualPos()), obj:GetVisualAngle()))
end

OnMsg("OnRender", function()
	if SampleScene.started then return end
	SampleScene.started = true
	ReloadStaticClasses()
	ResumeGame()
	CreateGameTimeThread(function()
		local obj = PlaceObj("SampleUnit", 0, 0, 0)
		if not obj then
			DebugPrint("Sample scene: the object could not be placed")
			SampleScene.busy = false
			return
		end
		obj:SetPos(point(1000, 500, 0), 1000)
		obj:SetAngle(5400, 1000)
		Report(obj, "start")
		Sleep(500)
		Report(obj, "between")
		Sleep(500)
		Report(obj, "target")
		SampleScene.busy = false
	end)
end)
