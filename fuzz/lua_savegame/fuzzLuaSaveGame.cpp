// Arbitrary bytes loaded as the script part of a save game through Kesh::LoadGameLuaState: any
// input either loads or fails with an error, never reads or writes outside what it owns, and
// leaves a heap that a full collection can walk. What loads is exercised: functions called,
// coroutines resumed and traced, tables walked, under an instruction budget.
//
// Every input gets a state of its own, so what one save does (replace globals, fill the heap)
// cannot change the next. The harness's own calls go through references taken before the
// load. The root file system is an empty mount table, standard input reads nothing, and the
// functions that would end the process, start others, wait, change the locale or make files
// outside the root raise an error instead.
//
// Seeds come from the saver: run with KESH_WRITE_SEEDS=<folder> once to write them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Kesh/app/appLuaState.h"
#include "Kesh/data/luaPersist.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsDispatch.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsPersist.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

const char s_szSetup[] = R"(
local pcall, type, next, rawget, pairs, ipairs, setmetatable = pcall, type, next, rawget, pairs, ipairs, setmetatable
local resume, traceback, getinfo, getlocal = coroutine.resume, debug.traceback, debug.getinfo, debug.getlocal
local sort, error = table.sort, error
-- No way out of the process, into other processes, its locale or folders outside the root.
local function refuse() error("not in the fuzz harness", 2) end
os.exit, os.execute, os.exec, os.sleep, os.setlocale, io.gettmpfilename = refuse, refuse, refuse, refuse, refuse, refuse
__error_table__ = {}
__empty_function__ = function() return "empty" end
local save, load = {}, {}
local function add(v, k) if save[v] == nil and load[k] == nil then save[v] = k load[k] = v end end
add(_G, "_G")
local names = {}
for name in pairs(_G) do if type(name) == "string" then names[#names + 1] = name end end
sort(names)
for _, name in ipairs(names) do
    local v = rawget(_G, name)
    if type(v) == "function" then add(v, name)
    elseif type(v) == "table" and v ~= _G then
        local keys = {}
        for k in pairs(v) do if type(k) == "string" then keys[#keys + 1] = k end end
        sort(keys)
        for _, k in ipairs(keys) do if type(v[k]) == "function" then add(v[k], name .. "." .. k) end end
    end
end
setmetatable(save, {__index = __indexSavePermanents})
setmetatable(load, {__index = __indexLoadPermanents})
load["class:UnpersistedMissingClass"] = {}
function GetLuaSaveGameData() return save, SAVE_ROOT end
function GetLuaLoadGamePermanents() return load end
local function exercise(v, depth, seen)
    if depth > 4 or seen[v] then return end
    seen[v] = true
    local t = type(v)
    if t == "function" then pcall(v, 1, "x")
    elseif t == "thread" then
        for i = 1, 3 do pcall(resume, v, i) end
        pcall(traceback, v)
        pcall(getinfo, v, 1, "nSlu")
        pcall(getlocal, v, 1, 1)
    elseif t == "table" then
        local n = 0
        for k, x in next, v do
            n = n + 1
            if n > 64 then break end
            exercise(k, depth + 1, seen)
            exercise(x, depth + 1, seen)
        end
        pcall(function() return #v end)
    end
end
function LuaLoadGameData(root) pcall(exercise, root, 0, {}) end

-- seed states
SEEDS = {
    function() return {1, -2, 300, 2^31, "text", true, false, {nested = {deeper = {}}}} end,
    function() local a, b = {}, {} a.self = a a.b = b b.a = a return {a, b, "s", "s"} end,
    function()
        local n = 0
        local fs = {}
        for i = 1, 3 do fs[i] = function(d) n = n + d return n, i end end
        return fs
    end,
    function()
        local co = coroutine.create(function(a)
            local x = a * 2
            local y = coroutine.yield(x)
            for i = 1, 3 do x = x + coroutine.yield(i) end
            return x + y
        end)
        coroutine.resume(co, 5)
        return {co, print}
    end,
    function()
        local co = coroutine.create(function()
            local ok, v = pcall(function() return coroutine.yield("p") end)
            local ok2, w = xpcall(function() return coroutine.yield("x") end, debug.traceback)
            return v, w
        end)
        coroutine.resume(co)
        local co2 = coroutine.create(function() return 1 end)
        local co3 = coroutine.create(function() error("dead") end)
        coroutine.resume(co3)
        return {co, co2, co3}
    end,
    function()
        local mt = {}
        mt.__persist = function(t) local v = t.v return function() return setmetatable({v = v}, mt) end end
        return {setmetatable({v = 1}, mt), setmetatable({}, {__persist = 3}), string.rep}
    end,
}
)";

// A state of its own for each input (and for the seed writer).
lua_State* OpenState()
{
    // A small pool (the global allocator takes what does not fit): making and releasing a big
    // one for every input would cost more than the input itself.
    Kesh::SetLuaHeapSize(2 << 20);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    lua_State* L = Kesh::g_pLuaState;
    if (!L)
        std::abort();
    Kesh::RegisterPersistFunctions(L);
    if (luaL_dostring(L, s_szSetup) != LUA_OK)
    {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_settop(L, 0);
    // a loaded coroutine or function cannot run for ever
    lua_sethook(
        L, [](lua_State* LL, lua_Debug*) { luaL_error(LL, "instruction budget"); }, LUA_MASKCOUNT, 100000);
    return L;
}

void WriteSeeds(const char* szDir)
{
    lua_State* L = OpenState();
    lua_getglobal(L, "SEEDS");
    const int n = int(lua_rawlen(L, -1));
    for (int i = 1; i <= n; i++)
    {
        lua_rawgeti(L, -1, i);
        lua_call(L, 0, 1);
        lua_setglobal(L, "SAVE_ROOT");
        Tamb::BlockPtr block;
        Tamb::CreateMemBlock(block, 4096);
        {
            Tamb::PersistStreamPtr s(new Tamb::CStreamPSWrite(block));
            if (const char* e = Kesh::SaveGameLuaState(s.Get()))
                std::fprintf(stderr, "seed %d: %s\n", i, e);
        }
        const std::string path = std::string(szDir) + "/seed" + std::to_string(i);
        if (FILE* f = std::fopen(path.c_str(), "wb"))
        {
            std::fwrite(block->GetData(), 1, size_t(block->GetSize()), f);
            std::fclose(f);
        }
        lua_getglobal(L, "SEEDS");
        lua_remove(L, -2);
    }
    Kesh::CloseLuaState();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    // The debugger's prompt and io's default input read nothing.
    if (!std::freopen("/dev/null", "r", stdin))
        std::abort();
    Tamb::DispatchFSPtr root;
    if (Tamb::CreateDispatchFS(root))
        std::abort();
    FS::SetRoot(Tamb::FileSystemPtr(root.Get()));
    if (const char* dir = std::getenv("KESH_WRITE_SEEDS"))
    {
        WriteSeeds(dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = OpenState();
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 4096);
    block->SetSize(size);
    if (size > 0)
        block->Write(0, data, size);
    {
        Tamb::PersistStreamPtr s(new Tamb::CStreamPSRead(block));
        Kesh::LoadGameLuaState(s.Get());
    }
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    Kesh::CloseLuaState();
    return 0;
}
