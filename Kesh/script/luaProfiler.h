// The script profiler: profiler.start and profiler.stop. While a run is on, a call and return
// hook on every state it reaches counts the calls of each script and native function and sums
// their self ("local") and inclusive ("total") counter ticks; stop appends the report to
// "profile.html". One run at a time, on the game thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct lua_State;
struct lua_Debug;

namespace Tamb {
class IWriteStream;
}

namespace Kesh {

// One per function: script functions by source and first line, native functions and main
// chunks by source and name. Never moved once made: frames point at them.
struct ProfilerFunctionRecord
{
    std::string m_sSource;
    std::string m_sName;          // of the first call seen, or "unknown name"
    int32_t m_nLineDefined = 0;
    int64_t m_nInclusiveTotal = 0; // outermost invocations per coroutine only
    int64_t m_nSelfTotal = 0;
    int64_t m_nMaxSelf = 0;
    int64_t m_nMaxInclusive = 0;
    int32_t m_nCalls = 0;
};

// Lookup text -> line defined -> record.
using ProfilerFunctionTable = std::map<std::string, std::map<int32_t, ProfilerFunctionRecord>, std::less<>>;

// [-0, +0 or +1, m] Creates the global table "profiler" with start and stop (the nil of the
// namespace lookup stays under a newly made table). Drops any run of an earlier state.
int luaopen_profiler(lua_State* L);
void profiler_hook(lua_State* L, lua_Debug* ar);
int profiler_cocreate(lua_State* L);
int profiler_coresume(lua_State* L);
int profiler_coyield(lua_State* L);

// The function records of the last run (kept until the next start).
const ProfilerFunctionTable& GetProfilerFunctions();

// Appends the report of the records to "profile.html" through the root file system. Returns
// the error text of the first failed file operation, null when all went well.
const char* profiler_write_report(const ProfilerFunctionTable& functions);

// One row of the report.
struct ProfilerReportRow
{
    std::string m_sName; // "name - source(line)", at most 511 characters
    int64_t m_nMaxSelf = 0;
    int64_t m_nMaxInclusive = 0;
    int64_t m_nSelfTotal = 0;
    int64_t m_nInclusiveTotal = 0;
    int32_t m_nCalls = 0;
};
// Writes the report document of the rows (sorted here) through the stream: the head block
// when bNewFile, "<br/>" otherwise. Stops at the first failed write and returns its error.
const char* WriteProfileReport(Tamb::IWriteStream* pStream, ProfilerReportRow* pRows, size_t nRows,
                               int64_t nFrequency, bool bNewFile);

// The counter the profiler reads and its ticks per second; tests give their own. Null restores
// the platform counter.
using ProfilerCounterFn = int64_t (*)();
void SetProfilerCounter(ProfilerCounterFn pfn, int64_t nFrequency);
int64_t GetProfilerFrequency();

} // namespace Kesh
