// The engine's additions to the script libraries, driven by a harness script that turns the
// input into protected calls: the string extensions, the table extensions (the deep copy among
// them), the global functions (loadfile and dofile over files the input writes, the parameter
// packers, lessthan, hex_dump, the reporting assert and error), the os functions that take paths,
// names, locales and command lines, and the io functions that take paths, all over an in-memory
// file system. After each call the harness checks what the call promises: copies are copies,
// cleared tables are empty, sorted tables are in order, packed parameters unpack to themselves,
// prefixes and folded comparisons agree with the plain string functions, and files copied,
// renamed or removed are where they should be.
#include "fuzz/luaFuzzHarness.h"

#include <cstdint>

namespace {

// Picks up to 48 times from a table of Lua closures, each of which draws its arguments from the
// input bytes and tests the results with plain Lua. LLVMFuzzerTestOneInput loads and runs the
// script, then reads the global FuzzBad, which the script's last line sets to false or to the
// traceback of the first failed check. The functions under test are copied into locals at the top,
// so later changes to the library tables don't alter which functions are called. A call that
// raises an error ends in its pcall and leaves nothing to check.
const char s_szHarness[] = R"lua(
local io, os, string, table = io, os, string, table
local strlower, strfind, rep, concat = string.lower, string.find, string.rep, table.concat
local icopy, iequals, clear, iclear, count, find = table.icopy, table.iequals, table.clear, table.iclear, table.count, table.find
local sortby, sortdesc, weighted = table.sortby_field, table.sortby_field_descending, table.weighted_rand
local starts, ends, findlower, cmplower = string.starts_with, string.ends_with, string.find_lower, string.cmp_lower
local packp, unpackp, countp, lessthan, hexdump = pack_params, unpack_params, count_params, lessthan, hex_dump
local removeprefix, loadf, dof, setlfp = remove_prefix, loadfile, dofile, set_loadfile_params
local eassert, eerror, syntaxerror = assert, error, syntax_error
local open, exists, getsize, createpath, listfiles, getmetadata = io.open, io.exists, io.getsize, io.createpath, io.listfiles, io.getmetadata
local copy, rename, remove, getenv, setlocale, date, clock, sleep, exec = os.copy, os.rename, os.remove, os.getenv, os.setlocale, os.date, os.clock, os.sleep, os.exec
local next, ipairs, sfind, smatch = next, ipairs, string.find, string.match
-- the file methods, before any input can touch the file metatable
local fread, fwrite, fclose
do
	local f = open("probe", "w")
	local m = getmetatable(f)
	fread, fwrite, fclose = m.read, m.write, m.close
	fclose(f)
	remove("probe")
end
local traceback = debug.traceback
local bad = false
local function check(b) if not b and not bad then bad = traceback("check failed", 2) end end

local function plain(s) return type(s) == "string" and not sfind(s, "\0", 1, true) end
-- the text up to its first zero byte, as the extensions read it
local function cut(s)
	local z = sfind(s, "\0", 1, true)
	return z and sub(s, 1, z - 1) or s
end
local function readall(path)
	local f = try(open, path, "r~")
	if not f then return nil end
	local s = try(fread, f, "*a")
	pcall(fclose, f)
	return s
end
local function hasnan(t)
	for i = 1, rawlen(t) do local v = rawget(t, i) if v ~= v then return true end end
	return false
end

-- Calls that check their own results.
local calls = {
	function() -- icopy, shallow or deep
		local t = tbl(0)
		local deep = byte() % 2 == 0
		local ok, c = pcall(icopy, t, deep)
		if not ok then return end
		check(type(c) == "table" and rawlen(c) == rawlen(t) and not rawequal(c, t))
		for i = 1, rawlen(t) do
			local a, b = rawget(t, i), rawget(c, i)
			if type(a) == "table" and deep then
				check(type(b) == "table" and (not rawequal(b, a) or rawequal(a, t)))
				if rawequal(a, t) then check(rawequal(b, c)) end
			else
				check(rawequal(a, b) or a ~= a)
			end
		end
		if not deep and not hasnan(t) and not getmetatable(t) then
			local ok2, eq = pcall(iequals, t, c)
			check(not ok2 or eq == true)
		end
	end,
	function() -- clear and iclear
		local t = tbl(0)
		if byte() % 2 == 0 then
			if pcall(clear, t) then check(next(t) == nil) end
		else
			local n = rawlen(t)
			if pcall(iclear, t) then for i = 1, n do check(rawget(t, i) == nil) end end
		end
	end,
	function() -- count and find
		local t = tbl(0)
		local ok, n = pcall(count, t)
		if ok then
			local m = 0
			for _ in next, t do m = m + 1 end
			check(n == m)
		end
		local v = value()
		local ok2, i = pcall(find, t, v)
		if ok2 and i ~= nil then check(type(i) == "number" and i >= 1 and i <= rawlen(t)) end
		pcall(count, t, v)
		pcall(count, t, value(), value())
		pcall(find, t, value(), value())
	end,
	function() -- sortby_field over records of one key
		local t = {}
		local key = byte() % 3 == 0 and "k" or int()
		local kind = byte() % 3
		for i = 1, byte() % 24 do
			local v = kind == 0 and int() or kind == 1 and text() or value()
			t[i] = { [key] = v }
		end
		local desc = byte() % 2 == 0
		if pcall(desc and sortdesc or sortby, t, key) then
			for i = 2, #t do
				local a, b = t[i - 1][key], t[i][key]
				local ok, before = pcall(function() if desc then return a < b else return b < a end end)
				check(not ok or not before)
			end
		end
	end,
	function() -- weighted_rand
		local t = tbl(0)
		local r = pack(pcall(weighted, t, byte() % 2 == 0 and "w" or value(), value()))
		if r[1] and r[3] ~= nil then check(type(r[3]) == "number" and r[3] >= 1 and r[3] <= rawlen(t)) end
	end,
	function() -- pack_params and unpack_params give the parameters back
		local a = args(byte() % 6)
		local ok, p = pcall(packp, unpack(a, 1, a.n))
		if not ok or p == nil then return end
		local n = countp(unpack(a, 1, a.n))
		local back = pack(pcall(unpackp, p))
		if back[1] then
			check(back.n - 1 == n)
			for i = 1, n do check(rawequal(back[i + 1], a[i]) or a[i] ~= a[i]) end
		end
		pcall(unpackp, p, value(), value())
		pcall(unpackp, tbl(0), int(), int())
	end,
	function() -- the string extensions against the plain string functions
		local s, a = text(), text()
		local fold = byte() % 2 == 0
		local ok, r = pcall(starts, s, a, fold)
		if ok and plain(s) and plain(a) then
			local x, y = sub(s, 1, #a), a
			if fold then x, y = strlower(x), strlower(y) end
			check(r == (#a <= #s and x == y))
		end
		ok, r = pcall(ends, s, a, fold)
		if ok and plain(s) and plain(a) then
			local x, y = #a <= #s and sub(s, #s - #a + 1) or nil, a
			if fold and x then x, y = strlower(x), strlower(y) end
			check(r == (x == y))
		end
		local init = byte() % 2 == 0 and int() or nil
		ok, r = pcall(findlower, s, a, init)
		if ok and r ~= nil then
			local a0 = cut(a)
			check(type(r) == "number" and r >= 1 and strlower(sub(cut(s), r, r + #a0 - 1)) == strlower(a0))
		end
		ok, r = pcall(cmplower, s, a)
		if ok and plain(s) and plain(a) then
			local x, y = strlower(s), strlower(a)
			check((r == 0) == (x == y))
		end
	end,
	function() -- remove_prefix, hex_dump, lessthan
		local s, p = value(), value()
		local ok, r = pcall(removeprefix, s, p)
		if ok and r ~= nil then
			local ss, pp = tostring(s), tostring(p)
			check(sub(ss, 1, #pp) == pp and r == sub(ss, #pp + 1))
		end
		ok, r = pcall(hexdump, s)
		if ok then
			if type(s) == "string" then check(#r == 4 * (#s < 255 and #s or 255)) else check(type(r) == "string") end
		end
		local a, b = value(), value()
		local ok1, ab = pcall(lessthan, a, b)
		local ok2, ba = pcall(lessthan, b, a)
		if ok1 and ok2 then check(not (ab and ba)) end
	end,
	function() -- assert, error and syntax_error report and let the script go on
		pcall(eassert, value(), value(), value())
		pcall(eerror, value(), value(), value())
		pcall(syntaxerror, value(), value(), value(), value())
		pcall(setlfp, value(), value())
	end,
	function() -- a file written, then loaded and run
		local path = name()
		local f = try(open, path, "w")
		if not f then return end
		local body = byte() % 2 == 0 and take(byte()) or ("return " .. tostring(int()) .. ", ...")
		pcall(fwrite, f, body)
		pcall(fclose, f)
		local ok, fn, err = pcall(loadf, path, byte() % 3 == 0 and {} or nil)
		if ok then check(type(fn) == "function" or (fn == nil and type(err) == "string")) end
		if ok and fn then pcall(fn, value()) end
		pcall(dof, path)
		pcall(dof, value())
		pcall(loadf, value(), value())
	end,
	function() -- os.copy, os.rename and os.remove over the files
		local a, b = name(), name()
		local before = readall(a)
		local ok, r = pcall(copy, a, b, byte() % 2 == 0)
		if ok and r == true and before and a ~= b then
			local after = readall(b)
			check(after == nil or after == before or readall(a) ~= before)
		end
		ok, r = pcall(rename, name(), name())
		local c = name()
		ok, r = pcall(remove, c)
		if ok and r == true then check(not exists(c) or c == "" or c == "/") end
	end,
	function() -- io's path functions
		pcall(createpath, name())
		local p = name()
		local ok, e = pcall(exists, p)
		if ok and e and byte() % 2 == 0 then
			local s = readall(p)
			if s then check(getsize(p) == #s) end
		end
		local r = pack(pcall(listfiles, value(), value(), ({ "recursive", "folders", "flat", value() })[byte() % 4 + 1]))
		if r[1] and type(r[2]) == "table" then for _, n in ipairs(r[2]) do check(type(n) == "string") end end
		pcall(getmetadata, name(), ({ "os_path", "creation_time", "modification_time", text() })[byte() % 4 + 1])
		pcall(getsize, value(), value())
	end,
	function() -- os: environment, locale, dates with any format, command lines
		pcall(getenv, value())
		pcall(setlocale, ({ "C", "", "C.UTF-8", "POSIX", text(), value() })[byte() % 6 + 1],
			({ "all", "collate", "ctype", "monetary", "numeric", "time", text() })[byte() % 7 + 1])
		pcall(date, text(), value())
		pcall(clock)
		pcall(sleep, value())
		if byte() % 8 == 0 then
			if byte() % 2 == 0 then
				pcall(exec, text())
			else
				pcall(exec, { command = value(), stdin = value(), title = value(), wait = value(),
					hidden = value(), minimized = value() })
			end
		end
	end,
	function() -- any of the functions with any values
		local f = ({ icopy, iequals, clear, iclear, count, find, sortby, sortdesc, weighted, starts, ends, findlower,
			cmplower, packp, unpackp, countp, lessthan, hexdump, removeprefix, loadf, dof, setlfp, copy, rename,
			remove, listfiles, exists, createpath, getmetadata, getsize, getenv })[byte() % 31 + 1]
		local a = args(byte() % 5)
		local r = pack(pcall(f, unpack(a, 1, a.n)))
		for i = 2, r.n do keep(r[i]) end
	end,
}

-- A few files to start from.
for _, p in ipairs({ "a", "dir/c.lua", "Data/e.lua" }) do
	pcall(createpath, smatch(p, "^(.*)/") or "")
	local f = try(open, p, "w")
	if f then fwrite(f, "return ...") fclose(f) end
end

local n = 0
while not done() and n < 48 do
	n = n + 1
	calls[byte() % #calls + 1]()
end
FuzzBad = bad
)lua";

} // namespace

// libFuzzer calls this once per process, before any input. The handler set here therefore stays in
// force for all of them.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The script provokes errors on purpose in nearly every round, and the reporting assert and
    // error don't stop it; printing each report would slow the run and bury the one traceback that
    // matters.
    Debug::SetDebugOutput([](const char*) {}); // the reports of refused calls
    return 0;
}

// Called again and again in one process, so Open and Close enclose the work on each input. The
// bytes belong to libFuzzer and are valid only during the call. A finding is reported by abort,
// never through the return value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // Passes no registration function, because the checks need no native helpers: expected values
    // are worked out in the script. For starts_with with "Abc", "aB" and folding on, the script
    // cuts "Ab", lowers both sides to "ab" and expects true. For ends_with, an ending longer than
    // the text leaves nil to compare, so false is expected. Both comparisons are skipped for texts
    // with a zero byte, since the extensions read only up to it.
    lua_State* L = luafuzz::Open(s_szHarness, nullptr);
    // The checks must hold for any values the input picks, so they allow for odd ones. A NaN never
    // equals itself, hence the "a ~= a" alternatives for copied and unpacked values. In a deep
    // copy of a table that contains itself, the inner reference must lead to the copy, not to the
    // source. A sort is wrong only if a neighbouring pair is strictly reversed; equal keys and
    // keys that can't be compared pass. hex_dump must give four characters per byte for at most
    // 255 bytes: 3 bytes give 12, and 300 give 1020.
    luafuzz::Run(L, pData, nSize, 2000);
    // Has to follow the run, as the script assigns this global in its last statement. Only the
    // first failure is kept, because later ones may merely follow from it.
    lua_getglobal(L, "FuzzBad");
    // False and nil count as false here and every string as true, even an empty one, so the
    // traceback needs no type test.
    const bool bBad = lua_toboolean(L, -1);
    if (bBad)
    {
        // The traceback starts at the caller of check, level 2, so it names the script line whose
        // promise was broken and not check itself. It must be printed while the value is still on
        // the stack and the state is open.
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        // Makes libFuzzer record the input as a crash. The process ends here, so luafuzz::Close is
        // not needed on this path.
        std::abort();
    }
    // Reached only when no check failed; it pairs with the Open above, ready for the next input.
    luafuzz::Close();
    // Zero lets libFuzzer keep the input in its corpus if it reached new code.
    return 0;
}
