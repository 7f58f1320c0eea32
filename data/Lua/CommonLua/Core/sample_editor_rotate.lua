-- The rotate and scale gizmos and single-object placement on the sample plain
-- (`ostra -map=Sample -editor=rotate`): the crate is selected and the rotate gizmo made current;
-- a point of its Z ring and a point further along the ring's tangent are logged for a drag, after
-- which the crate's angle, each whole-degree step reported, and the undo are logged, and the rings
-- over the crate are written to rotate.png. Then the scale gizmo: the crate's pixel is logged for
-- a drag to the window's top, the scale and its undo logged. Then the single-object brush over
-- "SampleCrate,SampleHouse": a ground pixel is logged for SHIFT + wheel and a click; the placed
-- object and its undo are logged.
SampleRotate = { stops = 0, frames = 0, angles = 0 }
local S = SampleRotate

-- The editor locks the camera as a press begins a stroke: the mouse script waits for this line
-- before it drags, so a loaded machine never handles the press after the pointer moved on.
function LockCamera()
	S.presses = (S.presses or 0) + 1
	DebugPrint(string.format("Sample rotate: press %d", S.presses))
end
function UnlockCamera() end
function editor.OnStopDrawing() S.stops = S.stops + 1 end
function editor.UpdateInterface() end
function editor.OnGizmoRotateAngle(n)
	if n ~= S.last_angle then
		S.last_angle = n
		S.angles = S.angles + 1
		DebugPrint(string.format("Sample rotate: OnGizmoRotateAngle %d", n))
	end
end
ClassDescendantsList = ClassDescendantsList or function() return {} end

local function At(class, x, y)
	for _, o in ipairs(GetObjects{class = class, area = box(x - 300, y - 300, x + 300, y + 300)}) do
		local p = o:GetPos()
		if p:x() == x and p:y() == y then return o end
	end
end
local function Pixel(p)
	local front, s = GameToScreen(p)
	return front and s and string.format("%d %d", s:x(), s:y()) or "none"
end
local function Brush(name)
	SetVar("EditorState.", "BrushType", GetVar("const.", "ebt" .. name))
	editor.Reload()
end

OnMsg("OnRender", function()
	if not SampleGroundZ or GetRenderMode() ~= "scene" or not RowViewSet then return end
	S.frames = S.frames + 1
	if S.frames == 10 then
		S.crate = At("SampleCrate", 20600, 5400)
		SetVar("const.", "MaxSingleScale", 2)
		Brush("GizmoRotate")
		S.status = GetVar("EditorState.", "StatusText2")
		editor.ChangeSelWithUndoRedo({S.crate})
	elseif S.frames == 15 then
		-- The gizmo keeps its screen size: its units are the eye's distance over the screen
		-- distance. A point of the Z ring half-way between the X and Y rings, and its tangent.
		local c, e = S.crate:GetVisualPos(), SampleGizmoEye
		local dx, dy, dz = e:x() - c:x(), e:y() - c:y(), e:z() - c:z()
		local d = sqrt(dx * dx + dy * dy + dz * dz)
		local r = d * GetVar("const.", "TorusRadius1") / GetVar("const.", "RenderGizmoScreenDist")
		local a = r * 707 / 1000
		local on = c + point(a, a, 0)
		local along = on + point(-a / 2, a / 2, 0)
		S.angle0 = S.crate:GetAngle()
		DebugPrint(string.format("Sample rotate: ready, %s, %d selected, angle %d, ring at %s toward %s",
			S.status, #editor.GetSel(), S.angle0, Pixel(on), Pixel(along)))
	elseif S.stops == 1 and not S.turned then
		S.turned = S.crate:GetAngle()
		DebugPrint(string.format("Sample rotate: turned %d → %d, whole degrees %s, %d steps, axis %s",
			S.angle0, S.turned, tostring(S.turned % 60 == 0), S.angles, tostring(S.crate:GetAxis())))
		editor.Undo()
		DebugPrint(string.format("Sample rotate: undo angle %d", S.crate:GetAngle()))
		S.shot_at = S.frames + 5
	elseif S.shot_at and S.frames == S.shot_at then
		WriteScreenshot("rotate.png")
	elseif S.shot_at and S.frames > S.shot_at and not S.shot and ScreenshotWritten() then
		S.shot = true
		Brush("GizmoScale")
		S.scale0 = S.crate:GetScale()
		DebugPrint(string.format("Sample rotate: scale ready, scale %d, pyramid at %s",
			S.scale0, Pixel(S.crate:GetVisualPos())))
	elseif S.scale0 and not S.scaled and not S.full and S.crate:GetScale() == 200 then
		-- The drag has reached the top: the mouse may be let go.
		S.full = true
		DebugPrint("Sample rotate: scale at 200")
	elseif S.stops == 2 and not S.scaled then
		S.scaled = S.crate:GetScale()
		editor.Undo()
		DebugPrint(string.format("Sample rotate: scaled %d → %d, undo %d", S.scale0, S.scaled, S.crate:GetScale()))
		SetVar("EditorState.", "ObjClassList", "SampleCrate,SampleHouse")
		Brush("PlaceSingleObject")
		DebugPrint(string.format("Sample rotate: place ready, ground at %s",
			Pixel(point(20700, 6300, SampleGroundZ))))
	elseif S.stops == 3 and not S.quitting then
		S.quitting = true
		local placed = editor.GetLastPlacedObjects() or {}
		local o = placed[1]
		DebugPrint(string.format("Sample rotate: placed %d %s", #placed, o and o.class or "none"))
		editor.Undo()
		DebugPrint(string.format("Sample rotate: undo placed valid %s", tostring(o and IsValid(o))))
		quit()
	end
end)
