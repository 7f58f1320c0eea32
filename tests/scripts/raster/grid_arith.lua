-- Grid arithmetic: the operators and the _i methods with grids and numbers, the operations with
-- one or two numbers, mask_value and muldivadd_i_int, their argument forms and reports.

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

local BinaryOp = "Kesh::lua_GridBinaryOp"

-- A grid of side n and bits whose cell i (row by row) is f(i) (at scale 100 for Float32: f gives
-- hundredths).
local function make(n, bits, f)
	local g = grid(n, bits)
	for i = 0, n * n - 1 do
		g:set(i % n, i // n, f(i))
	end
	return g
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

-- Two Int16 grids of side 64: the sums kept to 16 bits, the operands unchanged.
local g1 = make(64, 16, function(i) return (i * 977) % 65536 - 32768 end)
local g2 = make(64, 16, function(i) return (i * 131) % 40000 - 20000 end)
local c1, c2 = cells(g1), cells(g2)
local s = g1 + g2
quiet()
check(s:size() == 64 and s:packing() == 16)
for i, c in ipairs(cells(s)) do
	local e = (c1[i] + c2[i] + 32768) % 65536 - 32768
	check(c == e, i .. ": " .. c .. " for " .. e .. " from " .. c1[i] .. ", " .. c2[i])
end
check(same(cells(g1), c1) and same(cells(g2), c2))
-- Other sides: reported, nil; the in-place form returns its grid unchanged.
local small = grid(32, 16)
check(g1 + small == nil)
reported(BinaryOp, "g1->m_nSize == g2->m_nSize")
check(g1:add_i(small) == g1 and same(cells(g1), c1))
reported(BinaryOp, "g1->m_nSize == g2->m_nSize")
-- mul = div (0 and 0 too) is the plain sum; div 0 otherwise is refused; 3 / 2 scales.
check(same(cells(g1:__add(g2, 3, 3)), cells(s)) and same(cells(g1:__add(g2, 0, 0)), cells(s)))
quiet()
check(g1:__add(g2, 3, 0) == nil)
reported(BinaryOp, "div != 0")
local a, b = make(2, 16, function(i) return ({ 3, 7, -7, 100 })[i + 1] end), make(2, 16, function(i) return ({ 4, 2, 0, 200 })[i + 1] end)
check(same(cells(a:__add(b, 3, 2)), { 10, 13, -10, 450 }))
check(same(cells(a:__sub(b, 1, 2)), { 0, 2, -3, -50 }))
check(same(cells(a:__mul(b, 1, 2)), { 6, 7, 0, 10000 }))
check(same(cells(a:__div(b, 10, 1)), { 7, 35, 0, 5 })) -- 7 x 10 / 2; a zero divisor gives 0
quiet()
-- min and max have no scaled form, addneg no grid form at all.
check(g1:max(g2, 3, 2) == nil)
reported(BinaryOp, "!\"Invalid parameters!\"")
check(g1:min(g2, 3, 0) == nil)
reported(BinaryOp, "div != 0")
check(g1:min_i(g2, 2, 3) == g1)
reported(BinaryOp, "!\"Invalid parameters!\"")
check(g1:addneg(g2) == nil)
reported(BinaryOp, "!\"Invalid parameters!\"")
check(g1:addneg_i(g2, 1, 0) == g1)
reported(BinaryOp, "div != 0")
check(same(cells(g1), c1))
-- The plain forms of every operation.
check(same(cells(a:max(b)), { 4, 7, 0, 200 }) and same(cells(a:min(b)), { 3, 2, -7, 100 }))
check(same(cells(a - b), { -1, 5, -7, -100 }) and same(cells(a * b), { 12, 14, 0, 20000 }))
check(same(cells(a / b), { 0, 3, 0, 0 }))
local m = a:clone()
check(m:max_i(b) == m and same(cells(m), { 4, 7, 0, 200 }))
check(m:mul_i(b) == m and same(cells(m), { 16, 14, 0, 40000 - 65536 }))
check(m:div_i(b) == m and same(cells(m), { 4, 7, 0, -127 }))
check(m:sub_i(b) == m and same(cells(m), { 0, 5, 0, -327 }))
check(m:min_i(b) == m and same(cells(m), { 0, 2, 0, -327 }))
quiet()

-- Numbers: Float32 cells take value / scale, the other packings the value.
local f = make(2, 32, function(i) return i * 100 end) -- 0, 1, 2, 3
check(same(cells(f + 50), { 50, 150, 250, 350 }))
check(same(cells(f:__add(50, 10)), { 500, 600, 700, 800 }))
local i16 = make(2, 16, function(i) return i end)
check(same(cells(i16:__add(50, 10)), { 50, 51, 52, 53 }))
check(i16:__add(50, 0) == nil)
reported(BinaryOp, "scale > 0")
check(i16:__add(50, -3) == nil)
reported(BinaryOp, "scale > 0")
check(same(cells(i16 + 5), { 5, 6, 7, 8 }) and same(cells(f + 5), { 5, 105, 205, 305 }))
check(same(cells(i16 * 3), { 0, 3, 6, 9 }) and same(cells(f * 3), { 0, 3, 6, 9 }))
local i8 = make(2, 8, function(i) return ({ -7, 7, 5, 100 })[i + 1] end)
check(same(cells(i8 / 2), { -3, 3, 2, 50 }))
check(same(cells(i8:min(-300)), { -44, -44, -44, -44 }))
check(same(cells(i8:max(300)), { 44, 44, 44, 44 })) -- 300 wins and keeps its low 8 bits
check(same(cells(f:__div(3, 1), 1000000), { 0, 333333, 666667, 1000000 })) -- x (1 / 3)
-- The number first: argument 1 is no grid.
check(5 + i16 == nil)
reported(BinaryOp, "")
check(i16:add_i() == i16)
reported(BinaryOp, "")
check(i16:add_i("x") == i16)
reported(BinaryOp, "")
-- __lt is the minimum: the grid, which the comparison takes as true; with the number first it fails.
check(i16 < 5)
quiet()
check(not (5 < i16))
reported(BinaryOp, "")
-- UInt1 grids by numbers at 32 bits: add_i(-1) and sub_i(1) invert, addneg_i(0) keeps.
local bits = make(3, 1, function(i) return i % 3 == 0 and 1 or 0 end)
local bc = cells(bits)
local function inverted(t)
	local r = {}
	for i, v in ipairs(t) do r[i] = 1 - v end
	return r
end
check(bits:add_i(-1) == bits and same(cells(bits), inverted(bc)))
check(bits:sub_i(1) == bits and same(cells(bits), bc))
check(bits:addneg_i(0) == bits and same(cells(bits), bc))
check(same(cells(bits:addneg(1)), inverted(bc)) and all(bits:addneg(2), 1) and all(bits + 5, 1))
check(all(bits * 0, 0) and same(cells(bits * -5), bc) and all(bits / 2, 0))
quiet()
-- Zero divisors give 0 and the pass goes on; the Float32 cells follow the float rules.
local z = make(2, 16, function(i) return i - 1 end)
check(z:div_i(0) == z and all(z, 0))
check(all(i8 / 0, 0) and all(i8:muldiv(3, 0), 0))
local fz = make(2, 32, function(i) return i * 100 end):div_i(0)
check(fz:get(1, 0) == 2147483647) -- +inf saturates when read
quiet()

-- The operations with numbers, (grid [, p1 = 100 [, p2 = 100 [, scale = 100]]]).
local TwoParams = "Kesh::lua_GridTwoParamsOp"
local q8 = make(3, 8, function(i) return i * 30 - 100 end) -- the last, 140, holds -116
check(all(q8:clamp(), 100))
check(q8:clamp(-5, 5, 0) == nil)
reported(TwoParams, "scale")
check(q8:clamp_i(-5, 5, 0) == q8)
reported(TwoParams, "scale")
check(q8:clamp(-5, 5, -1) ~= nil)
quiet()
check(same(cells(q8:clamp(-50, 50)), { -50, -50, -40, -10, 20, 50, 50, 50, -50 }))
check(same(cells(q8:clamp(10, 0)), { 10, 10, 10, 10, 0, 0, 0, 0, 10 })) -- the lower bound first
check(same(cells(q8:band(-40, 50)), { 0, 0, 0, -10, 20, 50, 0, 0, 0 }))
check(same(cells(q8:mask(-40, 50)), { 0, 0, 0, 1, 1, 1, 0, 0, 0 }))
check(same(cells(q8:muldiv(3, 2)), { -150 + 256, -105, -60, -15, 30, 75, 120, 165 - 256, -174 + 256 }))
check(q8:clamp("x") == nil)
reported(TwoParams, "")
local fm = make(2, 32, function(i) return ({ 0, 25, 50, 75 })[i + 1] end)
check(same(cells(fm:mask(0, 50)), { 0, 100, 100, 0 }))
check(same(cells(fm:clamp(10, 60)), { 10, 25, 50, 60 }))
check(same(cells(fm:muldiv(1, 2)), { 0, 13, 25, 38 }))
check(same(cells(fm:replace(25, 99)), { 0, 99, 50, 75 }))
local r8 = make(2, 8, function(i) return ({ -1, 5, -1, 0 })[i + 1] end)
check(same(cells(r8:replace(-1, 7)), { 7, 5, 7, 0 }))
check(same(cells(r8:replace(255, 7)), cells(r8)))
check(r8:replace_i(5, 300) == r8 and same(cells(r8), { -1, 44, -1, 0 }))
quiet()

-- mask_value (grid, value [, scale]).
local MaskValue = "Kesh::lua_GridMaskValue"
local mv = make(2, 16, function(i) return ({ 3, 0, 3, -3 })[i + 1] end)
check(same(cells(mv:mask_value(3)), { 1, 0, 1, 0 }))
check(mv:mask_value() == nil)
reported(MaskValue, "")
check(mv:mask_value_i("x") == mv and same(cells(mv), { 3, 0, 3, -3 }))
reported(MaskValue, "")
check(mv:mask_value(3, 0) == nil)
reported(MaskValue, "scale > 0")
check(same(cells(fm:mask_value(50)), { 0, 0, 100, 0 }))
check(bits:mask_value_i(0) == bits and same(cells(bits), inverted(bc)))
quiet()

-- muldivadd_i_int: (mul x cell + add) / div in 64 bits, Float32 cells truncated first.
local MulDivAdd = "Kesh::lua_GridMulDivAddInt"
local md = make(2, 8, function(i) return 5 end)
check(md:muldivadd_i_int(3, 2, 1) == md and all(md, 8))
local mf = make(2, 32, function() return -270 end)
check(mf:muldivadd_i_int(3, 2, 1) == mf and all(mf, -2, 1))
local big = make(2, 16, function() return 30000 end)
check(big:muldivadd_i_int(100000, 100000) == big and all(big, 30000)) -- no 32-bit overflow on the way
check(big:muldivadd_i_int(1, 0) == big and all(big, 0))
check(md:muldivadd_i_int(3) == md)
reported(MulDivAdd, "")
quiet()
