-- Boxes as script values: constructors, editing functions, accessors and operators.

local function s(v) return tostring(v) end
local function reports(n, text)
	local e = TakeLuaErrors()
	assert(#e == n, "expected " .. n .. " reports, got " .. #e .. ": " .. table.concat(e, " | "))
	if text then
		assert(e[1]:find(text, 1, true), e[1])
	end
end

assert(const.irInside == 1 and const.irOutside == 0 and const.irIntersect == 2)

-- Construction.
assert(s(box()) == "(0, 0)-(0, 0)" and s(box(5)) == "(0, 0)-(0, 0)")
assert(box(1, 2, 3) == nil)
reports(1, "Kesh::lua_BoxNew")
assert(s(boxdiag(point(10, 0), point(0, 10))) == "(0, 0)-(10, 10)")
assert(s(box(point(10, 0), point(0, 10))) == "(10, 0)-(0, 10)")
assert(s(box(1, 2, 3, 4, 5, 6)) == "(1, 2, 3)-(4, 5, 6)")
assert(s(boxdiag(5, 1, 0, 6)) == "(0, 1)-(5, 6)")
assert(s(sizebox(point(1, 2), point(3, 4))) == "(1, 2)-(4, 6)")
assert(s(sizebox(point(1, 2, 3), point(3, 4, 5))) == "(1, 2, 3)-(4, 6, 8)")
assert(s(sizebox(1, 2, 3, 4)) == "(1, 2)-(4, 6)" and s(sizebox(1, 2, point(3, 4))) == "(1, 2)-(4, 6)")
assert(select("#", sizebox(1, 2, 3, 4, 5)) == 0)
reports(1, "sizebox: invalid parameters")
assert(IsBox(box()) and not IsBox(point(1, 1)))

-- Text and script code.
local b = box(1, 2, 3, 4)
assert(s(b) == "(1, 2)-(3, 4)" and b:__toluacode("") == "box(1, 2, 3, 4)")
assert(load("return " .. b:__toluacode(""))() == b)
local b3 = box(1, 2, 3, 4, 5, 6)
assert(b3:__toluacode("") == "box(1, 2, 3, 4, 5, 6)" and load("return " .. b3:__toluacode(""))() == b3)

-- Operators.
assert(s(10 - box(0, 0, 4, 4)) == "(10, 10)-(6, 6)")
assert(s(box(0, 0, 4, 4) + 1) == "(1, 1)-(5, 5)" and s(1 + box(0, 0, 4, 4)) == "(1, 1)-(5, 5)")
assert(s(box(0, 0, 4, 4) + point(1, 2)) == "(1, 2)-(5, 6)")
-- A point on the left takes the point's operator; the box's own handles the point form.
local boxmeta = getmetatable(box())
assert(s(boxmeta.__sub(point(1, 2), box(0, 0, 4, 4))) == "(1, 2)-(-3, -2)")
assert(s(boxmeta.__add(point(1, 2), box(0, 0, 4, 4))) == "(1, 2)-(5, 6)")
assert((point(1, 2) - box(0, 0, 4, 4)) == false)
reports(1, "Kesh::lua_PointSub")
assert(s(box(1, 1, 4, 4) - box(1, 1, 1, 1)) == "(0, 0)-(3, 3)")
assert(s(box(0, 0, 0, 4, 4, 4) + 1) == "(1, 1, 1)-(5, 5, 5)")
assert(rawequal(b * 1, b) and rawequal(b / 1, b) and s(b / 0) == "(0, 0)-(0, 0)")
assert(s(b * 2) == "(2, 4)-(6, 8)" and s(2 * b) == "(2, 4)-(6, 8)" and s(box(3, 5, 7, 9) / 2) == "(1, 2)-(3, 4)")
assert((b + "x") == nil)
reports(1, "box add: invalid parameters")
assert((b - {}) == nil)
reports(1, "box sub: invalid parameters")

-- Accessors.
local c = box(0, 0, 10, 20)
assert(c:minx() == 0 and c:maxy() == 20 and c:sizex() == 10 and c:sizey() == 20)
assert(c:sizez() == nil and select("#", c:sizexyz()) == 2 and c:minz() == nil)
assert(b3:sizez() == 3 and select("#", b3:sizexyz()) == 3 and b3:maxz() == 6)
assert(s(c:min()) == "(0, 0)" and s(c:Center()) == "(5, 10)" and s(c:size()) == "(10, 20)")
assert(c:Radius() == 11 and c:Radius2D() == 11)
local cc, cr = c:GetBSphere()
assert(s(cc) == "(5, 10)" and cr == 11)
assert(not c:IsEmpty() and box():IsEmpty() and c:IsValid() and not box(5, 5, 0, 0):IsValid())
assert(not c:IsValidZ() and b3:IsValidZ())
local x1, y1, x2, y2 = c:xyxy()
assert(x1 == 0 and y1 == 0 and x2 == 10 and y2 == 20)
local a, bb, cc2, d = c:ToPoints2D()
assert(s(a) == "(0, 0)" and s(bb) == "(10, 0)" and s(cc2) == "(10, 20)" and s(d) == "(0, 20)")

-- Distances and tests.
assert(box(0, 0, 10, 10):Dist(point(13, 14)) == 6)
assert(box(0, 0, 10, 10):Dist(box(13, 14, 20, 20)) == 5)
assert(box(0, 0, 10, 10):Dist(InvalidPos()) == 2147483647)
assert(box(0, 0, 10, 10):Dist2D(point(13, 14, 100)) == 6)
assert(box(0, 0, 10, 10):Intersect2D(box(2, 2, 3, 3)) == const.irInside)
assert(box(0, 0, 10, 10):Intersect2D(box(20, 20, 30, 30)) == const.irOutside)
assert(box(0, 0, 10, 10):Intersect2D(point(5, 5), point(15, 15)) == const.irIntersect)
assert(box(0, 0, 10, 10):Intersect2D() == false)
reports(1, "param_count > 1")

-- Editing.
local m = box(1, 1, 3, 3)
assert(rawequal(MoveTo(m, m:min()), m) and s(MoveTo(m, 5, 5)) == "(5, 5)-(7, 7)")
assert(s(Offset(box(0, 0, 0, 4, 4, 4), 0, 0)) == "(0, 0)-(4, 4)")
assert(s(Offset(m, 1, 2)) == "(2, 3)-(4, 5)" and s(Offset(box(0, 0, 0, 1, 1, 1), 1, 1, 1)) == "(1, 1, 1)-(2, 2, 2)")
assert(s(ScaleBox(m, 1500)) == "(2, 2)-(5, 5)" and rawequal(ScaleBox(m, 1000), m))
assert(s(Resize(m, 10, 20)) == "(1, 1)-(11, 21)" and s(Resize(m, point(2, 2))) == "(1, 1)-(3, 3)")
assert(s(GrowBox(m, 1)) == "(0, 0)-(4, 4)" and s(m:grow(1, 2)) == "(0, -1)-(4, 5)")
assert(s(GrowBox(m, 1, 1, 1, 1)) == "(2, 2)-(4, 4)")
assert(s(Extend(box(), point(5, 5))) == "(5, 5)-(6, 6)" and s(Extend(m, box(0, 0, 10, 10))) == "(0, 0)-(10, 10)")
assert(rawequal(AddRects(m, box()), m) and s(IntersectRects(box(0, 0, 5, 5), box(3, 3, 9, 9))) == "(3, 3)-(5, 5)")
local inner = box(1, 1, 2, 2)
assert(rawequal(IntersectRects(box(0, 0, 5, 5), inner), inner))
assert(s(Extend(m, 5)) == "(1, 1)-(3, 3)")
reports(1, "p1 || b1")
assert(s(MoveTo(m, "x")) == "(0, 0)-(-1, -1)")
reports(1, "Kesh::lua_BoxMoveTo")
assert(s(Rotate(box(0, 0, 10, 10), 0)) == "(0, 0)-(10, 10)")

-- Script code into a pstr.
local ps = pstr("x = ")
assert(rawequal(box(1, 2, 3, 4):__toluacode("", ps), ps) and ps:str() == "x = box(1, 2, 3, 4)")
box(1, 2, 3, 4, 5, 6):__toluacode(nil, ps)
assert(ps:str() == "x = box(1, 2, 3, 4)box(1, 2, 3, 4, 5, 6)")
