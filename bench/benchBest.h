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

class BestReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
        {
            double& best = m_Times[r.benchmark_name()];
            const double t = r.GetAdjustedRealTime();
            best = best > 0 ? std::min(best, t) : t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Best real time of each case, in its unit.
    std::map<std::string, double> m_Times;
};

} // namespace bench
