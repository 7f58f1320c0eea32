-- The peer programs of bench/app_shell/app_shell.py (love <this folder> MODE [N]):
--   pass N   N passes of LÖVE's loop with nothing to do (events pumped and polled, the timer
--            stepped, an empty love.update); prints "ns_per_pass <value>"
--   frame N  N empty frames (clear and present) after 60 to warm up; prints "ns_per_frame <value>"
--            and "cpu_ns_per_frame <value>" (the process's CPU time: llvmpipe draws on threads)
--   keys     each key press sets the window title to "k<count>"; runs until SIGTERM
local mode = arg[2] or "frame"
local count = tonumber(arg[3] or "") or 1000

local function pump()
	love.event.pump()
	for name, a, b, c, d, e, f in love.event.poll() do
		if name == "quit" then
			return false
		end
		local handler = love.handlers[name]
		if handler then
			handler(a, b, c, d, e, f)
		end
	end
	return true
end

function love.update(dt) end
function love.draw() end

local presses = 0
function love.keypressed()
	presses = presses + 1
	love.window.setTitle("k" .. presses)
end

function love.run()
	if mode == "pass" then
		return function()
			local t0 = love.timer.getTime()
			for _ = 1, count do
				pump()
				love.update(love.timer.step())
			end
			print(string.format("ns_per_pass %.1f", (love.timer.getTime() - t0) * 1e9 / count))
			return 0
		end
	end
	local frames, t0, c0 = 0, nil, nil
	return function()
		if not pump() then
			return 0
		end
		love.update(love.timer.step())
		love.graphics.origin()
		love.graphics.clear(0, 0, 0, 1)
		love.draw()
		love.graphics.present()
		if mode == "frame" then
			frames = frames + 1
			if frames == 60 then
				t0, c0 = love.timer.getTime(), os.clock()
			elseif frames == 60 + count then
				print(string.format("ns_per_frame %.1f", (love.timer.getTime() - t0) * 1e9 / count))
				print(string.format("cpu_ns_per_frame %.1f", (os.clock() - c0) * 1e9 / count))
				return 0
			end
		end
	end
end
