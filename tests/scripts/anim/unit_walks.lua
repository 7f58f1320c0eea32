-- The sample "Unit" walks ("walk": 1000 ms, moment "step" at 500, step (120, 0, 0)); PlayState
-- sleeps game-time threads for whole cycles; sync-state parents drive their children; a
-- step-type-2 state keeps a running glide on its way.

local assert = Check
SetGameTime(0)
local unit = Place("Unit", 1000, 1000, 0)
unit:ChangeEntity("Unit")
unit:SetState("walk")
assert(unit:GetState() == EntityStates.walk and unit:GetAnim() == EntityStates.walk)
assert(unit:TimeToMoment(1, "step") == 500, tostring(unit:TimeToMoment(1, "step")))
assert(unit:TimeToMoment(1, "nothing") == false)
assert(unit:TypeOfMoment(1) == "step")
SetGameTime(250)
assert(unit:GetAnimPhase(1) == 250 and unit:TimeToMoment(1, "step") == 250)
assert(unit:TimeToAnimEnd() == 750 and unit:TimeFromAnimStart() == 250)
unit:SetAnimSpeed(1, 500)
assert(unit:TimeToMoment(1, "step") == 500 and unit:GetAnimSpeed(1) == 500)
assert(unit:GetAnimDuration() == 2000 and unit:GetAnimDuration("walk") == 2000)
assert(GetAnimDuration("Unit", "walk") == 1000)
unit:SetAnimSpeed(1, 1000)

-- Step vectors: the object's turns with it, the entity's only by the angle given.
unit:SetAngle(5400)
local v = unit:GetStepVector()
assert(v == point(0, 120, 0), tostring(v))
assert(unit:GetStepVector("walk", 0) == point(120, 0, 0))
assert(unit:GetStepVector("walk", 0, 0, -1, 50) == point(60, 0, 0))
assert(unit:GetStepVector("walk", 0, 0) == 0)
CheckReports(1, "Kesh::l_GetStepVector")
assert(GetEntityStepVector("Unit", "walk") == point(120, 0, 0))
assert(GetEntityStepVector("Unit", "walk", 5400, 123) == point(0, 120, 0))
assert(GetEntityStepVector("Unit", "walk", 5400) == point(0, 0, 0))
assert(GetEntityStepVector("Nobody", "walk") == point(0, 0, 0))
CheckReports(0)
assert(unit:GetStepLength() == 120 and GetStepLength("Unit", "walk") == 120)
unit:SetScale(50)
assert(unit:GetStepLength() == 60 and GetStepLength("Unit", "walk") == 120 and unit:GetStepLength("walk") == 60)
unit:SetScale(100)
assert(IsEntityAnimLooping("Unit", "walk") == true and IsEntityAnimLooping("Dancer", "spin") == false)
assert(IsEntityAnimLooping("Nobody", "walk") == false)
assert(unit:GetDestination() == unit:GetPos() and unit:GetDestlock() == nil)
assert(unit:GetGravityHeightTime(point(1000, 1000, 0), 0) == unit:GetGravityHeightTime(point(1000, 1000, 0), 0, 980))
assert(unit:HasState("walk") and not unit:HasState("nothing") and HasState("Unit", "working"))
assert(GetStateMoments("Unit", "walk")[1].type == "step" and GetStateMoments("Unit", "walk")[1].time == 500)
assert(GetAnimMoment("Unit", "walk", "step") == 500 and select("#", GetAnimMoment("Unit", "walk", "step", 0)) == 0)
assert(GetAnimMomentType("Unit", "working", 2) == "smoke" and GetAnimMomentsCount("Unit", "working") == 2)

-- PlayState in game-time threads: count x the played duration, also on objects without the Ex
-- component (which play channel 0 at the normal speed); count <= 0 sleeps -count ms.
SetGameTime(0)
local cases = {}
for _, class in ipairs{"Unit", "Tree"} do
	for _, state in ipairs{"idle", "spin"} do
		for _, count in ipairs{1, 2, 3, 0, -250} do
			local o = Place(class, 2000, 2000, 0)
			o:ChangeEntity("Dancer")
			local d = state == "idle" and 1000 or 1500
			local c = {o = o, want = count > 0 and count * d or -count,
				what = class .. " " .. state .. " " .. count}
			cases[#cases + 1] = c
			CreateGameTimeThread(function()
				o:PlayState(state, count)
				c.woke = GameTime()
			end)
		end
	end
end
AdvanceGameTime(5000)
for _, c in ipairs(cases) do
	assert(c.woke == c.want, c.what .. ": woke at " .. tostring(c.woke))
end
local ok, err = pcall(unit.PlayState, unit, "walk")
assert(not ok and tostring(err):find("Not in a thread", 1, true), tostring(err))

-- A synchronised parent drives its synchronised children; one without the state goes idle.
local parent = Place("Unit", 3000, 3000, 0)
parent:ChangeEntity("Unit")
local twin, strider = Place("Unit", 0, 0, 0), Place("Strider", 0, 0, 0)
twin:ChangeEntity("Unit")
assert(parent:Attach(twin) == nil and parent:Attach(strider) == nil)
for _, o in ipairs{parent, twin, strider} do o:SetGameFlags(const.gofSyncState) end
parent:SetState("walk")
assert(twin:GetState() == EntityStates.walk and strider:GetState() == EntityStates.idle)
parent:SetAnimSpeed(1, 2000)
assert(twin:GetAnimSpeed(1) == 2000)

-- A step-type-2 state re-issues a running glide: same target, same end.
local s = Place("Strider", 10000, 10000, 0)
local t0 = GameTime()
SetGameTime(t0)
s:SetPos(point(11000, 10000, 0), 1000)
SetGameTime(t0 + 400)
s:SetState("idle")
assert(s:TimeToPosInterpolationEnd() == 600, tostring(s:TimeToPosInterpolationEnd()))
SetGameTime(t0 + 700)
local x = s:GetVisualPos():x()
assert(x > 10000 and x < 11000, tostring(x))
SetGameTime(t0 + 1000)
assert(s:GetVisualPos() == point(11000, 10000, s:GetVisualPos():z()))
