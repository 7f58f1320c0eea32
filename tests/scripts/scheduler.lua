-- The script thread scheduler: creation, sleeping, interrupted advances, buckets shared by
-- several turns of the wheel, messages, wake-ups, deletion and flags.

local function eq(got, want, what)
	if got ~= want then
		error(string.format("%s: expected %s, got %s", what or "value", tostring(want), tostring(got)), 2)
	end
end

local function count(...)
	return select("#", ...)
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

-- The three tables are globals and every scheduler function sees them.
assert(type(ThreadsRegister) == "table")
assert(type(ThreadsMessageToThreads) == "table")
assert(type(ThreadsThreadToMessage) == "table")
eq(GameTime(), 0, "game clock at start")
eq(RealTime(), 0, "real clock at start")

-- A new thread runs at an advance to the current clock, from the bucket of that clock, with
-- the values it was created with.
do
	local th = CreateGameTimeThread(function(a, b)
		note("ran " .. a .. b)
		note(IsGameTimeThread())
		note(IsRealTimeThread())
		note(CurrentThread() == coroutine.running())
	end, 1, 2)
	eq(type(th), "thread")
	assert(IsValidThread(th))
	eq(ThreadsRegister[th], true, "registered")
	eq(GetThreadStatus(th), 0, "queued at the clock")
	assert(ThreadHasFlags(th, 0x11000 | 0x304000))
	AdvanceGameTime(GameTime())
	eq(taken(), "ran 12,true,false,true")
	-- Finished in an advance: killed, so its status is nothing and the register forgets it.
	eq(count(GetThreadStatus(th)), 0, "status of a finished thread")
	eq(ThreadsRegister[th], nil)
	eq(count(IsValidThread(th)), 0)
	eq(count(CurrentThread()), 0, "no current thread outside an advance")
	-- Creation refuses anything but a function.
	eq(count(CreateGameTimeThread(5)), 0)
	eq(count(CreateRealTimeThread()), 0)
	eq(count(LaunchRealTimeThread("x")), 0)
	-- Outside a thread nothing can wait.
	local ok, err = pcall(Sleep, 5)
	assert(not ok and err == "Not in a thread or within a pcall", tostring(err))
	ok, err = pcall(WaitMsg, "m")
	assert(not ok and err == "Not in a thread or within a pcall")
	ok, err = pcall(WaitWakeup)
	assert(not ok and err == "Not in a thread or within a pcall")
	ok, err = pcall(InterruptAdvance)
	assert(not ok and err == "Not in a thread or within a pcall")
	eq(CanYield(), false)
end

-- Threads due together run in the order they were queued; Sleep(0) runs again in the same
-- advance, after the others due.
do
	CreateGameTimeThread(function()
		note("a1")
		Sleep(0)
		note("a2")
	end)
	CreateGameTimeThread(function() note("b") end)
	CreateGameTimeThread(function() note("c") end)
	AdvanceGameTime(GameTime())
	eq(taken(), "a1,b,c,a2")
end

-- InterruptAdvance leaves the clock at T; the interrupting thread runs first at the next
-- advance and gets nothing back; the threads still due at T follow it.
do
	local T = GameTime() + 5
	CreateGameTimeThread(function()
		Sleep(5)
		note("i")
		note(count(InterruptAdvance()))
		note("i2")
	end)
	CreateGameTimeThread(function()
		Sleep(5)
		note("x")
	end)
	AdvanceGameTime(T + 10)
	eq(GameTime(), T, "clock after the interruption")
	eq(taken(), "i")
	AdvanceGameTime(T + 10)
	eq(taken(), "0,i2,x")
	eq(GameTime(), T + 10)
end

-- With the clock at 0, a thread due at 10,000 shares bucket 1,808 with threads due at 1,808
-- and 5,904 and runs only when the clock reaches 10,000.
do
	ResetGameTime(0)
	for _, d in ipairs({ 10000, 1808, 5904 }) do
		CreateGameTimeThread(function()
			Sleep(d)
			note(d .. "@" .. GameTime())
		end)
	end
	AdvanceGameTime(0)
	AdvanceGameTime(1808)
	eq(taken(), "1808@1808")
	AdvanceGameTime(9999)
	eq(taken(), "5904@5904")
	AdvanceGameTime(10000)
	eq(taken(), "10000@10000")
end

-- WaitMsg with timeout 100, messaged with 1, 2 forty units later: 60, 1, 2. Without a timeout:
-- true, 1, 2. After the timeout: nothing, and gone from both message tables.
do
	ResetGameTime(0)
	local got = {}
	local w1 = CreateGameTimeThread(function() got.timed = table.pack(WaitMsg("m", 100)) end)
	local w2 = CreateGameTimeThread(function() got.plain = table.pack(WaitMsg("m")) end)
	local w3 = CreateGameTimeThread(function() got.late = table.pack(WaitMsg("late", 100)) end)
	AdvanceGameTime(0)
	eq(GetThreadStatus(w1), "WaitMsg")
	eq(ThreadsMessageToThreads.m[1], w1)
	eq(ThreadsMessageToThreads.m[2], w2)
	eq(ThreadsThreadToMessage[w1], "m")
	AdvanceGameTime(40)
	eq(count(MsgThreads("m", 1, 2)), 0)
	eq(ThreadsMessageToThreads.m, nil)
	eq(ThreadsThreadToMessage[w1], nil)
	eq(ThreadsThreadToMessage[w2], nil)
	AdvanceGameTime(40)
	eq(got.timed.n, 3)
	eq(got.timed[1], 60, "time left")
	eq(got.timed[2], 1)
	eq(got.timed[3], 2)
	eq(got.plain.n, 3)
	eq(got.plain[1], true)
	eq(got.plain[2], 1)
	eq(got.plain[3], 2)
	eq(got.late, nil)
	AdvanceGameTime(100)
	eq(got.late.n, 0, "values after the timeout")
	eq(#ThreadsMessageToThreads.late, 0)
	eq(ThreadsThreadToMessage[w3], nil)
	-- A message nobody waits for queues nothing.
	eq(count(MsgThreads("nobody", 1)), 0)
end

-- Waiters run in the order they called WaitMsg, not the order they were made in; entries of
-- the list that are not threads are skipped.
do
	for i, d in ipairs({ 3, 2, 1 }) do
		CreateGameTimeThread(function()
			Sleep(d)
			WaitMsg("go")
			note(i)
		end)
	end
	AdvanceGameTime(GameTime() + 3)
	local list = ThreadsMessageToThreads.go
	eq(#list, 3)
	list[4] = "not a thread"
	MsgThreads("go")
	AdvanceGameTime(GameTime())
	eq(taken(), "3,2,1")
end

-- Negative times return at once with nothing; the thread is neither queued nor listed.
do
	local th = CreateGameTimeThread(function()
		note(count(WaitMsg("neg", -1)))
		note(count(WaitWakeup(-5)))
		note(count(Sleep(-1)))
		-- The calling thread reports its wake time even when it is not queued.
		note(type(GetThreadStatus(CurrentThread())))
	end)
	AdvanceGameTime(GameTime())
	eq(taken(), "0,0,0,number")
	eq(ThreadsMessageToThreads.neg, nil)
	eq(count(GetThreadStatus(th)), 0)
	-- Sleep with something other than a number is reported, not raised.
	CreateGameTimeThread(function() note(count(Sleep("soon"))) end)
	AdvanceGameTime(GameTime())
	eq(taken(), "0")
	local errs = TakeLuaErrors()
	eq(#errs, 1)
	assert(errs[1]:find("Sleep called with invalid param", 1, true), errs[1])
end

-- Wakeup hands over the time left (or true) and its extra values; a waiter takes 100 values
-- and more than its stack had room for when it yielded.
do
	local got
	local th = CreateGameTimeThread(function() got = table.pack(WaitWakeup()) end)
	AdvanceGameTime(GameTime())
	eq(GetThreadStatus(th), "WaitWakeup")
	local values = {}
	for i = 1, 100 do
		values[i] = i
	end
	eq(Wakeup(th, table.unpack(values)), true)
	AdvanceGameTime(GameTime())
	eq(got.n, 101)
	eq(got[1], true)
	for i = 1, 100 do
		eq(got[i + 1], i, "value " .. i)
	end

	-- With a timeout the waiter learns the time that was left.
	local t0 = GameTime()
	th = CreateGameTimeThread(function() got = table.pack(WaitWakeup(50)) end)
	AdvanceGameTime(t0)
	AdvanceGameTime(t0 + 20)
	eq(Wakeup(th, "x"), true)
	AdvanceGameTime(t0 + 20)
	eq(got.n, 2)
	eq(got[1], 30)
	eq(got[2], "x")

	-- A thread that only sleeps is not woken.
	th = CreateGameTimeThread(function()
		Sleep(10)
		note("slept")
	end)
	AdvanceGameTime(GameTime())
	eq(count(Wakeup(th)), 0)
	eq(GetThreadStatus(th), GameTime() + 10)
	AdvanceGameTime(GameTime() + 10)
	eq(taken(), "slept")
	eq(count(Wakeup("not a thread")), 0)
end

-- More than 4095 values for one resume: the count never spills into the flag bits next to it
-- (8193 would set the real-time bit); the waiter gets the first 4095.
do
	local got
	local th = CreateGameTimeThread(function() got = table.pack(WaitWakeup()) end)
	AdvanceGameTime(GameTime())
	local values = {}
	for i = 1, 8192 do
		values[i] = i
	end
	eq(Wakeup(th, table.unpack(values)), true)
	eq(IsRealTimeThread(th), false, "count spilled into the real-time bit")
	eq(IsGameTimeThread(th), true)
	AdvanceGameTime(GameTime())
	eq(got.n, 4095)
	eq(got[1], true)
	eq(got[4095], 4094)

	local th2 = CreateGameTimeThread(function() got = table.pack(WaitMsg("many")) end)
	AdvanceGameTime(GameTime())
	MsgThreads("many", table.unpack(values))
	eq(IsRealTimeThread(th2), false)
	AdvanceGameTime(GameTime())
	eq(got.n, 4095)
	eq(got[4095], 4094)

	-- Creation keeps the first 4095 arguments too.
	CreateGameTimeThread(function(...) got = select("#", ...) end, table.unpack(values))
	AdvanceGameTime(GameTime())
	eq(got, 4095)
end

-- Deleting the current thread without leave is reported; the thread is killed and never
-- resumes. With leave it is silent.
do
	local th = CreateGameTimeThread(function()
		DeleteThread(CurrentThread())
		note("after")
	end)
	AdvanceGameTime(GameTime())
	local errs = TakeLuaErrors()
	eq(#errs, 1)
	assert(errs[1]:find("Current thread is being deleted", 1, true), errs[1])
	eq(count(GetThreadStatus(th)), 0)
	eq(ThreadsRegister[th], nil)
	AdvanceGameTime(GameTime() + 100)
	eq(taken(), "")

	th = CreateGameTimeThread(function()
		DeleteThread(CurrentThread(), true)
		note("after")
	end)
	AdvanceGameTime(GameTime())
	eq(#TakeLuaErrors(), 0)
	eq(taken(), "")

	-- Deleting a sleeping thread takes it off the wheel; a waiter leaves the message tables.
	local s = CreateGameTimeThread(function()
		Sleep(5)
		note("woke")
	end)
	local w = CreateGameTimeThread(function()
		WaitMsg("del", 5)
		note("msg")
	end)
	AdvanceGameTime(GameTime())
	DeleteThread(s)
	DeleteThread(w)
	eq(ThreadsMessageToThreads.del[1], nil)
	eq(ThreadsThreadToMessage[w], nil)
	AdvanceGameTime(GameTime() + 10)
	eq(taken(), "")
	eq(count(DeleteThread(5)), 0)
end

-- A launched thread runs at once until it first yields; one that ends is "dead".
do
	local th = LaunchRealTimeThread(function(a)
		note(a)
		note(IsRealTimeThread())
	end, 7)
	eq(taken(), "7,true")
	eq(GetThreadStatus(th), "dead")
	eq(ThreadsRegister[th], nil)

	local r0 = RealTime()
	th = LaunchRealTimeThread(function()
		note(now() == RealTime())
		Sleep(15)
		note("later")
	end)
	eq(taken(), "true")
	eq(ThreadsRegister[th], true)
	eq(GetThreadStatus(th), r0 + 15)
	AdvanceRealTime(r0 + 15)
	eq(taken(), "later")
	-- now() follows the clock of the running thread.
	ResetGameTime(777)
	CreateGameTimeThread(function() note(now()) end)
	AdvanceGameTime(777)
	eq(taken(), "777")
end

-- A failing thread goes to ThreadErrorHandler with its error and is killed; the advance goes
-- on with the next thread.
do
	local seen
	function ThreadErrorHandler(th, err)
		seen = { th, err }
	end
	local bad = CreateGameTimeThread(function() raise("boom") end)
	CreateGameTimeThread(function() note("next") end)
	AdvanceGameTime(GameTime())
	eq(seen[1], bad)
	eq(seen[2], "boom")
	eq(taken(), "next")
	eq(ThreadsRegister[bad], nil)
	-- A handler that fails, or none at all, changes nothing for the scheduler.
	function ThreadErrorHandler() raise("handler fails") end
	CreateGameTimeThread(function() raise("again") end)
	AdvanceGameTime(GameTime())
	ThreadErrorHandler = nil
	CreateGameTimeThread(function() raise("again") end)
	AdvanceGameTime(GameTime())
	local launched = LaunchRealTimeThread(function() raise("at once") end)
	eq(GetThreadStatus(launched), "dead")
end

-- ThreadDebugHook sees every new thread while the switch is on; its errors are dropped.
do
	local hooked = 0
	function ThreadDebugHook(th)
		eq(type(th), "thread")
		hooked = hooked + 1
		raise("dropped")
	end
	ThreadsEnableDebugHook(true)
	CreateGameTimeThread(function() end)
	CreateRealTimeThread(function() end)
	ThreadsEnableDebugHook(false)
	CreateGameTimeThread(function() end)
	eq(hooked, 2)
	ThreadDebugHook = nil
	AdvanceGameTime(GameTime())
	AdvanceRealTime(RealTime())
end

-- Flags: scripts cannot set the count, registered or queued bits; a queued thread keeps the
-- wheel it is linked into, so deleting it later unlinks it from the right one.
do
	local th = CreateRealTimeThread(function()
		Sleep(30)
		note("rt")
	end)
	AdvanceRealTime(RealTime())
	ThreadSetFlags(th, 0xFFFFF)
	assert(ThreadHasFlags(th, 0x20000 | 0x40000 | 0x80000))
	eq(count(ThreadHasFlags(th, 0x4000)), 0, "wheel bit added to a queued thread")
	eq(count(ThreadHasFlags(th, 0x1)), 0, "count bits set by a script")
	local fresh = CreateRealTimeThread(function()
		Sleep(30)
		note("fresh")
	end)
	AdvanceRealTime(RealTime())
	ThreadSetFlags(fresh, 0x4000)
	eq(IsGameTimeThread(fresh), false)
	DeleteThread(fresh)
	DeleteThread(th)
	collectgarbage()
	AdvanceRealTime(RealTime() + 60)
	eq(taken(), "")

	-- A plain coroutine cannot join a wheel: nothing would keep it alive there.
	local co = coroutine.create(function() Sleep(10) note("co") end)
	ThreadSetFlags(co, 0xFFFFF)
	eq(count(ThreadHasFlags(co, 0x1000)), 0)
	eq(count(ThreadHasFlags(co, 0x10000)), 0)
	eq(count(ThreadHasFlags(co, 0x2000)), 0)
	assert(ThreadHasFlags(co, 0x80000 | 0x20000))
	assert(coroutine.resume(co))
	co = nil
	collectgarbage()
	AdvanceGameTime(GameTime() + 20)
	AdvanceRealTime(RealTime() + 20)
	eq(taken(), "")
	-- Numeric strings count as bits; other values as 0.
	local w = CreateGameTimeThread(function() WaitWakeup() end)
	AdvanceGameTime(GameTime())
	ThreadSetFlags(w, "4194304")
	assert(ThreadHasFlags(w, 0x400000))
	assert(ThreadHasFlags(w, {}))
	DeleteThread(w)
end

-- A missing or non-table message list reads as empty when a waiter leaves it.
do
	local w = CreateGameTimeThread(function() WaitMsg("gone", 10) note("timed out") end)
	AdvanceGameTime(GameTime())
	ThreadsMessageToThreads.gone = 5
	AdvanceGameTime(GameTime() + 10)
	eq(taken(), "timed out")
	eq(ThreadsThreadToMessage[w], nil)
	ThreadsMessageToThreads.gone = nil
end

-- An advance to a target behind the clock returns at once.
do
	ResetGameTime(1000)
	local th = CreateGameTimeThread(function() note("ran") end)
	AdvanceGameTime(999)
	eq(GameTime(), 1000)
	eq(taken(), "")
	AdvanceGameTime(1000)
	eq(taken(), "ran")
	eq(count(GetThreadStatus(th)), 0)
end

-- A thread may advance the wheel that is resuming it; the outer advance does not step past
-- its own target afterwards.
do
	ResetGameTime(0)
	CreateGameTimeThread(function()
		AdvanceGameTime(50)
		note("inner done")
	end)
	CreateGameTimeThread(function()
		Sleep(20)
		note("t20")
	end)
	AdvanceGameTime(10)
	eq(taken(), "t20,inner done")
	eq(GameTime(), 50)
end

-- Thread sources: a text, two texts joined, a text and a function's definition; anything else
-- makes the register value true again.
do
	local th = CreateGameTimeThread(function() WaitWakeup() end)
	AdvanceGameTime(GameTime())
	ThreadsSetThreadSource(th, "src")
	eq(ThreadsRegister[th], "src")
	assert(ThreadHasFlags(th, 0x80000))
	ThreadsSetThreadSource(th, "a", "b")
	eq(ThreadsRegister[th], "a b")
	local f = function() end
	ThreadsSetThreadSource(th, "fn", f)
	eq(ThreadsRegister[th], "fn tests/scripts/scheduler.lua(" .. debug.getinfo(f, "S").linedefined .. ")")
	ThreadsSetThreadSource(th, string.rep("x", 400))
	eq(#ThreadsRegister[th], 255)
	ThreadsSetThreadSource(th, 1)
	eq(ThreadsRegister[th], true)
	eq(count(ThreadHasFlags(th, 0x80000)), 0)
	DeleteThread(th)
end

eq(count(ThreadProfilerData()), 0)

-- A thread that deletes itself during its launch is not registered again afterwards.
do
	local th = LaunchRealTimeThread(function()
		DeleteThread(CurrentThread(), true)
		note("after")
	end)
	eq(ThreadsRegister[th], nil)
	eq(count(GetThreadStatus(th)), 0)
	eq(taken(), "")
end

-- An advance that meets a record whose thread is running (it was resumed by hand and is now
-- resuming the advance itself) leaves it alone instead of failing it.
do
	local failed = false
	function ThreadErrorHandler() failed = true end
	local t0 = GameTime()
	local th
	th = CreateGameTimeThread(function()
		WaitWakeup(10)
		note("resumed by hand")
		local co = coroutine.create(function() AdvanceGameTime(t0 + 10) end)
		assert(coroutine.resume(co))
		note("still running")
	end)
	AdvanceGameTime(t0)
	assert(coroutine.resume(th))
	eq(taken(), "resumed by hand,still running")
	eq(failed, false, "the running thread was handed to ThreadErrorHandler")
	ThreadErrorHandler = nil
	eq(coroutine.status(th), "dead")
end

-- A thread deleting itself where it cannot yield (inside a native call without a
-- continuation) is killed and runs on to its end instead of raising.
do
	local th = CreateGameTimeThread(function()
		table.sort({ 2, 1 }, function(a, b)
			DeleteThread(CurrentThread(), true)
			return a < b
		end)
		note("ran on")
	end)
	AdvanceGameTime(GameTime())
	eq(taken(), "ran on")
	eq(ThreadsRegister[th], nil)
end

-- The scheduler reads its callbacks without metamethods: strict globals that raise on a
-- missing name do not break an advance.
do
	setmetatable(_G, { __index = function(_, k) raise("undefined global " .. tostring(k)) end })
	ThreadsEnableDebugHook(true)
	local th = CreateGameTimeThread(function() raise("fails") end)
	ThreadsEnableDebugHook(false)
	AdvanceGameTime(GameTime())
	setmetatable(_G, nil)
	eq(ThreadsRegister[th], nil)
end
