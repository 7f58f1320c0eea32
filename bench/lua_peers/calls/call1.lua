-- One argument in, one result back.
local function f(x) return x end
local n = tonumber(arg and arg[1]) or 30000000
local s = 0
for i = 1, n do s = f(i) end
print(s)
