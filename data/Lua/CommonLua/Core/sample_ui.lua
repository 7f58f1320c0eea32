-- The sample map's interface, drawn through UIL whenever the interface is rebuilt: one panel
-- that slides in from the left over 500 ms (a rect interpolation, reversed: its start rect is
-- where the panel is written) inside a nine-part frame, holding the panel image, an antialiased
-- line and the panel image again, clipped to a strip of the panel; below them a title with an
-- outline, a shadowed line and a line trimmed to the panel's width. A minimap in the top right
-- corner shows the objects around the sample unit (their classes carry the minimap fields).
-- SampleUIFreezeAt (ms into the slide) holds the slide at one moment, for pictures.
-- The faces are the shipped DejaVu Sans and DejaVu Sans Bold (CommonAssets/Fonts).
local title, title_font, line_font = "Kesh sample", "DejaVu Sans, 20, bold", "DejaVu Sans, 14"
local slide_start
function SampleUIRender()
	local x, y = 16, 16
	slide_start = slide_start or GetPreciseTicks()
	UIL.PushModifier({modifier_type = const.modInterpolation, type = const.intRect, flags = const.intfInverse,
		start = slide_start, duration = 500, startRect = box(x, y, x + 200, y + 184),
		endRect = box(x - 232, y, x - 32, y + 184), freeze = SampleUIFreezeAt and slide_start + SampleUIFreezeAt})
	UIL.DrawFrame("UI/SampleFrame.tga", box(x, y, x + 200, y + 184), 1, 1, 1, 1, box(32, 32, 32, 32), false, false,
		1000, 1000)
	UIL.DrawImage("UI/SamplePanel.tga", box(x + 12, y + 12, x + 76, y + 76))
	UIL.DrawLineAntialised(3, point(x + 92, y + 20), point(x + 186, y + 64), 0xFF60C0FF)
	UIL.PushClipRect(box(x + 92, y + 76, x + 188, y + 100))
	UIL.DrawImage("UI/SamplePanel.tga", box(x + 108, y + 56, x + 172, y + 120), nil, 0xFFFFFFFF)
	UIL.PopClipRect()
	UIL.StretchTextOutline(title, box(x + 12, y + 110, x + 12, y + 110), title_font, 0xFFFFE0A0, 0xFF101010, 2)
	UIL.StretchTextShadow("A shadowed line", box(x + 12, y + 138, x + 12, y + 138), line_font, 0xFFE0E8F0,
		0xFF000000, 2, point(1, 1))
	local trimmed = UIL.TrimText("A line far too long for the panel it is drawn in", line_font, 176, 0)
	UIL.DrawText(trimmed, point(x + 12, y + 160), line_font, 0xFFC0FFC0)
	UIL.ModifiersSetTop(-1)
	local w = UIL.GetScreenSize():x()
	local map = box(w - 112, 16, w - 16, 112)
	UIL.DrawBorderRect(box(map:minx() - 2, map:miny() - 2, map:maxx() + 2, map:maxy() + 2), 2, 2, 0xFFE0C060, 0)
	UIL.DrawMinimapGameObjects(SampleMinimapCentre, map, 1200, "UI/SampleMinimap.tga")
	if not SampleUITitleMeasured then
		local tw, th = UIL.MeasureText(title, title_font)
		DebugPrint(string.format("Sample title measures %d x %d", tw or -1, th or -1))
		SampleUITitleMeasured = true
	end
end
UIL.Register("SampleUIRender")
UIL.Invalidate()
