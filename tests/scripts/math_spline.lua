-- The BS3 spline functions.

local function reports(n, text)
	local e = TakeLuaErrors()
	assert(#e == n, "expected " .. n .. " reports, got " .. #e .. ": " .. table.concat(e, " | "))
	if text then
		assert(e[1]:find(text, 1, true), e[1])
	end
end
local function s(v) return tostring(v) end

assert(const.SplineRange == 4096)
local line = { point(0, 0), point(250, 0), point(750, 0), point(1000, 0) }
assert(s(BS3_BCircle(line)) == "(500, 0, 500)")
assert(s(BS3_BBox(line)) == "(0, 0)-(1001, 1)")
assert(BS3_GetSplineLength2D(line) == 1000 and BS3_GetSplineLength2D(line[1], line[2], line[3], line[4]) == 1000)
assert(BS3_GetSplineLength3D(line) == 1000)
assert(BS3_IsSplineShorter2D(line, 2000) == 1000 and BS3_IsSplineShorter2D(line, 500) == false)
local est, chord, poly = BS3_GetSplineLengthEst(line)
assert(est == 1000 and chord == 1000 and poly == 1000)
assert(s(BS3_GetSplinePos(line, 2048)) == "(500, 0)" and s(BS3_GetSplinePos2D(line, 4096)) == "(1000, 0)")
assert(s(BS3_GetSplinePos(line, 8192)) == "(500, 0)") -- the cubic beyond its end
assert(s(BS3_GetSplineDir(line, 0, 10)) == "(10, 0)")
local px, py, dx, dy = BS3_GetSplinePosDir2D(line, 0, 10)
assert(px == 0 and py == 10 and dx == 10 and dy == 0)
assert(BS3_IsSplineLinear2D(line) and BS3_IsSplineValid(line))
assert(not BS3_IsSplineValid({ point(0, 0), point(0, 0), point(750, 0), point(1000, 0) }))
assert(BS3_GetSplineCurvature2D(line, 100) == 0 and BS3_IsTooSharp2D(line, 10, 10) == false)
assert(select("#", BS3_GetTurnCenterPrecise2D(line, 2048)) == 0)
local params = BS3_GetSplineParams(line)
assert(#params == 4 and s(params[1]) == "(0, 0)")
assert(BS3_GetSplineCoefForLength2D(line, 500) > 0)

-- Proximity.
local near, coef = BS3_GetSplineClosestPoint2D(line, point(500, 100))
assert(s(near) == "(500, 0)" and coef == 2048)
local d, np, c = BS3_GetSplineToPointDist2D(line, point(500, 50))
assert(d == 50 and s(np) == "(500, 0)" and c == 2048)
assert(BS3_IsCloser2D(line, point(500, 50), 51) and not BS3_IsCloser2D(line, point(500, 50), 50))
assert(BS3_IsCloser2D(line, point(500, 50), 0))
assert(BS3_IsCloser2D(line, point(500, 50), 51, -1))
local dd = BS3_GetSplineToLineDist2D(line, point(0, 100), point(1000, 100))
assert(dd == 100)
local dc = BS3_GetSplineToCircleDist2D(line, point(500, 300), 100)
assert(dc == 200)
local ds = BS3_GetSplineToSplineDist2D(line, { point(0, 70), point(250, 70), point(750, 70), point(1000, 70) })
assert(ds == 70)

-- Advancing along the curve.
local ok, dist = BS3_AdvanceSpline2D(line, 100, 100, 10, 20)
assert(ok == false and dist == 0)
ok, dist = BS3_AdvanceSpline2D(line, 0, 4096, 5000, 6000)
assert(ok == false and dist == 1000)
local at, dir, t = BS3_AdvanceSpline2D(line, 0, 4096, 100, 200)
assert(IsPoint(at) and IsPoint(dir) and t > 0 and t < 4096)

-- Smooth splines.
local a, b, e, f = BS3_CreateSmoothSpline2D(point(0, 0), point(1, 0), point(1000, 0), point(-1, 0))
assert(IsPoint(a) and IsPoint(b) and IsPoint(e) and IsPoint(f))
assert(select("#", BS3_GetMinCurveSpline2D(point(0, 0), point(1, 0), point(1000, 1000), point(0, 1))) == 4)
assert(select("#", BS3_StatsUsage()) == 0 and select("#", BS3_StatsReset()) == 0)

-- Failures.
assert(BS3_GetSplineLength2D({ point(0, 0), point(1, 1), point(2, 2) }) == 0)
reports(1, "Vell::l_BS3_GetSplineLength: s_Lua_spline.size() == 4")
assert(BS3_GetSplineLength2D(line, "x") == 0)
reports(1, "Vell::l_BS3_GetSplineLength: ")
assert(BS3_GetSplineDir(line, 4097) == false)
reports(1, "Vell::l_BS3_GetSplineDir: nCoef >= 0 && nCoef <= BS3RANGE")
assert(BS3_GetSplineDir(line, 0, -1) == false)
reports(1, "nDirLen >= 0")
assert(BS3_GetSplineClosestPoint2D({ point(0, 0) }, point(1, 1)) == nil)
reports(1, "table elements expected, found 1")
assert(BS3_GetSplineToSplineDist2D(line, line, 0, 0, 5000) == false)
reports(1, "nCoefEnd1 >= 0 && nCoefEnd1 <= BS3RANGE")
assert(BS3_IsCloser2D({ point(0, 0), 5 }, point(1, 1), 5) == false)
reports(1, "tSpline.Get(i+1, ptSpline[i])")
