// Looking up 17,000 texture names in an SSV index (the texture-header database's name table)
// beside a std::unordered_map of the same names (transparent lookup by string_view, so neither
// side builds a string per lookup). Each round looks up every name once and as many names that
// are missing; several rounds each (--rounds=N, default 5), and the ratio uses the best rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/benchBest.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsBlockStream.h"
#include "Tamb/fs/fsSsv.h"

namespace {

// Prepare fills the global name lists, the SSV index and the hash map from one set of entries, and
// has to run before either benchmark. Both benchmarks then look up the same hits and misses in the
// same order. main registers the pair once per round and works out the time per lookup from what
// the reporter kept.
constexpr int kNames = 17000;

// is_transparent, together with std::equal_to<>, lets find take a string_view without building a
// string.
struct SvHash
{
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

std::vector<std::string> g_Names, g_Missing;
std::vector<uint8_t> g_Index;
std::unordered_map<std::string, uint32_t, SvHash, std::equal_to<>> g_Map;

void Prepare()
{
    static const char* const s_aKinds[] = {"Buildings", "Units", "Terrain", "Props", "UI", "Particles", "Decals"};
    static const char* const s_aMaps[] = {"bc", "rm", "nm", "ao", "si", "colorization"};
    std::mt19937 rng(7);
    std::map<std::string, uint32_t> entries;
    // Repeated names are dropped while i still advances, so values are distinct but have gaps. The
    // parts allow 7 * 4000 * 6 = 168000 names; a kNames above that would never be reached and the
    // loop would not end.
    for (int i = 0; int(entries.size()) < kNames; ++i)
    {
        const std::string sStem = std::string("Textures/") + s_aKinds[rng() % 7] + "/Asset_" + std::to_string(rng() % 4000);
        entries.emplace(sStem + "_" + s_aMaps[rng() % 6] + ".dds", uint32_t(i));
    }
    for (const auto& [s, v] : entries)
    {
        g_Names.push_back(s);
        g_Map.emplace(s, v);
        // Swaps ".dds" for ".tga". Every stored name ends in ".dds", so these never match, yet
        // they differ from a real name only at the end.
        g_Missing.push_back(s.substr(0, s.size() - 4) + ".tga");
    }
    std::shuffle(g_Names.begin(), g_Names.end(), rng);
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, 1 << 16);
    Tamb::WriteStreamPtr s;
    Tamb::CreateWriteBlockStream(s, b);
    Tamb::SsvWrite(entries, *s.Get());
    s = nullptr;
    const uint8_t* p = static_cast<const uint8_t*>(b->GetData());
    // Copied because the block is local to this function, while the benchmarks read the index
    // later.
    g_Index.assign(p, p + b->GetSize());
    if (!Tamb::SsvParseHeader(g_Index.data(), g_Index.size()))
        std::abort();
}

void BM_SsvFind(benchmark::State& state)
{
    uint64_t uSum = 0;
    for (auto _ : state)
    {
        for (const std::string& s : g_Names)
        {
            // Reset for each name, so a failed lookup would add 0 and not the previous value.
            uint32_t v = 0;
            Tamb::SsvFind(g_Index.data(), s.c_str(), v);
            uSum += v;
        }
        for (const std::string& s : g_Missing)
        {
            uint32_t v = 0;
            uSum += Tamb::SsvFind(g_Index.data(), s.c_str(), v);
        }
    }
    benchmark::DoNotOptimize(uSum);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kNames);
}

void BM_UnorderedMap(benchmark::State& state)
{
    uint64_t uSum = 0;
    for (auto _ : state)
    {
        for (const std::string& s : g_Names)
        {
            // Built from c_str() so that the length is measured again, as SsvFind too gets only a
            // C string.
            const auto it = g_Map.find(std::string_view(s.c_str()));
            uSum += it != g_Map.end() ? it->second : 0;
        }
        for (const std::string& s : g_Missing)
            uSum += g_Map.find(std::string_view(s.c_str())) != g_Map.end();
    }
    benchmark::DoNotOptimize(uSum);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kNames);
}


} // namespace

int main(int argc, char** argv)
{
    const int nRounds = bench::TakeRounds(argc, argv, 5);
    Prepare();
    benchmark::Initialize(&argc, argv);
    // Registering in pairs makes the two sides take turns, so a slow spell is less likely to hit
    // just one.
    for (int r = 0; r < nRounds; ++r)
    {
        benchmark::RegisterBenchmark("BM_SsvFind", &BM_SsvFind)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_UnorderedMap", &BM_UnorderedMap)->Unit(benchmark::kMicrosecond);
    }
    bench::BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ssv = reporter.m_Times["BM_SsvFind"], map = reporter.m_Times["BM_UnorderedMap"];
    std::printf("\n%d names (%zu bytes of index), each looked up once plus as many misses; best of %d rounds:\n",
                kNames, g_Index.size(), nRounds);
    // A side without a result, for example one left out by a filter, gives no ratio. Times are in
    // microseconds per pass of 34000 lookups: 3400 us * 1000 / 34000 = 100 ns.
    if (ssv > 0 && map > 0)
        std::printf("per lookup: SSV %.1f ns, unordered_map %.1f ns; SSV / unordered_map time ratio %.3f\n",
                    ssv * 1000 / (2 * kNames), map * 1000 / (2 * kNames), ssv / map);
    return reporter.Status();
}
