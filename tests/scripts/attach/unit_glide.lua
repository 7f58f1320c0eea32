-- The sample "Unit" glides for 1000 ms with children on its "hand" and "Hand" spots (one spot
-- type: type names ignore case); they glide along. Destroying it takes the whole subtree, which
-- the fourth collection has freed.

local function abs(v) return v < 0 and -v or v end
local assert = Check
SetGameTime(0)
local unit = Place("Unit", 1000, 1000, 0)
unit:ChangeEntity("Unit")
local right, left = unit:GetSpotRange("Hand")
assert(right >= 0 and left >= 0 and right ~= left, right .. " " .. left)
local r, l = Place("Unit", 0, 0, 0), Place("Unit", 0, 0, 0)
local grand = Place("Marker", 0, 0, 0)
assert(unit:Attach(r, right) == nil and unit:Attach(l, left) == nil and r:Attach(grand) == nil)
for i = 1, 4 do MapCollectGC() end -- the records the attaches moved away from
local before = PoolObjects()

unit:SetPos(point(2000, 1000, 0), 1000)
SetGameTime(500)
local half = unit:GetVisualPos()
assert(half:x() == 1500, tostring(half))
for _, c in ipairs{r, l} do
	local p = c:GetVisualPos()
	assert(abs(p:x() - unit:GetSpotPos(c:GetAttachSpot()):x()) <= 1, tostring(p))
	assert(tostring(c:GetPos()) == "(2000, 1000, 0)", tostring(c:GetPos()))
end
assert(abs(grand:GetVisualPos():x() - r:GetVisualPos():x()) <= 1)
SetGameTime(1000)
assert(unit:GetVisualPos():x() == 2000 and abs(r:GetVisualPos():x() - unit:GetSpotPos(right):x()) <= 1)

__DestroyObject(unit)
for _, o in ipairs{unit, r, l, grand} do assert(not IsValid(o)) end
for i = 1, 2 do MapCollectGC() end
assert(PoolObjects() == before, "frames being built may still read them")
for i = 1, 2 do MapCollectGC() end
assert(PoolObjects() == before - 4, PoolObjects() .. " " .. before)
