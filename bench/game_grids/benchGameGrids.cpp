// The game's grid work beside OpenCV, in one run (OpenCV on one thread: the clock is the
// calling thread's CPU time):
// - the buildable grid of 256 x 256 hexes on a map of 2561 x 2561 height samples (256,000 units
//   a side: every hex row of the grid lies on it) beside the same work in OpenCV on a square
//   grid of 256 x 256 cells of 10 x 9 samples (about a hex's 86.6 samples each, the samples
//   under the hex rows): each cell's centre height (bilinear cv::resize), mean (cv::resize
//   INTER_AREA), lowest and highest sample (cv::reduce and cv::min / cv::max), the flatness test
//   against the centre, and a 3 x 3 cv::erode of the flat cells with the grid's edge as
//   unbuildable. No library bins samples by hex, so the peer's cells are squares;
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
#include "Tamb/math/mathGrid.h"
#include "game/grids/gameGrids.h"

namespace {

constexpr int kReps = 15;
constexpr int kSide = 256;
constexpr int kSamples = 2561;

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
    cv::setNumThreads(1);
    Kesh::Terrain terrain;
    if (terrain.Init(kSamples, kSamples, 0))
    {
        std::fprintf(stderr, "no terrain\n");
        return 1;
    }
    uint16_t* pHeights = terrain.GetHeightMap();
    for (int y = 0; y < kSamples; ++y)
        for (int x = 0; x < kSamples; ++x)
            pHeights[y * kSamples + x] =
                uint16_t(1000 + 600 * std::sin(x * 0.05) * std::cos(y * 0.04) + ((x * 7 + y * 3) % 5));
    Bench::Header("game grids", "CPU time of the thread, best of the runs");

    {
        Tamb::BitGrid<16> grid(kSide, kSide, 0);
        Kesh::BuildableParams p;
        p.uUnbuildable = 65535;
        p.nFlatThreshold = 400;
        // The peer's samples: the rows under the hex grid, one contiguous block (its input
        // layout, made outside the clock).
        constexpr int kCellW = 10, kCellH = 9;
        const cv::Mat samples =
            cv::Mat(kSamples, kSamples, CV_16U, pHeights)(cv::Rect(0, 0, kSide * kCellW, kSide * kCellH)).clone();
        cv::Mat centre, mean, rowLow, rowHigh, low, high, flat, kept, out;
        const uint16_t uU = uint16_t(p.uUnbuildable);
        auto peer = [&] {
            cv::resize(samples, centre, cv::Size(kSide, kSide), 0, 0, cv::INTER_LINEAR);
            cv::resize(samples, mean, cv::Size(kSide, kSide), 0, 0, cv::INTER_AREA);
            // Lowest and highest of each run of 10 samples, then of each 9 rows of runs.
            const cv::Mat runs = samples.reshape(1, kSide * kCellW * kSide * kCellH / kCellW);
            cv::reduce(runs, rowLow, 1, cv::REDUCE_MIN);
            cv::reduce(runs, rowHigh, 1, cv::REDUCE_MAX);
            const cv::Mat l = rowLow.reshape(1, kSide), h = rowHigh.reshape(1, kSide); // 256 x (9 x 256)
            l.colRange(0, kSide).copyTo(low);
            h.colRange(0, kSide).copyTo(high);
            for (int k = 1; k < kCellH; ++k)
            {
                cv::min(low, l.colRange(k * kSide, (k + 1) * kSide), low);
                cv::max(high, h.colRange(k * kSide, (k + 1) * kSide), high);
            }
            cv::Mat dHigh, dLow;
            cv::subtract(high, centre, dHigh, cv::noArray(), CV_32S);
            cv::subtract(centre, low, dLow, cv::noArray(), CV_32S);
            cv::compare(cv::max(dHigh, dLow), p.nFlatThreshold, flat, cv::CMP_LT);
            cv::erode(flat, kept, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
            mean.copyTo(out);
            out.setTo(uU, kept == 0);
        };
        Bench::Timing to, tp;
        Bench::BestInTurn(kReps, Bench::ThreadCpu, [&] { Kesh::ComputeBuildableGrid(&terrain, &grid, p, false); },
                          peer, to.seconds, tp.seconds);
        int64_t nFree = 0;
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c)
                nFree += grid.Get(c, r) != 65535;
        to.work = std::to_string(nFree) + " buildable hexes";
        tp.work = std::to_string(cv::countNonZero(kept)) + " buildable cells";
        Bench::Row("InitBuildableGrid 256^2 hexes", to, "cv::resize x2 + cv::reduce min/max + 3x3 cv::erode", tp, false);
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
