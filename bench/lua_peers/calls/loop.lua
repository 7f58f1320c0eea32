-- The loop alone: subtract it from the call workloads to see what a call and its return cost.
local n = tonumber(arg and arg[1]) or 30000000
local s = 0
for i = 1, n do s = i end
print(s)
