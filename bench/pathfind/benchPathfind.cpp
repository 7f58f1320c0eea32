// FindPath beside Boost Graph's A* on a 4-connected grid_graph and a plain 8-connected octile A*,
// on noise and maze maps of 1k and 2k cells a side (--large adds 4k and 8k), 100 fixed pairs
// each. Every search is timed on its own (thread CPU time), so found and failed searches are
// reported apart: ms/found and ms/failed, and for FindPath also the partial results (0x2400)
// and how many of them used the whole node budget. t/boost4 and t/octile are FindPath's time over
// the peer's on the pairs both found; len/boost4 and len/octile the mean path length over the
// peer's optimum on the same pairs (below 1 for the 4-connected peer is the smoothing at work).
// Every side keeps its visited state between searches and resets only what the last search
// touched: FindPath its closed bits, the octile A* a stamp per cell, Boost Graph stamped
// distance and rank maps under astar_search_no_init_tree (its lazy-deletion queue, so no colour
// or heap-index map has to be cleared or grown per search).
// Run: bench_pathfind [--large] [--depth=N] [--worst=N] [--benchmark_filter=/1024]
// (--depth sets FindPath's node budget, 200000 by default; --worst prints each map's N pairs
// farthest over the octile optimum to stderr.)
#include <benchmark/benchmark.h>

#include <boost/graph/astar_search.hpp>
#include <boost/graph/filtered_graph.hpp>
#include <boost/graph/grid_graph.hpp>
#include <boost/property_map/property_map.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "Kesh/pathfind/pfPassMap.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/terrain/geTerrain.h"
#include "bench/common/benchPassMap.h"

namespace {

int32_t g_nDepth = 200000;
int g_nWorst = 0;

double ThreadMs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

struct Map : Bench::PassMap
{
    std::vector<std::pair<int32_t, int32_t>> pairs; // cell indices
};

Map& GetMap(int kind, int32_t n)
{
    static std::map<std::pair<int, int32_t>, Map> s_Maps;
    Map& m = s_Maps[{kind, n}];
    if (m.terrain)
        return m;
    std::mt19937 rng{uint32_t(n * 7 + kind)};
    m.image.nWidth = m.image.nHeight = n;
    m.image.cells.assign(size_t(n) * n, 1);
    if (kind == 0)
    {
        // Blobs: rectangles of 1 to 12 cells blocking about a quarter of the map.
        for (int64_t k = 0; k < int64_t(n) * n / 160; ++k)
        {
            const int32_t x = int32_t(rng() % n), y = int32_t(rng() % n), w = 1 + rng() % 12, h = 1 + rng() % 12;
            for (int32_t j = y; j < std::min(n, y + h); ++j)
                for (int32_t i = x; i < std::min(n, x + w); ++i)
                    m.image.cells[size_t(j) * n + i] = 0;
        }
    }
    else
    {
        // Rooms of 16 cells with walls on two sides and one or two doors in each wall.
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                if (x % 16 == 15 || y % 16 == 15)
                    m.image.cells[size_t(y) * n + x] = 0;
        for (int32_t y = 0; y < n; y += 16)
            for (int32_t x = 0; x < n; x += 16)
            {
                if (x + 15 < n && rng() % 3)
                    m.image.cells[size_t(y + rng() % 15) * n + x + 15] = 1;
                if (y + 15 < n && rng() % 3)
                    m.image.cells[size_t(y + 15) * n + x + rng() % 15] = 1;
            }
    }
    const Kesh::PathfindEntry e{g_nDepth, g_nDepth, 300, 5, 10, 0, 1, 0, 4};
    m.Build(&e);
    while (m.pairs.size() < 100)
    {
        const int32_t a = int32_t(rng() % (uint32_t(n) * n)), b = int32_t(rng() % (uint32_t(n) * n));
        if (m.image.cells[size_t(a)] && m.image.cells[size_t(b)])
            m.pairs.emplace_back(a, b);
    }
    return m;
}

// Whether FindPath's leg walk passes a diagonal step, by direction (bit 0: +x, bit 1: +y) and
// free sides (bit 0: the cell beside along x, bit 1: the cell beside along y), read from
// WalkLinePassable on a 3 x 3 grid.
struct DiagonalRule
{
    bool aLegal[4][4] = {};
    DiagonalRule()
    {
        for (int d = 0; d < 4; ++d)
            for (int s = 0; s < 4; ++s)
            {
                Tamb::BitGrid<1> grid(3, 3, 0);
                const int16_t dx = d & 1 ? 1 : -1, dy = d & 2 ? 1 : -1;
                const Kesh::PathCell a{1, 1}, b{int16_t(1 + dx), int16_t(1 + dy)};
                grid.Set(a.x, a.y, 1), grid.Set(b.x, b.y, 1);
                grid.Set(1 + dx, 1, s & 1), grid.Set(1, 1 + dy, (s >> 1) & 1);
                aLegal[d][s] = Kesh::WalkLinePassable(a, b, grid) == b;
            }
    }
    bool Legal(int dx, int dy, bool bSideX, bool bSideY) const
    {
        return aLegal[(dx > 0) | (dy > 0) << 1][bSideX | bSideY << 1];
    }
};

const DiagonalRule& GetDiagonalRule()
{
    static const DiagonalRule s_Rule;
    return s_Rule;
}

Tamb::Point CellPoint(int32_t i, int32_t n)
{
    return Kesh::PassCellCenter(Kesh::PathCell{int16_t(i % n), int16_t(i / n)}, 0);
}

// One side's answer per pair: found, path length in cells, CPU ms.
struct Answer
{
    bool bFound = false;
    double fLength = 0;
    double fMs = 0;
};
using Answers = std::vector<Answer>;

// The peers' answers per map, for FindPath's ratio counters (the peers run first).
std::map<std::pair<int, int32_t>, Answers>& PeerAnswers(int nPeer)
{
    static std::map<std::pair<int, int32_t>, Answers> s[2];
    return s[nPeer];
}

void CountAnswers(benchmark::State& state, const Answers& v)
{
    double fFound = 0, fFailed = 0;
    int nFound = 0;
    for (const Answer& a : v)
        (a.bFound ? fFound : fFailed) += a.fMs, nFound += a.bFound;
    const int nFailed = int(v.size()) - nFound;
    state.counters["found"] = nFound;
    state.counters["failed"] = nFailed;
    state.counters["ms/found"] = nFound ? fFound / nFound : 0;
    state.counters["ms/failed"] = nFailed ? fFailed / nFailed : 0;
}

void Ours(benchmark::State& state, int kind)
{
    const int32_t n = int32_t(state.range(0));
    Map& m = GetMap(kind, n);
    std::vector<Tamb::Point> path;
    Answers v(m.pairs.size());
    int nPartial = 0, nBudgetOut = 0, nIllegal = 0;
    Tamb::BitGrid<1>* pPass = m.terrain->GetPassGrid(1);
    for (auto _ : state)
    {
        nPartial = nBudgetOut = nIllegal = 0;
        for (size_t i = 0; i < m.pairs.size(); ++i)
        {
            const auto [a, b] = m.pairs[i];
            const double t0 = ThreadMs();
            const int32_t r = m.finder->FindPath(CellPoint(a, n), {CellPoint(b, n)}, 0, 0, 0, nullptr, path);
            v[i].fMs = ThreadMs() - t0;
            v[i].bFound = r == Kesh::pfrFound;
            nPartial += r == Kesh::pfrPartial;
            nBudgetOut += r != Kesh::pfrFound && m.finder->GetNodeCount() >= g_nDepth;
            v[i].fLength = 0;
            bool bLegal = true;
            for (size_t k = 1; k < path.size(); ++k)
            {
                v[i].fLength += double(Tamb::Dist2D(path[k - 1], path[k])) / 50;
                bLegal = bLegal && Kesh::SegmentPassable(path[k - 1], path[k], *pPass, m.terrain->GetBorder());
            }
            nIllegal += !path.empty() && !bLegal;
        }
    }
    state.counters["illegal"] = nIllegal;
    CountAnswers(state, v);
    state.counters["partial"] = nPartial;
    state.counters["budget_out"] = nBudgetOut;
    state.counters["MiB"] = (double(m.finder->GetPoolSize()) * 16 + double(n) * n / 8) / (1 << 20);
    static const char* const s_aTime[2] = {"t/boost4", "t/octile"};
    static const char* const s_aLen[2] = {"len/boost4", "len/octile"};
    for (int p = 0; p < 2; ++p)
    {
        auto it = PeerAnswers(p).find({kind, n});
        if (it == PeerAnswers(p).end())
            continue;
        double fOurs = 0, fPeer = 0, fOurLen = 0, fPeerLen = 0;
        std::vector<double> aRatios;
        std::vector<std::pair<double, size_t>> aWorst;
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i].bFound && it->second[i].bFound)
            {
                fOurs += v[i].fMs, fPeer += it->second[i].fMs;
                fOurLen += v[i].fLength, fPeerLen += it->second[i].fLength;
                if (it->second[i].fLength > 0)
                {
                    aRatios.push_back(v[i].fLength / it->second[i].fLength);
                    aWorst.emplace_back(aRatios.back(), i);
                }
            }
        if (fPeer > 0)
            state.counters[s_aTime[p]] = fOurs / fPeer;
        if (fPeerLen > 0)
            state.counters[s_aLen[p]] = fOurLen / fPeerLen;
        // Per pair against the octile optimum: the median, the 95th percentile and the worst.
        if (p == 1 && !aRatios.empty())
        {
            std::sort(aRatios.begin(), aRatios.end());
            auto at = [&](double q) { return aRatios[std::min(aRatios.size() - 1, size_t(q * double(aRatios.size() - 1) + 0.5))]; };
            state.counters["octile_p50"] = at(0.5);
            state.counters["octile_p95"] = at(0.95);
            state.counters["octile_max"] = aRatios.back();
            std::sort(aWorst.rbegin(), aWorst.rend());
            for (int k = 0; k < g_nWorst && k < int(aWorst.size()); ++k)
            {
                const auto [a, b] = m.pairs[aWorst[size_t(k)].second];
                std::fprintf(stderr, "%s/%d pair %zu: (%d, %d) -> (%d, %d) ratio %.3f length %.1f octile %.1f\n",
                             kind ? "maze" : "noise", n, aWorst[size_t(k)].second, a % n, a / n, b % n, b / n,
                             aWorst[size_t(k)].first, v[aWorst[size_t(k)].second].fLength,
                             it->second[aWorst[size_t(k)].second].fLength);
            }
        }
    }
}

struct FoundGoal
{
};

using Grid = boost::grid_graph<2>;
using GV = boost::graph_traits<Grid>::vertex_descriptor;

struct Open
{
    const std::vector<uint8_t>* c = nullptr;
    int32_t n = 0;
    bool operator()(const GV& v) const { return (*c)[size_t(v[1]) * n + v[0]]; }
};
using FG = boost::filtered_graph<Grid, boost::keep_all, Open>;

// A read-write map over the grid's cells whose entries from an older search read as infinity.
struct StampedMap
{
    using key_type = GV;
    using value_type = double;
    using reference = double;
    using category = boost::read_write_property_map_tag;
    std::vector<double>* pValues;
    std::vector<uint32_t>* pStamps;
    const uint32_t* pStamp;
    int32_t n;
};
double get(const StampedMap& m, const GV& v)
{
    const size_t i = size_t(v[1]) * m.n + v[0];
    return (*m.pStamps)[i] == *m.pStamp ? (*m.pValues)[i] : INFINITY;
}
void put(const StampedMap& m, const GV& v, double d)
{
    const size_t i = size_t(v[1]) * m.n + v[0];
    (*m.pStamps)[i] = *m.pStamp;
    (*m.pValues)[i] = d;
}

void Boost4(benchmark::State& state, int kind)
{
    const int32_t n = int32_t(state.range(0));
    Map& m = GetMap(kind, n);
    const boost::array<std::size_t, 2> lengths = {{size_t(n), size_t(n)}};
    Grid grid(lengths);
    FG g(grid, boost::keep_all(), Open{&m.image.cells, n});
    const size_t N = size_t(n) * n;
    std::vector<double> dist(N), rank(N);
    std::vector<uint32_t> distStamp(N, 0), rankStamp(N, 0);
    uint32_t uStamp = 0;
    const StampedMap distMap{&dist, &distStamp, &uStamp, n}, rankMap{&rank, &rankStamp, &uStamp, n};
    Answers v(m.pairs.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < m.pairs.size(); ++i)
        {
            const auto [a, b] = m.pairs[i];
            const double t0 = ThreadMs();
            ++uStamp;
            const GV s{{size_t(a % n), size_t(a / n)}}, t{{size_t(b % n), size_t(b / n)}};
            struct H : boost::astar_heuristic<FG, double>
            {
                GV t;
                double operator()(const GV& v) const
                {
                    return std::fabs(double(v[0]) - double(t[0])) + std::fabs(double(v[1]) - double(t[1]));
                }
            } h;
            h.t = t;
            struct Vis : boost::default_astar_visitor
            {
                GV t;
                void examine_vertex(const GV& v, const FG&) const
                {
                    if (v == t)
                        throw FoundGoal();
                }
            } vis;
            vis.t = t;
            put(distMap, s, 0.0);
            put(rankMap, s, h(s));
            v[i] = Answer();
            try
            {
                boost::astar_search_no_init_tree(g, s, h, vis, boost::dummy_property_map(), rankMap, distMap,
                                                 boost::static_property_map<double>(1.0), std::less<double>(),
                                                 boost::closed_plus<double>(INFINITY), INFINITY, 0.0);
            }
            catch (const FoundGoal&)
            {
                v[i].bFound = true;
                v[i].fLength = get(distMap, t);
            }
            v[i].fMs = ThreadMs() - t0;
        }
    }
    PeerAnswers(0)[{kind, n}] = v;
    CountAnswers(state, v);
    state.counters["MiB"] = double(N) * (2 * sizeof(double) + 2 * sizeof(uint32_t)) / (1 << 20);
}

// 8-connected A* with octile costs (straight 1, diagonal sqrt 2); a diagonal step past blocked
// sides is taken exactly when FindPath's leg walk would take it (DiagonalRule).
void Octile(benchmark::State& state, int kind)
{
    const int32_t n = int32_t(state.range(0));
    Map& m = GetMap(kind, n);
    const size_t N = size_t(n) * n;
    std::vector<float> g(N);
    std::vector<uint32_t> stamp(N, 0);
    std::vector<uint8_t> closed(N);
    uint32_t uStamp = 0;
    Answers ans(m.pairs.size());
    const DiagonalRule& rule = GetDiagonalRule();
    for (auto _ : state)
    {
        for (size_t i = 0; i < m.pairs.size(); ++i)
        {
            const auto [a, b] = m.pairs[i];
            const double t0 = ThreadMs();
            ans[i] = Answer();
            ++uStamp;
            const int32_t tx = b % n, ty = b / n;
            auto h = [&](int32_t c) {
                const float dx = float(std::abs(c % n - tx)), dy = float(std::abs(c / n - ty));
                return std::max(dx, dy) + 0.41421356f * std::min(dx, dy);
            };
            using E = std::pair<float, int32_t>;
            std::priority_queue<E, std::vector<E>, std::greater<E>> open;
            g[size_t(a)] = 0, stamp[size_t(a)] = uStamp, closed[size_t(a)] = 0;
            open.emplace(h(a), a);
            while (!open.empty())
            {
                const int32_t v = open.top().second;
                open.pop();
                if (closed[size_t(v)])
                    continue;
                closed[size_t(v)] = 1;
                if (v == b)
                {
                    ans[i].bFound = true;
                    ans[i].fLength = g[size_t(v)];
                    break;
                }
                const int32_t x = v % n, y = v / n;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        const int32_t nx = x + dx, ny = y + dy;
                        if ((!dx && !dy) || nx < 0 || ny < 0 || nx >= n || ny >= n)
                            continue;
                        const int32_t w = ny * n + nx;
                        if (!m.image.cells[size_t(w)] ||
                            (dx && dy &&
                             !rule.Legal(dx, dy, m.image.cells[size_t(y) * n + nx], m.image.cells[size_t(ny) * n + x])))
                            continue;
                        const float ng = g[size_t(v)] + (dx && dy ? 1.41421356f : 1.f);
                        if (stamp[size_t(w)] != uStamp)
                            stamp[size_t(w)] = uStamp, closed[size_t(w)] = 0, g[size_t(w)] = INFINITY;
                        if (!closed[size_t(w)] && ng < g[size_t(w)])
                        {
                            g[size_t(w)] = ng;
                            open.emplace(ng + h(w), w);
                        }
                    }
            }
            ans[i].fMs = ThreadMs() - t0;
        }
    }
    PeerAnswers(1)[{kind, n}] = ans;
    CountAnswers(state, ans);
    state.counters["MiB"] = double(N) * (sizeof(float) + 4 + 1) / (1 << 20);
}

bool g_bLarge = false;

void Args(benchmark::internal::Benchmark* b)
{
    b->Arg(1024)->Arg(2048);
    if (g_bLarge)
        b->Arg(4096)->Arg(8192);
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}

// Takes our own flags out of the arguments before the library reads them.
void TakeFlags(int& argc, char** argv)
{
    int k = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--large") == 0)
            g_bLarge = true;
        else if (std::strncmp(argv[i], "--worst=", 8) == 0)
            g_nWorst = std::max(0, std::atoi(argv[i] + 8));
        else if (std::strncmp(argv[i], "--depth=", 8) == 0)
            g_nDepth = std::max(1, std::atoi(argv[i] + 8));
        else
            argv[k++] = argv[i];
    }
    argc = k;
}

} // namespace

int main(int argc, char** argv)
{
    TakeFlags(argc, argv);
    // The peers run first so that our cases can print the ratios.
    for (int kind = 0; kind < 2; ++kind)
    {
        const char* szKind = kind ? "maze" : "noise";
        benchmark::RegisterBenchmark((std::string("Boost4/") + szKind).c_str(), Boost4, kind)->Apply(Args);
        benchmark::RegisterBenchmark((std::string("Octile/") + szKind).c_str(), Octile, kind)->Apply(Args);
        benchmark::RegisterBenchmark((std::string("Ours/") + szKind).c_str(), Ours, kind)->Apply(Args);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
