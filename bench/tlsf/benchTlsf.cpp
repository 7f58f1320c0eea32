// The fixed TLSF heap against the C heap on the same mixed workload: a window of live blocks
// of script-like sizes, replaced one at a time in a pseudo-random order. The two run
// interleaved, several rounds each (--rounds=N, default 5), and the ratio at the end uses each
// one's best round: on a shared machine a slow round only says that someone else was busy.
#include "Tamb/base/memTLSF.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kLive = 4096;

struct Workload {
    std::vector<size_t> sizes;
    std::vector<int> slots;
    Workload() {
        uint32_t x = 2463534242u;
        for (int i = 0; i < 1 << 16; ++i) {
            x ^= x << 13; x ^= x >> 17; x ^= x << 5;
            // mostly small (strings, tables), now and then a big array
            sizes.push_back(x % 16 == 0 ? 256 + x % 8192 : 16 + x % 112);
            slots.push_back(static_cast<int>((x >> 8) % kLive));
        }
    }
};
const Workload& Work() { static Workload w; return w; }

template <class AllocFn, class FreeFn>
void Run(benchmark::State& state, AllocFn alloc, FreeFn release) {
    const Workload& w = Work();
    std::vector<void*> live(kLive, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        int s = w.slots[i];
        release(live[s]);
        live[s] = alloc(w.sizes[i]);
        benchmark::DoNotOptimize(live[s]);
        i = (i + 1) & (w.sizes.size() - 1);
    }
    for (void* p : live) release(p);
    state.SetItemsProcessed(state.iterations());
}

void BM_Tlsf(benchmark::State& state) {
    const size_t n = 64 << 20;
    std::unique_ptr<uint64_t[]> mem(new uint64_t[n / 8]);
    Tamb::TlsfHeap* h = Tamb::TlsfHeap::Create(mem.get(), n);
    Run(state, [h](size_t s) { return h->Malloc(s); }, [h](void* p) { h->Free(p); });
}

void BM_CHeap(benchmark::State& state) {
    Run(state, [](size_t s) { return std::malloc(s); }, [](void* p) { std::free(p); });
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            double& best = m_Times[r.benchmark_name()];
            const double t = r.GetAdjustedCPUTime();
            best = best > 0 ? std::min(best, t) : t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> m_Times;
};

}  // namespace

int main(int argc, char** argv) {
    int nRounds = 5;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            nRounds = std::max(1, std::atoi(argv[i] + 9));
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (int r = 0; r < nRounds; ++r) {
        benchmark::RegisterBenchmark("BM_Tlsf", &BM_Tlsf);
        benchmark::RegisterBenchmark("BM_CHeap", &BM_CHeap);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double tlsf = reporter.m_Times["BM_Tlsf"];
    const double cheap = reporter.m_Times["BM_CHeap"];
    if (tlsf > 0 && cheap > 0)
        std::printf("\nper replace (free + malloc), best of %d rounds: TLSF %.1f ns, C heap %.1f ns; "
                    "TLSF / C heap time ratio %.3f\n", nRounds, tlsf, cheap, tlsf / cheap);
    else
        std::printf("\na side did not run: no ratio\n");
    benchmark::Shutdown();
    return tlsf > 0 && cheap > 0 ? 0 : 1;
}
