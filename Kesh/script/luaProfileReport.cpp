// The profile report: two HTML tables (by self time, then by inclusive time) appended to
// "profile.html" for every profiling run.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Tamb/fs/fsBlockStream.h"
#include "Tamb/fs/fsFileSystem.h"
#include "script/luaProfiler.h"

namespace Kesh {

namespace {

// The bare name is resolved by the root file system, both for the existence check and for the
// open.
const char szReportPath[] = "profile.html";

const char szHead[] =
    "\t<head>\n\t\t<style type=\"text/css\">\n\t\t\tbody { font-family: Tahoma; font-size: 9pt; background-color: "
    "white; } table { font-family: Tahoma; font-size: 9pt; text-align=\"center\"; border: 1px solid; "
    "border-collapse: collapse; border-color: #333; } td { border: 1px solid;  border-color: #333;} th{ font-size: "
    "11 pt; background-color: #EEEEEE; border-color: #333; }th.alleft { text-align=\"left\"; }</style>\n\t</head>\n";
// sizeof also counts the closing NUL, hence the - 1; a change to the text needs its new length
// here.
static_assert(sizeof(szHead) - 1 == 408, "the head block is written byte for byte");

const char szNavigation[] =
    "<a href = \"#C\" >C functions  </a> <br/> <a href = \"#lua_local\" >lua script:local time  </a> <br/> "
    "<a href = \"#lua_total\" >lua script:total time</a><br/>";
static_assert(sizeof(szNavigation) - 1 == 152, "the navigation line is written byte for byte");

// Writes pieces until the first failure.
struct ReportOut
{
    Tamb::IWriteStream* m_pStream;
    // Holds the first error text; once it is set each later Put does nothing, so the table code
    // can write on without checks and WriteProfileReport returns it at the end.
    const char* m_szError = nullptr;

    void Put(const char* p, size_t n)
    {
        if (!m_szError)
            m_szError = m_pStream->Write(p, n);
    }
    void Put(const char* sz) { Put(sz, std::strlen(sz)); }
};

// Picks the largest unit in which the value is at least 1: 2500 ticks at 1000000 per second are
// 0.0025 s, which prints as "2.500ms". What stays below 1 us prints in nanoseconds, so zero gives
// "0.000ns". nFrequency must not be zero; WriteProfileReport sees to that.
void FormatTime(char* sz, size_t n, int64_t nTicks, int64_t nFrequency)
{
    double x = double(nTicks) / double(nFrequency);
    if (x >= 1)
    {
        std::snprintf(sz, n, "%.3fs", x);
        return;
    }
    x *= 1000;
    if (x >= 1)
    {
        std::snprintf(sz, n, "%.3fms", x);
        return;
    }
    x *= 1000;
    if (x >= 1)
    {
        std::snprintf(sz, n, "%.3fus", x);
        return;
    }
    std::snprintf(sz, n, "%.3fns", x * 1000);
}

// Also used outside a table, for the total under the navigation line.
void PutTimeCell(ReportOut& out, int64_t nTicks, int64_t nFrequency)
{
    char sz[64];
    FormatTime(sz, sizeof(sz), nTicks, nFrequency);
    out.Put("\t\t\t<td align = \"right\">\n\t\t\t");
    out.Put(sz);
    out.Put("\n\t\t\t</td>\n");
}

void PutTableHead(ReportOut& out, const char* szTitle)
{
    out.Put("\t<table width=\"100%\" border=\"1\" cellpadding=\"2\">\n");
    out.Put("\t\t<tr>\n");
    out.Put("\t\t\t<th style=\"width:35%\" class=\"alleft\" rowspan=\"2\">Script Function Name\n\t\t\t</th>\n");
    out.Put("<th style=\"width:10%\" rowspan=\"2\">Percent\n\t\t\t</th>\n");
    out.Put("<th style=\"width:10%\" rowspan=\"2\">Function calls\n\t\t\t</th>\n");
    out.Put("<th colspan=\"4\">");
    out.Put(szTitle);
    out.Put("\n\t\t\t</th>\n");
    out.Put("\t\t<tr>\n");
    out.Put("\t\t\t<th style=\"width:15%\">Max\n\t\t\t</th>\n");
    out.Put("\t\t\t<th style=\"width:15%\">Avg\n\t\t\t</th>\n");
    out.Put("\t\t\t<th style=\"width:15%\">Total\n\t\t\t</th>\n");
    out.Put("\t\t</tr>\n");
}

void PutTableEnd(ReportOut& out)
{
    out.Put("\t\t<pr/>\n");
    out.Put("\t</table>\n");
}

// bTotal picks the inclusive or the self figures, but the percentage is of the self sum in both
// tables. A caller with 100 self and 400 inclusive ticks and its callee with 300 show 25% and 75%
// in the first table, 100% and 75% in the second, where nested calls overlap.
void PutRow(ReportOut& out, const ProfilerReportRow& row, bool bTotal, int64_t nSelfSum, int64_t nFrequency)
{
    const int64_t nValue = bTotal ? row.m_nInclusiveTotal : row.m_nSelfTotal;
    const int64_t nMax = bTotal ? row.m_nMaxInclusive : row.m_nMaxSelf;
    out.Put("\t\t<tr>\n");

    out.Put("\t\t\t<td align = \"left\">\n");
    const std::string& s = row.m_sName;
    // Lua gives "=[C]" as the source of native functions, so "print - =[C]" is shown as "print -
    // C/C++ export"; the 4 below is the length of that marker.
    const size_t nAt = s.find("=[C]");
    if (nAt == std::string::npos)
        out.Put(s.data(), s.size());
    else
    {
        out.Put(s.data(), nAt);
        out.Put("C/C++ export");
        out.Put(s.data() + nAt + 4, s.size() - nAt - 4);
    }
    out.Put("\n\t\t\t</td>\n");

    // Both tables divide by the sum of the self times; with nothing measured that is 0%.
    const int64_t nPercent = nSelfSum ? int64_t(__int128(nValue) * 100 / nSelfSum) : 0;
    char sz[64];
    out.Put("\t\t\t<td align =\"right\">\n");
    // The percentage was cut, not rounded: 2 ticks of 300 print as 0%. It is multiplied in 128
    // bits because 100 times a large tick count can overflow 64.
    std::snprintf(sz, sizeof(sz), "\t\t\t%2d%%\n", int(nPercent));
    out.Put(sz);
    out.Put("\t\t\t</td>\n");

    out.Put("\t\t\t<td align = \"right\">\n");
    std::snprintf(sz, sizeof(sz), "%d", row.m_nCalls);
    out.Put(sz);
    out.Put("\t\t\t</td>\n");

    PutTimeCell(out, nMax, nFrequency);
    // Zero calls are normal for a function that was already running when the profiler first met
    // its coroutine: its frame is mirrored without counting a call. It has times but no average,
    // and dividing would fault.
    if (row.m_nCalls != 0)
        PutTimeCell(out, nValue / row.m_nCalls, nFrequency);
    else
        out.Put("\t\t\t<td align = \"right\">\n\t\t\tNA\n\t\t\t</td>\n");
    PutTimeCell(out, nValue, nFrequency);
    out.Put("\t\t</tr>\n");
}

} // namespace

const char* WriteProfileReport(Tamb::IWriteStream* pStream, ProfilerReportRow* pRows, size_t nRows,
                               int64_t nFrequency, bool bNewFile)
{
    // Keeps FormatTime from dividing by zero.
    if (nFrequency <= 0)
        nFrequency = 1;
    // Each measured interval goes to the self time of a single frame, so this sum counts no tick
    // twice; a sum of inclusive times would count nested calls again for each caller.
    int64_t nSelfSum = 0;
    for (size_t i = 0; i < nRows; ++i)
        nSelfSum += pRows[i].m_nSelfTotal;

    ReportOut out{pStream};
    out.Put(bNewFile ? szHead : "<br/>");
    out.Put(szNavigation);
    out.Put("<a name = \"lua_local\"></a><br/>");
    out.Put("Total profiled time :");
    PutTimeCell(out, nSelfSum, nFrequency);
    out.Put("<br/>");

    // The comparison has to stay strict, as std::sort requires; rows with equal times come out in
    // no fixed order.
    std::sort(pRows, pRows + nRows, [](const ProfilerReportRow& a, const ProfilerReportRow& b) {
        return a.m_nSelfTotal > b.m_nSelfTotal;
    });
    PutTableHead(out, "Local time");
    for (size_t i = 0; i < nRows; ++i)
        PutRow(out, pRows[i], false, nSelfSum, nFrequency);
    PutTableEnd(out);
    out.Put("<br/><hr/><br/>\n");

    out.Put(szNavigation);
    out.Put("<a name = \"lua_total\"></a><br/>");
    // Reorders the same array, so the first table must be fully written by now.
    std::sort(pRows, pRows + nRows, [](const ProfilerReportRow& a, const ProfilerReportRow& b) {
        return a.m_nInclusiveTotal > b.m_nInclusiveTotal;
    });
    PutTableHead(out, "Total time");
    for (size_t i = 0; i < nRows; ++i)
        PutRow(out, pRows[i], true, nSelfSum, nFrequency);
    PutTableEnd(out);
    out.Put("<br/><hr/><br/>\n");
    return out.m_szError;
}

// Flattens the two-level table into rows, copying names and figures, so that sorting the report
// leaves the profiler's records alone.
const char* profiler_write_report(const ProfilerFunctionTable& functions)
{
    std::vector<ProfilerReportRow> rows;
    for (const auto& [sLookup, lines] : functions)
        for (const auto& [nLine, r] : lines)
        {
            // snprintf cuts a longer name to 511 characters and still ends it with a NUL.
            char sz[512];
            if (r.m_nLineDefined == -1)
                std::snprintf(sz, sizeof(sz), "%s - %s", r.m_sName.c_str(), r.m_sSource.c_str());
            else
                std::snprintf(sz, sizeof(sz), "%s - %s(%d)", r.m_sName.c_str(), r.m_sSource.c_str(), r.m_nLineDefined);
            rows.push_back({sz, r.m_nMaxSelf, r.m_nMaxInclusive, r.m_nSelfTotal, r.m_nInclusiveTotal, r.m_nCalls});
        }
    const int64_t nFrequency = GetProfilerFrequency();

    // Without a root file system there is nowhere to write.
    if (!FS::g_pRoot)
        return Tamb::errFileNotFound;
    // Must be asked before the open, which creates a missing file: asked afterwards, the answer
    // would be yes and a new report would lack its head block. An existing file is opened without
    // truncation, so earlier reports stay.
    const bool bExists = FS::Exists(szReportPath);
    Tamb::BlockPtr block;
    if (const char* szErr = FS::Open(block, szReportPath,
                                     bExists ? FS::OpenWrite | FS::OpenShareWrite
                                             : FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate | FS::OpenShareWrite))
        return szErr;
    Tamb::WriteStreamPtr stream;
    if (const char* szErr = Tamb::CreateAppendBlockStream(stream, block))
        return szErr;
    return WriteProfileReport(stream.Get(), rows.data(), rows.size(), nFrequency, !bExists);
}

} // namespace Kesh
