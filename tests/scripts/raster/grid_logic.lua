-- Logic operations, paint, the inverted products, interpolation and perturbation: the methods'
-- results, checks, neutral results, and the second grids of another side.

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
local function make(bits, values, scale, side)
	if not side then
		side = 1
		while side * side < #values do side = side + 1 end
	end
	local g = grid(side, bits)
	for i, v in ipairs(values) do
		if scale then
			g:set((i - 1) % side, (i - 1) // side, v, scale)
		else
			g:set((i - 1) % side, (i - 1) // side, v)
		end
	end
	return g
end
local function is(g, expected, scale)
	local n = g:size()
	for i = 1, #expected do
		local c
		if scale then c = g:get((i - 1) % n, (i - 1) // n, scale) else c = g:get((i - 1) % n, (i - 1) // n) end
		if c ~= expected[i] then
			return false, "cell " .. i .. ": " .. tostring(c) .. " for " .. tostring(expected[i])
		end
	end
	return true
end
-- Float32 grids of exact patterns, and their cells as floats.
local function floats(values)
	local side = 1
	while side * side < #values do side = side + 1 end
	local t = {}
	for i = 1, side * side do t[i] = string.pack("<f", values[i] or 0.0) end
	return SetGridData(3, side, table.concat(t))
end
local function float(g, i)
	local _, _, data = GetGridData(g)
	return (string.unpack("<f", data, 4 * (i - 1) + 1))
end
local inf = 1.0 / 0.0

local UnaryLogic, BinaryLogic, Paint = "Kesh::lua_GridUnaryLogic", "Kesh::lua_GridBinaryLogic", "Kesh::lua_GridPaint"
local Exclude, Interpolate, Perturb = "Kesh::lua_GridExclude", "Kesh::lua_GridInterpolate", "Kesh::lua_GridPerturb"
local Sides = "grid1->m_nSize == grid2->m_nSize"

-- ---- logic -------------------------------------------------------------------------------------

local z = floats({ 0.0, -0.0, 3.0, 0.0 / 0.0 })
local n = z:lnot()
check(float(n, 1) == 1.0 and float(n, 2) == 0.0 and float(n, 3) == 0.0 and float(n, 4) == 0.0)
check(is(make(16, { 0, -7, 5, 0 }):lnot(), { 1, 0, 0, 1 }))
local b = make(1, { 1, 0, 0, 1, 1 }, nil, 3)
check(b:lnot_i() == b and is(b, { 0, 1, 1, 0, 0, 1, 1, 1, 1 }))
check(is(make(8, { 3, 0 }):land(make(8, { -2, 5 })), { 1, 0 }))
check(is(make(8, { 0, 7 }):lor(make(8, { 0, 0 })), { 0, 1 }))
check(is(make(8, { 5, 3 }):lxor(make(8, { 3, 1 })), { 6, 2 }))
check(is(make(1, { 1, 1 }):lxor(make(8, { 1, 2 })), { 0, 1 }))
local two = floats({ 2.0, 1.0, 1.0, 0.0 })
local one = floats({ 1.0, 1.0, 0.0, 0.0 })
local r = two:land(one)
check(float(r, 1) == 0.0 and float(r, 2) == 1.0 and float(r, 3) == 0.0)
r = two:lor(one)
check(float(r, 1) == inf and float(r, 2) == 1.0 and float(r, 3) == 1.0 and float(r, 4) == 0.0)
r = two:lxor(one)
check(float(r, 2) == 0.0 and float(r, 3) == 1.0)
-- 2.0 with a set bit; a set bit with -2.0 (the pattern of -inf, not above 0).
check(float(floats({ 2.0 }):lor(make(1, { 1 })), 1) == inf)
check(is(make(1, { 1 }):lor(floats({ -2.0 })), { 0 }))
check(is(make(8, { 3, 3 }):land(floats({ 1.0, 0.0, 0.0, 0.0 })), { 0, 0 }))
check(is(make(1, { 1, 1, 1, 0 }):land(floats({ 1.0, 0.5, 2.0, 1.0 })), { 1, 1, 0, 0 }))
local w = make(16, { 7, 0, 0, 4 })
check(w:lor_i(make(8, { 0, 0, -3, 0 })) == w and is(w, { 1, 0, 1, 1 }))
check(w:land_i(make(16, { -2, 0, 5, 0 })) == w and is(w, { 1, 0, 1, 0 }))
check(w:lxor_i(make(1, { 1, 1, 0, 0 })) == w and is(w, { 0, 1, 1, 0 }))
quiet()
check(make(8, { 1 }):land(grid(2, 8)) == nil)
reported(BinaryLogic, Sides)
check(w:lxor_i(grid(3, 8)) == w and is(w, { 0, 1, 1, 0 }))
reported(BinaryLogic, Sides)
check(w:lnot(w) == nil)
reported(UnaryLogic, "")
check(w:lor(w, w) == nil)
reported(BinaryLogic, "")

-- ---- paint ---------------------------------------------------------------------------------------

check(is(grid(2, 8):paint(300), { 44, 44, 44, 44 }))
check(is(grid(2, 32):paint(50), { 50, 50, 50, 50 }, 100))
check(is(grid(2, 1):paint(-5), { 1, 1, 1, 1 }))
check(is(make(8, { 1, 2 }):paint(make(8, { 0, -3 }), 9), { 1, 9 }))
check(is(make(16, { 1, 2 }):paint(make(8, { 1, 1 }), 7), { 7, 7 }))
check(is(make(16, { 1, 2 }):paint(floats({ 1.0, 1.0, 0.0, 0.0 }), 7), { 0, 0 }))
check(is(make(8, { 1, 2 }):paint(floats({ 1.0, 0.0, 0.0, 0.0 }), 5), { 0, 2 }))
check(is(make(1, { 0, 0 }):paint(make(8, { 1, 1 }), -5), { 1, 1 }))
check(is(make(1, { 1, 0 }):paint(floats({ 1.0, 0.0, 0.0, 0.0 }), -5), { 0, 0 }))
-- Through a Float32 mask an integer grid changes only where the mask selects: the cells the
-- float conversion cannot carry (Int8 -128, Int16 -32768) stay as they were.
for _, c in ipairs({
	{ 8, { -128, -128, -128, -128 }, { 0.0, 1.0, -0.0, 0.0 / 0.0 }, 300, { -128, 3, -128, 3 } },
	{ 16, { -32768, -32768, -32768, 9 }, { 0.0, 1.0, -0.0, 0.0 / 0.0 }, 300, { -32768, 3, -32768, 3 } },
	{ 8, { -128, 127, -128, 0 }, { 1.0, 0.0, 0.0, 1.0 }, -20000, { -127, 127, -128, -127 } },
	{ 16, { 32767, -32768, 1, 2 }, { 0.0, 0.0, 1.0, 0.0 }, 5000000, { 32767, -32768, 32767, 2 } },
}) do
	local bits, cells, mask, value, expected = table.unpack(c)
	check(is(make(bits, cells):paint(floats(mask), value), expected), bits .. " paint " .. value)
	local g = make(bits, cells)
	check(g:paint_i(floats(mask), value) == g and is(g, expected), bits .. " paint_i " .. value)
end
local f = make(32, { 10, 20, 30, 40 }, 1)
local m = floats({ -0.0, 0.0 / 0.0, 0.0, 1.0 })
check(is(f:paint(m, 7, 1), { 10, 7, 30, 7 }, 1))
check(f:paint_i(25) == f and is(f, { 25, 25, 25, 25 }, 100))
w = make(8, { 1, 2, 3, 4 })
check(w:paint_i(make(1, { 0, 1, 0, 1 }), 0) == w and is(w, { 1, 0, 3, 0 }))
quiet()
check(grid(2, 8):paint(5, 0) == nil)
reported(Paint, "scale > 0")
-- A mask of another side is refused, not read past its cells.
check(grid(9, 16):paint(grid(8, 16), 5) == nil)
reported(Paint, Sides)
check(w:paint_i(grid(1, 32), 5) == w and is(w, { 1, 0, 3, 0 }))
reported(Paint, Sides)
check(w:paint() == nil and w:paint_i(w) == w)
TakeLuaErrors()

-- ---- inverted products -----------------------------------------------------------------------------

check(is(make(8, { 0, 10 }):invmul(make(8, { 2, 3 })), { 20, 0 }))
check(is(make(8, { 4, 4, 4, 4 }):mulinv(make(8, { 1, 3, 1, 3 })), { 12, 4, 12, 4 }))
check(is(make(16, { 10, 10, 10, 10 }):mulinv(make(16, { 0, 100, 30, 50 })), { 1000, 0, 700, 500 }))
check(is(make(8, { -100, 100 }):invmul(make(8, { 2, 2 })), { -56, 56 }))
check(is(make(16, { 10, 21, 30, 30 }):invmul(make(16, { 1, 1, 1, 1 }), 1, 2), { 15, 9, 5, 5 }))
check(is(make(16, { -5, 0, 10, 10 }):invmul(make(16, { 2, 3, 4, 0 }), 3, 2), { 30, 22, -30, 0 }))
check(is(make(1, { 0, 1, 1, 0 }):invmul(make(1, { 1, 1, 0, 1 })), { 1, 0, 0, 1 }))
check(is(make(32, { 10, 20, 30, 40 }, 1):mulinv(make(32, { 0, 10, 0, 10 }, 1)), { 100, 0, 300, 0 }, 1))
w = make(16, { 3, -4, 7, 7 })
check(w:mulinv_i(make(16, { 1, 5, 9, 9 })) == w and is(w, { 27, -20, 7, 7 }))
check(w:invmul_i(w, 5, 5) == w)
quiet()
check(make(8, { 4, 4, 4, 4 }):mulinv(make(8, { 1, 3, 1, 3 }), 1, 0) == nil)
reported(Exclude, "div != 0")
check(grid(3, 32):invmul(grid(3, 32)) == nil)
reported(Exclude, "grid1->m_packing != Tamb::Float32 || grid1->m_nSize % 2 == 0")
check(grid(2, 8):invmul(grid(3, 8)) == nil)
reported(Exclude, Sides)
check(w:mulinv_i(grid(2, 8)) == w)
reported(Exclude, "grid1->m_packing == grid2->m_packing")

-- ---- interpolation ---------------------------------------------------------------------------------

local t = make(16, { 100, 100, 10, 100 })
check(is(make(16, { 0, 0, 0, 0 }):interpolate(t, 50), { 50, 50, 5, 50 }))
check(is(make(16, { 0, 0, 0, 0 }):interpolate(t, 50, 60), { 60, 60, 10, 60 }))
check(is(make(16, { 0, 0, 0, 0 }):interpolate(t, 50, 20), { 50, 50, 10, 50 }))
check(is(make(16, { 0, 0, 0, 0 }):interpolate(t, 150), { 100, 100, 10, 100 }))
check(is(make(16, { 0, 0, 0, 0 }):interpolate(t, -5), { 0, 0, 0, 0 }))
w = make(16, { 0, 0, 0, 0 })
local steps = { 50, 75, 87, 93, 96, 98, 99, 99 }
for _, v in ipairs(steps) do
	check(w:interpolate_i(t, 50) == w and w:get(0, 0) == v)
end
w:interpolate_i(t, 50, 1)
check(w:get(0, 0) == 100)
check(is(make(8, { 0 }):interpolate(floats({ -3.7 }), 100), { -3 }))
local fl = make(32, { 0, 0, 0, 0 })
local ft = make(32, { 1, 1, 1, 1 }, 1)
for _ = 1, 40 do fl:interpolate_i(ft, 10) end
check(float(fl, 1) < 1.0)
for _ = 1, 200 do fl:interpolate_i(ft, 10, 1, 100) end
check(float(fl, 1) == 1.0)
quiet()
-- A target of another side is refused, not read past its cells.
check(grid(9, 16):interpolate(grid(8, 16), 50) == nil)
reported(Interpolate, Sides)
check(w:interpolate_i(grid(1, 1), 50) == w and w:get(0, 0) == 100)
reported(Interpolate, Sides)
check(w:interpolate(t) == nil)
reported(Interpolate, "")

-- ---- perturbation ------------------------------------------------------------------------------------

local src = grid(8, 32)
for y = 0, 7 do for x = 0, 7 do src:set(x, y, y * 8 + x, 1) end end
local half = grid(8, 32):paint(50)
local zero = grid(8, 32)
local full = grid(8, 32):paint(100)
for _, mode in ipairs({ "clamp", "smooth", "mirror" }) do
	local p = src:perturb(half, half, 250, mode)
	for i = 0, 63 do check(p:get(i % 8, i // 8, 1) == i) end
end
-- Mirror, A = 2: column 0 reads 2, column 1 reads 1; with offsets 1, column 7 reads 5, 6 reads 6.
local p = src:perturb(zero, half, 250)
check(p:get(0, 3, 1) == 26 and p:get(1, 3, 1) == 25)
p = src:perturb(full, half, 250, "anything")
check(p:get(7, 0, 1) == 5 and p:get(6, 0, 1) == 6)
local pc = src:perturb(zero, half, 250, "CLAMP")
check(pc:get(0, 0, 1) == 0 and pc:get(1, 0, 1) == 0 and pc:get(5, 0, 1) == 3)
-- Offsets and amounts outside the rules' ranges stay inside the grid.
local wild = grid(8, 32):paint(-300)
local far = grid(8, 32):paint(700)
for _, mode in ipairs({ "clamp", "smooth", "mirror" }) do
	for _, amount in ipairs({ -1000, 2000, 250 }) do
		for _, o in ipairs({ wild, far }) do
			local q = src:perturb(o, far, amount, mode)
			for i = 0, 63 do
				local v = q:get(i % 8, i // 8, 1)
				check(v >= 0 and v <= 63)
			end
		end
	end
end
local copy = src:perturb(zero, zero, 0)
check(copy ~= src and is(copy, { 0, 1, 2, 3 }, 1))
w = src:clone()
check(w:perturb_i(zero, zero, 0) == w and is(w, { 0, 1, 2, 3 }, 1))
check(w:perturb_i(zero, half, 250, "clamp") == w and w:get(0, 0, 1) == 0 and w:get(5, 0, 1) == 3)
quiet()
check(src:perturb(grid(4, 32), half, 5) == nil)
reported(Perturb, "gSrc->m_nSize == gPerturbX->m_nSize")
check(src:perturb(half, grid(4, 32), 5) == nil)
reported(Perturb, "gSrc->m_nSize == gPerturbY->m_nSize")
check(grid(8, 16):perturb(half, half, 5) == nil)
reported(Perturb, "gSrc->m_packing == Tamb::Float32")
check(src:perturb(grid(8, 16), half, 5) == nil)
reported(Perturb, "gPerturbX->m_packing == Tamb::Float32")
check(src:perturb(half, grid(8, 8), 5) == nil)
reported(Perturb, "gPerturbY->m_packing == Tamb::Float32")
check(w:perturb_i(half, half, 5, "clamp", 0) == w)
reported(Perturb, "nScale > 0")
check(src:perturb(half, half, 5, 7) == nil)
reported(Perturb, "")
