// Protected calls of every grid function (the methods of "Kesh.XMGrid", the global grid functions
// and the operators +, -, *, / and < on grids and other values) with arguments decoded from the
// input: extreme and odd numbers, NaN, every script
// type, points, grids of every packing and of sides from -2 to 600 with the probes 16385 and
// 2^31 - 1, freed grids, grid data, kernel tables and origin tables; repeat counts and window
// radii kept small; resizing, rotation, cropping, the generators and the walks with sides, angles,
// scales, coordinates, amplitude tables and callbacks of their own; the queries, random
// positions, zones and circles with parameter tables of every key and type, masks of every
// packing and side, radii and steps at the int limits and plateaus; the encodings, images and
// marks with palette tables of every type and length, boxes at the limits and no objects. After each call every grid
// the input holds, and every result, is checked against the grid invariants.
#include "fuzz/luaFuzzHarness.h"
#include "fuzz/rgFuzzGrid.h"

#include "Kesh/collision/colPointWorld.h"
#include "Kesh/math/luaMath.h"
#include "Tamb/fs/fsCompressedBlock.h"

namespace {

// Input bytes drive a Lua script that makes up grid calls, and the C++ below gives the script its
// functions and runs it for each input. Every pass of the main loop reads a byte to choose a kind
// of call, builds the arguments from further bytes, and makes the call under pcall, so a refusal
// ends only that call. The results and the sixteen pool slots then go to FuzzCheck, outside pcall.
// Grids stored by keep stay in play, so later calls can meet ones that were changed or freed
// earlier. Method names are sorted because table order is not fixed, and a byte must keep choosing
// the same method.
const char s_szHarness[] = R"lua(
local FuzzCheck, grid, point, IsGrid, SaveGrid, GetGridData = FuzzCheck, grid, point, IsGrid, SaveGrid, GetGridData
local box, RandState = box, RandState
local GridRectMask, GridsToTarga, GridsFromImage = GridRectMask, GridsToTarga, GridsFromImage
local GridMarkBox, GridGetMark, GridGetMarks, IntersectObjWithBBoxList = GridMarkBox, GridGetMark, GridGetMarks,
	IntersectObjWithBBoxList
local collectgarbage = collectgarbage
local methods, globals = {}, {}
for k, v in next, getmetatable(grid(1)) do
	if type(v) == "function" then methods[#methods + 1] = k end
end
table.sort(methods)
for _, k in ipairs({ "IsGrid", "grid", "GridFromBase64", "GridStatsUsage", "GridStatsReset", "GridStatsAlive",
	"GetGridData", "SetGridData", "SaveGrid", "LoadGrid", "GridOpsFree", "GridExtendOnce", "GridGetAllocSize" }) do
	globals[#globals + 1] = _G[k]
end
local smallSides = { -2, -1, 0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64 }
local bigSides = { 100, 255, 256, 257, 511, 512, 600, 16385, 2147483647 }
local bitsList = { 1, 8, 16, 32, 0, 2, 4, 12, 64, -1 }
local function side()
	if byte() % 8 == 0 then return bigSides[byte() % #bigSides + 1] end
	return smallSides[byte() % #smallSides + 1]
end
local function newGrid()
	local g = grid(side(), bitsList[byte() % #bitsList + 1])
	if g then
		local n = g:size()
		for _ = 1, byte() % 8 do
			if n > 0 and byte() % 4 == 0 then
				g:set(byte() % n, byte() % n, int(), int())
			elseif n > 0 then
				g:set(byte() % n, byte() % n, int())
			end
		end
		if byte() % 16 == 0 then g:free() end
	end
	return g
end
local function makeGrid()
	local g = newGrid()
	keep(g)
	return g
end
makers[#makers + 1] = makeGrid
makers[#makers + 1] = function() return point(int(), int()) end
makers[#makers + 1] = function()
	local g = pool[byte() % 16 + 1]
	if IsGrid(g) then
		local k = byte() % 4
		if k == 0 then return SaveGrid(g, byte() % 2 == 0, false, byte() % 2 == 0) end
		if k == 1 then return select(3, GetGridData(g)) end
	end
	return text()
end
-- Kernel tables of any length and element, and origin tables of points and odd values.
makers[#makers + 1] = function()
	local t = {}
	for i = 1, byte() % 13 do
		local k = byte() % 8
		t[i] = k < 5 and int() or k == 5 and float() or value()
	end
	return t
end
makers[#makers + 1] = function()
	local t = {}
	for i = 1, byte() % 6 do
		t[i] = byte() % 8 == 0 and value() or point(int(), int())
	end
	return t
end
-- Arguments that only size the work (repeat counts, passes, window radii) are kept small.
local workArgs = { erode = { 2 }, erode_i = { 2 }, dilate = { 2 }, dilate_i = { 2 }, open = { 2, 3 },
	open_i = { 2, 3 }, close = { 2, 3 }, close_i = { 2, 3 }, filter = { 4 }, filter_i = { 4 }, orientation = { 2 } }
-- Sides of new grids above 600 that could still be made are brought to 600.
local sizeArgs = { extend = { 2 }, rotate = { 3 }, resize = { 2 }, crop = { 3, 4 } }
local function smallWork(name, a)
	for _, i in ipairs(sizeArgs[name] or {}) do
		local v = a[i]
		if type(v) == "number" and v == v and v > 600 and v <= 16384 then a[i] = 600 end
	end
	for _, i in ipairs(workArgs[name] or {}) do
		local v = a[i]
		if type(v) == "number" then
			a[i] = v ~= v and 0 or v > 3 and 3 or v < -2 and -2 or v
		end
	end
end
-- The operators as scripts write them, a grid on either side or both.
local operators = {
	function(a, b) return a + b end, function(a, b) return a - b end, function(a, b) return a * b end,
	function(a, b) return a / b end, function(a, b) return a < b end,
}
local function operand()
	if byte() % 3 ~= 0 then return makeGrid() end
	return value()
end
-- The statistics and the cell functions with a mask of the grid's side in every packing (values
-- around 0 and 2^-23), and with ranges, sizes and options.
local maskMethods = { "minmax", "average", "stddev", "normalize", "normalize_i" }
local numberMethods = { "count", "histogram", "level", "levels", "GetBinData", "sin", "sin_i", "reciproc",
	"reciproc_i", "round", "round_i", "pow", "pow_i", "muladd_i", "addmul_i", "sqrt", "atan", "invert", "invert_i",
	"oneminus", "abs_i", "negate_i", "minmax" }
local maskValues = { -1, 0, 1, 2, 100, -32768, 32767 }
local function statsCall()
	local g = makeGrid()
	local n = IsGrid(g) and g:size() or 1
	local a, name = { g, n = 1 }, nil
	if byte() % 2 == 0 and n >= 0 and n <= 600 then
		name = maskMethods[byte() % #maskMethods + 1]
		local m = grid(n, bitsList[byte() % 4 + 1])
		for _ = 1, byte() % 16 do
			if n > 0 then
				m:set(byte() % n, byte() % n, maskValues[byte() % #maskValues + 1], byte() % 4 == 0 and 100000000 or 100)
			end
		end
		a[2], a.n = m, 2
	else
		name = numberMethods[byte() % #numberMethods + 1]
	end
	for _ = 1, byte() % 5 do
		local k = byte() % 6
		a.n = a.n + 1
		a[a.n] = k == 0 and (byte() % 2 == 0) or k == 1 and makeGrid() or int()
	end
	return pack(pcall(getmetatable(grid(1))[name], unpack(a, 1, a.n)))
end
-- Logic, paint, the inverted products, interpolation and perturbation with second grids of every
-- packing, of the grid's side or one off, holding values far outside 0..1, and any amounts.
local logicMethods = { "land", "land_i", "lor", "lor_i", "lxor", "lxor_i", "paint", "paint_i", "invmul",
	"invmul_i", "mulinv", "mulinv_i", "interpolate", "interpolate_i", "perturb", "perturb_i", "lnot", "lnot_i" }
local offsetValues = { -300, -1, 0, 50, 100, 101, 700, 2147483647, -2147483648 }
local modes = { "clamp", "CLAMP", "smooth", "Smooth", "mirror", "" }
local function logicCall()
	local g = makeGrid()
	local n = IsGrid(g) and g:size() or 1
	if n > 600 then n = 1 end
	local name = logicMethods[byte() % #logicMethods + 1]
	local function other()
		local s = n + byte() % 3 - 1
		if s < 0 then s = 0 end
		local m = grid(s, bitsList[byte() % 4 + 1])
		if m and s > 0 then
			if byte() % 4 == 0 then m:paint_i(offsetValues[byte() % #offsetValues + 1]) end
			for _ = 1, byte() % 8 do
				m:set(byte() % s, byte() % s, offsetValues[byte() % #offsetValues + 1], 100)
			end
		end
		return m
	end
	local a = { g, other(), n = 2 }
	if name == "perturb" or name == "perturb_i" then
		a[3], a[4], a[5], a.n = other(), int(), modes[byte() % #modes + 1], 5
		if byte() % 4 == 0 then a[6], a.n = int(), 6 end
	else
		for _ = 1, byte() % 4 do
			a.n = a.n + 1
			a[a.n] = int()
		end
	end
	return pack(pcall(getmetatable(grid(1))[name], unpack(a, 1, a.n)))
end
-- Size and placement, the generators and the walks: sides -2..600 with the probes, any angle,
-- huge scales and coordinates, amplitude tables of any length and sign, callbacks that raise,
-- stop or go on, and parameter tables of the grid drawing.
local edge = { -2147483648, -16777217, -16777216, -1000, -100, -1, 0, 1, 2, 3, 5, 50, 99, 100, 101, 2700, 5400,
	10800, 21600, 16777216, 16777217, 1073741824, 2147483647 }
local function num()
	local k = byte() % 4
	if k == 0 then return edge[byte() % #edge + 1] end
	if k == 1 then return int() end
	if k == 2 then return float() end
	return byte() % 40 - 8
end
local function amps()
	local t = {}
	for i = 1, byte() % 40 do
		t[i] = byte() % 6 == 0 and num() or (byte() % 2 == 0 and 1024 or byte() * 8 - 512)
	end
	return t
end
local callbacks = {
	function() return nil end, function() return true end, function() return raise() end,
	function(v, x, y) return x == y end, function(v) return v ~= v end,
}
local function cb() return callbacks[byte() % #callbacks + 1] end
local placeCalls = {
	function(g) return g:extend(side(), num(), num(), byte() % 2 == 0) end,
	function(g) return g:offset(num(), num()) end,
	function(g) return g:rotate(num(), byte() % 2 == 0 and -1 or side(), num(), num()) end,
	function(g) return g:resize(side(), ({ false, true, "bilinear", 1, nil })[byte() % 5 + 1]) end,
	function(g) return g:crop(num(), num(), side(), byte() % 2 == 0) end,
	function(g) return GridExtendOnce(g, byte() % 2 == 0) end,
	function(g) return g:RasterizeSegment(num(), num(), num(), num(), num(), byte() % 3 ~= 0 and cb() or nil) end,
	function(g) return g:foreach(num(), num(), cb(), num()) end,
	function(g) return g:foreach(num(), cb()) end,
	function(g) return g:foreach(makeGrid(), cb()) end,
	function(g)
		local p = {}
		for _, k in ipairs({ "top_left", "x", "y", "angle", "size_scale", "value_mul", "value_add", "param_scale" }) do
			if byte() % 2 == 0 then p[k] = k == "top_left" and (byte() % 2 == 0) or num() end
		end
		if byte() % 4 == 0 then p.mask = makeGrid() end
		return g:RasterizeGrid(makeGrid(), ({ "+", "-", "=", "*", ">", "<", "", "?" })[byte() % 8 + 1], p)
	end,
	function() return noise(side(), num(), num(), num()) end,
	function() return perlin(side(), num(), amps(), num(), byte() % 3 + 1, num(), num(), num()) end,
	function() return ExpandPerlinParams(num(), num(), num(), num()) end,
	function() return GridCone(side(), num(), num(), byte() % 2 == 0) end,
	function() return GridDirection(side(), num(), num(), num(), num(), num()) end,
	function() return SmoothCircle(side(), num(), num(), num()) end,
}
local function placeCall()
	local g = makeGrid()
	return pack(pcall(placeCalls[byte() % #placeCalls + 1], g))
end
-- Queries, random positions, zones and circles: parameter tables with every key holding a value
-- of any type, masks of every packing and of the grid's side or another, radii, steps and
-- centres at the int limits, and climbs over plateaus.
local keyNames = { "mask", "min", "max", "scale", "random", "count", "dist", "weighted", "apply", "level", "step",
	"min_size", "max_size", "max_count" }
local function anyOf()
	local k = byte() % 8
	if k == 0 then return byte() % 2 == 0 end
	if k == 1 then return RandState(int()) end
	if k == 2 then return makeGrid() end
	if k == 3 then return byte() % 20 - 4 end
	return num()
end
local function params(g)
	local t = {}
	for _, key in ipairs(keyNames) do
		if byte() % 2 == 0 then t[key] = anyOf() end
	end
	if type(t.count) == "number" and t.count > 40 then t.count = 40 end
	if byte() % 3 == 0 and IsGrid(g) and g:size() >= 0 and g:size() <= 600 then
		t.mask = grid(g:size() + (byte() % 4 == 0 and 1 or 0), bitsList[byte() % 4 + 1])
	end
	return t
end
local function plateau()
	local n = byte() % 9 + 1
	local g = grid(n, bitsList[byte() % 4 + 1])
	local v = int()
	for y = 0, n - 1 do
		for x = 0, n - 1 do
			if byte() % 4 ~= 0 then g:set(x, y, v) end
		end
	end
	keep(g)
	return g, n
end
local queryCalls = {
	function(g) return g:RandomPos(params(g)) end,
	function(g) return g:RandomPos(makeGrid(), num(), num(), num(), RandState(int()), byte() % 40) end,
	function(g) return g:RandomPos(num(), num(), num(), RandState(int()), byte() % 40) end,
	function(g) return g:EnumZones(params(g)) end,
	function(g) return g:EnumZones(num(), num(), num(), num()) end,
	function(g) return g:floodfill(num(), num(), num(), num()) end,
	function(g) return g:floodfill(point(num(), num()), num()) end,
	function(g) return g:AreaCutFast(num(), num(), num(), byte() % 2 == 0, num()) end,
	function(g) return g:AreaCutFast(byte() % 9 - 1, 1, 1, false, byte() % 101) end,
	function()
		local p, n = plateau()
		return p:FindLocalMax(byte() % (n + 2) - 1, byte() % (n + 2) - 1)
	end,
	function()
		local p, n = plateau()
		return p:FindLocalMin(makeGrid(), byte() % (n + 2) - 1, byte() % (n + 2) - 1)
	end,
	function(g) return g:IntersectPtSegment(point(num(), num(), num()), point(num(), num()), num(), num()) end,
	function(g) return g:GetBilinear(num(), num(), num(), num(), num()) end,
	function(g) return g:GetPositiveCells(box(point(num(), num()), point(num(), num()))) end,
	function(g) return g:bbox(num(), num(), num()) end,
	function(g) return g:remap({ [num()] = num(), [num()] = num() }, num()) end,
	function(g)
		local ops = { "SetCircle", "AddCircle", "MulCircle", "MaxCircle", "ClampCircle", "CheckCircle" }
		local f = g[ops[byte() % #ops + 1]]
		if byte() % 2 == 0 then
			return f(g, num(), num(), num(), num(), num(), num(), num(), num(), num())
		end
		return f(g, num(), point(num(), num()), num(), num(), num(), num(), num(), num())
	end,
}
-- Encodings, images and marks: palette tables of every type and length, boxes at the int
-- limits, objects, nil and false where objects stand.
local function paletteTable()
	local t = {}
	for i = 1, byte() % 300 do
		local k = byte() % 8
		t[i] = k < 5 and (byte() - 128) or k == 5 and num() or anyOf()
	end
	return t
end
local function anyBox()
	local k = byte() % 3
	if k == 0 then return box(num(), num(), num(), num()) end
	if k == 1 then return box(num(), num(), num(), num(), num(), num()) end
	return box(byte() - 20, byte() - 20, byte(), byte())
end
local encodeNames = { "index", "index_i", "zigzag", "zigzag_i", "neighbor_diff", "neighbor_diff_i" }
for _, f in ipairs({
	function(g)
		local name = encodeNames[byte() % #encodeNames + 1]
		local m = getmetatable(grid(1))[name]
		if byte() % 2 == 0 then return m(g, byte() % 2 == 0, paletteTable()) end
		return m(g, anyOf(), anyOf())
	end,
	function(g)
		local p = {}
		local e = g:index(true, p)
		return e and e:index(false, byte() % 2 == 0 and p or paletteTable())
	end,
	function() return GridRectMask(bitsList[byte() % #bitsList + 1], byte() % 70 - 2, anyBox(), byte() % 2 == 0) end,
	function(g) return GridsToTarga("f.tga", g, byte() % 2 == 0 and makeGrid() or g, g) end,
	function(g)
		if GridsToTarga("f.tga", g) then return GridsFromImage("f.tga") end
	end,
	function() return GridsFromImage(text()) end,
	function(g)
		return GridMarkBox(g, num(), anyBox(), num(), byte() % 2 == 0, num(), byte() % 2 == 0 and { [byte()] = true } or {}, 0)
	end,
	function(g) return GridGetMark(g, ({ nil, false, point(num(), num()), 5 })[byte() % 4 + 1]) end,
	function(g) return GridGetMarks(g, byte() % 2 == 0 and anyBox() or nil, byte() % 2 == 0) end,
	function(g) return GridGetMarks(g, num(), num(), num(), num(), true) end,
	function() return IntersectObjWithBBoxList(({ nil, false, 3 })[byte() % 3 + 1], { anyBox(), 5 }) end,
}) do
	queryCalls[#queryCalls + 1] = f
end
local function queryCall()
	local g = makeGrid()
	if IsGrid(g) and g:size() > 600 then g = grid(byte() % 64, bitsList[byte() % 4 + 1]) keep(g) end
	return pack(pcall(queryCalls[byte() % #queryCalls + 1], g))
end
local function checkAll(...)
	FuzzCheck(...)
	FuzzCheck(unpack(pool, 1, 16))
end
while not done() do
	local k = byte()
	local r
	if k % 5 == 1 then
		r = pack(pcall(operators[byte() % #operators + 1], operand(), operand()))
	elseif k % 7 == 2 then
		r = statsCall()
	elseif k % 11 == 3 then
		r = logicCall()
	elseif k % 13 == 4 then
		r = placeCall()
	elseif k % 17 == 5 then
		r = queryCall()
	elseif k % 3 == 0 then
		local f = globals[byte() % #globals + 1]
		local a = args(byte() % 6)
		r = pack(pcall(f, unpack(a, 1, a.n)))
	else
		local name = methods[byte() % #methods + 1]
		local a = args(byte() % 6)
		if byte() % 4 ~= 0 then
			a[1] = makeGrid()
			a.n = a.n > 0 and a.n or 1
		end
		smallWork(name, a)
		local f = getmetatable(grid(1))[name]
		r = pack(pcall(f, unpack(a, 1, a.n)))
	end
	checkAll(unpack(r, 2, r.n))
	if byte() % 8 == 0 then collectgarbage() end
end
)lua";

// Everything here has to be in place before the script's first line runs. That head copies grid,
// point, FuzzCheck and others into locals, which would stay nil if the global were set later, and
// it calls grid(1) at once to list the methods. The names in the script's globals list are looked
// up at the same time: one that is nil adds no entry, so the names after it move up by one and the
// same input byte picks a different function, with no error to show it.
void Register(lua_State* L)
{
    // The engine opens page-compressed data through these from its start.
    Tamb::RegisterPageCodecs();
    // The script builds arguments with point, box and RandState besides grids. The grid persist
    // harness uses none of these and registers neither the math types nor the grid marks. A
    // missing constructor would show up unevenly: the maker functions run while arguments are
    // being built, outside pcall, so a nil call there stops the script, while the same nil call
    // inside queryCalls is caught and looks like an ordinary refusal.
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    // GridMarkBox, GridGetMark, GridGetMarks and IntersectObjWithBBoxList are called only from
    // entries of queryCalls, which run under pcall. If one of them were nil, each such call would
    // end as a caught error, the checks after it would still pass, and the harness would go on
    // without exercising that function. A rename therefore has to be carried into the script by
    // hand.
    Kesh::RegisterGridMarkLua(L);
    // The script lists the methods from the metatable of grid(1), taking every key that holds a
    // function, metamethods included. A newly registered method is thus called without a change to
    // the script, but it shifts the sorted list, so stored inputs may then pick other methods. If
    // an argument of the new method sets a repeat count, radius or side, it also needs an entry in
    // workArgs or sizeArgs. Positions there count the grid as 1: erode = { 2 } limits the first
    // argument after the grid, turning 50 into 3, -9 into -2 and NaN into 0.
    Kesh::RegisterXMGridLua(L);
    // FuzzCheck has to accept any value, not just grids. After a call the script passes it r[2] to
    // r[r.n], leaving out the status that pcall put in r[1]: two results give r.n = 3 and go in as
    // r[2] and r[3], and a failed call hands over its error value instead. The pool is passed with
    // fixed bounds 1 to 16, since it may have empty slots and its length would then be unreliable;
    // those slots arrive as nil.
    lua_register(L, "FuzzCheck", &gridfuzz::l_FuzzCheck);
}

} // namespace

// libFuzzer calls this once, before the first input, and finds it by its unmangled name, hence
// extern "C". What is set here is shared by all inputs, unlike the Lua state, which is opened for
// each one. The command line is not used, so the parameters have no names.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Refused calls are the usual outcome with arguments like these, so printing each report would
    // slow the run and bury the output that matters. The text is dropped here; the error itself
    // still reaches the script through pcall.
    Debug::SetDebugOutput([](const char*) {}); // the reports of refused calls
    return 0;
}

// Each input gets its own Lua state, so the pool and the grids in it start afresh and a failure
// can be repeated from its input alone. Sharing a state would also alter the choices: the script
// appends five functions to makers each time its top level runs, and a second run over the same
// table would append them again. The bytes belong to libFuzzer and are valid only during this
// call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // Register goes in as a callback along with the script text, so opening the state is what ties
    // the two together. Open, Run and Close have to stay in this order.
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    // The tests in the main loop overlap and the first match wins, so their order decides what a
    // byte means. A byte of 16 gives an operator call, as 16 % 5 is 1, although 16 % 7 is 2 as
    // well; 9 gives statsCall, 3 logicCall, 4 placeCall and 5 queryCall. 12 passes all of those
    // and, being divisible by 3, calls a global function, while 7 matches nothing and calls a
    // method. Adding or reordering a branch changes what stored inputs do.
    luafuzz::Run(L, pData, nSize, 4000);
    // Close takes no state, so the harness keeps track of the open one itself. It comes last
    // because L is used up to this point, and before the return so that the next input can open
    // its own.
    luafuzz::Close();
    // Zero is returned even when every call was refused, so libFuzzer may keep the input for its
    // corpus if it reached new code; -1 would bar it.
    return 0;
}
