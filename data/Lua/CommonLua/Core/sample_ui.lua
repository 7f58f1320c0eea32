-- The sample map's interface: one panel over the map, drawn through UIL whenever the interface
-- is rebuilt: a bordered backdrop, the panel image, an antialiased line and the panel image
-- again, clipped to a strip of the panel.
function SampleUIRender()
	local x, y = 16, 16
	UIL.DrawBorderRect(box(x, y, x + 200, y + 112), 2, 2, 0xFFE0C060, 0xC0202830)
	UIL.DrawImage("UI/SamplePanel.tga", box(x + 12, y + 12, x + 76, y + 76))
	UIL.DrawLineAntialised(3, point(x + 92, y + 20), point(x + 186, y + 64), 0xFF60C0FF)
	UIL.PushClipRect(box(x + 92, y + 76, x + 188, y + 100))
	UIL.DrawImage("UI/SamplePanel.tga", box(x + 108, y + 56, x + 172, y + 120), nil, 0xFFFFFFFF)
	UIL.PopClipRect()
end
UIL.Register("SampleUIRender")
UIL.Invalidate()
