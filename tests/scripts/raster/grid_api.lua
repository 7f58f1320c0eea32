-- The whole grid API as registered: the "Kesh.XMGrid" method table (156 entries, three pairs
-- sharing one function), the 22 global functions, the four mark functions and "const".

local function check(c, m)
	if not c then
		raise(debug.traceback(tostring(m or "check failed"), 2))
	end
	return c
end

local methods = {
	-- the type and its cells
	"__gc", "__call", "add", "set", "get", "clone", "repack", "packing", "size", "free", "clear",
	-- two operands
	"__add", "__mul", "__sub", "__div", "__lt", "clamp", "muldiv", "replace", "band", "mask", "mask_value", "max",
	"min", "addneg", "add_i", "sub_i", "mul_i", "div_i", "max_i", "min_i", "addneg_i", "clamp_i", "muldiv_i",
	"replace_i", "band_i", "mask_i", "mask_value_i", "muldivadd_i_int",
	-- persistence
	"__write", "__read",
	-- one grid's cells
	"__unm", "normalize", "pow", "abs", "negate", "oneminus", "invert", "sqrt", "sin", "atan", "reciproc", "round",
	"pow_i", "abs_i", "negate_i", "oneminus_i", "addmul_i", "muladd_i", "normalize_i", "invert_i", "sqrt_i", "sin_i",
	"atan_i", "reciproc_i", "round_i",
	-- logic, paint, inverted products, interpolation, perturbation
	"interpolate", "perturb", "mulinv", "invmul", "paint", "lnot", "land", "lor", "lxor", "interpolate_i",
	"perturb_i", "mulinv_i", "invmul_i", "paint_i", "lnot_i", "land_i", "lor_i", "lxor_i",
	-- encodings and circles
	"neighbor_diff", "zigzag", "index", "neighbor_diff_i", "zigzag_i", "index_i",
	"AddCircle", "MaxCircle", "ClampCircle", "SetCircle", "MulCircle", "CheckCircle",
	-- neighbourhoods and fields
	"blur", "outline", "frame", "filter", "erode", "dilate", "open", "close", "blur_i", "outline_i", "frame_i",
	"filter_i", "erode_i", "dilate_i", "open_i", "close_i",
	"distance", "lindist", "wave", "distance_i", "lindist_i", "minmaxdist", "wave_i",
	"slope", "extrem", "orientation", "gradient",
	-- size and placement, statistics
	"resize", "offset", "extend", "crop", "rotate",
	"level", "histogram", "count", "levels", "GetBinData", "stddev", "average", "minmax",
	-- queries, placement, walks, zones
	"GetBilinear", "GetPositiveCells", "IntersectPtSegment", "FindLocalMin", "FindLocalMax", "find", "find_value",
	"IsPointInBounds", "equals", "empty", "remap", "CenterOfMass", "bbox",
	"RandomPos",
	"RasterizeSegment", "RasterizeGrid", "foreach",
	"floodfill", "EnumZones", "AreaCutFast",
}
check(#methods == 156, #methods)
local meta = getmetatable(grid(1))
local listed = {}
for _, name in ipairs(methods) do
	check(not listed[name], "twice: " .. name)
	listed[name] = true
	check(type(rawget(meta, name)) == "function", "missing: " .. name)
end
local functions = 0
for k, v in pairs(meta) do
	if type(v) == "function" then
		functions = functions + 1
		check(listed[k], "not in the API: " .. tostring(k))
	end
end
check(functions == 156, "functions: " .. functions)
check(meta.__lt == meta.min and meta.__call == meta.get and meta.__unm == meta.negate)
check(meta.__index == meta)

local globals = { "IsGrid", "grid", "GridFromBase64", "GridsFromImage", "GridsToTarga", "GridRectMask", "noise", "perlin",
	"ExpandPerlinParams", "GridStatsUsage", "GridStatsReset", "GridStatsAlive", "GetGridData", "SetGridData",
	"SaveGrid", "LoadGrid", "SmoothCircle", "GridDirection", "GridCone", "GridOpsFree", "GridExtendOnce",
	"GridGetAllocSize" }
check(#globals == 22)
for _, name in ipairs(globals) do
	check(type(rawget(_G, name)) == "function", "missing global: " .. name)
end
for _, name in ipairs({ "GridMarkBox", "GridGetMark", "GridGetMarks", "IntersectObjWithBBoxList" }) do
	check(type(rawget(_G, name)) == "function", "missing mark function: " .. name)
end
check(const.GridScale == 100 and const.PerlinAbs == 1 and const.PerlinAlt == 2 and const.PerlinCen == 4
	and const.PerlinInt == 8)
