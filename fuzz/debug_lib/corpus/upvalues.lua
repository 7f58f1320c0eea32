 local x, y = 1, 2
local function f() return x end
local function g() return x + y end
print(debug.getupvalue(f, 1), debug.setupvalue(g, 2, 5), debug.upvalueid(f, 1) == debug.upvalueid(g, 1))
debug.upvaluejoin(f, 1, g, 2)
print(f(), pcall(debug.upvaluejoin, f, 1, print, 1), pcall(debug.upvalueid, f, 9))
local t = debug.setmetatable({}, {__index = function() return 1 end})
debug.setmetatable(1, {__index = t}) print((5).k) debug.setmetatable(1, nil)
print(debug.getmetatable(t), debug.getregistry(), debug.getuservalue(t), pcall(debug.setuservalue, t, 1))
