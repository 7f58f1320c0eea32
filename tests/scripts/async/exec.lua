-- Process execution, in both modes.
Same(B(async.AsyncExec, "sh -c \"exit 3\""), nil, 3, false, false)
Same(B(async.AsyncExec, "sh -c \"printf abc\"", "", false, true), nil, 0, "abc", false)
Same(B(async.AsyncExec, "sh -c \"printf err >&2; exit 1\"", nil, nil, true), nil, 1, false, "err")
-- nothing written gives false, as without capture
Same(B(async.AsyncExec, "true", nil, nil, true), nil, 0, false, false)
-- the working folder
Same(B(async.AsyncExec, "sh -c \"cat c.txt\"", NativeRoot() .. "/Data/x", false, true), nil, 0, "ccc", false)
-- below-normal priority is nice 10; only the exact word selects it
Same(B(async.AsyncExec, "nice", nil, nil, true, "belownormal"), nil, 0, "10\n", false)
local _, _, n = async.AsyncExec(nil, "nice", nil, nil, true, "BelowNormal")
assert(n ~= "10\n")
-- a program that does not exist
Same(B(async.AsyncExec, "no-such-program-here"), "Error running proccess")
Same(B(async.AsyncExec, ""), "command expected")
Same(B(async.AsyncExec), "command expected")
Same(B(async.AsyncExec, {}), "command expected")
assert(#TakeLuaErrors() == 6)
-- a stopped op: the process runs to its end, no report follows
local function WaitFile(name)
  for _ = 1, 60000 do
    local f = io.open(name)
    if f then f:close() return end
    os.sleep(1)
  end
  error(name .. " never appeared")
end
local _, id = async.AsyncExec(true,
  "sh -c \"printf s > started.txt; while [ ! -e go.txt ]; do sleep 0.01; done; printf x > done.txt\"", NativeRoot())
WaitFile("started.txt")
assert(AsyncOpStop(id) == true)
async.AsyncStringToFile(nil, "go.txt", "go")
WaitFile("done.txt")
local _, id2 = async.AsyncExec(true, "true")
Await(id2)
assert(Reported[id] == nil)
