 local function f(a, b, ...)
  local c = a
  local i = debug.getinfo(1, "flnStuL")
  debug.setlocal(1, 3, b)
  return debug.getlocal(1, 1), debug.getlocal(1, -1), debug.getlocal(2, 1), i.func == f, debug.traceback("m", 1)
end
pcall(f, 1, 2, 3)
pcall(debug.getinfo, 1, "x")
pcall(debug.getlocal, 40, 1)
print(debug.getinfo(f, "SL"), debug.getinfo(print), debug.getinfo(100))
