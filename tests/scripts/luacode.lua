-- Script-code text: the fast parser, the writer, the checksum header and the pstr methods.

local function check(got, want, what)
	assert(got == want, what .. ": got " .. tostring(got) .. ", expected " .. tostring(want))
end

local function reports()
	local t = TakeLuaErrors()
	for i, s in ipairs(t) do
		-- An empty condition shows as the arguments the function refused; compared as empty.
		t[i] = (s:match("^%[LUA ERROR%] ([^\n]*)"):gsub(": refused its arguments %b()$", ": "))
	end
	return table.concat(t, " | ")
end

-- A value's compact text, the way the tests compare structures.
local function code(...)
	local p = TupleToLuaCodePStr(...)
	return type(p) == "string" and p or p:str()
end

-- The parser's results (after its leading nil) as compact text, or its error.
local function parsed(text)
	local r = table.pack(LuaCodeToTupleFast(text))
	if r.n == 1 and type(r[1]) == "string" then
		return "ERR " .. r[1]
	end
	assert(r[1] == nil, "leading nil")
	if r.n == 1 then
		return ""
	end
	return code(table.unpack(r, 2, r.n))
end

local cases = {
	{ "", "" },
	{ "1, 'a', {2}", '1,"a",{2}' },
	{ "{1,,2}", "{1,2}" },
	{ ",,1,,", "1" },
	{ "1.5", "ERR expects comma, At char: 2" },
	{ "+-5", "-5" },
	{ "-+5", "ERR bad syntax, expecting number, At char: 0" },
	{ "+x", "ERR bad syntax, expecting number, At char: 0" },
	{ "99999999999999999999", "7766279631452241919" },
	{ "point(1, 2)", "point(1, 2)" },
	{ "point(1,2,3)", "point(1, 2, 3)" },
	{ "point ( 1 , 2 )", "point(1, 2)" },
	{ "point(1)", "ERR Could not read point arguments, At char: 0" },
	{ "box(5, 6, 1, 2)", "box(1, 2, 5, 6)" },
	{ "box(5, 6, 1)", "ERR Could not read box arguments, At char: 0" },
	{ "box", "ERR unknown symbol, At char: 0" },
	{ "RGB(255, 0, 0)", "4294901760" },
	{ "RGBA(255, 0, 0, 128)", "2164195328" },
	{ "RGB(256, 0, 0)", "ERR expects number between 0 and 255, At char: 0" },
	{ "RGB(1, x, 0)", "ERR expecting number, At char: 7" },
	{ "RGB", "ERR unknown symbol, At char: 0" },
	{ "InvalidPos()", "InvalidPos()" },
	{ "InvalidPos", "ERR Could not read InvalidPos, At char: 0" },
	{ "'a\\065b'", '"aAb"' },
	{ "'a\\qb'", '"ab"' },
	{ "'a\\\\'", '"a\\\\"' },
	{ "\"it's\"", "\"it's\"" },
	{ "'a\\'b'", "\"a'b\"" },
	{ "'x\\n\\t\\r'", '"x\\n\t\\r"' },
	{ "'line\nbreak'", '"line\\nbreak"' },
	{ "'open", "ERR eof reached while literal end expected, At char: 0" },
	{ "'esc\\", "ERR eof reached while literal end expected, At char: 0" },
	{ "{a = nil}", "{}" },
	{ "{1, nil, 3}", "{1,nil,3}" },
	{ "{a = }", "ERR identifier without value found, At char: 5" },
	{ "{a = 1 b = 2}", "ERR expects comma, At char: 8" },
	{ "x = 1", "ERR identifier declaration found outside table, At char: 0" },
	{ "{", "ERR 'end of file while expecting closing bracket, At char: 1" },
	{ "}", "ERR table end without begin found, At char: 0" },
	{ "{1}}", "ERR table end without begin found, At char: 3" },
	{ "{[1 = 2}", "ERR unknown symbol, At char: 4" },
	{ "{[[1]] = 2}", "ERR Identifiers require just a single opening bracket, At char: 2" },
	{ "{]}", "ERR Missing opening bracket '[', At char: 1" },
	{ "{[''] = 1}", "ERR Missing identifier, At char: 4" },
	{ "{[true] = 1}", "ERR Missing identifier, At char: 6" },
	{ "{[2] 1}", "ERR assignment sign '=' expected after identifier, At char: 5" },
	{ "{['k'] = 1, [-2] = 'm'}", '{[-2] = "m",k = 1}' },
	{ "{x 1}", "ERR assignment sign '=' expected after identifier, At char: 3" },
	{ "truex", "ERR assignment sign '=' expected after identifier, At char: 5" },
	{ "{truex = true, nilly = false}", "{nilly = false,truex = true}" },
	{ "@", "ERR unknown symbol, At char: 0" },
	{ "{[5] = {1}, 2}", "{[5] = {1},2}" },
	{ "{{{}}}", "{{{}}}" },
	{ " \t\r\n 7 \n", "7" },
}
for _, c in ipairs(cases) do
	check(parsed(c[1]), c[2], string.format("%q", c[1]))
end
check(select("#", LuaCodeToTupleFast({})), 0, "not a text")
local _, mixed = LuaCodeToTupleFast("{x = 1, [3] = 'c', 5}")
check(mixed.x, 1, "name key")
check(mixed[1], 5, "positional after keys")
check(mixed[3], "c", "bracketed number key")
check(mixed[2], nil, "no counter advance for keys")
check(parsed(pstr("{1, 2}")), "{1,2}", "pstr text")

-- Nesting: 255 tables are fine, a 256th fails; deep texts do not overrun the script stack.
local _, nested = LuaCodeToTupleFast(string.rep("{", 255) .. string.rep("}", 255))
local levels = 0
while type(nested) == "table" do
	levels = levels + 1
	nested = nested[1]
end
check(levels, 255, "255 nested")
check(parsed(string.rep("{", 256) .. string.rep("}", 256)), "ERR maximal nested tables number exceeded, At char: 255", "256 nested")
-- Many values: top-level results and positional entries past the old 16-bit counters.
local many = {}
for i = 1, 200 do
	many[i] = tostring(i)
end
local r = table.pack(LuaCodeToTupleFast(table.concat(many, ",")))
check(r.n, 201, "200 top-level values")
check(r[201], 200, "last top-level value")
local big = {}
for i = 1, 100000 do
	big[i] = tostring(i % 7)
end
local _, t = LuaCodeToTupleFast("{" .. table.concat(big, ",") .. "}")
check(#t, 100000, "100000 positional values")
check(t[100000], 100000 % 7, "last positional value")
check(t[40000], 40000 % 7, "a value past 32767")

-- The writer.
check(code({ 1, 2, x = 3 }), "{x = 3,1,2}", "compact table")
local readable = pstr():appendv({ 1, 2, x = 3 }, 0):str()
check(readable, "{\n\tx = 3,\n\t1,\n\t2,\n}", "readable table")
check(pstr():appendt({ { 1 } }, 1):str(), "{\n\t\t{\n\t\t\t1,\n\t\t},\n\t}", "readable nested from level 1")
check(code({}), "{}", "empty compact")
check(pstr():appendv({}, 0):str(), "{}", "empty readable")
check(code(1, "a", { 2 }), '1,"a",{2}', "tuple")
check(code(nil), "nil", "nil alone")
check(code(2.7), "2", "floored")
check(code(-2.5), "-3", "floored down")
check(code(true, false), "true,false", "booleans")
check(code('say "hi"'), "'say \"hi\"'", "single quotes around a double quote")
check(code("it's \"x\""), '"it\'s \\"x\\""', "single quote first")
check(code("a\nb\tc\rd\0e\26f\\g"), '"a\\nb\tc\\rd\\000e\\026f\\\\g"', "escapes")
check(code("\200\255"), '"\200\255"', "high bytes copied")
check(code({ ["end"] = 1, x1 = 2, ["1x"] = 3, _ok = 4 }), '{["1x"] = 3,_ok = 4,["end"] = 1,x1 = 2}', "keys")
check(code({ [true] = 1, [false] = 2, [-1] = 3 }), "{[false] = 2,[true] = 1,[-1] = 3}", "key kinds in value order")
check(code({ [print] = 1, a = 2 }), "{a = 2}", "function key dropped")
check(code({ a = coroutine.create(print), b = 1 }), "{b = 1}", "thread value dropped")
check(code({ 1, coroutine.create(print), 3 }), "{1,nil,3}", "thread in the array")
check(code(coroutine.create(print)), "nil", "unwritable argument")
check(code({ point(1, 2), box(1, 2, 3, 4) }), "{point(1, 2),box(1, 2, 3, 4)}", "__toluacode")
check(code(print), "function() end", "function without GetFuncSourceString")
function GetFuncSourceString(f, indent)
	return "function() return 1 end"
end
check(code(print), "function() return 1 end", "function text")
GetFuncSourceString = nil
check(code({ b = 1, a = 2, [10] = 3, [2.5] = 4 }), "{[2] = 4,[10] = 3,a = 2,b = 1}", "sorted keys")
-- Deep tables: 30 enclosing tables are the limit, in both modes; a table holding itself stops.
local deep = {}
local cur = deep
for _ = 1, 40 do
	cur[1] = {}
	cur = cur[1]
end
check(code(deep), string.rep("{", 30) .. "{}" .. string.rep("}", 30), "compact depth")
local rt = pstr():appendv(deep, 0):str()
check(select(2, rt:gsub("{}", "")), 1, "readable depth has one cut table")
local loop = {}
loop[1] = loop
check(code(loop), string.rep("{", 30) .. "{}" .. string.rep("}", 30), "self-holding table")
-- A failing __toluacode writes nothing and is reported.
local failing = setmetatable({}, { __toluacode = function() raise("nope") end })
check(code({ 1, failing }), "{1,nil}", "failing __toluacode")
check(reports():match("Failed to execute __toluacode!") ~= nil, true, "failing __toluacode report")
local wrong = setmetatable({}, { __toluacode = function() return 1 end })
check(code(wrong), "nil", "__toluacode not returning the pstr")

-- Written text parses back to the same text.
local sample = { 1, "two", { 3, { four = 4 } }, point(5, 6, 7), box(1, 2, 3, 4), flag = true, ["odd key"] = "v\n" }
check(parsed(code(sample)), code(sample), "round trip")

-- Checksum header.
local sum = TupleToLuaCodeChecksumPStr(1, "a", { 2 })
check(sum:byte(1), 16, "header mark")
check(sum:size(), 6 + #'1,"a",{2}', "header size")
check(parsed(sum), '1,"a",{2}', "checked text parses")
local broken = pstr(sum:str():sub(1, 6) .. '1,"b",{2}')
check(parsed(broken), "ERR checksum", "changed text")
check(parsed(sum:str():sub(1, 6)), "ERR checksum", "header alone")
check(TupleToLuaCodePStr(), "", "no arguments")
check(TupleToLuaCodeChecksumPStr(), "", "no arguments with checksum")

-- pstr methods.
check(pstr():appends('q"uote'):str(), '"q\\"uote"', "appends double")
check(pstr():appends('q"uote', true):str(), "'q\"uote'", "appends single")
check(pstr():appends('q"uote', "auto"):str(), "'q\"uote'", "appends auto")
check(pstr():appends({}):str(), '""', "appends of a non-text")
local sp = pstr("self")
sp:appends(sp)
check(sp:str(), 'self"self"', "appends of itself")
check(pstr():appendv({ 1 }, " "):str(), "{1}", "blank indent is compact")
check(pstr():appendv({ 1 }, "x"):str(), "{\n\t1,\n}", "other indent is readable")
check(select("#", pstr():appendv(coroutine.create(print))), 0, "appendv of an unwritable value")
check(pstr():appendt({ 1, x = 2 }, -1, true):str(), "{1}", "appendt array only")
local p32 = pstr("", 0, true)
check(p32:appendv(2 ^ 40 + 5, -1):str(), "5", "32-bit pstr numbers")
local m = getmetatable(pstr())
check(m.appends({}), nil, "appends on a non-pstr")
check(m.appendv({}, 1), nil, "appendv on a non-pstr")
check(m.appendt({}, {}), nil, "appendt on a non-pstr")
check(pstr():appendt(5), nil, "appendt of a non-table")
check(reports(), "Kesh::lua_PStrStringToLuaCode: pStr | Kesh::lua_PStrValueToLuaCode: lua_topstr(L, 1) | "
	.. "Kesh::lua_PStrTableToLuaCode: lua_topstr(L, 1) | Kesh::lua_PStrTableToLuaCode: lua_type(L, 2) == LUA_TTABLE",
	"method reports")

-- parseTuples: one call per parsed line.
local function sum2(a, b)
	return a + (b or 0)
end
local lines = pstr("1,2\n3")
local res = lines:parseTuples(sum2)
check(code(res), "{3,3}", "two lines")
res = pstr("\n5"):parseTuples(sum2)
check(res[1], nil, "empty line is a hole")
check(res[2], 5, "second line")
res = pstr("1\r\n2\n\r3\r4"):parseTuples(sum2)
check(code(res), "{1,2,3,4}", "line breaks")
res = pstr("1\n{\n2"):parseTuples(sum2)
check(code(res), "{1,\"'end of file while expecting closing bracket, At char: 1\",2}", "error line")
res = pstr(TupleToLuaCodeChecksumPStr(7):str() .. "\n" .. "\16AAAAA8"):parseTuples(sum2)
check(code(res), '{7,"checksum"}', "checksum lines")
res = pstr("1\n2"):parseTuples(function(a) if a == 1 then return {} end return a end)
check(code(res), "{2}", "non-number results are not stored")
res = pstr("1\n2"):parseTuples(function(a) if a == 1 then raise("x") end return a end)
check(code(res), "{2}", "failing calls store nothing")
reports()
check(pstr(""):parseTuples(sum2), nil, "nothing stored")
check(pstr("1"):parseTuples(), "params", "one argument")
check(pstr("1"):parseTuples(5), "params", "not a function")
check(reports(), "Kesh::lua_PStrParseTuples: nargs == 2 | Kesh::lua_PStrParseTuples: lua_isfunction(L, 2)", "parseTuples reports")
-- The callback may change the pstr it runs over.
local victim = pstr("1\n2\n3")
res = victim:parseTuples(function(a) victim:free() return a end)
check(code(res), "{1,2,3}", "pstr freed by the callback")

-- A __toluacode that frees the tuple's own pstr: the checksum header still has its room.
local eraser = setmetatable({}, { __toluacode = function(_, _, p) p:free() return p end })
local erased = TupleToLuaCodeChecksumPStr(1, eraser)
check(erased:size(), 6, "header over a freed text")
check(erased:byte(1), 16, "header mark over a freed text")
check(parsed(erased), "ERR checksum", "a header alone")

-- A finalizer that frees the pstr being parsed does not pull the text away from the parser.
local parsedVictim = pstr("{" .. string.rep("{1,'text'},", 20000) .. "}")
-- Cycles follow each other without a pause and run fast, so one ends during the parse.
local pause = collectgarbage("setpause", 100)
local stepmul = collectgarbage("setstepmul", 1000)
collectgarbage("collect")
setmetatable({}, { __gc = function() parsedVictim:free() end })
local _, parsedTable = LuaCodeToTupleFast(parsedVictim)
collectgarbage("setpause", pause)
collectgarbage("setstepmul", stepmul)
check(parsedVictim:size(), 0, "the finalizer ran during the parse")
check(#parsedTable, 20000, "the whole text was parsed")
check(parsedTable[20000][2], "text", "the last entry")
