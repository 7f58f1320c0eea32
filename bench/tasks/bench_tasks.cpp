// Push-and-run throughput: a batch of small tasks is queued and the calling thread waits for
// all of them, helping meanwhile. The engine's "CPU Task" queue (a join task that depends on
// the batch, waited for with WaitForTask) runs beside oneTBB's task_group (run, then wait) with
// the same number of threads, and a table with the ratio follows the benchmark output.
#include "Tamb/base/tbTask.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A little arithmetic standing in for a task's work; 0 rounds measure the queue alone.
inline uint32_t Work(uint32_t uSeed, int nRounds)
{
    for (int i = 0; i < nRounds; ++i)
        uSeed = uSeed * 1664525u + 1013904223u;
    return uSeed;
}

std::atomic<uint32_t> g_uSink{0};

struct WorkTask : Tamb::Task
{
    int m_nRounds = 0;
    uint32_t m_uSeed = 0;
    void Run() override { g_uSink.fetch_add(Work(m_uSeed, m_nRounds), std::memory_order_relaxed); }
};

int ThreadCount() { return std::max(2, int(std::thread::hardware_concurrency())); }

void BM_Kesh(benchmark::State& state)
{
    const int nTasks = int(state.range(0));
    const int nRounds = int(state.range(1));
    // Workers plus the helping caller match TBB's arena of ThreadCount() threads.
    if (Tamb::g_CPUTaskQueue.GetThreadCount() != ThreadCount() - 1)
        Tamb::g_CPUTaskQueue.StartThreads(ThreadCount() - 1, 1048576);

    std::vector<WorkTask> tasks(nTasks);
    std::vector<Tamb::Task*> ptrs;
    for (int i = 0; i < nTasks; ++i)
    {
        tasks[i].m_nRounds = nRounds;
        tasks[i].m_uSeed = uint32_t(i);
        ptrs.push_back(&tasks[i]);
    }
    Tamb::Task join;
    for (auto _ : state)
    {
        Tamb::g_CPUTaskQueue.Push(&join, ptrs.data(), nTasks, true);
        Tamb::WaitForTask(&join);
    }
    state.SetItemsProcessed(state.iterations() * nTasks);
}

void BM_TBB(benchmark::State& state)
{
    const int nTasks = int(state.range(0));
    const int nRounds = int(state.range(1));
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, size_t(ThreadCount()));
    for (auto _ : state)
    {
        tbb::task_group group;
        for (int i = 0; i < nTasks; ++i)
            group.run([i, nRounds] { g_uSink.fetch_add(Work(uint32_t(i), nRounds), std::memory_order_relaxed); });
        group.wait();
    }
    state.SetItemsProcessed(state.iterations() * nTasks);
}

void Args(benchmark::internal::Benchmark* b)
{
    for (int nRounds : {0, 256})
        for (int nTasks : {16, 256, 4096})
            b->Args({nTasks, nRounds});
    b->ArgNames({"tasks", "work"})->UseRealTime();
}

BENCHMARK(BM_Kesh)->Apply(Args);
BENCHMARK(BM_TBB)->Apply(Args);

// Keeps the items-per-second of every run, keyed by its arguments, for the closing table.
class TableReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            const std::string name = run.benchmark_name();
            const auto slash = name.find('/');
            const std::string family = name.substr(0, slash);
            const std::string args = slash == std::string::npos ? "" : name.substr(slash + 1);
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                m_Rates[args][family] = it->second.value;
        }
    }

    void PrintTable() const
    {
        std::printf("\n%-28s %16s %16s %10s\n", "push and run", "Kesh tasks/s", "oneTBB tasks/s", "Kesh/TBB");
        for (const auto& [args, rates] : m_Rates)
        {
            auto k = rates.find("BM_Kesh");
            auto t = rates.find("BM_TBB");
            if (k == rates.end() || t == rates.end())
                continue;
            std::printf("%-28s %16.0f %16.0f %10.2f\n", args.c_str(), k->second, t->second,
                        t->second > 0 ? k->second / t->second : 0.0);
        }
        std::printf("(%d threads each: workers plus the waiting caller)\n", ThreadCount());
    }

private:
    std::map<std::string, std::map<std::string, double>> m_Rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    benchmark::Shutdown();
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    return 0;
}
