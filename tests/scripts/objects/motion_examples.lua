-- Position, motion queries and orientation as scripts see them: the worked examples and the
-- argument errors.

local assert, reports, sorted = Check, CheckReports, SortedIds

local S = tostring
local F = g_CObjectFuncs

-- A glide of 1000 units in 2000 ms, seen through the position functions.
SetGameTime(1000)
local u = Place("Unit", 0, 0, 0)
u:SetPos(point(1000, 0, 0), 2000)
assert(S(u:GetPos()) == "(1000, 0, 0)")
assert(u:GetVelocity() == 500 and S(u:GetVelocityVector()) == "(500, 0, 0)")
assert(u:TimeToPosInterpolationEnd() == 2000 and u:TimeToAngleInterpolationEnd() == 0)
SetGameTime(2000)
assert(S(u:GetVisualPos()) == "(500, 0, 0)" and S(u:GetVisualPos(500)) == "(750, 0, 0)")
assert(S(u:PredictPos(5000, true)) == "(3000, 0, 0)" and S(u:PredictPos(5000, false)) == "(1000, 0, 0)")
local x, y, z = u:GetVisualPosXYZ()
assert(x == 500 and y == 0 and z == 0)
assert(S(u:GetVisualPos2D()) == "(500, 0)")
assert(S(u:GetVisualPosPrecise()) == "(5000, 0, 0)" and S(u:GetVisualPosPrecise(1)) == "(500, 0, 0)")
local a, b, c = u:GetVelocityVector(2000, false, true)
assert(a == 500 and b == 0 and c == 0)
assert(u:GetVelocity(4000) == 0 and u:GetVelocity(4000, true) == 500)
assert(u:IsValidPos() and u:IsValidZ())

-- Bad argument lists: the error results, each reported.
assert(select("#", u:GetVisualPosXYZ("x")) == 1)
assert(S(u:PredictPos(5)) == "(0, 0)")
assert(S(u:PredictPos(5, 1)) == "(0, 0)")
assert(u:TimeToPosInterpolationEnd(1) == -1)
assert(S(F.GetVisualPos(false)) == "(0, 0, 0)")
reports(5)
u:SetPos(1, 2, 3000000)
reports(1, "ppt->z == Tamb::nInvalidZ")
assert(F.IsValidPos(false) == nil)
reports(1, "pObj->IsAlive()")
u:SetPos(point(5, 5))
assert(S(u:GetPos()) == "(5, 5)" and not u:IsValidZ())
u:SetInvalidZ()
u:SetPos(7, 8, 9, 0)
assert(S(u:GetPos()) == "(7, 8, 9)")

-- Thrown: gravity 980 over 1000 ms lifts the middle 122 units.
local g = Place("Unit", 0, 0, 0)
g:SetGravity()
assert(g:GetGravity() == 980 and g:GetAcceleration() == 0)
g:SetPos(point(1000, 0, 0), 1000)
SetGameTime(2500)
assert(S(g:GetVisualPos()) == "(500, 0, 122)")
assert(g:GetGravityFallTime(490) == 1000 and g:GetGravityFallTime(0) == 0)
-- An object without the Ex component falls at the default gravity.
local tree = Place("Tree", 0, 0, 0)
assert(tree:GetGravity() == 0 and tree:GetGravityFallTime(490) == 1000 and tree:GetVelocity() == 0)

-- The kinematic solvers from an object standing at the origin.
local s = Place("Unit", 0, 0, 0)
local acc, v = s:GetAccelerationAndFinalSpeed(point(1000, 0, 0), 0, 1000)
assert(acc == 2000 and v == 2000)
acc, v = s:GetAccelerationAndFinalSpeed(point(1000, 0, 0), 1000)
assert(acc == 2000 and v == 2000)
acc, v = s:GetAccelerationAndStartSpeed(point(1000, 0, 0), 2000, 1000)
assert(acc == 2000 and v == 0)
local t
acc, t = s:GetAccelerationAndTime(point(1000, 0, 0), 1000, 0)
assert(acc == 500 and t == 2000)
acc, t = s:GetAccelerationAndTime(1000, 0, 0, 1000)
assert(acc == 500 and t == 2000)
acc, t = s:GetAccelerationAndTime(point(0, 0, 0), 1000, 0)
assert(acc == 0 and t == 0)
-- t * t past 32 bits (46341 turns the sign, 65536 gives 0 in 32 bits).
for _, row in ipairs{{1000, 2000, 2000, 2000, 0}, {46341, 1, 46, -1, 46}, {65536, 0, 0, 0, 0}} do
	acc, v = s:GetAccelerationAndFinalSpeed(point(1000, 0, 0), 0, row[1])
	assert(acc == row[2] and v == row[3], row[1] .. ": " .. acc .. " " .. v)
	acc, v = s:GetAccelerationAndStartSpeed(point(1000, 0, 0), row[1] == 1000 and 2000 or 0, row[1])
	assert(acc == row[4] and v == row[5], row[1] .. ": " .. acc .. " " .. v)
end
acc, v = s:GetAccelerationAndFinalSpeed(point(1000, 0, 0), 7, 0)
assert(acc == 0 and v == 7)

-- Relative angles, distances and vectors.
local o = Place("Unit", 0, 0, 0)
assert(o:AngleToPoint(point(-100, 0)) == 10800 and o:AngleToPoint(point(0, 100)) == 5400)
assert(o:AngleToPoint(point(0, -100)) == -5400)
local far = Place("Tree", 300, 400, 0)
assert(o:AngleToObject(far) == 3188)
assert(o:GetDist(far) == 500 and o:GetDist2D(far) == 500 and o:GetVisualDist(far) == 500)
assert(o:GetVisualDist2D(300, 0) == 300 and o:GetVisualDist2D(point(0, 40, 99)) == 40)
assert(o:GetDist(box(100, -50, 0, 200, 50, 10)) == 100 and o:GetDist(box(-5, -5, -5, 5, 5, 5)) == 0)
assert(S(o:VectorTo(far)) == "(300, 400, 0)" and S(o:VectorTo2D(far)) == "(300, 400)")
local nowhere = Place("Tree")
assert(not nowhere:IsValidPos())
assert(o:GetDist(nowhere) == 0x7FFFFFFF and o:GetVisualDist(nowhere) == 0x7FFFFFFF)
assert(o:GetDist2D(nowhere) > 0x7FFFFFFF)
assert(nowhere:GetDist(point(0, 0)) == 0x7FFFFFFF)
assert(o:IsCloser(far, 501) and not o:IsCloser(far, 500) and not o:IsCloser(far, 0))
assert(o:IsCloser(300, 400, 0, 501) and o:IsCloser2D(300, 400, 501) and o:IsCloser(point(0, 10, 0), 11))
assert(not o:IsCloser(nowhere, 1000000) and not o:IsCloser(InvalidPos(), 1000000))
assert(not o:IsCloser(far, -1))
reports(1, "Kesh::l_IsCloser: nDist >= 0")
assert(o:GetDist2D(5) == 0x7FFFFFFF)
reports(1, "Kesh::l_GetDist2D")
-- The global closer tests take objects at their visual positions.
assert(IsCloser(o, far, 501) and not IsCloser2D(o, far, point(0, 499)) and IsCloser(o, point(0, 1, 0), far))

-- Morton order: x outranks y at every bit; missing objects sort first.
local m = {Place("Tree", 0, 1), Place("Tree", 1, 0), Place("Tree", -1, 0), Place("Tree", 0, 1, 5)}
assert(m[1]:MortonXYPosCompare(m[2]) == -1 and m[3]:MortonXYPosCompare(m[2]) == 1)
assert(m[1]:MortonXYPosCompare(m[1]) == 0 and m[1]:MortonXYPosCompare(m[4]) == 1)
assert(F.MortonXYPosCompare(false, m[1]) == -1 and F.MortonXYPosCompare(m[1], false) == 1)
assert(F.MortonXYPosCompare(false, false) == 0 and F.MortonXYPosCompare(m[1], nil) == 0)
reports(1, "Kesh::l_MortonXYPosCompare")

-- Orientation.
local r = Place("Unit", 0, 0, 0)
r:SetAngle(-1)
assert(r:GetAngle() == 21599)
r:SetAngle(5400)
local up, yaw = r:GetOrientation()
assert(S(up) == "(0, 0, 4096)" and yaw == 5400)
assert(S(r:RotateAxis(point(4096, 0, 0))) == "(0, 4096, 0)" and S(r:RotateAxis(4096)) == "(0, 4096, 0)")
r:SetAngle(10800)
assert(S(r:GetFaceDir(100)) == "(-100, 0, 0)")
r:SetAngle(100)
r:SetAngle(21500, 1000)
SetGameTime(3000)
assert(r:GetVisualAngle() == 0 and r:GetVisualAngleLocal() == 0 and r:GetAngle() == 21500)
assert(r:TimeToAngleInterpolationEnd() == 500)
SetGameTime(3495)
assert(r:GetVisualAngle() == -99)
r:SetAxis(0, 0, 0)
assert(S(r:GetAxis()) == "(0, 0, 4096)" and S(r:GetVisualAxis()) == "(0, 0, 4096)")
r:SetAxisAngle(point(0, 0, -4096), 5400, 100)
assert(S(r:GetAxis()) == "(0, 0, 4096)" and r:GetAngle() == 16200)
r:SetOrientation(point(0, 0, 100), 300)
assert(r:GetAngle() == 300)
r:Rotate(point(0, 0, 4096), 5400)
assert(r:GetAngle() == 5700)
r:Face(point(0, 0, 999))
assert(r:GetAngle() == 5700)
r:Face(point(0, -100))
assert(r:GetAngle() == 16200)
r:Face(far)
assert(r:GetAngle() == 3188)
r:Face3D(point(0, 0, 1000))
local nose = r:RotateAxis(point(4096, 0, 0))
assert(nose:z() > 4092 and nose:z() < 4100 and nose:x() > -4 and nose:x() < 4)
r:Face(5)
reports(1, "Kesh::l_Face: pOther")

-- Placing on the terrain normal, with and without a terrain.
SetGround{normal = {0, 0, 1}}
r:SetPosAndNormalOrientation(point(100, 200, 0), 300)
assert(S(r:GetPos()) == "(100, 200, 0)" and S(r:GetAxis()) == "(0, 0, 4096)" and r:GetAngle() == 300)
r:SetPosAndNormalOrientation(point(10, 20, 0), point(0, -5))
assert(r:GetAngle() == 16200)
SetGround{terrain = false}
r:SetPosAndNormalOrientation(point(7, 7, 7), 1)
reports(1, "pRealm")
assert(S(r:GetPos()) == "(10, 20, 0)" and r:GetAngle() == 16200)
SetGround{terrain = true}

-- Scale.
assert(r:GetScale() == 100 and r:GetWorldScale() == 100)
r:SetScale(250)
assert(r:GetScale() == 250 and r:GetWorldScale() == 250)
r:SetScale("x")
reports(1, "Kesh::l_SetScale")

-- The arrangement [a, b] turned by 5400 about z and given crossed: the rotation comes back.
local pa, pb = Place("Unit", 0, 0, 0), Place("Tree", 1000, 0, 0)
local qb, qa = Place("Tree", 0, 1000, 0), Place("Unit", 0, 0, 0)
qa:SetAngle(5400)
qb:SetAngle(5400)
local q = g_CollectionFuncs.MatchRotation({pa, pb}, {qb, qa})
local axis, angle = q:GetAxisAngle()
assert(S(axis) == "(0, 0, 4096)" and angle == 5400, S(axis) .. " " .. angle)
assert(g_CollectionFuncs.MatchRotation({pa}, {qb, qa}) == nil)
assert(g_CollectionFuncs.MatchRotation({pa, pb}, {qb, Place("Tree", 5000, 0, 0)}) == nil)
