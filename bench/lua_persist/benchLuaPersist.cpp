// Saving and loading script state with the state persister, beside its peers:
//  - a state of 1e6 table entries with strings, closures sharing upvalues and a suspended
//    coroutine, saved and loaded whole (bytes and MB/s);
//  - the 1e6-entry table alone through the persister and through the binary value serializer
//    (Serialize / Unserialize, when the engine registers them), compared per byte;
//  - a state of many functions through the persister and through stock Lua 5.3's string.dump
//    and load (`lua5.3` run as a child process that times its own loop).
// Prints the ratios at the end.
#include "Kesh/data/luaPersist.h"
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaUtility.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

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
    -- many distinct functions, as a state of loaded scripts holds them
    local src = {}
    for i = 1, 2000 do
        src[#src + 1] = "F[" .. i .. "] = function(a, b) local t = {a, b, " .. i ..
            "} for j = 1, #t do a = a + (t[j] or 0) * j end if a > b then return a - b end return tostring(a) .. 'x" .. i .. "' end"
    end
    FUNCS_SRC = table.concat(src, "\n")
    F = {}
    load(FUNCS_SRC, "=funcs")()
    FUNCS = F
    SAVEP, LOADP = {[_G] = "_G", [tostring] = "tostring"}, {_G = _G, tostring = tostring}
    for k, v in pairs(coroutine) do SAVEP[v] = "co." .. k LOADP["co." .. k] = v end
)";

lua_State* State()
{
    static lua_State* s_L = [] {
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        RegisterUtilityFunctions();
        lua_State* L = Kesh::g_pLuaState;
        if (luaL_dostring(L, s_szState) != LUA_OK)
        {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
        lua_settop(L, 0);
        return L;
    }();
    return s_L;
}

std::map<std::string, Tamb::BlockPtr> s_Saved;

bool SaveOnce(lua_State* L, const char* szRoot, Tamb::BlockPtr& out, std::string& err)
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

void Save(benchmark::State& state, const char* szRoot)
{
    lua_State* L = State();
    Tamb::BlockPtr block;
    std::string err;
    for (auto _ : state)
    {
        if (!SaveOnce(L, szRoot, block, err))
        {
            state.SkipWithError(err.c_str());
            return;
        }
        state.PauseTiming();
        lua_gc(L, LUA_GCCOLLECT, 0);
        state.ResumeTiming();
    }
    s_Saved[szRoot] = block;
    state.counters["bytes"] = double(block->GetSize());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block->GetSize()));
}

void Load(benchmark::State& state, const char* szRoot)
{
    lua_State* L = State();
    Tamb::BlockPtr block = s_Saved[szRoot];
    std::string err;
    if (!block && !SaveOnce(L, szRoot, block, err))
    {
        state.SkipWithError(err.c_str());
        return;
    }
    for (auto _ : state)
    {
        Tamb::PersistStreamPtr s(new Tamb::CStreamPSRead(block));
        lua_settop(L, 0);
        lua_getglobal(L, "LOADP");
        const char* e = Kesh::UnpersistLuaState(L, s.Get());
        if (e)
        {
            state.SkipWithError(e);
            return;
        }
        state.PauseTiming();
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
        state.ResumeTiming();
    }
    state.counters["bytes"] = double(block->GetSize());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block->GetSize()));
}

// Runs a chunk that sets BYTES; the chunk is compiled outside the clock.
void RunTimed(benchmark::State& state, const char* szCode)
{
    lua_State* L = State();
    lua_getglobal(L, "Serialize");
    const bool have = lua_isfunction(L, -1);
    lua_pop(L, 1);
    if (!have)
    {
        state.SkipWithError("the serializer is not registered in this build");
        return;
    }
    if (luaL_loadstring(L, szCode) != LUA_OK)
    {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    for (auto _ : state)
    {
        lua_pushvalue(L, -1);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK)
        {
            state.SkipWithError(lua_tostring(L, -1));
            return;
        }
        state.PauseTiming();
        lua_gc(L, LUA_GCCOLLECT, 0);
        state.ResumeTiming();
    }
    lua_getglobal(L, "BYTES");
    const double bytes = lua_tonumber(L, -1);
    lua_settop(L, 0);
    state.counters["bytes"] = bytes;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void PersistSaveState(benchmark::State& s) { Save(s, "STATE"); }
void PersistLoadState(benchmark::State& s) { Load(s, "STATE"); }
void PersistSaveTable(benchmark::State& s) { Save(s, "BIG"); }
void PersistLoadTable(benchmark::State& s) { Load(s, "BIG"); }
void SerializerSaveTable(benchmark::State& s) { RunTimed(s, "SER = Serialize(BIG) BYTES = #SER"); }
void SerializerLoadTable(benchmark::State& s)
{
    RunTimed(s, "if not SER then SER = Serialize(BIG) end BYTES = #SER local t = Unserialize(SER)");
}
void PersistSaveFunctions(benchmark::State& s) { Save(s, "FUNCS"); }
void PersistLoadFunctions(benchmark::State& s) { Load(s, "FUNCS"); }

// Stock Lua 5.3: the same functions, dumped and loaded back in a timed loop of its own.
double s_PeerDump = 0, s_PeerLoad = 0, s_PeerBytes = 0;
void Lua53DumpLoadFunctions(benchmark::State& state)
{
    lua_State* L = State();
    lua_getglobal(L, "FUNCS_SRC");
    const std::string src = lua_tostring(L, -1);
    lua_settop(L, 0);
    const std::string path = "/tmp/kesh_bench_funcs.lua";
    if (FILE* f = std::fopen(path.c_str(), "wb"))
    {
        const std::string script = "F = {}\n" + src + R"(
local n = tonumber(arg[1])
local t0 = os.clock() local dumps, bytes
for r = 1, n do dumps, bytes = {}, 0 for i = 1, #F do local d = string.dump(F[i]) dumps[i] = d bytes = bytes + #d end end
local t1 = os.clock()
for r = 1, n do for i = 1, #dumps do load(dumps[i], nil, "b") end end
local t2 = os.clock()
print(string.format("%.9f %.9f %d", (t1 - t0) / n, (t2 - t1) / n, bytes))
)";
        std::fwrite(script.data(), 1, script.size(), f);
        std::fclose(f);
    }
    for (auto _ : state)
    {
        FILE* p = popen(("lua5.3 " + path + " 20").c_str(), "r");
        if (!p)
        {
            state.SkipWithError("lua5.3 not found");
            return;
        }
        if (std::fscanf(p, "%lf %lf %lf", &s_PeerDump, &s_PeerLoad, &s_PeerBytes) != 3)
            state.SkipWithError("lua5.3 failed");
        pclose(p);
    }
    state.counters["dump_s"] = s_PeerDump;
    state.counters["load_s"] = s_PeerLoad;
    state.counters["bytes"] = s_PeerBytes;
}

BENCHMARK(PersistSaveState)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PersistLoadState)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PersistSaveTable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PersistLoadTable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(SerializerSaveTable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(SerializerLoadTable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PersistSaveFunctions)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PersistLoadFunctions)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Lua53DumpLoadFunctions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps each benchmark's time per iteration and bytes for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
        {
            if (r.error_occurred)
                continue;
            std::string name = r.benchmark_name();
            name = name.substr(0, name.find('/'));
            m_Times[name] = r.GetAdjustedRealTime() / 1e3; // seconds
            auto it = r.counters.find("bytes");
            if (it != r.counters.end())
                m_Bytes[name] = it->second.value;
        }
    }
    // seconds per byte
    double PerByte(const char* szName) const
    {
        auto t = m_Times.find(szName);
        auto b = m_Bytes.find(szName);
        return t == m_Times.end() || b == m_Bytes.end() || b->second <= 0 ? 0.0 : t->second / b->second;
    }
    double Time(const char* szName) const
    {
        auto t = m_Times.find(szName);
        return t == m_Times.end() ? 0.0 : t->second;
    }

private:
    std::map<std::string, double> m_Times, m_Bytes;
};

void Ratio(const char* szWhat, double a, double b)
{
    if (a > 0 && b > 0)
        std::printf("%-58s %.3f\n", szWhat, a / b);
    else
        std::printf("%-58s n/a\n", szWhat);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    Ratio("persister save / serializer save, time per byte:", r.PerByte("PersistSaveTable"), r.PerByte("SerializerSaveTable"));
    Ratio("persister load / serializer load, time per byte:", r.PerByte("PersistLoadTable"), r.PerByte("SerializerLoadTable"));
    const double peerBytes = s_PeerBytes;
    if (peerBytes > 0)
    {
        Ratio("persister save / lua5.3 string.dump, time per byte:", r.PerByte("PersistSaveFunctions"), s_PeerDump / peerBytes);
        Ratio("persister load / lua5.3 load, time per byte:", r.PerByte("PersistLoadFunctions"), s_PeerLoad / peerBytes);
        Ratio("persister save / lua5.3 string.dump, whole state:", r.Time("PersistSaveFunctions"), s_PeerDump);
        Ratio("persister load / lua5.3 load, whole state:", r.Time("PersistLoadFunctions"), s_PeerLoad);
    }
    return 0;
}
