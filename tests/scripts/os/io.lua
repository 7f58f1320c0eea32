-- The engine's io library over the root file system (a native folder; "Data" holds fixtures).

-- Scripts have no math table: integers are told by their text.
local function int_type(v)
	return type(v) == "number" and not tostring(v):find("[.eEn]") and "integer" or nil
end

local function put(name, text)
	local f = assert(io.open(name, "w"))
	assert(f:write(text) == true)
	f:close()
end

local function raises(fn, text)
	local ok, err = pcall(fn)
	assert(not ok, "expected an error with " .. text)
	assert(tostring(err):find(text, 1, true), "got '" .. tostring(err) .. "', expected " .. text)
end

local function lines_of(name)
	local t = {}
	for l in io.lines(name) do
		t[#t + 1] = l
	end
	return t
end

local function same(a, b, what)
	assert(#a == #b, what .. ": " .. #a .. " lines, expected " .. #b)
	for i = 1, #a do
		assert(a[i] == b[i], what .. ": line " .. i .. " is '" .. a[i] .. "'")
	end
end

-- No default files until io.input / io.output set them.
raises(function() io.read() end, "bad file")
raises(function() io.write("x") end, "bad file")

-- A line ends at its first break; "\r\n" and "\n\r" are one break each.
local line_cases = {
	{ "a\nb\r\nc", { "a", "b", "c" } },
	{ "a\r\nb\n\rc\r", { "a", "b", "c" } },
	{ "a\n\nb", { "a", "", "b" } },
	{ "a\r\rb", { "a", "", "b" } },
	{ "a\n\r\nb", { "a", "", "b" } },
	{ "last line", { "last line" } },
	{ "\r\n", { "" } },
	{ "", {} },
}
for i, c in ipairs(line_cases) do
	put("lines.txt", c[1])
	same(lines_of("lines.txt"), c[2], "lines case " .. i)
	local f = assert(io.open("lines.txt"))
	local got = {}
	for l in f:lines() do
		got[#got + 1] = l
	end
	same(got, c[2], "file:lines case " .. i)
	assert(io.type(f) == "file")
	f:close()
end

-- Breaks that straddle the edges of the reads: the pair is still one break.
for _, n in ipairs({ 255, 256, 2047, 2048, 32766, 32767, 40000 }) do
	local long = string.rep("x", n)
	put("edge.txt", long .. "\r\nb\n\rc")
	same(lines_of("edge.txt"), { long, "b", "c" }, "edge " .. n)
	put("edge.txt", long .. "\n\r" .. long .. "\n")
	same(lines_of("edge.txt"), { long, long }, "edge pair " .. n)
end

-- Lines read after a write through the same file see the written bytes, also where the
-- line reader had fetched them before.
put("rw.txt", "one\ntwo\nthree\n")
local rw = assert(io.open("rw.txt", "r+"))
assert(rw:read("*l") == "one" and rw:write("TWO") == true)
assert(rw:seek("set", 4) == 4 and rw:read("*l") == "TWO" and rw:read("*l") == "three")
assert(rw:seek("end") == 14 and rw:write("four") == true)
assert(rw:seek("set", 8) == 8 and rw:read("*l") == "three" and rw:read("*l") == "four" and rw:read("*l") == nil)
rw:close()

-- Formats.
put("one.txt", "only")
local f = assert(io.open("one.txt"))
local a, b = f:read("*l", "*l")
assert(a == "only" and b == nil)
f:close()

put("ff.bin", "\255z")
f = assert(io.open("ff.bin"))
assert(f:read(0) == "" and f:read(1) == "\255" and f:read(5) == "z" and f:read(0) == nil and f:read(1) == nil)
assert(f:read("*a") == "" and f:read("*a") == "")
f:close()

put("num.txt", "12abc")
f = assert(io.open("num.txt"))
assert(f:read("*n") == 12 and f:read("*a") == "abc")
f:close()
put("num.txt", " 7")
f = assert(io.open("num.txt"))
assert(f:read("*n") == 7 and f:read("*a") == " 7") -- only digits move the position
f:close()

put("count.txt", "abcdef")
f = assert(io.open("count.txt"))
assert(f:read(2.9) == "ab" and f:read(-1) == "cdef" and f:read(-1) == nil)
raises(function() f:read("*w") end, "obsolete option `*w' to `read'")
raises(function() f:read("*q") end, "invalid format")
raises(function() f:read("l") end, "invalid option")
raises(function() f:read({}) end, "invalid option")
f:close()

-- Writing: numbers floored, tables of strings and numbers, other values refused.
f = assert(io.open("w.txt", "w"))
assert(f:write(1.9, { "a", 2, true, "b" }) == true)
raises(function() f:write(true) end, "string expected, got boolean")
assert(f:write(pstr("P")) == true)
f:close()
f = assert(io.open("w.txt"))
assert(f:read("*a") == "1a2bP")
f:close()

-- Seeking.
put("ten.txt", "0123456789")
f = assert(io.open("ten.txt"))
assert(f:seek("end", -4) == 6 and f:read(1) == "6")
assert(f:seek("set", 20) == 20 and f:read(1) == nil and f:read("*l") == nil)
assert(f:seek() == 20 and f:seek("cur", -19) == 1)
local pos, err = f:seek("set", -1)
assert(pos == nil and type(err) == "string")
pos, err = f:seek("cur", (-9223372036854775807 - 1))
assert(pos == nil and type(err) == "string")
assert(f:seek() == 1) -- a refused seek leaves the position
raises(function() f:seek("middle") end, "invalid option 'middle'")
f:close()

-- Append starts at the end.
put("five.txt", "12345")
f = assert(io.open("five.txt", "a"))
assert(f:seek() == 5)
f:write("6")
f:close()
f = assert(io.open("five.txt"))
assert(f:read("*a") == "123456")
f:close()

-- Positions past 4 GiB: a sparse file of 5 GiB and one byte.
local big = 5 * 1024 * 1024 * 1024
f = assert(io.open("big.bin", "w+"))
assert(f:seek("set", big) == big)
assert(f:write("x") == true)
assert(f:seek("end") == big + 1 and f:seek("end", -1) == big and f:read(1) == "x")
assert(f:seek("set", big - 2) == big - 2 and f:read(3) == "\0\0x")
f:close()
assert(io.getsize("big.bin") == big + 1)
f = assert(io.open("big.bin", "a"))
assert(f:seek() == big + 1)
f:close()
assert(os.remove("big.bin"))

-- Closed files and other values.
f = assert(io.open("ten.txt"))
local it = f:lines()
assert(tostring(f) == "FILE: open")
f:close()
assert(io.type(f) == "closed file" and tostring(f) == "FILE: closed" and io.type({}) == nil)
assert(getmetatable(f).__tostring({}) == "FILE: invalid handle")
raises(function() f:read() end, "attempt to use a closed file")
raises(function() f:close() end, "attempt to use a closed file")
raises(function() it() end, "file is already closed")
raises(function() getmetatable(f).read({}) end, "bad file")
assert(getmetatable(f).__persist(f) == nil)

-- Opening failures.
local none, msg = io.open("Data/missing.txt")
assert(none == nil and (msg == "File Not Found" or msg == "Path Not Found"), msg)
raises(function() io.lines("Data/missing.txt") end, msg)
raises(function() io.input("Data/missing.txt") end, "Data/missing.txt: " .. msg)
raises(function() io.tmpfile() end, "`tmpfile' not supported")
raises(function() io.popen("ls") end, "`popen' not supported")

-- Default input and output.
assert(io.type(io.output("out.txt")) == "file")
assert(io.write("x", 1) == true and io.flush() == true)
io.close()
raises(function() io.write("y") end, "attempt to use a closed file")
io.input("out.txt")
assert(io.read() == "x1" and io.read() == nil)
put("lines.txt", "p\nq")
io.input(io.open("lines.txt"))
same((function() local t = {} for l in io.lines() do t[#t + 1] = l end return t end)(), { "p", "q" }, "default lines")
assert(io.type(io.input()) == "file") -- io.lines() leaves the default input open

-- Queries and folders.
assert(io.exists("ten.txt") and not io.exists("nope.txt") and not io.exists(""))
assert(io.getsize("ten.txt") == 10 and io.getsize(pstr("ten.txt")) == 10 and io.getsize("nope.txt") == 0)
assert(io.createpath("made/deep/er") == true and io.exists("made/deep/er"))
local names = io.listfiles("Data", "*.txt", "top")
table.sort(names)
assert(#names == 2 and names[1] == "Data/a.txt" and names[2] == "Data/b.txt", table.concat(names, ","))
names = io.listfiles("Data", "*", "folders")
assert(#names == 1 and names[1] == "Data/x", table.concat(names, ","))
names = io.listfiles(pstr("Data"), "*.txt")
assert(#names == 3, table.concat(names, ","))
assert(io.getmetadata("Data/a.txt", "colour") == nil)
assert(io.getmetadata("Data/a.txt", "os_path"):sub(-11) == "/Data/a.txt")
assert(int_type(io.getmetadata("Data/a.txt", "modification_time")) == "integer")
local meta, merr = io.getmetadata("Data/none.txt", "creation_time")
assert(meta == nil and type(merr) == "string")
assert(io.getmetadata("Data/a.txt") == nil and io.listfiles() == nil and io.listfiles({}) == nil)
local reports = TakeLuaErrors()
assert(#reports == 3 and reports[1]:find("Kesh::io_getmetadata", 1, true) and reports[2]:find("Kesh::io_listfiles", 1, true))
local tmp = io.gettmpfilename(NativeRoot(), "kx")
assert(tmp:sub(1, #NativeRoot() + 3) == NativeRoot() .. "/kx", tmp)
assert(io.gettmpfilename("/no/such/folder") == "")

-- The library's shape.
local reg = debug.getregistry()
assert(getmetatable(io.open("ten.txt")) == reg["Kesh.File"])
local _, up = debug.getupvalue(io.open, 1)
assert(up == reg["Kesh.File"] and debug.getupvalue(os.clock, 1) == nil)
