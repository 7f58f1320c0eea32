-- "-editor=terrain" with "-map=Sample": the map editor's terrain brushes, one stroke each, in
-- order: the type brush paints rock through the full pattern, the passability brush (mode 2)
-- forces the ground impassable, the stamp brush raises a hill from the raw height file of the
-- CommonAssets pack, and the smoothing brush, held still on that hill's top, lowers it. After
-- each stroke the change is reported, undone (the terrain's grids as before) and, for the two
-- that show, redone; the last picture goes to the file "-shot=" names. Each step logs
-- "Sample terrain editor: <step> ready" when it waits for its stroke.
local types = { "TerrainType", "RoadType", "TerrainSetHeight", "TerrainChangeHeight", "TerrainSmoothHeight",
	"TerrainErodeHeight", "ZBrush", "Objects", "DeleteObjects", "PlaceObjects", "PlaceSingleObject", "GizmoMove",
	"GizmoScale", "GizmoRotate", "EnrichTerrain", "VertexPushHeight", "TerrainMakePath", "TerrainRamp",
	"Passability", "Null", "Combine" }
for i, name in ipairs(types) do
	SetVar("const.", "ebt" .. name, i)
end
-- The stamp textures come with the CommonAssets pack.
SetVar("config.", "ZBrushProjectTextures", "CommonAssets/Editor/ZBrush")
local hill = "CommonAssets/Editor/ZBrush/hill.raw"

local function TypeIndex(name)
	for k, t in pairs(TerrainTextures) do
		if t.name == name then return k - 1 end
	end
end
local function TypeName(pt)
	local t = TerrainTextures[terrain.GetTerrainType(pt) + 1]
	return t and t.name or "?"
end

SetVar("EditorState.", "Active", 1)
SetVar("EditorState.", "BrushType", GetVar("const.", "ebtTerrainType"))
SetVar("EditorState.", "BrushSize", 1200)
SetVar("EditorState.", "BrushPattern", 1)
SetVar("EditorState.", "BrushHorizontalTerrainType", TypeIndex("Rock"))
SetVar("EditorState.", "BrushVerticalTerrainType", TypeIndex("Rock"))
-- One entry: the full pattern paints every cell the stroke covers.
edTerrainTypeIndices = { 1 }

SampleTerrainEditor = { step = "start", strokes = 0 }
local S = SampleTerrainEditor

function LockCamera(who)
	if who ~= "editorbrush" then return end
	S.start = GetTerrainCursor()
	S.hash = terrain.HashGrids()
	S.type_before, S.pass_before, S.height_before = TypeName(S.start), terrain.IsPassable(S.start),
		terrain.GetHeight(S.start)
	S.top_before = S.top and terrain.GetHeight(S.top)
	S.drawing = true
end
function editor.OnStopDrawing()
	S.drawing = false
	S.strokes = S.strokes + 1
end

local function Queue()
	local undo = editor.GetQueues()
	return undo[#undo] or "none"
end

local function Ready(step, fn)
	S.step, S.done = step, S.strokes
	if fn then fn() end
	editor.Reload()
	DebugPrint(string.format("Sample terrain editor: %s ready, %s / %s", step,
		tostring(GetVar("EditorState.", "StatusText2")), tostring(GetVar("EditorState.", "StatusText3"))))
end

local steps = {}
function steps.type()
	local after = TypeName(S.start)
	local queue = Queue()
	editor.Undo()
	local undone, same = TypeName(S.start), terrain.HashGrids() == S.hash
	-- The redo a few frames later: the ground drew the undone types first.
	S.step, S.wait = "redo", 5
	S.report = function()
		DebugPrint(string.format("Sample terrain editor: type %s → %s, queue %s, undo %s, grids as before %s, redo %s",
			S.type_before, after, queue, undone, tostring(same), TypeName(S.start)))
	end
end
function steps.redo()
	editor.Redo()
	S.report()
	Ready("pass", function()
		SetVar("EditorState.", "BrushType", GetVar("const.", "ebtPassability"))
		SetVar("EditorState.", "BrushSize", 600)
		editor.PassBrushSetWorkMode(2)
	end)
end
function steps.pass()
	local after = terrain.IsPassable(S.start)
	local queue = Queue()
	editor.Undo()
	DebugPrint(string.format("Sample terrain editor: pass %s → %s, mode %d, queue %s, undo grids as before %s, passable %s",
		tostring(S.pass_before), tostring(after), editor.PassBrushGetWorkMode(), queue,
		tostring(terrain.HashGrids() == S.hash), tostring(terrain.IsPassable(S.start))))
	Ready("stamp", function()
		SetVar("EditorState.", "BrushType", GetVar("const.", "ebtZBrush"))
		SetVar("EditorState.", "BrushPattern", editor.GetZBrushIdx(hill) or 0)
		SetVar("EditorState.", "BrushHeightChange", 3000)
		SetVar("EditorState.", "BrushStrength", 0)
	end)
end
function steps.stamp()
	local after = terrain.GetHeight(S.start)
	local queue = Queue()
	editor.Undo()
	local undone, same = terrain.GetHeight(S.start), terrain.HashGrids() == S.hash
	editor.Redo()
	DebugPrint(string.format("Sample terrain editor: stamp %d → %d, queue %s, undo %d, grids as before %s, redo %d",
		S.height_before, after, queue, undone, tostring(same), terrain.GetHeight(S.start)))
	-- The hill's top: the highest sample within 30 m of the stamp's centre. The stroke presses
	-- where a point a quarter of the hill's height below it shows on the screen: the ray to it
	-- meets the hill's near face close to the top (the one to the top itself may pass over it).
	local c, top, top_z = S.start, nil, -1
	for dy = -3000, 3000, 100 do
		for dx = -3000, 3000, 100 do
			local p = point(c:x() + dx, c:y() + dy)
			local z = terrain.GetHeight(p)
			if z > top_z then top, top_z = p, z end
		end
	end
	S.top = top
	local _, screen = GameToScreen(point(top:x(), top:y(), top_z - (top_z - S.height_before) // 4))
	Ready("smooth", function()
		SetVar("EditorState.", "BrushType", GetVar("const.", "ebtTerrainSmoothHeight"))
		SetVar("EditorState.", "BrushSize", 2400)
		SetVar("EditorState.", "BrushStrength", 300)
		-- A step blends about 0.01 of the way to the blurred heights: the top goes on sinking
		-- for a hundred steps (over 3 s) while the button is held, however few frames a loaded
		-- machine draws meanwhile.
		SetVar("EditorState.", "BrushStrengthMultiplier", "0.0000033")
		DebugPrint(string.format("Sample terrain editor: hilltop %d at %d %d", top_z, screen:x(), screen:y()))
	end)
end
function steps.smooth()
	local after = terrain.GetHeight(S.top)
	local queue = Queue()
	editor.Undo()
	DebugPrint(string.format("Sample terrain editor: smooth top %d → %d, went on while held %s, queue %s, undo %d, grids as before %s",
		S.top_before, after, tostring(S.went_on), queue, terrain.GetHeight(S.top), tostring(terrain.HashGrids() == S.hash)))
	-- The stamp brush again for the picture: it draws no circle under a resting cursor.
	SetVar("EditorState.", "BrushType", GetVar("const.", "ebtZBrush"))
	editor.Reload()
	-- The picture once the ground's chunks have taken the changes.
	S.step, S.wait = "settle", 200
end
-- While the smoothing stroke is held still: the top's height after the first frame of the
-- stroke, and whether a later frame has it lower still (the brush's steps go on).
local function WatchSmoothing()
	if S.step ~= "smooth" or not S.drawing then return end
	local z = terrain.GetHeight(S.top)
	if not S.first_z then
		S.first_z = z
	elseif z < S.first_z and not S.went_on then
		S.went_on = true
		DebugPrint("Sample terrain editor: smoothing went on while held")
	end
end

-- The ground point under the cursor is picked once a frame: each time it has held still for
-- three frames after a change the log says so, and the strokes wait for that.
S.still, S.stills = 0, 0
local function WatchCursor()
	local c = tostring(GetTerrainCursor())
	if c ~= S.cursor then
		S.cursor, S.still = c, 0
		return
	end
	S.still = S.still + 1
	if S.still == 3 then
		S.stills = S.stills + 1
		DebugPrint(string.format("Sample terrain editor: cursor still %d", S.stills))
	end
end

OnMsg("OnRender", function()
	if not SampleGroundZ or GetRenderMode() ~= "scene" then return end
	WatchCursor()
	WatchSmoothing()
	if S.step == "start" then
		-- The scenes and walks first: the picture holds still after them.
		if SampleScene.busy or (WalkerScene and WalkerScene.busy) then return end
		editor.Reload(true)
		DebugPrint(string.format("Sample terrain editor: patterns and stamps loaded, hill %s, stamp 2 %s",
			tostring(editor.GetZBrushIdx(hill)), tostring(editor.GetZBrushTexture(2))))
		Ready("type")
	elseif S.step == "redo" then
		S.wait = S.wait - 1
		if S.wait <= 0 then steps.redo() end
	elseif steps[S.step] and S.strokes > S.done then
		steps[S.step]()
	elseif S.step == "settle" then
		S.wait = S.wait - 1
		if S.wait > 0 then return end
		S.step = "shot"
		local file = string.match(GetAppCmdLine() or "", "%-shot=(%S+)")
		if not file or WriteScreenshot(file) ~= true then
			S.step = "quit"
		end
	elseif S.step == "shot" and ScreenshotWritten() then
		DebugPrint("Sample terrain editor: screenshot written")
		S.step = "quit"
	elseif S.step == "quit" then
		S.step = "done"
		quit()
	end
end)
