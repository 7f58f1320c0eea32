-- A dump of every object of the map (row OstraStart.save_objects): one line per object with its
-- class, whether its metatable is that class's table, its place, angle, state and enum flags,
-- its parent and attachments, and the fields of its table; an object met as a value (a field, a
-- parent, an attachment) is written as its key, the class and place that name it. Lines are
-- sorted, so that the order the map hands the objects out in does not count.
-- Through the object functions themselves: a table without methods is dumped too.
local F = g_CObjectFuncs

local function Key(o)
	return string.format("%s@%s", tostring(rawget(getmetatable(o) or {}, "class")), tostring(F.GetPos(o)))
end

local function IsObject(v)
	return type(v) == "table" and type(rawget(v, true)) == "userdata"
end

local Value
local function Table(t, depth)
	if depth > 3 then return "{...}" end
	local parts = {}
	for k, v in pairs(t) do
		parts[#parts + 1] = Value(k, depth + 1) .. "=" .. Value(v, depth + 1)
	end
	table.sort(parts)
	return "{" .. table.concat(parts, ", ") .. "}"
end

function Value(v, depth)
	if IsObject(v) then return "<" .. Key(v) .. ">" end
	if type(v) == "table" then return Table(v, depth) end
	if type(v) == "function" or type(v) == "thread" or type(v) == "userdata" then return type(v) end
	return type(v) == "string" and string.format("%q", v) or tostring(v)
end

function DumpObjects()
	local lines = {}
	for _, o in ipairs(GetObjects({}) or {}) do
		local fields = {}
		for k, v in pairs(o) do
			if k ~= true then
				fields[#fields + 1] = Value(k, 1) .. "=" .. Value(v, 1)
			end
		end
		table.sort(fields)
		local attaches = {}
		for i, a in ipairs(F.GetAttaches(o) or {}) do
			attaches[i] = Key(a)
		end
		table.sort(attaches)
		local class = o.class
		local parent = F.GetParent(o)
		lines[#lines + 1] = string.format("%s: class %s (%s), angle %d, state %s, flags %x, parent %s, attaches [%s], fields {%s}",
			Key(o), tostring(class), tostring(class ~= nil and getmetatable(o) == g_Classes[class]), F.GetAngle(o),
			tostring(F.GetState(o)), F.GetEnumFlags(o), parent and Key(parent) or "none", table.concat(attaches, " "),
			table.concat(fields, ", "))
	end
	table.sort(lines)
	return lines
end
