-- Heat target grids of 64 x 64 cells of 100 units from the origin 0.
local assert = Check

local hg = NewGrid(64, 64, 16)
hg:set(3, 3, 1)
Heat_AddAmbient(hg, 65535)
assert(hg:get(3, 3) == 0 and hg:get(0, 0) == 65535)
Heat_AddAmbient(hg, 1001)
assert(hg:get(0, 0) == 1000 and hg:get(63, 63) == 1000)

-- Inner radius 0, falloff 1000, heat 100: 50 at 500, 0 at 1000, nothing beyond.
Heat_AddCircle(hg, 3000, 3001, 0, 100, 1000, 0, 100)
assert(hg:get(30, 30) == 1100 and hg:get(30, 35) == 1050, hg:get(30, 35))
assert(hg:get(30, 40) == 1000 and hg:get(31, 40) == 1000 and hg:get(30, 41) == 1000)
-- Without falloff every sample within R gets E.
local flat = NewGrid(64, 64, 16)
Heat_AddCircle(flat, 3000, 3000, 500, 7, 0, 0, 100)
local n = 0
for y = 0, 63 do for x = 0, 63 do if flat:get(x, y) == 7 then n = n + 1 elseif flat:get(x, y) ~= 0 then n = -1000 end end end
assert(n == 81, n) -- the lattice points within 5 steps
-- A circle beyond the map writes nothing; a tile size below 1 fails at once.
Heat_AddCircle(flat, 90000, 90000, 500, 7, 0, 0, 100)
Heat_AddCircle(flat, 3000, 3000, 500, 7, 0, 0, -100)
Reported("Kesh::Heat_AddCircle", "nTyleSize")
Heat_AddCircle(flat, 3000, 3000, 500, 7, 0, 0, 0)
Reported("Kesh::Heat_AddCircle", "nTyleSize")
assert(Heat_AddCircle(NewGrid(64, 64, 8), 3000, 3000, 500, 7, 0, 0, 100) == false)
Reported("Kesh::Heat_AddCircle", "pGrid")
-- A grid smaller than the map: samples beyond its cells are skipped.
local small = NewGrid(4, 4, 16)
Heat_AddCircle(small, 300, 300, 6000, 1, 0, 0, 100)
assert(small:get(3, 3) == 1)

-- Cold areas keep the floor 32513 and raise a cell below it.
local cg = NewGrid(64, 64, 16)
Heat_AddAmbient(cg, 32600)
cg:set(31, 30, 100)
local pattern = NewXMGrid(4, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
Heat_AddColdArea(cg, pattern, 2, 3000, 3000, 500, -1000, 0, 100)
assert(cg:get(30, 30) == 32513 and cg:get(31, 30) == 32513 and cg:get(20, 20) == 32600)
local warm = NewXMGrid(4, 3, {0, 0, 0, 0, 0, 0.5, 0.5, 0, 0, 0.5, 0.5, 0, 0, 0, 0, 0})
Heat_AddColdArea(cg, warm, 2, 3000, 3000, 500, 101, 0, 100)
assert(cg:get(30, 30) == 32513 + 51, cg:get(30, 30))
Heat_AddColdArea(cg, NewXMGrid(4, 2), 2, 3000, 3000, 500, -1000, 0, 100)
Reported("Kesh::Heat_AddColdArea", "pRasterGrid->m_packing == Tamb::Float32")
Heat_AddColdArea(cg, pattern, 2, 3000, 3000, 500, -1000, 0, 0)
Reported("Kesh::Heat_AddColdArea", "nTyleSize > 0")
Heat_AddColdArea(cg, pattern, 2, 3000, 3000, 0, -1000, 0, 100)
Reported("Kesh::Heat_AddColdArea", "nRange > 0")
Heat_AddColdArea(cg, pattern, 2, 3000, 3000, 500, 0, 0, 100)
Reported("Kesh::Heat_AddColdArea", "nValue != 0")
assert(Heat_AddAmbient(NewHierarchicalGrid(4, 4, 16, 16), 1) == false)
Reported("Kesh::Heat_AddAmbient", "pGrid")
