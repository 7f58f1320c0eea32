// The grids' size and placement operations and generators beside OpenCV doing the same work on
// the same Float32 cells, in one run, at 1024^2, 2048^2 and 4096^2: resize to three quarters by
// nearest, bilinear and cubic sampling and to half by box averaging beside cv::resize
// (INTER_NEAREST, INTER_LINEAR, INTER_CUBIC, INTER_AREA), a turn of 30 degrees beside
// cv::warpAffine, white noise beside cv::randu, the source turned and added into a destination
// beside cv::warpAffine + cv::add, and (at 1024^2) the 10-level perlin grid beside the same
// doubling made of cv::resize and cv::randu. Every side makes its result anew per call. The
// grids sample at their own positions (endpoint-aligned, the grid's centre) where OpenCV takes
// pixel centres: the same work, not the same cells.
//   build/release/bench/raster_resample/bench_raster_resample [rounds]   (KESH_BENCH_ROWS=text: those rows)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Kesh/raster/rgGrid.h"
#include "Kesh/raster/rgGridInternal.h"
#include "Kesh/raster/rgGridStats.h"
#include "Kesh/raster/rgResample.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathRandom.h"
#include "bench/common/benchCommon.h"

namespace {

using Kesh::BaseGrid;

int g_nReps = 5;

double TimeOf(const std::function<void()>& run)
{
    const double t0 = Bench::Wall();
    run();
    return Bench::Wall() - t0;
}

// The sides take turns, each round once each (a loaded machine then slows both alike); each keeps
// its best round.
void Case(const std::string& sWhat, int n, const std::function<BaseGrid*()>& ours, const char* szPeer,
          const std::function<void()>& peer)
{
    // KESH_BENCH_ROWS=text runs only the rows whose name and side hold the text.
    const std::string sCells = std::to_string(n) + "^2 cells";
    if (const char* sz = std::getenv("KESH_BENCH_ROWS"); sz && (sWhat + " " + sCells).find(sz) == std::string::npos)
        return;
    BaseGrid* pLast = nullptr;
    const auto release = [&] {
        if (pLast)
            BaseGrid::DestroyUnheld(pLast);
        pLast = nullptr;
    };
    // Untimed: the allocator has seen these sizes.
    pLast = ours();
    release();
    peer();
    double tOurs = 1e300, tPeer = 1e300;
    for (int i = 0; i < g_nReps; ++i)
    {
        tOurs = std::min(tOurs, TimeOf([&] { pLast = ours(); }));
        release();
        tPeer = std::min(tPeer, TimeOf(peer));
    }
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
        p[i] = d(rng);
        in.m.at<float>(int(i / n), int(i % n)) = p[i];
    }
    return in;
}

// The perlin peer: a 2 x 2 random start doubled to the side, each level smoothed by a bilinear
// doubling and perturbed by uniform noise of its amplitude.
void PeerPerlin(int n, const std::vector<int32_t>& amps, cv::Mat& out)
{
    out = cv::Mat(2, 2, CV_32F);
    cv::randu(out, -1.0f, 1.0f);
    cv::Mat noise;
    for (size_t j = 1; out.rows < n; ++j)
    {
        cv::Mat up;
        cv::resize(out, up, cv::Size(out.cols * 2, out.rows * 2), 0, 0, cv::INTER_LINEAR);
        noise.create(up.size(), CV_32F);
        const float a = j < amps.size() ? float(amps[j]) / 1024.0f : 0.0f;
        cv::randu(noise, -a, a);
        out = up + noise;
    }
}

void Run(int n)
{
    Input in = Heights(n);
    cv::Mat out;
    const int m = n * 3 / 4;
    Case("resize nearest, Float32", n, [&] { return in.g->Resize(m, 0); }, "cv::resize INTER_NEAREST", [&] {
        out = cv::Mat();
        cv::resize(in.m, out, cv::Size(m, m), 0, 0, cv::INTER_NEAREST);
    });
    Case("resize bilinear, Float32", n, [&] { return in.g->Resize(m, 1); }, "cv::resize INTER_LINEAR", [&] {
        out = cv::Mat();
        cv::resize(in.m, out, cv::Size(m, m), 0, 0, cv::INTER_LINEAR);
    });
    Case("resize bicubic, Float32", n, [&] { return in.g->Resize(m, 2); }, "cv::resize INTER_CUBIC", [&] {
        out = cv::Mat();
        cv::resize(in.m, out, cv::Size(m, m), 0, 0, cv::INTER_CUBIC);
    });
    Case("resize box to half, Float32", n, [&] { return in.g->Resize(n / 2, 0); }, "cv::resize INTER_AREA", [&] {
        out = cv::Mat();
        cv::resize(in.m, out, cv::Size(n / 2, n / 2), 0, 0, cv::INTER_AREA);
    });
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(float(n - 1) / 2, float(n - 1) / 2), 30.0, 1.0);
    Case("rotate 30 degrees, Float32", n, [&] { return in.g->Transform(1800, n, 0, 100); }, "cv::warpAffine", [&] {
        out = cv::Mat();
        cv::warpAffine(in.m, out, turn, in.m.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    });
    Case("noise, Float32", n,
         [&] {
             // As the script's noise makes it: every cell is written, none zeroed first.
             BaseGrid* g = Kesh::CreateXMGridForOverwrite(n, Tamb::Float32);
             Tamb::RandomGenMercenneTwister gen(0);
             gen.SeedInt(7);
             alignas(16) float f[4] = {4.656613e-10f, 4.656613e-10f, 4.656613e-10f, 4.656613e-10f};
             const Kesh::GridNoiseParams p{f, &gen};
             Kesh::FillWithNoise(g, &p);
             return g;
         },
         "cv::randu", [&] {
             out = cv::Mat(n, n, CV_32F);
             cv::randu(out, 0.0f, 1.0f);
         });
    // The destination is made anew per call on both sides (a copy of the heights).
    Kesh::GridDrawParams draw;
    draw.m_nAngle = 1800;
    cv::Mat dst;
    Case("RasterizeGrid turned +, Float32", n,
         [&] {
             BaseGrid* d = in.g->Clone();
             Kesh::GridDraw(d, in.g, nullptr, draw);
             return d;
         },
         "cv::warpAffine + cv::add", [&] {
             dst = in.m.clone();
             cv::warpAffine(in.m, out, turn, in.m.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
             cv::add(dst, out, dst);
         });
    if (n == 1024)
    {
        const std::vector<int32_t> amps = {1024, 512, 256, 128, 64, 32, 16, 8, 4, 2};
        Case("perlin 10 levels, Float32", n,
             [&] {
                 BaseGrid* g = Kesh::CreateXMGrid(n, Tamb::Float32);
                 BaseGrid* s = Kesh::CreateXMGrid(n, Tamb::Float32);
                 Tamb::RandomGenMercenneTwister gen(5);
                 Kesh::GeneratePerlinGrid(g, s, &gen, amps.data(), int32_t(amps.size()), false, false, false);
                 BaseGrid::DestroyUnheld(s);
                 return g;
             },
             "cv::resize + cv::randu doubling", [&] { PeerPerlin(n, amps, out); });
    }
    BaseGrid::DestroyUnheld(in.g);
}

} // namespace

int main(int argc, char** argv)
{
    g_nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Debug::SetDebugOutput([](const char*) {});
    cv::setNumThreads(1);
    Bench::Header("raster grids: resampling, rotation, drawing and generators", "wall clock, best of the rounds");
    for (int n : {1024, 2048, 4096})
        Run(n);
    return Bench::Status();
}
