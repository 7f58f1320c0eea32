-- Spots, custom data and collections as scripts see them: the worked examples and the values
-- that must never turn into something else.

local function abs(v) return v < 0 and -v or v end
local assert, reports = Check, CheckReports
local S = tostring
SetGameTime(0)

-- Spots of the entity "Rig" (see the runner).
local r = Place("Marker", 1000, 1000, 0)
r:ChangeEntity("Rig")
assert(abs(r:GetSpotAngle2D(3) - 16200) <= 1, r:GetSpotAngle2D(3))
assert(r:GetSpotAngle2D(-1) == 0)
local down = Place("Marker", 1000, 1000, 0)
down:SetAxisAngle(point(0, 0, -4096), 5400)
assert(down:GetSpotAngle2D(-1) == 16200, down:GetSpotAngle2D(-1))
local function range(...) local a, b = GetSpotRange(...) return a .. "," .. b end
assert(range(r, "Empty") == "-1,-2" and range(r, "NoSuchType") == "-1,-1" and range(r, "origin") == "0,0")
assert(range("Rig", "idle", "Pick") == "10,12" and range(r, "Pick") == "10,12")
assert(GetSpotBeginIndex(r, "Pick") == 10 and GetSpotEndIndex(r, "Pick") == 12)
assert(GetRandomSpot("Rig", "idle", "Pick", 7) == 11 and GetRandomSpot("Rig", "idle", "Pick", -1) == 12)
assert(GetRandomSpot("Rig", "idle", "Empty", 7) == -1)
for i = 1, 20 do local v = GetRandomSpot(r, "Pick"); assert(v >= 10 and v <= 12) end
assert(HasSpot(r, "origin") and HasSpot(r, "Pick") and not HasSpot(r, "Empty") and not HasSpot(r, "NoSuchType"))
assert(GetSpotName("Rig", 1) == "Arm" and GetSpotName("Rig", 99) == "" and GetSpotsType("Rig", 99) == -1)
assert(GetSpotBone("Rig", 13) == "bone_x" and GetSpotBone("Rig", 1) == "")
assert(GetEntitySpotScale("Rig", 1) == 150 and GetEntitySpotScale("Rig", 99) == 100)
assert(S(GetEntitySpotPos("Rig", 1)) == "(100, 0, 0)" and GetSpotAnnotation("Rig", 1) == nil)
assert(HasSpotIdx("NoSuchEntity", 1) == "")
reports(1)
local first, last = GetAllSpots("Rig", "idle")
assert(first == 0 and last == 13)
assert(S(r:GetSpotPos(1)) == "(1100, 1000, 0)" and r:GetSpotScale(1) == 150)
-- The nearest spot: ties go to the lower index; a scale of 0 does not divide by zero.
assert(r:GetNearestSpot("Arm", point(5000, 1000, 0)) == 1)
assert(r:GetNearestSpot("Filler", point(1000, 1000, 0)) == 4)
r:SetScale(0)
assert(r:GetNearestSpotPlaneZ("Filler", 500) == 4 and r:GetNearestSpot("Filler", point(0, 0)) == 4)
r:SetScale(100)
-- A child with an attach offset (100, 0, 0) lies 100 units from its spot.
local c = Place("Marker", 0, 0, 0)
r:Attach(c, 1)
c:SetAttachOffset(100, 0, 0)
assert(S(c:GetSpotLocPos()) == "(1200, 1000, 0)", S(c:GetSpotLocPos()))
assert(select("#", c:GetSpotLocXYZ()) == 8)
-- An unplaced root's origin is (0, 0, 0).
local u = Place("Marker")
assert(S(u:GetSpotLocPos()) == "(0, 0, 0)")
-- A spot through a render object's bones, and without one.
r:SetGameFlags(const.gofBoneTransform)
RenderSpots(true, 10, 20, 30)
assert(S(r:GetSpotVisualPos(13)) == "(10, 20, 43)" and S(r:GetSpotPos(1)) == "(1100, 1000, 0)")
RenderSpots(false)
assert(S(r:GetSpotVisualPos(1)) == "(1100, 1000, 0)")
-- Onto a spot; outside the map nothing moves.
local o = Place("Marker", 300, 300, 0)
assert(o:SetLocationToObjSpot(r, 1) == nil and S(o:GetPos()) == "(1100, 1000, 0)")
local far = Place("Marker", 50, 100, 0)
far:ChangeEntity("Rig")
far:SetAngle(10800)
assert(o:SetLocationToObjSpot(far, 1) == nil)
reports(1, "result")
assert(S(o:GetPos()) == "(1100, 1000, 0)")

-- Custom data.
local d = Place("Marker", 0, 0, 0)
assert(not d:HasCustomData() and d:GetCustomString() == "")
d:SetCustomData(3, -1)
assert(d:HasCustomData() and d:GetCustomData(3) == 4294967295)
assert(d:SetCustomData(12, 5) == nil)
reports(1, "idx >= 0 && idx < ArrSize(pCCD->m_dwCustom)")
d:SetCustomData(11, 5)
assert(d:GetCustomData(11) == 5)
d:SetCustomString("name")
assert(d:GetCustomString() == "name")
d:SetCustomDataString(0, 1, "abc")
d:SetCustomDataString(2, 3, "defgh")
assert(d:GetCustomData(0) == 0 and d:GetCustomDataString(0, 1) == "abc" and d:GetCustomDataString(2, 3) == "defgh")
-- Swapped halves and halves of two different strings are no string.
assert(d:GetCustomDataString(1, 0) == nil and d:GetCustomDataString(3, 2) == nil)
assert(d:GetCustomDataString(0, 3) == nil and d:GetCustomDataString(2, 1) == nil)
-- Words written as numbers are no string either, whatever they hold.
local lo, hi = d:GetCustomData(0), d:GetCustomData(1)
d:SetCustomDataString(4, 5, "abc")
d:SetCustomData(6, 0) d:SetCustomData(7, 0)
assert(d:GetCustomDataString(6, 7) == nil)
d:SetCustomData(0, 7)
assert(d:GetCustomData(0) == 7 and d:GetCustomDataString(0, 1) == nil)
d:SetCustomDataString(12, 1, "x")
d:SetCustomDataString(-1, 1, "x")
assert(d:GetCustomDataString(4, 5) == "abc")
reports(0)

-- Collections: 7 below 5, 5 at the top.
local c5, c7 = Place("Collection", 0, 0, 0), Place("Collection", 0, 0, 0)
c5.Index, c7.Index = 5, 7
c7:_SetCollectionIndex(5)
Collections = {[5] = c5, [7] = c7}
local in7, in5, none = Place("Marker", 0, 0, 0), Place("Marker", 0, 0, 0), Place("Marker", 0, 0, 0)
in7:_SetCollectionIndex(7)
in5:_SetCollectionIndex(5)
assert(in5:GetCollectionRelation(5) == "child" and in5:GetCollectionRelation(0) == "sub")
assert(in7:GetCollectionRelation(5) == "sub" and none:GetCollectionRelation(5) == false)
assert(g_CollectionFuncs.GetRoot(7) == 5 and g_CollectionFuncs.GetRoot(0) == 0)
assert(g_CollectionFuncs._Lock(c5) == 5 and g_CollectionFuncs.GetRoot(7) == 7)
assert(g_CollectionFuncs._Lock(c5) == 0 and g_CollectionFuncs.GetLockedCollectionIndex() == 0)
assert(g_CollectionFuncs.GetRoot(70000) == nil and g_CollectionFuncs.GetRoot(-1) == nil)
reports(2)
local subs = g_CollectionFuncs.GetSubCollections(5)
assert(#subs == 1 and subs[1] == 7 and #g_CollectionFuncs.GetSubCollections(0) == 0)
local used = g_CollectionFuncs.GetNonEmptyCollections()
assert(used[5] and used[7] and not used[0])
in5:_SetCollectionIndex(65537)
assert(in5:GetCollectionIndex() == 1)
-- A cycle 5 -> 7 -> 5 ends the walks: relation 0, root 0.
c5:_SetCollectionIndex(7)
assert(in7:GetCollectionRelation(3) == false and g_CollectionFuncs.GetRoot(7) == 0)
