// The script math types driven by a harness script: the input picks functions and methods of
// points, boxes, quaternions, random states, grids and splines and their arguments (integer and
// float extremes, NaN, strings, nil, tables of points, values of every type here, and persist
// streams over input bytes for __read) and calls each in a protected call. The mount functions
// are left out: they touch the machine's folders. Game objects join in: the object functions
// place, glide, turn, flag and destroy objects in a current map at game times the input sets,
// the query functions run over query tables built from the input, with callbacks that nest
// queries, destroy and reallocate objects, and the map's structure is checked after every
// input. The objects of FuzzUnit show the entity "FuzzDancer" (looping and non-looping states,
// moments, step vectors, a mask and spots), and the animation, state and moment functions are
// also driven directly with extreme speeds, ramps, phases, masks and moment indices. The visual,
// colour-slot, effect and bounds functions get points of every length, boxes and indices around
// their ranges, and what the render core reads of objects is read at times from the input.
// Look-at targets, particle names and sounds run against fake libraries, with the renderer's
// look-at pass between calls.
//
// Arguments that only size work (grid sizes, sample counts, draws to reach) are kept small by the
// harness so that one input stays fast; every other value reaches the functions as it is.
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/math/luaSpline.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objLookat.h"
#include "Kesh/objects/objParticles.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaThreads.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/sound/sndLiveSound.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "tests/Kesh/entities/entTestUtil.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A Lua chunk reads the input as a stream of bytes and turns it into at most 64 rounds of
// protected calls, while the C++ below supplies the world they act on: a map, pools, an entity,
// small particle and sound libraries, and persist streams. That world is built on the first input
// and kept, so objects left by one input are met by later ones. After the chunk returns, garbage
// is collected, the lent streams are dropped, and the map, the object heap and the attach
// hierarchies are checked, with an abort for a broken rule. The render-side readers run last.
const char* const szHarness = R"lua(
local data = ...
local pos = 1
local function byte()
	local b = data:byte(pos) or 0
	pos = pos + 1
	return b
end
local function done() return pos > #data end

local inf = 1e300 * 1e300
local nan = inf - inf
local ints = { 0, 1, -1, 2, 3, 7, 10, 100, 1000, 4096, 4097, -4096, 5400, 21600, -21600, 65535, 2147483647,
	-2147483648, 2147483648, -2147483649, 4294967295, 4294967296, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000 }
local floats = { 0.5, -0.5, 1.5, 2.7, -2.7, 1e300, -1e300, inf, -inf, nan, -0.0, 2147483647.5, -2147483648.5,
	9.3e18, -9.3e18, 1e-300 }
local strings = { "", "abc", "12", "0x10", "-5", "1e3", "\0\1\2", "nan", "point", "idle", "spin", "run",
	"step", "upper", "FuzzDancer" }
local funcs = { print, function() end, function() return "break" end,
	function()
		-- A nested count per object is quadratic: a budget per input keeps the nesting without
		-- letting one input walk a large realm thousands of times.
		return #GetObjects{ area = "realm", filter = function()
			nested = nested + 1
			return nested > 64 or CountObjects{} > 0
		end }
	end,
	function(o) if type(o) == "table" then pcall(__DestroyObject, o) end return true end,
	function(o) if type(o) == "table" then pcall(g_CObjectFuncs.SetPos, o, point(100, 200, 0), 50) end return 1 end }

local pool = {}
nested = 0
objs = objs or {}
-- Objects outlive an input so that later inputs meet them, up to a bound that keeps every
-- input's queries small.
if #objs > 1500 then
	for _, o in ipairs(objs) do pcall(__DestroyObject, o) end
	objs = {}
end
fuzzClasses = { "FuzzUnit", "FuzzTree", "FuzzNoClass" }
local function int()
	local k = byte() % 3
	if k == 0 then return ints[byte() % #ints + 1] end
	if k == 1 then return (byte() - 128) * 256 + byte() end
	return byte() - 128
end
local function coord()
	local v = int()
	return v
end
local function try(f, ...)
	local ok, v = pcall(f, ...)
	if ok then return v end
end
local function mkpoint(b3D)
	if b3D then return try(point, coord(), coord(), coord()) end
	return try(point, coord(), coord())
end

local value
local function pointTable()
	local t = {}
	for i = 1, byte() % 7 do
		if byte() % 8 == 0 then t[i] = value(1) else t[i] = mkpoint(byte() % 2 == 0) end
	end
	return t
end

local queryKeys = { "class", "classes", "enum_flags_all", "enum_flags_any", "game_flags_all", "game_flags_any",
	"class_flags_all", "class_flags_any", "attached", "collection", "recursive", "random_seed", "random_percent",
	"action", "action_data", "area", "areapoint1", "areapoint2", "hexradius", "arearadius", "filter", "eval", "exec" }
local areas = { "detached", "outsiders", "realm", "line", "x" }
local actions = { "delete", "SetGameFlags", "ClearGameFlags", "SetEnumFlags", "ClearEnumFlags",
	"SetHierarchyEnumFlags", "ClearHierarchyEnumFlags", "SetCollectionIndex", "none" }
local function query(depth)
	local q = {}
	for _ = 1, byte() % 6 do
		local key = queryKeys[byte() % #queryKeys + 1]
		local r = byte() % 4
		if key == "area" and r == 0 then
			q[key] = areas[byte() % #areas + 1]
		elseif key == "action" and r == 0 then
			q[key] = actions[byte() % #actions + 1]
		elseif (key == "class" or key == "classes") and r == 0 then
			q[key] = fuzzClasses[byte() % #fuzzClasses + 1]
		elseif key == "filter" or key == "eval" or key == "exec" then
			q[key] = funcs[byte() % #funcs + 1]
		else
			q[key] = value(depth)
		end
	end
	return q
end

value = function(depth)
	local k = byte() % 20
	if k == 19 then return (depth or 0) < 1 and query(1) or {} end
	if k == 0 then return nil end
	if k == 1 then return int() end
	if k == 2 then return floats[byte() % #floats + 1] end
	if k == 3 then return strings[byte() % #strings + 1] end
	if k == 4 then return byte() % 2 == 0 end
	if k == 5 then return mkpoint(false) end
	if k == 6 then return mkpoint(true) end
	if k == 7 then
		if byte() % 2 == 0 then return try(box, coord(), coord(), coord(), coord()) end
		return try(box, coord(), coord(), coord(), coord(), coord(), coord())
	end
	if k == 8 then return try(quaternion, int(), int(), int(), int()) end
	if k == 9 then return try(quaternion, mkpoint(true), int()) end
	if k == 10 then
		if byte() % 2 == 0 then return RandState(int()) end
		return RandState(strings[byte() % #strings + 1])
	end
	if k == 11 then
		local tiles = { 1, 16, 128, 64 }
		return try(NewHierarchicalGrid, byte() % 70, byte() % 70, tiles[byte() % 4 + 1], ({ 1, 8, 16, 32, 2 })[byte() % 5 + 1], int())
	end
	if k == 12 then return pointTable() end
	if k == 13 then return pool[byte() % 32 + 1] end
	if k == 14 then
		local n = byte() * 4
		local s = data:sub(pos, pos + n - 1)
		pos = pos + n
		return FuzzReadStream(s, byte() % 4 == 0)
	end
	if k == 15 then return FuzzWriteStream() end
	if k == 16 then
		if byte() % 2 == 0 then return pstr(strings[byte() % #strings + 1]) end
		return (depth or 0) < 1 and { value(1), value(1) } or {}
	end
	if k == 18 then
		if #objs > 0 and byte() % 4 ~= 0 then return objs[byte() % #objs + 1] end
		return fuzzClasses[byte() % #fuzzClasses + 1]
	end
	return funcs[byte() % #funcs + 1]
end

-- Work-size arguments stay small.
local function small(v, lo, hi)
	if type(v) ~= "number" or v ~= v then return v end
	if v < lo then return lo end
	if v > hi then return hi end
	return v
end
local function clampNumbers(lo, hi)
	return function(f)
		return function(...)
			local t = table.pack(...)
			for i = 1, t.n do t[i] = small(t[i], lo, hi) end
			return f(table.unpack(t, 1, t.n))
		end
	end
end
local clampGrid = clampNumbers(-8, 300)
local clampSamples = clampNumbers(-8, 1000)

local globals = {
	"point", "AveragePoint", "AveragePoint2D", "BoundingCircle", "BoundingSphere", "Normalize", "SetLen",
	"SetLen2D", "ScalePoint", "Shorten", "Lengthen", "LimitLen", "Rotate", "RotatePrecise", "RotateAxis",
	"RotateRadius", "RotateXYZ", "CalcOrientation", "CalcSignedAngleBetween", "CalcAngleBetween", "IsPoint",
	"IsInsideTriangle", "Dot", "Dot2D", "Cross", "Cross2D", "ClampPoint", "NormalVector2D", "MulDivTrunc",
	"MulDivRound", "MulDivAdd", "DivRound", "GetAxisAngle", "GetAngle", "InvalidPos", "CameraLerp", "IsCloser",
	"IsCloser2D", "IsSmaller", "IsSmaller2D", "ScaleXY",
	"box", "boxdiag", "sizebox", "AddRects", "IntersectRects", "IsBox", "GrowBox", "Offset", "Resize",
	"ScaleBox", "MoveTo", "Extend",
	"quaternion", "IsQuaternion", "RandRotation", "RandState", "IsRandState", "CurProcessCpuUsage",
	"CurProcessMemUsage",
	"BS3_GetSplineLength2D", "BS3_GetSplineLength3D", "BS3_IsSplineShorter2D", "BS3_IsSplineShorter3D",
	"BS3_GetSplineLengthEst", "BS3_GetSplineCoefForLength2D", "BS3_GetSplinePos", "BS3_GetSplinePos2D",
	"BS3_GetSplineDir", "BS3_GetSplineDir2D", "BS3_GetSplinePosDir", "BS3_GetSplinePosDir2D",
	"BS3_GetSplineParams", "BS3_CreateSmoothSpline2D", "BS3_CreateSmoothSpline3D", "BS3_GetMinCurveSpline2D",
	"BS3_GetSplineCurvature2D", "BS3_IsTooSharp2D", "BS3_GetTurnCenterPrecise2D", "BS3_IsSplineLinear2D",
	"BS3_IsSplineValid", "BS3_GetSplineClosestPoint2D", "BS3_GetSplineToPointDist2D",
	"BS3_GetSplineToLineDist2D", "BS3_GetSplineToCircleDist2D", "BS3_GetSplineToSplineDist2D",
	"BS3_IsCloser2D", "BS3_AdvanceSpline2D", "BS3_BBox", "BS3_BCircle", "BS3_StatsUsage", "BS3_StatsReset",
}
local targets = {}
for _, name in ipairs(globals) do
	local f = _G[name]
	if name == "BS3_GetSplineLength2D" or name == "BS3_GetSplineLength3D" or name == "BS3_IsSplineShorter2D"
		or name == "BS3_IsSplineShorter3D" or name == "BS3_IsTooSharp2D" then
		f = clampSamples(f)
	end
	targets[#targets + 1] = f
end
local function Place(...)
	local ud = __PlaceObject(...)
	if type(ud) ~= "userdata" then return ud end
	local c = ...
	local t = setmetatable({ [true] = ud }, _G[c])
	__cobjectToCObject[ud] = t
	objs[#objs + 1] = t
	return t
end
for _, name in ipairs{ "__DestroyObject", "IsValid", "IsOutsider", "AnyValid", "AllValid", "FindNearestObject",
	"GetClassEnumFlags", "GetClassGameFlags", "GetClassClassFlags", "MapCollectGC", "MapObjectStats",
	"GameObjectStats" } do
	targets[#targets + 1] = _G[name]
end
targets[#targets + 1] = Place
targets[#targets + 1] = Place
-- Queries: mostly over a query table from the input, sometimes over any first argument.
for _, name in ipairs{ "GetObjects", "FilterObjects", "CountObjects", "FindMinObject", "ForEach", "FindNearest",
	"FindShortestPath", "GetObjectsFromDragRect" } do
	local f = _G[name]
	targets[#targets + 1] = f
	targets[#targets + 1] = function(...) return f(query(0), ...) end
	targets[#targets + 1] = function(...) return f(query(0), objs, ...) end
end
targets[#targets + 1] = g_CollectionFuncs.MatchRotation
targets[#targets + 1] = function() return g_CollectionFuncs.MatchRotation(objs, objs) end
-- The cone walk with a callback that ends it: radii and steps stay as the input gives them.
targets[#targets + 1] = function(a, b, c, d, e, f)
	local n = 0
	return ForeachPointInCone(a, b, c, d, e, f, function() n = n + 1 return n < 300 end)
end
targets[#targets + 1] = function() FuzzSetTime(int()) end
targets[#targets + 1] = function() if #objs > 0 then Collections[byte() % 6] = objs[byte() % #objs + 1] end end
-- Hierarchies: random attaches (cycles among them) and long chains past the depth bound.
targets[#targets + 1] = function()
	if #objs < 2 then return end
	local a = objs[byte() % #objs + 1]
	for _ = 1, byte() % 16 do
		local b = objs[byte() % #objs + 1]
		pcall(a.Attach, a, b, byte() % 16 - 1)
		a = b
	end
end
targets[#targets + 1] = function()
	local prev = Place("FuzzUnit", 0, 100, 100)
	for _ = 1, byte() % 2 == 0 and 300 or byte() % 32 do
		local o = Place("FuzzUnit", 0, 100, 100)
		if type(o) == "table" and type(prev) == "table" then prev:Attach(o) end
		prev = o
	end
end
targets[#targets + 1] = function()
	if #objs > 0 then
		local o = objs[byte() % #objs + 1]
		pcall(o.SetCustomDataString, o, byte() % 14 - 1, byte() % 14 - 1, "s" .. byte())
	end
end
local objNames = {}
for name in pairs(g_CObjectFuncs) do objNames[#objNames + 1] = name end
table.sort(objNames)
for _, name in ipairs(objNames) do targets[#targets + 1] = g_CObjectFuncs[name] end
-- Animation, state and moment functions on objects with the entity, with extreme numbers.
local animNames = { "SetAnim", "ClearAnim", "SetAnimPhase", "SetRandAnimPhase", "SetAnimStartTime", "SetAnimSpeed",
	"SetAnimWeight", "SetStaticFrame", "SetAnimSpeedModifier", "SetAnimMask", "SetAnimMaskInverse", "GetAnimPhase",
	"GetAnimSpeed", "GetAnimWeight", "GetAnimDebug", "SetState", "TypeOfMoment", "TimeToMoment", "TimeToPhase",
	"TimeToAnimEnd", "TimeFromAnimStart", "GetAnimDuration", "GetStepVector", "GetAnimMoment", "GetAnimMomentType",
	"SetFrameAnimationSpeed", "SetFrameAnimationPlaybackOrder", "InitTextureAnimation", "FindAnimChannel", "GetAnim",
	"GetAnimStartTime", "GetAnimFlags", "IsAnimLooping", "HasAnim", "GetColorizationMaterial" }
local animStates = { "idle", "spin", "run", "nothing" }
-- Channels, slots and moment indices: the valid ones, their neighbours and the int32 ends.
local channels = { -1, 0, 1, 2, 3, 4, 5, -2147483648, 2147483647, -2147483647 }
targets[#targets + 1] = function()
	if #objs == 0 then return end
	local o = objs[byte() % #objs + 1]
	for _ = 1, byte() % 8 + 1 do
		local f = g_CObjectFuncs[animNames[byte() % #animNames + 1]]
		local args = { n = byte() % 6 }
		for i = 1, args.n do
			local k = byte() % 4
			if k == 0 then args[i] = animStates[byte() % #animStates + 1]
			elseif k == 1 then args[i] = channels[byte() % #channels + 1]
			elseif k == 2 then args[i] = strings[byte() % #strings + 1]
			else args[i] = int() end
		end
		pcall(f, o, table.unpack(args, 1, args.n))
	end
end
-- Visual state, colour slots, effect words and bounds on objects, with points of every length
-- (zero and huge directions), boxes, small indices around the valid ranges and extremes.
local visualNames = { "SetColorModifier", "SetOpacity", "GetOpacity", "GetVisualDissolve", "SetDissolve",
	"GetDissolve", "SetTweakVisualParam", "GetTweakVisualParam", "SetZClip", "SetMirrored", "DestroyRenderObj",
	"GetVisualStateHash", "SetColor1", "SetColor4", "SetRoughness2", "SetMetallic3", "SetColorizationMaterial",
	"GetColorizationMaterial", "SetDepositionAxis", "GetDepositionAxis", "SetTransparentDecal",
	"SetDepositionNoiseScale", "SetDepositionFadeCurve", "SetDepositionAlphaEnd", "SetDepositionScale", "SetHeat",
	"SetDust", "SetChainParams", "SetConstruction", "GetBSphere", "DistPointToOBB2D", "GetEntityBBox",
	"GetObjectBBox", "GetSurfacesBBox", "SetSurfacesTerrainType", "RestoreTerrainTexture", "GetRelativeSurfaces",
	"GetRelativePoint", "GetRadius", "GetHeight", "SetSIModulation", "SetMaterialID" }
targets[#targets + 1] = function()
	if #objs == 0 then return end
	local o = objs[byte() % #objs + 1]
	for _ = 1, byte() % 8 + 1 do
		local f = g_CObjectFuncs[visualNames[byte() % #visualNames + 1]]
		local args = { n = byte() % 6 }
		for i = 1, args.n do
			local k = byte() % 6
			if k == 0 then args[i] = mkpoint(byte() % 2 == 0)
			elseif k == 1 then args[i] = byte() < 200 and byte() % 20 - 3 or channels[byte() % #channels + 1]
			elseif k == 2 then args[i] = try(box, coord(), coord(), coord(), coord(), coord(), coord())
			elseif k == 3 then args[i] = byte() % 2 == 0
			elseif k == 4 then args[i] = strings[byte() % #strings + 1]
			else args[i] = int() end
		end
		pcall(f, o, table.unpack(args, 1, args.n))
	end
end
-- Look-at targets, particle systems and sounds (fake libraries with a few definitions, banks,
-- types and live voices), with the renderer's look-at pass in between.
local aimNames = { "SetLookatTarget", "SetLookatAxes", "SetLookatConstraints", "RemoveLookatTarget",
	"IsLookAtTargetSet", "SetParticlesName", "GetParticlesName", "SetImportantParticles",
	"GetParticleSystemDuration", "IsParticleSystemVanishing", "IsParticleSystemEternal", "HasParticles",
	"StopEmitters", "SetSound", "StopSound", "SetSoundVolume" }
local aimStrings = { "head", "neck", "", "fire", "smoke", "nothing", "ring", "door.wav", "sfx" }
targets[#targets + 1] = function()
	if #objs == 0 then return end
	for _ = 1, byte() % 8 + 1 do
		local o = objs[byte() % #objs + 1]
		local f = g_CObjectFuncs[aimNames[byte() % #aimNames + 1]]
		local args = { n = byte() % 7 }
		for i = 1, args.n do
			local k = byte() % 7
			if k == 0 then args[i] = mkpoint(byte() % 2 == 0)
			elseif k == 1 then args[i] = objs[byte() % #objs + 1]
			elseif k == 2 then args[i] = aimStrings[byte() % #aimStrings + 1]
			elseif k == 3 then args[i] = byte() % 2 == 0
			elseif k == 4 then args[i] = byte() % 2 == 0 and nil or false
			elseif k == 5 then args[i] = int()
			else args[i] = byte() % 200 - 100 end
		end
		pcall(f, o, table.unpack(args, 1, args.n))
		if byte() % 4 == 0 then FuzzLookatPass() end
	end
end
targets[#targets + 1] = clampGrid(NewGrid)
targets[#targets + 1] = clampGrid(NewHierarchicalGrid)
targets[#targets + 1] = clampNumbers(-8, 100000)(ReachRandCount)

local metas = { getmetatable(point(0, 0)), getmetatable(box()), getmetatable(quaternion()),
	getmetatable(RandState(0)), getmetatable(NewGrid(1, 1, 8)) }
local methods = {}
for mi, m in ipairs(metas) do
	local names = {}
	for name in pairs(m) do
		if type(m[name]) == "function" then names[#names + 1] = name end
	end
	table.sort(names)
	for _, name in ipairs(names) do
		local f = m[name]
		if name == "resize" then f = clampGrid(f) end
		methods[#methods + 1] = { mi, f }
	end
end
local makers = {
	function() return mkpoint(byte() % 2 == 0) end,
	function() return try(box, coord(), coord(), coord(), coord()) end,
	function() return try(quaternion, int(), int(), int(), int()) end,
	function() return RandState(int()) end,
	function() return try(NewGrid, byte() % 70, byte() % 70, ({ 1, 8, 16, 32 })[byte() % 4 + 1], int()) end,
}

local calls = 0
while not done() and calls < 64 do
	calls = calls + 1
	local args = { n = 0 }
	local f
	if byte() % 2 == 0 then
		f = targets[byte() % #targets + 1]
	else
		local m = methods[byte() % #methods + 1]
		f = m[2]
		-- Mostly a receiver of the method's type, sometimes anything.
		args.n = 1
		if byte() % 8 ~= 0 then args[1] = makers[m[1]]() else args[1] = value() end
	end
	for _ = 1, byte() % 8 do
		args.n = args.n + 1
		args[args.n] = value()
	end
	local r = table.pack(pcall(f, table.unpack(args, 1, args.n)))
	for i = 2, r.n do
		if type(r[i]) == "userdata" then pool[byte() % 32 + 1] = r[i] end
		pcall(tostring, r[i])
	end
end
-- Objects do not pile up across inputs.
if #objs > 400 then
	for _, o in ipairs(objs) do __DestroyObject(o) end
	objs = {}
	for _ = 1, 4 do MapCollectGC() end
end
)lua";

// With the sample content's class system: CObject <- FuzzUnit, CObject <- FuzzTree (FuzzNoClass
// has no record).
const char* const szClasses = R"lua(
__enumflags.FuzzUnit = const.efUnit | const.efVisibleOnMinimap
__enumflags.FuzzTree = const.efBuilding
__classflags.FuzzUnit = const.cfComponentEx | const.cfComponentAttach
__classflags.FuzzTree = const.cfHasBillboard | const.cfParticles | const.cfComponentCustomData | const.cfAudible
Collections = {}
DefineClass("FuzzUnit", { "CObject" }, { entity = "FuzzDancer" })
DefineClass("FuzzTree", { "CObject" })
ReloadStaticClasses()
)lua";

// What the renderer's blender does with look-at targets: drop the removed, copy the changed.
struct FuzzLookatController : Kesh::ILookatController
{
    // Volatile, so the compiler has to keep the position read in Copy. A plain sum that nobody
    // looks at could be dropped, and a target that is already gone would then never be touched.
    volatile int32_t m_nSink = 0;
    void Reset(const Kesh::LookatTarget&) override {}
    void Copy(Kesh::LookatTarget& t) override
    {
        // The renderer reads the aimed-at object's position.
        if (t.m_pTarget)
            m_nSink = m_nSink + t.m_pTarget->m_nPos[0];
    }
};

// The script runs this pass when byte() % 4 is 0, so after about one in four of its look-at,
// particle and sound calls. Once the input has run out byte() gives 0, and the pass then follows
// each of the calls that remain in that round.
int l_FuzzLookatPass(lua_State*)
{
    FuzzLookatController c;
    for (Kesh::LookatData* d : Kesh::GetAllLookatData())
        d->RunBlenderPass(c);
    return 0;
}

// Knows two systems whose three flags are opposites of each other, so code that branches on a flag
// can meet both values. Other names the script passes, such as "nothing" or "ring", take the
// not-found path.
class FuzzParticles : public Kesh::IParticleLibrary
{
public:
    // Writes to out only when it returns true; for an unknown name the caller's structure stays as
    // it was passed in.
    bool FindParticleSystem(const StrID& id, Kesh::ParticleSystemInfo& out) override
    {
        // The script has "" among its particle names, and that leaves here as not found before any
        // comparison.
        if (id.IsEmpty())
            return false;
        if (std::strcmp(id.c_str(), "fire") == 0)
            out = {700, false, true, false};
        else if (std::strcmp(id.c_str(), "smoke") == 0)
            out = {0, true, false, true};
        else
            return false;
        return true;
    }
};

// The sound catalogues the objects' SetSound reads: a type "sfx" and a bank "ring" that picks its
// one file two times in three and silence otherwise.
void BuildSounds()
{
    // The type is created ahead of the bank, whose m_pType is pointed at it below. Both names are
    // in the script's aimStrings, next to "door.wav" and "nothing", so a sound call can be given
    // the name of a bank, of a type, or of neither.
    Tamb::SoundType* pType = Tamb::CreateSoundType("sfx");
    pType->m_fMinDistance = -1.0f;
    Tamb::SoundBank* pBank = Tamb::CreateSoundBank("ring");
    pBank->m_pType = pType;
    pBank->m_nVolume = 800;
    pBank->m_uFlags = Tamb::uSoundBankLooping;
    pBank->m_nOffset = 100;
    pBank->m_aFiles = {"ring1.wav"};
    // One weight for the one file. With the silence weight of 1 below, the weights add up to 3,
    // which gives the file its 2 / 3.
    pBank->m_aWeights = {2};
    pBank->m_nSilenceWeight = 1;
}

// The script passes int(), which covers single bytes, 16-bit values and the extremes in its ints
// table, so game time can jump backwards as well as forwards between two calls on the same
// objects.
int l_FuzzSetTime(lua_State* L)
{
    // The cast keeps the low 32 bits, so every script integer gives some int32 time: 4294967296
    // becomes 0 and 2147483648 becomes -2147483648.
    Kesh::g_GameTimeWheel.m_nTime = int32_t(lua_tointeger(L, 1));
    return 0;
}

// Owns the streams lent to the script. Lua holds them as light userdata, a bare pointer that keeps
// nothing alive, and the script may pass the same one to several calls. Entries therefore stay
// until the input is over; releasing one earlier would leave the script with a dangling pointer.
std::vector<Tamb::PersistStreamPtr> s_Streams;

// A read stream over a copy of the bytes; the swapped reader when asked.
int l_FuzzReadStream(lua_State* L)
{
    size_t n = 0;
    // The length comes from Lua, so zero bytes inside the data are kept. p points into the Lua
    // string itself, which stays valid while it is argument 1 on the stack, long enough for the
    // copy below.
    const char* p = luaL_checklstring(L, 1, &n);
    Tamb::BlockPtr mem;
    // Each of these calls returns nonzero on failure, and the chain stops at the first one that
    // does. The script then gets no result, which becomes a nil argument in the call it is
    // building.
    if (Tamb::CreateMemBlock(mem, 4096) || mem->SetSize(n) || mem->Write(0, p, n))
        return 0;
    Tamb::PersistStreamPtr s;
    // The script passes byte() % 4 == 0 here, so about one stream in four is swapped, and so is
    // each one made after the input has run out.
    if (lua_toboolean(L, 2))
        s = new Tamb::CStreamPSReadSwapped(mem);
    else
        s = new Tamb::CStreamPSRead(mem);
    // s is a local reference. Without the copy in the list the stream would be destroyed on
    // return, just after its address was given to Lua.
    s_Streams.push_back(s);
    lua_pushlightuserdata(L, s.Get());
    return 1;
}

// Makes a write stream over a memory block of its own. Nothing in the harness reads back what is
// written; the stream is there so that methods which write have somewhere valid to do it. It is
// kept alive in the same list as the read streams and follows the same rule.
int l_FuzzWriteStream(lua_State* L)
{
    Tamb::BlockPtr mem;
    if (Tamb::CreateMemBlock(mem, 4096))
        return 0;
    Tamb::PersistStreamPtr s(new Tamb::CStreamPSWrite(mem));
    s_Streams.push_back(s);
    lua_pushlightuserdata(L, s.Get());
    return 1;
}

// idle 1000 ms looping, spin 1500 ms not looping with moments, run 2000 ms looping with a
// step vector, driven by root motion (step kind 2); a mask and three spot types.
void BuildDancer()
{
    // The names become states 0, 1 and 2 in this order, and the st[] lines below depend on it. The
    // script's animStates list has the same three and adds "nothing" for a state the entity lacks.
    Kesh::Entity* e = enttest::MakeEntity("FuzzDancer", {"idle", "spin", "run"});
    Kesh::g_nIdleState = Kesh::GetStateIndex(StrID("idle"));
    auto& st = e->m_pStates;
    st[0].m_nDuration = 1000, st[0].m_bLooping = true;
    st[1].m_nDuration = 1500, st[1].m_bLooping = false, st[1].m_sAnimFile = "spin";
    // Makes room for three moments, which must come before the assignments by index below.
    st[1].AllocMoments(3);
    // The times rise through the state and sit on its edges: 0 is the very start, and 1499 is the
    // last whole millisecond of the 1500. Two moments share the name "step", so a search by type
    // has more than one to choose from, while "hit" occurs once.
    st[1].m_pMoments[0] = {StrID("step"), 0};
    st[1].m_pMoments[1] = {StrID("step"), 700};
    st[1].m_pMoments[2] = {StrID("hit"), 1499};
    st[2].m_nDuration = 2000, st[2].m_bLooping = true, st[2].m_nStepType = 2, st[2].m_nSpeedModifier = 3;
    // The x and y parts sit at the int32 limit, so doubling either one, or multiplying it by a
    // phase or a scale above 1, no longer fits in 32 bits. Code that works with step vectors has
    // to widen before it calculates.
    st[2].m_StepVector = Tamb::Point(2147483647, -2147483647, 5);
    // Set by hand and not computed from the vector above, whose real length is about 3.04e9 and
    // would not fit in an int32.
    st[2].m_nStepLength = 2147483647;
    e->AllocAnimMasks(1);
    // The script's strings table contains "upper" too, so a call that takes a mask name can hit
    // this mask as well as miss it.
    e->m_pAnimMasks[0].m_name = StrID("upper");
    e->m_pAnimMasks[0].m_Bones.push_back({StrID("bone"), 100});
    // Four spots in order: index 0 is origin, 1 and 2 are the two Pegs, and 3 is Knob, the one
    // given a bone. The repeated name makes a type with more than one spot, and the per-state
    // ranges below count on this order.
    enttest::AddSpot(e, "origin");
    enttest::AddSpot(e, "Peg");
    enttest::AddSpot(e, "Peg");
    enttest::AddSpot(e, "Knob", "bone");
    // The end is one past the last spot, so idle has spots 0 to 1, spin 0 to 2 and run 0 to 3. The
    // second Peg is therefore missing in idle, and Knob exists in run alone, so a change of state
    // can take away a spot that was there before. An end above 4 would reach past the spots added
    // here.
    for (int i = 0; i < 3; ++i)
        st[i].m_nFirstSpot = 0, st[i].m_nEndSpot = uint16_t(i + 2);
    Kesh::g_nOriginSpotType = Kesh::GetSpotTypeIndex(StrID("origin"));
    // Registration comes last, when the states, moments, mask and spots are filled in, so nothing
    // can look the entity up half built.
    enttest::Register(e)->LinkParents();
}

// Builds the world on the first call and returns the same Lua state from then on. The order inside
// matters: native functions, pools, map, libraries and the entity come first, then the class
// script that uses them, then the removal of globals, and the harness chunk at the end.
lua_State* State()
{
    static lua_State* s_L = [] {
        Debug::SetDebugOutput([](const char*) {}); // the reports of failing calls
        // The size is set before the state is created. 64 << 20 is 64 MiB, which has to serve the
        // whole run, including what outlives an input.
        Kesh::SetLuaHeapSize(64 << 20);
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        lua_State* L = Kesh::g_pLuaState;
        RegisterUtilityFunctions();
        // The object rows of the engine table the script below calls.
        lua_register(L, "MapCollectGC", &Kesh::l_MapCollectGC);
        // The harness looks these names up with _G[name] while it fills its target list. A name
        // that is not registered gives nil, and appending nil to a Lua table does nothing, so a
        // forgotten row raises no error and simply leaves that function uncalled.
        lua_register(L, "MapObjectStats", &Kesh::l_MapObjectStats);
        lua_register(L, "GameObjectStats", &Kesh::l_GameObjectStats);
        // szClasses calls this on its last line, so without the registration the set-up would
        // abort.
        lua_register(L, "ReloadStaticClasses", &Kesh::l_ReloadStaticClasses);
        Kesh::RegisterSplineLua(L);
        // Two of the 20 kinds of value the script can build, 14 and 15, come from these two
        // functions.
        lua_register(L, "FuzzReadStream", &l_FuzzReadStream);
        lua_register(L, "FuzzWriteStream", &l_FuzzWriteStream);
        // A small world of objects: pools, a current map and a script class tree.
        Kesh::ObjectHandlePool::Create(4000, 3000);
        // This is the heap that CheckHeap examines after each input. It is created once and shared
        // by all inputs, so its state depends on everything that ran before.
        Kesh::ObjectPool::Create(8 << 20);
        // Static, because the map has to outlive this lambda: its address is handed over here and
        // later inputs go on using it.
        static Kesh::CMap s_Map(Tamb::Point(25600, 25600, 0));
        Kesh::SetCurrentMapForTests(&s_Map);
        lua_register(L, "FuzzSetTime", &l_FuzzSetTime);
        lua_register(L, "FuzzLookatPass", &l_FuzzLookatPass);
        // Static for the same reason as the map, since just the address is passed on.
        static FuzzParticles s_Particles;
        Kesh::SetParticleLibrary(&s_Particles);
        BuildSounds();
        // Comes before the class script, whose FuzzUnit names "FuzzDancer" as its entity.
        BuildDancer();
        // The class script from the source tree runs first and szClasses builds on it; || skips
        // the second when the first fails, and either failure aborts. The path is joined from
        // literals at compile time, so that folder must still exist when the fuzzer runs.
        if (luaL_dofile(L, KESH_SOURCE_DIR "/data/Lua/CommonLua/Core/classes.lua") != LUA_OK ||
            luaL_dostring(L, szClasses) != LUA_OK)
            std::abort();
        Kesh::BuildEntityStatesTable();
        // No way out of the harness's values: the debug library could swap metatables.
        for (const char* szName : {"debug", "MountFolder", "MountPack", "MountMemoryFS", "Unmount",
                                   "UnmountNativeFS", "load", "loadstring", "dofile", "require"})
        {
            // Assigning nil removes a global. It happens after the class script has run, which
            // still had all of these, and before the harness runs. Compiling the harness below
            // does not need the removed load, since luaL_loadbuffer is a C call.
            lua_pushnil(L);
            lua_setglobal(L, szName);
        }
        // Compiles the chunk without running it. The "=" tells Lua to show the name as it stands,
        // so messages begin with harness and not with a piece of the source text.
        if (luaL_loadbuffer(L, szHarness, std::strlen(szHarness), "=harness") != LUA_OK)
            std::abort();
        // Each input calls this one function. Its locals, the pool table among them, are built
        // anew in every call, while the global objs survives through objs = objs or {}, which is
        // how objects pass from one input to the next.
        lua_setglobal(L, "FuzzHarness");
        lua_settop(L, 0);
        // The state closes at exit, so what it still holds is released before the leak check.
        std::atexit([] {
            // Closing a Lua state runs the finalizers still pending, so it goes ahead of taking
            // down the classes and entities that its values may refer to. This handler is
            // registered after s_Map was constructed, and exit work runs in reverse order, so the
            // map still exists while all this happens.
            Kesh::CloseLuaState();
            Kesh::ShutdownClasses();
            enttest::ResetEntityWorld();
        });
        return L;
    }();
    return s_L;
}

// Every live attached object is in its live parent's child list, every child names its parent,
// and no chain up from an object loops or runs past the depth bound.
void CheckHierarchies()
{
    std::vector<Kesh::GameObject*> objects, more;
    Kesh::CMap* pMap = Kesh::GetCurrentMap();
    // The results of three collectors are joined into one list, because an attached object may be
    // in any of them and one left out would go unchecked.
    pMap->CollectAll(objects, 0, 0xFFFFFFFF);
    pMap->CollectNoPos(more, 0, 0xFFFFFFFF);
    objects.insert(objects.end(), more.begin(), more.end());
    // Emptied before its second use, so that what CollectNoPos found cannot be added to the list
    // twice.
    more.clear();
    pMap->CollectOutsiders(more, 0, 0xFFFFFFFF);
    objects.insert(objects.end(), more.begin(), more.end());
    // Used for both the parent's children and the object's own. GetChildren has to replace the
    // contents: if it appended, entries left from an earlier call would fail the parent test
    // below.
    std::vector<Kesh::GameObject*> children;
    // Dead objects are passed over, and so are objects without attach data, to which the root rule
    // below is not applied.
    for (Kesh::GameObject* p : objects) {
        if (!p->IsAlive() || !p->GetAttachData())
            continue;
        // Counts parents and not objects, so a chain with exactly nMaxAttachDepth parents passes
        // and one more aborts. The same counter ends a loop: with A attached to B and B to A the
        // walk never meets null, but the depth goes 1, 2, 3 and on until it passes the bound.
        int32_t nDepth = 0;
        for (Kesh::GameObject* q = p->GetParent(); q; q = q->GetParent())
            if (++nDepth > Kesh::nMaxAttachDepth)
                std::abort();
        // The parent and efRoot exclude each other: an object with a parent must have the flag
        // clear, and one without a parent must have it set.
        if (Kesh::GameObject* pParent = p->GetParent()) {
            if (!pParent->IsAlive() || (p->m_uEnumFlags & Kesh::efRoot))
                std::abort();
            // The child has to be listed exactly once. A count of 0 means the parent lost track of
            // it, and 2 would mean that a repeated attach entered it twice.
            pParent->GetChildren(children);
            if (std::count(children.begin(), children.end(), p) != 1)
                std::abort();
        } else if (!(p->m_uEnumFlags & Kesh::efRoot)) {
            // Attach data with neither a parent nor the root flag, as a detach would leave it if
            // it cleared the link and forgot to set the flag again.
            std::abort();
        }
        // The same link seen from above. A child list could still hold an object that was since
        // detached, moved to another parent or destroyed, and the walk up from that object would
        // not show it.
        p->GetChildren(children);
        for (Kesh::GameObject* c : children)
            if (c->GetParent() != p || !c->IsAlive())
                std::abort();
    }
}

// What the render core reads of every object each frame, at times, sheet layouts and
// durations taken from the input's last bytes.
void CallRenderReaders(const uint8_t* data, size_t size)
{
    // The four words below take exactly 16 bytes, so a shorter input skips these reads. The script
    // may consume the same bytes as ordinary data; nothing is reserved for this function.
    if (size < 16)
        return;
    // word(0) starts 16 bytes before the end and word(3) is the last four, so i must stay within 0
    // to 3. memcpy is used because the address can have any alignment.
    auto word = [data, size](size_t i) {
        uint32_t u;
        std::memcpy(&u, data + size - 16 + 4 * i, 4);
        return u;
    };
    const int32_t t = int32_t(word(0));
    float fDuration, fTime;
    // The bits are copied and not converted, so the duration and the time can be any float,
    // including NaN, infinities, negative values and zero.
    const uint32_t d = word(1), ft = word(2);
    std::memcpy(&fDuration, &d, 4);
    std::memcpy(&fTime, &ft, 4);
    // Two 4-bit fields of the last word, each lowered by 1, so both counts run from -1 to 14 and
    // include the useless sizes -1 and 0. A word of 0x52 gives 2 - 1 = 1 column and 5 - 1 = 4
    // rows.
    const int32_t nColumns = int32_t(word(3) & 15) - 1, nRows = int32_t((word(3) >> 4) & 15) - 1;
    std::vector<Kesh::GameObject*> objects;
    // Only this collector is used here; what CollectNoPos and CollectOutsiders return is not read,
    // unlike in CheckHierarchies.
    Kesh::GetCurrentMap()->CollectAll(objects, 0, 0xFFFFFFFF);
    for (Kesh::GameObject* p : objects)
    {
        float out[4];
        // The results of these calls are dropped. They are made for the crashes and bad memory
        // accesses they could bring out, not for their values.
        p->GetFrameAnimationCell(nColumns, nRows, fDuration, fTime, out);
        p->GetVisualColorModifier(t);
        p->GetVisualOpacity(t);
        p->GetVisualDissolve(0, t);
        p->GetBBox();
        // Six indices from -1 to 4, so the reader meets a negative one on each object.
        for (int32_t i = -1; i <= 4; ++i)
            p->GetColorizationSlot(i);
    }
    // The words serve a second time as plain integers, so each component can lie anywhere in the
    // int32 range.
    Kesh::PackTransparentDecal(Tamb::Point(int32_t(word(0)), int32_t(word(1)), int32_t(word(2))), int32_t(word(3)));
    // Static, so the buffer is allocated once and not for each input. The collector gets a bare
    // pointer with no buffer size, so this must hold as many entries as it can write; a smaller
    // one could be overrun.
    static std::vector<uint32_t> s_Refs(Kesh::nMaxAlwaysRenderable);
    Kesh::CollectAlwaysRenderableObjects(s_Refs.data(), word(3));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = State();
    lua_getglobal(L, "FuzzHarness");
    // Pushed with its length, so zero bytes stay part of the data. Lua makes its own copy, and the
    // fuzzer's buffer is not touched by the script.
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK)
        std::abort(); // the harness itself never fails: every call in it is protected
    lua_settop(L, 0);
    // Runs the finalizers of what this input left behind before the checks, so that damage they do
    // is found now and blamed on the right input. Objects still listed in objs stay reachable and
    // are kept.
    lua_gc(L, LUA_GCCOLLECT, 0);
    // Only now can the streams go: the chunk has returned and the collection has run, so the
    // script's raw pointers to them are no longer in use.
    s_Streams.clear();
    // Both return false when the structure is broken. They come before the two calls below, which
    // follow the map's objects and their links and would be harder to read a crash from if the
    // heap were already damaged.
    if (!Kesh::GetCurrentMap()->Check() || !Kesh::ObjectPool::CheckHeap())
        std::abort();
    CheckHierarchies();
    // Comes last, after the structure has passed, so a crash in here points at the readers
    // themselves.
    CallRenderReaders(data, size);
    return 0;
}
