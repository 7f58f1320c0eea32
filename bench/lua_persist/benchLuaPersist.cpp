// Saving and loading script state with the state persister, beside its peers:
//  - a state of 1e6 table entries with strings, closures sharing upvalues and a suspended
//    coroutine, saved and loaded whole (bytes and MB/s);
//  - the 1e6-entry table alone through the persister and through the binary value serializer
//    (Serialize / Unserialize), compared per byte;
//  - 2,000 distinct functions through the persister and through stock Lua 5.3's string.dump and
//    load (`lua5.3`, a child process timing its own loops), like with like: functions with
//    their debug information (source, lines, local names) against string.dump(f), and the same
//    functions stripped of it against string.dump(f, true), both beside the state above;
//  - start-up: the sample pack's scripts (data/Lua) compiled from their text, as the engine
//    loads them at start-up and on a hot reload, against lua5.3's load of the same texts, in a
//    new state on both sides.
// Every side runs outside the clock what is not its work (building the state, collections) and
// is timed on the CPU clock of its thread (lua5.3: os.clock), best of several runs.
//
// Usage: bench_lua_persist [reps] [functions] (default 5; "functions" runs only the functions'
// rows, for a profiler).
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/data/luaPersist.h"
#include "Kesh/script/luaState.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "bench/common/benchLua.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int nFunctions = 2000;

const char s_szState[] = R"(
    local big = {}
    for i = 1, 500000 do big[i] = (i % 5 == 0) and ("s" .. (i % 4096)) or i * 7 end
    for i = 1, 500000 do big["k" .. i] = (i % 3 == 0) and {i, "v"} or i end
    BIG = big
    local shared = 0
    local fs = {}
    for i = 1, 1000 do fs[i] = function(d) shared = shared + d + i return shared end end
    local co = coroutine.create(function(a)
        local acc = {}
        for i = 1, 10 do acc[i] = coroutine.yield(i + a) end
        return acc
    end)
    coroutine.resume(co, 1)
    STATE = {big = big, fs = fs, co = co, text = string.rep("x", 100000)}
    SAVEP, LOADP = {[_G] = "_G", [tostring] = "tostring"}, {_G = _G, tostring = tostring}
    for k, v in pairs(coroutine) do SAVEP[v] = "co." .. k LOADP["co." .. k] = v end
)";

// Many distinct functions, as a state of loaded scripts holds them; the same text on both VMs.
std::string FunctionsSource()
{
    std::string src = "F = {}\n";
    for (int i = 1; i <= nFunctions; ++i)
        src += "F[" + std::to_string(i) + "] = function(a, b) local t = {a, b, " + std::to_string(i) +
               "} for j = 1, #t do a = a + (t[j] or 0) * j end if a > b then return a - b end return tostring(a) .. 'x" +
               std::to_string(i) + "' end\n";
    return src;
}

// A Lua string literal of any bytes.
std::string Quoted(const std::string& s)
{
    std::string q = "\"";
    for (const unsigned char c : s)
    {
        if (c == '"' || c == '\\')
            q += '\\', q += char(c);
        else if (c >= 32 && c < 127)
            q += char(c);
        else
        {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03d", int(c)); // three digits: a digit may follow
            q += esc;
        }
    }
    return q + "\"";
}

// The sample scripts as a script table TEXTS of {chunk name, text}, in name order.
std::string SampleScripts(int& nFiles)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(KESH_SAMPLE_LUA_DIR))
        if (e.is_regular_file() && e.path().extension() == ".lua")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string src = "local TEXTS = {\n";
    for (const fs::path& f : files)
    {
        std::ifstream in(f, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        src += "{" + Quoted("@" + fs::relative(f, KESH_SAMPLE_LUA_DIR).generic_string()) + ", " + Quoted(text.str()) + "},\n";
    }
    src += "}\n";
    nFiles = int(files.size());
    return src;
}

lua_State* L = nullptr;

bool Persist(const char* szRoot, Tamb::BlockPtr& out, std::string& err)
{
    Tamb::CreateMemBlock(out, 1 << 20);
    Tamb::PersistStreamPtr s(new Tamb::CStreamPSWrite(out));
    lua_settop(L, 0);
    lua_getglobal(L, "SAVEP");
    lua_getglobal(L, szRoot);
    const char* e = Kesh::PersistLuaState(L, s.Get());
    lua_settop(L, 0);
    if (e)
        err = e;
    return e == nullptr;
}

// Leaves [permanents, value] on the stack.
bool Unpersist(const Tamb::BlockPtr& block, std::string& err)
{
    Tamb::PersistStreamPtr s(new Tamb::CStreamPSRead(block));
    lua_settop(L, 0);
    lua_getglobal(L, "LOADP");
    const char* e = Kesh::UnpersistLuaState(L, s.Get());
    if (e)
        err = e;
    return e == nullptr;
}

void Collect()
{
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
}

std::string Bytes(double n) { return std::to_string(uint64_t(n)) + " bytes"; }

// Saves and loads one global through the persister.
void SaveLoad(int nReps, const char* szRoot, Bench::Timing& save, Bench::Timing& load, const std::string& sItems)
{
    Tamb::BlockPtr block;
    std::string err;
    save.seconds = Bench::Best(nReps, Bench::ThreadCpu, [&] { Persist(szRoot, block, err); }, Collect);
    if (err.empty())
        load.seconds = Bench::Best(nReps, Bench::ThreadCpu, [&] { Unpersist(block, err); }, Collect);
    save.error = load.error = err;
    save.work = load.work = Bytes(double(block ? block->GetSize() : 0)) + sItems;
}

// A script chunk run in the engine's state: seconds and the bytes it reports in BYTES.
Bench::Timing RunChunk(int nReps, const char* szCode)
{
    Bench::Timing t;
    if (luaL_loadstring(L, szCode) != LUA_OK)
    {
        t.error = lua_tostring(L, -1);
        return t;
    }
    const int fn = lua_gettop(L);
    t.seconds = Bench::Best(nReps, Bench::ThreadCpu, [&] {
        lua_pushvalue(L, fn);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK)
            t.error = lua_tostring(L, -1);
    }, [&] {
        lua_settop(L, fn);
        lua_gc(L, LUA_GCCOLLECT, 0);
    });
    lua_getglobal(L, "BYTES");
    t.work = Bytes(lua_tonumberx(L, -1, nullptr));
    lua_settop(L, 0);
    return t;
}

void PerByte(const char* szWhat, const Bench::Timing& a, double nA, const Bench::Timing& b, double nB)
{
    if (a.Ok() && b.Ok() && nA > 0 && nB > 0)
        std::printf("%-56s %.3f\n", szWhat, (a.seconds / nA) / (b.seconds / nB));
}

double BytesOf(const Bench::Timing& t) { return std::strtod(t.work.c_str(), nullptr); }

} // namespace

int main(int argc, char** argv)
{
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool bFunctionsOnly = argc > 2 && std::string(argv[2]) == "functions";
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    RegisterUtilityFunctions();
    L = Kesh::g_pLuaState;

    // Start-up first, while the state is new.
    {
        int nFiles = 0;
        const std::string sSetup = SampleScripts(nFiles);
        // Ten rounds of every file a run: one round is too short for the clocks.
        const std::string sBody = "local n, bytes = 0, 0 for r = 1, 10 do for i = 1, #TEXTS do "
                                  "if load(TEXTS[i][2], TEXTS[i][1], 't') then n = n + 1 end bytes = bytes + #TEXTS[i][2] "
                                  "end end return bytes .. ' bytes, ' .. n .. ' chunks'";
        const std::string sScript = Bench::TimedScript(sSetup, sBody, nReps);
        const std::string sHeader = "start-up: the sample pack's " + std::to_string(nFiles) +
                                    " scripts compiled from text, 10 rounds";
        Bench::Header(sHeader.c_str(), "CPU time of the running thread; lua5.3: os.clock");
        Bench::Row("start-up, sample scripts", Bench::RunOurs(L, sScript), "load", Bench::RunLua53(sScript));
    }
    const std::string sFunctions = FunctionsSource();
    // The functions' chunk is named as lua5.3's is (its script file), not by its text.
    if (luaL_dostring(L, s_szState) != LUA_OK ||
        luaL_loadbuffer(L, sFunctions.data(), sFunctions.size(), "=funcs") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
    {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 1;
    }
    // The stripped copies: the persister's load drops debug information.
    {
        lua_getglobal(L, "F");
        lua_setglobal(L, "FUNCS");
        Tamb::BlockPtr block;
        std::string err;
        if (!Persist("FUNCS", block, err) || !Unpersist(block, err))
        {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 1;
        }
        lua_setglobal(L, "FUNCS_STRIPPED");
        Collect();
    }

    if (!bFunctionsOnly)
    {
        Bench::Header("state persister, whole state and one big table", "CPU time of the running thread");
        Bench::Timing saveState, loadState, saveBig, loadBig;
        SaveLoad(nReps, "STATE", saveState, loadState, "");
        SaveLoad(nReps, "BIG", saveBig, loadBig, "");
        std::printf("%-36s %9.3f ms  %s, %.1f MB/s\n", "persist STATE", saveState.seconds * 1e3, saveState.work.c_str(),
                    BytesOf(saveState) / saveState.seconds / 1e6);
        std::printf("%-36s %9.3f ms  %s, %.1f MB/s\n", "unpersist STATE", loadState.seconds * 1e3, loadState.work.c_str(),
                    BytesOf(loadState) / loadState.seconds / 1e6);
        const Bench::Timing serSave = RunChunk(nReps, "SER = Serialize(BIG) BYTES = #SER");
        const Bench::Timing serLoad = RunChunk(nReps, "BYTES = #SER local t = Unserialize(SER)");
        // The formats differ: the bytes of each side are its own.
        Bench::Row("persist BIG / Serialize", saveBig, "Serialize", serSave, false);
        Bench::Row("unpersist BIG / Unserialize", loadBig, "Unserialize", serLoad, false);
        PerByte("persister save / serializer save, time per byte:", saveBig, BytesOf(saveBig), serSave, BytesOf(serSave));
        PerByte("persister load / serializer load, time per byte:", loadBig, BytesOf(loadBig), serLoad, BytesOf(serLoad));
    }

    // lua5.3: the same functions, dumped and loaded back; the work is the bytes and the count.
    const std::string sItems = ", " + std::to_string(nFunctions) + " functions";
    // Both sides dump and load beside the same state (the string table, the heap): its
    // 1e6-entry table makes every load's string look-ups and allocations dearer than in an
    // empty VM.
    const std::string sDumpSetup = std::string(s_szState) + sFunctions + "local strip = ... == 'strip'\n";
    const std::string sDumpBody = "local bytes = 0 for i = 1, #F do bytes = bytes + #string.dump(F[i], strip) end "
                                  "return bytes .. ' bytes, ' .. #F .. ' functions'";
    const std::string sLoadSetup = sDumpSetup + "local dumps, bytes = {}, 0 for i = 1, #F do dumps[i] = "
                                                "string.dump(F[i], strip) bytes = bytes + #dumps[i] end\n";
    const std::string sLoadBody = "local n = 0 for i = 1, #dumps do if load(dumps[i], nil, 'b') then n = n + 1 end end "
                                  "return bytes .. ' bytes, ' .. n .. ' functions'";
    Bench::Header("2,000 functions, state persister / lua5.3 string.dump and load", "CPU time of the running thread; lua5.3: os.clock");
    for (const bool bStrip : {false, true})
    {
        Bench::Timing save, load;
        SaveLoad(nReps, bStrip ? "FUNCS_STRIPPED" : "FUNCS", save, load, sItems);
        const std::vector<std::string> args{bStrip ? "strip" : "full"};
        const Bench::Timing dump = Bench::RunLua53(Bench::TimedScript(sDumpSetup, sDumpBody, nReps), args);
        const Bench::Timing undump = Bench::RunLua53(Bench::TimedScript(sLoadSetup, sLoadBody, nReps), args);
        Bench::Row(bStrip ? "save, stripped" : "save, with debug information", save, "string.dump", dump, false);
        Bench::Row(bStrip ? "load, stripped" : "load, with debug information", load, "load", undump, false);
        PerByte(bStrip ? "  save per byte, stripped:" : "  save per byte, with debug information:", save, BytesOf(save),
                dump, BytesOf(dump));
        PerByte(bStrip ? "  load per byte, stripped:" : "  load per byte, with debug information:", load, BytesOf(load),
                undump, BytesOf(undump));
    }
    Kesh::CloseLuaState();
    return Bench::Status();
}
