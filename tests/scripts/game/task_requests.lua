-- Task requests: creation, the amount and flag methods, the unit lifecycle and its refusals.

local assert = Check
local home = Building(7, 1000, 1000)

-- Creation: the checks in their order; nil and false sources fail the liveness check.
assert(Request_New(home) == false)
Reported("Kesh::Request_New", "")
assert(Request_New(nil, "Metals") == false)
Reported("Kesh::Request_New", "pSource->IsAlive()")
assert(Request_New(home, 5) == false)
Reported("Kesh::Request_New", "")
assert(Request_New(home, "Metals", "many") == false)
Reported("Kesh::Request_New", "")
local stranger = Place("Tree", 2000, 2000, 0)
assert(Request_New(stranger, "Metals", 10) == false)
Reported("Kesh::Request_New", "bHasHandle")
stranger.requester_id = "12"
assert(Request_New(stranger, "Metals", 10) == false)
Reported("Kesh::Request_New", "bHasHandle")
-- A removed building is no live source: its reader fails.
local gone = Building(8, 3000, 3000)
__DestroyObject(gone)
assert(Request_New(gone, "Metals", 10) == false)
Reported("Kesh::Request_New", "")

-- Defaults: amount 0, flags 0, no slot limit (65535 free slots); the record is filled in order.
local r = Request_New(home, "Metals")
assert(Request_IsTask(r) and getmetatable(r) == Request_GetMeta())
local id, res, target, actual, flags, slots, units, last = r:Unpack()
assert(id == 7 and res == 1 and target == 0 and actual == 0 and flags == 0 and slots == 65535 and units == 0 and
	last == 0)
assert(select("#", r:Unpack()) == 8)
r = Request_New(home, "Metals", 10.9, const.rfSupply | const.rfCanExecuteAlone, -1)
assert(r:GetTargetAmount() == 10 and r:GetActualAmount() == 10 and r:GetFreeUnitSlots() == 65535)
assert(r:GetFlags() == const.rfSupply | const.rfCanExecuteAlone and r:IsAnyFlagSet(const.rfSupply))
assert(r:IsAnyFlagSet(const.rfDemand) == false)
-- Flags keep their low 16 bits.
r:SetFlags(0x12345)
assert(r:GetFlags() == 0x2345)
r:AddFlags(0x10000 | const.rfWork)
assert(r:GetFlags() == 0x2345)
r:ClearFlags(0x2340)
assert(r:GetFlags() == 0x5)

-- Resource names: one list for all requests, new names appended, a pstr taken by its bytes.
local other = Request_New(home, "Fuel")
assert(other:GetResource() == "Fuel" and select(2, other:Unpack()) == 2)
assert(select(2, Request_New(home, pstr("Fuel", 8)):Unpack()) == 2)
assert(#TaskResourceIdx == 2 and TaskResourceIdx[2] == "Fuel")
other:ChangeResource("Water")
assert(TaskResourceIdx[3] == "Water" and other:GetResource() == "Water")
assert(other:ChangeResource(false) == nil)
Reported("Kesh::Request_ChangeResource", "")
assert(other:GetBuilding() == home)

-- The unit lifecycle on a request with three slots.
SetGameTime(4500)
local d = Request_New(home, "Metals", 4, const.rfDemand, 3)
assert(d:CanAssignUnit())
assert(d:AssignUnit(0) == nil)
Reported("Kesh::Request_AssignUnit", "nAmount > 0")
-- Asking more than is open changes nothing and returns nothing.
assert(select("#", d:AssignUnit(5)) == 0 and d:GetTargetAmount() == 4 and d:GetFreeUnitSlots() == 3)
assert(d:GetLastServiced() == 0)
assert(d:AssignUnit(1) == true and d:AssignUnit(1) == true and d:AssignUnit(1) == true)
assert(d:GetTargetAmount() == 1 and d:GetFreeUnitSlots() == 0 and d:GetLastServiced() == 4500)
assert(select("#", d:AssignUnit(1)) == 0 and not d:CanAssignUnit())
-- A unit that leaves without fulfilling gives its amount and slot back.
d:UnassignUnit(1, false)
assert(d:GetTargetAmount() == 2 and d:GetFreeUnitSlots() == 1)
-- Fulfilling: more than the actual amount does nothing.
local f = Request_New(home, "Metals", 4)
assert(select("#", f:Fulfill(5)) == 0 and f:GetActualAmount() == 4 and f:GetWorkingUnits() == 0)
f:SetActualAmount(5)
SetGameTime(6000)
assert(f:Fulfill(5) == true and f:GetActualAmount() == 0 and f:GetWorkingUnits() == 1)
assert(f:GetLastServiced() == GameTime() and GameTime() == 6000)
f:UnassignUnit(5, true)
assert(f:GetWorkingUnits() == 0 and f:GetFreeUnitSlots() == 0)  -- 65535 + 1 wraps
-- No working unit to leave; a number in place of the boolean.
assert(f:UnassignUnit(1, true) == nil)
Reported("Kesh::Request_UnassignUnit", "!bFulfilled || tr->m_nUnits")
assert(f:UnassignUnit(1, 1) == nil)
Reported("Kesh::Request_UnassignUnit", "")
assert(f:UnassignUnit(0, false) == nil)
Reported("Kesh::Request_UnassignUnit", "nAmount > 0")

-- Amounts: SetAmount moves the open amount by the change of the actual one.
local a = Request_New(home, "Metals", 10)
a:SetActualAmount(7)
a:SetAmount(3)
assert(a:GetTargetAmount() == 6 and a:GetActualAmount() == 3)
a:AddAmount(-4)
assert(a:GetTargetAmount() == 2 and a:GetActualAmount() == -1)
assert(a:SetTargetAmount(-1) == nil)
Reported("Kesh::Request_SetTargetAmount", "nAmount >= 0")
assert(a:SetActualAmount("3") == nil)
Reported("Kesh::Request_SetActualAmount", "")
a:ResetAmount(9)
assert(a:GetTargetAmount() == 9 and a:GetActualAmount() == 9)
a:ResetAmount()
assert(a:GetTargetAmount() == 0 and a:GetActualAmount() == 0)
assert(a:ResetAmount(-1) == nil)
Reported("Kesh::Request_ResetAmount", "nAmount >= 0")
-- 32-bit arithmetic wraps.
a:SetTargetAmount(2147483647)
a:AddAmount(1)
assert(a:GetTargetAmount() == -2147483648)

-- Exact argument counts; the neutral result of each row.
assert(a:GetTargetAmount(1) == 0)
Reported("Kesh::Request_GetTargetAmount", "")
assert(a:GetFlags(1) == false)
Reported("Kesh::Request_GetFlags", "")
assert(a:Unpack(1) == 0 and select("#", a:Unpack(1)) == 1)
TakeLuaErrors()
assert(a:SetFlags() == nil)
Reported("Kesh::Request_SetFlags", "")

-- Fields cannot be written; the write is logged and dropped.
a.target = 5
CheckReports(1, "[LUA ERROR] Indexing a task request\n")
assert(rawget(getmetatable(a), "target") == nil and a.target == nil)

-- Nothing else is a request.
assert(not Request_IsTask({}) and not Request_IsTask(point(1, 2)) and not Request_IsTask(nil))

-- The field methods, one row each: the call (n: its argument count where nils end it), its results
-- and the first line of each report it makes, byte for byte.
local function Reports()
	local e, lines = TakeLuaErrors(), {}
	for i = 1, #e do lines[i] = e[i]:match("^[^\n]*") end
	return table.concat(lines, " | ")
end
local q = Request_New(home, "Metals", 6, 0x5, 4)
local R = "Kesh.TaskRequest"
local rows = {
	-- getters: the request alone
	{"GetTargetAmount", {q}, "6", ""},
	{"GetActualAmount", {q}, "6", ""},
	{"GetFlags", {q}, "5", ""},
	{"GetFreeUnitSlots", {q}, "4", ""},
	{"GetWorkingUnits", {q}, "0", ""},
	{"GetLastServiced", {q}, "0", ""},
	{"GetTargetAmount", {}, "0", "[LUA ERROR] Kesh::Request_GetTargetAmount: refused its arguments (none)"},
	{"GetActualAmount", {q, 1}, "0",
		"[LUA ERROR] Kesh::Request_GetActualAmount: refused its arguments (" .. R .. ", number)"},
	{"GetFlags", {{}}, "false", "[LUA ERROR] Kesh::Request_GetFlags: refused its arguments (table)"},
	{"GetFreeUnitSlots", {"x"}, "0", "[LUA ERROR] Kesh::Request_GetFreeUnitSlots: refused its arguments (string)"},
	{"GetWorkingUnits", {point(1, 2)}, "0",
		"[LUA ERROR] Kesh::Request_GetWorkingUnits: refused its arguments (Kesh.Point)"},
	{"GetLastServiced", {nil}, "0", "[LUA ERROR] Kesh::Request_GetLastServiced: refused its arguments (nil)", n = 1},
	-- setters: the request and an integer; amounts are not negative
	{"SetTargetAmount", {q, 9}, "", ""},
	{"SetTargetAmount", {q, 0}, "", ""},
	{"SetTargetAmount", {q, 7.9}, "", ""},
	{"GetTargetAmount", {q}, "7", ""},
	{"SetTargetAmount", {q, -1}, "nil", "[LUA ERROR] Kesh::Request_SetTargetAmount: nAmount >= 0"},
	{"SetTargetAmount", {q, "3"}, "nil",
		"[LUA ERROR] Kesh::Request_SetTargetAmount: refused its arguments (" .. R .. ", string)"},
	{"SetTargetAmount", {q}, "nil", "[LUA ERROR] Kesh::Request_SetTargetAmount: refused its arguments (" .. R .. ")"},
	{"SetTargetAmount", {q, 1, 2}, "nil",
		"[LUA ERROR] Kesh::Request_SetTargetAmount: refused its arguments (" .. R .. ", number, number)"},
	{"SetTargetAmount", {{}, 1}, "nil", "[LUA ERROR] Kesh::Request_SetTargetAmount: refused its arguments (table, number)"},
	{"SetActualAmount", {q, 2147483647}, "", ""},
	{"GetActualAmount", {q}, "2147483647", ""},
	{"SetActualAmount", {q, -7}, "nil", "[LUA ERROR] Kesh::Request_SetActualAmount: nAmount >= 0"},
	{"SetActualAmount", {q, true}, "nil",
		"[LUA ERROR] Kesh::Request_SetActualAmount: refused its arguments (" .. R .. ", boolean)"},
	{"SetActualAmount", {nil, 1}, "nil", "[LUA ERROR] Kesh::Request_SetActualAmount: refused its arguments (nil, number)"},
	{"GetActualAmount", {q}, "2147483647", ""},
	-- flags keep their low 16 bits; negative ones are taken as they are
	{"SetFlags", {q, -1}, "", ""},
	{"GetFlags", {q}, "65535", ""},
	{"SetFlags", {q, 0x10003}, "", ""},
	{"GetFlags", {q}, "3", ""},
	{"SetFlags", {q, "1"}, "nil", "[LUA ERROR] Kesh::Request_SetFlags: refused its arguments (" .. R .. ", string)"},
	{"SetFlags", {5, 1}, "nil", "[LUA ERROR] Kesh::Request_SetFlags: refused its arguments (number, number)"},
	{"GetFlags", {q}, "3", ""},
	{"AddFlags", {q, 0x10010}, "", ""},
	{"GetFlags", {q}, "19", ""},
	{"ClearFlags", {q, -2}, "", ""},
	{"GetFlags", {q}, "1", ""},
	{"AddFlags", {q}, "nil", "[LUA ERROR] Kesh::Request_AddFlags: refused its arguments (" .. R .. ")"},
	{"ClearFlags", {q, "1"}, "nil", "[LUA ERROR] Kesh::Request_ClearFlags: refused its arguments (" .. R .. ", string)"},
	-- both amounts move, in 32 bits
	{"AddAmount", {q, 1}, "", ""},
	{"Unpack", {q}, "7,1,8,-2147483648,1,4,0,0", ""},
	{"SetAmount", {q, 5}, "", ""},
	{"Unpack", {q}, "7,1,-2147483635,5,1,4,0,0", ""},
	{"AddAmount", {1, 2}, "nil", "[LUA ERROR] Kesh::Request_AddAmount: refused its arguments (number, number)"},
	{"SetAmount", {q, nil}, "nil", "[LUA ERROR] Kesh::Request_SetAmount: refused its arguments (" .. R .. ", nil)", n = 2},
	{"Unpack", {q}, "7,1,-2147483635,5,1,4,0,0", ""},
}
for i, row in ipairs(rows) do
	local out = table.pack(Request_GetMeta()[row[1]](table.unpack(row[2], 1, row.n or #row[2])))
	local got = {}
	for k = 1, out.n do got[k] = tostring(out[k]) end
	local results, reports = table.concat(got, ","), Reports()
	if results ~= row[3] or reports ~= row[4] then
		raise("row " .. i .. " " .. row[1] .. ": gave '" .. results .. "' and '" .. reports .. "'")
	end
end
