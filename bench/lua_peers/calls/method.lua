-- Method calls through a metatable's "__index" table, one argument and one result.
local C = {}
C.__index = C
function C:get(x) return self.v + x end
local o = setmetatable({v = 1}, C)
local n = tonumber(arg and arg[1]) or 20000000
local s = 0
for i = 1, n do s = o:get(i) end
print(s)
