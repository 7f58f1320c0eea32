-- Grids out of scripts and back: SaveGrid and LoadGrid (raw, LZ4, base64, files), raw cell
-- bytes, cells from base64 text, and grid values in persisted script state.

-- Stops the script at the first failure (assert only reports).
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
local function bytes(g)
	local _, _, data = GetGridData(g)
	return data
end
local function same(a, b)
	return a:packing() == b:packing() and a:size() == b:size() and bytes(a) == bytes(b)
end

-- A grid of each packing with cells that differ.
local grids = {}
for _, b in ipairs({ 1, 8, 16, 32 }) do
	local g = grid(5, b)
	for y = 0, 4 do
		for x = 0, 4 do
			g:set(x, y, (x * 7 + y * 13) % 23 - 11)
		end
	end
	grids[b] = g
end

-- SaveGrid: LZ4 page-compressed, as a pstr, unless asked otherwise; raw: the persist stream
-- (magic = class id, version 2, flags 1), the class id again, the side, the cells.
local ids = { [1] = "10mx", [8] = "80mx", [16] = "61mx", [32] = "23mx" }
for b, g in pairs(grids) do
	local p = SaveGrid(g)
	check(IsPStr(p) and p:str():sub(1, 4) == "LZ4 ", b)
	local raw = SaveGrid(g, false, false, true)
	check(type(raw) == "string")
	check(raw:sub(1, 12) == ids[b] .. "\2\0\0\0\1\0\0\0", b)
	check(raw:sub(13, 16) == ids[b] and raw:sub(17, 20) == "\5\0\0\0")
	check(raw:sub(21) == bytes(g))
	-- Round trips: LZ4, raw, base64 (a text without line breaks: they are written as '-').
	check(same(LoadGrid(p), g) and same(LoadGrid(p:str()), g) and same(LoadGrid(raw), g), b)
	local text = SaveGrid(g, true)
	check(IsPStr(text) and not text:str():find("\n", 1, true))
	check(same(LoadGrid(text, true), g))
	check(same(LoadGrid(SaveGrid(g, true, false, true), true), g))
	-- A file, compressed by default, read back by its bits.
	local path = "Data/g" .. b .. ".grid"
	check(SaveGrid(g, path) == true)
	check(same(LoadGrid(path, b), g))
	check(SaveGrid(g, path, true) == true)
	check(same(LoadGrid(path, b), g))
	quiet()
end
-- A long base64 text breaks its lines, written as '-'.
local big = grid(64, 8)
for i = 0, 63 do big:set(i, i, i) end
local text = SaveGrid(big, true, false, true)
check(type(text) == "string" and text:find("-", 1, true) and not text:find("\n", 1, true))
check(same(LoadGrid(text, true), big))

-- Failures of SaveGrid and LoadGrid.
check(SaveGrid(grids[8], 5) == 0)
reported("Kesh::lua_SaveGrid", "")
check(SaveGrid(5) == 0)
reported("Kesh::lua_SaveGrid", "")
local ok, err = SaveGrid(grids[8], "NoSuchFolder/a/b.grid")
check(ok == false and type(err) == "string", tostring(err))
ok, err = LoadGrid("Data/missing.grid", 8)
check(ok == false and type(err) == "string")
ok, err = LoadGrid("not a grid")
check(ok == false and type(err) == "string")
ok, err = LoadGrid("")
check(ok == false and type(err) == "string")
check(LoadGrid(5) == false)
reported("Kesh::lua_LoadGrid", "")
check(LoadGrid() == false)
reported("Kesh::lua_LoadGrid", "")
check(LoadGrid("x", "y") == false)
reported("Kesh::lua_LoadGrid", "")
-- A stream that holds another object than a grid.
local raw = SaveGrid(grids[8], false, false, true)
ok, err = LoadGrid(raw:sub(1, 12) .. "avni")
check(ok == false and err == "failed", tostring(err))
ok, err = LoadGrid(raw:sub(1, 12) .. "XXXX" .. raw:sub(17))
check(ok == false and err == "failed")
-- Stored sides that no grid can have fail the read with a text of their own.
for _, side in ipairs({ -1, 16385, 2147483647 }) do
	ok, err = LoadGrid(raw:sub(1, 16) .. string.pack("<i4", side) .. raw:sub(21))
	check(ok == false and err == "Invalid grid size", side)
end
-- Cut short.
ok, err = LoadGrid(raw:sub(1, #raw - 1))
check(ok == false and type(err) == "string")
quiet()

-- Raw cell bytes.
local p, s, d = GetGridData(grid(3, 1))
check(p == 0 and s == 3 and #d == 2)
p, s, d = GetGridData(grid(3, 16))
check(p == 2 and s == 3 and #d == 18)
check(GetGridData(grid(3), 1) == nil)
reported("Kesh::lua_GridGetData", "")
local sixteen = "\1\2\3\4\5\6\7\8\9\10\11\12\13\14\15\255"
local g = SetGridData(1, 4, sixteen)
check(g:packing() == 8 and g:size() == 4 and bytes(g) == sixteen and g:get(3, 3) == -1)
for _, s in ipairs({ sixteen:sub(1, 15), sixteen .. "x", "" }) do
	g = SetGridData(1, 4, s)
	check(g:size() == 4 and bytes(g) == string.rep("\0", 16))
end
check(select("#", SetGridData(7, 4, sixteen)) == 0)
check(select("#", SetGridData(-1, 4, sixteen)) == 0)
quiet()
check(SetGridData(1, 4) == nil)
reported("Kesh::lua_GridSetData", "lua_isstring(L, 3)")
check(SetGridData("1", 4, sixteen) == nil)
reported("Kesh::lua_GridSetData", "")
check(SetGridData(1, 4, 1234):size() == 4) -- a number counts as its text
for _, side in ipairs({ -5, 16385, 2147483647 }) do
	check(SetGridData(3, side, "") == nil)
	reported("Kesh::lua_GridSetData", "grid != 0")
end

-- Bits past the last cell are no cells: a 3 x 3 grid from FF FF is one with nine cells set.
local nine = grid(3, 1)
for y = 0, 2 do for x = 0, 2 do nine:set(x, y, 1) end end
local ff = SetGridData(0, 3, "\255\255")
check(bytes(ff) == "\255\1" and bytes(ff) == bytes(nine))
check(CalculateHash(ff) == CalculateHash(nine))
check(bytes(GridFromBase64("//8=", 3, 1)) == "\255\1")

-- Cells from base64 text: the side is the text's length unless len is smaller.
g = GridFromBase64("AAAA")
check(g:packing() == 32 and g:size() == 4 and bytes(g) == string.rep("\0", 64))
g = GridFromBase64("AQID", 2, 8)
check(g:packing() == 8 and g:size() == 2 and bytes(g) == "\1\2\3\0")
g = GridFromBase64("AQIDBAUG", 2, 16)
check(g:packing() == 16 and bytes(g) == "\1\2\3\4\5\6\0\0")
g = GridFromBase64("AQID", 9, 8) -- len not smaller than the text: the text's length
check(g:size() == 4)
g = GridFromBase64("AQID", -1, 4)
check(g:size() == 4 and g:packing() == 1)
check(GridFromBase64("AAAA", 2, 12) == nil)
reported("Kesh::lua_GridFromBase64", "IsPowerOf2(bitsPerElement)")
check(GridFromBase64("") == nil)
reported("Kesh::lua_GridFromBase64", "len")
check(GridFromBase64({}) == nil)
reported("Kesh::lua_GridFromBase64", "data")
check(GridFromBase64(12, 1, 8):size() == 1)
-- A text longer than any side makes no grid.
check(GridFromBase64(string.rep("A", 20000)) == nil)
reported("Kesh::lua_GridFromBase64", "grid != 0")

-- Grids one byte apart hash apart; equal grids hash alike.
local a, b = grid(4, 8), grid(4, 8)
check(CalculateHash(a) == CalculateHash(b))
b:set(3, 3, 1)
check(CalculateHash(a) ~= CalculateHash(b))
a:set(3, 3, 1)
check(CalculateHash(a) == CalculateHash(b))
a:set(0, 0, 1)
b:set(1, 0, 1)
check(CalculateHash(a) ~= CalculateHash(b))

-- Persisted script state: one grid held by two values comes back as two grids; a freed value as
-- an empty one.
local shared = grids[16]
local second = ShareGrid(shared)
second:set(4, 4, 5)
check(shared:get(4, 4) == 5 and second ~= shared)
local freed = grid(2)
freed:free()
local t = { one = shared, two = second, gone = freed, n = 7, again = shared }
for _, version in ipairs({ 2, 1, 0 }) do
	local back, e = PersistRoundTrip(t, version)
	check(back, e)
	check(IsGrid(back.one) and IsGrid(back.two) and back.one ~= back.two)
	check(same(back.one, shared) and same(back.two, shared))
	back.one:set(0, 0, 99)
	check(back.two:get(0, 0) ~= 99 and shared:get(0, 0) ~= 99 and back.one:get(0, 0) == 99)
	check(type(back.gone) == "userdata" and not IsGrid(back.gone) and getmetatable(back.gone) == getmetatable(freed))
	check(back.n == 7 and back.again == back.one)
	for _, gr in pairs(grids) do
		check(same(PersistRoundTrip(gr, version), gr))
	end
end
quiet()

-- The persister's stream is the only one the metamethods take.
check(grids[8]:__write(grids[8]) == false)
reported("Kesh::lua_GridWrite", "stream")
check(getmetatable(grids[8]).__read(5) == false)
reported("Kesh::lua_GridRead", "")
check(getmetatable(grids[8]).__read() == false)
reported("Kesh::lua_GridRead", "")
