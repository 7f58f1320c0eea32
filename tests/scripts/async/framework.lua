-- The op framework: modes, ids, reporting order, stopping.

-- With one worker, every op queued before the probe has finished once the probe has run; the
-- probe itself is stopped, so it never reports.
local function Drain()
  local _, p = async.AsyncLoadGrass(true, "probe")
  while AsyncOpStop(p) do os.sleep(1) end
end

-- nil first: runs at once and returns the results; anything else (or nothing): nil and the id
local r = table.pack(async.AsyncSaveGrass(nil, "g.bin"))
assert(r.n == 0)
local a, id = async.AsyncSaveGrass(true, "g.bin")
assert(a == nil and type(id) == "number")
-- no argument at all starts asynchronously, so the op's parameters are missing
assert(async.AsyncSaveGrass() == "bad params")
assert(async.AsyncSaveGrass(nil, "a", "b") == "bad params")
assert(async.AsyncLoadGrass(false, 3) == "bad params")
assert(#TakeLuaErrors() == 3)
assert(async.AsyncSteamGetAppTicket(nil, "data") == "no steam user")
assert(async.AsyncSteamGetAppTicket(true) == "no steam user")
assert(#TakeLuaErrors() == 0) -- not reported

-- the grass ops report only their id
Workers(1)
assert(select("#", Await(id)) == 0)

-- two ops that finish between two reports come back in reverse order
Workers(0)
local _, i1 = async.AsyncLoadGrass(true, "1")
local _, i2 = async.AsyncLoadGrass(true, "2")
Workers(1)
Drain()
ReportOrder = {}
AsyncOpsProcess()
assert(#ReportOrder == 2 and ReportOrder[1] == i2 and ReportOrder[2] == i1)
Reported = {}

-- held ops: AsyncOpStop is true until the task has run, then false; a stopped op never reports
Workers(0)
local _, s1 = async.AsyncLoadGrass(true, "s")
assert(AsyncOpStop(s1) == true)
assert(AsyncOpStop(s1) == true)
Workers(1)
Drain()
assert(AsyncOpStop(s1) == false)
AsyncOpsProcess()
assert(Reported[s1] == nil)

-- a finished but unreported op cannot be stopped and is still reported
local _, f1 = async.AsyncLoadGrass(true, "f")
Drain()
assert(AsyncOpStop(f1) == false)
Await(f1)

-- AsyncOpStop's argument
assert(AsyncOpStop("x") == "number expected!")
assert(AsyncOpStop() == "number expected!")
assert(#TakeLuaErrors() == 2)
Workers(0)
SetNextOpID(2)
local _, two = async.AsyncLoadGrass(true, "two")
assert(two == 2)
assert(AsyncOpStop(2.7) == true)
assert(AsyncOpStop("2") == true)
assert(AsyncOpStop(3) == false)

-- ids run through the positive values, then the negative ones, and never take 0
SetNextOpID(2147483647)
local ids = {}
for k = 1, 3 do
  local _, n = async.AsyncLoadGrass(true, "w")
  ids[k] = n
  assert(AsyncOpStop(n))
end
assert(ids[1] == 2147483647 and ids[2] == -2147483648 and ids[3] == -2147483647)
SetNextOpID(-1)
local _, m1 = async.AsyncLoadGrass(true, "m")
local _, p1 = async.AsyncLoadGrass(true, "p")
assert(m1 == -1 and p1 == 1)
-- ids compare by their low 32 bits
assert(AsyncOpStop(4294967295) == true)
assert(AsyncOpStop(p1) == true)
Workers(1)
Drain()
AsyncOpsProcess()
assert(next(Reported) == nil)

-- without AsyncOpDone, finished ops are still deleted and the list ends empty
local saved = AsyncOpDone
AsyncOpDone = nil
local _, q = async.AsyncLoadGrass(true, "q")
Drain()
AsyncOpsProcess()
AsyncOpDone = saved
AsyncOpsProcess()
assert(Reported[q] == nil)
TakeLog()

-- an op that finishes while AsyncOpDone of another runs is reported in the same call
local _, o1 = async.AsyncLoadGrass(true, "o1")
Drain()
local o2
AsyncOpDone = function(id, ...)
  saved(id, ...)
  if id == o1 then
    _, o2 = async.AsyncLoadGrass(true, "o2")
    Drain()
  end
end
AsyncOpsProcess()
AsyncOpDone = saved
assert(Reported[o1] and Reported[o2])
Workers(0)
