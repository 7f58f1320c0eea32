-- The outside peer of bench_frame_pipeline: a 1024 x 720 window without vsync, nothing but graphics.
function love.conf(t)
	t.window.width = 1024
	t.window.height = 720
	t.window.vsync = 0
	t.modules.audio = false
	t.modules.sound = false
	t.modules.physics = false
	t.modules.joystick = false
end
