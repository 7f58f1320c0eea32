// The script profiler and its report: records of calls, self and inclusive time, coroutines,
// the coroutine wrappers, and "profile.html" byte for byte.
#include "luaStateFixture.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Kesh/script/luaProfiler.h"
#include "Tamb/fs/fsBlockStream.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "lua/lua.h"
#include "luaProfileGolden.h"

namespace {

using Kesh::ProfilerFunctionRecord;

// A counter that moves by a fixed step per read.
int64_t s_nTicks = 0;
int64_t s_nStep = 1000;
int64_t SteppingCounter()
{
    // The step is added before the value is returned, so the first read gives 1000 and not 0.
    return s_nTicks += s_nStep;
}
// The k-th read gives 1000 * k * (k + 1) / 2: every interval differs from the others.
int64_t s_nReads = 0;
int64_t GrowingCounter()
{
    ++s_nReads;
    // The first reads give 1000, 3000, 6000 and 10000, so the intervals are 2000, 3000 and 4000.
    // Time booked to the wrong function then shows up as a wrong number, which equal steps could
    // hide.
    return 1000 * s_nReads * (s_nReads + 1) / 2;
}

class LuaProfiler : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Tamb::FileSystemPtr fs;
        ASSERT_EQ(Tamb::CreateWinFS(fs, m_Dir.Root().c_str()), nullptr);
        FS::SetRoot(fs);
        // Exact times and report bytes depend on how many reads came before, so the counters may
        // not carry over from an earlier test.
        s_nTicks = 0;
        s_nReads = 0;
    }
    void TearDown() override
    {
        // The counter is not tied to a script state and would otherwise stay in use for the next
        // test.
        Kesh::SetProfilerCounter(nullptr, 0);
        FS::SetRoot(nullptr);
        LuaStateTest::TearDown();
    }
    std::string Report() const
    {
        // Binary mode keeps line ends as they were written, which the byte comparisons rely on. If
        // the file does not exist, the result is an empty string.
        std::ifstream f(m_Dir / "profile.html", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool HasReport() const { return std::ifstream(m_Dir / "profile.html").good(); }
    // Records are found by text, then by line. Script functions use their source and the line of
    // their definition, as in =test and 1; native ones use the source followed by the name, and
    // line -1. The result is null if there is none, and otherwise points into the profiler's own
    // table, so it should not be kept across another start.
    static const ProfilerFunctionRecord* Find(const char* szLookup, int nLine)
    {
        const Kesh::ProfilerFunctionTable& t = Kesh::GetProfilerFunctions();
        auto it = t.find(szLookup);
        if (it == t.end())
            return nullptr;
        auto jt = it->second.find(nLine);
        return jt == it->second.end() ? nullptr : &jt->second;
    }

    fstest::TempDir m_Dir;
};

// The search moves on by one character after a hit, so overlapping matches count separately.
size_t Count(const std::string& s, const std::string& what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(LuaProfiler, StartAndStopEachHaveARecordWithOneCall)
{
    // The second result counts what a successful stop returns, which is nothing; a refused stop
    // returns nil and a text.
    EXPECT_EQ(Run("local ok = profiler.start()\n"
                  "local x = 0 for i = 1, 10 do x = x + i end\n"
                  "return ok, select('#', profiler.stop())"),
              "true,0");
    for (const char* szLookup : {"=[C]start", "=[C]stop"})
    {
        // Both calls cross an edge of the run: start returns inside it and stop is entered inside
        // it. Each must still be counted once.
        const ProfilerFunctionRecord* r = Find(szLookup, -1);
        ASSERT_NE(r, nullptr) << szLookup;
        EXPECT_EQ(r->m_nCalls, 1);
        EXPECT_EQ(r->m_sSource, "=[C]");
    }
    EXPECT_EQ(Find("=[C]start", -1)->m_sName, "start");
    const std::string s = Report();
    // The comparison gives 0 only if the golden head is itself 408 characters long, so a change to
    // the head means changing this number too.
    EXPECT_EQ(s.compare(0, 408, s_szGoldenHead), 0);
    // A function has one row in the table by self time and one in the table by total time, hence
    // two matches.
    EXPECT_EQ(Count(s, "start - C/C++ export\n"), 2u);
    EXPECT_EQ(Count(s, "stop - C/C++ export\n"), 2u);
    // Stopping again changes nothing.
    EXPECT_EQ(Run("return profiler.stop()"), "nil,the profiler is stopped already");
    EXPECT_EQ(Report(), s);
    // The function records stay until the next start.
    EXPECT_NE(Find("=[C]stop", -1), nullptr);
}

TEST_F(LuaProfiler, RecursionCountsEveryLevelAndInclusiveTimeOnce)
{
    Kesh::SetProfilerCounter(&SteppingCounter, 1000000);
    ASSERT_EQ(Run("local function rec(n) if n > 0 then rec(n - 1) end end\n"
                  "profiler.start() rec(3) profiler.stop()"),
              "");
    const ProfilerFunctionRecord* r = Find("=test", 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_sName, "rec");
    EXPECT_EQ(r->m_nCalls, 4);
    // Every event lasts one step. Self time sums every level (1 + 2 + 2 + 2 steps); inclusive
    // time is the outermost invocation's 7 steps, not 1 + 3 + 5 + 7.
    EXPECT_EQ(r->m_nSelfTotal, 7000);
    // Four calls and four returns make eight events with seven steps between them. The innermost
    // level has one step, from its call to its return; each outer level has one before and one
    // after its inner call, so the largest self time is 2 * 1000.
    EXPECT_EQ(r->m_nMaxSelf, 2000);
    EXPECT_EQ(r->m_nInclusiveTotal, 7000);
    EXPECT_EQ(r->m_nMaxInclusive, 7000);
}

TEST_F(LuaProfiler, ARunOnATestCounterWritesItsReportByteForByte)
{
    Kesh::SetProfilerCounter(&GrowingCounter, 1000000);
    // Rows contain the chunk name and the line of definition, so renaming the chunk or moving f to
    // another line changes the expected bytes.
    ASSERT_EQ(kesh_test::RunChunk(L, "local function f() end\nprofiler.start()\nf()\nprofiler.stop()", "=test"), "");
    EXPECT_EQ(Report(), std::string(s_szGoldenHead) + s_szGoldenCounterRun);
}

TEST_F(LuaProfiler, TheReportStartsAFileAndIsAppendedToIt)
{
    Kesh::ProfilerFunctionTable t;
    // Fills one record by hand, so the report can be checked without running a script. Indexing
    // creates the entry, and the lookup text and line given here become its keys.
    auto add = [&t](const char* szLookup, const char* szSource, const char* szName, int nLine, int64_t nMaxSelf,
                    int64_t nMaxIncl, int64_t nSelf, int64_t nIncl, int nCalls) {
        ProfilerFunctionRecord& r = t[szLookup][nLine];
        r.m_sSource = szSource;
        r.m_sName = szName;
        r.m_nLineDefined = nLine;
        r.m_nMaxSelf = nMaxSelf;
        r.m_nMaxInclusive = nMaxIncl;
        r.m_nSelfTotal = nSelf;
        r.m_nInclusiveTotal = nIncl;
        r.m_nCalls = nCalls;
    };
    add("@a.lua", "@a.lua", "f", 10, 999, 1000000, 1000000, 3000000, 2);
    add("@b.lua", "@b.lua", "g", 3, 2000, 4000000, 2000, 4000000, 0);
    add("=[C]start", "=[C]", "start", -1, 0, 0, 0, 0, 1);
    Kesh::SetProfilerCounter(&SteppingCounter, 1000000);
    EXPECT_EQ(Kesh::profiler_write_report(t), nullptr);
    EXPECT_EQ(Report(), std::string(s_szGoldenHead) + s_szGoldenGiven);
    EXPECT_EQ(Kesh::profiler_write_report(t), nullptr);
    // The second report goes behind the first with a break between them, and the head is not
    // repeated.
    EXPECT_EQ(Report(), std::string(s_szGoldenHead) + s_szGoldenGiven + "<br/>" + s_szGoldenGiven);
    // Without a root file system nothing is written and nothing breaks.
    FS::SetRoot(nullptr);
    EXPECT_NE(Kesh::profiler_write_report(t), nullptr);
}

// A stream whose n-th write fails.
class FailingStream : public Tamb::IWriteStream
{
public:
    explicit FailingStream(int nFailAt) : m_nFailAt(nFailAt) {}
    const char* Write(const void* p, uint64_t n) override
    {
        // Writes are counted from 1, including the one that fails, whose bytes are not kept. A
        // limit of -1 is never reached, so such a stream accepts everything.
        if (++m_nWrites == m_nFailAt)
            return "Block Error";
        m_s.append(static_cast<const char*>(p), n);
        return nullptr;
    }
    const char* Skip(uint64_t) override { return nullptr; }
    std::string m_s;
    int m_nWrites = 0;
    int m_nFailAt;
};

TEST_F(LuaProfiler, AFailedWriteEndsTheReport)
{
    Kesh::ProfilerReportRow row{"f - @a.lua(1)", 1, 2, 3, 4, 1};
    FailingStream s(4);
    // With false as the last argument the text begins with a break and has no head, as in an
    // appended report. The fourth write fails, and its error text must come back unchanged.
    EXPECT_STREQ(Kesh::WriteProfileReport(&s, &row, 1, 1000, false), "Block Error");
    // A count of exactly 4 shows that nothing more was written after the failure; the text below
    // is what the three earlier writes left.
    EXPECT_EQ(s.m_nWrites, 4);
    EXPECT_EQ(s.m_s, std::string("<br/>") +
                         "<a href = \"#C\" >C functions  </a> <br/> <a href = \"#lua_local\" >lua script:local time  "
                         "</a> <br/> <a href = \"#lua_total\" >lua script:total time</a><br/>"
                         "<a name = \"lua_local\"></a><br/>");
}

TEST_F(LuaProfiler, NothingMeasuredPrintsZeroPercent)
{
    // A zero sum of self times: 0% in both tables, not a division by zero.
    Kesh::ProfilerReportRow row{"f - @a.lua(1)", 0, 5, 0, 5, 1};
    FailingStream s(-1);
    EXPECT_EQ(Kesh::WriteProfileReport(&s, &row, 1, 1000, true), nullptr);
    EXPECT_EQ(Count(s.m_s, "\t\t\t<td align =\"right\">\n\t\t\t 0%\n\t\t\t</td>\n"), 2u);
}

TEST_F(LuaProfiler, AFunctionRunningAtTheStartHasNoCalls)
{
    ASSERT_EQ(Run("local function outer()\n"
                  "  profiler.start()\n"
                  "  profiler.stop()\n"
                  "end\n"
                  "outer()"),
              "");
    // The call of outer came before the run and its return comes after it, so neither event was
    // seen. The record exists because stop also accounts for functions that are still running,
    // which covers the main chunk as well.
    const ProfilerFunctionRecord* r = Find("=test", 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_nCalls, 0);
    const std::string s = Report();
    EXPECT_EQ(Count(s, "outer - =test(1)\n\t\t\t</td>\n"), 2u);
    EXPECT_EQ(Count(s, "\t\t\tNA\n"), 4u); // outer and the main chunk, in both tables
}

TEST_F(LuaProfiler, NamesAndLookupTexts)
{
    ASSERT_EQ(Run("local function a() end\n"
                  "local b, c = a, function() end\n"
                  "profiler.start()\n"
                  "a() b() c() select(1, 2) local s = select s(1)\n"
                  "local t = {function() end} t[1]()\n"
                  "profiler.stop()"),
              "");
    // One record per script function (source and line), under the first name seen.
    const ProfilerFunctionRecord* r = Find("=test", 1);
    // a and b are the same function, defined on the first line of the script, so the two calls
    // share a record and the name b does not appear.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_sName, "a");
    EXPECT_EQ(r->m_nCalls, 2);
    // Native functions go by source and name: the same function under two names gives two.
    ASSERT_NE(Find("=[C]select", -1), nullptr);
    // Native functions have no line to tell them apart, as all of them use -1, so the name has to
    // be part of the key. The price is that select called through the local s counts as another
    // function.
    ASSERT_NE(Find("=[C]s", -1), nullptr);
    EXPECT_EQ(Find("=[C]select", -1)->m_nCalls, 1);
    // The main chunk has no name: "?" in the lookup, "unknown name" in the record.
    ASSERT_NE(Find("=test?", 0), nullptr);
    EXPECT_EQ(Find("=test?", 0)->m_sName, "unknown name");
}

TEST_F(LuaProfiler, ASecondStartEndsTheRunWithoutAReport)
{
    ASSERT_EQ(Run("profiler.start() local function f() end f() profiler.start() profiler.stop()"), "");
    const std::string s = Report();
    // Each report writes this anchor once. If the second start had written the first run, the
    // later stop would have appended to it and the count would be 2.
    EXPECT_EQ(Count(s, "<a name = \"lua_local\">"), 1u);
    // Only one call is left because the second start also clears the records of the run it closes.
    EXPECT_EQ(Find("=[C]start", -1)->m_nCalls, 1);
    EXPECT_EQ(Find("=test", 1), nullptr); // f ran in the closed run only
}

TEST_F(LuaProfiler, CoroutinesAreProfiledAndKeptUntilStop)
{
    // The table has weak keys, so an entry vanishes once its coroutine is collected. All 40
    // survive the collections during the run, finished or suspended, because the profiler holds on
    // to them; after stop none are left.
    EXPECT_EQ(Run("profiler.start()\n"
                  "local weak = setmetatable({}, {__mode = 'k'})\n"
                  "for i = 1, 40 do\n"
                  "  local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b end)\n"
                  "  weak[co] = true\n"
                  "  local _, v = coroutine.resume(co, i)\n"
                  "  assert(v == i + 1)\n"
                  "  if i % 2 == 0 then coroutine.resume(co, 0) end\n"
                  "end\n"
                  "collectgarbage() collectgarbage()\n"
                  "local during = 0 for _ in pairs(weak) do during = during + 1 end\n"
                  "profiler.stop()\n"
                  "collectgarbage() collectgarbage()\n"
                  "local after = 0 for _ in pairs(weak) do after = after + 1 end\n"
                  "return during, after"),
              "40,0");
    const ProfilerFunctionRecord* body = Find("=test", 4);
    ASSERT_NE(body, nullptr);
    // The function is created anew in each round, but source and line are the same, so the 40
    // coroutines share one record. Each yields once, and every second one is resumed again to its
    // end, which makes 40 + 20 = 60 resumes.
    EXPECT_EQ(body->m_nCalls, 40);
    EXPECT_EQ(Find("=[C]yield", -1)->m_nCalls, 40);
    EXPECT_EQ(Find("=[C]resume", -1)->m_nCalls, 60);
}

TEST_F(LuaProfiler, TheCoroutineWrappers)
{
    // The refusal of a native function is checked during a run and after it, since the wrapper has
    // to behave the same in both states.
    EXPECT_EQ(Run("profiler.start()\n"
                  "local ok, e = pcall(coroutine.create, print)\n"
                  "profiler.stop()\n"
                  "local ok2, e2 = pcall(coroutine.create, print)\n"
                  "return ok, e:find('Lua function expected', 1, true) ~= nil, ok2, e2:find('Lua function expected', 1, true) ~= nil"),
              "false,true,false,true");
    EXPECT_EQ(Run("local ok, e = pcall(coroutine.resume, 5) return ok, e:find('coroutine expected', 1, true) ~= nil"),
              "false,true");
    // The coroutine yields 1 + 2 = 3, then raises an error with the text ex, is dead for the third
    // resume, and finally the running state tries to resume itself. Each failure comes back as
    // false and a message and is not raised in the caller.
    EXPECT_EQ(Run("local co = coroutine.create(function(a, b) local c = coroutine.yield(a + b) raise('e' .. c) end)\n"
                  "local r1, v1 = coroutine.resume(co, 1, 2)\n"
                  "local r2, v2 = coroutine.resume(co, 'x')\n"
                  "local r3, v3 = coroutine.resume(co)\n"
                  "local r4, v4 = coroutine.resume(coroutine.running())\n"
                  "return r1, v1, r2, v2, r3, v3, r4, type(v4)"),
              "true,3,false,ex,false,cannot resume dead coroutine,false,string");
}

TEST_F(LuaProfiler, AReturnWithNoOpenFrameRecordsNothing)
{
    // The hook is switched off by hand, so frames stay open that never return, and returns
    // come later that the frames never saw. The resume wrapper puts the hook back on the
    // running state (the resume itself fails).
    EXPECT_EQ(Run("profiler.start()\n"
                  "debug.sethook()\n"
                  "local function level3() return coroutine.resume(coroutine.running()) end\n"
                  "local function level2() local r = level3() return r end\n"
                  "local function level1() local r = level2() return r end\n"
                  "local r = level1()\n"
                  "profiler.stop()\n"
                  "return r"),
              "false");
    // The functions on the third and fourth script lines are level3 and level2. They were called
    // while the hook was off, so when resume switches it on again their returns have no matching
    // call and must not create a record.
    EXPECT_EQ(Find("=test", 3), nullptr);
    EXPECT_EQ(Find("=test", 4), nullptr);
    EXPECT_EQ(Find("=[C]resume", -1), nullptr); // its call event came before the hook
}

} // namespace
