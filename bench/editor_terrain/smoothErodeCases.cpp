// Smoothing and erosion on a 1025 x 1025 map beside OpenCV, in one run:
// - the smoothing target (the triple box blur of radius 23 over the whole map, 64-line tasks)
//   beside three cv::blur passes with the same window and repeated edges, on one thread and on
//   four (our caller helping three workers; OpenCV with four threads);
// - 10 erosion iterations on the Float32 grid (side 1026) beside 10 cv::filter2D passes with a
//   3 x 3 kernel on the same grid (less work: one weighted sum per cell), and beside the same
//   steps made of OpenCV operations (drops, their sum and largest, the factor, the shares moved
//   to the neighbours).
#include "bench/common/benchCommon.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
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

    // The same work in OpenCV, step by step as the erosion does it: per iteration the weighted
    // drops below the threshold to the eight neighbours (the edge reflected, as the erosion's
    // neighbours are), their sum and largest, the factor, the shares moved to the neighbours
    // (what went past the edge folded back onto the cells it stands for) and the loss. The
    // factor divides where the erosion takes the reciprocal estimate: the heights agree to
    // rounding, shown as the largest difference.
    const float tau = float(params.nThreshold) * 0.0001f, g = float(params.nAmount) * 0.01f;
    const float keep = std::min((1.0f / g - 1.0f) * 0.125f, float(params.nPersist) * 0.01f);
    const float kd = float(params.nCoefDiag) * 0.001f * g, ks = float(params.nCoefRect) * 0.001f * g;
    const int aOff[8][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    cv::Mat pad(n + 2, n + 2, CV_32F), delta(n + 2, n + 2, CV_32F), c(n, n, CV_32F), sum(n, n, CV_32F),
        mu(n, n, CV_32F), f(n, n, CV_32F), share(n, n, CV_32F), drop[8];
    for (cv::Mat& m : drop)
        m.create(n, n, CV_32F);
    auto sameWork = [&] {
        for (int it = 0; it < params.nIterations; ++it)
        {
            cv::copyMakeBorder(ph, pad, 1, 1, 1, 1, cv::BORDER_REFLECT_101);
            cv::subtract(ph, cv::Scalar(tau), c);
            for (int i = 0; i < 8; ++i)
            {
                cv::subtract(c, pad(cv::Rect(1 + aOff[i][0], 1 + aOff[i][1], n, n)), drop[i]);
                cv::max(drop[i], 0.0, drop[i]);
                cv::multiply(drop[i], cv::Scalar(i < 4 ? ks : kd), drop[i]);
                if (i == 0)
                {
                    drop[i].copyTo(sum);
                    drop[i].copyTo(mu);
                    continue;
                }
                cv::add(sum, drop[i], sum);
                cv::max(mu, drop[i], mu);
            }
            // A cell with no drop has zero sum and largest: the floor makes its quotient 0.
            cv::max(sum, double(FLT_MIN), sum);
            cv::divide(mu, sum, f, keep);
            delta.setTo(0);
            for (int i = 0; i < 8; ++i)
            {
                cv::multiply(drop[i], f, share);
                cv::Mat to = delta(cv::Rect(1 + aOff[i][0], 1 + aOff[i][1], n, n));
                cv::add(to, share, to);
            }
            for (auto [from, onto] : {std::pair{0, 2}, std::pair{n + 1, n - 1}})
            {
                cv::Mat r = delta.row(onto);
                cv::add(r, delta.row(from), r);
            }
            for (auto [from, onto] : {std::pair{0, 2}, std::pair{n + 1, n - 1}})
            {
                cv::Mat col = delta.col(onto);
                cv::add(col, delta.col(from), col);
            }
            cv::subtract(ph, mu, ph);
            cv::add(ph, delta(cv::Rect(1, 1, n, n)), ph);
        }
    };
    Bench::Timing so, sp;
    Bench::BestInTurn(
        kReps, Bench::ThreadCpu, [&] { EDIT::ErodeField(h.data(), d.data(), n, params); }, sameWork, so.seconds,
        sp.seconds, [&] { h = start; }, [&] { std::copy(start.begin(), start.end(), ph.ptr<float>()); });
    h = start;
    EDIT::ErodeField(h.data(), d.data(), n, params);
    std::copy(start.begin(), start.end(), ph.ptr<float>());
    sameWork();
    double fPeerLoss = 0, fMaxDiff = 0;
    for (size_t i = 0; i < h.size(); ++i)
    {
        const float v = ph.ptr<float>()[i];
        fPeerLoss += start[i] - v;
        fMaxDiff = std::max(fMaxDiff, double(std::fabs(v - h[i])));
    }
    std::snprintf(sz, sizeof sz, "%d^2, 10 iterations, height lost %.0f", n, fLoss);
    so.work = sz;
    std::snprintf(sz, sizeof sz, "%d^2, 10 iterations, height lost %.0f", n, fPeerLoss);
    sp.work = sz;
    Bench::Row("Erosion, 10 iterations Float32", so, "the same steps in OpenCV", sp);
    std::printf("%-36s   largest difference of a height %.2g (of 1)\n", "", fMaxDiff);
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
