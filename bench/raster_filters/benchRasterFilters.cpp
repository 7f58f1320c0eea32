// The grids' neighbourhood and field operations beside peers doing the same work on the same
// cells, in one run, at 1024^2, 2048^2 and 4096^2 Float32 cells: the box blur at radius 1, 8 and
// 64 beside cv::blur, the 3 x 3 filter beside cv::filter2D, erosion and dilation beside
// cv::erode and cv::dilate (3 x 3), the distance transform beside cv::distanceTransform
// (DIST_L2, 3 x 3 mask), and the wave from the centre over an all-passable grid beside Boost
// Graph's dijkstra_shortest_paths on the same 8-connected grid (edge costs 1 and 1.4142135; at
// 1024^2 and 2048^2 only, the graph of 4096^2 cells being some gigabytes). Every side makes its
// result anew per call (a grid, a cv::Mat, the distance vector). The grid blur wraps around the
// edges where OpenCV reflects them, and OpenCV's erosion takes minima where the grids test for
// set cells: the same work, not the same cells; the wave's costs are checked against Dijkstra's.
//   build/release/bench/raster_filters/bench_raster_filters [rounds]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Kesh/raster/rgFields.h"
#include "Kesh/raster/rgGrid.h"
#include "Tamb/base/crDebug.h"
#include "bench/common/benchCommon.h"

namespace {

using Kesh::BaseGrid;

int g_nReps = 5;

double Best(const std::function<void()>& run, const std::function<void()>& release)
{
    run();  // untimed: the allocator has seen these sizes
    release();
    double t = 1e300;
    for (int i = 0; i < g_nReps; ++i)
    {
        const double t0 = Bench::Wall();
        run();
        t = std::min(t, Bench::Wall() - t0);
        release();
    }
    return t;
}

// Our side returns a grid to destroy; the peer's keeps its result until the next call.
void Case(const std::string& sWhat, int n, const std::function<BaseGrid*()>& ours, const char* szPeer,
          const std::function<void()>& peer, const std::string& sNote = "")
{
    BaseGrid* pLast = nullptr;
    const double tOurs = Best([&] { pLast = ours(); },
                              [&] {
                                  BaseGrid::DestroyUnheld(pLast);
                                  pLast = nullptr;
                              });
    const double tPeer = Best(peer, [] {});
    const std::string sCells = std::to_string(n) + "^2 cells" + sNote;
    Bench::Row(sWhat.c_str(), Bench::Timing{tOurs, sCells, ""}, szPeer, Bench::Timing{tPeer, sCells, ""});
}

struct Input
{
    BaseGrid* g;
    cv::Mat m;
};

Input Heights(int n)
{
    std::mt19937 rng{uint32_t(n)};
    std::uniform_real_distribution<float> d(0.0f, 100.0f);
    Input in{Kesh::CreateXMGrid(n, Tamb::Float32), cv::Mat(n, n, CV_32F)};
    auto* p = static_cast<float*>(in.g->m_pData);
    for (int64_t i = 0; i < int64_t(n) * n; ++i)
    {
        // Half the cells 0, so erosion and dilation find both kinds.
        const float v = rng() % 2 ? d(rng) : 0.0f;
        p[i] = v;
        in.m.at<float>(int(i / n), int(i % n)) = v;
    }
    return in;
}

void Wave(int n)
{
    BaseGrid* g = Kesh::CreateXMGrid(n, Tamb::Float32);
    std::fill_n(static_cast<float*>(g->m_pData), int64_t(n) * n, 1.0f);
    const int32_t aOrigin[2] = {n / 2, n / 2};

    // The same grid as a graph: every cell to its eight neighbours, in the row order of the cells.
    using Graph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, float>;
    std::vector<std::pair<uint32_t, uint32_t>> aEdges;
    std::vector<float> aCosts;
    aEdges.reserve(size_t(n) * n * 8);
    aCosts.reserve(size_t(n) * n * 8);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                {
                    const int tx = x + dx, ty = y + dy;
                    if ((dx == 0 && dy == 0) || tx < 0 || ty < 0 || tx >= n || ty >= n)
                        continue;
                    aEdges.emplace_back(uint32_t(y * n + x), uint32_t(ty * n + tx));
                    aCosts.push_back(dx && dy ? 1.4142135f : 1.0f);
                }
    const Graph graph(boost::edges_are_sorted, aEdges.begin(), aEdges.end(), aCosts.begin(), size_t(n) * n);
    std::vector<std::pair<uint32_t, uint32_t>>().swap(aEdges);
    std::vector<float>().swap(aCosts);
    std::vector<float> aDist(size_t(n) * n);
    const auto source = boost::vertex(size_t(aOrigin[1]) * n + aOrigin[0], graph);
    auto dijkstra = [&] {
        boost::dijkstra_shortest_paths(
            graph, source,
            boost::weight_map(boost::get(boost::edge_bundle, graph))
                .distance_map(boost::make_iterator_property_map(aDist.begin(), boost::get(boost::vertex_index, graph))));
    };
    // Our costs against Dijkstra's.
    BaseGrid* w = g->Wave(false, aOrigin, 1, 0, 0);
    dijkstra();
    double fMax = 0;
    for (int64_t i = 0; i < int64_t(n) * n; ++i)
        fMax = std::max(fMax, double(std::fabs(w->GetFloat(i) - aDist[size_t(i)])));
    BaseGrid::DestroyUnheld(w);
    char sz[64];
    std::snprintf(sz, sizeof sz, ", costs within %.2g of the peer's", fMax);
    Case("wave, Float32, 8-connected", n, [&] { return g->Wave(false, aOrigin, 1, 0, 0); }, "Boost dijkstra", dijkstra,
         sz);
    BaseGrid::DestroyUnheld(g);
}

void Run(int n)
{
    Input in = Heights(n);
    cv::Mat out;
    for (int r : {1, 8, 64})
        Case("blur r " + std::to_string(r) + ", Float32", n, [&] { return Kesh::GridBlur(in.g, r); }, "cv::blur",
             [&] {
                 out = cv::Mat();
                 cv::blur(in.m, out, cv::Size(2 * r + 1, 2 * r + 1));
             });
    const int32_t k[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 1, 2, 1, 2, 4, 2, 1, 2, 1) / 16.0f;
    Case("filter 3 x 3, Float32", n, [&] { return in.g->Filter(k, 16, nullptr, nullptr, 1); }, "cv::filter2D", [&] {
        out = cv::Mat();
        cv::filter2D(in.m, out, CV_32F, kernel);
    });
    Case("erode 3 x 3, Float32", n, [&] { return in.g->Erode(nullptr); }, "cv::erode", [&] {
        out = cv::Mat();
        cv::erode(in.m, out, cv::Mat());
    });
    Case("dilate 3 x 3, Float32", n, [&] { return in.g->Dilate(nullptr); }, "cv::dilate", [&] {
        out = cv::Mat();
        cv::dilate(in.m, out, cv::Mat());
    });
    // Sparse features, one cell in 1000: OpenCV measures to its zero pixels.
    BaseGrid* f = Kesh::CreateXMGrid(n, Tamb::Float32);
    cv::Mat features(n, n, CV_8U, cv::Scalar(255));
    std::mt19937 rng(uint32_t(n) + 1);
    for (int64_t i = 0; i < int64_t(n) * n; ++i)
        if (rng() % 1000 == 0)
        {
            f->SetFloat(i, 1.0f);
            features.at<uint8_t>(int(i / n), int(i % n)) = 0;
        }
    Case("distance, Float32", n, [&] { return f->DistanceTransform(false, 100, 100, 0); }, "cv::distanceTransform",
         [&] {
             out = cv::Mat();
             cv::distanceTransform(features, out, cv::DIST_L2, cv::DIST_MASK_3, CV_32F);
         });
    BaseGrid::DestroyUnheld(f);
    BaseGrid::DestroyUnheld(in.g);
    if (n <= 2048)
        Wave(n);
}

} // namespace

int main(int argc, char** argv)
{
    g_nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Debug::SetDebugOutput([](const char*) {});
    cv::setNumThreads(1);
    Bench::Header("raster grids: neighbourhood and field operations", "wall clock, best of the rounds");
    for (int n : {1024, 2048, 4096})
        Run(n);
    return Bench::Status();
}
