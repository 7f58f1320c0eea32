-- Weighted random cells, grid conversion and growth, flattening under a shape, smooth height
-- circles and the geyser fill.
local assert = Check

-- One candidate: itself, quality 100; exactly at the radius: quality 0.
local mask, dist = grid(8, 16), grid(8, 16)
mask:set(3, 2, 1) dist:set(3, 2, 5)
local r = pack(GridBestRandomPos(mask, dist, 9))
assert(r.n == 2 and r[1]:x() == 3 and r[1]:y() == 2 and not r[1]:IsValidZ() and r[2] == 100)
r = pack(GridBestRandomPos(mask, dist, 5, RandState(7)))
assert(r[1]:x() == 3 and r[2] == 0)
-- The closer candidate weighs more; each is chosen sometimes.
mask:set(6, 6, 1) dist:set(6, 6, 9)
local rs, seen = RandState(11), {}
for i = 1, 200 do
	local p, q = GridBestRandomPos(mask, dist, 8, rs)
	seen[p:x()] = (seen[p:x()] or 0) + 1
end
assert(seen[3] and seen[6] and seen[6] > 2 * seen[3], "weights 9 and 1")
assert(pack(GridBestRandomPos(grid(8, 16), dist, 5)).n == 0)
assert(GridBestRandomPos(mask, dist, 32768) == nil)
Reported("Kesh::GridBestRandomPos", "nRadius < (1<<15)")
assert(GridBestRandomPos(grid(8, 32), dist, 5) == nil)
Reported("Kesh::GridBestRandomPos", "gMask->m_packing == Tamb::Int16")
assert(GridBestRandomPos(mask, grid(4, 16), 5) == nil)
Reported("Kesh::GridBestRandomPos", "gDist->m_nSize == gMask->m_nSize && gDist->m_packing == gMask->m_packing")

-- Convert: a 3 x 5 container gives a 5 x 5 Float32 grid with two zero columns.
local c = NewGrid(3, 5, 32)
for y = 0, 4 do for x = 0, 2 do c:set(x, y, 1 + x + 10 * y) end end
local g = GridConvert(c)
assert(g:size() == 5 and g:packing() == 32)
local v = GridValues(g)
for y = 0, 4 do
	for x = 0, 4 do assert(v[y * 5 + x + 1] == (x < 3 and 1 + x + 10 * y or 0)) end
end

-- Growth: a constant stays constant at every side, the smallest ones too.
for _, side in ipairs{1, 2, 3, 5} do
	local src = NewXMGrid(side, 3)
	local vals = {}
	for i = 1, side * side do vals[i] = 7 end
	src = NewXMGrid(side, 3, vals)
	for _, bits in ipairs{8, 16} do
		local big = GridFastGrowRepack(src, side * 4, bits)
		assert(big and big:size() == side * 4 and big:packing() == bits)
		for _, x in ipairs(GridValues(big)) do assert(x == 7, "side " .. side .. ": " .. x) end
	end
end
-- A ramp keeps its samples at the source cells.
local ramp = NewXMGrid(4, 3, {0, 10, 20, 30, 0, 10, 20, 30, 0, 10, 20, 30, 0, 10, 20, 30})
local grown = GridValues(GridFastGrowRepack(ramp, 8, 16))
assert(grown[1] == 0 and grown[3] == 10 and grown[5] == 20 and grown[4] == 15, grown[4])
local src = NewXMGrid(4, 3)
assert(GridFastGrowRepack(src, 4, 16) == false)
Reported("Kesh::GridFastGrowRepack", "nNewSize > pSrc->m_nSize")
assert(GridFastGrowRepack(src, 16, 32) == false)
Reported("Kesh::GridFastGrowRepack", "packing == Tamb::Int16 || packing == Tamb::Int8")
assert(GridFastGrowRepack(src, 10, 16) == false)
Reported("Kesh::GridFastGrowRepack", "nNewSize % pSrc->m_nSize == 0")
assert(GridFastGrowRepack(NewXMGrid(4, 2), 8, 16) == false)
Reported("Kesh::GridFastGrowRepack", "pSrc->m_packing == Tamb::Float32")

-- Flattening: inside the inner radius the hex height exactly, at the outer radius unchanged.
SetHeights(1000)
local hx, hy = HexToWorld(3, 4) -- (5000, 3464): offset cell (5, 4)
local b = Place("Tree", hx, hy, 0)
local hh = NewGrid(10, 10, 32)
hh:set(5, 4, 2000)
local fb = FlattenTerrainInShape({}, b, hh, NewGrid(1, 1, 8), 800, 1200, 0)
assert(fb and not fb:IsEmpty())
local row = Heights(0, 34, 64, 34) -- samples at y = 3450, x = 100 a + 50
assert(row[50 + 1] == 2000 and row[43 + 1] == 2000 and row[56 + 1] == 2000 and row[62 + 1] == 1000 and
	row[37 + 1] == 1000)
assert(row[58 + 1] > 1000 and row[58 + 1] < 2000, row[59])
assert(XorHeight(50, 34) == 0)
-- Nothing near the shape but no-height hexes: the empty box.
local none = FlattenTerrainInShape({point(0, 0)}, Place("Tree", 500, 6000, 0), NewGrid(10, 10, 32), hh, 0, 1, 0)
assert(none:IsEmpty())
-- At the map's left edge a shape hex lies in column -1 of the hex grid: skipped.
local edge = FlattenTerrainInShape({point(-2, 0), point(-1, 0), point(0, 0)}, Place("Tree", 100, 4330, 0), hh, hh, 300, 600, 0)
assert(edge and Heights(0, 43, 0, 43)[1] == 0)
SetHeights(1000)
assert(FlattenTerrainInShape({}, b, hh, hh, 600, 600, 0) == nil)
Reported("Kesh::FlattenTerrainInShape", "nFlatOuter > nFlatInner")
assert(WithoutMap(FlattenTerrainInShape, {}, b, hh, hh, 600, 1200, 0) == false)
Reported("Kesh::FlattenTerrainInShape", "terrain")

-- Smooth circles: the full change at the centre, none at the rim; clamped to 0..65535.
SetHeights(1000)
SmoothChangeHeightCircle(point(3200, 3200), 1000, 500)
local h = Heights(22, 32, 42, 32)
assert(h[11] == 1500 and h[1] == 1000 and h[21] == 1000 and h[6] > 1000 and h[6] < 1500, h[6])
SmoothChangeHeightCircle(point(3200, 3200), 1000, 100, 100)
assert(Heights(32, 32, 32, 32)[1] == 1500)
SmoothChangeHeightCircle(point(3200, 3200), 1000, 90000, 0, false)
assert(Heights(32, 32, 32, 32)[1] == 65535)
SmoothChangeHeightCircle(point(3200, 3200), 1000, 0, 90000)
assert(Heights(32, 32, 32, 32)[1] == 0)
SmoothChangeHeightCircle(point(3200, 3200), 0, 5)
Reported("Kesh::SmoothChangeHeightCircle", "nRadius > 0")
SetHeights(1000)

-- Geysers: the hexes over tiles of one type take the value; outside cells are skipped.
SetTypes(0, 0, 63, 63, 0)
SetTypes(30, 34, 31, 34, 3)
local geo = NewGrid(10, 10, 32)
Geysers_FillBuildingGrid(geo, box(0, 0, 6400, 6400), 3, 9)
local q, rr = WorldToHex(3000, 3400)
assert(geo:get(q + rr // 2, rr) == 9)
local count = 0
for y = 0, 9 do for x = 0, 9 do if geo:get(x, y) == 9 then count = count + 1 end end end
assert(count >= 1 and count <= 2)
SetTypes(0, 0, 63, 63, 3)
Geysers_FillBuildingGrid(NewGrid(2, 2, 32), box(0, 0, 6400, 6400), 3, 9)
SetTypes(0, 0, 63, 63, 0)
