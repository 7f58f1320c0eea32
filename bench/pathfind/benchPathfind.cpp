// FindPath beside Boost Graph's astar_search on a 4-connected grid_graph and a plain 8-connected
// octile A*, on noise and maze maps of 1k, 2k, 4k and 8k cells a side, 100 fixed pairs each.
// Counters: ms per pair, working memory in MiB, and the mean path length over the peer's
// optimum (our super cells and smoothing trade length for speed; below 1 for the 4-connected
// peer is the smoothing at work). Run: bench_pathfind [--benchmark_filter=/1024]
#include <benchmark/benchmark.h>

#include <boost/graph/astar_search.hpp>
#include <boost/graph/filtered_graph.hpp>
#include <boost/graph/grid_graph.hpp>
#include <boost/property_map/property_map.hpp>

#include <cmath>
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
    const Kesh::PathfindEntry e{200000, 200000, 300, 5, 10, 0, 1, 0, 4};
    m.Build(&e);
    while (m.pairs.size() < 100)
    {
        const int32_t a = int32_t(rng() % (uint32_t(n) * n)), b = int32_t(rng() % (uint32_t(n) * n));
        if (m.image.cells[size_t(a)] && m.image.cells[size_t(b)])
            m.pairs.emplace_back(a, b);
    }
    return m;
}

Tamb::Point CellPoint(int32_t i, int32_t n)
{
    return Kesh::PassCellCenter(Kesh::PathCell{int16_t(i % n), int16_t(i / n)}, 0);
}

// Lengths of the peers' paths per map, for the ratio counters.
std::map<std::pair<int, int32_t>, double>& PeerLength(int nPeer)
{
    static std::map<std::pair<int, int32_t>, double> s[2];
    return s[nPeer];
}

void Ours(benchmark::State& state, int kind)
{
    const int32_t n = int32_t(state.range(0));
    Map& m = GetMap(kind, n);
    std::vector<Tamb::Point> path;
    double len = 0;
    int nFound = 0;
    for (auto _ : state)
    {
        len = 0, nFound = 0;
        for (auto [a, b] : m.pairs)
        {
            const int32_t r = m.finder->FindPath(CellPoint(a, n), {CellPoint(b, n)}, 0, 0, 0, nullptr, path);
            nFound += r == Kesh::pfrFound;
            for (size_t i = 1; i < path.size(); ++i)
                len += double(Tamb::Dist2D(path[i - 1], path[i])) / 50;
        }
    }
    state.counters["ms/pair"] = benchmark::Counter(double(m.pairs.size()) / 1000,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["found"] = nFound;
    state.counters["MiB"] = (double(m.finder->GetPoolSize()) * 16 + double(n) * n / 8) / (1 << 20);
    for (int p = 0; p < 2; ++p)
        if (PeerLength(p).count({kind, n}))
            state.counters[p ? "len/octile" : "len/boost4"] = len / PeerLength(p)[{kind, n}];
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

void Boost4(benchmark::State& state, int kind)
{
    const int32_t n = int32_t(state.range(0));
    Map& m = GetMap(kind, n);
    const boost::array<std::size_t, 2> lengths = {{size_t(n), size_t(n)}};
    Grid grid(lengths);
    FG g(grid, boost::keep_all(), Open{&m.image.cells, n});
    const size_t N = size_t(n) * n;
    std::vector<GV> pred(N);
    std::vector<double> dist(N), rank(N);
    std::vector<boost::default_color_type> color(N);
    auto idx = get(boost::vertex_index, grid);
    double len = 0;
    for (auto _ : state)
    {
        len = 0;
        for (auto [a, b] : m.pairs)
        {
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
            try
            {
                boost::astar_search(
                    g, s, h,
                    boost::visitor(vis)
                        .predecessor_map(boost::make_iterator_property_map(pred.begin(), idx))
                        .distance_map(boost::make_iterator_property_map(dist.begin(), idx))
                        .rank_map(boost::make_iterator_property_map(rank.begin(), idx))
                        .color_map(boost::make_iterator_property_map(color.begin(), idx))
                        .weight_map(boost::static_property_map<double>(1.0))
                        .vertex_index_map(idx));
            }
            catch (const FoundGoal&)
            {
                len += dist[get(idx, t)];
            }
        }
    }
    PeerLength(0)[{kind, n}] = len;
    state.counters["ms/pair"] = benchmark::Counter(double(m.pairs.size()) / 1000,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["MiB"] = double(N) * (sizeof(GV) + 2 * sizeof(double) + 1) / (1 << 20);
}

// 8-connected A* with octile costs (straight 1, diagonal sqrt 2, no corner cutting).
void Octile(benchmark::State& state, int kind)
{
    const int32_t n = int32_t(state.range(0));
    Map& m = GetMap(kind, n);
    const size_t N = size_t(n) * n;
    std::vector<float> g(N);
    std::vector<uint32_t> stamp(N, 0);
    std::vector<uint8_t> closed(N);
    uint32_t uStamp = 0;
    double len = 0;
    for (auto _ : state)
    {
        len = 0;
        for (auto [a, b] : m.pairs)
        {
            ++uStamp;
            const int32_t tx = b % n, ty = b / n;
            auto h = [&](int32_t i) {
                const float dx = float(std::abs(i % n - tx)), dy = float(std::abs(i / n - ty));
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
                    len += g[size_t(v)];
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
                            (dx && dy && (!m.image.cells[size_t(y) * n + nx] || !m.image.cells[size_t(ny) * n + x])))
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
        }
    }
    PeerLength(1)[{kind, n}] = len;
    state.counters["ms/pair"] = benchmark::Counter(double(m.pairs.size()) / 1000,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["MiB"] = double(N) * (sizeof(float) + 4 + 1) / (1 << 20);
}

void Args(benchmark::internal::Benchmark* b)
{
    b->Arg(1024)->Arg(2048)->Arg(4096)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond);
}

} // namespace

// The peers run first so that our cases can print the length ratios.
BENCHMARK_CAPTURE(Boost4, noise, 0)->Apply(Args);
BENCHMARK_CAPTURE(Octile, noise, 0)->Apply(Args);
BENCHMARK_CAPTURE(Ours, noise, 0)->Apply(Args);
BENCHMARK_CAPTURE(Boost4, maze, 1)->Apply(Args);
BENCHMARK_CAPTURE(Octile, maze, 1)->Apply(Args);
BENCHMARK_CAPTURE(Ours, maze, 1)->Apply(Args);

BENCHMARK_MAIN();
