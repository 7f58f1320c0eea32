-- Visual state, colour slots, effect words and bounds as scripts see them: the worked examples
-- with several results or their own error texts, and the argument errors.

local assert, reports = Check, CheckReports

local S = tostring

SetGameTime(0)
local u = Place("Unit", 1000, 1000, 0)
assert(u:GetColorModifier() == 0x646464 and u:GetOpacity() == 100)
assert(u:GetVisualDissolve() == 100 and u:GetDissolve() == 100 and u:GetSIModulation() == 100)
assert(u:GetMaterialID() == "" and u:GetTweakVisualParam(0) == 0)
local r, g, m = u:GetColorizationMaterial(2)
assert(r == 0x808080 and g == 0 and m == 0)
local fs, fe = u:GetFadeDistances()
assert(fs == -1 and fe == -1)

-- A fade from 100 to 0 over 1000 ms, read on the object's clock.
SetGameTime(5000)
u:SetOpacity(0, 1000)
assert(u:GetOpacity() == 100)
SetGameTime(5500)
assert(u:GetOpacity() == 50)
SetGameTime(6000)
assert(u:GetOpacity() == 0)
u:SetOpacity(250)
assert(u:GetOpacity() == 100, "clamped")
u:SetColorModifier(0x123456)
u:SetMaterialID("Wet")
assert(u:GetColorModifier() == 0x123456 and u:GetMaterialID() == "Wet")

-- Views other than 1: the getters report and answer 0, the setter does nothing quietly.
assert(u:GetDissolve(2) == 0)
reports(1, "view >= 1 && view <= PROJ_MAX_VIEWS")
assert(u:GetVisualDissolve(2) == 0)
reports(1, "view >= 1 && view <= PROJ_MAX_VIEWS")
u:SetDissolve(2, 2000, 0)
reports(0)
assert(u:GetDissolve() == 100)

-- Z-clip: the height stays when the switch goes off.
local c = Place("Tree", 0, 0, 0, const.cfComponentCustomData)
c:SetZClip(500)
assert(c:GetZClip() == 500 and c:GetGameFlags(const.gofZClip) ~= 0)
c:SetZClip()
assert(c:GetGameFlags(const.gofZClip) == 0 and c:GetZClip() == 500)

-- Effect words.
c:SetDepositionNoiseCurve(20)
assert(c:GetCustomData(6) == (11 | 1 << 8 | 1 << 16 | 21 << 24))
assert(c:GetDepositionNoiseScale() == 10 and c:GetDepositionNoiseCurve() == 20)
assert(u:GetDepositionFadeStart() == 0 and c:GetDepositionFadeStart() == 40)
assert(u:GetDepositionAlphaStart() == 40 and c:GetDepositionAlphaStart() == 40)
c:SetDepositionAxis(point(100, 0, 100))
assert(S(c:GetDepositionAxis()) == "(90, 0, 89)")
c:SetTransparentDecal(1, point(0, 0, 10), 512)
assert(c:GetCustomData(3) == 0x80100200)
c:SetTransparentDecal(5)
reports(1, "nIdx >= 1 && nIdx <= 4")
c:SetChainParams(-5, 0, 255)
assert(c:GetCustomData(9) == 0xFF00FFFB)
c:SetChainParams(40000, 1, 1)
reports(1)
assert(c:GetCustomData(9) == 0xFF00FFFB)
local k = Place("Tree", 0, 0, 0, const.cfComponentCustomData)
k:SetConstruction(50, 0, box(0, 0, 1000, 10, 10, 3000))
k:SetConstruction(50, 0, 7)
reports(1)

-- Bounds of an object on an entity, and the surface masks.
local s = Place("Strider", 2000, 2000, 0)
local centre, radius = s:GetBSphere()
assert(S(centre) == "(2000, 2000, 0)" and radius == 0)
assert(select("#", s:GetBSphere(true)) == 4 and select("#", s:GetBSphere(false)) == 2)
assert(GetSurfacesAsBoxes("Strider", s:GetState(), 6) == nil)
local t = GetSurfacesConvexBounds("Strider", s:GetState(), 6, 10)
assert(type(t) == "table" and #t == 0)
assert(HasAllSurfaces(s, 0) and not HasAnySurfaces(s, 0))
assert(s:GetRadius() == 0 and s:GetHeight() == 0)
assert(u:GetRadius("x") == -1)
reports(1)
local b = GetObjectBBox(u)
assert(S(b) == S(box(0, 0, 0, 0, 0, 0)))
reports(1, "pEntity")
