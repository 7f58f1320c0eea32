// Push-and-run throughput: a batch of small tasks is queued and the calling thread waits for
// all of them, helping meanwhile. The engine's "CPU Task" queue (a join task that depends on
// the batch, waited for with WaitForTask) runs beside oneTBB's task_group (run, then wait) with
// the same number of threads, and a table with the ratio follows the benchmark output.
//
// The two run interleaved, row by row, several rounds each (--rounds=N, default 5), and the
// table keeps each one's best round: on a machine shared with other work a round that lost its
// processors to someone else says nothing about the queue.
#include "Tamb/base/tbTask.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Registers every row of both peers once per round, Kesh and oneTBB side by side.
void RegisterRounds(int nRounds)
{
    for (int r = 0; r < nRounds; ++r)
        for (int nWork : {0, 256})
            for (int nTasks : {16, 256, 4096})
                for (auto [szName, pfn] : {std::pair{"BM_Kesh", &BM_Kesh}, std::pair{"BM_TBB", &BM_TBB}})
                    benchmark::RegisterBenchmark(szName, pfn)
                        ->Args({nTasks, nWork})
                        ->ArgNames({"tasks", "work"})
                        ->UseRealTime();
}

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
            {
                double& best = m_Rates[args][family];
                best = std::max(best, double(it->second.value));
            }
        }
    }

    // False when a row lacks a side (that row says so instead of a ratio).
    bool PrintTable() const
    {
        bool bAll = true;
        std::printf("\n%-28s %16s %16s %10s\n", "push and run", "Kesh tasks/s", "oneTBB tasks/s", "Kesh/TBB");
        for (const auto& [args, rates] : m_Rates)
        {
            auto k = rates.find("BM_Kesh");
            auto t = rates.find("BM_TBB");
            if (k == rates.end() || t == rates.end() || k->second <= 0 || t->second <= 0)
            {
                std::printf("%-28s a side did not run: no ratio\n", args.c_str());
                bAll = false;
                continue;
            }
            std::printf("%-28s %16.0f %16.0f %10.2f\n", args.c_str(), k->second, t->second, k->second / t->second);
        }
        std::printf("(%d threads each: workers plus the waiting caller; best of %d rounds each)\n", ThreadCount(),
                    m_nRounds);
        return bAll;
    }

    int m_nRounds = 0;

private:
    std::map<std::string, std::map<std::string, double>> m_Rates;
};

} // namespace

int main(int argc, char** argv)
{
    int nRounds = 5;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
        {
            nRounds = std::max(1, std::atoi(argv[i] + 9));
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterRounds(nRounds);
    TableReporter reporter;
    reporter.m_nRounds = nRounds;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool bAll = reporter.PrintTable();
    benchmark::Shutdown();
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    return bAll ? 0 : 1;
}
