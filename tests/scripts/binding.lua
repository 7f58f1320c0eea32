-- The binding as scripts see it right after start-up.

-- Libraries: the stock modules are there, the VM's math, io, os and utf8 are not (io and os
-- are the engine's own).
assert(lpeg.match(lpeg.C(lpeg.R("az") ^ 1), "ab1") == "ab")
assert(type(lfs.currentdir()) == "string")
assert(math == nil and io.open ~= nil and os.exec ~= nil)
assert(not pcall(io.popen, "ls") and not pcall(os.tmpname))
-- The VM's own utf8 library stays closed: utf8 is the engine's table.
assert(utf8.charpattern == nil and type(utf8.len) == "function")
assert(GetAllocationsCount() == 0)
assert(select("#", LuaDebugAllocator()) == 0)
assert(const.BacktraceDisable == 1)

-- Platform flags are plain booleans.
for _, k in ipairs({ "pc", "goldmaster", "desktop", "steam", "kite", "editor" }) do
	assert(Platform[k] == true, k)
end
assert(Platform.developer == false)

-- Draining the call queue from a script with nothing queued does nothing.
assert(select("#", LuaCallbackProcess()) == 0)

-- Errors inside protected calls are not reports: scripts handle them.
local ok, err = pcall(raise, "handled")
assert(not ok and err == "handled")
assert(#TakeLuaErrors() == 0)
