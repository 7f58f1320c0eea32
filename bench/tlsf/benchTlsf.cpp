// The fixed TLSF heap against the C heap on the same mixed workload: a window of live blocks
// of script-like sizes, replaced one at a time in a pseudo-random order.
#include "Tamb/base/memTLSF.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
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

BENCHMARK(BM_Tlsf);
BENCHMARK(BM_CHeap);

}  // namespace

BENCHMARK_MAIN();
