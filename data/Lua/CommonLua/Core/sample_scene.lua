-- Sample scene: a class with the "Unit" entity and one object of it, which glides and turns over
-- one second of game time. Its visual position and angle are logged at the start, half way and
-- at the target. The scene starts with the first rendered frame (objects need the object pool)
-- and SampleScene.busy stays true until the target is logged.

g_Classes = g_Classes or {}
__enumflags = __enumflags or {}
__classflags = __classflags or {}
__gameflags = __gameflags or {}
__cobjectToCObject = __cobjectToCObject or {}

local function DefineClass(name, parent, members)
	local class = members or {}
	class.__parents = parent and {parent} or {}
	class.__ancestors = {}
	if parent then
		class.__ancestors[parent] = true
		for a in pairs(_G[parent].__ancestors) do class.__ancestors[a] = true end
	end
	class.__index = class
	setmetatable(class, {__index = parent and _G[parent] or g_CObjectFuncs})
	_G[name] = class
	g_Classes[name] = class
	return class
end

function ClassDescendants(name)
	local list = {}
	for k, class in pairs(g_Classes) do
		if class.__ancestors[name] then list[k] = true end
	end
	return list
end

DefineClass("CObject", nil, {delete = function(self) end})
DefineClass("SampleUnit", "CObject", {entity = "Unit"})
__classflags.SampleUnit = const.cfComponentEx

local function PlaceObject(class, pos)
	local ud = __PlaceObject(class, 0, pos:xyz())
	if not ud then return nil end
	local obj = setmetatable({[true] = ud}, _G[class])
	__cobjectToCObject[ud] = obj
	return obj
end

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
		local obj = PlaceObject("SampleUnit", point(0, 0, 0))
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
