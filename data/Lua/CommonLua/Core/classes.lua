-- Script classes of the sample content. DefineClass(name, parents, members) makes the global
-- class table `name` (parents: a list of class names; members: its fields), which the engine's
-- class manager reads through __parents, __ancestors and ClassDescendants; objects of the class
-- index it, and it indexes its first parent or the object functions. The flag tables
-- __enumflags, __classflags and __gameflags hold the classes' flags by name.
-- ReloadStaticClasses() turns the classes into the engine's class records.
-- PlaceObj(class, x, y [, z [, components]]) places an object (no x: without a position; no z:
-- on the ground) and returns its table, nil when it could not be placed.

g_Classes = g_Classes or {}
__enumflags = __enumflags or {}
__classflags = __classflags or {}
__gameflags = __gameflags or {}
__cobjectToCObject = __cobjectToCObject or {}

function DefineClass(name, parents, members)
	local class = members or {}
	class.__parents = parents
	class.__ancestors = {}
	for _, parent in ipairs(parents) do
		class.__ancestors[parent] = true
		for a in pairs(_G[parent].__ancestors) do class.__ancestors[a] = true end
	end
	class.class = name
	class.__index = class
	setmetatable(class, {__index = parents[1] and _G[parents[1]] or g_CObjectFuncs})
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

DefineClass("CObject", {}, {delete = function(self) end})

function PlaceObj(class, x, y, z, components)
	local ud
	if z then
		ud = __PlaceObject(class, components or 0, x, y, z)
	elseif x then
		ud = __PlaceObject(class, components or 0, x, y)
	else
		ud = __PlaceObject(class, components or 0)
	end
	if not ud then return nil end
	local obj = setmetatable({[true] = ud}, _G[class])
	__cobjectToCObject[ud] = obj
	return obj
end

-- Saved games keep the objects' tables with their fields (a field that holds another object
-- holds its table again after a load). A class table is saved as the permanent "class:NAME"
-- and loads as the running scripts' class of that name; objects are saved as the engine's
-- object indices.
function GetLuaSaveGameData()
	local permanents = setmetatable({}, {__index = __indexSavePermanents})
	for name, class in pairs(g_Classes) do
		permanents[class] = "class:" .. name
	end
	return permanents, {objects = __cobjectToCObject}
end

function GetLuaLoadGamePermanents()
	local permanents = setmetatable({}, {__index = __indexLoadPermanents})
	for name, class in pairs(g_Classes) do
		permanents["class:" .. name] = class
	end
	return permanents
end

-- The loaded objects' tables replace those the engine made for them since the load.
function LuaLoadGameData(root)
	local objects = type(root) == "table" and root.objects
	if type(objects) ~= "table" then return end
	for ud, obj in pairs(objects) do
		if type(ud) == "userdata" and IsValid(obj) then
			__cobjectToCObject[ud] = obj
		end
	end
end
