-- LÖVE beside the engine (bench/app_shell/app_shell.py): "pass" needs no window; "frame" and
-- "keys" open one of the engine's size with no vsync, as the engine's OpenGL device does.
function love.conf(t)
	local mode = arg and arg[2] or "frame"
	t.identity = "kesh-bench"
	t.window.title = "love"
	t.window.width = 1024
	t.window.height = 720
	t.window.vsync = 0
	t.modules.audio = false
	t.modules.sound = false
	t.modules.joystick = false
	if mode == "pass" then
		t.window = nil
		t.modules.window = false
		t.modules.graphics = false
	end
end
