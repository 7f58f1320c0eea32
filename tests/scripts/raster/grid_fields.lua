-- Neighbourhood and field methods: erode, dilate, open, close, filter, blur, frame, outline,
-- distance, lindist, wave, minmaxdist, slope, extrem, orientation and gradient, their argument
-- forms, checks and reports.

local function check(c, m)
	if not c then
		raise(debug.traceback(tostring(m or "check failed"), 2))
	end
	return c
end
local function reported(name, condition)
	local e = TakeLuaErrors()
	check(#e == 1, "expected one report of " .. name .. ", got " .. #e .. ": " .. table.concat(e, " | "))
	-- An empty condition: the reporter names the arguments it refused.
	local text = name .. ": " .. (condition ~= "" and condition .. "\n" or "refused its arguments (")
	check(e[1]:find(text, 1, true), "expected '" .. text .. "' in " .. e[1])
end
local function quiet()
	local e = TakeLuaErrors()
	check(#e == 0, table.concat(e, " | "))
end
local function cells(g, scale)
	local t, n = {}, g:size()
	for i = 0, n * n - 1 do
		t[#t + 1] = g:get(i % n, i // n, scale or 100)
	end
	return t
end
local function same(a, b)
	if #a ~= #b then return false end
	for i = 1, #a do
		if a[i] ~= b[i] then return false end
	end
	return true
end
local function all(g, v, scale)
	for _, c in ipairs(cells(g, scale)) do
		if c ~= v then return false end
	end
	return true
end
local function filled(n, bits, v, scale)
	local g = grid(n, bits)
	for i = 0, n * n - 1 do
		g:set(i % n, i // n, v, scale or 100)
	end
	return g
end

local Morph, Filter, Blur, Frame, Outline = "Kesh::lua_GridMorph", "Kesh::lua_GridFilter", "Kesh::lua_GridBlur",
	"Kesh::lua_GridFrame", "Kesh::lua_GridOutline"
local Distance, LinDist, Wave, MinMax = "Kesh::lua_GridDistanceTransform", "Kesh::lua_GridLinDist",
	"Kesh::lua_GridDistanceWave", "Kesh::lua_GridDistMinMax"
local Slope, Extrem, Orientation, Gradient = "Kesh::lua_GridSlope", "Kesh::lua_GridExtrem",
	"Kesh::lua_GridOrientation", "Kesh::lua_GridGradient"

-- ---- morphology ------------------------------------------------------------------------------

for _, bits in ipairs({ 1, 8, 16, 32 }) do
	local g = grid(9, bits)
	g:set(4, 4, 1, 1)
	local block = g:dilate()
	for y = 0, 8 do
		for x = 0, 8 do
			local inside = x >= 3 and x <= 5 and y >= 3 and y <= 5
			check(block:get(x, y, 1) == (inside and 1 or 0), bits .. ": " .. x .. "," .. y)
		end
	end
	check(same(cells(block:erode()), cells(g)), bits)
	local full = filled(5, bits, 1, 1)
	check(same(cells(full:erode()), cells(full)), bits)
	-- Count 0: a copy, or nothing changed; -1 is refused.
	local c = g:erode(0)
	check(c ~= g and same(cells(c), cells(g)))
	check(g:erode_i(0) == g and same(cells(g), cells(c)))
	check(g:erode(-1) == nil)
	reported(Morph, "nCountApply >= 0")
	check(g:dilate_i(-1) == g)
	reported(Morph, "nCountApply >= 0")
	-- The extra argument is read as a number and not used.
	check(same(cells(block:erode(1, 7)), cells(block:erode(1))))
	check(block:erode(1, "x") == nil)
	reported(Morph, "")
	-- In place, several counts: the argument holds the result.
	local d = g:clone()
	check(d:dilate_i(2) == d and same(cells(d), cells(g:dilate(2))))
	check(same(cells(d:erode(3)), cells(d:erode():erode():erode())))
	quiet()
end
-- close(2) dilates twice and erodes twice; close(2, 1) erodes once.
do
	local g = grid(16, 16)
	g:set(5, 5, 1)
	g:set(9, 5, 1)
	check(same(cells(g:close(2)), cells(g:dilate(2):erode(2))))
	check(same(cells(g:close(2, 1)), cells(g:dilate(2):erode(1))))
	check(same(cells(g:open(1, 2)), cells(g:erode(1):dilate(2))))
	local c = g:clone()
	check(c:close_i(2, 1) == c and same(cells(c), cells(g:close(2, 1))))
	check(c:open_i(1) == c and same(cells(c), cells(g:close(2, 1):open(1))))
	-- Any Float32 value but +-0.0 is set: 0.5s erode to 1.0s.
	check(all(filled(6, 32, 50):erode(), 100))
	quiet()
end

-- Counts past the point where a pass changes nothing give that point, and return: erosion and
-- dilation of a 16 x 16 grid settle within 40 single passes.
do
	local huge = 2 ^ 31 - 1
	local function passes(g, steps)
		for _, s in ipairs(steps) do
			for _ = 1, s[2] do g = g[s[1]](g) end
		end
		return cells(g)
	end
	for _, bits in ipairs({ 1, 8, 16, 32 }) do
		local g = grid(16, bits)
		for i = 0, 255 do
			if (i * 37) % 11 < 4 then g:set(i % 16, i // 16, 1 + i % 3, 1) end
		end
		for _, c in ipairs({
			{ "erode", { huge }, { { "erode", 40 } } },
			{ "dilate", { huge }, { { "dilate", 40 } } },
			{ "erode", { 1e9, 5 }, { { "erode", 40 } } },
			{ "open", { 1e9, 1e9 }, { { "erode", 40 }, { "dilate", 40 } } },
			{ "open", { 1e9, 2 }, { { "erode", 40 }, { "dilate", 2 } } },
			{ "open", { 2, huge }, { { "erode", 2 }, { "dilate", 40 } } },
			{ "close", { huge }, { { "dilate", 40 }, { "erode", 40 } } },
			{ "close", { 3, 1e9 }, { { "dilate", 3 }, { "erode", 40 } } },
		}) do
			local name, args, steps = table.unpack(c)
			local want = passes(g, steps)
			check(same(cells(g[name](g, table.unpack(args))), want), bits .. " " .. name)
			local ip = g:clone()
			check(ip[name .. "_i"](ip, table.unpack(args)) == ip and same(cells(ip), want), bits .. " " .. name .. "_i")
		end
	end
	quiet()
end

-- ---- filter -----------------------------------------------------------------------------------

do
	local ones = { 1, 1, 1, 1, 1, 1, 1, 1, 1 }
	local g = grid(3, 16)
	for i = 0, 8 do
		g:set(i % 3, i // 3, i + 1)
	end
	check(same(cells(g:filter(ones)), { 1, 2, 3, 4, 5, 6, 7, 8, 9 }))
	-- -1 / 9 truncates to 0.
	local m = grid(3, 16)
	m:set(1, 0, -1)
	check(m:filter(ones):get(1, 1) == 0)
	check(g:filter({ 1, 1, 1, 1, 1, 1, 1, 1, 1 }, 9, 1):get(1, 1) == 5)
	-- Floats are floored; 2 passes filter the first result.
	local five = grid(5, 16)
	five:set(2, 2, 90)
	check(same(cells(five:filter({ 1.5, 1, 1, 1, 1, 1, 1, 1, 1.9 }, 9, 2)), cells(five:filter(ones):filter(ones))))
	local fi = five:clone()
	check(fi:filter_i(ones, 9, 2) == fi and same(cells(fi), cells(five:filter(ones, 9, 2))))
	check(same(cells(five:filter(ones, 9, 0)), cells(five)) and five:filter_i(ones, 9, 0) == five)
	quiet()
	-- A kernel summing to 0 without div; a negative div; UInt1; passes first.
	check(g:filter({ 1, -1 }) == nil)
	reported(Filter, "div > 0")
	check(g:filter(ones, -9) == nil)
	reported(Filter, "div > 0")
	local bits = grid(3, 1)
	check(bits:filter(ones) == nil)
	reported(Filter, "g->m_packing == Tamb::Float32 || g->m_packing == Tamb::Int16 || g->m_packing == Tamb::Int8")
	check(bits:filter(ones, 9, -1) == nil)
	reported(Filter, "passes >= 0")
	-- Passes are bounded: a count in the millions is refused rather than run for hours.
	check(#cells(g:filter(ones, 9, 1024)) == 9)
	quiet()
	for _, passes in ipairs({ 1025, 1e9, 2 ^ 31 - 1 }) do
		check(g:filter(ones, 0, passes) == nil)
		reported(Filter, "passes <= 1024")
		local before = cells(g)
		check(g:filter_i(ones, 0, passes) == g and same(cells(g), before))
		reported(Filter, "passes <= 1024")
	end
	check(g:filter({ 1, "x" }) == nil)
	reported(Filter, "")
	check(g:filter(5) == nil)
	reported(Filter, "")
	check(g:filter_i(ones, "9") == g)
	reported(Filter, "")
	-- A short table after a full one: the missing weights are 0, not the last call's.
	check(g:filter(ones) and same(cells(g:filter({ 0, 0, 0, 0, 1 })), cells(g)))
	-- Masks: of the grid's packing and side, with a scale above 0.
	local c = grid(3, 16)
	c:set(1, 1, 10)
	local mask = grid(3, 16)
	mask:set(1, 1, 50)
	check(c:filter(ones, 9, 1, mask, 100):get(1, 1) == 6)
	mask:set(1, 1, 0)
	check(c:filter(ones, 9, 1, mask, 100):get(1, 1) == 10)
	check(c:filter(ones, 9, 1, grid(2, 16), 100) == nil)
	reported(Filter, "!mask || mask->m_nSize == g->m_nSize && mask->m_packing == g->m_packing")
	check(c:filter(ones, 9, 1, grid(3, 8), 100) == nil)
	reported(Filter, "!mask || mask->m_nSize == g->m_nSize && mask->m_packing == g->m_packing")
	check(c:filter_i(ones, 9, 1, mask, 0) == c)
	reported(Filter, "maskScale > 0")
	-- Float32 with a mask of 0.5 moves half way.
	local f, fm = grid(3, 32), filled(3, 32, 50)
	f:set(1, 1, 900)
	check(f:filter(ones, 9, 1, fm, 1):get(1, 1) == 500)
	quiet()
end

-- ---- blur -------------------------------------------------------------------------------------

do
	local g = grid(8, 32)
	g:set(0, 0, 900)
	local b = g:blur(1)
	for y = 0, 7 do
		for x = 0, 7 do
			local near = (x == 7 or x <= 1) and (y == 7 or y <= 1)
			check(b:get(x, y) == (near and 100 or 0), x .. "," .. y)
		end
	end
	check(same(cells(g:blur(0), 1000000), cells(b, 1000000)) and same(cells(g:blur(-3), 1000000), cells(b, 1000000)))
	local h = grid(64, 32)
	for i = 0, 63 do
		h:set(i, (i * 7) % 64, i * 10)
	end
	check(same(cells(h:blur(1000), 1000000), cells(h:blur(63), 1000000)))
	local c = h:clone()
	check(c:blur_i(3) == c and same(cells(c, 1000000), cells(h:blur(3), 1000000)))
	quiet()
	check(grid(8, 16):blur(1) == nil)
	reported(Blur, "g->m_packing == Tamb::Float32")
	check(g:blur(1, grid(8, 8)) == nil)
	reported(Blur, "!mask || mask->m_packing == Tamb::Float32")
	check(g:blur_i(1, grid(7, 32)) == g)
	reported(Blur, "!mask || mask->m_nSize == g->m_nSize")
	check(g:blur() == nil)
	reported(Blur, "")
	-- A mask of 0.0 and 1.0: clear cells keep their values.
	local mask = grid(8, 32)
	mask:set(0, 0, 100)
	mask:set(1, 0, 100)
	local mb = g:blur(1, mask)
	check(mb:get(0, 0) == 450 and mb:get(1, 0) == 450 and mb:get(0, 1) == 0)
	quiet()
end

-- ---- frame and outline -----------------------------------------------------------------------

do
	for _, case in ipairs({ { 32, 100 }, { 8, 100 }, { 1, 1 } }) do
		local g = grid(5, case[1]):frame(1)
		for y = 0, 4 do
			for x = 0, 4 do
				local border = x == 0 or y == 0 or x == 4 or y == 4
				check(g:get(x, y) == (border and case[2] or 0), case[1] .. ": " .. x .. "," .. y)
			end
		end
	end
	local g = grid(5, 8)
	check(g:frame_i(1, 5) == g and g:get(0, 0) == 5)
	check(g:frame(1, 5, 0) == nil)
	reported(Frame, "scale > 0")
	check(g:frame() == nil)
	reported(Frame, "")
	local o = grid(5, 16)
	o:set(2, 2, 7)
	local ol = o:outline()
	check(same(cells(ol), { 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 }))
	check(o:outline_i() == o and same(cells(o), cells(ol)))
	local f = grid(5, 32)
	f:set(2, 2, 60)
	f:set(1, 2, 50)
	check(f:outline(50):get(1, 2) == 100 and f:outline(50):get(2, 2) == 0)
	quiet()
end

-- ---- distance ---------------------------------------------------------------------------------

do
	local g = grid(11, 16)
	g:set(5, 5, 1)
	local d = g:distance(10)
	check(d:get(5, 5) == 0 and d:get(4, 5) == 10 and d:get(5, 6) == 10 and d:get(4, 4) == 14 and d:get(6, 6) == 14)
	check(d:get(6, 4) == 20 and d:get(7, 6) == 24)
	for _, c in ipairs(cells(g:distance(10, 100, 25))) do
		check(c <= 25)
	end
	local f = grid(8, 32)
	f:set(3, 3, 100)
	local fd = f:distance(100, 100)
	check(fd:get(4, 3, 10000000) == 10000000 and fd:get(4, 4, 10000000) == 14142135)
	check(f:distance(0) == nil)
	reported(Distance, "nTileSize > 0")
	check(f:distance_i(100, 0) == f)
	reported(Distance, "nScale > 0")
	-- UInt1: an empty grid value; in place, unchanged.
	local bits = grid(8, 1)
	bits:set(3, 3, 1)
	local e = bits:distance()
	check(type(e) == "userdata" and not IsGrid(e))
	check(bits:distance_i() == bits and bits:get(3, 3) == 1)
	local c = g:clone()
	check(c:distance_i(10) == c and same(cells(c), cells(d)))
	quiet()
end

-- ---- lindist ------------------------------------------------------------------------------------

do
	local f = grid(8, 32)
	f:set(3, 4, 100)
	local l = f:lindist(0, 0)
	check(l:get(3, 4) == 500 and l:get(0, 0) == -100 and l:get(7, 7) == -100)
	check(f:lindist(0, 0, true):get(3, 4) == 2500)
	check(f:lindist(point(0, 0)):get(3, 4) == 500 and f:lindist(point(0, 0), true):get(3, 4) == 2500)
	local i16 = grid(4, 16)
	i16:set(1, 1, 3)
	check(i16:lindist(0, 0):get(1, 1) == 1 and i16:lindist(0, 0):get(0, 0) == -1)
	-- Squared distances past 32 bits.
	local far = grid(4, 32)
	far:set(0, 0, 100)
	far:set(1, 0, 100)
	check(far:lindist(100000, 0):get(0, 0, 1) == 100000 and far:lindist(100000, 0):get(1, 0, 1) == 99999)
	check(grid(4, 8):lindist(0, 0) == nil)
	reported(LinDist, "gSrc->m_packing == Tamb::Float32 || gSrc->m_packing == Tamb::Int16")
	check(f:lindist(point(0, 0), 1) == nil)
	reported(LinDist, "")
	check(f:lindist(point(0, 0), nil) == nil)
	reported(LinDist, "")
	local c = f:clone()
	check(c:lindist_i(0, 0) == c and same(cells(c), cells(l)))
	quiet()
end

-- ---- wave ---------------------------------------------------------------------------------------

do
	local f = filled(12, 32, 100)
	local w = f:wave(5, 5)
	check(w:get(5, 5) == 0 and w:get(6, 5) == 100 and w:get(6, 6, 10000000) == 14142135 and w:get(7, 5) == 200)
	local i = filled(12, 16, 1)
	local wi = i:wave(5, 5)
	check(wi:get(5, 5) == 0 and wi:get(6, 5) == 1 and wi:get(6, 6) == 1 and wi:get(7, 5) == 2)
	check(f:wave(5, 5, false, 3):get(8, 5) == -100 and f:wave(5, 5, false, 3):get(7, 5) == 200)
	check(i:wave(5, 5, false, 24):get(8, 5) == -1 and i:wave(5, 5, false, 24):get(7, 5) == 2)
	local two = filled(12, 32, 200)
	check(two:wave(5, 5, true):get(6, 5) == 200 and two:wave(5, 5, true):get(6, 6, 1000000) == 2828427)
	-- The other forms: points, an origin grid, the edge cells, a point.
	check(same(cells(f:wave({ point(5, 5) })), cells(w)) and same(cells(f:wave(point(5, 5))), cells(w)))
	local origin = grid(12, 16)
	origin:set(5, 5, 1)
	check(same(cells(f:wave(origin)), cells(w)))
	local holed = filled(12, 32, 100)
	holed:set(6, 6, 0)
	check(holed:wave():get(6, 6) == -100 and holed:wave():get(5, 6) == 0 and holed:wave():get(4, 6) == 100)
	-- Origins on clear cells, or outside the margin: nothing reached.
	check(all(holed:wave(6, 6), -100) and all(f:wave(1, 1, false, 0, 2), -100))
	check(f:wave({}) == nil)
	reported(Wave, "vPoints.size() > 0")
	check(grid(12, 8):wave(5, 5) == nil)
	reported(Wave, "gSrc->m_packing == Tamb::Float32 || gSrc->m_packing == Tamb::Int16")
	check(f:wave(grid(12, 1)) == nil)
	reported(Wave, "gOrigin->m_packing == Tamb::Float32 || gOrigin->m_packing == Tamb::Int16")
	check(f:wave({ 5 }) == nil)
	reported(Wave, "")
	check(f:wave_i("x") == f)
	reported(Wave, "")
	local c = f:clone()
	check(c:wave_i(5, 5) == c and same(cells(c), cells(w)))
	-- Negative costs end (they count as 0).
	check(all(filled(12, 32, -100):wave(5, 5, true), 0))
	quiet()
end

-- ---- minmaxdist ---------------------------------------------------------------------------------

do
	local g = grid(5, 8)
	g:set(2, 0, 1)
	g:set(0, 2, 1)
	check(same({ g:minmaxdist(0, 0) }, { 2, 0, 2, 0 }))
	check(same({ g:minmaxdist(0, 0, 0, 3) }, { 0, 2, 2, 0 }))
	check(same({ g:minmaxdist(point(0, 0), point(0, 3)) }, { 0, 2, 2, 0 }))
	check(same({ g:minmaxdist(0, 0, -1, 3) }, { 2, 0, 2, 0 }))
	check(same({ grid(5, 32):minmaxdist(1, 1) }, { -1, -1, -1, -1 }))
	check(select("#", g:minmaxdist(0)) == 1)
	reported(MinMax, "")
	quiet()
end

-- ---- slope, extrem, orientation ---------------------------------------------------------------

do
	local ramp = grid(8, 32)
	for i = 0, 63 do
		ramp:set(i % 8, i // 8, (i % 8) * 100)
	end
	check(ramp:slope():get(3, 3, 100000) == 70710 and ramp:slope():get(0, 3) == 0)
	local flat = ramp:slope(100, 100, false)
	check(flat:get(3, 3) == 100 and flat:get(7, 3) == 0 and flat:get(3, 7) == 0)
	local odd = grid(15, 32)
	local r = odd:slope()
	reported(Slope, "g->m_packing == Tamb::Float32 && g->m_nSize % 2 == 0")
	odd:set(1, 1, 700)
	check(IsGrid(r) and r:get(1, 1) == 700)
	check(IsGrid(grid(8, 16):slope()))
	reported(Slope, "g->m_packing == Tamb::Float32 && g->m_nSize % 2 == 0")
	local e
	local bump = grid(8, 32)
	bump:set(3, 3, 400)
	check(bump:extrem():get(3, 3) == 200 and all(ramp:extrem(), 0))
	check(IsGrid(bump:extrem(100, 0)))
	reported(Extrem, "nScale")
	check(IsGrid(grid(8, 8):extrem()))
	reported(Extrem, "g->m_packing == Tamb::Float32")
	local none = grid(8, 16)
	none:set(3, 3, 1)
	check(all(none:orientation(0), 0))
	e = none:orientation()
	check(type(e) == "userdata" and not IsGrid(e))
	reported(Orientation, "")
	check(type(none:orientation(1, 2)) == "userdata")
	reported(Orientation, "")
	local line = grid(16, 16)
	for x = 2, 11 do
		line:set(x, 8, 1)
	end
	check(line:orientation(1):get(6, 8, 1000) == 0)
	quiet()
end

-- ---- gradient -------------------------------------------------------------------------------------

do
	local bowl = grid(16, 32)
	for i = 0, 255 do
		local x, y = i % 16, i // 16
		bowl:set(x, y, (x - 9) * (x - 9) + (y - 6) * (y - 6))
	end
	local path = bowl:gradient(1, 1, true)
	check(path[1]:x() == 1 and path[1]:y() == 1)
	check(path[#path]:x() == 9 and path[#path]:y() == 6, path[#path]:x() .. "," .. path[#path]:y())
	check(#bowl:gradient(point(1, 1), true, 1) == 1)
	check(#bowl:gradient(9, 6, true) == 1)
	check(bowl:gradient(1, 1, true, 0) == "")
	reported(Gradient, "maxpts == -1 || maxpts > 0")
	check(bowl:gradient(1, 1, true, -2) == "")
	reported(Gradient, "maxpts == -1 || maxpts > 0")
	check(grid(8, 8):gradient(1, 1) == "")
	reported(Gradient, "gSrc->m_packing == Tamb::Float32 || gSrc->m_packing == Tamb::Int16")
	check(#bowl:gradient(-1, 0) == 0)
	-- On a wave, the -1 cells are skipped and the walk ends at the origin.
	local field = filled(12, 16, 1)
	for y = 0, 9 do
		field:set(6, y, 0)
	end
	local w = field:wave(2, 2)
	local p = w:gradient(10, 2, true)
	check(p[#p]:x() == 2 and p[#p]:y() == 2)
	quiet()
end
