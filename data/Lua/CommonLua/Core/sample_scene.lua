-- Sample scene: a class with the "Unit" entity and one object of it, which glides and turns over
-- one second of game time with a second one hanging on its "Hand" spot. The visual position and
-- angle of both are logged at the start, half way and at the target, with the first one's box,
-- opacity and colour modifier while it fades out and takes a blue tint; then it walks one cycle. The scene starts with the first rendered frame (objects need the object pool)
-- and SampleScene.busy stays true until the target is logged.

dofile("CommonLua/Core/classes.lua")
DefineClass("SampleUnit", {"CObject"}, {entity = "Unit"})
__classflags.SampleUnit = const.cfComponentEx

SampleScene = {busy = true}

local function Report(obj, label, child)
	DebugPrint(string.format("Sample scene %s: %s angle %d", label, tostring(obj:GetVisualPos()), obj:GetVisualAngle()))
	DebugPrint(string.format("Sample scene child %s: %s", label, tostring(child:GetVisualPos())))
	DebugPrint(string.format("Sample scene look %s: opacity %d colour %06X box %s", label, obj:GetOpacity(),
		obj:GetColorModifier(), tostring(GetObjectBBox(obj))))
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
		local child = PlaceObj("SampleUnit", 0, 0, 0)
		obj:Attach(child, obj:GetSpotBeginIndex("Hand"))
		obj:SetPos(point(1000, 500, 0), 1000)
		obj:SetAngle(5400, 1000)
		obj:SetOpacity(0, 1000)
		obj:SetColorModifier(0x000064, 1000)
		Report(obj, "start", child)
		Sleep(500)
		Report(obj, "between", child)
		Sleep(500)
		Report(obj, "target", child)
		-- Then it walks: the next "step" moment, the phase, and one cycle played to its end.
		obj:SetState("walk")
		DebugPrint(string.format("Sample scene walk: step moment in %s ms, phase %d", tostring(obj:TimeToMoment(1, "step")),
			obj:GetAnimPhase(1)))
		local t = GameTime()
		obj:PlayState("walk")
		DebugPrint(string.format("Sample scene PlayState returned after %d ms", GameTime() - t))
		SampleScene.busy = false
	end)
end)
