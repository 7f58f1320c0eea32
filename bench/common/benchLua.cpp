/*
 * Builds a Lua chunk that times a body repeatedly, and runs such chunks either in a lua5.3 child
 * process or on a given lua_State. The chunk returns two values, the best seconds and the work as
 * text. The child prints them as one tab-separated line that is parsed back, while the in-process
 * run reads them off the Lua stack. Both routes end in a Timing, whose error text is set when a
 * run fails.
 */
#include "bench/common/benchLua.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace Bench {

std::string TimedScript(const std::string& sSetup, const std::string& sBody, int nReps)
{
    // The body gets its own function so that its return ends one repetition, not the chunk, and it
    // still sees the setup's locals. With nReps of 0 the chunk returns 1e300 and "nil".
    return sSetup + "\nlocal function BENCH_BODY()\n" + sBody +
           "\nend\n"
           "local clock = BENCH_CLOCK or os.clock\n"
           "local best, work = 1e300, nil\n"
           "for _ = 1, " + std::to_string(nReps) + " do\n"
           "  local t0 = clock()\n"
           "  local w = BENCH_BODY()\n"
           "  local t = clock() - t0\n"
           "  if t < best then best = t end\n"
           "  work = w\n"
           "  collectgarbage()\n"
           "end\n"
           "return best, tostring(work)\n";
}

namespace {

// Parses "seconds<TAB>work" (the last line of the peer's output).
Timing Parse(const std::string& sOut)
{
    Timing t;
    std::string s = sOut;
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    // Lines the script printed earlier are skipped: "x\n0.5\t42\n" gives 0.5 seconds and work
    // "42".
    const size_t nl = s.rfind('\n');
    if (nl != std::string::npos)
        s = s.substr(nl + 1);
    const size_t tab = s.find('\t');
    if (tab == std::string::npos)
    {
        t.error = "no result from the peer: " + s.substr(0, 200);
        return t;
    }
    t.seconds = std::strtod(s.c_str(), nullptr);
    t.work = s.substr(tab + 1);
    return t;
}

std::string Quote(const std::string& s)
{
    std::string q = "'";
    // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

template <double (*F)()>
int PushClock(lua_State* L)
{
    lua_pushnumber(L, F());
    return 1;
}

} // namespace

Timing RunLua53(const std::string& sScript, const std::vector<std::string>& args)
{
    Timing t;
    char szPath[] = "/tmp/kesh-bench-peer-XXXXXX";
    const int fd = mkstemp(szPath);
    // The script becomes the body of a vararg function, so its two results fill %.9f and %s.
    const std::string sWrapped = "io.write(string.format('%.9f\\t%s\\n', (function(...)\n" + sScript + "\nend)(...)))\n";
    if (fd < 0 || write(fd, sWrapped.data(), sWrapped.size()) != ssize_t(sWrapped.size()))
    {
        if (fd >= 0)
            close(fd);
        t.error = "cannot write the peer's script";
        return t;
    }
    close(fd);
    std::string sCmd = "lua5.3 " + std::string(szPath);
    for (const std::string& a : args)
        sCmd += " " + Quote(a);
    std::string sOut;
    if (FILE* p = popen(sCmd.c_str(), "r"))
    {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            sOut.append(buf, n);
        if (pclose(p) != 0)
            t.error = "lua5.3 failed";
    }
    else
        t.error = "lua5.3 not found";
    // The child opens the script by path, so the file must outlive pclose, which waits for its
    // exit.
    unlink(szPath);
    if (!t.error.empty())
        return t;
    return Parse(sOut);
}

Timing RunOurs(lua_State* L, const std::string& sScript, Clock clock, const std::vector<std::string>& args)
{
    Timing t;
    const int top = lua_gettop(L);
    lua_pushcfunction(L, clock == Clock::Thread    ? PushClock<ThreadCpu>
                         : clock == Clock::Process ? PushClock<ProcessCpu>
                                                   : PushClock<Wall>);
    lua_setglobal(L, "BENCH_CLOCK");
    if (luaL_loadbuffer(L, sScript.data(), sScript.size(), "=bench") != LUA_OK)
        t.error = lua_tostring(L, -1);
    else
    {
        for (const std::string& a : args)
            lua_pushlstring(L, a.data(), a.size());
        // Exactly two results are requested, so seconds sit at -2 and work at -1.
        if (lua_pcall(L, int(args.size()), 2, 0) != LUA_OK)
            t.error = lua_tostring(L, -1);
        else
        {
            t.seconds = lua_tonumberx(L, -2, nullptr);
            const char* w = lua_tostring(L, -1);
            t.work = w ? w : "";
        }
    }
    // Drops the results or the error message, both already copied into t.
    lua_settop(L, top);
    lua_pushnil(L);
    lua_setglobal(L, "BENCH_CLOCK");
    return t;
}

} // namespace Bench
