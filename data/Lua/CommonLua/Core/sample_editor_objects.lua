-- The map editor's object brushes on the sample plain (`ostra -map=Sample -editor`): a click
-- with the placement brush (1000 units, a crate every 400) places crates, which are counted,
-- undone and redone; then the delete brush (1400 units) takes them under a second click, and its undo brings
-- them back where they stood. Two of them go into the selection. Last the crates are aligned on
-- the 400-unit grid, those farther than 500 from the click go, and the picture is written to
-- objects.png.
SetVar("EditorState.", "BrushType", GetVar("const.", "ebtPlaceObjects"))
SetVar("EditorState.", "BrushSize", 1000)
SetVar("EditorState.", "BrushObjectsDensity", 400)
SetVar("EditorState.", "ObjClassList", "SampleCrate")

SampleEditor = { stops = 0, frames = 0 }
local S = SampleEditor

function LockCamera(who)
	if who == "editorbrush" and not S.start then S.start = GetTerrainCursor() end
end
function UnlockCamera() end
function editor.OnStopDrawing() S.stops = S.stops + 1 end
function editor.UpdateInterface() end
-- The sample classes have no descendants of their own.
ClassDescendantsList = ClassDescendantsList or function() return {} end

local function Crates()
	local c = S.start
	return GetObjects{class = "SampleCrate", area = box(c:x() - 1100, c:y() - 1100, c:x() + 1100, c:y() + 1100)}
end
local function Places(list)
	local t = {}
	for i, o in ipairs(list) do t[i] = tostring(o:GetPos()) end
	table.sort(t)
	return table.concat(t, " ")
end

OnMsg("OnRender", function()
	if not SampleGroundZ or GetRenderMode() ~= "scene" then return end
	S.frames = S.frames + 1
	if S.frames == 10 then
		SampleCrate.EditorCanPlace = function() return true end
		editor.Reload()
		DebugPrint(string.format("Sample editor: ready, %s", GetVar("EditorState.", "StatusText2")))
	elseif S.stops == 1 and not S.placed then
		S.placed = editor.GetLastPlacedObjects()
		DebugPrint(string.format("Sample editor: placed %d crates, %s", #S.placed,
			table.concat(editor.GetQueues(), "|")))
		S.places = Places(Crates())
		editor.Undo()
		local undone = #Crates()
		editor.Redo()
		DebugPrint(string.format("Sample editor: undo %d in the box, redo %d, same places %s", undone, #Crates(),
			tostring(Places(Crates()) == S.places)))
		-- A wider brush: the second click need not pick the very same point.
		SetVar("EditorState.", "BrushType", GetVar("const.", "ebtDeleteObjects"))
		SetVar("EditorState.", "BrushSize", 1400)
		editor.Reload()
		DebugPrint("Sample editor: delete ready")
	elseif S.stops == 2 and not S.deleted then
		S.deleted = #Crates()
		editor.Undo()
		local back = Crates()
		DebugPrint(string.format("Sample editor: delete stroke %d, undo %d at the same places %s", S.deleted, #back,
			tostring(Places(back) == S.places)))
		editor.AddToSel({back[1], back[2]})
		DebugPrint(string.format("Sample editor: selected %d", #editor.GetSel()))
		editor.ClearSel()
		SetVar("EditorState.", "SnapStepOverride", 400)
		editor.Align(back, 0, 0, false)
		SetVar("EditorState.", "SnapStepOverride", 0)
		local c = S.start
		for _, o in ipairs(back) do
			local p = o:GetPos()
			local dx, dy = p:x() - c:x(), p:y() - c:y()
			if dx * dx + dy * dy > 500 * 500 then __DestroyObject(o) end
		end
		-- No brush circle in the picture.
		SetVar("EditorState.", "BrushType", GetVar("const.", "ebtNull"))
		editor.Reload()
		S.shot_at = S.frames + 5
	elseif S.shot_at and S.frames == S.shot_at then
		WriteScreenshot("objects.png")
	elseif S.shot_at and S.frames > S.shot_at and not S.quitting and ScreenshotWritten() then
		S.quitting = true
		DebugPrint(string.format("Sample editor: crates in the picture %d", #Crates()))
		quit()
	end
end)
