-- Lights of the sample map: more houses and crates around the first ones, a warm point light
-- between them and a cold spot light shining down on the crates. A light keeps its record in the
-- custom-data words: colour (intensity code, red, green, blue from the top byte down), range in
-- 1/100 m, inner and outer cone angles in degrees, kind, and a change mark the renderer takes.

__enumflags.SampleLight = const.efVisible
__classflags.SampleLight = const.cfLight | const.cfComponentCustomData
DefineClass("SampleLight", {"CObject"})

local lightWords = { color = 0, range = 4, inner = 7, kind = 8, outer = 9, change = 10 }
local lightKinds = { point = 0, spot = 1 }

-- The scenery stands on the plain (SampleGroundZ): the lights are placed above that.
local function PlaceLight(kind, x, y, z, color, range, inner, outer)
	local light = PlaceObj("SampleLight", x, y, (SampleGroundZ or 0) + z)
	if not light then return nil end
	light:SetCustomData(lightWords.kind, lightKinds[kind])
	light:SetCustomData(lightWords.color, color)
	light:SetCustomData(lightWords.range, range)
	if inner then
		light:SetCustomData(lightWords.inner, inner)
		light:SetCustomData(lightWords.outer, outer)
	end
	light:SetCustomData(lightWords.change, 2)
	return light
end

function PlaceSampleLights()
	local houses, crates = 1, 1
	local z = SampleGroundZ or 0
	for _, pos in ipairs{ {21300, 5700}, {19300, 5900} } do
		if PlaceObj("SampleHouse", pos[1], pos[2], z) then houses = houses + 1 end
	end
	for _, pos in ipairs{ {20750, 5150}, {20500, 5600}, {20850, 5500} } do
		if PlaceObj("SampleCrate", pos[1], pos[2], z) then crates = crates + 1 end
	end
	local point_light = PlaceLight("point", 20550, 5150, 300, 0x40FFB060, 800)
	local spot_light = PlaceLight("spot", 20700, 5450, 900, 0x4060A0FF, 1500, 30, 70)
	DebugPrint(string.format("Sample map lights: %d houses, %d crates, point light %s, spot light %s", houses, crates,
		tostring(point_light and point_light:GetPos()), tostring(spot_light and spot_light:GetPos())))
end
