// Script data from the input as DataInstances.ParticleSystem, read through ParticlesReload (all,
// one name, only new ones): definitions of emitters and every other behaviour class whose keys
// hold every kind of value (the keys the classes read, numbers at the edges, names of dynamic parameters good and bad, points, bands,
// bin lists, outline lists, odd classes and names). Whatever was built is queried through the
// script functions, copied into live systems with dynamic values from the input and stepped 100
// times with its books checked, then saved, loaded and saved again to the same bytes
// (pafuzz::StepAll, pafuzz::CheckSaveLoad).
#include "fuzz/luaFuzzHarness.h"
#include "fuzz/paFuzzSteps.h"

#include "Kesh/collision/colPointWorld.h"
#include "Kesh/math/luaMath.h"
#include "Vell/script/luaRenderer.h"

namespace {

// The script turns input bytes into one to four definitions, then runs one to three rounds of
// reload, queries and FuzzStep. The and/or picks fall through when value() gives nil or false:
// with k == 0 and a nil value, the class becomes "ParticleEmitter", because k < 6 is tested next.
// Each behaviour starts with a bin, a live count and a rate so that an emitter has something to
// emit, though later random keys may overwrite them. A definition is also stored under its name
// only if that is neither nil nor NaN (the self-comparison), since Lua raises an error for either
// as a table key.
const char s_szHarness[] = R"lua(
local ParticlesReload, IsParticleSystem, ParticlesGetDynamicParams, FuzzStep = ParticlesReload, IsParticleSystem,
	ParticlesGetDynamicParams, FuzzStep
local point = point
local sysKeys = { "simul_fps", "speed_up", "presim_time", "rand_start_time", "distance_bias", "game_time_animated",
	"particles_scale_with_object", "vanish", "name", "dynamic_params" }
local keys = { "time_start", "time_stop", "time_period", "randomize_period", "world_space", "probability", "bins",
	"enabled", "max_live_count", "parts_per_sec", "parts_per_meter", "geometry_building", "decal_depth", "lifetime_min",
	"lifetime_max", "velocity_min", "velocity_max", "self_illum", "light_softness", "drawing_order", "emit_fade",
	"softness", "view_dependent_opacity", "emit_detail_level", "depth_write", "filtering_nearest", "sort",
	"mat_roughness", "mat_metallic", "mat_ice", "depth_offset", "distortion_scale", "distortion_scale_max",
	"distortion_start", "distortion_end", "distortion_mode", "frames", "texture", "normalmap", "alpha_test", "outlines",
	"shader", "normal_to_distortion", "position", "size_min", "size_max", "angle", "alpha", "class", "emit_start",
	"emit_end" }
local classes = { "ParticleBehaviorGravityWind", "ParticleBehaviorGravityWell", "ParticleBehaviorWind",
	"ParticleBehaviorTornado", "ParticleBehaviorFriction", "ParticleBehaviorRandomSpeedSphere",
	"ParticleBehaviorRandomSpeedSpray", "ParticleBehaviorCollision", "ParticleBehaviorSurfaceCollision",
	"AnimatedTrajectory", "Oscillate", "TerrainGradientVelocity", "Emanate", "Rename", "ParticleBehaviorAnimate",
	"ParticleBehaviorPickFrame", "ParticleBehaviorRotate", "ParticleBehaviorFadeInOut", "ParticleBehaviorDissolve",
	"ParticleBehaviorColorize", "ParticleBehaviorResize", "FaceDirection", "FacePoint", "FaceMovement", "FaceTerrain",
	"FaceAlongMovement", "FaceAlongConstDir" }
local behaviourKeys = { "direction", "start_vel", "acceleration", "max_vel", "friction", "start_rpm", "mid_rpm",
	"end_rpm", "mid_point", "centrifugal", "vel_min", "vel_max", "spread_angle", "spread_angle_min", "xorbins", "kill",
	"walkable_surface", "terrain_surface", "offset", "OverwriteParticleVelo", "AddToParticleVelo", "AddToEmitterVelo",
	"FaceAlongAnim", "AnimsCount", "AttemptToGetGoodFutureDisp", "SmoothOutZeroVecLenAngles", "DisperseAlongMotion",
	"LockPredictionsOnPolyEdge", "Anim1", "AnimDuration1", "AnimWeight1", "AnimRadius1", "AnimRadiusEnd1",
	"ScaleDurWithRad1", "ReverseAnimDirection1", "AnimScale1", "AnimOffset1", "AnimEase1", "AnimLoopType1",
	"KeepWithinSameAnim1", "Anim2", "AnimRadius2", "AnimLoopType2", "x_period", "y_period", "z_period", "x_strength",
	"y_strength", "z_strength", "size_period", "size_scale", "alpha_period", "alpha_scale", "prev_speed", "grad_speed",
	"copy_pos", "copy_rot", "copy_size", "copy_vel", "copy_rot_vel", "copy_color", "copy_alpha", "copy_orientation",
	"target_bins", "life_time", "remove_bins", "add_bins", "reset_new_flag", "anim_type", "fps",
	"use_ms_per_rotation", "start_rpm_min", "start_rpm_max", "end_rpm_min", "end_rpm_max", "fade_in_time",
	"fade_out_time", "fade_in_alpha", "fade_out_alpha", "start_alpha_test_min", "start_alpha_test_max",
	"mid_alpha_test", "end_alpha_test", "middle_pos", "type", "start_color_min", "start_color_max", "mid_color",
	"end_color", "start_intensity_min", "start_intensity_max", "mid_intensity", "end_intensity", "start_size_min",
	"start_size_max", "mid_size", "end_size", "start_size2_min", "start_size2_max", "mid_size2", "end_size2",
	"mid_point2", "distance", "distance2", "non_square_size", "center", "rotate" }
local words = { "Particle", "Ribbon", "Decal", "Fixed", "Ramp", "Ping-Pong", "Solid", "Blend", "Add", "Add Light",
	"Blend & Add", "Overlay", "Distortion", "Blend Exposed", "ParticleEmitter", "Random", "Cycle", "Cycle Once",
	"Start color only", "Start color range", "Interpolate to end", "Interpolate through mid", "One of four", "p1", "p2", "p3", "A", "AB", "",
	"DisplacerPolyLine" }
local paramNames = { "p1", "p2", "p3", "" }
local types = { "bool", "color", "number", "point", "x", "", 5 }
local function pt() return point(int(), int(), int()) end
local function word() return words[byte() % #words + 1] end
local function special()
	local k = byte() % 10
	if k == 0 then return pt() end
	if k == 1 or k == 2 then return word() end
	if k == 3 then return { from = int(), to = (byte() % 3 == 0) and word() or int() } end
	if k == 4 then
		local t = {}
		for i = 1, byte() % 4 do t[i] = (byte() % 5 == 0) and int() or word() end
		return t
	end
	if k == 5 then
		local o = {}
		for i = 1, byte() % 3 do
			local l = {}
			for j = 1, byte() % 6 do l[j] = (byte() % 4 == 0) and value() or pt() end
			o[i] = (byte() % 5 == 0) and value() or l
		end
		return o
	end
	if k == 6 or k == 7 then return int() end
	if k == 8 then return byte() % 2 == 0 end
	return value()
end
local function params()
	local t = {}
	for i = 1, byte() % 4 do
		local index = (byte() % 3 == 0) and int() or byte() % 14
		t[paramNames[byte() % #paramNames + 1]] = { index = index, type = types[byte() % #types + 1],
			default_value = special() }
	end
	return t
end
local function definition(d)
	local def = { name = (byte() % 8 == 0) and value() or word() .. d }
	for i = 1, byte() % 8 do def[sysKeys[byte() % #sysKeys + 1]] = special() end
	if byte() % 2 == 0 then def.dynamic_params = params() end
	for b = 1, byte() % 5 do
		local k = byte() % 12
		local beh = { class = (k == 0) and value() or (k < 6) and "ParticleEmitter" or classes[byte() % #classes + 1],
			bins = { "A" }, max_live_count = 50, parts_per_sec = 2000, emit_fade = { from = 0, to = 30000 } }
		for i = 1, byte() % 12 do
			local list = (byte() % 2 == 0) and keys or behaviourKeys
			beh[list[byte() % #list + 1]] = special()
		end
		def[#def + 1] = (byte() % 9 == 0) and value() or beh
	end
	return def
end

local list = {}
for d = 1, byte() % 4 + 1 do
	local def = definition(d)
	list[#list + 1] = def
	if def.name ~= nil and def.name == def.name and byte() % 4 ~= 0 then list[def.name] = def end
end
DataInstances = { ParticleSystem = (byte() % 16 == 0) and value() or list }
for round = 1, byte() % 3 + 1 do
	local mode = byte() % 4
	if mode == 0 then try(ParticlesReload)
	elseif mode == 1 then try(ParticlesReload, word() .. (byte() % 4), byte() % 2 == 0)
	elseif mode == 2 then try(ParticlesReload, "", true)
	else try(ParticlesReload, value(), value()) end
	for i = 1, 3 do
		local n = word() .. i
		try(IsParticleSystem, n)
		local t = try(ParticlesGetDynamicParams, n)
		if t ~= nil and type(t) ~= "table" then error("dynamic parameters are a table") end
	end
	local w = {}
	for i = 1, 13 do w[i] = int() end
	FuzzStep(table.unpack(w))
	if byte() % 2 == 0 then
		list[#list + 1] = definition(round + 10)
	end
end
)lua";

// FuzzStep(w0, ..., w12): the dynamic values and the frame time, then the steps and the save.
int l_FuzzStep(lua_State* L)
{
    // Words 0 to 11 are the dynamic values and word 12 is the frame time. StepAll also takes the
    // particle limit, the trim switch and the start time from word 0, so that word steers more
    // than the objects' parameters.
    uint32_t aWords[13] = {};
    // Lua arguments count from 1, so word i comes from stack slot i + 1. A missing or non-numeric
    // argument reads as 0, and the cast keeps the low 32 bits: -1 arrives as 0xFFFFFFFF.
    for (int i = 0; i < 13; ++i)
        aWords[i] = uint32_t(lua_tointeger(L, i + 1));
    // The remainder is taken while the word is still unsigned, so the frame time is 0 to 199 ms
    // and the clock never runs backwards: 0xFFFFFFFF gives 95, not -1. At 199 ms the last of the
    // 100 updates lies 19701 ms after the first; at 0 they all get the same time.
    pafuzz::StepAll(aWords, int32_t(aWords[12] % 200));
    // This comes after the steps because it empties the definition map, and StepAll has destroyed
    // its live copies by the time it returns. The map is then refilled from the saved file, so the
    // next round's ParticlesReload meets definitions that came from the file rather than from the
    // script's tables.
    pafuzz::CheckSaveLoad();
    // No results go back to Lua. A failed check aborts the process instead of raising a Lua error,
    // so the script cannot swallow it.
    return 0;
}

// Passed to luafuzz::Open as a callback. The globals have to exist before the harness script
// starts, because its opening statements copy them into locals; a function registered later would
// leave nil in the local.
void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Vell::RegisterRendererLua(L);
    // The script calls this one directly and not through try, unlike the particle functions it
    // exercises.
    lua_register(L, "FuzzStep", &l_FuzzStep);
}

} // namespace

// libFuzzer calls this once, before the first input, so what it sets holds for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Odd values and classes are the normal case here, so messages sent to the debug output are
    // dropped.
    Debug::SetDebugOutput([](const char*) {});
    return 0;
}

// Each input gets its own Lua state, but the definition map is shared by the whole process and has
// to be emptied here as well.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Register is handed over rather than called here, which leaves it to the harness to add the
    // bindings to the state it opens.
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, data, size, 2000);
    // CheckSaveLoad leaves the reloaded definitions in the map, and a script that stops early may
    // leave others. Without this call they would carry over into the next input, and a failure
    // could then depend on the inputs run before it.
    Vell::ParticleSystemDef::ClearAll();
    luafuzz::Close();
    // Failures show up as aborts, not through this value; 0 tells libFuzzer that the input may be
    // kept in the corpus.
    return 0;
}
