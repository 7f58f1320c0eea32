-- Post-processing of the sample, as a game ships it: a glow around what is brighter than the
-- display shows (a bright pass at a quarter of the scene's size, and that blurred wide at an
-- eighth) added to the scene, then the highlights rolled off toward white. The renderer asks for
-- the description with "PP_Rebuild" when it starts its shaders and whenever one of the
-- vell.EnablePostProc switches changes; the predicates "Bloom" and "ToneMap" switch the two
-- parts on and off between descriptions.

local function BloomStages(stages)
	local list = {
		{ name = "bright pass", shader = "PostBloom.fx", pass = "bright", inputs = { "#screen" }, output = "bloom4" },
		{ name = "horizontal blur", pass = "hblur", inputs = { "bloom4" }, output = "blur" },
		{ name = "vertical blur", pass = "vblur", inputs = { "blur" }, output = "bloom8" },
		{ name = "combine", shader = "PostToneMap.fx", pass = "combine", inputs = { "#screen", "bloom4", "bloom8" },
			output = "#screen" },
	}
	for _, stage in ipairs(list) do
		stage.predicates = "Bloom"
		stages[#stages + 1] = stage
	end
end

function PP_Rebuild()
	local bloom = GetVar("vell.", "EnablePostProcBloom") ~= 0
	DebugPrint(string.format("PP_Rebuild: bloom %s", tostring(bloom)))
	local registers = {
		{ name = "bloom4", size_div = 4, format = "abgr16f" },
		{ name = "bloom8", size_div = 8, format = "abgr16f" },
		{ name = "blur", size_div = 8, format = "abgr16f" },
	}
	local stages = {}
	if bloom then
		BloomStages(stages)
	end
	stages[#stages + 1] = { name = "tone mapping", shader = "PostToneMap.fx", inputs = { "#screen" }, output = "#screen",
		predicates = "ToneMap" }
	PostProc_SetRegistersAndStages(registers, stages)
end

SetPostProcPredicate("Bloom", true)
SetPostProcPredicate("ToneMap", true)

-- The blur radius at an eighth of the scene (kernel pairs), once the views exist.
local radius_set = false
OnMsg("OnRender", function()
	if radius_set then return end
	radius_set = true
	SetSceneVectorParam("BloomRadii", 1, 20, 0, 0)
end)
