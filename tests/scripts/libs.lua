-- The engine's string, table, global and utf8 functions.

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

local function list(...)
	local r = table.pack(...)
	for i = 1, r.n do
		r[i] = tostring(r[i])
	end
	return table.concat(r, ",", 1, r.n)
end

-- string additions, each row: function, arguments, expected results.
local S = string
local string_cases = {
	{ "find_lower", { "Hello World", "WORLD" }, "7" },
	{ "find_lower", { "Hello World", "" }, "" },
	{ "find_lower", { "abc", "abcd" }, "" },
	{ "find_lower", { "aaab", "aab" }, "2" }, -- overlapping partial matches are found
	{ "find_lower", { "xAbab", "ab", 3 }, "4" },
	{ "find_lower", { "abab", "AB", 2 }, "3" },
	{ "find_lower", { "ab", "b", 3 }, "" },
	{ "find_lower", { "ab\0cd", "cd" }, "" }, -- the text ends at its first zero byte
	{ "find_lower", { pstr("PSTR text"), "text" }, "6" },
	{ "cmp_lower", { "abc", "ABD" }, "-1" },
	{ "cmp_lower", { "ABC", "abc" }, "0" },
	{ "cmp_lower", { "ab", "abc" }, "-99" },
	{ "cmp_lower", { "\195\132", "\195\164" }, tostring(0x84 - 0xA4) },
	{ "starts_with", { "Hello", "he" }, "false" },
	{ "starts_with", { "Hello", "he", true }, "true" },
	{ "starts_with", { "Hello", "" }, "true" },
	{ "starts_with", { "He", "Hello" }, "false" },
	{ "ends_with", { "file.LUA", ".lua", 1 }, "true" },
	{ "ends_with", { "file.LUA", ".lua" }, "false" },
	{ "ends_with", { pstr("file.lua"), pstr(".lua") }, "true" },
}
for _, c in ipairs(string_cases) do
	check(list(S[c[1]](table.unpack(c[2]))), c[3], c[1] .. "(" .. list(table.unpack(c[2])) .. ")")
end
check(("abc"):starts_with("ab"), true, "method syntax")
check(reports(), "", "no reports so far")
check(S.find_lower("a"), nil, "find_lower one argument")
check(S.find_lower("a", "a", nil), nil, "find_lower nil init")
check(S.cmp_lower("a"), false, "cmp_lower one argument")
check(S.cmp_lower("a", {}), false, "cmp_lower non-text")
check(S.starts_with("a", 1), false, "starts_with number")
check(S.ends_with("a"), false, "ends_with one argument")
check(reports(), "Kesh::l_str_find_lower:  | Kesh::l_str_find_lower:  | Kesh::l_str_cmp_lower:  | "
	.. "Kesh::l_str_cmp_lower:  | Kesh::l_str_starts_with:  | Kesh::l_str_ends_with: ", "string reports")

-- table additions.
check(table.iequals({ 1, 2 }, { 1, 2 }), true, "iequals")
check(select("#", table.iequals({ 1, 2 }, { 1, 3 })), 0, "iequals differs")
check(select("#", table.iequals({ 1 }, { 1, 2 })), 0, "iequals lengths")
check(table.iequals({}, {}), true, "iequals empty")
check(select("#", table.iequals({}, 1)), 0, "iequals non-table")
local inner = { 2 }
local src = { 1, inner, x = 5 }
local shallow = table.icopy(src)
check(shallow[2], inner, "shallow copy shares")
check(shallow.x, nil, "keys outside the array are not copied")
local deepc = table.icopy(src, true)
assert(deepc ~= src and deepc[2] ~= inner and deepc[2][1] == 2, "deep copy")
local selfish = { 1 }
selfish[2] = selfish
local sc = table.icopy(selfish, true)
check(sc[2], sc, "a table holding itself copies to a copy holding itself")
check(select("#", table.icopy(5)), 0, "icopy non-table")
local ic = { 1, 2, 3, x = 1 }
table.iclear(ic)
check(#ic, 0, "iclear")
check(ic.x, 1, "iclear keeps keys")
table.clear(ic)
check(next(ic), nil, "clear")
check(table.find({ "a", "b" }, "b"), 2, "find value")
check(table.find({ { id = 1 }, { id = 2 } }, "id", 2), 2, "find field")
check(table.find({ true, { id = 5 } }, "id", 5), 2, "find skips booleans")
check(select("#", table.find({ 1, 2 }, "id", 2)), 0, "find in non-tables")
check(reports(), "Table expected", "find report")
check(select("#", table.find({}, 1)), 0, "find in empty")
check(table.find({ "id", 1 }, "id", nil), 1, "explicit nil looks for the field name")
check(table.count({ a = 1, b = 1, 3 }), 3, "count all")
check(table.count({ 1, 1, 2 }, 1), 2, "count value")
check(table.count({ { k = 1 }, { k = 2 }, { k = 1 } }, "k", 1), 2, "count field")
check(table.count({ "k", "k", 1 }, "k", nil), 2, "count with trailing nil")
check(table.count(5), 0, "count non-table")
check(reports(), "Kesh::l_table_count: lua_type(L, 1) == LUA_TTABLE", "count report")

-- weighted_rand: seeds mix into R.
local _, _, r0 = table.weighted_rand({ 1 }, function() return 1 end, 0)
check(r0, 745567110, "seed 0")
check(r0, 0x2C707386, "seed 0 hex")
local _, _, r1 = table.weighted_rand({ 1 }, function() return 1 end, 1)
check(r1, -262147138, "seed 1")
check(select("#", table.weighted_rand({ 1, 2 }, function() return 0 end, 5)), 0, "all weights 0")
local _, idx = table.weighted_rand({ { w = 0 }, { w = 0 }, { w = 5 } }, "w", 9)
check(idx, 3, "weights 0, 0, 5")
local e, i2 = table.weighted_rand({ "a", "b" }, function() return 1 end, 0)
check(i2, 1, "weights 1, 1 with R = 745567110")
check(e, "a", "chosen element")
local s1 = select(2, table.weighted_rand({ 1, 2, 3, 4 }, function(x) return x end, 77))
local s2 = select(2, table.weighted_rand({ 1, 2, 3, 4 }, function(x) return x end, 77))
check(s1, s2, "same seed, same index")
local rs = RandState(3)
local rsa = select(3, table.weighted_rand({ 1 }, function() return 1 end, rs))
local rsb = select(3, table.weighted_rand({ 1 }, function() return 1 end, rs))
assert(rsa ~= rsb, "a random state advances")
local _, ie = table.weighted_rand({ 1, 2 }, function(x) if x == 1 then raise("weight boom") end return 1 end, 0)
check(ie, 2, "failing weight counts 0")
local rep = reports()
assert(rep:find("Error calling weight function: weight boom", 1, true), rep)
table.weighted_rand({ 1, 2 }, function() return -1 end, 0)
table.weighted_rand({ 1, 2 }, function() return "x" end, 0)
table.weighted_rand({ 1, 2 }, "w", 0)
table.weighted_rand({ { w = "x" } }, "w", 0)
check(reports(), "Weight function must return a positive number! | Weight function must return a positive number! | "
	.. "Weight function must return a number! | Weight function must return a number! | "
	.. "Table elements should be tables! | Table elements should be tables! | Weight member should be a number!",
	"weight reports")
check(select("#", table.weighted_rand({ 1 }, 5)), 0, "bad weight")
check(select("#", table.weighted_rand({ 1 }, "w", true)), 0, "bad random")
check(table.weighted_rand(5, "w"), nil, "non-table")
check(reports(), "Member name or function expected as weight! | Seed number or random state expected as random! | "
	.. "Kesh::l_table_weighted_rand: lua_type(L, 1) == LUA_TTABLE", "argument reports")
-- A weight function may call weighted_rand itself without disturbing the outer weights.
local nested = table.weighted_rand({ 10, 20, 30 }, function(x)
	table.weighted_rand({ 1, 1, 1, 1, 1, 1, 1, 1 }, function() return 1000 end, 1)
	return x == 30 and 1 or 0
end, 3)
check(nested, 30, "nested weighted_rand")

-- sortby_field.
local items = {}
for i, v in ipairs({ 5, 3, 9, 1, 7, 2, 8, 6, 4, 0, 11, 10 }) do
	items[i] = { pos = { x = v }, id = i }
end
table.sortby_field(items, "pos", "x")
local xs = {}
for i, it in ipairs(items) do
	xs[i] = it.pos.x
end
check(table.concat(xs, " "), "0 1 2 3 4 5 6 7 8 9 10 11", "ascending by path")
table.sortby_field_descending(items, "pos", "x")
xs = {}
for i, it in ipairs(items) do
	xs[i] = it.pos.x
end
check(table.concat(xs, " "), "11 10 9 8 7 6 5 4 3 2 1 0", "descending")
local ok, err = pcall(table.sortby_field, { { k = 1 }, { k = "a" } }, "k")
check(ok, false, "mixed keys raise")
assert(err:find("attempt to compare"), err)
check(table.sortby_field(5, "k"), false, "sort non-table")
check(table.sortby_field({}, nil), false, "explicit nil key")
check(table.sortby_field_descending({}, nil), false, "descending explicit nil key")
check(reports(), "Kesh::l_table_sortby: lua_type(L, 1) == LUA_TTABLE | Kesh::l_table_sortby: lua_type(L, 2) != LUA_TNIL | "
	.. "Kesh::l_table_sortby_descending: lua_type(L, 2) != LUA_TNIL", "sort reports")
local bigsort = {}
for i = 1, 500 do
	bigsort[i] = { v = (i * 7919) % 503 }
end
table.sortby_field(bigsort, "v")
for i = 2, 500 do
	assert(bigsort[i - 1].v <= bigsort[i].v, "sorted at " .. i)
end

-- Global functions.
check(assert(0, "x"), 0, "assert passes its value")
check(select("#", assert(1, 2, 3)), 1, "assert returns v alone")
check(reports(), "", "assert of a true value")
check(assert(false), false, "assert false")
check(assert(nil, 5), nil, "assert nil with a number")
check(reports(), "Assert failed | Assert failed", "assert reports")
assert(false, "custom")
check(reports(), "custom", "assert message")
local after = false
error("boom")
after = true
check(after, true, "error does not stop the script")
error(5)
error(coroutine.create(print), "on a thread")
check(reports(), "boom | unknown lua error | on a thread", "error reports")
check(select("#", dbg(1, 2)), 0, "dbg")
check(lessthan(nil, false), true, "nil before false")
check(lessthan(1, "a"), true, "number before string")
check(lessthan(1.5, 1.9), false, "floored equal")
check(lessthan(1.9, 1.5), false, "floored equal reversed")
check(lessthan({}, 1), false, "table after number")
check(lessthan(), false, "two missing")
check(lessthan(nil), false, "missing after nil")
check(lessthan(false, true), true, "false before true")
check(lessthan(point(0, 1), point(1, 0)), true, "points: x bit before y bit")
check(lessthan(point(1, 0), point(0, 1)), false, "points reversed")
check(lessthan(point(0, 2), point(1, 0)), false, "points: a higher y bit decides")
check(lessthan(point(1, 1, 1), point(1, 1, 2)), true, "points by z")
check(lessthan("a", "b"), true, "strings")
check(count_params(1, nil, 3, nil), 3, "count_params")
check(count_params(), 0, "count_params none")
local pk = pack_params(1, nil, 3)
check(pk.n, 3, "pack_params holes keep n")
check(list(unpack_params(pk)), "1,nil,3", "unpack_params of packed")
local pk2 = pack_params(1, 2, nil)
check(pk2.n, nil, "no n without holes")
check(#pk2, 2, "trailing nil dropped")
check(select("#", pack_params(nil)), 0, "pack_params nil")
check(select("#", pack_params()), 0, "pack_params nothing")
check(list(unpack_params({ 1, 2, 3 }, 2)), "2,3", "unpack from")
check(select("#", unpack_params({ 1, 2, 3 }, 3, 2)), 0, "from after to")
check(select("#", unpack_params({}, 1, 2)), 0, "empty table")
check(list(unpack_params({ n = "2", "a", "b", "c" })), "a,b", "n as text")
check(unpack_params({ 1 }, "x"), false, "from not a number")
check(unpack_params({ 1 }, 1, 2000000), false, "no stack room")
check(reports(), "Kesh::l_unpack:  | Kesh::l_unpack: lua_checkstack(L, lua_gettop(L) + to-from+1)", "unpack reports")
check(remove_prefix("pre_name", "pre_"), "name", "remove_prefix")
check(select("#", remove_prefix("pre", "prefix")), 0, "remove_prefix longer")
check(remove_prefix(12345, 12), "345", "remove_prefix numbers")
check(remove_prefix("x", ""), "x", "empty prefix")
check(remove_prefix("x", "x"), "", "whole")
check(select("#", remove_prefix({}, "x")), 0, "remove_prefix non-text")
check(hex_dump("A\n"), "41 0A A.", "hex_dump")
check(#hex_dump(string.rep("x", 300)), 1020, "hex_dump cut")
check(hex_dump({}), "", "hex_dump non-text")
check(hex_dump(12), "31 32 12", "hex_dump number")
check(select("#", syntax_error("msg", "nofile.lua", 3, "text")), 0, "syntax_error")
local sok, serr = pcall(syntax_error, {})
check(sok, false, "syntax_error non-text raises")
assert(serr:find("string expected"), serr)
check(dofile("a", "b"), nil, "dofile two arguments")
check(dofile(5), nil, "dofile number")
check(reports(), "Kesh::LuaDoFile:  | Kesh::LuaDoFile: ", "dofile reports")
local lok, lerr = pcall(loadfile, {})
check(lok, false, "loadfile non-text raises")
-- Loader flags: with keep assert off, assert calls vanish with their arguments.
local called = false
function f_side()
	called = true
	return true
end
set_loadfile_params(false, false, false)
local chunk = load("assert(f_side()) dbg(f_side()) local g = assert return g")
check(type(chunk), "function", "chunk without assert compiles")
check(chunk(), assert, "local g = assert is unaffected")
check(called, false, "dropped calls never run")
check(select(2, load("local x = assert(y)")) ~= nil, true, "a dropped value fails to compile")
set_loadfile_params(true, true, false)
load("assert(f_side())")()
check(called, true, "assert kept again")
set_loadfile_params()
set_loadfile_params(true, true)

-- utf8: 'aÄb' is 61 C3 84 62.
local u = "a\195\132b"
local utf8_cases = {
	{ "len", { u }, "3" },
	{ "len", { "" }, "0" },
	{ "len", { pstr(u) }, "3" },
	{ "sub", { u, 2, 2 }, "\195\132" },
	{ "sub", { u, -1 }, "b" },
	{ "sub", { u, 4 }, "" },
	{ "sub", { u, 0, 2 }, "a\195\132" },
	{ "sub", { u, 3, 2 }, "" },
	{ "byte", { u, 2 }, "196" },
	{ "byte", { u, 4 }, "false" },
	{ "byte", { u, 1 }, "97" },
	{ "byte", { "\226\130\172", 1 }, tostring(0x20AC) },
	{ "Advance", { u, 1, 1 }, "2" },
	{ "Advance", { u, 2, 1 }, "4" },
	{ "Advance", { u, 4, 1 }, "1" },
	{ "Advance", { "\195\132bc", 3, 1 }, "4" },
	{ "Retreat", { u, 3, 1 }, "2" },
	{ "Retreat", { u, 4, 1 }, "2" },
	{ "Retreat", { "\195\132bc", 4, 1 }, "3" },
	{ "Advance", { "abc", 1, 2 }, "3" },
	{ "Advance", { "abc", 1, 3 }, "1" },
	{ "Advance", { "abc", 0, 1 }, "1" },
	{ "Advance", { "abc", 1, 0 }, "1" },
	{ "Retreat", { "abc", 3, 2 }, "1" },
	{ "Retreat", { "abc", 3, 3 }, "1" },
	{ "Retreat", { "abc", 9, 1 }, "1" },
	{ "rfind", { "abca", "a" }, "4" },
	{ "rfind", { "abc", "bc" }, "2" },
	{ "rfind", { "abc", "x" }, "false" },
	{ "rfind", { "abc", "" }, "false" },
	{ "rfind", { u .. u, "\195\132" }, "5" },
	{ "IsAlpha", { "\195\169", 1 }, "true" },
	{ "IsAlpha", { "1", 1 }, "false" },
	{ "IsAlpha", { "\208\150", 1 }, "true" }, -- Cyrillic Zhe
	{ "IsAlpha", { "\226\130\172", 1 }, "false" }, -- euro sign
	{ "IsAlpha", { "\195", 1 }, "false" }, -- cut sequence
	{ "IsSeparator", { "1", 1 }, "1" },
	{ "IsSeparator", { " ", 1 }, "1" },
	{ "IsSeparator", { "a", 1 }, "0" },
	{ "IsSeparator", { "a", 0 }, "false" },
	{ "IsSeparator", { "\195\169", 1 }, "0" },
	{ "IsSeparator", { "\226\128\148", 1 }, "1" }, -- em dash
	{ "IsStrMoniker", { "abc" }, "false" },
	{ "IsStrMoniker", { "abcd" }, "true" },
	{ "IsStrMoniker", { "ab", 2 }, "true" },
	{ "IsStrMoniker", { "ab\tcd" }, "" },
	{ "IsStrMoniker", { "abcde", 1, 4 }, "" },
	{ "IsStrMoniker", { 1234 }, "" },
	{ "ToUtf16", { "A" }, "A\0\0\0" },
	{ "ToUtf16", { "\195\132" }, "\196\0\0\0" },
	{ "ToUtf16", { "\226" }, "\2\0\0\0" }, -- a cut sequence gives the bits that are there
	{ "ToUtf16", { "" }, "\0\0" },
}
for _, c in ipairs(utf8_cases) do
	check(list(utf8[c[1]](table.unpack(c[2]))), c[3], "utf8." .. c[1] .. "(" .. list(table.unpack(c[2])) .. ")")
end
check(utf8.len(u, 1), 0, "len with two arguments")
check(utf8.sub(u), 0, "sub with one argument")
check(utf8.byte(u, "x"), 0, "byte with a text position")
check(utf8.rfind(u, 1), 0, "rfind with a number")
check(utf8.Advance(u, 1), 0, "Advance two arguments")
check(utf8.Retreat(u, 1, {}), 0, "Retreat bad count")
check(utf8.IsAlpha({}, 1), 0, "IsAlpha bad text")
check(utf8.IsSeparator(u), 0, "IsSeparator one argument")
check(select("#", utf8.ToUtf16()), 0, "ToUtf16 no argument")
check(reports(), "Kesh::utf8_len:  | Kesh::utf8_sub:  | Kesh::utf8_byte:  | Kesh::utf8_RFind:  | Kesh::utf8_Advance:  | "
	.. "Kesh::utf8_Retreat:  | Kesh::utf8_IsAlpha:  | Kesh::utf8_IsSeparator: ", "utf8 reports")
check(utf8.charpattern, nil, "the VM's utf8 library is not opened")
local keys = {}
for k in pairs(utf8) do
	keys[#keys + 1] = k
end
table.sort(keys)
check(table.concat(keys, " "), "Advance IsAlpha IsSeparator IsStrMoniker Retreat ToUtf16 byte len rfind sub", "utf8 has ten functions")
