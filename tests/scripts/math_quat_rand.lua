-- Quaternions and random states as script values.

local function reports(n, text)
	local e = TakeLuaErrors()
	assert(#e == n, "expected " .. n .. " reports, got " .. #e .. ": " .. table.concat(e, " | "))
	if text then
		assert(e[1]:find(text, 1, true), e[1])
	end
end

-- Quaternions.
local id = quaternion()
assert(IsQuaternion(id) and not IsQuaternion(point(0, 0)))
assert(tostring(id) == "(0, 0, 4096) 0")
assert(tostring(quaternion(point(1, 0, 0), 0)) == "(0, 0, 4096) 0")
assert(quaternion(2, 0, 0, 0) == id and quaternion(1.9, 0, 0, 0) == id)
assert(id == -id)
local q = quaternion(point(0, 0, 4096), 5400)
assert(tostring(q) == "(0, 0, 4096) 5400")
assert(q ~= -q and q:Dot(q) == 4096 and quaternion(3, 4, 0, 0):Dot(quaternion(3, 4, 0, 0)) == 4096)
assert(tostring(q * point(100, 0, 0)) == "(0, 100, 0)")
assert(tostring(q * q) == "(0, 0, 4096) 10800")
local axis, angle = q:GetAxisAngle()
assert(tostring(axis) == "(0, 0, 4096)" and angle == 5400)
local r, p, y = quaternion(0, 0, 5400):GetRollPitchYaw()
assert(r == 0 and p == 0 and y == 5400)
assert(tostring(q:Inv()) == "(0, 0, 4096) -5400" or tostring(q:Inv()) == "(0, 0, -4096) 5400")
assert(IsQuaternion(RandRotation()))
assert(IsQuaternion(q:Norm()))
local ok, err = pcall(q.__mul, q, 5)
assert(not ok and err:find("'quaternion' or 'point' expected", 1, true), err)
ok, err = pcall(q.Dot, q, 5)
assert(not ok and err:find("'quaternion' expected", 1, true), err)

-- Random states.
local s = RandState(0)
assert(IsRandState(s) and not IsRandState(q))
assert(tostring(s) == "0:660220319")
assert(s:Get() == 1276831824 and tostring(s) == "1:1276831824")
assert(s:Get() == 985553106 and s:Get() == 814182344 and s:Count() == 3 and s:Last() == 814182344)
local t = RandState("abc")
assert(t:Get() == 985553106 and t:Get() == 814182344 and t:Get() == 691461088)
local u = RandState(0)
assert(u:Get(0) == 0 and u:Get(5, 5) == 5 and u:Count() == 0)
for _ = 1, 20 do
	local v = u:Get(-10)
	assert(v >= 0 and v <= 9)
	local w = u:Get(3, 6)
	assert(w >= 3 and w <= 6)
end
local wide = u:Get(-2147483648, 2147483647)
assert(wide >= -2147483648 and wide <= 2147483647)
local f = RandState(0)
ReachRandCount(f, 3)
assert(f:Count() == 3)
local g = RandState(0)
for _ = 1, 3 do g:Get() end
local fourth = g:Get()
local h = RandState(0)
ReachRandCount(h, 3)
assert(h:Get() == fourth)
ReachRandCount(h, 2)
assert(h:Count() == 4)
local before = tostring(h)
assert(h:Set({}) == false and tostring(h) == before)
reports(1, "Kesh::lua_RandStateSet: lua_type(L, 2) == LUA_TNUMBER || lua_type(L, 2) == LUA_TSTRING")
assert(h:Set(0) == true and tostring(h) == "0:660220319")
ok, err = pcall(s.Get, q)
assert(not ok and err:find("'RandGenerator' expected", 1, true), err)

-- Process usage.
assert(CurProcessMemUsage() > 0 and CurProcessMemUsage(1048576) == CurProcessMemUsage() // 1048576)
assert(CurProcessMemUsage(0) > 1048576 and CurProcessMemUsage("x") > 1048576)
assert(type(CurProcessCpuUsage()) == "number")
