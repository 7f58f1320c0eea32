// One point workload (construction, +, -, *, Dist, Len, ==) three ways, side by side: points as
// "Kesh.Point" values in the engine's script state, the same arithmetic on plain tables
// {x=, y=, z=} in the same state of our VM, and the plain tables in stock Lua 5.3 (`lua5.3`, a
// child process timing itself). Every side times the same loop on the CPU clock of its thread
// (lua5.3: os.clock) and reports the sum it computed, which must agree.
//
// Usage: bench_point_workload [reps] (default 5; the best run of each side is kept).
#include "Kesh/app/appUtility.h"
#include "bench/common/benchEngine.h"
#include "lua/lua.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

constexpr int nRounds = 1000000;

const std::string sN = std::to_string(nRounds);

const std::string sPointsSetup = "local point = point\n"
                                 "local a, b = point(10, 20, 30), point(3, 4, 5)\n";
const std::string sPoints = "local n = 0\n"
                            "for i = 1, " + sN + " do\n"
                            "  local k = i % 1000\n"
                            "  local p = point(k, k + 1, k + 2)\n"
                            "  local q = (p + a - b) * 2\n"
                            "  n = n + q:Dist(a) + p:Len()\n"
                            "  if q == p then n = n + 1 end\n"
                            "end\n"
                            "return string.format('%.0f', n)\n";

const std::string sTablesSetup = "local function P(x, y, z) return { x = x, y = y, z = z } end\n"
                                 "local function add(p, q) return P(p.x + q.x, p.y + q.y, p.z + q.z) end\n"
                                 "local function sub(p, q) return P(p.x - q.x, p.y - q.y, p.z - q.z) end\n"
                                 "local function mul(p, k) return P(p.x * k, p.y * k, p.z * k) end\n"
                                 "local function len(p) return (p.x * p.x + p.y * p.y + p.z * p.z) ^ 0.5 // 1 end\n"
                                 "local function dist(p, q) return len(sub(p, q)) end\n"
                                 "local function eq(p, q) return p.x == q.x and p.y == q.y and p.z == q.z end\n"
                                 "local a, b = P(10, 20, 30), P(3, 4, 5)\n";
const std::string sTables = "local n = 0\n"
                            "for i = 1, " + sN + " do\n"
                            "  local k = i % 1000\n"
                            "  local p = P(k, k + 1, k + 2)\n"
                            "  local q = mul(sub(add(p, a), b), 2)\n"
                            "  n = n + dist(q, a) + len(p)\n"
                            "  if eq(q, p) then n = n + 1 end\n"
                            "end\n"
                            "return string.format('%.0f', n)\n";

Bench::Timing InEngine(const std::string& sScript)
{
    return Bench::RunInEngineState(sScript, [](lua_State*) { RegisterUtilityFunctions(); });
}

} // namespace

int main(int argc, char** argv)
{
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string sTablesScript = Bench::TimedScript(sTablesSetup, sTables, nReps);
    const Bench::Timing points = InEngine(Bench::TimedScript(sPointsSetup, sPoints, nReps));
    const Bench::Timing ours = InEngine(sTablesScript);
    const Bench::Timing peer = Bench::RunLua53(sTablesScript);
    Bench::Header("1,000,000 rounds of point arithmetic; work = the sum computed",
                  "CPU time of the running thread; lua5.3: os.clock");
    Bench::Row("engine points", points, "tables in our VM", ours);
    Bench::Row("engine points", points, "tables in lua5.3", peer);
    Bench::Row("tables in our VM", ours, "tables in lua5.3", peer);
    return Bench::Status();
}
