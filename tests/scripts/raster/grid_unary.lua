-- The cell-by-cell functions of one grid: abs, negate and unary minus, oneminus, invert, pow,
-- sqrt, sin, atan, reciproc, round, normalize (with masks), muladd_i and addmul_i; their
-- argument forms, checks and neutral results.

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
-- The first k cells (all when k is nil) at the scale.
local function cells(g, k, scale)
	local t, n = {}, g:size()
	for i = 0, (k or n * n) - 1 do
		if scale then
			t[#t + 1] = g:get(i % n, i // n, scale)
		else
			t[#t + 1] = g:get(i % n, i // n)
		end
	end
	return t
end
local function is(g, expected, scale)
	local c = cells(g, #expected, scale)
	for i = 1, #expected do
		if c[i] ~= expected[i] then
			return false, "cell " .. i .. ": " .. tostring(c[i]) .. " for " .. tostring(expected[i])
		end
	end
	return true
end
local function equals(a, b)
	if a:size() ~= b:size() or a:packing() ~= b:packing() then return false end
	local ca, cb = cells(a, nil, 1000), cells(b, nil, 1000)
	for i = 1, #ca do
		if ca[i] ~= cb[i] then return false end
	end
	return true
end
local function abs(v) return v < 0 and -v or v end

local UnaryOp, Invert, Power = "Kesh::lua_GridUnaryOp", "Kesh::lua_GridInvert", "Kesh::lua_GridPower"
local Sqrt, Sin, Atan = "Kesh::lua_GridSqrt", "Kesh::lua_GridSin", "Kesh::lua_GridAtan"
local Reciproc, Round, Normalize = "Kesh::lua_GridReciproc", "Kesh::lua_GridRound", "Kesh::lua_GridNormalize"
local MulAdd, AddScaled = "Kesh::lua_GridMulAdd", "Kesh::lua_GridAddScaled"

-- ---- abs, negate, oneminus, invert -------------------------------------------------------------

local s = make(16, { -5, 0, -32768, 7 })
check(is(s:abs(), { 5, 0, -32768, 7 }))
check(is(s, { -5, 0, -32768, 7 })) -- the argument is unchanged
check(is(-s, { 5, 0, -32768, -7 }))
check(is(s:negate(), { 5, 0, -32768, -7 }))
check(is(make(8, { -128, -127, 5, 0 }):abs(), { -128, 127, 5, 0 }))
check(is(make(8, { -128, 5, 0, 1 }):negate(), { -128, -5, 0, -1 }))
local f = make(32, { -150, 25, 0, 300 })
check(is(f:abs(), { 150, 25, 0, 300 }))
check(is(-f, { 150, -25, 0, -300 }))
local bits = make(1, { 1, 0, 1, 1 })
check(equals(-bits, bits) and equals(bits:abs(), bits))
local w = s:clone()
check(w:abs_i() == w and is(w, { 5, 0, -32768, 7 }))
check(w:negate_i() == w and is(w, { -5, 0, -32768, -7 }))
quiet()
check(s:negate(2) == nil)
reported(UnaryOp, "")
check(w:abs_i(1) == w)
reported(UnaryOp, "")

check(is(make(32, { 25, 100, 0, -50 }):oneminus(), { 75, 0, 100, 150 }))
check(is(make(16, { 3, 1, 0, -32768 }):oneminus(), { -2, 0, 1, -32767 }))
check(is(make(8, { -128, 1, 0, 127 }):oneminus(), { -127, 0, 1, -126 }))
check(is(bits:oneminus(), { 0, 1, 0, 0 }))
w = make(8, { 2, 5, 9, 5 })
check(w:oneminus_i() == w and is(w, { -1, -4, -8, -4 }))

check(is(make(8, { 2, 5, 9, 5 }):invert(), { 9, 6, 2, 6 }))
check(is(make(8, { -10, 50, 0, 20 }):invert(), { 50, -10, 40, 20 }))
check(is(make(8, { -128, 127, 0, 1 }):invert(), { 127, -128, -1, -2 }))
check(is(make(16, { -32768, 32767, 0, 1 }):invert(), { 32767, -32768, -1, -2 }))
check(is(make(1, { 1, 1, 1, 1 }):invert(), { 1, 1, 1, 1 }))
check(is(make(1, { 0, 0, 0, 0 }):invert(), { 0, 0, 0, 0 }))
check(is(make(1, { 1, 0, 0, 1 }):invert(), { 0, 1, 1, 0 }))
check(is(make(32, { 10, 30, 20, 15 }):invert(), { 30, 10, 20, 25 }))
w = make(16, { 0, 30, 100, 70 })
check(w:invert_i() == w and is(w, { 100, 70, 0, 30 }))
quiet()
check(grid(3, 32):invert() == nil)
reported(Invert, "grid->m_packing != Tamb::Float32 || grid->m_nSize % 2 == 0")
w = grid(3, 32)
check(w:invert_i() == w)
reported(Invert, "grid->m_packing != Tamb::Float32 || grid->m_nSize % 2 == 0")

-- ---- pow -------------------------------------------------------------------------------------

local ones = make(1, { 0, 0, 0, 0, 1, 0, 0, 0, 0 }):pow(0)
check(ones:count(1) == 9)
check(is(make(8, { 6, 0, -1, 3 }):pow(3), { -40, 0, -1, 27 }))
check(is(make(8, { 3, 2, -2, 15 }):pow(5), { -13, 32, -32, 79 }))
check(is(make(16, { -2, 2, 3, 10 }):pow(15), { -32768, -32768, -3477, -32768 }))
check(is(make(16, { 2, 3, 10, -1 }):pow(16), { 0, -10431, 0, 1 }))
check(is(make(16, { 3, 10, -1, 0 }):pow(11), { -19461, -6144, -1, 0 }))
check(is(make(16, { 10, 3, -2, 1 }):pow(5), { -31072, 243, -32, 1 }))
check(is(make(8, { 15, -128, 12, 3 }):pow(2), { -31, 0, -112, 9 }))
check(is(make(16, { 300, -300, 181, 2 }):pow(2), { 24464, 24464, 32761, 4 }))
check(is(make(16, { 0, 5, -7, 1 }):pow(0), { 1, 1, 1, 1 }))
check(is(make(32, { 900, 400, 0, -100 }):pow(1, 2), { 300, 200, 0, 0 })) -- NaN reads back as 0
check(make(32, { 900, -100, 0, 0 }):pow(1, 2):level(50) ~= nil)
check(is(make(32, { 200, 50, -100, 0 }):pow(3), { 800, 13, -100, 0 }))
check(is(make(32, { 400, 100, 0, 0 }):pow(-1), { 25, 100, 0, 0 }) == false) -- 1 / 0 is infinite
check(equals(make(1, { 1, 0, 1, 0 }):pow(3), make(1, { 1, 0, 1, 0 })))
w = make(16, { 3, 4, 5, 6 })
check(equals(w:pow(1), w))
check(w:pow_i(1) == w and is(w, { 3, 4, 5, 6 }))
check(w:pow_i(2) == w and is(w, { 9, 16, 25, 36 }))
check(w:pow_i(0) == w and is(w, { 1, 1, 1, 1 }))
quiet()
check(make(16, { 9 }):pow(1, 2) == nil)
reported(Power, "grid->m_packing == Tamb::Float32")
check(w:pow_i(-1) == w)
reported(Power, "grid->m_packing == Tamb::Float32")
check(w:pow(2, 0) == nil)
reported(Power, "scale > 0")
check(w:pow() == nil)
reported(Power, "")
local fw = make(32, { 900, 1600, 2500, 100 })
check(fw:pow_i(1, 2) == fw and is(fw, { 300, 400, 500, 100 }))
quiet()

-- ---- sqrt, sin, atan ---------------------------------------------------------------------------------

check(is(make(16, { 17, 0, -5, 32767 }):sqrt(), { 4, 0, -1, 181 }))
check(is(make(32, { 400, 225, 0, 100 }):sqrt(false), { 200, 150, 0, 100 }))
w = make(16, { 16, 81, 2, 1 })
check(w:sqrt_i() == w and is(w, { 4, 9, 1, 1 }))
quiet()
check(grid(5, 32):sqrt() == nil)
reported(Sqrt, "gSrc->m_packing != Tamb::Float32 || gSrc->m_nSize % 2 == 0")
check(grid(2, 8):sqrt() == nil)
reported(Sqrt, "gSrc->m_packing == Tamb::Float32 || gSrc->m_packing == Tamb::Int16")
check(grid(2, 16):sqrt(5) == nil)
reported(Sqrt, "")

-- Integer sine: c x Sin(x x 5400 / d) / 4096, x / d quarter turns.
check(is(make(16, { 0, 100, 200, -100 }):sin(), { 0, 100, 0, -100 }))
check(is(make(16, { 50, 100 }):sin(100, 1000), { 707, 1000 }))
check(is(make(8, { 0, 1, 2, 3 }):sin(1, 100), { 0, 100, 0, -100 }))
check(is(make(8, { 0, 7, -3, 100 }):sin(0, 100), { 0, 0, 0, 0 })) -- a divisor of 0 divides to 0
check(is(make(16, { 0, 7, -3, 100 }):sin(0, 100), { 0, 0, 0, 0 }))
-- Float32: the angle x x c x pi / (2 d); the fast polynomial near pi / 2 and the series past it.
local fs = make(32, { 100, 0, -100, 50 })
check(is(fs:sin(100, 100, false), { 100, 0, -100, 71 }))
local fst = fs:sin()
check(abs(fst:get(0, 0, 10000) - 10000) <= 5 and abs(fst:get(1, 1, 10000) - 7071) <= 2)
check(is(make(32, { 300, 400 }):sin(100, 100, false), { -100, 0 }))
quiet()
check(grid(2, 1):sin() == nil)
reported(Sin, "gSrc->m_packing == Tamb::Float32 || gSrc->m_packing == Tamb::Int16 || gSrc->m_packing == Tamb::Int8")
check(grid(2, 8):sin(100, 128) == nil)
reported(Sin, "FitsInBits<8>(nScale)")
check(grid(2, 16):sin(100, 32768) == nil)
reported(Sin, "FitsInBits<16>(nScale)")
check(grid(2, 16):sin(100, 0) == nil)
reported(Sin, "nScale > 0")
check(grid(2, 16):sin(100, 100, 1) == nil)
reported(Sin, "")

local one = make(32, { 100, -100, 0, 1000000 })
check(one:atan():get(0, 0, 100000) == 78756)
check(abs(one:atan(false):get(0, 0, 10000000) - 7853982) <= 1)
check(abs(one:atan(false):get(1, 0, 10000000) + 7853982) <= 1)
check(abs(one:atan(false, true):get(0, 0, 10000) - 450000) <= 1)
check(abs(one:atan(false):get(1, 1, 10000000) - 15706963) <= 2)
check(one:atan(false):get(0, 1) == 0)
w = one:clone()
check(w:atan_i(false) == w and abs(w:get(0, 0, 10000000) - 7853982) <= 1)
quiet()
check(grid(2, 16):atan() == nil)
reported(Atan, "gSrc->m_packing == Tamb::Float32")
check(one:atan(nil) == nil)
reported(Atan, "")

-- ---- reciproc, round -----------------------------------------------------------------------------------

check(is(make(16, { 3, -7, 0, 1 }):reciproc(), { 33, -14, 0, 100 }))
check(is(make(16, { 3, -7, 0, 1 }):reciproc(1000, 1), { 333, -142, 0, 1000 }))
local rf = make(32, { 400, 25, -50, 300 })
check(is(rf:reciproc(100, 100, false), { 25, 400, -200, 33 }))
check(is(rf:reciproc(200, 100, false), { 50, 800, -400, 67 }))
-- The fast estimate stays within 1.5 x 2^-12 of 1 / x.
local est = rf:reciproc()
for i, x in ipairs({ 4, 0.25, -0.5, 3 }) do
	local e = est:get((i - 1) % 2, (i - 1) // 2, 100000000) * 1e-8
	check(abs(e * x - 1) <= 1.5 / 4096, i .. " " .. e)
end
quiet()
check(grid(3, 32):reciproc() == nil)
reported(Reciproc, "gSrc->m_packing != Tamb::Float32 || gSrc->m_nSize % 2 == 0")
check(grid(2, 8):reciproc() == nil)
reported(Reciproc, "gSrc->m_packing == Tamb::Float32 || gSrc->m_packing == Tamb::Int16")

check(is(make(32, { 250, 350, -250, 260 }):round(), { 200, 400, -200, 300 }))
check(is(make(32, { 125, 135, -125, 1 }):round(10), { 120, 140, -120, 0 }))
w = make(32, { 49, 51 })
check(w:round_i() == w and is(w, { 0, 100 }))
quiet()
check(grid(2, 32):round(0) == nil)
reported(Round, "precision > 0")
check(grid(2, 16):round() == nil)
reported(Round, "gSrc->m_packing == Tamb::Float32")

-- ---- normalize ------------------------------------------------------------------------------------------

local n16 = make(16, { 10, 20, 30, 20 })
local r, lo, hi = n16:normalize()
check(is(r, { 0, 50, 100, 50 }) and lo == 10 and hi == 30)
r = make(16, { 0, 1, 2, 3 }):normalize(0, 10)
check(is(r, { 0, 3, 6, 10 }))
r = make(16, { 0, 1, 2, 3 }):normalize(-10, 0)
check(is(r, { -10, -6, -3, 0 }))
r = make(16, { 0, 100, 57, 0 }):normalize(0, 10)
check(is(r, { 0, 10, 5, 0 }))
r = make(16, { 0, 100, 57, 0 }):normalize(make(32, { 100, 100, 100, 100 }), 0, 10)
check(is(r, { 0, 10, 6, 0 })) -- mapped in floats and rounded under a Float32 mask
r = make(8, { 0, 100, 50, 0 }):normalize(0, 200)
check(is(r, { 0, -56, 100, 0 }))
-- A mask cell of -1 counts toward the range but keeps its cell.
r, lo, hi = make(16, { 0, 3, 9, 0 }):normalize(make(8, { 1, 1, -1, 0 }), 0, 90)
check(is(r, { 0, 30, 9, 0 }) and lo == 0 and hi == 9)
-- Bits: kept, inverted, all set.
local b2 = make(1, { 1, 0, 0, 1 })
check(is(b2:normalize(0, 5), { 1, 0, 0, 1 }) and is(b2:normalize(5, 0), { 0, 1, 1, 0 }) and is(b2:normalize(3, 5), { 1, 1, 1, 1 }))
local uni = make(8, { 4, 4, 4, 4 })
r, lo, hi = uni:normalize()
check(equals(r, uni) and r ~= uni and lo == 4 and hi == 4)
local nf = make(32, { 0, 100, 200, 100 })
r, lo, hi = nf:normalize(0, 100, 100)
check(is(r, { 0, 50, 100, 50 }) and lo == 0 and hi == 200)
check(nf:normalize_i(0, 10, 10) == nf and is(nf, { 0, 50, 100, 50 }))
quiet()
check(grid(3, 32):normalize() == nil)
reported(Normalize, "grid->m_packing != Tamb::Float32 || grid->m_nSize % 2 == 0")
check(n16:normalize(grid(3, 1)) == nil)
reported(Normalize, "!mask || mask->m_nSize == grid->m_nSize")
check(n16:normalize(5, 5) == nil)
reported(Normalize, "new_min != new_max")
check(nf:normalize(0, 100, 0) == nil)
reported(Normalize, "scale")
check(select("#", n16:normalize_i(5, 5)) == 1)
reported(Normalize, "new_min != new_max")
check(n16:normalize("x") == nil)
reported(Normalize, "")

-- ---- muladd_i, addmul_i -------------------------------------------------------------------------------------

w = make(8, { 100, 0, -1, 3 })
check(w:muladd_i(2, 1) == w and is(w, { -55, 1, -1, 7 }))
local mf = make(32, { 100, 0, 50, 200 })
check(mf:muladd_i(2, 1) == mf and is(mf, { 3, 1, 2, 5 }))
check(mf:muladd_i(1, 0, 0) == mf)
reported(MulAdd, "scale > 0")
check(mf:muladd_i(1) == mf)
reported(MulAdd, "")

local acc, other = make(16, { 1, 2, 3, 4 }), make(16, { 1, 10, -1, 0 })
check(acc:addmul_i(other, 5, 1000) == acc and is(acc, { 51, 502, -47, 4 }))
local accf = make(32, { 100, 200, 300, 400 })
check(accf:addmul_i(make(32, { 10000, 0, 20000, 0 }), 5, 1000) == accf and is(accf, { 150, 200, 400, 400 }))
check(acc:addmul_i(grid(3, 16), 5) == acc)
reported(AddScaled, "grid1->m_nSize == grid2->m_nSize")
quiet()
