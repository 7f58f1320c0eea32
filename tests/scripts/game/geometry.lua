-- Point codes, cable test lines, hierarchy boxes and roll/pitch/yaw from scripts.

local assert = Check
local function pack(...) return {n = select("#", ...), ...} end

-- Codes: the sign bit, 21 bits per coordinate, the no-height field; 0 for the invalid position.
local zero = EncodePoint(0, 0)
assert(zero == (1 << 63) | (0x100000 << 42) | (0x100000 << 21) | 0x1FFFFF)
local d = pack(DecodePoint(zero))
assert(d.n == 2 and d[1] == 0 and d[2] == 0)
assert(EncodePoint(point(0, 0)) == zero)
local c = EncodePoint(1048575, -1048576, -1048576)
assert(c ~= 0)
d = pack(DecodePoint(c))
assert(d.n == 3 and d[1] == 1048575 and d[2] == -1048576 and d[3] == -1048576)
d = pack(DecodePoint(EncodePoint(12, -34, 56)))
assert(d[1] == 12 and d[2] == -34 and d[3] == 56)
assert(EncodePoint(1048576, 0) == 0)
Reported("Kesh::EncodePoint", "CanEncode(pt)")
assert(EncodePoint(0, 0, 1048575) == 0)
Reported("Kesh::EncodePoint", "CanEncode(pt)")
assert(EncodePoint(0, 0, "17") == EncodePoint(0, 0, 17))
assert(EncodePoint(-2147483648, 0) == 0 and #TakeLuaErrors() == 0)
d = pack(DecodePoint(0))
assert(d.n == 3 and d[1] == -2147483648 and d[2] == -2147483648 and d[3] == -2147483648)
assert(pack(DecodePoint("x")).n == 3 and pack(DecodePoint()).n == 3)
assert(EncodePoint("x") == zero)

-- Cable lines: four for span 1000 and segment 300, none for span 0 or segment 0.
local lines = CalculateCableLOSTestLines(point(0, 0, 1000), point(10000, 0, 1000), 0, 1000, 300)
assert(#lines == 4 and #lines[1] == 2 and lines[1][1]:x() == 0 and lines[4][2]:x() == 10000)
assert(#CalculateCableLOSTestLines(point(0, 0, 0), point(100, 0, 0), 0, 0, 300) == 0)
assert(#CalculateCableLOSTestLines(point(0, 0, 0), point(100, 0, 0), 0, 1000, 0) == 0)
assert(CalculateCableLOSTestLines(point(0, 0, 0), point(100, 0, 0), 0, 1000) == nil)
Reported("Kesh::CalculateCableLOSTestLines", "")

-- Without a terrain the line test reports and answers 0.
assert(CheckLineOfSight(point(0, 0, 0), point(1000, 0, 0)) == 0)
Reported("Kesh::CheckLineOfSight", "terrain")

-- Boxes: no entity and no attachments gives the empty box; false is no object.
local o = Place("Tree", 1000, 1000, 0)
local b = pack(ObjectHierarchyBBox(o, true))
assert(b.n == 6 and b[1] == 0 and b[2] == 0 and b[3] == 2147483647 and b[4] == 0 and b[5] == 0 and
	b[6] == 2147483647)
assert(ObjectHierarchyBBox(false) == nil)
Reported("Kesh::ObjectHierarchyBBox", "pObj")

-- Orientation: level gives zeros; set values come back within an arc-minute.
local r = pack(GetRollPitchYaw(o))
assert(r[1] == 0 and r[2] == 0 and r[3] == 0)
for _, v in ipairs{{0, 0, 5400}, {600, 0, 0}, {0, -900, 0}, {300, 450, -2000}} do
	SetRollPitchYaw(o, v[1], v[2], v[3])
	r = pack(GetRollPitchYaw(o))
	for i = 1, 3 do
		assert(r[i] - v[i] <= 1 and v[i] - r[i] <= 1, "roll/pitch/yaw " .. i .. ": " .. r[i] .. " for " .. v[i])
	end
end
assert(GetRollPitchYaw(o, 1) == nil)
Reported("Kesh::GetRollPitchYaw", "")
assert(SetRollPitchYaw(o, 1, 2) == nil)
Reported("Kesh::SetRollPitchYaw", "")
