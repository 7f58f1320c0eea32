-- The sample map's interface: one panel over the map, drawn through UIL whenever the interface
-- is rebuilt: a bordered backdrop, the panel image, an antialiased line and the panel image
-- again, clipped to a strip of the panel; below them a title with an outline, a shadowed line
-- and a line trimmed to the panel's width.
local title, title_font, line_font = "Kesh sample", "droid, 20, bold", "droid, 14"
function SampleUIRender()
	local x, y = 16, 16
	UIL.DrawBorderRect(box(x, y, x + 200, y + 184), 2, 2, 0xFFE0C060, 0xC0202830)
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
	if not SampleUITitleMeasured then
		local w, h = UIL.MeasureText(title, title_font)
		DebugPrint(string.format("Sample title measures %d x %d", w or -1, h or -1))
		SampleUITitleMeasured = true
	end
end
UIL.Register("SampleUIRender")
UIL.Invalidate()
