-- Calls of another closure reading and writing an upvalue.
local c = 0
local function inc(d) c = c + d; return c end
local n = tonumber(arg and arg[1]) or 20000000
for _ = 1, n do inc(1) end
print(c)
