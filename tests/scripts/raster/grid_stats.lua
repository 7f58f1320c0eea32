-- Grid statistics: minmax (with positions and masks), average, stddev, count, histogram, levels,
-- level and GetBinData, their argument forms, reports and neutral results, and the results that
-- left 32 bits or named cells that do not exist.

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

-- A grid of bits with the values in cell order (side from their count), set at the scale.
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
local function abs(v) return v < 0 and -v or v end
local function xy(p)
	local x, y = p:xy()
	return x, y
end

local MinMax, Average, StdDev = "Kesh::lua_GridMinMax", "Kesh::lua_GridAverage", "Kesh::lua_GridStandardDeviation"
local Count, Histogram = "Kesh::lua_GridCount", "Kesh::lua_GridHistogram"
local Levels, Level, BinData = "Kesh::lua_GridLevels", "Kesh::lua_GridLevel", "Kesh::lua_GridGetBinData"

-- ---- minmax ----------------------------------------------------------------------------------

-- Float32 extremes are truncated, get rounds.
local f = make(32, { 257, 1000, 1000, 1000 }, 1000)
local lo, hi = f:minmax()
check(lo == 25 and hi == 100, lo .. " " .. hi)
check(f:get(0, 0) == 26)
-- Positions: the first of two equal integer minima; a Float32 grid prefers lane 0.
local s = make(16, { 3, 1, 1, 5 })
local a, b, pmin, pmax = s:minmax(true)
check(a == 1 and b == 5, tostring(a) .. " " .. tostring(b) .. " " .. table.concat(TakeLuaErrors(), "|"))
local x, y = xy(pmin)
check(x == 1 and y == 0)
x, y = xy(pmax)
check(x == 1 and y == 1)
local v = {}
for i = 1, 16 do v[i] = 50 end
v[2], v[5] = 10, 10
a, b, pmin = make(32, v):minmax(true)
x, y = xy(pmin)
check(a == 10 and b == 50 and x == 0 and y == 1, x .. " " .. y)
quiet()
-- Argument and check failures.
check(s:minmax(5) == nil)
reported(MinMax, "")
check(grid(3, 32):minmax() == false)
reported(MinMax, "grid->m_packing != Tamb::Float32 || grid->m_nSize % 2 == 0")
check(grid(0, 16):minmax() == false)
reported(MinMax, "grid->m_nSize > 0")
check(s:minmax(grid(3, 8)) == false)
reported(MinMax, "!mask || mask->m_nSize == grid->m_nSize")
check(s:minmax(false, 0) == false)
reported(MinMax, "scale > 0")
-- Under a mask of each packing: only the cells it selects (a Float32 side needs above 2^-23).
for _, mb in ipairs({ 1, 8, 16, 32 }) do
	local m = make(mb, { 0, 1, 0, 1 }, 1)
	a, b = s:minmax(m)
	check(a == 1 and b == 5, mb)
	a, b, pmin, pmax = f:minmax(m, true)
	check(a == 100 and b == 100, mb)
end
quiet()
-- A mask that selects nothing: the integer start values, and for Float32 the largest floats
-- scaled, which saturate.
a, b = s:minmax(grid(2, 8))
check(a == 2147483647 and b == -2147483648)
a, b = f:minmax(grid(2, 32))
check(a == 2147483647 and b == -2147483648, a .. " " .. b)
quiet()

-- ---- average and stddev --------------------------------------------------------------------------

check(make(8, { 1, 2, 1, 2 }):average() == 2)
check(make(8, { -1, -2, -1, -2 }):average() == -2)
check(make(8, { 1, 2, 1, 2 }):average(50) == 2) -- 50 is the scale; integers do not use it
check(make(32, { 100, 200, 100, 200 }):average() == 150)
check(make(32, { 100, 200, 100, 200 }):average(1000) == 1500)
check(make(16, { 10, 20, 30, 40 }):average(make(1, { 1, 0, 1, 0 })) == 20)
check(make(16, { 10, 20, 30, 40 }):average(grid(2, 1)) == 0)
local dev, avg = make(16, { 0, 0, 2, 2 }):stddev()
check(dev == 1 and avg == 1)
dev, avg = make(32, { 0, 0, 200, 200 }):stddev()
check(dev == 100 and avg == 100)
dev, avg = make(16, { 0, 0, 2, 2 }):stddev(grid(2, 1))
check(dev == 0 and avg == 0)
-- A nearly uniform Float32 grid whose Q x C - S^2 rounds below 0 has no deviation.
local u = grid(64, 32)
u:add_i(1, 3)
dev = u:stddev()
check(dev == 0, dev)
quiet()
check(grid(0, 16):average() == 0)
reported(Average, "grid->m_nSize > 0")
check(s:stddev(grid(3, 1)) == 0)
reported(StdDev, "!mask || mask->m_nSize == grid->m_nSize")
check(s:average("x") == 0)
reported(Average, "")
-- Sums are 64-bit: a large positive Int16 grid averages positive.
local big = grid(300, 16)
big:add_i(32767)
check(big:average() == 32767)
dev, avg = big:stddev()
check(dev == 0 and avg == 32767)
quiet()

-- ---- count ---------------------------------------------------------------------------------------

local c = make(16, { 5, 10, 0, 7, 5, -3, 10, 11, 5 })
check(c:count(5) == 3)
check(c:count(0, 10) == 6)
check(c:count(10, 0) == 2)
local bits = make(1, { 1, 0, 1, 1 })
check(bits:count(1) == 3 and bits:count(0) == 1 and bits:count(2) == 0)
check(bits:count(0, 1) == 0)
reported(Count, "g->m_packing != Tamb::UInt1")
check(c:count(5, 6, 0) == 0)
reported(Count, "nScale > 0")
check(c:count() == 0)
reported(Count, "")
-- A Float32 cell set to 30 (0.3) meets neither 0.29999998 nor (0.29, 0.29999998], but (0.3, 0.31].
local t = make(32, { 30, 0, 0, 0 })
check(t:count(30) == 0 and t:count(29, 30) == 0 and t:count(30, 31) == 1)
quiet()

-- ---- histogram and levels --------------------------------------------------------------------------

local h = make(16, { 5, 7, 5, 9 })
local ht = h:histogram(2)
check(ht[5] == 2 and ht[7] == 1 and ht[9] == nil)
ht = h:histogram(-1)
check(ht[9] == 1)
ht = h:histogram(101, 5, 9) -- only 5 < value <= 9
check(ht[5] == nil and ht[7] == 1 and ht[9] == 1)
local half = make(32, { 50, 50, 50, 50 })
local bins, blo, bhi = half:histogram()
check(#bins == 101 and blo == 50 and bhi == 50)
for i = 1, 101 do check(bins[i] == 0) end
bins, blo, bhi = make(32, { 0, 100, 50, 100 }):histogram(3)
check(bins[1] == 1 and bins[2] == 1 and bins[3] == 2 and blo == 0 and bhi == 100)
-- Bins to the nearest integer, ties to even: 0.5 goes to bin 0, 1.5 to bin 2.
bins = make(32, { 0, 125, 375, 1000 }, 1000):histogram(5)
check(bins[1] == 2 and bins[2] == 0 and bins[3] == 1 and bins[4] == 0 and bins[5] == 1)
quiet()
check(make(8, { 1 }):histogram() == nil)
reported(Histogram, "g->m_packing == Tamb::Float32 || g->m_packing == Tamb::Int16")
check(grid(3, 32):histogram() == false)
reported(Histogram, "g->m_nSize % 2 == 0")
check(half:histogram(0) == false)
reported(Histogram, "nLevels > 0")

local n, lt = make(8, { -1, 3, 3, 3 }):levels(true)
check(n == 2 and lt[-1] == 1 and lt[3] == 3)
-- +0.0 and -0.0 are two values.
local z = grid(2, 32)
z:set(0, 0, 0)
z:set(1, 0, 100)
z:mul_i(-1) -- 0 x -0.01 is -0.0
z:set(0, 0, 0) -- +0.0 again
check(z:levels() == 3)
check(make(1, { 1 }):levels() == 0)
reported(Levels, "g->m_packing != Tamb::UInt1")
check(z:levels(1) == 0)
reported(Levels, "")

-- ---- level ---------------------------------------------------------------------------------------------

local lv = grid(10, 32)
for i = 0, 99 do lv:set(i % 10, i // 10, i * 100) end
local med = lv:level(50)
check(abs(med - 5000) <= 100, med)
local s16 = grid(10, 16)
for i = 0, 99 do s16:set(i % 10, i // 10, i) end
med = s16:level(50)
check(abs(med - 50) <= 1, med)
med = s16:level(50, 20, 40, 100)
check(abs(med - 30) <= 1, med)
check(make(8, { 1 }):level(50) == false)
reported(Level, "g->m_packing == Tamb::Int16 || g->m_packing == Tamb::Float32")
check(s16:level(50, 0) == false)
reported(Level, "scale > 0")
check(s16:level() == nil)
reported(Level, "")

-- ---- GetBinData --------------------------------------------------------------------------------------------

local bd = make(16, { 1, 2, 3, 4 })
check(bd:GetBinData(2) == "AwAAAAQAAAA=")
check(bd:GetBinData(2, 2, 10) == "HgAAACgAAAA=")
check(bd:GetBinData(0, 1) == "AQAAAA==")
-- Only cells that exist: a first below 0 starts at cell 0, past the end or a negative count is
-- no cell.
check(bd:GetBinData(-5, 1) == "AQAAAA==")
check(bd:GetBinData(9) == "" and bd:GetBinData(0, -1) == "" and bd:GetBinData(2147483647) == "")
check(make(32, { 150, 0, 0, 0 }):GetBinData(0, 1, 100) == "lgAAAA==") -- 1.5 x 100 = 150
check(bd:GetBinData("x") == nil)
reported(BinData, "")
quiet()
