-- Engine variables as scripts see them: the readers of each type, the four functions and
-- their reports.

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

local function count(t)
	local n = 0
	for _ in pairs(t) do
		n = n + 1
	end
	return n
end

-- The integer reader (a script-owned variable, no callback).
local int_cases = {
	{ 7.9, 7 }, { -7.9, -8 }, { "0x10", 16 }, { "0XfF", 255 }, { "0xFFFFFFFF", -1 }, { "1e3", 1 },
	{ "12abc", 12 }, { "  -5", -5 }, { true, 1 }, { false, 0 }, { 2 ^ 32 + 5, 5 }, { 4294967301, 5 },
	{ -1, -1 }, { 1e309, 0 }, { -1e309, 0 }, { "0x", 0 },
}
for _, c in ipairs(int_cases) do
	assert(SetVar("const.", "ebtNull", 99) == true)
	assert(SetVar("const.", "ebtNull", c[1]) == true, tostring(c[1]))
	local v = GetVar("const.", "ebtNull")
	assert(v == c[2], tostring(c[1]) .. " gave " .. tostring(v))
end
assert(SetVar("const.", "ebtNull", 42) == true)
for _, bad in ipairs({ "abc", "", " ", {}, print }) do
	assert(select("#", SetVar("const.", "ebtNull", bad)) == 0)
	expect_reports({ "SetVar(VarID, Value): Invalid Value for VarID const.ebtNull" }, "int " .. tostring(bad))
end
assert(select("#", SetVar("const.", "ebtNull", nil)) == 0)
expect_reports({ "SetVar(VarID, Value): Invalid Value for VarID const.ebtNull" }, "int nil")
assert(GetVar("const.", "ebtNull") == 42)

-- The float reader: numbers lose their fraction, texts keep it; the value reads back as text.
local float_cases = {
	{ 0.75, "0.00000" }, { "0.75", "0.75000" }, { 2.7, "2.00000" }, { -0.5, "-1.00000" }, { 100, "100.00000" },
	{ "0.25", "0.25000" }, { " 3.5x", "3.50000" },
}
for _, c in ipairs(float_cases) do
	assert(SetVar("listener.", "Radius", c[1]) == true)
	local v = GetVar("listener.", "Radius")
	assert(type(v) == "string" and v == c[2], tostring(c[1]) .. " gave " .. tostring(v))
end
assert(SetVar("listener.", "Radius", 100) == true)
assert(GetVar("listener.", "Radius") + 1 == 101) -- numeric text in arithmetic
for _, bad in ipairs({ "abc", true, {} }) do
	assert(select("#", SetVar("listener.", "Radius", bad)) == 0)
	expect_reports({ "SetVar(VarID, Value): Invalid Value for VarID listener.Radius" }, "float " .. tostring(bad))
end
assert(GetVar("listener.", "Radius") == "100.00000")

-- The bool reader never refuses.
local bool_cases = {
	{ 0.5, false }, { -0.5, true }, { "false", true }, { {}, true }, { 0, false }, { 1, true },
	{ true, true }, { false, false }, { "", true },
}
for _, c in ipairs(bool_cases) do
	assert(SetVar("config.", "ShowRebuildBox", not c[2]) == true)
	assert(SetVar("config.", "ShowRebuildBox", c[1]) == true)
	assert(GetVar("config.", "ShowRebuildBox") == c[2], tostring(c[1]))
end
assert(SetVar("config.", "ShowRebuildBox", true) == true)
assert(SetVar("config.", "ShowRebuildBox", nil) == true)
assert(GetVar("config.", "ShowRebuildBox") == false)

-- The string reader: texts only, up to the first NUL.
assert(SetVar("listener.", "DebugType", "a\0b") == true)
assert(GetVar("listener.", "DebugType") == "a")
for _, bad in ipairs({ 5, 1.5, true, {}, pstr("x") }) do
	assert(select("#", SetVar("listener.", "DebugType", bad)) == 0)
	expect_reports({ "SetVar(VarID, Value): Invalid Value for VarID listener.DebugType" }, "str " .. tostring(bad))
end
assert(GetVar("listener.", "DebugType") == "a")
assert(SetVar("vell.", "EnableMSAA", "MSAA_4x") == true and GetVar("vell.", "EnableMSAA") == "MSAA_4x")
assert(SetVar("vell.", "EnableMSAA", "") == true)

-- SetVar takes exactly three arguments, prefix and id strings (no pstr, no number).
local invalid = "SetVar(string VarPrefix, string VarID, Value): Invalid parameters"
assert(select("#", SetVar("const.", "ebtNull")) == 0)
assert(select("#", SetVar(pstr("const."), "ebtNull", 1)) == 0)
assert(select("#", SetVar("const.", pstr("ebtNull"), 1)) == 0)
assert(select("#", SetVar("const.", 5, 1)) == 0)
assert(select("#", SetVar("const.", "ebtNull", 1, 2)) == 0)
expect_reports({ invalid, invalid, invalid, invalid, invalid }, "SetVar arguments")
assert(GetVar("const.", "ebtNull") == 42)
assert(select("#", SetVar("const.", "NoSuchVar", 1)) == 0)
expect_reports({ "SetVar(VarID, Value): Invalid VarID const.NoSuchVar" }, "SetVar unknown")
-- Names are exact and case-sensitive.
assert(select("#", SetVar("Config.", "RunUnfocused", 1)) == 0)
expect_reports({ "SetVar(VarID, Value): Invalid VarID Config.RunUnfocused" }, "SetVar case")

-- GetVar takes strings or pstrs.
assert(GetVar(pstr("config."), pstr("MemorySavegameSize")) == 100663296)
assert(GetVar("config.", "MemorySavegameSize") == 100663296)
assert(GetVar("", "config.RunUnfocused") == 0 and GetVar("config.RunUnfocused", "") == 0)
local r = table.pack(GetVar("config."))
assert(r.n == 1 and r[1] == nil)
r = table.pack(GetVar("config.", 5))
assert(r.n == 1 and r[1] == nil)
expect_reports({ "Kesh::l_GetVar: ", "Kesh::l_GetVar: " }, "GetVar arguments")
assert(select("#", GetVar("config.", "Nothing")) == 0)
expect_reports({ "GetVar(VarID): Invalid VarID" }, "GetVar unknown")

-- Names longer than 255 bytes, or holding a NUL, name no variable.
local long = string.rep("p", 300)
assert(select("#", SetVar(long, "RunUnfocused", 1)) == 0)
assert(select("#", SetVar("config.", long, 1)) == 0)
assert(select("#", GetVar(long, long)) == 0)
assert(select("#", GetVar("config.\0junk", "RunUnfocused")) == 0)
assert(select("#", Touch(long)) == 0)
local got = reports()
assert(#got == 5)
assert(got[1] == "SetVar(VarID, Value): Invalid VarID " .. string.rep("p", 255))
assert(got[2] == "SetVar(VarID, Value): Invalid VarID config." .. string.rep("p", 248))
assert(got[3] == "GetVar(VarID): Invalid VarID" and got[4] == got[3])
assert(got[5] == "Touch(VarID): Invalid VarID")
-- 255 bytes still fit: a prefix that long plus an empty id is looked up (and not found).
assert(select("#", GetVar(string.rep("q", 255), "")) == 0)
expect_reports({ "GetVar(VarID): Invalid VarID" }, "255 bytes")

-- Touch runs the callback without changing the value: the terrain chunk size asks for a reload.
assert(SetVar("vell.", "TR_ForceReload", 0) == true)
assert(Touch("vell.TR_ChunkSize") == true)
assert(GetVar("vell.", "TR_ChunkSize") == 512)
assert(GetVar("vell.", "TR_ForceReload") == 1)
assert(select("#", Touch()) == 0)
assert(select("#", Touch("vell.TR_ChunkSize", 1)) == 0)
assert(select("#", Touch(5)) == 0)
assert(select("#", Touch("TR_ChunkSize")) == 0)
expect_reports({
	"Touch(VarID): Invalid number of arguments (1 expected)",
	"Touch(VarID): Invalid number of arguments (1 expected)",
	"Touch(VarID): Invalid VarID",
	"Touch(VarID): Invalid VarID",
}, "Touch")

-- Naming a render target switches its display on.
assert(SetVar("vell.", "ShowRTEnable", 0) == true)
assert(SetVar("vell.", "ShowRT", "SceneColor") == true)
assert(GetVar("vell.", "ShowRTEnable") == 1)

-- EnumVars: keys without the prefix, values as GetVar gives them.
local editor = EnumVars("EditorState.")
assert(count(editor) == 29)
assert(editor.BrushDistortAmp == 10 and editor.ObjClassList == "" and editor.BrushStrengthMultiplier == "0.00000")
local listener = EnumVars("listener.")
assert(count(listener) == 17)
for k in pairs(listener) do
	assert(not k:find("listener.", 1, true), k)
end
assert(listener.UpdateTime == 20 and listener.Radius == "100.00000" and listener.DebugType == "a")
local all = EnumVars("")
assert(count(all) == 683)
assert(all["config.MemorySavegameSize"] == 100663296 and all["vell.ShadowCSMCascades"] == "1,1,1,1")
local config = EnumVars(pstr("config."))
assert(config.CrashFolder == "" and config.RunUnfocused == 0)
assert(count(EnumVars("no.such.family.")) == 0)
assert(count(EnumVars("config.\0")) == 0)
assert(count(EnumVars(pstr())) == 683)
assert(EnumVars() == nil and EnumVars(5) == nil and EnumVars("a", "b") == nil)
expect_reports({ "Kesh::l_EnumVars: ", "Kesh::l_EnumVars: ", "Kesh::l_EnumVars: " }, "EnumVars arguments")

-- A few defaults across the catalogue.
local defaults = {
	{ "config.", "HandlePoolSize", 501000 }, { "vell.", "BakedDecalDirtyMask", -134217729 },
	{ "const.", "XAxisColor", -4194304 }, { "vell.", "ProfilerHUDBackgroundColor", -2147483648 },
	{ "vell.", "RenderBandOutsidersMinZ", -12345 }, { "const.", "RenderGizmoScreenDist", "20.00000" },
	{ "vell.", "DTM_DecayFactor", "0.95000" }, { "vell.", "ShadowSDSMEnable", true },
	{ "config.", "CriticalErrorTitle", "Critical Error" }, { "vell.", "ProfilerHUDFont", "droid, 10, bold, aa" },
	{ "config.", "DirectXError", "Failed to initialize graphics subsystem.\nPlease install DirectX 9.0c from the game CD." },
	{ "", "CameraMAXCenterDist", "30.00000" }, { "editor.", "sBrushesIgnoreClasses", "" },
	{ "", "editor_sbStopAfterFirstPlaced", false }, { "vell.", "ParticleCollisionCacheEntries", 2048 },
	{ "vell.", "ParticlesImportantFromImportant", 12 }, { "Platform.", "developer", false },
	{ "config.", "OutputDebugString", true }, { "config.", "LuaErrorMessage", true },
	{ "config.", "AssertMessage", true }, { "config.", "CPUTaskThreads", 0 },
}
for _, d in ipairs(defaults) do
	local v = GetVar(d[1], d[2])
	assert(v == d[3], d[1] .. d[2] .. " is " .. tostring(v))
end

-- Leave the process-wide variables as they were for whatever runs next in this process.
assert(SetVar("const.", "ebtNull", 0) and SetVar("listener.", "DebugType", "") and SetVar("config.", "ShowRebuildBox", false))
assert(SetVar("vell.", "TR_ForceReload", 0) and SetVar("vell.", "ShowRT", "") and SetVar("vell.", "ShowRTEnable", 0))
