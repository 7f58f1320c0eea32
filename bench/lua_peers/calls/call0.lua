-- A call of a script function with no arguments and no results, in a loop.
local function f() end
local n = tonumber(arg and arg[1]) or 30000000
for _ = 1, n do f() end
print(n)
