-- Look-at targets, particle systems and sounds as scripts see them: the argument forms, the
-- neutral results of failed checks, and the components the setters add. Without particle
-- definitions and sound banks every name is unknown.

local assert, reports = Check, CheckReports

SetGameTime(0)
local u = Place("Unit", 1000, 1000, 0)
local t = Place("Tree", 2000, 1000, 0)

-- Look-at targets: both forms, then removal that waits for the renderer.
u:SetLookatTarget("head", point(100, 200, 300), 250)
u:SetLookatTarget("neck", t, -1, 100)
reports(0)
assert(t:GetGameFlags(const.gofLookatTarget) ~= 0)
u:SetLookatAxes("head", point(0, 100, 0), point(0, 0, 100))
u:SetLookatConstraints("head", -30, 30, -90, 90)
assert(u:IsLookAtTargetSet("head") and u:IsLookAtTargetSet("neck") and not u:IsLookAtTargetSet("tail"))
u:RemoveLookatTarget("head")
assert(u:IsLookAtTargetSet("head"), "until the renderer's pass")
-- Removing the aimed-at object forgets the targets aiming at it.
__DestroyObject(t)
assert(not u:IsLookAtTargetSet("neck"))

-- A nil or false target object is a bad argument; so are wrong counts and types.
local bad = {
  function() return u:SetLookatTarget("a", nil, -1, 0) end,
  function() return u:SetLookatTarget("a", false, -1, 0) end,
  function() return u:SetLookatTarget("a", point(0, 0), "x") end,
  function() return u:SetLookatTarget("a", Place("Tree", 0, 0, 0), {}, 0) end,
  function() return u:SetLookatAxes("a", point(1, 0, 0)) end,
  function() return u:SetLookatConstraints("a", 1, 2, 3) end,
  function() return u:RemoveLookatTarget(5) end,
  function() return u:IsLookAtTargetSet() end,
}
for i, f in ipairs(bad) do
  assert(f() == false, "case " .. i)
  reports(1)
end
assert(not u:IsLookAtTargetSet("a"))

-- Particles on an object without cfParticles: false, nothing stored; the queries answer 0.
assert(u:SetParticlesName("fire") == false and u:GetParticlesName() == "")
local F = g_CObjectFuncs
assert(F.GetParticleSystemDuration("") == 0 and u:GetParticleSystemDuration() == 0)
assert(F.IsParticleSystemVanishing("fire") == false and u:IsParticleSystemEternal(u) == false)
assert(u:HasParticles() == false)
u:SetImportantParticles("yes")
u:StopEmitters()
reports(0)
assert(F.HasParticles() == false)
reports(1, "Kesh::l_HasParticles")

-- Sounds: the setters add the Sound component; without cfAudible nothing plays.
assert(u:GetClassFlags(const.cfComponentSound) == 0)
assert(u:SetSound("bell", "sfx", 500) == nil)
u = Objects[1]
assert(u:GetClassFlags(const.cfComponentSound) ~= 0)
assert(u:GetEnumFlags(const.efAudible) == 0)
local v = Place("Tree", 3000, 1000, 0)
v:SetSoundVolume(0, 1000)
assert(Objects[#Objects]:GetClassFlags(const.cfComponentSound) ~= 0)
reports(0)
for i, args in ipairs{ {}, {"bell", "sfx", 1, 2, "loop"}, {5}, {"bell", "sfx", "loud"}, {"bell", 5, "x"} } do
  assert(u:SetSound(table.unpack(args)) == "bad params", "case " .. i)
  reports(1, "Kesh::l_SetSound")
end
u:StopSound(500)
assert(u:GetEnumFlags(const.efAudible) == 0)
reports(0)
