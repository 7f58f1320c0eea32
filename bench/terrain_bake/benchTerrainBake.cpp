// 32 compressions of 256 x 256 chunks (colour BC1, normal and roughness/metal BC5, height and
// glow BC4, all mips) by the compute effects on the OpenGL device (the high-quality variant),
// beside CPU peers compressing the same images and levels into the same block formats on a
// thread per core: libsquish with its default cluster fit (BC1) and its BC4 and BC5, libsquish
// with its fast range fit for BC1, and stb_dxt (high quality) block by block. Wall time of the
// whole batch, finished on the GPU; prints ours over each peer at the end (below 1: faster).
#include <benchmark/benchmark.h>

#include <squish.h>

#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>
#pragma GCC diagnostic pop

#include "bench/benchBest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/device/reGLFunctions.h"
#include "Vell/opengl/reRenderDevice-gl.h"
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

enum class Peer
{
    SquishCluster,
    SquishRange,
    Stb,
};

// Per level of one chunk: 8 bytes of BC1 and four 8-byte BC4 halves (two BC4, two BC5) for each
// 4 x 4 block.
constexpr size_t nBlockBytes = 8 + 4 * 8;

// The same images and levels on the CPU, into the formats the chunk textures hold: BC1 of the
// colour, BC4 of the third image's red (glow) and green (height), BC5 of the second image's red
// and green (normal) and blue and alpha (roughness, metal).
void CompressOnCpu(Peer peer, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> aRgba[3];
    for (auto& a : aRgba)
        a.resize(size_t(nChunk) * nChunk * 4);
    std::vector<uint8_t> plane(size_t(nChunk) * nChunk * 4);
    size_t nOut = 0;
    const int nFit = peer == Peer::SquishRange ? squish::kColourRangeFit : squish::kColourClusterFit;
    for (int32_t m = 0, n = nChunk; m < g.nMips && n >= 4; ++m, n /= 2)
    {
        // Levels are taken point-sampled from the full image: the work, not the filter, is timed.
        const int32_t s = nChunk / n;
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t y = 0; y < n; ++y)
                for (int32_t x = 0; x < n; ++x)
                {
                    const uint8_t* p = &g.aImages[i][(size_t(y * s) * nChunk + size_t(x * s)) * 4];
                    uint8_t* q = &aRgba[i][(size_t(y) * size_t(n) + size_t(x)) * 4];
                    q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
                }
        const size_t nBlocks = size_t(n / 4) * size_t(n / 4);
        // Channels (c0, c1) of an image into red and green of a plane (squish's BC4 and BC5
        // read those), or interleaved for stb.
        auto planeOf = [&](int32_t i, int c0, int c1) {
            const uint8_t* src = aRgba[i].data();
            for (size_t k = 0; k < size_t(n) * size_t(n); ++k)
                plane[k * 4] = src[k * 4 + size_t(c0)], plane[k * 4 + 1] = c1 >= 0 ? src[k * 4 + size_t(c1)] : 0;
        };
        if (peer != Peer::Stb)
        {
            squish::CompressImage(aRgba[0].data(), n, n, out.data() + nOut, squish::kDxt1 | nFit);
            nOut += nBlocks * 8;
            for (const auto& c : {std::pair{0, -1}, std::pair{1, -1}})
            {
                planeOf(2, c.first, c.second);
                squish::CompressImage(plane.data(), n, n, out.data() + nOut, squish::kBc4);
                nOut += nBlocks * 8;
            }
            for (const auto& c : {std::pair{0, 1}, std::pair{2, 3}})
            {
                planeOf(1, c.first, c.second);
                squish::CompressImage(plane.data(), n, n, out.data() + nOut, squish::kBc5);
                nOut += nBlocks * 16;
            }
            continue;
        }
        // stb_dxt block by block: the texels of each block gathered first.
        auto blocks = [&](auto&& encode) {
            for (int32_t by = 0; by < n; by += 4)
                for (int32_t bx = 0; bx < n; bx += 4)
                    encode(bx, by);
        };
        blocks([&](int32_t bx, int32_t by) {
            uint8_t texels[64];
            for (int32_t r = 0; r < 4; ++r)
                std::memcpy(texels + 16 * r, &aRgba[0][(size_t(by + r) * size_t(n) + size_t(bx)) * 4], 16);
            stb_compress_dxt_block(out.data() + nOut, texels, 0, STB_DXT_HIGHQUAL);
            nOut += 8;
        });
        for (int c : {0, 1})
            blocks([&](int32_t bx, int32_t by) {
                uint8_t texels[16];
                for (int32_t k = 0; k < 16; ++k)
                    texels[k] = aRgba[2][(size_t(by + k / 4) * size_t(n) + size_t(bx + k % 4)) * 4 + size_t(c)];
                stb_compress_bc4_block(out.data() + nOut, texels);
                nOut += 8;
            });
        for (int c : {0, 2})
            blocks([&](int32_t bx, int32_t by) {
                uint8_t texels[32];
                for (int32_t k = 0; k < 16; ++k)
                {
                    const uint8_t* p = &aRgba[1][(size_t(by + k / 4) * size_t(n) + size_t(bx + k % 4)) * 4];
                    texels[2 * k] = p[c], texels[2 * k + 1] = p[c + 1];
                }
                stb_compress_bc5_block(out.data() + nOut, texels);
                nOut += 16;
            });
    }
}

// Every chunk on a worker of its own, a thread per core.
void BM_Cpu(benchmark::State& state, Peer peer)
{
    const int32_t nThreads = std::max<int32_t>(int32_t(std::thread::hardware_concurrency()), 1);
    std::vector<std::vector<uint8_t>> aOut(nChunks, std::vector<uint8_t>(size_t(nChunk / 4) * (nChunk / 4) * nBlockBytes * 2));
    for (auto _ : state)
    {
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < nThreads; ++t)
            threads.emplace_back([t, nThreads, peer, &aOut] {
                for (int32_t i = t; i < nChunks; i += nThreads)
                    CompressOnCpu(peer, aOut[size_t(i)]);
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
    const struct
    {
        const char* szName;
        Peer peer;
    } aPeers[] = {{"LibSquish32Chunks", Peer::SquishCluster},
                  {"LibSquishRangeFit32Chunks", Peer::SquishRange},
                  {"StbDxt32Chunks", Peer::Stb}};
    for (const auto& p : aPeers)
        benchmark::RegisterBenchmark(p.szName, BM_Cpu, p.peer)->Unit(benchmark::kMillisecond)->UseRealTime();
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, nRounds, reporter);
    const double fGpu = reporter.Get("GpuCompression32Chunks/real_time");
    std::printf("\n%d chunks of %d x %d, all levels, GPU %.1f ms; peers on %u threads (below 1: the GPU path is faster):\n",
                nChunks, nChunk, nChunk, fGpu, std::thread::hardware_concurrency());
    for (const auto& p : aPeers)
    {
        const double f = reporter.Get(std::string(p.szName) + "/real_time");
        if (fGpu > 0 && f > 0)
            std::printf("  %-26s %8.1f ms   ratio %.2f\n", p.szName, f, fGpu / f);
    }
    Stop();
    return reporter.Status();
}
