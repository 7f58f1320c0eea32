-- The pstr string builder as scripts use it.

local function reports()
	local t = TakeLuaErrors()
	for i, s in ipairs(t) do
		-- An empty condition shows as the arguments the function refused; compared as empty.
		t[i] = (s:match("^%[LUA ERROR%] ([^\n]*)"):gsub(": refused its arguments %b()$", ": "))
	end
	return t
end

local function expect_reports(expected, what)
	local got = reports()
	assert(#got == #expected, what .. ": " .. #got .. " reports: " .. table.concat(got, " | "))
	for i, s in ipairs(expected) do
		assert(got[i] == s, what .. ": got '" .. tostring(got[i]) .. "', expected '" .. s .. "'")
	end
end

local function bytes(...)
	return table.concat({ ... }, ",")
end

-- Construction: text, capacity, integer flag.
local p = pstr(12, 100)
assert(IsPStr(p) and not IsPStr("12") and not IsPStr({}) and not IsPStr())
assert(#p == 2 and p:size() == 2 and p:str() == "12" and tostring(p) == "12")
assert(p:getInt(24) ~= nil and p:getInt(25) == nil) -- capacity 100: slots 0 to 24
expect_reports({ "Kesh::lua_PStrGetInt: pos >= 0 && pos * 4 + 4 <= capacity" }, "capacity 100")
assert(pstr(1.5):str() == "1.5" and pstr():str() == "" and pstr({}):str() == "" and pstr(pstr("x")):str() == "")
assert(pstr("abc", "8"):getInt(1) == 0) -- numeric text as capacity; the grown part reads as zero
assert(select("#", GetPStrStats()) == 0)

-- append: integers in decimal per the flag, floats floored, texts as their bytes.
local q32 = pstr("", 0, true)
q32:append(5, 2 ^ 40)
assert(q32:str() == "50")
local q64 = pstr()
assert(q64:append(5, 2 ^ 40, -7.5, "x", pstr("yz")) == q64)
assert(q64:str() == "51099511627776-8xyz")
assert(pstr("", 0, true):append(2 ^ 31 + 3, -1):str() == "-2147483645-1")
assert(pstr():append(-9223372036854775807 - 1):str() == "-9223372036854775808")
local before = q64:str()
assert(select("#", q64:append("more", {}, 1)) == 0)
assert(q64:str() == before)
expect_reports({ "Invalid value type!" }, "append table")
assert(q64.append({}, 1) == nil)
expect_reports({ "Kesh::lua_PStrConcat: str1" }, "append self")
-- Appending a pstr to itself, across a reallocation.
local self = pstr("ab")
self:append(self, self)
assert(self:str() == "abababab")

-- Concatenation: a new pstr, integer flag clear; the pstr must come first.
local c = pstr("a", 0, true) .. 2 ^ 40
assert(IsPStr(c) and c:str() == "a1099511627776")
assert((pstr("x") .. "y" .. "z"):str() == "xyz")
assert(("x" .. pstr("y")) == nil)
assert((1 .. pstr("y")) == nil)
expect_reports({ "Kesh::lua_PStrConcat: str1", "Kesh::lua_PStrConcat: str1" }, "concat order")
assert((pstr("x") .. {}) == nil)
expect_reports({ "Invalid value type!" }, "concat table")

-- Comparison.
assert(pstr("abc"):equals("abc") and pstr("12"):equals(12) and pstr("abc"):equals(pstr("abc")))
assert(not pstr("abc"):equals("abd") and not pstr("abc"):equals("ab"))
assert(pstr("abc") == pstr("abc") and pstr("abc") ~= pstr("abd"))
assert(pstr("abc"):equals({}) == false)
expect_reports({ "String expected!" }, "equals table")
assert(pstr("abc") < pstr("abd") and pstr("abc") < "abd" and "abc" < pstr("abd"))
assert(pstr("b") > pstr("abc") and pstr("ab") <= pstr("ab") and not (pstr("ab") < pstr("ab")))
assert(pstr("a\0b") <= pstr("a\0c") and not (pstr("a\0b") < pstr("a\0c"))) -- stops at the zero byte
assert(pstr("a") < pstr("a\1"))
assert((pstr("a") < 5) == false)
expect_reports({ "Kesh::lua_PStrOp: pchStr1 && pchStr2" }, "compare number")

-- byte, sub, hash over ranges.
local b = pstr("\200A\127")
assert(bytes(pstr("\200"):byte()) == "-56")
assert(bytes(b:byte()) == "-56,65,127" and bytes(b:byte(1, -1)) == "-56,65,127")
assert(bytes(b:byte(-2)) == "65,127" and bytes(b:byte(2, 2)) == "65")
local s = pstr("abcd")
assert(s:sub(2, -2) == "bc" and s:sub(2) == "bcd" and s:sub(-1) == "d" and s:sub(9) == "d")
assert(pstr("abcde"):sub(7) == "e" and pstr():sub(1, 3) == "")
assert(s:sub(3, 2) == "" and s:sub(0) == "")
assert(b:byte(-9) == nil)
expect_reports({ "Kesh::lua_PStrSub: start > 0 && end >= start", "Kesh::lua_PStrSub: start > 0 && end >= start",
	"Kesh::lua_PStrByte: start > 0 && end >= start" }, "bad ranges")
local h = pstr("hello")
assert(h:hash() == h:hash(1, -1) and h:hash() ~= h:hash(2) and h:hash() >= 0 and h:hash() <= 4294967295)
assert(h:hash(1, 2) == pstr("he"):hash())
assert(select("#", pstr():hash()) == 0)

-- fill, resize, reserve, clear, free.
local f = pstr("xyz")
assert(select("#", f:fill(4, 65 + 256)) == 0 and f:str() == "AAAA")
assert(select("#", f:fill(0, 66)) == 0 and f:str() == "AAAA")
assert(f:fill(2) == nil and f:str() == "\0\0")
assert(f:resize(5) == true and f:str() == "\0\0\0\0\0" and #f == 5)
assert(f:resize(1) == true and #f == 1)
assert(f:resize(-1) == false and f:resize() == false and #f == 1)
expect_reports({ "Kesh::lua_PStrResize: ", "Kesh::lua_PStrResize: " }, "resize")
assert(f:reserve(64) == true and f:reserve() == false)
expect_reports({ "Kesh::lua_PStrReserve: " }, "reserve")
assert(f:clear() == f and #f == 0 and f:str() == "")
assert(f:clear(1) == nil)
expect_reports({ "Kesh::lua_PStrClear: " }, "clear")
f:append("data")
assert(select("#", f:free()) == 0 and #f == 0 and f:str() == "")
assert(f:append("again"):str() == "again")

-- getInt and setInt address the capacity in slots of four bytes.
local g = pstr("abc")
assert(g:getInt(0) == nil)
expect_reports({ "Kesh::lua_PStrGetInt: pos >= 0 && pos * 4 + 4 <= capacity" }, "capacity 3")
g:reserve(4)
assert(g:getInt(0) == 0x00636261)
assert(select("#", g:setInt(-2, 0)) == 0 and g:getInt(0) == -2 and #g == 3)
assert(g:setInt(1, -1) == nil and g:getInt(-1) == nil)
expect_reports({ "Kesh::lua_PStrSetInt: pos >= 0 && pos * 4 + 4 <= capacity",
	"Kesh::lua_PStrGetInt: pos >= 0 && pos * 4 + 4 <= capacity" }, "slots")
assert(select("#", pstr("", 16):getInt(0)) == 0) -- empty: nothing
-- Growth leaves no stale bytes between the length and the capacity.
local z = pstr("a")
z:reserve(8)
assert(z:getInt(1) == 0)
z:append("bcdefgh", "ijklmnop")
z:clear()
z:append("q")
z:reserve(200)
assert(z:getInt(40) == 0 and select("#", pstr():getInt(0)) == 0)

-- appendr.
local r = pstr("<")
assert(r:appendr("ab", 3) == r and r:str() == "<ababab")
assert(r:appendr("ab", 0):str() == "<ababab" and r:appendr("", 5):str() == "<ababab")
r:appendr(r, 2)
assert(r:str() == "<ababab<ababab<ababab")
assert(r:appendr("x") == nil and r:appendr({}, 2) == nil)
expect_reports({ "Kesh::lua_PStrRepeat: ", "Kesh::lua_PStrRepeat: " }, "appendr")

-- appendf.
local a = pstr("")
assert(a:appendf("%d %s", 7, "x") == a and a:str() == "7 x")
a:clear()
a:appendf("%5.2f|%-4d|%04x|%X|%o|%c|%%|%e|%g|%i|%u", 3.14159, 42, 255, 255, 8, 65, 1e10, 0.5, "12", -1)
assert(a:str() == " 3.14|42  |00ff|FF|10|A|%|1.000000e+10|0.5|12|18446744073709551615", a:str())
local a32 = pstr("", 0, true)
a32:appendf("%d %u %x", 2 ^ 32 + 7, -1, -1)
assert(a32:str() == "7 4294967295 ffffffff")
local qq = pstr()
qq:appendf("%q", 'a"b\\c\nd\re\0f')
assert(qq:str() == '"a\\"b\\\\c\\\nd\\re\\000f"')
assert(pstr():appendf("%s|%.3s|%5s", pstr("pstr"), "abcdef", "ab"):str() == "pstr|abc|   ab")
assert(pstr():appendf("%s", string.rep("y", 511)):size() == 511)
assert(pstr():appendf("%.99s", string.rep("y", 600)):size() == 99)
local big = pstr()
big:appendf(string.rep("z", 70000) .. "%d", 1)
assert(#big == 70001)

local e = pstr("keep")
local failing = {
	{ { "%d %s", 7 }, "String expected!" },
	{ { "%d", "x" }, "Number expected!" },
	{ { "%s", string.rep("y", 512) }, "String too long!" },
	{ { "%y", 1 }, "Invalid format option!" },
	{ { "%123d", 1 }, "Invalid format option!" },
	{ { "%.123d", 1 }, "Invalid format option!" },
	{ { "%------d", 1 }, "Invalid format option!" },
	{ { "abc%" }, "Invalid format option!" },
	{ { string.rep("w", 40000) .. "%y" }, "Invalid format option!" },
	{ { "%s", 5 }, "String expected!" },
	{ { "%c", {} }, "Number expected!" },
}
for _, case in ipairs(failing) do
	assert(select("#", e:appendf(table.unpack(case[1]))) == 0, case[2])
	assert(e:str() == "keep", case[2])
	expect_reports({ case[2] }, "appendf " .. case[1][1]:sub(1, 10))
end
-- %v writes the value's script-code text at level 0; a value it cannot write fails the call
-- (length kept, no result) without a report.
assert(pstr("v="):appendf("%v;%d", { 1, x = 2 }, 3):str() == "v={\n\tx = 2,\n\t1,\n};3")
assert(select("#", e:appendf("%v", coroutine.create(print))) == 0 and e:str() == "keep")
assert(#TakeLuaErrors() == 0)
assert(e:appendf() == nil and e.appendf("x", "%d", 1) == nil)
expect_reports({ "Kesh::pstr_Format: lua_gettop(L) - nIdxStart > 0", "Kesh::pstr_Format: pStr" }, "appendf arguments")
-- The format may be the pstr itself.
local selfmt = pstr("<%d>")
selfmt:appendf(selfmt, 5)
assert(selfmt:str() == "<%d><5>")
-- A value whose __toluacode frees the pstr being formatted into: the failed call does not
-- restore a length the buffer no longer has.
local freed = pstr("keep")
local freeing = setmetatable({}, { __toluacode = function(_, _, p) p:free() return 1 end })
assert(select("#", freed:appendf("%d %v", 1, freeing)) == 0)
assert(freed:size() == 0 and freed:str() == "")

-- Methods on something that is not a pstr give their neutral result.
local m = getmetatable(pstr())
assert(m.size({}) == 0 and m.str({}) == "" and m.free({}) == nil and m.sub({}) == "")
assert(m.byte({}) == nil and m.hash({}) == nil and m.fill({}) == nil and m.getInt({}) == nil and m.setInt({}) == nil)
assert(m.equals({}) == false and m.resize({}, 1) == false and m.reserve({}, 1) == false)
expect_reports({ "Kesh::lua_PStrLen: ", "Kesh::lua_PStrToStr: ", "Kesh::lua_PStrFree: ", "Kesh::lua_PStrSub: str",
	"Kesh::lua_PStrByte: str", "Kesh::lua_PStrHash: str", "Kesh::lua_PStrFill: str", "Kesh::lua_PStrGetInt: str",
	"Kesh::lua_PStrSetInt: str", "Kesh::lua_PStrEquals: str1", "Kesh::lua_PStrResize: ", "Kesh::lua_PStrReserve: " },
	"not a pstr")

-- Sizes come from scripts as 64-bit integers: anything past the int32 limit is refused, never
-- truncated into a smaller reservation.
local big = pstr("ab")
local repeat_room = "Kesh::lua_PStrRepeat: pStr->Reserve(pStr->m_nLength + int(str.m_uLen * nCount))"
assert(big:appendr("ab", 2 ^ 31) == nil and big:appendr("a", 2 ^ 32 + 1) == nil)
assert(big:appendr("abc", 0x7FFFFFFF) == nil and big:appendr("x", 9223372036854775807) == nil)
expect_reports({ repeat_room, repeat_room, repeat_room, repeat_room }, "appendr sizes")
assert(big:str() == "ab")
assert(pstr("", 2 ^ 32 + 5) == nil and pstr("x", "4294967296") == nil)
expect_reports({ "Kesh::l_pstr: nCapacity <= INT_MAX", "Kesh::l_pstr: nCapacity <= INT_MAX" }, "pstr sizes")
assert(big:resize(2 ^ 32 + 1) == false and big:reserve(2 ^ 32) == false and big:reserve(2 ^ 31) == false)
expect_reports({ "Kesh::lua_PStrResize: ", "Kesh::lua_PStrReserve: ", "Kesh::lua_PStrReserve: " }, "resize sizes")
assert(big:fill(2 ^ 32 + 3, 65) == nil)
expect_reports({ "Kesh::lua_PStrFill: pStr->Reserve(nSize)" }, "fill size")
assert(big:str() == "ab" and big:getInt(2 ^ 62) == nil and big:setInt(1, 2 ^ 62) == nil)
assert(big:getInt(2 ^ 30) == nil and big:setInt(1, -(2 ^ 62)) == nil)
expect_reports({ "Kesh::lua_PStrGetInt: pos >= 0 && pos * 4 + 4 <= capacity",
	"Kesh::lua_PStrSetInt: pos >= 0 && pos * 4 + 4 <= capacity",
	"Kesh::lua_PStrGetInt: pos >= 0 && pos * 4 + 4 <= capacity",
	"Kesh::lua_PStrSetInt: pos >= 0 && pos * 4 + 4 <= capacity" }, "int slots")
-- A byte range longer than the script stack can hold is refused, not pushed.
local long = pstr()
assert(long:resize(2000000))
assert(long:byte(1, -1) == nil)
expect_reports({ "Kesh::lua_PStrByte: lua_checkstack(L, nCount)" }, "long byte range")
assert(select("#", long:byte(1, 100000)) == 100000)
