-- "-debugdraw": debug shapes round the sample map's scenery once it stands. Arrows up from the
-- ground beside the house, a box round the crate, a circle and a rectangle draped over the
-- terrain round the house. They stay until DbgClearVectors.
-- Beside them objects drawn by code from their custom-data words: a progress bar at half, a
-- circle and orientation axes on the unit, a triangle fan given as points and a "House" label.

for _, name in ipairs{"ProgressBar", "Circle", "Orientation", "Mesh", "Text"} do
	__enumflags[name] = const.efVisible
	__classflags[name] = const.cfCodeRenderable | const.cfComponentCustomData
	DefineClass(name, {"CObject"})
end

-- Packed little-endian 32-bit words. Stored texts end at their first zero byte, so the fan's
-- local points are small negative numbers (FF FF FF xx) and the counts a huge one that the
-- capacity cuts.
local function words(...)
	local t = {}
	for i, v in ipairs{...} do t[i] = string.pack("<i4", v) end
	return table.concat(t)
end

local function PlaceCodeDrawn(z)
	-- The unit stands at (20450, 5300).
	local bar = PlaceObj("ProgressBar", 20450, 5300, z + 320)
	bar:SetCustomDataString(0, 10, "UI/BarFill.tga")
	bar:SetCustomDataString(1, 11, "UI/BarBack.tga")
	bar:SetCustomData(2, 50)          -- percent
	bar:SetCustomData(3, 40)          -- half width, pixels
	bar:SetCustomData(4, 6)           -- half height
	bar:SetCustomData(5, 0xFF40E040)  -- fill colour
	bar:SetCustomData(6, 0xFFFFFFFF)  -- back colour
	local circle = PlaceObj("Circle", 20450, 5300, z + 10)
	circle:SetCustomData(0, 0xFFFF40FF)
	circle:SetCustomData(1, 120)      -- radius, hundredths
	local axes = PlaceObj("Orientation", 20450, 5300, z + 10)
	axes:SetCustomData(0, 150)        -- axis length
	local fan = PlaceObj("Mesh", 19800, 5600, z + 600)
	-- A quarter circle of radius 240 round (-1, -1), upright (x and z).
	local rim = {{-241, -1}, {-232, -63}, {-208, -120}, {-170, -170}, {-121, -208}, {-63, -232}, {-1, -241}}
	local pts, n = {}, 0
	for i = 1, #rim - 1 do
		for _, p in ipairs{{-1, -1}, rim[i], rim[i + 1]} do
			pts[#pts + 1] = words(p[1], -1, p[2])
			n = n + 1
		end
	end
	fan:SetCustomData(5, n)           -- capacity
	fan:SetCustomData(3, 1)           -- local points
	fan:SetCustomData(4, 0)           -- triangle list
	fan:SetCustomDataString(1, 11, words(0x01010101, 0x01010101, 0xFFFFA040 - 0x100000000, 0x01010101))
	fan:SetCustomDataString(0, 10, words(0x01010101) .. table.concat(pts))
	local label = PlaceObj("Text", 20000, 5000, z + 700)
	label:SetCustomData(0, 0xFFFFFFFF)
	label:SetCustomData(1, 0xC0000000)
	label:SetCustomData(2, 2)         -- centred
	label:SetCustomData(4, UIL.GetFontID("DejaVu Sans, 16"))
	label:SetCustomData(5, 1)         -- shadow offset
	label:SetCustomDataString(3, 10, "House")
end

local placed = false
OnMsg("OnRender", function()
	if placed or not SampleGroundZ then return end
	placed = true
	local z = SampleGroundZ
	for i = 0, 3 do
		DbgAddVector(point(19700 + i * 200, 4700), 500 + i * 100, 0xFFFF4040)
	end
	DbgAddVector(point(20300, 4600, z + 300), point(300, 0, 0), 0xFFFFFFFF)
	DbgAddBox(box(20480, 5280, z, 20720, 5520, z + 260), 0xFFFFFF00)
	DbgAddCircle(point(20000, 5000), 450, 0xFF40FF40)
	DbgAddTerrainRect(box(19500, 4500, 20500, 5500), 0xFF40A0FF)
	PlaceCodeDrawn(z)
	DebugPrint("Sample debug shapes added")
end)
