-- An object that was never placed has the empty box: alone, added to another box, and on the
-- paths that mark its box dirty (enum flags, state and entity changes, scale).

local assert = Check
local u = PlaceObj("Unit")
assert(u and not u:IsValidPos(), "placed")
u:ChangeEntity("Unit")
local b = GetObjectBBox(u)
assert(b:IsEmpty(), tostring(b))
local other = box(0, 0, 0, 100, 100, 100)
assert(GetObjectBBox(u, other) == other, tostring(GetObjectBBox(u, other)))
assert(GetObjectsBBox({u}):IsEmpty())
u:SetEnumFlags(const.efVisible | const.efCollision)
u:ClearEnumFlags(const.efVisible)
u:SetState("walk")
u:SetScale(250)
u:SetAngle(5400)
assert(GetObjectBBox(u):IsEmpty())
u:SetPos(point(1000, 1000, 0))
assert(not GetObjectBBox(u):IsEmpty())
-- Far out, the box stops at the int32 range.
u:SetPos(point(2147483000, -2147483000, 0))
local far = GetObjectBBox(u)
assert(far:maxx() >= far:minx() and far:maxy() >= far:miny(), tostring(far))
