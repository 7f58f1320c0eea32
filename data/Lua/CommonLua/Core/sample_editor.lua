-- "-editor" with "-map=Sample": the map editor over the plain. With "-rts" its change-height
-- brush: the brush types get their numbers, the editor is made active with a brush of 2000 units
-- that raises the ground by 500 at full strength, and the brushes are made once the map is drawn.
-- A stroke over the plain is reported with the height where it began, then undone and redone;
-- the camera locks of the stroke are counted. Without "-rts" the object brushes instead (see
-- sample_editor_objects.lua).
local types = { "TerrainType", "RoadType", "TerrainSetHeight", "TerrainChangeHeight", "TerrainSmoothHeight",
	"TerrainErodeHeight", "ZBrush", "Objects", "DeleteObjects", "PlaceObjects", "PlaceSingleObject", "GizmoMove",
	"GizmoScale", "GizmoRotate", "EnrichTerrain", "VertexPushHeight", "TerrainMakePath", "TerrainRamp",
	"Passability", "Null", "Combine" }
for i, name in ipairs(types) do
	SetVar("const.", "ebt" .. name, i)
end
SetVar("EditorState.", "Active", 1)
-- "-editor=gizmo": the move gizmo and the selection brush (see sample_editor_gizmo.lua).
if string.match(GetAppCmdLine() or "", "%-editor=gizmo") then
	dofile("CommonLua/Core/sample_editor_gizmo.lua")
	return
end
-- "-editor=rotate": the rotate and scale gizmos and single-object placement (see sample_editor_rotate.lua).
if string.match(GetAppCmdLine() or "", "%-editor=rotate") then
	dofile("CommonLua/Core/sample_editor_rotate.lua")
	return
end
if not string.match(GetAppCmdLine() or "", "%-rts") then
	dofile("CommonLua/Core/sample_editor_objects.lua")
	return
end
SetVar("EditorState.", "BrushType", GetVar("const.", "ebtTerrainChangeHeight"))
SetVar("EditorState.", "BrushSize", 2000)
SetVar("EditorState.", "BrushHeightChange", 500)
SetVar("EditorState.", "BrushStrength", 100)
-- A number would be floored: the fraction goes as text.
SetVar("EditorState.", "BrushStrengthMultiplier", "0.01")

SampleEditor = { locks = 0, unlocks = 0, ops = 0 }
local S = SampleEditor

function LockCamera(who)
	if who ~= "editorbrush" then return end
	S.locks = S.locks + 1
	if not S.start then
		S.start = GetTerrainCursor()
		S.before = terrain.GetHeight(S.start)
		S.hash = terrain.HashGrids()
	end
end
function UnlockCamera(who)
	if who == "editorbrush" then S.unlocks = S.unlocks + 1 end
end
function editor.OnStopDrawing()
	if S.start and not S.after then S.after = terrain.GetHeight(S.start) end
end
OnMsg("EditOpsChanged", function() S.ops = S.ops + 1 end)

-- The status line the brush choice wrote.
function editor.UpdateInterface()
	S.status2, S.status3 = GetVar("EditorState.", "StatusText2"), GetVar("EditorState.", "StatusText3")
end

OnMsg("OnRender", function()
	if not SampleGroundZ or GetRenderMode() ~= "scene" then return end
	-- Strokes wait for the view to settle: the scenes and grids done, the strategy camera steering.
	if not S.reloaded and (SampleBusy() or (string.match(GetAppCmdLine() or "", "%-rts") and not SampleRTSStarted)) then
		return
	end
	if not S.reloaded then
		S.reloaded = true
		editor.Reload()
		DebugPrint(string.format("Sample editor: ready, %s / %s", tostring(S.status2), tostring(S.status3)))
		return
	end
	if S.after and S.unlocks > 0 and not S.reported then
		S.reported = true
		local undo = editor.GetQueues()
		DebugPrint(string.format("Sample editor: EditOpsChanged %d, queues %s, height %d → %d, locks %d/%d", S.ops,
			table.concat(undo, ", "), S.before, S.after, S.locks, S.unlocks))
		editor.Undo()
		DebugPrint(string.format("Sample editor: undo height %d, grids as before %s", terrain.GetHeight(S.start),
			tostring(terrain.HashGrids() == S.hash)))
		editor.Redo()
		DebugPrint(string.format("Sample editor: redo height %d", terrain.GetHeight(S.start)))
		S.quit_at = GetPreciseTicks(1000) + 500
	end
	if S.quit_at and GetPreciseTicks(1000) >= S.quit_at then
		S.quit_at = nil
		quit()
	end
end)
