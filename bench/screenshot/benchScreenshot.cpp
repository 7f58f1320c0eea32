// A 1920 x 1080 back buffer written as a screenshot, as the render thread does it: the engine's
// writer (map the back buffer of a device that keeps its pixels in memory, copy, encode in memory,
// write the file beside a temporary and rename) to PNG and to JPEG at quality 90, beside libpng
// (PNG at zlib level 1, the engine's level, with libpng's default adaptive filters) and
// libjpeg-turbo's TurboJPEG (JPEG at the engine's settings: quality 90, 4:2:0, Huffman tables
// fitted to the image, from the same B G R A rows) encoding the same pixels to memory and
// writing the file. Files go
// to /dev/shm. Several rounds each (--rounds=N, default 3); the ratios use each side's best
// round, and the PNG row also compares the file sizes.
#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/benchBest.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsNative.h"
#include "Vell/core/reScreenshot.h"
#include "Vell/device/reRecordingDevice.h"

namespace stdfs = std::filesystem;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kQuality = 90;
stdfs::path g_Root;
std::vector<uint8_t> g_Pixels; // B G R A, as the back buffer holds them
Vell::RecordingRenderDevice* g_pDevice = nullptr;

// A frame-like picture: gradients, flat panels and some noise.
void MakePicture()
{
    std::mt19937 rng(7);
    g_Pixels.resize(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            uint8_t* p = &g_Pixels[(size_t(y) * kWidth + size_t(x)) * 4];
            const bool bPanel = (x / 240 + y / 180) % 4 == 0;
            const int n = int(rng() % 9) - 4;
            p[0] = bPanel ? 40 : uint8_t(std::clamp(x * 255 / kWidth + n, 0, 255));
            p[1] = bPanel ? 44 : uint8_t(std::clamp(y * 255 / kHeight + n, 0, 255));
            p[2] = bPanel ? 52 : uint8_t(std::clamp((x + y) * 255 / (kWidth + kHeight) + n, 0, 255));
            p[3] = 255;
        }
}

void Prepare()
{
    g_Root = stdfs::path("/dev/shm") / ("kesh-bench-shot-" + std::to_string(getpid()));
    stdfs::create_directories(g_Root);
    Tamb::FileSystemPtr fs;
    Tamb::CreateWinFS(fs, (g_Root.string() + "/").c_str());
    FS::SetRoot(fs);
    MakePicture();
    g_pDevice = new Vell::RecordingRenderDevice(Vell::rdtOpenGL, kWidth, kHeight);
    g_pDevice->KeepImagePixels(0);
    g_pDevice->Init();
    Vell::g_pRenderDevice = g_pDevice;
    int32_t nPitch = 0;
    void* p = nullptr;
    g_pDevice->MapImage2D(g_pDevice->GetBackbuffer(), 0, 0, 0, 0, 0, 0, Vell::mfWrite, nPitch, p);
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(static_cast<uint8_t*>(p) + int64_t(y) * nPitch, &g_Pixels[size_t(y) * kWidth * 4], size_t(kWidth) * 4);
    g_pDevice->UnmapImage2D(g_pDevice->GetBackbuffer(), 0, 0);
}

void WriteFile(const char* szName, const void* p, size_t n)
{
    FILE* f = std::fopen((g_Root / szName).c_str(), "wb");
    if (f)
    {
        std::fwrite(p, 1, n, f);
        std::fclose(f);
    }
}

void Ours(benchmark::State& state, const char* szName)
{
    for (auto _ : state)
    {
        Vell::DoWriteScreenshot(szName, 0, 0, nullptr, kQuality, false);
        g_pDevice->TakeTrace();
    }
    state.counters["bytes"] = double(stdfs::file_size(g_Root / szName));
}

// libpng at zlib level 1 (the engine's PNG level) with its default adaptive filters, into
// memory, then the file.
void LibPng(benchmark::State& state)
{
    std::vector<uint8_t> out;
    for (auto _ : state)
    {
        out.clear();
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        if (!info || setjmp(png_jmpbuf(png)))
        {
            png_destroy_write_struct(&png, &info);
            state.SkipWithError("libpng failed");
            break;
        }
        png_set_write_fn(
            png, &out,
            [](png_structp p, png_bytep pData, png_size_t n) {
                auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
                v->insert(v->end(), pData, pData + n);
            },
            nullptr);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_set_bgr(png); // the back buffer's B G R A, as the engine takes it
        for (int y = 0; y < kHeight; ++y)
            png_write_row(png, &g_Pixels[size_t(y) * kWidth * 4]);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        WriteFile("peer.png", out.data(), out.size());
    }
    state.counters["bytes"] = double(stdfs::file_size(g_Root / "peer.png"));
}

void TurboJpeg(benchmark::State& state)
{
    // TurboJPEG 2.1 fits the Huffman tables to the image only through its environment switch.
    setenv("TJ_OPTIMIZE", "1", 1);
    tjhandle tj = tjInitCompress();
    if (!tj)
    {
        state.SkipWithError("tjInitCompress failed");
        return;
    }
    // One output buffer kept across rounds, as libjpeg's growing buffer is on the engine's side.
    unsigned char* pOut = nullptr;
    unsigned long uSize = 0;
    for (auto _ : state)
    {
        if (tjCompress2(tj, g_Pixels.data(), kWidth, kWidth * 4, kHeight, TJPF_BGRA, &pOut, &uSize, TJSAMP_420, kQuality,
                        0) != 0)
        {
            state.SkipWithError(tjGetErrorStr2(tj));
            break;
        }
        WriteFile("peer.jpg", pOut, uSize);
    }
    tjFree(pOut);
    tjDestroy(tj);
    state.counters["bytes"] = double(stdfs::file_size(g_Root / "peer.jpg"));
}

} // namespace

int main(int argc, char** argv)
{
    const int nRounds = bench::TakeRounds(argc, argv, 3);
    Debug::SetDebugOutput([](const char*) {});
    Prepare();
    benchmark::Initialize(&argc, argv);
    for (int r = 0; r < nRounds; ++r)
    {
        benchmark::RegisterBenchmark("Ours/png", &Ours, "shot.png")->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("libpng/png", &LibPng)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Ours/jpg", &Ours, "shot.jpg")->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("turbojpeg/jpg", &TurboJpeg)->Unit(benchmark::kMillisecond);
    }
    bench::BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nbest of %d rounds, engine / peer time (below 1: the engine is faster):\n", nRounds);
    const struct
    {
        const char *szOurs, *szPeer;
    } pairs[] = {{"Ours/png", "libpng/png"}, {"Ours/jpg", "turbojpeg/jpg"}};
    for (const auto& p : pairs)
    {
        const double a = reporter.m_Times[p.szOurs], b = reporter.m_Times[p.szPeer];
        if (a > 0 && b > 0)
            std::printf("  %-9s %8.2f ms vs %-11s %8.2f ms: %.3f\n", p.szOurs, a, p.szPeer, b, a / b);
    }
    const auto ours = stdfs::file_size(g_Root / "shot.png"), peer = stdfs::file_size(g_Root / "peer.png");
    std::printf("  PNG size: engine %llu bytes, libpng %llu bytes: %.3f\n", (unsigned long long)ours,
                (unsigned long long)peer, double(ours) / double(peer));
    // Equal sizes say both sides encoded with the same settings.
    const auto oursJ = stdfs::file_size(g_Root / "shot.jpg"), peerJ = stdfs::file_size(g_Root / "peer.jpg");
    std::printf("  JPEG size: engine %llu bytes, TurboJPEG %llu bytes: %.3f\n", (unsigned long long)oursJ,
                (unsigned long long)peerJ, double(oursJ) / double(peerJ));
    Vell::g_pRenderDevice = nullptr;
    delete g_pDevice;
    FS::SetRoot(nullptr);
    stdfs::remove_all(g_Root);
    return reporter.Status();
}
