-- The attach hierarchy as scripts see it: the worked examples, and the walks and attaches that
-- would break a hierarchy.

local function abs(v) return v < 0 and -v or v end
local assert, reports = Check, CheckReports
local S = tostring
local function near(p, x, y, z)
	return abs(p:x() - x) <= 1 and abs(p:y() - y) <= 1 and (z == nil or p:z() == z)
end

SetGameTime(0)

-- Children are kept newest first; every walk visits C, B, A.
local p = Place("Marker", 1000, 1000, 0)
local a, b, c = Place("Marker", 0, 0, 0), Place("Marker", 0, 0, 0), Place("Marker", 0, 0, 0)
for _, o in ipairs{a, b, c} do assert(p:Attach(o) == nil) end
assert(Ids(p:GetAttaches()) == Ids{c, b, a})
local seen = {}
assert(p:ForEachAttach(function(o) seen[#seen + 1] = o end) == 3)
assert(Ids(seen) == Ids{c, b, a})
assert(p:GetAttach(1) == c and p:GetAttach(0) == nil and p:GetAttach(5) == nil)
assert(p:GetNumAttaches() == 3 and a:GetParent() == p and p:GetParent() == nil)
assert(p:GetAttachSpot() == 0 and a:GetAttachSpot() == -1, "a root reports 0")
assert(S(a:GetVisualPos()) == S(p:GetVisualPos()))
-- The same parent and spot again changes nothing; another spot re-attaches at the head.
assert(p:Attach(a) == nil and Ids(p:GetAttaches()) == Ids{c, b, a})
assert(p:Attach(a, 2) == nil and Ids(p:GetAttaches()) == Ids{a, c, b} and a:GetAttachSpot() == 2)
assert(p:Attach(p) == "Invalid Parameter")
reports(1, "pObj != pChild")

-- A spot index is kept in 16 bits.
local s = Place("Marker", 0, 0, 0)
p:Attach(s, 70000)
assert(s:GetAttachSpot() == 4464)

-- The attach angle keeps its sign and wraps at a full turn; a missing axis points up.
s:SetAttachAngle(-30)
assert(s:GetAttachAngle() == -30 and S(s:GetAttachAxis()) == "(0, 0, 4096)")
s:SetAttachAngle(21600)
assert(s:GetAttachAngle() == 0)
s:SetAttachOffset(1, 2, 3)
assert(S(s:GetAttachOffset()) == "(1, 2, 3)")

-- A cycle is refused and nothing changes: a -> b -> c, then a under c.
local x, y, z = Place("Marker", 0, 0, 0), Place("Marker", 0, 0, 0), Place("Marker", 0, 0, 0)
assert(x:Attach(y) == nil and y:Attach(z) == nil)
assert(z:Attach(x) == "Invalid Parameter")
assert(x:GetParent() == nil and z:GetParent() == y and z:GetNumAttaches() == 0)

-- A chain deeper than the bound is refused, without a crash; joining two chains is bounded too.
local chain = {Place("Marker", 0, 0, 0)}
local refused = 0
for i = 2, 300 do
	chain[i] = Place("Marker", 0, 0, 0)
	if chain[i - 1]:Attach(chain[i]) == "Invalid Parameter" then refused = refused + 1 end
end
assert(refused == 1 and chain[258]:GetParent() == nil and chain[257]:GetParent() == chain[256], "refused " .. refused)
local top = {Place("Marker", 0, 0, 0)}
for i = 2, 100 do top[i] = Place("Marker", 0, 0, 0); assert(top[i - 1]:Attach(top[i]) == nil) end
assert(top[100]:Attach(chain[1]) == "Invalid Parameter" and chain[1]:GetParent() == nil)
__DestroyObject(chain[1])
assert(not IsValid(chain[257]) and IsValid(chain[258]))

-- World scale: parent at 200, child at 50, spot scale byte 150.
local rig = Place("Marker", 1000, 1000, 0)
rig:ChangeEntity("Rig")
rig:SetScale(200)
local k = Place("Marker", 0, 0, 0)
k:SetScale(50)
assert(rig:Attach(k, 1) == nil)
assert(k:GetSpotScale(-1) == 150, k:GetSpotScale(-1))

-- A spot at (100, 0, 0) on a parent turned 5400 at scale 200 puts the child 200 units in +y.
rig:SetAngle(5400)
assert(near(k:GetVisualPos(), 1000, 1200, 0), S(k:GetVisualPos()))
-- The parent moves: the child follows in the map too.
rig:SetPos(point(3000, 1000, 0))
assert(near(k:GetVisualPos(), 3000, 1200) and near(k:GetPos(), 3000, 1200))
-- Detached, it stays at its old spot with its old spot's orientation and its own scale.
k:Detach()
assert(k:GetParent() == nil and near(k:GetPos(), 3000, 1200) and k:GetAngle() == 5400)
assert(k:GetSpotScale(-1) == 50 and S(k:GetAttachOffset()) == "(0, 0, 0)")

-- A mirrored parent places a child of spot (0, 50, 0) at -50 in its local y.
local m = Place("Marker", 5000, 5000, 0)
m:ChangeEntity("Rig")
m:SetGameFlags(0x800000) -- mirrored
local mc = Place("Marker", 0, 0, 0)
m:Attach(mc, 2)
assert(near(mc:GetVisualPos(), 5000, 4950), S(mc:GetVisualPos()))

-- An on-ground child with stored z 30 is seen 30 above the ground under its spot.
SetGround{walkable = true}
local g = Place("Marker", 2000, 1000, 0)
g:ChangeEntity("Rig")
local gc = Place("Marker", 0, 0, 0)
gc:SetGameFlags(const.gofOnGround)
g:Attach(gc, 1)
gc:SetPos(point(2100, 1000, 30))
assert(near(gc:GetVisualPos(), 2100, 1000, 2100 / 10 + 30 + 30), S(gc:GetVisualPos()))
SetGround{walkable = false}

-- Walks survive their function: destroying the next sibling, the parent, or attaching more.
local function family(n)
	local parent = Place("Marker", 7000, 7000, 0)
	local kids = {}
	for i = 1, n do kids[i] = Place("Marker", 0, 0, 0); parent:Attach(kids[i]) end
	return parent, kids -- walked kids[n] .. kids[1]
end
local fp, fk = family(3)
seen = {}
fp:ForEachAttach(function(o) seen[#seen + 1] = o; if o == fk[3] then __DestroyObject(fk[2]) end end)
assert(Ids(seen) == Ids{fk[3], fk[1]})
fp, fk = family(3)
seen = {}
assert(fp:ForEachAttach(function(o) seen[#seen + 1] = o; __DestroyObject(fp) end) == 1)
assert(#seen == 1 and not IsValid(fk[1]) and not IsValid(fk[2]))
fp, fk = family(2)
seen = {}
fp:ForEachAttach(function(o) seen[#seen + 1] = o; fp:Attach(Place("Marker", 0, 0, 0)) end)
assert(Ids(seen) == Ids{fk[2], fk[1]} and fp:GetNumAttaches() == 4)
fp, fk = family(3)
assert(fp:DestroyAttaches(function(o) if o == fk[3] then __DestroyObject(fk[2]) end return true end) == 2)
assert(fp:GetNumAttaches() == 0 and not IsValid(fk[1]))
fp, fk = family(3)
-- The function took the parent and the children with it: nothing is left to destroy.
assert(fp:DestroyAttaches(function(o) __DestroyObject(fp) return true end) == 0)
assert(not IsValid(fk[1]) and not IsValid(fk[2]))

-- Counting and destroying with filters and failing functions.
fp, fk = family(3)
assert(fp:CountAttaches({}) == 3 and fp:CountAttaches("Unit") == 0 and fp:CountAttaches("Marker") == 3)
local nc = fp:CountAttaches(function() local t; return t.x end) -- raises
reports(3)
assert(nc == 3, nc)
assert(fp:DestroyAttaches(function() return false end) == 0 and fp:DestroyAttaches(function() end) == 0)
assert(fp:ForEachAttach("Marker") == 0)
reports(1, "action != ACTION_FOR || fCallback.IsValid()")
local args = {}
fp:ForEachAttach(function(o, v) args[#args + 1] = v; return o == fk[2] end, 7)
assert(#args == 2 and args[1] == 7)
assert(fp:GetAttaches("Unit") == nil and #fp:GetAttaches({"Marker"}) == 3)
assert(select("#", fp:GetAttach("Marker")) == 3)
assert(fp:DestroyAttaches() == 3 and fp:GetNumAttaches() == 0)

-- SetAtSpot moves onto a spot without attaching; a number as the fourth argument is not true.
local t = Place("Marker", 9000, 9000, 50)
t:ChangeEntity("Rig")
local mover = Place("Marker", 0, 0, 0)
mover:SetAtSpot(t, 1, 1)
assert(near(mover:GetPos(), 9100, 9000, 50) and mover:GetParent() == nil and mover:GetScale() == 150)
mover:SetAtSpot(t, 1, true)
assert(not mover:GetPos():IsValidZ())
