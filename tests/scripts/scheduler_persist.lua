-- Persisted script threads: ThreadsPersistSave and ThreadsPersistLoad.

local function eq(got, want, what)
	if got ~= want then
		error(string.format("%s: expected %s, got %s", what or "value", tostring(want), tostring(got)), 2)
	end
end

local log = {}
local function note(s)
	log[#log + 1] = tostring(s)
end
local function taken()
	local s = table.concat(log, ",")
	log = {}
	return s
end

local function sleeper(name, d)
	return function()
		Sleep(d)
		note(name .. "@" .. (IsGameTimeThread() and GameTime() or RealTime()))
	end
end

-- Round trip: save, move both clocks with nothing falling due, load into the same state (the
-- threads are still queued); every thread keeps its remaining delay and its order.
do
	local a = CreateGameTimeThread(sleeper("a", 50))
	local b = CreateGameTimeThread(sleeper("b", 50))
	local c = CreateGameTimeThread(sleeper("c", 300))
	local d = CreateGameTimeThread(sleeper("d", 5000)) -- another turn of the wheel
	local rt = CreateRealTimeThread(function()
		ThreadSetFlags(CurrentThread(), 0x100000)
		Sleep(70)
		note("rt@" .. RealTime())
	end)
	local unsaved = CreateRealTimeThread(sleeper("unsaved", 70))
	local wm = CreateGameTimeThread(function()
		local r = table.pack(WaitMsg("persisted"))
		note("wm " .. tostring(r[1]) .. " " .. tostring(r[2]))
	end)
	local ww = CreateGameTimeThread(function() note("ww " .. select("#", WaitWakeup(200))) end)
	AdvanceGameTime(0)
	AdvanceRealTime(0)
	ThreadsSetThreadSource(c, "sourced")

	local saved = ThreadsPersistSave()
	-- Bucket by bucket from the clocks on (game time, then the real-time threads that asked to
	-- persist), then the waiters without a timeout.
	local want = {
		a, 0x315000, 50,
		b, 0x315000, 50,
		rt, 0x113000, 70,
		ww, 0x335000, 200,
		c, 0x395000, "sourced", 300,
		d, 0x315000, 5000,
		wm, 0x345000,
	}
	eq(#saved, #want, "entries")
	for i = 1, #want do
		eq(saved[i], want[i], "entry " .. i)
	end

	AdvanceGameTime(40)
	AdvanceRealTime(60)
	eq(taken(), "")
	ThreadsPersistLoad(saved)
	eq(GetThreadStatus(a), 90)
	eq(GetThreadStatus(b), 90)
	eq(GetThreadStatus(c), 340)
	eq(GetThreadStatus(d), 5040)
	eq(GetThreadStatus(rt), 130)
	eq(GetThreadStatus(ww), "WaitWakeup")
	eq(ThreadsRegister[c], "sourced")
	eq(ThreadsThreadToMessage[wm], "persisted")

	AdvanceRealTime(130)
	eq(taken(), "unsaved@70,rt@130")
	AdvanceGameTime(5040)
	eq(taken(), "a@90,b@90,ww 0,c@340,d@5040")
	MsgThreads("persisted", "x")
	AdvanceGameTime(5040)
	eq(taken(), "wm true x")
	-- Nothing ran twice and nothing is left on the wheels.
	eq(#ThreadsPersistSave(), 0)
end

-- A thread listed twice is queued once, at its last entry's delay.
do
	ResetGameTime(0)
	local th = CreateGameTimeThread(sleeper("twice", 10))
	AdvanceGameTime(0)
	ThreadsPersistLoad({ th, 0x315000, 5, th, 0x315000, 7 })
	eq(GetThreadStatus(th), 7)
	AdvanceGameTime(20)
	eq(taken(), "twice@7")
end

-- Entries that would corrupt the wheels are skipped: the main state, a thread that is
-- running, a count above the values on the thread's stack, a queued record without a wheel,
-- a dead coroutine. Non-thread entries are passed over.
do
	ResetGameTime(0)
	local main = coroutine.running()
	local dead = coroutine.create(function() end)
	coroutine.resume(dead)
	local suspended = coroutine.create(function() note("never") end)
	local running
	local host = CreateGameTimeThread(function()
		running = coroutine.running()
		ThreadsPersistLoad({ running, 0x315000, 1 })
		WaitWakeup()
		note("host woke")
	end)
	AdvanceGameTime(0)
	eq(GetThreadStatus(host), "WaitWakeup", "a running thread was queued by the load")
	ThreadsPersistLoad({
		"junk", 17,
		main, 0x315000, 3,
		dead, 0x315000, 3,
		suspended, 0x315003, 3, -- three values wanted, none waiting
		suspended, 0x11000, 3, -- queued on no wheel
	})
	eq(ThreadsRegister[main], nil)
	eq(ThreadsRegister[dead], nil)
	eq(ThreadsRegister[suspended], nil)
	eq(#ThreadsPersistSave(), 2, "only the host (a waiter) is saved")
	AdvanceGameTime(10)
	eq(taken(), "")
	DeleteThread(host)

	-- A suspended coroutine is a thread like any other; its function's arguments count as the
	-- values waiting for its first resume.
	local co = coroutine.create(function(...) note("co " .. select("#", ...)) end)
	ThreadsPersistLoad({ co, 0x315000, 2 })
	AdvanceGameTime(12)
	eq(taken(), "co 0")
end

-- The source text is stored only when the thread has one.
do
	local th = CreateGameTimeThread(function() WaitWakeup() end)
	AdvanceGameTime(GameTime())
	ThreadSetFlags(th, 0x80000) -- the bit without a text
	local saved = ThreadsPersistSave()
	eq(#saved, 2)
	eq(saved[2] & 0x80000, 0)
	-- A loaded source bit whose text is missing keeps the thread registered.
	ThreadsPersistLoad({ th, 0x325000 | 0x80000 })
	eq(ThreadsRegister[th], true)
	DeleteThread(th)
	-- Not a table: nothing happens.
	ThreadsPersistLoad(5)
	ThreadsPersistLoad()
end
