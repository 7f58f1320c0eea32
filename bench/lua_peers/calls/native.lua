-- A call of a native (C) library function with one number in and one out, in a loop.
local sqrt = math.sqrt
local n = tonumber(arg and arg[1]) or 20000000
local s = 0
for i = 1, n do s = s + sqrt(i) end
print(string.format("%.6f", s))
