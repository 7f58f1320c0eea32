-- Writes the map editor's sample stamp texture: a raw height file of 64 x 64 little-endian
-- 16-bit samples, a round hill (full height in the middle, falling off as a bell to nothing at the
-- border). Usage: luavm-run hill.lua OUTPUT
local out = assert(arg[1], "usage: luavm-run hill.lua OUTPUT")
local side, parts = 64, {}
for y = 0, side - 1 do
	for x = 0, side - 1 do
		local dx, dy = (x - 31.5) / 31.5, (y - 31.5) / 31.5
		local r2 = dx * dx + dy * dy
		local v = r2 < 1 and math.floor(65535 * (1 - r2) * (1 - r2) + 0.5) or 0
		parts[#parts + 1] = string.pack("<I2", v)
	end
end
local f = assert(io.open(out, "wb"))
assert(f:write(table.concat(parts)))
assert(f:close())
