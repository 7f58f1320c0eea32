-- Particle systems of the sample map: the definition "SampleSmoke" as script data, a smoke object
-- by the house that shows it, and the definition files. A run writes its definitions to
-- AppData/SampleParticles.prtc; a run that finds that file loads it and writes what it loaded to
-- AppData/SampleParticlesAgain.prtc, which holds the same bytes.

DataInstances = DataInstances or {}
DataInstances.ParticleSystem = {
	{
		name = "SampleSmoke", simul_fps = 30, presim_time = 2000, rand_start_time = 500,
		dynamic_params = {
			rate = { index = 1, type = "number", default_value = 2400 },
			lift = { index = 2, type = "point", default_value = point(0, 0, 150) },
		},
		-- A steady column of puffs, in world space so that the wind carries them.
		{ class = "ParticleEmitter", bins = { "A" }, parts_per_sec = "rate", max_live_count = 200,
			lifetime_min = 2500, lifetime_max = 4000, size_min = 300, size_max = 900, angle = { from = 0, to = 360 },
			alpha = { from = 120, to = 200 }, emit_fade = { from = 0, to = 20000 }, position = "lift",
			texture = "Textures/Misc/puffs.dds", frames = point(2, 2), sort = true, world_space = true },
		-- The column rises from a ring around the chimney's foot, its puffs born 1 to 2.5 m above
		-- the ground under them.
		{ class = "DisplacerCircle", bins = { "A" }, inner_radius = 200, outer_radius = 600, distribution = 50 },
		{ class = "DisplacerTerrainBirth", bins = { "A" }, range_min = 1000, range_max = 2500 },
		-- Warm air lifts the puffs, the gusts push them; they fade in and out, grey as they cool
		-- and grow as they spread.
		{ class = "ParticleBehaviorGravityWind", bins = { "A" }, direction = point(0, 0, 100), acceleration = 700,
			max_vel = 1200 },
		{ class = "ParticleBehaviorWind", bins = { "A" }, friction = 250 },
		{ class = "ParticleBehaviorFadeInOut", bins = { "A" }, fade_in_time = 500, fade_in_alpha = 255,
			fade_out_time = 1500, fade_out_alpha = 255 },
		{ class = "ParticleBehaviorColorize", bins = { "A" }, type = "Interpolate through mid",
			start_color_min = 0xFFD8D0C0, start_color_max = 0xFFE8E0D0, mid_color = 0xFFB0ACA4, end_color = 0xFF8C8C90,
			middle_pos = 400 },
		{ class = "ParticleBehaviorResize", bins = { "A" }, start_size_min = 300, start_size_max = 700, mid_size = 1000,
			end_size = 1500, mid_point = 500 },
		-- A thicker burst in its first three seconds.
		{ class = "ParticleEmitter", bins = { "B" }, parts_per_sec = 1500, max_live_count = 40, time_stop = 3000,
			lifetime_min = 1500, lifetime_max = 2500, size_min = 600, size_max = 1200, alpha = { from = 200, to = 255 },
			emit_fade = { from = 0, to = 20000 }, position = point(0, 0, 100), texture = "Textures/Misc/clouds.dds",
			sort = true },
	},
	{
		-- Sparks by the crate: thrown up in a cone, they fall, bounce on the ground at half speed and
		-- die once they lie on it.
		name = "SampleSparks", simul_fps = 30, presim_time = 1000,
		{ class = "ParticleEmitter", bins = { "A" }, parts_per_sec = 6000, max_live_count = 80, lifetime_min = 1500,
			lifetime_max = 2500, size_min = 250, size_max = 400, alpha = { from = 255, to = 255 },
			emit_fade = { from = 0, to = 20000 }, position = point(0, 0, 20), texture = "Textures/Misc/puffs.dds",
			frames = point(2, 2), world_space = true },
		{ class = "ParticleBehaviorRandomSpeedSpray", bins = { "A" }, vel_min = 2500, vel_max = 4500,
			direction = point(0, 0, 100), spread_angle = 4000 },
		{ class = "ParticleBehaviorGravityWind", bins = { "A" }, direction = point(0, 0, -100), acceleration = 9800,
			max_vel = 20000 },
		{ class = "ParticleBehaviorCollision", bins = { "A" }, friction = 500 },
		{ class = "ParticleBehaviorSurfaceCollision", bins = { "A" }, kill = true, terrain_surface = true },
		{ class = "ParticleBehaviorColorize", bins = { "A" }, type = "Interpolate to end", start_color_min = 0xFFFFF080,
			start_color_max = 0xFFFFF8C0, end_color = 0xFFFF5010, start_intensity_min = 2000, start_intensity_max = 2500,
			end_intensity = 1500 },
	},
}
for _, d in ipairs(DataInstances.ParticleSystem) do
	DataInstances.ParticleSystem[d.name] = d
end
ParticlesReload()

do
	local params = ParticlesGetDynamicParams("SampleSmoke") or {}
	local names = {}
	for name in pairs(params) do names[#names + 1] = name end
	table.sort(names)
	local list = {}
	for _, name in ipairs(names) do
		local p = params[name]
		list[#list + 1] = string.format("%s (%d, %s, %s)", name, p.index, p.type, tostring(p.default_value))
	end
	DebugPrint(string.format("Sample particles: IsParticleSystem(\"SampleSmoke\") %s, duration %d, dynamic parameters %s",
		tostring(IsParticleSystem("SampleSmoke")), g_CObjectFuncs.GetParticleSystemDuration("SampleSmoke"),
		table.concat(list, ", ")))
end

do
	local saved = "AppData/SampleParticles.prtc"
	local loaded = ParticlesLoadFromStream(saved)
	if loaded > 0 then
		local n, err = ParticlesSaveToStream("AppData/SampleParticlesAgain.prtc")
		DebugPrint(string.format("Sample particles: loaded %d from %s, saved %d again%s", loaded, saved, n,
			err and (": " .. err) or ""))
	else
		local n, err = ParticlesSaveToStream(saved)
		DebugPrint(string.format("Sample particles: saved %d to %s%s", n, saved, err and (": " .. err) or ""))
	end
end

__enumflags.SampleSmoke = const.efVisible
__classflags.SampleSmoke = const.cfParticles | const.cfComponentCustomData
DefineClass("SampleSmoke", {"CObject"})

-- Beside the house, on the plain (SampleGroundZ); the object reports its render object's
-- emitters once the renderer has built it, and the quads (two triangles each) of its live
-- particles.
function PlaceSampleSmoke()
	local smoke = PlaceObj("SampleSmoke", 20250, 5250, SampleGroundZ or 0)
	if not smoke then
		DebugPrint("Sample particles: the smoke object was not placed")
		return
	end
	-- The object's dynamic values start as the definition's defaults: word k is parameter k (a
	-- point takes three words).
	for _, p in pairs(ParticlesGetDynamicParams("SampleSmoke") or {}) do
		local v = p.default_value
		if p.type == "point" then
			smoke:SetCustomData(p.index, v:x())
			smoke:SetCustomData(p.index + 1, v:y())
			smoke:SetCustomData(p.index + 2, v:z())
		else
			smoke:SetCustomData(p.index, v == true and 1 or v == false and 0 or v)
		end
	end
	DebugPrint(string.format("Sample particles: SetParticlesName %s", tostring(smoke:SetParticlesName("SampleSmoke"))))
	local sparks = PlaceObj("SampleSmoke", 20700, 5150, SampleGroundZ or 0)
	DebugPrint(string.format("Sample particles: sparks by the crate %s", tostring(sparks and sparks:SetParticlesName("SampleSparks"))))
	local function Report(obj, what)
		local frames = 0
		OnMsg("OnRender", function()
			if not frames or not obj then return end
			frames = frames + 1
			local tris = g_CObjectFuncs.GetNumTris(obj) or 0
			if obj:HasParticles() and tris > 0 then
				DebugPrint(string.format("Sample particles: the %s object emits, %d particles after %d frames", what,
					tris // 2, frames))
				frames = false
			elseif frames == 600 then
				DebugPrint(string.format("Sample particles: the %s object has no particle system after 600 frames", what))
				frames = false
			end
		end)
	end
	Report(smoke, "smoke")
	Report(sparks, "sparks")
end

-- A unit paces to and fro behind the crates with a trail along its "Trail1" and "Trail2" spots.
-- The trail object rides on the unit; its custom data holds the ring length in sections (word 0),
-- the minimum visible length and the jump distance in 1/100 units (words 1 and 3), the sampling
-- interval in ms (word 2) and the first followed spot (word 4, "Trail1"; the trail takes
-- "Trail1", "Trail2", ... from there). Its material (Trail.mtl) gives the streaks' texture.
__enumflags.SampleTrail = const.efVisible
__classflags.SampleTrail = const.cfTrail | const.cfComponentAttach | const.cfComponentCustomData | const.cfComponentEx
DefineClass("SampleTrail", {"CObject"})
__enumflags.SampleTrailWalker = const.efVisible
DefineClass("SampleTrailWalker", {"CObject"}, {entity = "Unit"})

function PlaceSampleTrail()
	local z = SampleGroundZ or 0
	local ends = {point(20395, 6062, z), point(20059, 5934, z)}
	local walker = PlaceObj("SampleTrailWalker", ends[1]:x(), ends[1]:y(), z)
	local first = walker and walker:GetSpotBeginIndex("Trail1")
	local trail = first and first >= 0 and PlaceObj("SampleTrail", ends[1]:x(), ends[1]:y())
	if not trail then
		DebugPrint("Sample trail: not placed")
		return
	end
	trail:SetCustomData(0, 64)
	trail:SetCustomData(1, 0)
	trail:SetCustomData(2, 20)
	trail:SetCustomData(3, 2000)
	trail:SetCustomData(4, first)
	trail:SetMaterialID("CommonAssets/Materials/Trail.mtl")
	walker:Attach(trail)
	walker:SetState("walk")
	-- Not under the class's own name: that global is the class table, which objects made for
	-- this class later (a loaded game's, for one) take as their metatable.
	SampleTrailObjects = {walker = walker, trail = trail}
	DebugPrint(string.format("Sample trail: on spot %d of a pacing unit", first))
	-- Each leg takes 900 ms of game time, the turn at its start 200 ms.
	CreateGameTimeThread(function()
		local leg = 2
		while IsValid(walker) do
			walker:Face(ends[leg], 200)
			walker:SetPos(ends[leg], 900)
			Sleep(900)
			leg = 3 - leg
		end
	end)
end
