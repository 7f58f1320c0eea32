// For benchmarks that run each case several rounds beside a peer: the "--rounds=N" argument and
// a console reporter that keeps each case's best round (on a shared machine a slow round only
// says that someone else had the processors).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Takes "--rounds=N" out of the arguments; nDefault without it.
inline int TakeRounds(int& argc, char** argv, int nDefault)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
        {
            const int n = std::max(1, std::atoi(argv[i] + 9));
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            return n;
        }
    return nDefault;
}

// Runs the registered cases with nRepetitions repetitions unless the command line names its own,
// reporting through the given reporter.
inline void RunWithRepetitions(int argc, char** argv, int nRepetitions, benchmark::BenchmarkReporter& reporter)
{
    std::vector<char*> aArgs(argv, argv + argc);
    std::string sRepetitions = "--benchmark_repetitions=" + std::to_string(nRepetitions);
    bool bRepetitions = false;
    for (char* sz : aArgs)
        bRepetitions = bRepetitions || std::strncmp(sz, "--benchmark_repetitions", 23) == 0;
    if (!bRepetitions)
        aArgs.push_back(sRepetitions.data());
    int nArgs = int(aArgs.size());
    benchmark::Initialize(&nArgs, aArgs.data());
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

class BestReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
        {
            // A case that could not run (its side said why): no ratio of it, and exit status 1.
            if (r.error_occurred)
            {
                m_bFailed = true;
                continue;
            }
            // A case with a fixed iteration count is known by its name without that suffix.
            const std::string sName = r.benchmark_name();
            double& best = m_Times[sName.substr(0, sName.find("/iterations:"))];
            const double t = r.GetAdjustedRealTime();
            best = best > 0 ? std::min(best, t) : t;
            double& bestCpu = m_CpuTimes[sName.substr(0, sName.find("/iterations:"))];
            const double c = r.GetAdjustedCPUTime();
            bestCpu = bestCpu > 0 ? std::min(bestCpu, c) : c;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Best real time of a case, in its unit; 0 when it did not run.
    double Get(const std::string& sName) const
    {
        auto it = m_Times.find(sName);
        return it == m_Times.end() ? 0.0 : it->second;
    }
    // Best CPU time of the benchmark's thread, in its unit; 0 when it did not run.
    double GetCpu(const std::string& sName) const
    {
        auto it = m_CpuTimes.find(sName);
        return it == m_CpuTimes.end() ? 0.0 : it->second;
    }
    // A failure the benchmark found itself (a peer program that did not run).
    void Fail() { m_bFailed = true; }
    // The exit status: 1 when a case or a side did not run.
    int Status() const { return m_bFailed ? 1 : 0; }
    // Best real time of each case, in its unit.
    std::map<std::string, double> m_Times;
    std::map<std::string, double> m_CpuTimes;

private:
    bool m_bFailed = false;
};

} // namespace bench
