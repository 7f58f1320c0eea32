// A script loop calling a registered native function (two integer reads, one push) in the
// engine's script state, beside stock Lua 5.3 (`lua5.3`, a child process timing itself)
// calling string.len as often, and our VM calling string.len too. Every side times the same
// loop on the CPU clock of its thread (lua5.3: os.clock) and reports the calls and the sum of
// their results. The ratio of like work is the second row (string.len on both VMs). The first
// row is not like work and says so: stock Lua cannot call a function registered through the
// engine (nor a C module of ours: no Lua 5.3 headers here), so its own one-argument C function
// stands in as a scale.
//
// The third row calls a function under the engine table's rule (exact count, three number
// reads, one push; every 1000th call fails its number check, reported to a disabled log) beside
// lua5.3 calling math.max(a, b, c) as often: like work, the same sums.
//
// Usage: bench_native_calls [reps] (default 5; the best run of each side is kept).
#include "Kesh/api/apiRule.h"
#include "Kesh/script/luaArgs.h"
#include "Tamb/base/crDebug.h"
#include "Kesh/script/luaRegister.h"
#include "bench/common/benchEngine.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

constexpr int nCalls = 10000000;

int l_Add(lua_State* L)
{
    int32_t a, b;
    if (Kesh::LuaGetInt(L, 1, a) || Kesh::LuaGetInt(L, 2, b))
        return 0;
    return Kesh::LuaPush(L, a + b);
}

// Max3(a, b, c) under the rule: the engine table's functions read their arguments this way.
int l_Max3(lua_State* L)
{
    Kesh::LuaApiCall c(L, "Kesh::l_Max3");
    int32_t a = 0, b = 0, d = 0;
    if (!c.Exactly(3) || !c.Int(1, a) || !c.Int(2, b) || !c.Int(3, d))
        return c.Fail();
    return Kesh::LuaPush(L, std::max(a, std::max(b, d)));
}

const std::string sCalls = std::to_string(nCalls);
const std::string sNative = "local Add, r = Add, 0 for i = 1, " + sCalls + " do r = r + Add(i, 7) end "
                            "return '" + sCalls + " calls, sum ' .. r";
const std::string sLen = "local len, s, r = string.len, 'abc', 0 for i = 1, " + sCalls + " do r = r + len(s) end "
                         "return '" + sCalls + " calls, sum ' .. r";

// The same loop for both: the failed calls' results are not added.
std::string MaxLoop(const char* szMax, const char* szFailedCall)
{
    return std::string("local max, r = ") + szMax + ", 0 for i = 1, " + sCalls + " do if i % 1000 == 0 then " +
           szFailedCall + " else r = r + max(i, 7, i % 13) end end return '" + sCalls + " calls, sum ' .. r";
}

void RegisterAdd(lua_State* L)
{
    static const luaL_Reg s_Funcs[] = {{"Add", &l_Add}, {"Max3", &l_Max3}, {nullptr, nullptr}};
    Kesh::LuaRegisterFunctions(L, "", s_Funcs);
}

void RegisterMax3QuietLog(lua_State* L)
{
    RegisterAdd(L);
    g_LogDebug.m_bEnabled = false;
}

} // namespace

int main(int argc, char** argv)
{
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string sLenScript = Bench::TimedScript("", sLen, nReps);
    const Bench::Timing native = Bench::RunInEngineState(Bench::TimedScript("", sNative, nReps), RegisterAdd);
    const Bench::Timing ours = Bench::RunInEngineState(sLenScript, RegisterAdd);
    const Bench::Timing peer = Bench::RunLua53(sLenScript);
    Bench::Header("10,000,000 calls from a script loop", "CPU time of the running thread; lua5.3: os.clock");
    // The sums differ by design: Add(i, 7) against string.len.
    Bench::Row("registered native call", native, "lua5.3 string.len", peer, false);
    Bench::Row("our string.len", ours, "lua5.3 string.len", peer);
    // math.max with a string raises in stock Lua: its failed calls go through pcall there.
    const Bench::Timing rule =
        Bench::RunInEngineState(Bench::TimedScript("", MaxLoop("Max3", "max('x', 1, 2)"), nReps), RegisterMax3QuietLog);
    g_LogDebug.m_bEnabled = true;
    const Bench::Timing peerMax =
        Bench::RunLua53(Bench::TimedScript("", MaxLoop("math.max", "pcall(max, 'x', 1, 2)"), nReps));
    Bench::Row("engine-table call (rule)", rule, "lua5.3 math.max(a, b, c)", peerMax);
    return Bench::Status();
}
