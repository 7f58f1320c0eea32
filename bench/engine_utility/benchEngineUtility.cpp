// KMeans2D of 10,000 points (16 blobs, every point of weight 1) into k = 16 clusters as scripts
// call it (one protected call of the global from C on the engine's script state, the array made
// once) and as the plain function, beside OpenCV's cv::kmeans on the same points as floats with
// k-means++ seeding, one attempt, the same pass limit (k * 3 / 2 = 24) and the same stopping
// shift. Prints the ratio (our CPU time over OpenCV's) and the cluster weights of both, sorted.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "Kesh/api/apiUtility.h"
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaTables.h"
#include "Tamb/math/mathPoint.h"
#include "bench/benchBest.h"
#include "lua/lua.h"

namespace {

constexpr int nPoints = 10000;
constexpr int nClusters = 16;
constexpr int nPasses = nClusters * 3 / 2;

const std::vector<Tamb::Point>& Points()
{
    static const std::vector<Tamb::Point> v = [] {
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> centre(0, 100000);
        std::normal_distribution<double> spread(0.0, 2500.0);
        std::vector<std::pair<int, int>> blobs(nClusters);
        for (auto& b : blobs)
            b = {centre(rng), centre(rng)};
        std::vector<Tamb::Point> pts;
        for (int i = 0; i < nPoints; ++i)
        {
            const auto& b = blobs[size_t(i) % blobs.size()];
            pts.emplace_back(b.first + int(spread(rng)), b.second + int(spread(rng)), 0);
        }
        return pts;
    }();
    return v;
}

// The stopping shift of KMeans2D: squared displacements below (|W| + |H|) / 100 / k end it.
double StopShift()
{
    Tamb::Box b;
    for (const Tamb::Point& p : Points())
        b.AddPoint(p);
    const double q = (std::fabs(double(b.max.x - b.min.x)) + std::fabs(double(b.max.y - b.min.y))) * 0.01 / nClusters;
    return std::sqrt(q);  // cv::kmeans squares its epsilon
}

lua_State* State()
{
    static lua_State* L = [] {
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        RegisterUtilityFunctions();
        lua_State* s = Kesh::g_pLuaState;
        lua_getglobal(s, "KMeans2D");
        Kesh::LuaPushPointArray(s, Points());
        return s;
    }();
    return L;
}

std::vector<int> s_OurWeights, s_CvWeights;

void BM_KMeans2D_Script(benchmark::State& st)
{
    lua_State* L = State();
    for (auto _ : st)
    {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_pushinteger(L, nClusters);
        if (lua_pcall(L, 2, 1, 0) != LUA_OK)
            st.SkipWithError("script call failed");
        benchmark::DoNotOptimize(lua_rawlen(L, -1));
        lua_pop(L, 1);
    }
}

void BM_KMeans2D_Native(benchmark::State& st)
{
    std::vector<Tamb::Point> out;
    for (auto _ : st)
    {
        Kesh::KMeans2D(Points(), nClusters, nPasses, out);
        benchmark::DoNotOptimize(out.data());
    }
    s_OurWeights.clear();
    for (const Tamb::Point& p : out)
        s_OurWeights.push_back(p.z);
}

void BM_CvKmeans(benchmark::State& st)
{
    cv::Mat data(nPoints, 2, CV_32F);
    for (int i = 0; i < nPoints; ++i)
    {
        data.at<float>(i, 0) = float(Points()[size_t(i)].x);
        data.at<float>(i, 1) = float(Points()[size_t(i)].y);
    }
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, nPasses, StopShift());
    cv::Mat labels;
    cv::theRNG().state = 11;
    for (auto _ : st)
    {
        cv::Mat centres;
        benchmark::DoNotOptimize(cv::kmeans(data, nClusters, labels, criteria, 1, cv::KMEANS_PP_CENTERS, centres));
    }
    s_CvWeights.assign(nClusters, 0);
    for (int i = 0; i < nPoints; ++i)
        ++s_CvWeights[size_t(labels.at<int>(i))];
}

BENCHMARK(BM_KMeans2D_Script)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KMeans2D_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvKmeans)->Unit(benchmark::kMillisecond);

void PrintWeights(const char* szName, std::vector<int> v)
{
    std::sort(v.begin(), v.end());
    int nSum = 0;
    std::printf("%-10s %zu clusters, weights", szName, v.size());
    for (int w : v)
    {
        std::printf(" %d", w);
        nSum += w;
    }
    std::printf(" (sum %d)\n", nSum);
}

} // namespace

int main(int argc, char** argv)
{
    cv::setNumThreads(1);
    const int nRounds = bench::TakeRounds(argc, argv, 3);
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, nRounds, reporter);
    const double fScript = reporter.GetCpu("BM_KMeans2D_Script");
    const double fNative = reporter.GetCpu("BM_KMeans2D_Native");
    const double fCv = reporter.GetCpu("BM_CvKmeans");
    if (fCv > 0)
        std::printf("KMeans2D %d points, k = %d: script / cv::kmeans %.2f, native / cv::kmeans %.2f\n", nPoints,
                    nClusters, fScript / fCv, fNative / fCv);
    PrintWeights("KMeans2D", s_OurWeights);
    PrintWeights("cv::kmeans", s_CvWeights);
    return reporter.Status();
}
