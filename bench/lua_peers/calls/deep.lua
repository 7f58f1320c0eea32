-- Recursion 30 frames deep and back, one result per return: calls without the branchy test of fib.
local function r(d) if d == 0 then return 0 end return r(d - 1) + 1 end
local n = tonumber(arg and arg[1]) or 1000000
local s = 0
for _ = 1, n do s = s + r(30) end
print(s)
