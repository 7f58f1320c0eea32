-- The engine's os library: dates, the environment, files of the root file system, processes.

-- Scripts have no math table: integers are told by their text.
local function int_type(v)
	return type(v) == "number" and not tostring(v):find("[.eEn]") and "integer" or nil
end

local function raises(fn, text)
	local ok, err = pcall(fn)
	assert(not ok, "expected an error with " .. text)
	assert(tostring(err):find(text, 1, true), "got '" .. tostring(err) .. "', expected " .. text)
end

local function put(name, text)
	local f = assert(io.open(name, "w"))
	f:write(text)
	f:close()
end

local function read(name)
	local f = io.open(name)
	if not f then return nil end
	local s = f:read("*a")
	f:close()
	return s
end

-- Dates.
local t = os.date("!*t", 0)
assert(t.year == 1970 and t.month == 1 and t.day == 1 and t.hour == 0 and t.min == 0 and t.sec == 0)
assert(t.wday == 5 and t.yday == 1 and t.isdst == false)
assert(os.date("!%Y-%m-%d", 86400) == "1970-01-02")
raises(function() os.date("") end, "`date' format too long")
raises(function() os.date("!" .. string.rep("%c", 100), 0) end, "`date' format too long")
raises(function() os.time({ year = 2020, month = 1 }) end, "field `day' missing in date table")
local noon = os.time({ year = 2020, month = 1, day = 1 })
assert(noon == os.time({ year = 2020, month = 1, day = 1, hour = 12, min = 0, sec = 0 }))
assert(os.date("*t", noon).hour == 12)
assert(os.time({ year = "2020", month = 1.7, day = 1 }) == noon) -- numeric strings and floors
assert(int_type(os.time()) == "integer")
assert(os.date("!%H", -1) == os.date("!%H")) -- -1 is now
-- A time whose year lies past the int range once 1900 is added keeps its whole year; os.time
-- cannot take such a year back.
local far = os.date("!*t", (2147483000 + 1900 - 1970) * 31556952)
assert(int_type(far.year) == "integer" and far.year > 2147483647, tostring(far.year))
assert(os.time(far) == nil)

assert(os.difftime(10, 3) == 7 and os.difftime(10, -1) == 0 and os.difftime(10) == 10)

-- The environment and the locale.
assert(os.getenv("KESH_NO_SUCH_VARIABLE") == nil and type(os.getenv("PATH")) == "string")
assert(type(os.setlocale()) == "string" and os.setlocale(nil, "numeric") == "C")
raises(function() os.setlocale(1) end, "string expected")
raises(function() os.setlocale(nil, "colours") end, "invalid option 'colours'")
raises(function() os.tmpname() end, "`tmpname' not supported")

local c = os.clock()
assert(int_type(c) == "integer" and c >= 0 and c % 1000 == 0)
assert(select("#", os.sleep(1)) == 0)
assert(os.execute("exit 3") == 3)

-- Files through the root file system.
put("src.txt", "source")
assert(os.copy("src.txt", "dst.txt") == true and read("dst.txt") == "source")
assert(os.copy(pstr("src.txt"), pstr("dst2.txt"), true) == true and read("dst2.txt") == "source")
local ok, err = os.copy("none.txt", "dst.txt")
assert(ok == nil and (err == "File Not Found" or err == "Path Not Found"), err)
assert(read("dst.txt") == "source") -- a missing source leaves the destination alone
assert(os.rename("dst.txt", "moved.txt") == true and read("moved.txt") == "source" and read("dst.txt") == nil)
assert(os.remove("moved.txt") == true)
ok, err = os.remove("moved.txt")
assert(ok == nil and type(err) == "string" and #err > 0)
ok, err = os.rename("none.txt", "x.txt")
assert(ok == nil and type(err) == "string")

-- Processes.
raises(function() os.exec() end, "table or string expected.")
raises(function() os.exec({}) end, "'command' string expected")
raises(function() os.exec({ command = "cmd", wait = "yes" }) end, "'wait' should be a boolean")
raises(function() os.exec({ command = "cmd", hidden = 1 }) end, "'hidden' should be a boolean")
raises(function() os.exec({ command = "cmd", minimized = "no" }) end, "'minimized' should be a boolean")
raises(function() os.exec({ command = "cmd", stdin = {} }) end, "'stdin' should be a string")
raises(function() os.exec({ command = "cmd", title = false }) end, "'title' should be a string")

local code, out, msg = os.exec("kesh-no-such-program")
assert(code == 2 and out == "" and msg == "No such file or directory", tostring(msg))

local e, o, r, pid = os.exec({ command = 'sh -c "echo hi"', wait = true, hidden = true, title = "t" })
assert(e == 0 and o == "hi\n" and r == "" and int_type(pid) == "integer" and pid > 0)

e, o, r = os.exec({ command = 'sh -c "echo out; echo err >&2; exit 3"', wait = true })
assert(e == 3 and o == "out\n" and r == "err\n")
e = os.exec({ command = 'sh -c "kill -9 $$"', wait = true })
assert(e == 137)

-- Arguments: quotes group and are removed; no shell sees the text.
e, o = os.exec({ command = 'printf "%s|" "a b" c\t"" ";echo no"', wait = true })
assert(e == 0 and o == "a b|c||;echo no|", o)

-- Input text reaches the child from an unnamed file: the temporary folder stays empty.
e, o = os.exec({ command = "cat", stdin = "line 1\nline 2\0after the zero", wait = true })
assert(e == 0 and o == "line 1\nline 2", o)
assert(#io.listfiles("tmp") == 0, table.concat(io.listfiles("tmp"), ","))

-- Not waiting: no output, exit code 0, the child runs on.
e, o, r, pid = os.exec({ command = 'sh -c "exit 5"' })
assert(e == 0 and o == "" and r == "" and pid > 0)

-- Large outputs on both streams are drained while the child runs.
e, o, r = os.exec({ command = 'sh -c "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"', wait = true })
assert(e == 0 and #o == 3000000 and #r == 2000000)

-- Running processes: this one among them.
local procs = os.enumprocesses()
assert(type(procs) == "table" and #procs > 1)
local me = false
for _, n in ipairs(procs) do
	me = me or n == "kesh_tests"
end
assert(me)
