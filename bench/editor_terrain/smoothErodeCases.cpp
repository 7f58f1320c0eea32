// Smoothing and erosion on a 1025 x 1025 map beside OpenCV, in one run:
// - the smoothing target (the triple box blur of radius 23 over the whole map, 64-line tasks)
//   beside three cv::blur passes with the same window and repeated edges, on one thread and on
//   four (our caller helping three workers; OpenCV with four threads);
// - 10 erosion iterations on the Float32 grid (side 1026) beside 10 cv::filter2D passes with a
//   3 x 3 kernel on the same grid.
#include "bench/common/benchCommon.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Tamb/base/tbTask.h"
#include "edSmoothBrush.h"

namespace {

constexpr int kSide = 1025;
constexpr int kReps = 5;
constexpr int32_t kRadius = 23;

std::vector<uint16_t> Terrain()
{
    std::vector<uint16_t> v(size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            v[size_t(y) * kSide + x] =
                uint16_t(20000 + 9000 * std::sin(x * 0.031) * std::cos(y * 0.027) + 211 * ((x * 7 + y * 13) % 17));
    return v;
}

void SmoothRow(const std::vector<uint16_t>& heights, int nThreads)
{
    // The smoothed part: rows and columns up to the last one (exclusive).
    const int n = kSide - 1;
    std::vector<uint16_t> ours(heights.size(), 0xFFFF);
    EDIT::BlurTasks tasks;
    tasks.Create(kSide, kSide);
    const cv::Mat src(kSide, kSide, CV_16U, const_cast<uint16_t*>(heights.data()));
    // A copy of its own: a view into the map would blur with the samples beyond its edge.
    const cv::Mat roi = src(cv::Rect(0, 0, n, n)).clone();
    cv::Mat a, b;
    cv::setNumThreads(nThreads);
    Tamb::g_CPUTaskQueue.StartThreads(nThreads - 1, 1 << 20);
    const cv::Size k(2 * kRadius + 1, 2 * kRadius + 1);
    Bench::Timing to, tp;
    Bench::BestInTurn(
        kReps, nThreads == 1 ? Bench::ThreadCpu : Bench::Wall,
        [&] { EDIT::ComputeSmoothedHeights(heights.data(), kSide, kSide, 0, 0, n, n, kRadius, ours.data(), tasks); },
        [&] {
            cv::blur(roi, a, k, cv::Point(-1, -1), cv::BORDER_REPLICATE);
            cv::blur(a, b, k, cv::Point(-1, -1), cv::BORDER_REPLICATE);
            cv::blur(b, a, k, cv::Point(-1, -1), cv::BORDER_REPLICATE);
        },
        to.seconds, tp.seconds);
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
    int nMaxDiff = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            nMaxDiff = std::max(nMaxDiff, std::abs(int(ours[size_t(y) * kSide + x]) - int(a.at<uint16_t>(y, x))));
    to.work = std::to_string(n) + "^2 samples, max diff " + std::to_string(nMaxDiff);
    tp.work = std::to_string(n) + "^2 samples";
    const std::string what = "Smoothing target R 23, " + std::to_string(nThreads) + " thread" +
                             (nThreads == 1 ? " (thread CPU)" : "s (wall)");
    Bench::Row(what.c_str(), to, "3 x cv::blur 47x47 replicate", tp, false);
}

void ErodeRow(const std::vector<uint16_t>& heights)
{
    const int n = EDIT::ErodeGridSide(kSide, kSide);
    std::vector<float> start(size_t(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            start[size_t(y) * n + x] = float(heights[size_t(std::min(y, kSide - 1)) * kSide + std::min(x, kSide - 1)]) / 65535.0f;
    std::vector<float> h = start, d(start.size());
    cv::Mat ph(n, n, CV_32F), pd(n, n, CV_32F);
    std::copy(start.begin(), start.end(), ph.ptr<float>());
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0.05f, 0.1f, 0.05f, 0.1f, 0.4f, 0.1f, 0.05f, 0.1f, 0.05f);
    cv::setNumThreads(1);
    EDIT::ErodeParams params;
    Bench::Timing to, tp;
    Bench::BestInTurn(
        kReps, Bench::ThreadCpu, [&] { EDIT::ErodeField(h.data(), d.data(), n, params); },
        [&] {
            for (int i = 0; i < params.nIterations; ++i)
            {
                cv::filter2D(ph, pd, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
                cv::swap(ph, pd);
            }
        },
        to.seconds, tp.seconds, [&] { h = start; },
        [&] { std::copy(start.begin(), start.end(), ph.ptr<float>()); });
    double fLoss = 0;
    EDIT::ErodeField(h.data(), d.data(), n, params);
    for (size_t i = 0; i < h.size(); ++i)
        fLoss += start[i] - h[i];
    char sz[96];
    std::snprintf(sz, sizeof sz, "%d^2, 10 iterations, height lost %.3f", n, fLoss);
    to.work = sz;
    std::snprintf(sz, sizeof sz, "%d^2, 10 passes", n);
    tp.work = sz;
    Bench::Row("Erosion, 10 iterations Float32", to, "10 x cv::filter2D 3x3 Float32", tp, false);
}

} // namespace

void RunSmoothErodeCases()
{
    const std::vector<uint16_t> heights = Terrain();
    Bench::Header("editor terrain: smoothing and erosion", "best of 5 runs in turn; 1 thread: thread CPU, 4: wall");
    SmoothRow(heights, 1);
    SmoothRow(heights, 4);
    ErodeRow(heights);
}
