-- Cell encodings (index, zigzag, neighbor_diff and their in-place forms), grid images
-- (GridsFromImage, GridsToTarga, GridRectMask) and the mark grids: argument forms, checks,
-- reports and the mended faults.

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
local function pack(...) return { n = select("#", ...), ... } end
local function cells(g, scale)
	local t, n = {}, g:size()
	for i = 0, n * n - 1 do t[#t + 1] = g:get(i % n, i // n, scale or 1) end
	return table.concat(t, ",")
end
local function fromList(bits, list, scale)
	local n = 1
	while n * n < #list do n = n + 1 end
	local g = grid(n, bits)
	for i, v in ipairs(list) do g:set((i - 1) % n, (i - 1) // n, v, scale or 1) end
	return g
end

local Index, ZigZag, Diff = "Kesh::lua_index", "Kesh::lua_zigzag", "Kesh::lua_neighbor_diff"
local FromImage, ToTarga, RectMask = "Kesh::lua_GridsFromImage", "Kesh::lua_GridsToTarga", "Kesh::lua_GridRectMask"

-- ---- index -------------------------------------------------------------------------------------

local g = fromList(8, { 7, 7, -3, 7, 0, 0, 0, 0, 0 })
local palette = {}
local e = g:index(true, palette)
check(cells(e) == "0,0,1,0,2,2,2,2,2" and cells(g) == "7,7,-3,7,0,0,0,0,0")
check(#palette == 3 and palette[1] == 7 and palette[2] == -3 and palette[3] == 0)
check(cells(e:index(false, palette)) == cells(g))
local ip = g:clone()
check(ip:index_i(true, {}) == ip and cells(ip) == "0,0,1,0,2,2,2,2,2")
local d = fromList(16, { 0, 1, 5, 0 })
check(cells(d:index(false, { 10, 20 })) == "10,20,5,0")
local f = grid(2, 32)
f:set(0, 0, 150)
palette = {}
f:index(true, palette)
check(palette[1] == 1069547520 and palette[2] == 0)
-- Palette numbers outside the cell type are narrowed to it, as a cell stores them.
for _, c in ipairs({
	{ 16, { 10, 40000 }, "10,-25536,5,0" },
	{ 16, { -32769, 65536 + 7 }, "32767,7,5,0" },
	{ 8, { 200, -129 }, "-56,127,5,0" },
	{ 8, { 2 ^ 40 + 1, 255.5 }, "1,-1,5,0" },
}) do
	local bits, list, expected = table.unpack(c)
	local src = fromList(bits, { 0, 1, 5, 0 })
	check(cells(src:index(false, list)) == expected, bits .. ": " .. cells(src:index(false, list)))
	check(src:index_i(false, list) == src and cells(src) == expected)
end
-- A table with a string entry leaves the grid.
check(cells(d:index(false, { 10, "x" })) == "0,1,5,0")
quiet()
check(g:index(5, {}) == nil)
reported(Index, "")
check(g:index(true) == nil)
reported(Index, "")
check(g:index_i(true, 3) == g)
reported(Index, "")
check(grid(2, 1):index(true, {}) == nil)
reported(Index, "gSrc->m_packing != Tamb::UInt1")

-- ---- zigzag ------------------------------------------------------------------------------------

local z = fromList(8, { 0, -1, 1, -2, 63, -64, 0, 0, 0 })
local ze = z:zigzag(true)
check(cells(ze) == "0,1,2,3,126,127,0,0,0")
check(cells(ze:zigzag(false)) == cells(z))
check(cells(fromList(16, { -32768, 32767, -1, 5 }):zigzag(true)) == "-1,-2,1,10")
check(grid(2, 32):zigzag(true) == nil)
reported(ZigZag, "gSrc->m_packing == Tamb::Int16 || gSrc->m_packing == Tamb::Int8")
local zi = grid(2, 32)
check(zi:zigzag_i(true) == zi)
reported(ZigZag, "gSrc->m_packing == Tamb::Int16 || gSrc->m_packing == Tamb::Int8")
check(z:zigzag(true, 1) == nil)
reported(ZigZag, "")

-- ---- neighbor_diff -----------------------------------------------------------------------------

local nd = fromList(16, { 1, 3, 4, 8 })
local nde = nd:neighbor_diff(true)
check(cells(nde) == "1,2,3,2" and cells(nde:neighbor_diff(false)) == "1,3,4,8")
local ndf = fromList(32, { 1, 3, 4, 8 }, 1)
check(ndf:neighbor_diff_i(true) == ndf and cells(ndf) == "1,2,3,2")
check(grid(2, 1):neighbor_diff(true) == nil)
reported(Diff, "gSrc->m_packing != Tamb::UInt1")
check(nd:neighbor_diff(nil) == nil)
reported(Diff, "")
quiet()

-- ---- GridsFromImage ----------------------------------------------------------------------------

local function pixels(w, h, n, f)
	local b = {}
	for y = 0, h - 1 do
		for x = 0, w - 1 do
			local px = { f(x, y) }
			for k = 1, n do b[#b + 1] = string.char(px[k]) end
		end
	end
	return table.concat(b)
end
check(WritePng("Data/rgb.png", 64, 64, 3, pixels(64, 64, 3, function(x, y)
	if x == 0 and y == 0 then return 255, 0, 0 end
	return x * 4, y * 4, 7
end)))
local r, gg, b, a, format, w, h = GridsFromImage("Data/rgb.png")
check(IsGrid(r) and IsGrid(gg) and IsGrid(b) and a == nil and format == "rgb" and w == 64 and h == 64)
check(r:get(0, 0, 1) == 25500 and gg:get(0, 0, 1) == 0 and b:get(0, 0, 1) == 0)
check(r:get(5, 9, 1) == 2000 and gg:get(5, 9, 1) == 3600 and b:get(5, 9, 1) == 700 and r:packing() == 32)
check(WritePng("Data/wide.png", 64, 32, 3, pixels(64, 32, 3, function() return 1, 2, 3 end)))
check(pack(GridsFromImage("Data/wide.png")).n == 0)
check(WritePng("Data/ga.png", 8, 8, 2, pixels(8, 8, 2, function() return 1, 2 end)))
check(pack(GridsFromImage("Data/ga.png")).n == 0)
check(pack(GridsFromImage("Data/missing.png")).n == 0)
check(WritePng("Data/grey.png", 4, 4, 1, pixels(4, 4, 1, function(x, y) return x + 10 * y end)))
local grey, g2, g3, g4, gf = GridsFromImage("Data/grey.png")
check(gf == "r" and g2 == nil and g3 == nil and g4 == nil and grey:get(3, 2, 1) == 2300)
quiet()
check(GridsFromImage() == nil)
reported(FromImage, "")
check(GridsFromImage("Data/rgb.png", 1) == nil)
reported(FromImage, "")

-- ---- GridsToTarga ------------------------------------------------------------------------------

local t16 = grid(16, 32)
t16:set(0, 0, 25500, 1)
t16:set(1, 0, 25600, 1)
t16:set(2, 0, -100, 1)
check(GridsToTarga("Data/t16.tga", t16) == true)
check(FileSize("Data/t16.tga") == 274)
local back, _, _, _, bf, bw = GridsFromImage("Data/t16.tga")
check(bf == "r" and bw == 16 and back:get(0, 0, 1) == 25500 and back:get(1, 0, 1) == 0 and back:get(2, 0, 1) == 25500)
-- The channels written back: the image's pixels again.
check(GridsToTarga("Data/rgb.tga", r, gg, b) == true)
local r2, g2b, b2 = GridsFromImage("Data/rgb.tga")
check(r2:equals(r) and g2b:equals(gg) and b2:equals(b))
check(GridsToTarga("Data/rgba.tga", r, gg, b, r) == true)
local _, _, _, a4, f4 = GridsFromImage("Data/rgba.tga")
check(f4 == "rgba" and a4:equals(r))
quiet()
check(GridsToTarga("Data/x.tga", r, gg) == nil)
reported(ToTarga, "")
check(GridsToTarga("Data/x.tga", r, 5, b) == nil)
reported(ToTarga, "")
-- Every grid Float32 of the first grid's side.
check(GridsToTarga("Data/x.tga", r, grid(64, 16), b) == nil)
reported(ToTarga, "grid->m_packing == Tamb::Float32")
check(GridsToTarga("Data/x.tga", r, grid(8, 32), b) == nil)
reported(ToTarga, "grid1->m_nSize == grid2->m_nSize")
check(GridsToTarga("Data/x.tga", grid(8, 8)) == nil)
reported(ToTarga, "grid->m_packing == Tamb::Float32")

-- ---- GridRectMask ------------------------------------------------------------------------------

local rm = GridRectMask(8, 10, box(2, 3, 5, 7))
local inside = 0
for y = 0, 9 do
	for x = 0, 9 do
		local v = rm:get(x, y)
		check(v == ((x >= 2 and x <= 4 and y >= 3 and y <= 6) and 1 or 0))
		inside = inside + v
	end
end
check(inside == 12 and rm:packing() == 8)
local inv = GridRectMask(8, 10, box(2, 3, 5, 7), true)
check(inv:get(0, 0) == 1 and inv:get(2, 3) == 0)
local clipped = GridRectMask(16, 4, box(-5, 2, 100, 100))
check(clipped:get(0, 2) == 1 and clipped:get(3, 3) == 1 and clipped:get(0, 1) == 0)
check(GridRectMask(32, 10, box(4, 4, 4, 4)):equals(0) and GridRectMask(32, 10, box(4, 4, 4, 4), true):equals(100))
check(GridRectMask(12, 4, box(0, 0, 1, 1)):packing() == 1)
quiet()
check(GridRectMask("8", 10, box(0, 0, 1, 1)) == nil)
reported(RectMask, "")
check(GridRectMask(8, 10, box(0, 0, 1, 1), 1) == nil)
reported(RectMask, "")
