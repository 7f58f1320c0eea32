// The game's grid work on a 257 x 257 map (25600 units a side) beside OpenCV, in one run:
// - the buildable grid of 256 x 256 hexes (cell heights, flatness, edge erosion) beside
//   cv::distanceTransform and a 3 x 3 cv::erode over a grid of the same cells;
// - GridFastGrowRepack of a 256^2 Float32 grid by 4 into Int16 beside cv::resize (INTER_CUBIC);
// - the terrain stamp of a 64^2 height grid turned by 37 degrees beside cv::warpAffine of the
//   same grid (bilinear);
// - the hex flood fill over a free 256^2 grid beside cv::floodFill of the same cells.
#include "bench/common/benchCommon.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>

#include "Kesh/raster/rgGrid.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbGrid.h"
#include "game/grids/gameGrids.h"

namespace {

constexpr int kReps = 15;
constexpr int kSide = 256;

std::string Sum(const void* p, size_t n)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, "sum %016llx", static_cast<unsigned long long>(Bench::Checksum(p, n)));
    return sz;
}

} // namespace

int main()
{
    Debug::SetDebugOutput([](const char*) {});
    Kesh::Terrain terrain;
    if (terrain.Init(257, 257, 0))
    {
        std::fprintf(stderr, "no terrain\n");
        return 1;
    }
    uint16_t* pHeights = terrain.GetHeightMap();
    for (int y = 0; y < 257; ++y)
        for (int x = 0; x < 257; ++x)
            pHeights[y * 257 + x] = uint16_t(1000 + 600 * std::sin(x * 0.05) * std::cos(y * 0.04) + ((x * 7 + y * 3) % 5));
    Bench::Header("game grids", "CPU time of the thread, best of the runs");

    {
        Tamb::BitGrid<16> grid(kSide, kSide, 0);
        Kesh::BuildableParams p;
        p.uUnbuildable = 65535;
        p.nFlatThreshold = 400;
        cv::Mat heights(257, 257, CV_16U, pHeights), mask, dist, eroded;
        Bench::Timing to, tp;
        Bench::BestInTurn(kReps, Bench::ThreadCpu, [&] { Kesh::ComputeBuildableGrid(&terrain, &grid, p, false); },
                          [&] {
                              cv::Mat flat = heights > 1200;
                              cv::distanceTransform(flat, dist, cv::DIST_L2, 3);
                              cv::erode(heights, eroded, cv::Mat::ones(3, 3, CV_8U));
                          },
                          to.seconds, tp.seconds);
        int64_t nFree = 0;
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c)
                nFree += grid.Get(c, r) != 65535;
        to.work = std::to_string(nFree) + " buildable hexes";
        tp.work = std::to_string(dist.rows * dist.cols) + " distances and erosions";
        Bench::Row("InitBuildableGrid 256^2 hexes", to, "cv::distanceTransform + 3x3 cv::erode", tp, false);
        std::printf("  goal: under 100 ms; %s\n", to.seconds < 0.1 ? "met" : "missed");
    }

    {
        Kesh::BaseGrid* pSrc = Kesh::CreateXMGrid(kSide, Tamb::Float32);
        auto* f = static_cast<float*>(pSrc->m_pData);
        for (int i = 0; i < kSide * kSide; ++i)
            f[i] = 1000.0f + 500.0f * std::sin(i * 0.001f);
        cv::Mat src(kSide, kSide, CV_32F, f), big, big16;
        Kesh::BaseGrid* pBig = nullptr;
        Bench::Timing to, tp;
        Bench::BestInTurn(
            kReps, Bench::ThreadCpu, [&] { pBig = Kesh::FastGrowRepack(pSrc, kSide * 4, Tamb::Int16); },
            [&] {
                cv::resize(src, big, cv::Size(kSide * 4, kSide * 4), 0, 0, cv::INTER_CUBIC);
                big.convertTo(big16, CV_16S);
            },
            to.seconds, tp.seconds,
            [&] {
                if (pBig)
                    Kesh::BaseGrid::DestroyUnheld(pBig), pBig = nullptr;
            },
            [] {});
        pBig = Kesh::FastGrowRepack(pSrc, kSide * 4, Tamb::Int16);
        to.work = Sum(pBig->m_pData, pBig->m_nDataSize).substr(0, 8) + " 1024^2 Int16";
        tp.work = std::to_string(big16.rows) + "^2 Int16";
        Bench::Row("GridFastGrowRepack 256^2 x 4", to, "cv::resize INTER_CUBIC + convertTo", tp, false);
        Kesh::BaseGrid::DestroyUnheld(pBig);
        Kesh::BaseGrid::DestroyUnheld(pSrc);
    }

    {
        constexpr int kStamp = 64;
        Kesh::BaseGrid* pStamp = Kesh::CreateXMGrid(kStamp, Tamb::Int16);
        auto* s = static_cast<int16_t*>(pStamp->m_pData);
        for (int i = 0; i < kStamp * kStamp; ++i)
            s[i] = int16_t(1500 + (i % kStamp) * 10);
        cv::Mat stamp(kStamp, kStamp, CV_16S, s), out;
        const cv::Mat rot = cv::getRotationMatrix2D(cv::Point2f(kStamp / 2.0f, kStamp / 2.0f), 37.0, 1.0);
        Bench::Timing to, tp;
        Bench::BestInTurn(kReps * 10, Bench::ThreadCpu,
                          [&] { Kesh::StampHeightGrid(&terrain, pStamp, 12800, 12800, 37 * 60); },
                          [&] { cv::warpAffine(stamp, out, rot, cv::Size(91, 91), cv::INTER_LINEAR); }, to.seconds,
                          tp.seconds);
        to.work = "91^2 cells";
        tp.work = std::to_string(out.rows) + "^2 cells";
        Bench::Row("SetTerrainGrid stamp 64^2 turned", to, "cv::warpAffine INTER_LINEAR", tp);
        Kesh::BaseGrid::DestroyUnheld(pStamp);
    }

    {
        Tamb::BitGrid<8> grid(kSide, kSide, 0);
        cv::Mat cells = cv::Mat::zeros(kSide, kSide, CV_8U);
        int64_t nMarked = 0;
        int nFilled = 0;
        Bench::Timing to, tp;
        Bench::BestInTurn(kReps, Bench::ThreadCpu, [&] { nMarked = Kesh::FloodFillFree(&grid, 128, 128); },
                          [&] { nFilled = cv::floodFill(cells, cv::Point(128, 128), cv::Scalar(1)); }, to.seconds,
                          tp.seconds, [&] { grid.Fill(0); }, [&] { cells.setTo(0); });
        to.work = std::to_string(nMarked) + " cells";
        tp.work = std::to_string(nFilled) + " cells";
        Bench::Row("HexGridFloodFill 256^2", to, "cv::floodFill", tp);
    }
    return Bench::Status();
}
