-- Process execution, in both modes.
Same(Both(async.AsyncExec, "sh -c \"exit 3\""), nil, 3, false, false)
Same(Both(async.AsyncExec, "sh -c \"printf abc\"", "", false, true), nil, 0, "abc", false)
Same(Both(async.AsyncExec, "sh -c \"printf err >&2; exit 1\"", nil, nil, true), nil, 1, false, "err")
-- nothing written gives false, as without capture
Same(Both(async.AsyncExec, "true", nil, nil, true), nil, 0, false, false)
-- the working folder
Same(Both(async.AsyncExec, "sh -c \"cat c.txt\"", NativeRoot() .. "/Data/x", false, true), nil, 0, "ccc", false)
-- below-normal priority is nice 10; only the exact word selects it
Same(Both(async.AsyncExec, "nice", nil, nil, true, "belownormal"), nil, 0, "10\n", false)
local _, _, n = async.AsyncExec(nil, "nice", nil, nil, true, "BelowNormal")
assert(n ~= "10\n")
-- a program that does not exist
Same(Both(async.AsyncExec, "no-such-program-here"), "Error running proccess")
Same(Both(async.AsyncExec, ""), "command expected")
Same(Both(async.AsyncExec), "command expected")
Same(Both(async.AsyncExec, {}), "command expected")
assert(#TakeLuaErrors() == 6)
-- a stopped op: the process runs to its end, no report follows
local _, id = async.AsyncExec(true, "sh -c \"sleep 0.2; printf x > stopped.txt\"", NativeRoot())
assert(AsyncOpStop(id) == true)
for _ = 1, 100000 do
  local f = io.open("stopped.txt")
  if f then
    local s = f:read("a")
    f:close()
    if s == "x" then break end
  end
  os.sleep(1)
end
local _, id2 = async.AsyncExec(true, "true")
Await(id2)
assert(Reported[id] == nil)
