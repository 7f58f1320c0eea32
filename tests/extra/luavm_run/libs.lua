-- Every standard library is open and arg is laid out as the stock interpreter lays it out.
for _, name in ipairs({"string", "table", "math", "io", "os", "utf8", "coroutine", "debug", "package"}) do
  assert(type(_G[name]) == "table", name)
end
assert(arg[-1] ~= nil and arg[0]:match("libs%.lua$"))
print("args", #arg, arg[1], arg[2], select("#", ...), ...)
print("libs", math.floor(3.7), string.format("%5.2f", 1 / 3.0), utf8.char(72, 105), os.time() > 0, type(io.write))
