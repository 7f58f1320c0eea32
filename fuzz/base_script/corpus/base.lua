 local t = setmetatable({}, {__index = function(_, i) if i < 4 then return i end end})
for i, v in ipairs(t) do assert(i == v) end
print(select('#', 1, 2), select(-1, 1, 2), tonumber('ff', 16), tonumber(' 0x10 '), rawlen({1, 2}))
local ok, e = pcall(error, {code = 1})
print(xpcall(function(a) return a / 0 end, function(m) return 'h' .. tostring(m) end, 1))
local f = load(function() return nil end)
print(load('return ...', 'c', 't', {})(1, 2), collectgarbage('count'), collectgarbage('step'))
for k, v in pairs(setmetatable({}, {__pairs = function(t) return next, {1, 2}, nil end})) do print(k, v) end
