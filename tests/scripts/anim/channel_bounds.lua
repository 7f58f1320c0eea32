-- Channels and moment indices outside their ranges, down to the ends of the int32 range: the
-- setters change nothing and the getters answer their neutral values.

local assert = Check
SetGameTime(0)
local u = Place("Unit", 1000, 1000, 0, const.cfComponentEx)
u:ChangeEntity("Unit")
u:SetState("walk")
u:SetAnim(2, "idle")
local function digest()
	local t = {}
	for c = 1, 4 do
		t[#t + 1] = table.concat({u:GetAnim(c), u:GetAnimPhase(c), u:GetAnimSpeed(c), u:GetAnimWeight(c),
			u:GetAnimStartTime(c), u:GetAnimFlags(c)}, " ")
	end
	for c = 1, 4 do
		t[#t + 1] = table.concat({u:GetColorizationMaterial(c)}, " ")
	end
	return table.concat(t, " | ")
end
local before = digest()
local channels = {-2147483648, -2147483647, -1, 0, 5, 2147483647}
for _, c in ipairs(channels) do
	local what = "channel " .. c
	u:SetAnim(c, "walk")
	u:SetAnim(c, "walk", 0, 500, 50)
	u:ClearAnim(c)
	u:SetAnimPhase(c, 100)
	u:SetRandAnimPhase(c)
	u:SetAnimStartTime(c, 100)
	u:SetAnimSpeed(c, 500)
	u:SetAnimSpeed(c, 500, 100)
	u:SetAnimWeight(c, 50)
	u:SetAnimWeight(c, 50, 100)
	u:SetAnimMask(c, false)
	u:SetAnimMaskInverse(c, false)
	assert(digest() == before, what .. ": " .. digest())
	local getters = {
		{"GetAnim", -1}, {"GetAnimPhase", 0}, {"GetAnimSpeed", 0}, {"GetAnimWeight", 0},
		{"GetAnimStartTime", 0}, {"GetAnimFlags", -1}, {"IsAnimLooping", false}, {"GetAnimDebug", nil},
		{"TimeToPhase", 999999999}, -- no speed: never
	}
	for _, g in ipairs(getters) do
		local v = g[1] == "TimeToPhase" and u[g[1]](u, c, 100) or u[g[1]](u, c)
		assert(v == g[2], what .. ": " .. g[1] .. " gave " .. tostring(v))
	end
	assert(u:TypeOfMoment(c) == false and u:TypeOfMoment(c, c) == false, what)
	assert(u:TimeToMoment(c, "step") == false and u:TimeToMoment(c, "step", c) == false, what)
	local r, g, m = u:GetColorizationMaterial(c)
	assert(r == 0x808080 and g == 0 and m == 0, what)
	-- Indices below 1 find no moment (a looping state finds later ones in later cycles, the
	-- furthest of them not at all).
	assert(c >= 1 or GetAnimMomentType("Unit", "walk", c) == nil, what)
	assert(c >= 1 or GetAnimMoment("Unit", "walk", "step", c) == nil, what)
	assert(c ~= 5 or GetAnimMoment("Unit", "walk", "step", c) == 4500, what)
end
-- Moment indices far out on a channel that plays: nothing found, at once.
for _, i in ipairs{-2147483648, -1, 0, 2147483647} do
	local t = u:TimeToMoment(1, "step", i)
	assert(t == false or i <= 1, "index " .. i .. " gave " .. tostring(t))
	assert(u:TypeOfMoment(1, i) == false or i <= 1, "index " .. i)
end
CheckReports(0)
