-- PlayState, WaitMsg and Sleep in threads that caught an error first (with pcall and xpcall,
-- raised by the VM and by a native function, directly and in a nested call): each returns once
-- its time is up, on both wheels.

local assert = Check
SetGameTime(0)
local catches = {
	function() pcall(nil) end,
	function() pcall(string.rep) end,
	function() xpcall(function() return nil .. "" end, function(e) return e end) end,
	function() local function f() return pcall(nil) end f() end,
}
local results = {}
for w, create in ipairs{CreateGameTimeThread, CreateRealTimeThread} do
	for i, catch in ipairs(catches) do
		local o = Place("Unit", 1000 + 100 * i, 1000, 0)
		o:ChangeEntity("Dancer")
		local key = w .. ":" .. i
		create(function()
			catch()
			o:PlayState("idle", 1)        -- 1000 ms
			results[key .. " play"] = true
			WaitMsg("nothing", 100)
			results[key .. " wait"] = true
			catch()
			Sleep(10)
			results[key .. " sleep"] = true
		end)
	end
end
AdvanceGameTime(2000)
AdvanceRealTime(RealTime() + 2000)
for w = 1, 2 do
	for i = 1, #catches do
		for _, what in ipairs{"play", "wait", "sleep"} do
			local key = w .. ":" .. i .. " " .. what
			assert(results[key], key .. " never returned")
		end
	end
end
