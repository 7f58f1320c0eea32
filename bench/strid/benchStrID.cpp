// String interning: StrID against what a user might pick instead, an unordered_set of strings
// under a mutex that looks a text up before it inserts it (no allocation on a hit). Both run the
// same workloads in one go; a side-by-side table ends the run: CPU time per operation with one
// thread, real time with several (time spent waiting for the lock counts there). Before the
// runs, each side interns the same names once and prints how many distinct texts it holds and
// a checksum of the texts it handed back.
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbStrID.h"

#include <benchmark/benchmark.h>

#include "bench/common/benchCommon.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// The baseline: interned copies owned by a node-based set, so pointers stay valid. Lookups take
// the text as a view, so a hit allocates nothing.
class MutexSetInterner
{
public:
    const char* Intern(const char* sz)
    {
        const std::string_view s(sz);
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Set.find(s);
        if (it == m_Set.end())
            it = m_Set.emplace(s).first;
        return it->c_str();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Set.clear();
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Set.size();
    }

private:
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
    };
    std::mutex m_Mutex;
    std::unordered_set<std::string, Hash, std::equal_to<>> m_Set;
};

MutexSetInterner g_Baseline;

struct StrIDInterner
{
    static const char* Intern(const char* sz) { return StrID(sz).c_str(); }
    static void Clear()
    {
        StrID::Shutdown();
        StrID::InitTable();
    }
};
struct BaselineInterner
{
    static const char* Intern(const char* sz) { return g_Baseline.Intern(sz); }
    static void Clear() { g_Baseline.Clear(); }
};

// Names like those of materials and persisted fields.
std::vector<std::string> MakeNames(size_t n, const char* szPrefix)
{
    std::vector<std::string> v;
    v.reserve(n);
    for (size_t i = 0; i < n; ++i)
        v.push_back(std::string(szPrefix) + "/material.layer" + std::to_string(i % 17) + ".param_" + std::to_string(i));
    return v;
}

const std::vector<std::string>& ExistingNames()
{
    static const std::vector<std::string> s_v = MakeNames(4096, "existing");
    return s_v;
}

template <class I>
void FillExisting(const benchmark::State&)
{
    I::Clear();
    for (const auto& s : ExistingNames())
        I::Intern(s.c_str());
}

template <class I>
void Teardown(const benchmark::State&)
{
    I::Clear();
}

// Repeated lookups of strings that are already interned.
template <class I>
void BM_Lookup(benchmark::State& state)
{
    const auto& names = ExistingNames();
    size_t i = static_cast<size_t>(state.thread_index()) * 977;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(I::Intern(names[i & 4095].c_str()));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

// Inserts of new strings: every iteration interns a name never seen before. The table starts
// empty for each run; the iteration count keeps StrID inside its 1 MiB arena.
constexpr int64_t nInsertIterations = 3000;
std::vector<std::vector<std::string>> g_NewNames;

template <class I>
void PrepareInsert(const benchmark::State& state)
{
    I::Clear();
    g_NewNames.clear();
    for (int t = 0; t < state.threads(); ++t)
        g_NewNames.push_back(MakeNames(static_cast<size_t>(nInsertIterations), ("t" + std::to_string(t)).c_str()));
}

template <class I>
void BM_Insert(benchmark::State& state)
{
    const auto& names = g_NewNames[static_cast<size_t>(state.thread_index())];
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(I::Intern(names[i++].c_str()));
    state.SetItemsProcessed(state.iterations());
}

#define KESH_INTERN_BENCH(I, label)                                                                          \
    BENCHMARK_TEMPLATE(BM_Lookup, I)                                                                         \
        ->Name("Lookup/" label)                                                                              \
        ->Setup(FillExisting<I>)                                                                             \
        ->Teardown(Teardown<I>)                                                                              \
        ->ThreadRange(1, 8)                                                                                  \
        ->MeasureProcessCPUTime()                                                                            \
        ->UseRealTime();                                                                                     \
    BENCHMARK_TEMPLATE(BM_Insert, I)                                                                         \
        ->Name("Insert/" label)                                                                              \
        ->Setup(PrepareInsert<I>)                                                                            \
        ->Teardown(Teardown<I>)                                                                              \
        ->Iterations(nInsertIterations)                                                                      \
        ->Repetitions(5)                                                                                     \
        ->ReportAggregatesOnly(true)                                                                         \
        ->ThreadRange(1, 8)                                                                                  \
        ->MeasureProcessCPUTime()                                                                            \
        ->UseRealTime();

KESH_INTERN_BENCH(StrIDInterner, "StrID")
KESH_INTERN_BENCH(BaselineInterner, "MutexSet")

// Collects the rows and prints StrID beside the baseline at the end.
class SideBySide : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
        {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean")
                continue;
            std::string name = r.benchmark_name();
            // "Lookup/StrID/real_time/threads:4" -> workload "Lookup threads:4", side "StrID"
            size_t a = name.find('/'), b = name.find('/', a + 1);
            if (a == std::string::npos || b == std::string::npos)
                continue;
            std::string side = name.substr(a + 1, b - a - 1);
            size_t t = name.find("threads:");
            std::string workload = name.substr(0, a) + (t != std::string::npos ? " " + name.substr(t) : "");
            if (size_t u = workload.find('_'); u != std::string::npos)
                workload.resize(u); // the mean of the repetitions
            // One thread: its CPU time; several: real time, waiting for the lock included.
            const bool bOne = t == std::string::npos || name.compare(t, 10, "threads:1") == 0;
            m_Rows[workload][side] = bOne ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-26s %14s %14s %10s\n", "workload (ns per op)", "StrID", "mutex+set", "ratio");
        std::printf("(threads:1: CPU time; more threads: real time)\n");
        for (const auto& [workload, sides] : m_Rows)
        {
            auto s = sides.find("StrID"), m = sides.find("MutexSet");
            if (s == sides.end() || m == sides.end())
                continue;
            std::printf("%-26s %14.1f %14.1f %9.2fx\n", workload.c_str(), s->second, m->second, m->second / s->second);
        }
        std::printf("(ratio > 1: StrID is faster)\n");
    }

private:
    std::map<std::string, std::map<std::string, double>> m_Rows;
};

} // namespace

int main(int argc, char** argv)
{
    Debug::SetOutputDebugString(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The same work on both sides: every name interned once, the texts handed back checked.
    for (const char* szSide : {"StrID", "mutex+set"})
    {
        const bool bStrID = szSide[0] == 'S';
        uint64_t uSum = Bench::uChecksumSeed;
        size_t nOk = 0;
        for (const std::string& n : ExistingNames())
        {
            const char* p = bStrID ? StrIDInterner::Intern(n.c_str()) : BaselineInterner::Intern(n.c_str());
            nOk += (p == (bStrID ? StrIDInterner::Intern(n.c_str()) : BaselineInterner::Intern(n.c_str()))) && n == p;
            uSum = Bench::Checksum(p, std::strlen(p) + 1, uSum);
        }
        std::printf("work, %-10s %zu names interned, %zu found again as the same text, checksum %016llx\n", szSide,
                    ExistingNames().size(), nOk, static_cast<unsigned long long>(uSum));
    }
    StrIDInterner::Clear();
    BaselineInterner::Clear();
    SideBySide reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
