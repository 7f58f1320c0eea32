-- Flight paths on an Int16 counter grid (64 cells of 100 units), avoidance lists and collision
-- times of objects at rest.
local assert = Check

local fg = grid(64, 16)
local function line(x0, y0, x1, y1)
	return {point(x0, y0), point(x0 + (x1 - x0) // 3, y0 + (y1 - y0) // 3),
		point(x0 + 2 * (x1 - x0) // 3, y0 + 2 * (y1 - y0) // 3), point(x1, y1)}
end
local function cells(g)
	local n, sum, lo, hi = 0, 0, 0, 0
	for y = 0, 63 do
		for x = 0, 63 do
			local v = g:get(x, y)
			if v ~= 0 then n = n + 1 sum = sum + v end
			if v < lo then lo = v end if v > hi then hi = v end
		end
	end
	return n, sum, lo, hi
end

-- Staying in the start cell marks nothing; a check finds nothing.
Flight_MarkPathSpline(fg, line(1000, 3000, 1040, 3030), 100)
assert(cells(fg) == 0)
assert(pack(Flight_CheckPathSpline(fg, line(1000, 3000, 1040, 3030), 100)).n == 0)

-- +x by k cells: the column of three that enters at each move.
local k = 12
local straight = line(1000, 3000, 1000 + 100 * k, 3000)
Flight_MarkPathSpline(fg, straight, 100)
local n, sum, lo, hi = cells(fg)
assert(n == 3 * k and sum == 3 * k and hi == 1, n .. " " .. sum)
assert(fg:get(10, 30) == 0 and fg:get(11, 29) == 0 and fg:get(12, 31) == 1 and fg:get(10 + k + 1, 30) == 1)
assert(Flight_CheckPathSpline(fg, straight, 100) == true)
assert(pack(Flight_CheckPathSpline(fg, line(1000, 5000, 3000, 5000), 100)).n == 0)
-- Twice gives 2, unmarking once 1, unmarking a path never marked -1.
Flight_MarkPathSpline(fg, straight, 100)
n, sum, lo, hi = cells(fg)
assert(n == 3 * k and hi == 2 and lo == 0)
Flight_UnmarkPathSpline(fg, straight, 100)
n, sum, lo, hi = cells(fg)
assert(n == 3 * k and sum == 3 * k and hi == 1)
Flight_UnmarkPathSpline(fg, straight, 100)
assert(cells(fg) == 0)
local other = line(1000, 5000, 2000, 5000)
Flight_UnmarkPathSpline(fg, other, 100)
n, sum, lo, hi = cells(fg)
assert(n == 30 and lo == -1 and hi == 0)
Flight_MarkPathSpline(fg, other, 100)
assert(cells(fg) == 0)

-- Diagonal moves: five cells each.
Flight_MarkPathSpline(fg, line(1000, 1000, 1500, 1500), 100)
n, sum = cells(fg)
assert(n == 25 and sum == 25, n)
-- Outside the grid nothing changes; a path crossing the edge marks only inside cells.
local g2 = grid(64, 16)
Flight_MarkPathSpline(g2, line(-5000, -5000, -3000, -4000), 100)
assert(cells(g2) == 0)
Flight_MarkPathSpline(g2, line(6000, 3000, 7000, 3000), 100)
n = cells(g2)
assert(n > 0 and n < 30, n)

-- Failures.
assert(Flight_MarkPathSpline(fg, {point(5, 5), point(5, 5), point(5, 5), point(5, 5)}, 100) == nil)
Reported("Kesh::Flight_MarkPathSpline", "nLength > 0")
assert(Flight_MarkPathSpline(grid(64, 32), straight, 100) == nil)
Reported("Kesh::Flight_MarkPathSpline", "pGrid->m_packing == Tamb::Int16")
assert(Flight_CheckPathSpline(fg, {point(0, 0), point(1, 1), point(2, 2)}, 100) == nil)
Reported("Kesh::Flight_MarkPathSpline", "vSpline.size() == 4")
assert(Flight_UnmarkPathSpline(fg, straight, 0) == nil)
Reported("Kesh::Flight_MarkPathSpline", "nStep > 0")
assert(Flight_MarkPathSpline(fg, straight) == nil)
Reported("Kesh::Flight_MarkPathSpline", "")

-- Avoidance lists.
local A, B, C = Place("Tree", 1000, 1000, 0), Place("Tree", 2000, 1000, 0), Place("Tree", 3000, 1000, 0)
A.to_avoid = {B, [B] = true}
assert(Flight_IsAvoiding(A, B) == true)
A.to_avoid = {[B] = true}
assert(Flight_IsAvoiding(A, B) == false)
A.to_avoid = {C}
C.to_avoid = {B, [B] = true}
assert(Flight_IsAvoiding(A, B) == true)
C.to_avoid = {A}
assert(Flight_IsAvoiding(A, B) == false)
A.to_avoid = nil
assert(Flight_IsAvoiding(A, B) == false)
assert(Flight_IsAvoiding(A, false) == nil)
Reported("Kesh::Flight_IsAvoiding", "")

-- Collision times: already close, or at rest and apart.
local t = pack(Flight_GetCollisionTime(A, B, 1500, 0, 0))
assert(t.n == 4 and t[1] == 0 and t[2] == 1000 and t[3] == 1000 and t[4] == true)
assert(pack(Flight_GetCollisionTime(A, B, 500, 0, 0)).n == 0)
assert(pack(Flight_GetCollisionTime(A, C, 500, 1000, 0)).n == 0)
assert(Flight_GetCollisionTime(A, B, 0, 0, 0) == nil)
Reported("Kesh::Flight_GetCollisionTime", "nMinDist > 0")
