// One large text built from many small appends (a word, an integer and a separator per step):
// with a pstr in the engine's script state, with table.concat in our VM, and with table.concat
// in stock Lua 5.3 (`lua5.3`, a child process timing itself). Every side times the same loop on
// the CPU clock of its thread (lua5.3: os.clock), collects outside the clock, and reports the
// length it built.
//
// Usage: bench_pstr_append [reps] (default 5; the best run of each side is kept).
#include "Kesh/app/appUtility.h"
#include "bench/common/benchEngine.h"
#include "lua/lua.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

constexpr int nSteps = 1000000;
const std::string sSteps = std::to_string(nSteps);

const std::string sPStr = "local p = pstr() for i = 1, " + sSteps + " do p:append('item', i, ';') end "
                          "return #p .. ' bytes'";
const std::string sConcat = "local t, n = {}, 0 for i = 1, " + sSteps +
                            " do t[n + 1] = 'item' t[n + 2] = i t[n + 3] = ';' n = n + 3 end "
                            "return #table.concat(t) .. ' bytes'";

Bench::Timing InEngine(const std::string& sScript)
{
    return Bench::RunInEngineState(sScript, [](lua_State*) { RegisterUtilityFunctions(); });
}

} // namespace

int main(int argc, char** argv)
{
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string sConcatScript = Bench::TimedScript("", sConcat, nReps);
    const Bench::Timing pstr = InEngine(Bench::TimedScript("", sPStr, nReps));
    const Bench::Timing ours = InEngine(sConcatScript);
    const Bench::Timing peer = Bench::RunLua53(sConcatScript);
    Bench::Header("1,000,000 appends of 'item', i, ';'", "CPU time of the running thread; lua5.3: os.clock");
    Bench::Row("pstr append", pstr, "table.concat, our VM", ours);
    Bench::Row("pstr append", pstr, "table.concat, lua5.3", peer);
    Bench::Row("table.concat, our VM", ours, "table.concat, lua5.3", peer);
    return Bench::Status();
}
