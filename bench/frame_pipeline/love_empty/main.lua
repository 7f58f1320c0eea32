-- Clears and presents empty frames, the best of five rounds, and prints the time per frame.
local frames = tonumber(os.getenv("KESH_PEER_FRAMES") or "") or 300

local function frame()
	love.event.pump()
	love.graphics.origin()
	love.graphics.clear(0, 0, 0, 1)
	love.graphics.present()
end

function love.run()
	for _ = 1, 20 do frame() end
	local best
	for _ = 1, 5 do
		local t0 = love.timer.getTime()
		for _ = 1, frames do frame() end
		local ms = (love.timer.getTime() - t0) * 1000 / frames
		best = best and math.min(best, ms) or ms
	end
	print(string.format("LOVE_EMPTY_FRAME_MS %.4f", best))
	io.stdout:flush()
	return function() return 0 end
end
