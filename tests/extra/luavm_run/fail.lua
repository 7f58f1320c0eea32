-- A runtime error two calls deep: the host reports it with a traceback and fails.
local function inner() error("deliberate failure") end
local function outer() inner() end
outer()
