-- The move gizmo and the selection brush on the sample plain (`ostra -map=Sample -editor=gizmo`):
-- the crate is selected and the move gizmo made current; the pixel of its X arrow's middle is
-- logged for a drag to the right, after which the crate's move, its queue entry and its undo are
-- logged and the gizmo over the crate is written to gizmo.png. Then the selection brush is made
-- current and the house's pixel logged for a click, which selects the house alone.
SampleGizmo = { stops = 0, frames = 0 }
local S = SampleGizmo

-- The editor locks the camera as a press begins a stroke: the mouse script waits for this line
-- before it drags, so a loaded machine never handles the press after the pointer moved on.
function LockCamera()
	S.presses = (S.presses or 0) + 1
	DebugPrint(string.format("Sample gizmo: press %d", S.presses))
end
function UnlockCamera() end
function editor.OnStopDrawing() S.stops = S.stops + 1 end
function editor.UpdateInterface() end
ClassDescendantsList = ClassDescendantsList or function() return {} end

-- The object of the class standing at (x, y).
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
local function LastQueued()
	local q = editor.GetQueues()
	return q and q[#q] or "none"
end

OnMsg("OnRender", function()
	if not SampleGroundZ or GetRenderMode() ~= "scene" or not RowViewSet then return end
	S.frames = S.frames + 1
	if S.frames == 10 then
		S.crate, S.house = At("SampleCrate", 20600, 5400), At("SampleHouse", 20000, 5000)
		SetVar("EditorState.", "BrushType", GetVar("const.", "ebtGizmoMove"))
		editor.Reload()
		S.status = GetVar("EditorState.", "StatusText2")
		editor.ChangeSelWithUndoRedo({S.crate})
	elseif S.frames == 15 then
		-- The gizmo keeps its screen size: 1.0 gizmo unit per 20 m from the eye; the arrow is
		-- 5 units long.
		local c, e = S.crate:GetVisualPos(), SampleGizmoEye
		local dx, dy, dz = e:x() - c:x(), e:y() - c:y(), e:z() - c:z()
		local d = sqrt(dx * dx + dy * dy + dz * dz)
		local half = d * (GetVar("const.", "AxisCylinderHeight") + GetVar("const.", "AxisConusHeight")) * 50
			/ (100 * GetVar("const.", "RenderGizmoScreenDist"))
		half = tonumber(string.format("%d", half - half % 1))
		S.start = S.crate:GetPos()
		DebugPrint(string.format("Sample gizmo: ready, %s, %d selected, arrow at %s",
			S.status, #editor.GetSel(), Pixel(c + point(half, 0, 0))))
	elseif S.stops == 1 and not S.moved then
		S.moved = S.crate:GetPos()
		local a, b = S.start, S.moved
		DebugPrint(string.format("Sample gizmo: moved x %d → %d, y same %s, z same %s, queue %s", a:x(), b:x(),
			tostring(a:y() == b:y()), tostring(a:z() == b:z()), LastQueued()))
		editor.Undo()
		DebugPrint(string.format("Sample gizmo: undo x %d", S.crate:GetPos():x()))
		S.shot_at = S.frames + 5
	elseif S.shot_at and S.frames == S.shot_at then
		WriteScreenshot("gizmo.png")
	elseif S.shot_at and S.frames > S.shot_at and not S.shot and ScreenshotWritten() then
		S.shot = true
		SetVar("EditorState.", "BrushType", GetVar("const.", "ebtObjects"))
		editor.Reload()
		DebugPrint(string.format("Sample gizmo: selection brush, house at %s",
			Pixel(S.house:GetVisualPos() + point(0, 0, 300))))
	elseif S.stops == 2 and not S.quitting then
		S.quitting = true
		local sel = editor.GetSel()
		DebugPrint(string.format("Sample gizmo: GetSel %d, the house %s (%s at %s)", #sel, tostring(sel[1] == S.house),
			sel[1] and sel[1].class or "none", sel[1] and tostring(sel[1]:GetPos()) or ""))
		quit()
	end
end)
