-- "-debugdraw": debug shapes round the sample map's scenery once it stands. Arrows up from the
-- ground beside the house, a box round the crate, a circle and a rectangle draped over the
-- terrain round the house. They stay until DbgClearVectors.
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
	DebugPrint("Sample debug shapes added")
end)
