// Script object queries at scale, beside plain loops in stock Lua 5.3. 100,000 gliding objects
// in the engine's map, in one run:
//   - GetObjects with a class list, a game-flag mask and a script filter;
//   - GetVisualPos of every object while the glides run;
// and the same two jobs as plain loops over 100,000 tables ({class, flags, hp, start and target
// coordinates, start time, duration}) in `lua5.3` (a child process that times its own loops with
// os.clock, after building its tables). Prints the CPU-time ratios engine / lua5.3 at the end.
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaThreads.h"
#include "Kesh/vars/varCatalogue.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int nObjects = 100000;
const std::string sN = std::to_string(nObjects);

// The scene, identical in both: object i has class Unit when i % 3 ~= 0 (else Tree), the
// permanent flag when i % 4 == 0, hp = i % 100, a glide from (x, y, 0) to (x + 800, y + 400, 100)
// starting at 0 over 1000 + i % 1000 ms.
const std::string sEngineSetup = R"(
__enumflags.Unit, __enumflags.Tree = const.efUnit, const.efVisible
__classflags.Unit, __classflags.Tree = const.cfComponentEx, const.cfComponentEx
DefineClass("Unit", {"CObject"})
DefineClass("Tree", {"CObject"})
ReloadStaticClasses()
All = {}
for i = 1, )" + sN + R"( do
  local cls = i % 3 ~= 0 and "Unit" or "Tree"
  local x, y = (i * 7919) % 190000 + 1000, (i * 104729) % 190000 + 1000
  local o = PlaceObj(cls, x, y, 0)
  o.hp = i % 100
  if i % 4 == 0 then o:SetGameFlags(const.gofPermanent) end
  o:SetPos(point(x + 800, y + 400, 100), 1000 + i % 1000)
  All[i] = o
end
)";

const std::string sEngineQuery = R"(
local list = GetObjects{classes = {"Unit"}, game_flags_all = const.gofPermanent,
  filter = function(o) return o.hp > 50 end}
result = #list
)";

const std::string sEngineVisual = R"(
local sum = 0
for i = 1, #All do
  local x, y, z = All[i]:GetVisualPosXYZ()
  sum = sum + x + y + z
end
result = sum
)";

const std::string sPeer = R"(
local N, T = )" + sN + R"(, 500
local objs = {}
for i = 1, N do
  local x, y = (i * 7919) % 190000 + 1000, (i * 104729) % 190000 + 1000
  objs[i] = {class = i % 3 ~= 0 and "Unit" or "Tree", flags = i % 4 == 0 and 4 or 0, hp = i % 100,
    sx = x, sy = y, sz = 0, tx = x + 800, ty = y + 400, tz = 100, start = 0, d = 1000 + i % 1000}
end
local ancestors = {Unit = {Unit = true}, Tree = {Tree = true}}
local function query(classes, all, filter)
  local out = {}
  for i = 1, #objs do
    local o = objs[i]
    local kind = false
    for _, c in ipairs(classes) do kind = kind or ancestors[o.class][c] end
    if kind and o.flags & all == all and filter(o) then out[#out + 1] = o end
  end
  return out
end
local function visual(o, t)
  local e = t - o.start
  if e < 0 then e = 0 elseif e > o.d then e = o.d end
  local function at(a, b) local v = (b - a) * e / o.d return a + (v < 0 and -((-v) // 1) or v // 1) end
  return at(o.sx, o.tx), at(o.sy, o.ty), at(o.sz, o.tz)
end
local reps, t0 = 20, os.clock()
local n
for _ = 1, reps do n = #query({"Unit"}, 4, function(o) return o.hp > 50 end) end
local tq = (os.clock() - t0) / reps
t0 = os.clock()
local sum
for _ = 1, reps do
  sum = 0
  for i = 1, N do local x, y, z = visual(objs[i], T) sum = sum + x + y + z end
end
local tv = (os.clock() - t0) / reps
io.write(string.format("%.9f %.9f %d %d\n", tq, tv, n, sum // 1))
)";

std::string ReadFile(const char* szPath)
{
    std::string s;
    if (FILE* f = std::fopen(szPath, "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

lua_State* s_L = nullptr;
std::unique_ptr<Kesh::CMap> s_pMap;
long long s_nQueryResult = 0, s_nVisualResult = 0;

bool Setup()
{
    if (s_L)
        return true;
    Kesh::SetLuaHeapSize(512ull << 20);
    Kesh::g_pLuaState = s_L = Kesh::CreateLuaState();
    if (!s_L)
        return false;
    RegisterUtilityFunctions();
    // The engine table's function that turns the script classes into class records.
    lua_register(s_L, "ReloadStaticClasses", &Kesh::l_ReloadStaticClasses);
    Kesh::ObjectHandlePool::Create(nObjects + 20000, nObjects + 10000);
    Kesh::ObjectPool::Create(64 << 20);
    Kesh::Vars::config_MapSlotChunksMem.Set(64 << 10);
    Kesh::MapChunkPool::DestroyForTests();
    s_pMap = std::make_unique<Kesh::CMap>(Tamb::Point(204800, 204800, 0));
    Kesh::SetCurrentMapForTests(s_pMap.get());
    Kesh::g_GameTimeWheel.m_nTime = 0;
    // The sample content's class system.
    const std::string sClasses = ReadFile(KESH_SOURCE_DIR "/data/Lua/CommonLua/Core/classes.lua");
    if (luaL_dostring(s_L, (sClasses + sEngineSetup).c_str()) != LUA_OK) {
        std::fprintf(stderr, "setup: %s\n", lua_tostring(s_L, -1));
        return false;
    }
    // Half way through the shortest glide: every object interpolates.
    Kesh::g_GameTimeWheel.m_nTime = 500;
    return true;
}

void RunChunk(benchmark::State& state, const std::string& sCode, long long& nResult)
{
    if (!Setup()) {
        state.SkipWithError("the engine's scene could not be made");
        return;
    }
    if (luaL_loadbuffer(s_L, sCode.data(), sCode.size(), "=bench") != LUA_OK) {
        state.SkipWithError(lua_tostring(s_L, -1));
        return;
    }
    for (auto _ : state) {
        lua_pushvalue(s_L, -1);
        if (lua_pcall(s_L, 0, 0, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(s_L, -1));
            return;
        }
    }
    lua_pop(s_L, 1);
    lua_getglobal(s_L, "result");
    nResult = (long long)lua_tointegerx(s_L, -1, nullptr);
    lua_pop(s_L, 1);
}

void QueryInEngine(benchmark::State& state) { RunChunk(state, sEngineQuery, s_nQueryResult); }
void VisualPosInEngine(benchmark::State& state) { RunChunk(state, sEngineVisual, s_nVisualResult); }

// CPU time on both sides: the peer measures with os.clock, and the machine may be busy.
BENCHMARK(QueryInEngine)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(VisualPosInEngine)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class TimeReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred)
                m_Times[r.benchmark_name()] = r.GetAdjustedCPUTime() / 1000.0; // seconds
    }
    double Get(const char* szName) const
    {
        auto it = m_Times.find(szName);
        return it == m_Times.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_Times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double query = reporter.Get("QueryInEngine/min_time:2.000");
    const double visual = reporter.Get("VisualPosInEngine/min_time:2.000");

    // A name of its own: two runs at once must not share the script.
    char szPath[] = "/tmp/bench_object_queries_peer_XXXXXX.lua";
    const int fd = mkstemps(szPath, 4);
    if (fd < 0) {
        std::printf("no temporary file for the peer script\n");
        return 1;
    }
    const std::string sPath = szPath;
    if (FILE* f = fdopen(fd, "w")) {
        std::fputs(sPeer.c_str(), f);
        std::fclose(f);
    } else
        close(fd);
    double pq = 0, pv = 0;
    long long n = 0, sum = 0;
    if (FILE* p = popen(("lua5.3 " + sPath).c_str(), "r")) {
        if (std::fscanf(p, "%lf %lf %lld %lld", &pq, &pv, &n, &sum) != 4)
            pq = pv = 0;
        pclose(p);
    }
    std::remove(sPath.c_str());
    if (pq <= 0 || pv <= 0) {
        std::printf("lua5.3 did not run the plain loops\n");
        return 1;
    }
    std::printf("lua5.3 plain loops: query %.3f ms, visual positions %.3f ms\n", pq * 1000, pv * 1000);
    if (query <= 0 || visual <= 0) {
        std::printf("the engine's side did not run: no ratio\n");
        return 1;
    }
    if (n != s_nQueryResult || sum != s_nVisualResult) {
        std::printf("the engine and the plain loops disagree: %lld/%lld matches, %lld/%lld sums: no ratio\n",
                    s_nQueryResult, n, s_nVisualResult, sum);
        return 1;
    }
    std::printf("GetObjects (classes, flags, filter) / plain loop in lua5.3:   %.3f\n", query / pq);
    std::printf("GetVisualPos of gliding objects / plain loop in lua5.3:     %.3f\n", visual / pv);
    return 0;
}
