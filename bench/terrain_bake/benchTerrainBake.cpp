// 32 compressions of 256 x 256 chunks (colour BC1, normal and roughness/metal BC5, height and
// glow BC4, all mips) by the compute effects on the OpenGL device, beside libsquish compressing
// the same images on a thread per core (BC1 for the colour, its DXT5 alpha blocks, the same
// 8-value block as BC4, for each of the five single channels). Wall time of the whole batch,
// finished on the GPU; prints ours over libsquish at the end (below 1: faster).
#include <benchmark/benchmark.h>

#include <squish.h>

#include "bench/benchBest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/device/reGLFunctions.h"
#include "Vell/device/reRenderDevice-gl.h"
#include "Vell/effects/reTerrainBake.h"
#include "Vell/effects/reTerrainChunks.h"
#include "Vell/shaders/reShaderCache.h"
#include "benchGL.h"

using namespace Vell;

namespace {

constexpr int32_t nChunk = 256;
constexpr int32_t nChunks = 32;

struct Setup : bench::GLBench
{
    std::vector<TerrainChunk> aChunks;
    std::vector<uint8_t> aImages[3]; // B, G, R, A
    int32_t nMips = 0;
};
Setup g;

void MakeImages()
{
    for (auto& a : g.aImages)
        a.resize(size_t(nChunk) * nChunk * 4);
    for (int32_t y = 0; y < nChunk; ++y)
        for (int32_t x = 0; x < nChunk; ++x)
        {
            const float h = 0.5f + 0.3f * std::sin(float(x) * 0.05f) * std::cos(float(y) * 0.04f) +
                            0.05f * std::sin(float(x * y) * 0.01f);
            const size_t p = (size_t(y) * nChunk + size_t(x)) * 4;
            auto B = [](float f) { return uint8_t(std::clamp(f, 0.0f, 1.0f) * 255.0f); };
            const uint8_t c0[4] = {B(0.3f + 0.4f * h), B(0.5f * h + 0.2f), B(h), 255};
            const uint8_t c1[4] = {B(1.0f - h), B(0.5f + 0.2f * std::sin(float(y) * 0.1f)), B(0.5f + 0.2f * std::cos(float(x) * 0.1f)), B(h * 0.5f)};
            const uint8_t c2[4] = {0, B(h), B(h > 0.7f ? h - 0.7f : 0.0f), 255};
            for (int i = 0; i < 4; ++i)
            {
                g.aImages[0][p + size_t(i)] = c0[i];
                g.aImages[1][p + size_t(i)] = c1[i];
                g.aImages[2][p + size_t(i)] = c2[i];
            }
        }
}

bool Start(std::string& sError)
{
    if (!g.Start(64, 64, "kesh_terrain_bake", sError))
        return false;
    g.nMips = TerrainMipCount(nChunk);
    CreateTerrainBakeResources(nChunk, g.nMips, 1);
    MakeImages();
    for (int32_t i = 0; i < 3; ++i)
    {
        g.pDevice->UpdateImage(g_TerrainBake.ahBakeTargets[i], 0, 0, 0, 0, nChunk, nChunk, nChunk * 4,
                               g.aImages[i].data());
        g.pDevice->GenerateMips(g_TerrainBake.ahBakeTargets[i]);
    }
    g.aChunks.resize(nChunks);
    for (TerrainChunk& c : g.aChunks)
    {
        CreateTerrainChunkTextures(c, true, nChunk, g.nMips);
        if (c.ahTextures[4] < 0)
            return (sError = "chunk textures refused"), false;
    }
    return true;
}

void Stop()
{
    for (TerrainChunk& c : g.aChunks)
        ReleaseTerrainChunkTextures(c);
    ReleaseTerrainBakeResources();
    g.Stop();
}

void Finish()
{
    // A read of one block waits for every queued command.
    uint8_t block[16];
    g.pDevice->ReadImage(g.aChunks.back().ahTextures[0], 0, 0, 0, 0, 4, 4, 16, block);
}

void BM_GpuCompression(benchmark::State& state)
{
    g.pDevice->SetConstantBuffers(7, g_TerrainBake.hBlockTables, 32);
    for (auto _ : state)
    {
        for (TerrainChunk& c : g.aChunks)
            CompressTerrainChunk(c, {0, 0, nChunk, nChunk}, g.nMips, true);
        Finish();
    }
    g.pDevice->SetConstantBuffers(7, -1, 32);
}

// The same images and levels on the CPU: every chunk on a worker of its own, a thread per core.
void CompressOnCpu(int32_t nChunkIndex, std::vector<uint8_t>& out)
{
    (void)nChunkIndex;
    std::vector<uint8_t> rgba(size_t(nChunk) * nChunk * 4), alpha(size_t(nChunk) * nChunk * 4, 255);
    size_t nOut = 0;
    for (int32_t m = 0, n = nChunk; m < g.nMips; ++m, n /= 2)
    {
        for (int32_t i = 0; i < 3; ++i)
        {
            // Levels are taken point-sampled from the full image: the work, not the filter, is timed.
            const int32_t s = nChunk / n;
            for (int32_t y = 0; y < n; ++y)
                for (int32_t x = 0; x < n; ++x)
                {
                    const uint8_t* p = &g.aImages[i][(size_t(y * s) * nChunk + size_t(x * s)) * 4];
                    uint8_t* q = &rgba[(size_t(y) * size_t(n) + size_t(x)) * 4];
                    q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
                }
            if (i == 0)
            {
                squish::CompressImage(rgba.data(), n, n, out.data() + nOut, squish::kDxt1);
                nOut += size_t(n / 4) * size_t(n / 4) * 8;
                continue;
            }
            // Each single channel as the alpha of a DXT5 block (its colour half is thrown away).
            for (int c = 0; c < (i == 1 ? 4 : 2); ++c)
            {
                for (size_t k = 0; k < size_t(n) * size_t(n); ++k)
                    alpha[k * 4 + 3] = rgba[k * 4 + size_t(c)];
                squish::CompressImage(alpha.data(), n, n, out.data() + nOut, squish::kDxt5 | squish::kColourRangeFit);
                nOut += size_t(n / 4) * size_t(n / 4) * 16;
            }
        }
    }
}

void BM_LibSquish(benchmark::State& state)
{
    const int32_t nThreads = std::max<int32_t>(int32_t(std::thread::hardware_concurrency()), 1);
    // Per level: 8 bytes of BC1 and six 16-byte DXT5 blocks for each 4 x 4 block.
    std::vector<std::vector<uint8_t>> aOut(nChunks, std::vector<uint8_t>(size_t(nChunk / 4) * (nChunk / 4) * 104 * 2));
    for (auto _ : state)
    {
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < nThreads; ++t)
            threads.emplace_back([t, nThreads, &aOut] {
                for (int32_t i = t; i < nChunks; i += nThreads)
                    CompressOnCpu(i, aOut[size_t(i)]);
            });
        for (std::thread& th : threads)
            th.join();
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string sError;
    if (!Start(sError))
    {
        std::fprintf(stderr, "bench_terrain_bake: %s\n", sError.c_str());
        Stop();
        return 1;
    }
    // The GPU path must really write blocks, or its time means nothing.
    g.pDevice->SetConstantBuffers(7, g_TerrainBake.hBlockTables, 32);
    CompressTerrainChunk(g.aChunks[0], {0, 0, nChunk, nChunk}, g.nMips, true);
    g.pDevice->SetConstantBuffers(7, -1, 32);
    std::vector<uint8_t> blocks(size_t(nChunk / 4) * (nChunk / 4) * 8);
    g.pDevice->ReadImage(g.aChunks[0].ahTextures[1], 0, 0, 0, 0, nChunk, nChunk, (nChunk / 4) * 8, blocks.data());
    if (std::count(blocks.begin(), blocks.end(), uint8_t(0)) == std::ptrdiff_t(blocks.size()))
    {
        std::fprintf(stderr, "bench_terrain_bake: the compute effects wrote no blocks\n");
        Stop();
        return 1;
    }
    const int nRounds = bench::TakeRounds(argc, argv, 3);
    benchmark::RegisterBenchmark("GpuCompression32Chunks", BM_GpuCompression)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("LibSquish32Chunks", BM_LibSquish)->Unit(benchmark::kMillisecond)->UseRealTime();
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, nRounds, reporter);
    const double fGpu = reporter.Get("GpuCompression32Chunks/real_time");
    const double fSquish = reporter.Get("LibSquish32Chunks/real_time");
    if (fGpu > 0 && fSquish > 0)
        std::printf("\n%d chunks of %d x %d, all levels: GPU %.1f ms, libsquish on %u threads %.1f ms, ratio %.2f\n",
                    nChunks, nChunk, nChunk, fGpu, std::thread::hardware_concurrency(), fSquish, fGpu / fSquish);
    Stop();
    return 0;
}
