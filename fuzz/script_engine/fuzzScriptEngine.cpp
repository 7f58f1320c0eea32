// The engine's script-facing readers, driven by a harness script that turns the input into
// protected calls: class definitions (class tables with their parents, ancestors, members and
// flag tables, read by the class snapshot) and class-name lists, the argument readers of the
// asynchronous file, pack and compression operations (run at once), the mount functions, numeric
// text arguments (LuaGetUInt64FromText) and the debugger's commands (hooks, steps, breakpoints
// with conditions) over a small script that runs under the debugger. Everything works on an
// in-memory file system tree; after each call the harness checks what the call promises: parsed
// class lists hold classes only, a class is kind of itself and of its parents, an in-memory pack
// is mounted until unmounted, a file written asynchronously reads back the same, and numeric
// texts read as their value.
#include "fuzz/luaFuzzHarness.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <string>

#include "Kesh/collision/colPointWorld.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaAsync.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaDebugger.h"

namespace {

// Drives the engine's natives from a Lua script that spends the input bytes on choosing calls, at
// most 48 rounds after a first defineClasses. Some native l_Fuzz functions compare results in C++
// and abort on the spot; the script's own check keeps the traceback of its first failure and hands
// it over in the global FuzzBad, which LLVMFuzzerTestOneInput turns into an abort after the run.
// Register has to install the entries and the debugger wrappers before the script starts, because
// its first lines copy them into locals. The wrappers let the debugger and the instruction budget
// share one Lua hook.
const char s_szHarness[] = R"lua(
local FuzzReload, FuzzParseNames, FuzzByNames, FuzzListFlags = FuzzReload, FuzzParseNames, FuzzByNames, FuzzListFlags
local FuzzKind, FuzzClassInfo, FuzzEnum, FuzzDescendants = FuzzKind, FuzzClassInfo, FuzzEnum, FuzzDescendants
local FuzzCanPlace, FuzzUInt64 = FuzzCanPlace, FuzzUInt64
local async, load, ipairs, next, concat = async, load, ipairs, next, table.concat
local MountFolder, MountPack, MountMemoryFS, IsMountedInMemory = MountFolder, MountPack, MountMemoryFS, IsMountedInMemory
local Unmount, UnmountNativeFS, GetAppCmdLine, TestAppCmdParam = Unmount, UnmountNativeFS, GetAppCmdLine, TestAppCmdParam
local SetHook, Step, AddBreakpoint, ClearBreakpoints = DebuggerSetHook, DebuggerStep, DebuggerAddBreakpoint, DebuggerClearBreakpoints
local BreakExecution, EnableHook, DebuggerIndex, DebuggerDone = DebuggerBreakExecution, DebuggerEnableHook, DebuggerIndex, DebuggerDone
local traceback, sfind = debug.traceback, string.find
local bad = false
local function check(b) if not b and not bad then bad = traceback("check failed", 2) end end

-- ---- classes ----
local classNames = { "CObject", "A", "B", "C", "D", "E", "F", "G" }
local members = { "scale_dev", "radius", "template_class", "entity", "ShadowBias", "orient_mode", "orient_mode_bias",
	"color_dev", "apply_surfaces_order", "distortion_scale", "EditorCanPlace" }
local defined, trueAncestors = {}, {}
local function className() return byte() % 8 == 0 and text() or classNames[byte() % #classNames + 1] end
local function defineClasses()
	g_Classes = byte() % 8 == 0 and value() or {}
	defined, trueAncestors = {}, {}
	for i = 1, byte() % #classNames + 1 do
		local n = classNames[i]
		local c = {}
		local parents, ancestors = {}, {}
		for j = 1, i - 1 do
			if byte() % 3 == 0 then
				parents[#parents + 1] = classNames[j]
				ancestors[classNames[j]] = true
				for a in next, trueAncestors[classNames[j]] do ancestors[a] = true end
			end
		end
		c.__parents = byte() % 16 == 0 and value() or parents
		c.__ancestors = byte() % 16 == 0 and value() or ancestors
		trueAncestors[n] = ancestors
		for _ = 1, byte() % 4 do c[members[byte() % #members + 1]] = value() end
		if byte() % 4 == 0 then c.EditorCanPlace = function(self) return value() end end
		defined[n] = c
		if byte() % 16 ~= 0 then _G[n] = c end
		if type(g_Classes) == "table" and byte() % 16 ~= 0 then g_Classes[n] = c end
	end
	local function flags()
		if byte() % 8 == 0 then return value() end
		local t = {}
		for _ = 1, byte() % 4 do t[className()] = byte() % 4 == 0 and value() or int() end
		return t
	end
	__enumflags, __classflags, __gameflags = flags(), flags(), flags()
	local shape = byte() % 4
	ClassDescendants = function(name)
		if shape == 0 then return value() end
		local t = {}
		for n in next, defined do if n ~= name then t[n] = true end end
		if shape == 1 then t[text()] = value() end
		return t
	end
	ClassDescendantsList = function(name)
		if shape == 0 then return value() end
		local t = {}
		for n in next, defined do if trueAncestors[n][name] then t[#t + 1] = n end end
		return t
	end
end
local function nameList()
	local parts = {}
	for _ = 1, byte() % 6 do parts[#parts + 1] = className() end
	local seps = { ",", ", ", " ,", ",,", " ", "" }
	return concat(parts, seps[byte() % #seps + 1])
end

local classCalls = {
	defineClasses,
	function() pcall(FuzzReload) end,
	function() -- a parsed list holds known classes only
		local ok, list, rejected = pcall(FuzzParseNames, nameList())
		if ok and list then
			for _, n in ipairs(list) do check(FuzzKind("class", n)) end
			check(type(rejected) == "string")
		end
		pcall(FuzzParseNames, value())
	end,
	function()
		local ok, list = pcall(FuzzByNames, byte() % 4 == 0 and value() or nameList())
		if ok and list then for _, n in ipairs(list) do check(FuzzKind("class", n)) end end
		pcall(FuzzListFlags, { className(), className() })
		pcall(FuzzDescendants, { className(), className() })
		pcall(FuzzEnum)
	end,
	function() -- a snapshot class is kind of each of its ancestors
		local n = className()
		for _, a in ipairs(FuzzKind("ancestors", n)) do check(FuzzKind("kind", n, a)) end
		pcall(FuzzKind, ({ "kind", "ancestor", "parents", "ancestors", "live", "number", "string", "int" })[byte() % 8 + 1],
			className(), byte() % 4 == 0 and value() or className())
	end,
	function() pcall(FuzzClassInfo, byte() % 4 == 0 and value() or className()) pcall(FuzzCanPlace, className()) end,
}

-- ---- asynchronous operations (run at once) ----
local entries = { "AsyncFileRead", "AsyncFileWrite", "AsyncFileOpen", "AsyncFileClose", "AsyncFileFlush",
	"AsyncStringToFile", "AsyncFileToString", "AsyncCopyFile", "AsyncMountPack", "AsyncUnmount", "AsyncListFiles",
	"AsyncCreatePath", "AsyncFileDelete", "AsyncFileRename", "AsyncCompress", "AsyncDecompress", "AsyncPack",
	"AsyncUnpack", "AsyncSetFileAttribute", "AsyncGetFileAttribute" }
local ops = {}
for i, e in ipairs(entries) do ops[i] = async[e] end
local openAsync, fileToString, stringToFile = async.AsyncFileOpen, async.AsyncFileToString, async.AsyncStringToFile
local compress, decompress = async.AsyncCompress, async.AsyncDecompress
local files = {}
makers[#makers + 1] = function() return files[byte() % 4 + 1] end
local formats = { "string", "lines", "hash", "pstr", "compress", "x" }
local asyncCalls = {
	function() -- any entry, any values
		local f = ops[byte() % #ops + 1]
		local a = args(byte() % 6)
		local r = pack(pcall(f, nil, unpack(a, 1, a.n)))
		for i = 2, r.n do keep(r[i]) end
	end,
	function() -- a file object to work on
		local r = pack(pcall(openAsync, nil, name(), ({ "r", "w", "a", "r+", "w+", text() })[byte() % 6 + 1], value()))
		if r[1] and r[2] == nil and r[3] then files[byte() % 4 + 1] = r[3] end
	end,
	function() -- what is written reads back the same
		local path, data = name(), byte() % 2 == 0 and text() or { text(), text() }
		local ok, err = pcall(stringToFile, nil, path, data)
		if ok and err == nil then
			local r = pack(pcall(fileToString, nil, path))
			local whole = type(data) == "table" and concat(data) or data
			check(r[1] and r[2] == nil and r[3] == whole)
		end
		pcall(fileToString, nil, path, int(), int(), formats[byte() % #formats + 1], value())
		pcall(stringToFile, nil, path, value(), int(), int(),
			({ "none", "zlib", "lz4", "lz4hc", "zstd", text() })[byte() % 6 + 1], int())
	end,
	function() -- compressed data decompresses to itself
		local data = text()
		local r = pack(pcall(compress, nil, data, ({ "lz4", "zstd", "zlib", "lz4hc", value() })[byte() % 5 + 1], int()))
		if r[1] and r[2] == nil and type(r[3]) == "string" then
			local d = pack(pcall(decompress, nil, r[3]))
			check(d[1] and d[2] == nil and d[3] == data)
		end
		pcall(decompress, nil, value(), value())
	end,
}

-- ---- mounts ----
local mountCalls = {
	function() -- an in-memory pack stays mounted until unmounted
		local n = byte() % 4 == 0 and text() or ("m" .. byte() % 4)
		local opts = ({ "in_mem create", "in_mem create scratch", "create in_multifs", "in_mem", "compress create in_mem",
			text() })[byte() % 6 + 1]
		local ok, r = pcall(MountPack, n, name(), opts, int())
		if ok and r == false and sfind(n, "^[^%z]") and sfind(opts, "in_mem", 1, true) then check(IsMountedInMemory(n)) end
		local ok2, u = pcall(Unmount, n)
		if ok2 and u == false then check(not IsMountedInMemory(n)) end
	end,
	function() pcall(MountFolder, value(), byte() % 2 == 0 and name() or value(), ({ "multifs", "nativefs", "", value() })[byte() % 4 + 1]) end,
	function() pcall(MountMemoryFS, value(), value()) pcall(IsMountedInMemory, value()) pcall(Unmount, value()) end,
	function() pcall(MountPack, value(), value(), value(), value()) pcall(UnmountNativeFS) end,
	function() pcall(GetAppCmdLine) pcall(TestAppCmdParam, value()) end,
}

-- ---- numeric texts ----
local function digits()
	local s = ""
	for _ = 1, byte() % 24 do s = s .. (byte() % 10) end
	return s
end
local numberCalls = {
	function() pcall(FuzzUInt64, ({ " ", "  +", "", "-", "\t" })[byte() % 5 + 1] .. digits() .. text()) end,
	function() pcall(FuzzUInt64, value()) end,
}

-- ---- the debugger ----
local subject = load([[
local function leaf(a, b)
	local c = a + b
	return c * 2
end
local function deep(n)
	if n <= 0 then return 0 end
	return 1 + deep(n - 1)
end
function FuzzSubject(n, d)
	local t = 0
	for i = 1, n do
		t = t + leaf(i, t % 7)
	end
	local co = coroutine.create(function(x) local y = coroutine.yield(x) return leaf(y, 1) end)
	coroutine.resume(co, t)
	coroutine.resume(co, 2)
	return t + deep(d)
end
]], "=fuzzsrc")
subject()
local FuzzSubject = FuzzSubject
local hits, ticks = 0, 0
local stepModes = { "step over", "step into", "step out", "STEP OVER", text() }
local onBreak = 0
hookBreakLuaDebugger = function()
	hits = hits + 1
	if hits > 200 then pcall(EnableHook, false) return end
	local k = onBreak
	if k == 1 then pcall(Step, stepModes[hits % #stepModes + 1])
	elseif k == 2 then pcall(ClearBreakpoints)
	elseif k == 3 then pcall(BreakExecution) end
end
hookTickLuaDebugger = function() ticks = ticks + 1 end
local function condition()
	local k = byte() % 6
	if k == 0 then return function() return true end end
	if k == 1 then return function() return raise() end end
	if k == 2 then return function() pcall(ClearBreakpoints) return true end end
	if k == 3 then
		local src = ({ "return t > 3", "return i == 2", "return c", "return nothing.here", "return a + b > 5" })[byte() % 5 + 1]
		return load(src, "=cond", "t", setmetatable({}, { __index = DebuggerIndex }))
	end
	return value()
end
local debugCalls = {
	function() pcall(SetHook, byte() % 4 == 0 and value() or nil) end,
	function()
		local src = ({ "fuzzsrc", "FUZZSRC", "=fuzzsrc", text() })[byte() % 4 + 1]
		if byte() % 2 == 0 then pcall(AddBreakpoint, src, byte() % 20) else pcall(AddBreakpoint, src, byte() % 20, condition()) end
		pcall(AddBreakpoint, value(), value(), value())
	end,
	function() pcall(Step, byte() % 2 == 0 and stepModes[byte() % #stepModes + 1] or value()) end,
	function() pcall(ClearBreakpoints) pcall(BreakExecution) end,
	function() pcall(EnableHook, byte() % 4 == 0 and value() or byte() % 2 == 0) end,
	function() onBreak = byte() % 4 pcall(FuzzSubject, byte() % 8, byte() % 2 == 0 and byte() % 8 or 260 + byte()) end,
	function() pcall(DebuggerIndex, value(), value()) pcall(DebuggerDone) end,
}

local groups = { classCalls, classCalls, asyncCalls, mountCalls, numberCalls, debugCalls, debugCalls }
defineClasses()
local n = 0
while not done() and n < 48 do
	n = n + 1
	local g = groups[byte() % #groups + 1]
	g[byte() % #g + 1]()
end
FuzzBad = bad
)lua";

// ---- native entries for the harness ----

Kesh::ClassList ListArg(lua_State* L, int nIndex)
{
    // Starts empty and stays so for anything but a table, so callers need no check of the argument
    // type.
    Kesh::ClassList list;
    if (lua_type(L, nIndex) != LUA_TTABLE)
        return list;
    // Looks at keys 1 to 16 and no further, which bounds the work whatever table the input builds.
    // A hole or a value of another type is skipped, not taken as the end: { "A", 5, "B" } gives A
    // and B.
    for (lua_Integer i = 1; i <= 16; ++i)
    {
        // The raw read keeps __index metamethods out. Testing for a real string matters because
        // lua_tostring would turn a number on the stack into a string and let it through as a
        // name.
        if (lua_rawgeti(L, nIndex, i) == LUA_TSTRING)
            list.push_back(StrID(lua_tostring(L, -1)));
        // lua_rawgeti pushes a value even for a missing key, so the pop belongs to each round and
        // not only to those that found a string.
        lua_pop(L, 1);
    }
    return list;
}

// Leaves exactly one new table on the stack, also for an empty list, so callers can count it as
// one result.
void PushList(lua_State* L, const Kesh::ClassList& list)
{
    lua_createtable(L, int(list.size()), 0);
    for (size_t i = 0; i < list.size(); ++i)
    {
        lua_pushstring(L, list[i].c_str());
        // The table lies at -2 because the string is on top of it; lua_rawseti pops the string.
        // The shift by one puts list[0] at key 1, where ipairs in the script starts.
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
}

// Gathers the ids in the order OnClass receives them. l_FuzzReload first collects and then
// queries, so no lookup runs inside the enumeration.
struct Collector : Kesh::IClassEnum
{
    Kesh::ClassList list;
    void OnClass(const StrID& id) override { list.push_back(id); }
};

// Right after a reload the snapshot holds what the class tables say.
int l_FuzzReload(lua_State*)
{
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    // Read only after the reload, and null is accepted: without a snapshot there is nothing to
    // compare.
    Kesh::CLuaStaticClassManager* p = Kesh::g_pStaticClassManager;
    if (!p)
        return 0;
    Collector c;
    p->EnumClasses(&c);
    for (const StrID& id : c.list)
    {
        Kesh::ClassList a, b;
        p->GetParents(id, a);
        // The snapshot fills a and the live manager fills b for the same id. The script may change
        // the class tables at any later time, so the two sides can be held to equality only here,
        // directly after the reload.
        Kesh::g_LuaClassManager.GetParents(id, b);
        if (a != b)
            std::abort();
        p->GetAncestors(id, a);
        Kesh::g_LuaClassManager.GetAncestors(id, b);
        if (a != b)
            std::abort();
    }
    return 0;
}

// Every name of the text goes to the list (a class) or to the rejected text, in order.
int l_FuzzParseNames(lua_State* L)
{
    // A number or a missing argument becomes a null pointer, so the parser is also called without
    // text. The script does this on purpose by passing arbitrary values.
    const char* sz = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
    std::string sRejected;
    Kesh::ClassList list;
    Kesh::ParseClassNameList(sz, sRejected, list);
    // The independent split below is compared only for texts with a comma; other texts still go
    // through the parser but have no expected result here.
    if (sz && std::strchr(sz, ','))
    {
        Kesh::ClassList expected;
        std::string sExpected;
        // Built from the C string, so it ends at the first zero byte, just as the text seen
        // through the pointer given to the parser does.
        const std::string s(sz);
        for (size_t i = 0; i < s.size();)
        {
            // The last name has no separator after it; the minimum turns npos into the end of the
            // text, and i = j + 1 then ends the loop.
            const size_t j = std::min(s.find_first_of(", ", i), s.size());
            // Neighbouring separators give empty pieces, which are dropped. With A and B as
            // classes, "A, X,,B" yields the pieces A, X and B, so the list is A, B and the
            // rejected text is "X".
            if (j > i)
            {
                const StrID id(s.substr(i, j - i).c_str());
                if (Kesh::IsClass(id))
                    expected.push_back(id);
                else
                    sExpected += (sExpected.empty() ? "" : ", ") + s.substr(i, j - i);
            }
            i = j + 1;
        }
        if (list != expected || sRejected != sExpected)
            std::abort();
    }
    PushList(L, list);
    // Pushed with its length as the second result; it is an empty string, not nil, when nothing
    // was rejected, and the script checks for a string.
    lua_pushlstring(L, sRejected.data(), sRejected.size());
    return 2;
}

int l_FuzzByNames(lua_State* L)
{
    Kesh::ClassList list;
    // Anything but a string is passed on as a null pointer, which makes the call without names
    // part of the test.
    Kesh::GetClassesByNames(lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr, list);
    PushList(L, list);
    return 1;
}

int l_FuzzListFlags(lua_State* L)
{
    // Both flag functions get the same list, which may be empty or hold names that are no classes.
    const Kesh::ClassList list = ListArg(L, 1);
    lua_pushinteger(L, Kesh::GetClassListFlags(list));
    lua_pushinteger(L, Kesh::GetClassListCommonFlags(list));
    return 2;
}

// FuzzKind(question, class, other): the snapshot's and the live manager's answers.
int l_FuzzKind(lua_State* L)
{
    const std::string sWhat = luaL_checkstring(L, 1);
    const StrID id(luaL_checkstring(L, 2));
    // Falls back to an empty string so that the StrID constructions and member lookups below never
    // get a null pointer when the third argument is missing or of another type.
    const char* szOther = lua_type(L, 3) == LUA_TSTRING ? lua_tostring(L, 3) : "";
    Kesh::CLuaClassManager& live = Kesh::g_LuaClassManager;
    // Each branch pushes exactly one value, which the single return at the end relies on. The
    // "ancestor" branch adds the two answers instead of joining them with ||, so the snapshot and
    // the live manager are both asked; lua_pushboolean makes any nonzero sum true. An unknown
    // question ends in the integer lookup.
    if (sWhat == "class")
        lua_pushboolean(L, Kesh::IsClass(id));
    else if (sWhat == "kind")
        lua_pushboolean(L, Kesh::IsKindOf(id, StrID(szOther)));
    else if (sWhat == "ancestor")
        lua_pushboolean(L, Kesh::HasAncestor(id, StrID(szOther)) + 2 * live.HasAncestor(id, StrID(szOther)));
    else if (sWhat == "parents" || sWhat == "ancestors")
    {
        // Stays empty without a snapshot, and a table is still pushed. The script passes the
        // "ancestors" answer straight to ipairs outside pcall, so nil here would end its run with
        // an error.
        Kesh::ClassList list;
        if (Kesh::CLuaStaticClassManager* p = Kesh::g_pStaticClassManager)
        {
            if (sWhat == "parents")
                p->GetParents(id, list);
            else
                p->GetAncestors(id, list);
        }
        PushList(L, list);
    }
    else if (sWhat == "live")
        lua_pushboolean(L, live.IsKindOf(id, StrID(szOther)) || live.IsKindOfAny(id, Kesh::ClassList{StrID(szOther)}));
    else if (sWhat == "number")
        lua_pushboolean(L, live.IsNumberMember(id, szOther) || live.IsFunctionMember(id, szOther));
    else if (sWhat == "string")
        lua_pushstring(L, live.GetStringMember(id, szOther, "default") ? "text" : "none");
    else
        lua_pushinteger(L, live.GetIntMember(id, szOther));
    return 1;
}

int l_FuzzClassInfo(lua_State* L)
{
    Kesh::ClassInfo* p = nullptr;
    // A nonzero return or a pointer left null both mean there is no class info; the script then
    // gets no results instead of four.
    if (Kesh::LuaGetClassInfo(L, p) || !p)
        return 0;
    lua_pushinteger(L, p->m_nEnumFlags);
    lua_pushinteger(L, p->m_nGameFlags);
    lua_pushinteger(L, p->m_nClassFlags);
    lua_pushstring(L, p->m_TemplateClass.c_str());
    return 4;
}

int l_FuzzEnum(lua_State* L)
{
    Collector c;
    // Goes through the free function, whereas l_FuzzReload asks the snapshot object directly.
    Kesh::EnumClasses(&c);
    PushList(L, c.list);
    return 1;
}

int l_FuzzDescendants(lua_State* L)
{
    Kesh::ClassList out;
    // The starting classes come through ListArg, so at most 16 of them are followed.
    Kesh::CollectClassDescendants(ListArg(L, 1), out);
    PushList(L, out);
    return 1;
}

int l_FuzzCanPlace(lua_State* L)
{
    // luaL_checkstring raises a Lua error for an argument that is neither string nor number; the
    // script calls this entry through pcall.
    lua_pushboolean(L, Kesh::EditorCanPlaceClass(StrID(luaL_checkstring(L, 1))));
    return 1;
}

// The value of a decimal text that holds only blanks, a '+' and digits, saturated at the
// largest value; false for any other text.
bool PlainDecimal(const char* sz, uint64_t& u)
{
    // These six characters are the white space of the C locale. They are listed instead of calling
    // isspace, whose answer depends on the locale.
    while (*sz == ' ' || *sz == '\t' || *sz == '\n' || *sz == '\v' || *sz == '\f' || *sz == '\r')
        ++sz;
    // One sign at most, and no blank after it: "  +7" is 7, while "++7", "+ 7" and "-7" fail the
    // digit test below.
    if (*sz == '+')
        ++sz;
    // At least one digit is required. On this path u is left untouched, so callers may use it only
    // after true.
    if (*sz < '0' || *sz > '9')
        return false;
    u = 0;
    // Stops at the first character that is no digit and ignores the rest, so "12abc" gives 12. The
    // script appends arbitrary text to its digits and depends on this.
    for (; *sz >= '0' && *sz <= '9'; ++sz)
    {
        const uint64_t d = uint64_t(*sz - '0');
        // Tests before multiplying, so the product can't wrap. With u = 1844674407370955161 the
        // digit 5 still fits and gives exactly UINT64_MAX, while 6 lowers the limit to
        // 1844674407370955160 and saturates. Once saturated, every further digit keeps the
        // maximum. The script's runs of up to 23 digits reach this case.
        u = u > (UINT64_MAX - d) / 10 ? UINT64_MAX : u * 10 + d;
    }
    return true;
}

int l_FuzzUInt64(lua_State* L)
{
    const uint64_t u = Kesh::LuaGetUInt64FromText(L, 1);
    uint64_t expected = 0;
    // Only strings that PlainDecimal can read have an expected value; a text such as "-5" is read
    // without a comparison. The type test comes first so that PlainDecimal never gets a null
    // pointer.
    if (lua_type(L, 1) == LUA_TSTRING && PlainDecimal(lua_tostring(L, 1), expected) && u != expected)
        std::abort();
    // Tables, booleans, nil and the like must read as 0. Numbers are left out of both comparisons.
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER && u != 0)
        std::abort();
    // The largest value has 20 digits, so 21 bytes with the final zero are enough.
    char sz[24];
    // Returned as text because a Lua integer is signed: values above 9223372036854775807 would
    // come out negative.
    std::snprintf(sz, sizeof sz, "%" PRIu64, u);
    lua_pushstring(L, sz);
    return 1;
}

// The debugger's hook on a thread, wrapped so the instruction budget keeps counting: call,
// return and line events go to the debugger; count events keep the budget and, every 150th,
// make the debugger's tick.
bool s_bDebuggerHook = false;
// Counts only while the debugger's hook is on. With one count event per 1000 instructions, a tick
// comes about every 150000 instructions.
long s_nCounts = 0;

void DebuggerAndBudget(lua_State* L, lua_Debug* ar)
{
    // Count events are handled apart and return early, so the debugger sees them as rare ticks
    // only, while the budget gets every one of them, debugger or not.
    if (ar->event == LUA_HOOKCOUNT)
    {
        // The order of the test matters: with the flag off, the counter is not advanced.
        if (s_bDebuggerHook && ++s_nCounts % 150 == 0)
            Kesh::DebuggerHook(L, ar);
        luafuzz::BudgetHook(L, ar);
        return;
    }
    if (s_bDebuggerHook)
        Kesh::DebuggerHook(L, ar);
}

// Calls the original global that Register stored as upvalue 1, with the wrapper's own arguments.
// Inserting the function at index 1 puts it below them, so the top less one is the argument count;
// afterwards the stack holds nothing but the results, and the top is their count.
int CallUpvalue(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

int l_DebuggerSetHook(lua_State* L)
{
    // The target is worked out before the call because CallUpvalue consumes the arguments.
    lua_State* pTarget = lua_gettop(L) == 1 ? lua_tothread(L, 1) : Kesh::g_pLuaState;
    const int n = CallUpvalue(L);
    // The swap happens only if the original really left the debugger's hook on that thread; a
    // refused call changes nothing.
    if (pTarget && lua_gethook(pTarget) == &Kesh::DebuggerHook)
    {
        s_bDebuggerHook = true;
        // A Lua thread has a single hook, so the debugger's would push out the budget's. The
        // combined function takes its place, and the count mask is added to call, return and line
        // events to keep the budget running.
        lua_sethook(pTarget, &DebuggerAndBudget, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT, 1000);
    }
    return n;
}

int l_DebuggerDone(lua_State* L)
{
    // The original runs first, while the flag is still set; only then is the forwarding turned
    // off.
    const int n = CallUpvalue(L);
    s_bDebuggerHook = false;
    // Puts the plain budget hook back on the main state, so the rest of the script stays under the
    // instruction limit.
    luafuzz::SetBudgetHook(Kesh::g_pLuaState);
    return n;
}

void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterAsyncOps(L);
    // Has to come before the loop below, which reads the debugger's globals in order to wrap them.
    Kesh::RegisterDebugger(L);
    Kesh::RegisterDebuggerTrace(L);
    // These statics outlive a single input, as the process runs many. Resetting them makes an
    // input behave the same whatever ran before it, which reproducing a failure needs.
    s_bDebuggerHook = false;
    s_nCounts = 0;
    for (auto [szName, pfn] : {std::pair{"DebuggerSetHook", &l_DebuggerSetHook}, std::pair{"DebuggerDone", &l_DebuggerDone}})
    {
        lua_getglobal(L, szName);
        // The closure takes the original function off the stack as its upvalue 1, the slot
        // CallUpvalue reads, and the wrapper then replaces the global under the same name.
        lua_pushcclosure(L, pfn, 1);
        lua_setglobal(L, szName);
    }
    const luaL_Reg funcs[] = {
        {"FuzzReload", &l_FuzzReload},       {"FuzzParseNames", &l_FuzzParseNames},
        {"FuzzByNames", &l_FuzzByNames},     {"FuzzListFlags", &l_FuzzListFlags},
        {"FuzzKind", &l_FuzzKind},           {"FuzzClassInfo", &l_FuzzClassInfo},
        {"FuzzEnum", &l_FuzzEnum},           {"FuzzDescendants", &l_FuzzDescendants},
        {"FuzzCanPlace", &l_FuzzCanPlace},   {"FuzzUInt64", &l_FuzzUInt64},
    };
    for (const luaL_Reg& r : funcs)
        lua_register(L, r.name, r.func);
    // Drops whatever the registration calls left on the stack.
    lua_settop(L, 0);
}

} // namespace

// libFuzzer calls this once, before the first input, so the silent output handler holds for the
// whole process.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of refused calls
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    // Everything the script does happens in here; native checks that fail abort before this
    // returns.
    luafuzz::Run(L, pData, nSize, 2000);
    lua_getglobal(L, "FuzzBad");
    // FuzzBad is false after a clean run and a traceback string after a failed check, and any
    // string counts as true.
    if (lua_toboolean(L, -1))
    {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        // libFuzzer takes the abort as a crash and saves the input, so the text has to be printed
        // before it.
        std::abort();
    }
    // Done while the Lua state is still open, ahead of luafuzz::Close.
    Kesh::ShutdownClasses();
    luafuzz::Close();
    return 0;
}
