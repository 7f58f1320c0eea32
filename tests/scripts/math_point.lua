-- Points as script values: construction, methods, operators and the global point functions.

local function pt(p) return tostring(p) end
local function reports(n, text)
	local e = TakeLuaErrors()
	assert(#e == n, "expected " .. n .. " reports, got " .. #e .. ": " .. table.concat(e, " | "))
	if text then
		assert(e[1]:find(text, 1, true), e[1])
	end
	return e
end

-- Construction and accessors.
local p = point(1, 2)
assert(IsPoint(p) and not IsPoint({}) and not IsPoint(1))
assert(p:z() == nil and select("#", p:xyz()) == 2)
assert(point(1, 2, nil):z() == nil)
assert(pt(point(1.7, -1.2, 3)) == "(1, -2, 3)")
assert(InvalidPos() == point(-2147483648, -2147483648, -2147483648))
assert(const.InvalidZ == 2147483647)
assert(point(1, 2, 3):z() == 3 and select("#", point(1, 2, 3):xyz()) == 3)

-- Unchanged results are the argument itself.
assert(rawequal(p:SetX(p:x()), p))
assert(rawequal(p:AddZ(0), p))
assert(rawequal(point(4, 5, 6):SetInvalidZ():SetInvalidZ(), point(4, 5, 6):SetInvalidZ()) == false)
local q = point(4, 5)
assert(rawequal(q:SetInvalidZ(), q))
assert(point(1, 2, 3):SetZ(2147483647):z() == nil)

-- Sums and differences.
assert(pt(point(1, 2, 3) + point(4, 5)) == "(5, 7)")
assert(rawequal(p + point(0, 0), p))
local zero = point(0, 0)
assert(rawequal(zero + p, p))
assert(pt(point(1, 2, 3) - point(1, 1, 1)) == "(0, 1, 2)")
assert(pt(p:__add(3, 4)) == "(4, 6)")
assert(pt(p:__add(3, 4, 5)) == "(4, 6)") -- a 2D operand keeps the sum 2D
assert(pt(point(1, 2, 3):__add(1, 1, 1)) == "(2, 3, 4)")
-- int32 wrap-around, never a trap.
assert(pt(point(2147483647, 0) + point(1, 0)) == "(-2147483648, 0)")

-- Products and quotients.
assert(pt(point(7, -7) / 2) == "(3, -3)")
assert(rawequal(p / 1, p) and rawequal(p * 1, p) and rawequal(1 * p, p))
assert(pt(p / 0) == "(0, 0)" and pt(p % 0) == "(0, 0)")
assert(pt(point(7, -7, 9) % 4) == "(3, -3, 1)")
assert(pt(3 * point(1, 2)) == "(3, 6)" and pt(point(1, 2, 3) * -2) == "(-2, -4, -6)")
assert(pt(-point(1, 2)) == "(-1, -2)" and pt(-point(1, 2, 3)) == "(-1, -2, -3)")
assert(pt(point(-2147483648, 1) / -1) == "(-2147483648, -1)")

-- Comparison.
assert(point(1, 2) == point(1, 2))
assert(point(1, 2) ~= point(1, 2, 0))
assert(p:__eq(1, 2) and not point(1, 2, 0):__eq(1, 2) and point(1, 2, 0):__eq(1, 2, 0))
assert(point(1, 2) < point(1, 3) and point(0, 9) < point(1, 0) and not (point(1, 2) < point(1, 2)))
assert(p:Equal2D(point(1, 2, 5)) and p:Equal2D(1, 2))

-- Text and script code.
assert(pt(point(1, 2)) == "(1, 2)" and pt(point(1, 2, 3)) == "(1, 2, 3)")
assert(point(1, 2):__toluacode("") == "point(1, 2)")
assert(point(-1, 2, 3):__toluacode("") == "point(-1, 2, 3)")
assert(InvalidPos():__toluacode("") == "InvalidPos()")
for _, v in ipairs({ point(1, 2), point(-5, 6, -7), InvalidPos() }) do
	assert(load("return " .. v:__toluacode(""))() == v)
end

-- Lengths and distances.
assert(point(3, 4):Len() == 5 and point(3, 4, 12):Len() == 13 and point(3, 4, 12):Len2D() == 5)
assert(point(0, 0, 5):Len2() == 25)
assert(point(100000, 0):Len2() == false)
reports(1, "Kesh::lua_PointLen2: l2 <= ~(1<<31)")
assert(point(100000, 0):Len2D2() == 10000000000)
reports(1, "Kesh::lua_PointLen2D2: l2D2 <= ~(1<<31)")
assert(p:Dist(3, 4) == p:Dist(point(3, 4)))
local p3 = point(0, 0, 0)
assert(p3:Dist(0, 0, 5) == 5 and p3:Dist(3, 4) == 5 and p3:Dist2(3, 4, 12) == 169)
assert(p3:Dist2D(3, 4, 100) == 5 and p3:Dist2D2(3, 4, 100) == 25)

-- Boxes.
local b = box(0, 0, 10, 10)
assert(point(0, 0):InBox(b) and not point(10, 5):InBox(b))
assert(point(5, 5, 5):InBox(box(0, 0, 0, 10, 10, 10)))
assert(point(5, 5, 50):InBox2D(box(0, 0, 0, 10, 10, 10)))
local ok, err = pcall(point(1, 1).InBox, point(1, 1), box(0, 0, 0, 5, 5, 5))
assert(not ok and err:find("2D 'box' expected instead of 3D 'box'", 1, true), err)
ok, err = pcall(point(1, 1, 1).InBox, point(1, 1, 1), b)
assert(not ok and err:find("3D 'box' expected instead of 2D 'box'", 1, true), err)
assert(point(50, 0):InVHex(box(0, 0, 100, 100)) and not point(0, 0):InVHex(box(0, 0, 100, 100)))
assert(point(0, 50):InHHex(box(0, 0, 100, 100)) and not point(0, 0):InHHex(box(0, 0, 100, 100)))

-- Interpolation.
local a, c = point(0, 0, 0), point(100, 200, 300)
assert(rawequal(a:Lerp(c, 0, 10), a) and rawequal(a:Lerp(c, 10, 10), c))
assert(pt(a:Lerp(c, 1, 4)) == "(25, 50, 75)")
assert(pt(point(0, 0):Lerp(c, 1, 4)) == "(25, 50)")
assert(rawequal(a:Lerp(c, 1, 0), a))
reports(1, "Kesh::lua_Lerp")

-- Heights without a terrain.
assert(pt(point(5, 5):SetTerrainZ()) == "(5, 5, 0)" and pt(point(5, 5):SetTerrainZ(7)) == "(5, 5, 7)")
local g = point(1, 1, 0)
assert(rawequal(g:SetTerrainZ(), g))
assert(pt(point(5, 5):SetStepZ(3)) == "(5, 5, 3)")

-- Global point functions.
assert(pt(Normalize(3, 4)) == "(2457, 3276)")
assert(pt(Normalize(point(0, 0, 0))) == "(4096, 0, 0)")
assert(pt(SetLen(point(0, 0), 10)) == "(0, 10)")
local l = point(30, 40)
assert(rawequal(LimitLen(l, 100), l) and pt(LimitLen(l, 5)) == "(3, 4)")
assert(pt(Lengthen(point(3, 4), 5)) == "(6, 8)" and pt(Shorten(point(6, 8), 5)) == "(3, 4)")
assert(pt(ScalePoint(point(1000, 2000, 3000), 500)) == "(500, 1000, 1500)")
assert(pt(ScalePoint(point(1, 2, 3), point(2000, 5, 7))) == "(2, 4, 6)")
assert(pt(ScalePoint(point(1000, 1000, 1000), 1000, 2000)) == "(1000, 2000, 1000)")
local x1, x2, x3 = ScaleXY(point(1000, 2000), 1500, 500, 1)
assert(x1 == 1500 and x2 == 1000 and x3 == 1)
assert(select("#", ScaleXY(5, 6, 7)) == 2 and ScaleXY(5, 6, 7) == 6)

assert(MulDivRound(5, 1, 2) == 3 and MulDivRound(-5, 1, 2) == -3 and MulDivRound(5, 1, 2, 0) == 2)
assert(MulDivRound(7, -1, -2) == 4)
local mp = point(3, 4, 5)
assert(rawequal(MulDivRound(mp, 7, 7, 0), mp))
assert(MulDivTrunc(-5, 1, 2) == -2 and DivRound(-7, 2) == -4 and DivRound(7, 2) == 4 and MulDivAdd(3, 4, 5, 1) == 2)
assert(DivRound(7, -2) == -4)
assert(pt(MulDivRound(point(10, 20, 30), 1, 10, 0)) == "(1, 2, 3)")
assert(pt(MulDivTrunc(box(10, 20, 30, 40), 1, 10)) == "(1, 2)-(3, 4)")
for _, f in ipairs({ MulDivRound, MulDivTrunc }) do
	assert(f(1, 1, 0) == 0)
	reports(1, "MulDiv: division by zero")
end
assert(MulDivAdd(1, 1, 0, 1) == 0 and DivRound(1, 0) == 0)
reports(2, "MulDiv: division by zero")

local r = point(11, 22, 33)
local rr = RotateXYZ(r, 5400, 0, 0)
assert(pt(r) == "(11, 22, 33)" and not rawequal(rr, r))
assert(pt(RotateRadius(100, 0)) == "(100, 0, 0)")
assert(pt(RotateRadius(100, 5400, point(10, 20))) == "(10, 120)")
local rx, ry, rz = RotateRadius(100, 5400, point(10, 20, 3), true)
assert(rx == 10 and ry == 120 and rz == 3)
assert(pt(RotateRadius(100, 10800, 7, false, true)) == "(-100, 0, 7)")
assert(pt(Rotate(point(100, 0), 5400)) == "(0, 100)")
assert(pt(Rotate(point(5, 6), 0)) == "(5, 6)")
local px, py = RotatePrecise(point(110, 10), point(10, 10), 5400)
assert(px == 0 and py == 100, px .. "," .. py)

assert(CalcOrientation(point(0, 0), point(-5, 0)) == 10800 and CalcOrientation(point(0, -5)) == 16200)
assert(CalcSignedAngleBetween(point(1, 0), point(0, 1)) == 5400)
assert(CalcAngleBetween(point(0, 1), point(1, 0)) == 5400)
assert(GetAngle(point(1, 0, 0), point(0, 0, 1)) == 5400)
local axis, angle = GetAxisAngle(point(1, 0, 0), point(0, 1, 0))
assert(pt(axis) == "(0, 0, 1)" and angle == 5400)
assert(pt(Cross(point(1, 0, 0), point(0, 1, 0))) == "(0, 0, 1)" and Cross2D(point(2, 0), point(0, 3)) == 6)
assert(pt(NormalVector2D(point(1, 0))) == "(0, -1)" and pt(NormalVector2D(point(0, 0), point(1, 0))) == "(0, 1)")
assert(IsInsideTriangle(point(1, 1, 0), point(0, 0, 0), point(10, 0, 0), point(0, 10, 0)))
assert(not IsInsideTriangle(point(20, 1, 0), point(0, 0, 0), point(10, 0, 0), point(0, 10, 0)))
assert(pt(ClampPoint(point(15, 5), box(0, 0, 10, 10))) == "(10, 5)")
local inside = point(3, 3)
assert(rawequal(ClampPoint(inside, box(0, 0, 10, 10)), inside))

assert(IsCloser2D(0, 0, 3, 0, 0, 4) and not IsCloser2D(0, 0, 3, 0, 3))
assert(IsCloser2D(point(0, 0), point(3, 0), point(0, 4)) and IsCloser2D(point(0, 0), point(3, 0), 4))
assert(IsCloser(point(0, 0, 0), point(0, 0, 3), point(0, 4, 0)) and not IsCloser(point(0, 0, 0), point(0, 0, 3), 3))
assert(IsSmaller(point(3, 4), point(0, 6)) and IsSmaller(point(3, 4), 6) and not IsSmaller(point(3, 4), 5))
assert(IsSmaller2D(point(3, 4, 100), 6))

assert(Dot(point(1, 2), point(3, 4)) == 11 and Dot(point(1, 2), point(3, 4), 2) == 5 and Dot2D(point(1, 2, 9), point(3, 4, 9)) == 11)
assert(Dot(point(1, 2), point(3, 4), 0) == 0)
reports(1, "Kesh::lua_Dot: denum")

-- Point lists.
assert(pt(AveragePoint(point(1, 1, 10), point(2, 2, 20))) == "(1, 1, 15)")
assert(pt(AveragePoint(point(1, 1, 10), point(3, 3))) == "(2, 2)")
assert(pt(AveragePoint({ point(0, 0), 5, point(4, 4) })) == "(2, 2)")
assert(pt(AveragePoint(point(0, 0), 5, point(4, 4))) == "(0, 0)")
assert(AveragePoint() == InvalidPos())
assert(pt(AveragePoint2D(point(1, 1, 10), point(3, 3, 30))) == "(2, 2)")
local br, bx, by, bz = BoundingCircle(point(0, 0), point(10, 0))
assert(br == 5 and bx == 5 and by == 0 and bz == nil)
br, bx, by, bz = BoundingCircle(point(0, 0, 0), point(10, 0, 10))
assert(br == 5 and bx == 5 and by == 0 and bz == 5)
assert(select("#", BoundingSphere(point(0, 0, 0), point(10, 0, 10))) == 3)
assert(BoundingCircle() == 0)
assert(AveragePoint({ point(1, 1) }, 2) == InvalidPos())
reports(1, "Kesh::lua_PointAverage")

-- Script code into a pstr: appended, and the pstr itself returned.
local ps = pstr("return ")
assert(rawequal(point(1, 2, 3):__toluacode("", ps), ps) and ps:str() == "return point(1, 2, 3)")
assert(load(ps:str())() == point(1, 2, 3))
local inv = pstr()
InvalidPos():__toluacode("", inv)
point(-4, 5):__toluacode("", inv)
assert(inv:str() == "InvalidPos()point(-4, 5)")
