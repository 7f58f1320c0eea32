// Reading image files through the engine's readers beside OpenImageIO on the same files: a
// 2048 x 2048 BC1 DDS with its mip chain, a 1024 x 1024 run-length Radiance file and a
// 2048 x 2048 RGBA PNG; a 2048 x 2048 run-length 32-bit TGA beside stb_image, the plain reader a
// game would take for it (OpenImageIO's TGA path goes through its general image machinery, so it
// is printed for reference only). Each side reads the file from /dev/shm and
// makes its pixels: the engine's DDS reader points its levels into the file bytes (the device
// takes BC1 as it is), while OpenImageIO decodes BC1 to RGBA and has no way to hand the blocks
// over undecoded, so that row compares two jobs and is marked so (no peer here reads DDS as the
// engine needs it). JPEG (2048 x 2048, 4:2:0) is decoded to B G R A by the engine's reader and
// by tjbench from libjpeg-turbo-progs on the same file, both from memory (tjbench reads the file
// before it times). Several rounds each (--rounds=N, default 3); the ratios use each side's best
// round.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>

#include "bench/benchBest.h"
#include "bench/benchImages.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaTextureHeaders.h"

namespace stdfs = std::filesystem;

namespace {

constexpr int kSide = 2048, kHdrSide = 1024;
stdfs::path g_Root;

std::string PathOf(const char* szName)
{
    return (g_Root / szName).string();
}

void Save(const char* szName, const std::vector<uint8_t>& v)
{
    FILE* f = std::fopen(PathOf(szName).c_str(), "wb");
    std::fwrite(v.data(), 1, v.size(), f);
    std::fclose(f);
}

bool Load(const std::string& sPath, std::vector<uint8_t>& v)
{
    const int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    fstat(fd, &st);
    v.resize(size_t(st.st_size));
    const ssize_t n = read(fd, v.data(), v.size());
    close(fd);
    return n == ssize_t(v.size());
}

// A picture with smooth areas, flat bands and noise, as B G R A.
std::vector<uint8_t> Picture(int w, int h)
{
    std::mt19937 rng(3);
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            if ((y / 64) % 3 == 0)
                p[0] = p[1] = p[2] = uint8_t(y / 64 * 16); // flat bands
            else
            {
                p[0] = uint8_t(x * 255 / w);
                p[1] = uint8_t(y * 255 / h);
                p[2] = uint8_t((x + y) / 16 + rng() % 8);
            }
            p[3] = 255;
        }
    return px;
}

// Packets within rows: runs of equal pixels, raw stretches otherwise.
std::vector<uint8_t> MakeRleTga(const std::vector<uint8_t>& px, int w, int h)
{
    std::vector<uint8_t> v(18, 0);
    v[2] = 10;
    v[12] = uint8_t(w), v[13] = uint8_t(w >> 8), v[14] = uint8_t(h), v[15] = uint8_t(h >> 8);
    v[16] = 32;
    v[17] = 0x28;
    for (int y = 0; y < h; ++y)
    {
        const uint8_t* row = &px[size_t(y) * size_t(w) * 4];
        for (int x = 0; x < w;)
        {
            int n = 1;
            while (x + n < w && n < 128 && std::memcmp(row + x * 4, row + (x + n) * 4, 4) == 0)
                ++n;
            if (n > 1)
            {
                v.push_back(uint8_t(0x80 | (n - 1)));
                v.insert(v.end(), row + x * 4, row + x * 4 + 4);
                x += n;
                continue;
            }
            while (x + n < w && n < 128 && std::memcmp(row + (x + n - 1) * 4, row + (x + n) * 4, 4) != 0)
                ++n;
            v.push_back(uint8_t(n - 1));
            v.insert(v.end(), row + x * 4, row + (x + n) * 4);
            x += n;
        }
    }
    return v;
}

// New-style run-length scanlines, channel by channel.
std::vector<uint8_t> MakeHdr(const std::vector<uint8_t>& px, int w, int h)
{
    const std::string sHead = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
    std::vector<uint8_t> v(sHead.begin(), sHead.end());
    std::vector<uint8_t> ch(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y)
    {
        v.insert(v.end(), {2, 2, uint8_t(w >> 8), uint8_t(w)});
        for (int c = 0; c < 4; ++c)
        {
            for (int x = 0; x < w; ++x)
                ch[size_t(x)] = c == 3 ? 128 : px[(size_t(y) * size_t(kSide) + size_t(x)) * 4 + size_t(2 - c)];
            for (int x = 0; x < w;)
            {
                int n = 1;
                while (x + n < w && n < 127 && ch[size_t(x + n)] == ch[size_t(x)])
                    ++n;
                if (n > 2)
                {
                    v.push_back(uint8_t(128 + n));
                    v.push_back(ch[size_t(x)]);
                    x += n;
                    continue;
                }
                n = 1;
                while (x + n < w && n < 128 && !(x + n + 2 < w && ch[size_t(x + n)] == ch[size_t(x + n + 1)] &&
                                                 ch[size_t(x + n)] == ch[size_t(x + n + 2)]))
                    ++n;
                v.push_back(uint8_t(n));
                v.insert(v.end(), ch.begin() + x, ch.begin() + x + n);
                x += n;
            }
        }
    }
    return v;
}

void Prepare()
{
    g_Root = stdfs::path("/dev/shm") / ("kesh_image_read_" + std::to_string(getpid()));
    stdfs::create_directories(g_Root);
    const std::vector<uint8_t> px = Picture(kSide, kSide);
    Save("a.dds", bench::RandomBc1Dds(kSide, 12, 5));
    Save("a.tga", MakeRleTga(px, kSide, kSide));
    Save("a.hdr", MakeHdr(px, kHdrSide, kHdrSide));
    std::vector<uint8_t> rgba(px.size());
    for (size_t i = 0; i < px.size(); i += 4)
        rgba[i] = px[i + 2], rgba[i + 1] = px[i + 1], rgba[i + 2] = px[i], rgba[i + 3] = px[i + 3];
    stbi_write_png(PathOf("a.png").c_str(), kSide, kSide, 4, rgba.data(), kSide * 4);
    Tamb::BlockPtr src, dst;
    Tamb::CreateStaticMemBlock(src, const_cast<uint8_t*>(px.data()), px.size());
    Tamb::CreateMemBlock(dst, 1 << 16);
    Vell::CompressJpeg(src, dst, kSide, kSide, 90, kSide * 4);
    const uint8_t* p = static_cast<const uint8_t*>(dst->GetData());
    Save("a.jpg", std::vector<uint8_t>(p, p + dst->GetSize()));
}

void Ours(benchmark::State& state, const char* szName)
{
    const std::string sPath = PathOf(szName);
    std::vector<uint8_t> bytes;
    std::vector<float> hdr;
    Vell::ImageInfo info;
    // The JPEG's peer decodes from memory: so does this side.
    const bool bFromMemory = std::strstr(szName, ".jpg") != nullptr;
    if (bFromMemory && !Load(sPath, bytes))
    {
        state.SkipWithError("read failed");
        return;
    }
    for (auto _ : state)
    {
        if (!bFromMemory && !Load(sPath, bytes))
        {
            state.SkipWithError("read failed");
            return;
        }
        Vell::TextureHeader h;
        if (std::strstr(szName, ".hdr"))
        {
            if (!Vell::CTextureHeaderManager::ParseHeader(bytes.data(), std::min<size_t>(bytes.size(), 2048), h))
            {
                state.SkipWithError("no header");
                return;
            }
            hdr.resize(size_t(h.m_nWidth) * size_t(h.m_nHeight) * 3);
            if (Vell::DecodeRadiance(bytes.data() + h.m_nDataOffset, bytes.size() - size_t(h.m_nDataOffset), hdr.data(),
                                     h.m_nWidth, h.m_nHeight, h.m_nFlags & Vell::thfRightToLeft,
                                     h.m_nFlags & Vell::thfTopDown))
            {
                state.SkipWithError("decode failed");
                return;
            }
            continue;
        }
        Vell::ReadImageInfo(info, bytes.data(), bytes.size(), true);
        if (!info.GetLevel(0).m_pData)
        {
            state.SkipWithError("no pixels");
            return;
        }
        benchmark::DoNotOptimize(info.GetLevel(0).m_pData);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void Peer(benchmark::State& state, const char* szName)
{
    const std::string sPath = PathOf(szName);
    std::vector<uint8_t> px8;
    std::vector<float> pxf;
    for (auto _ : state)
    {
        auto in = OIIO::ImageInput::open(sPath);
        if (!in)
        {
            state.SkipWithError("OpenImageIO cannot open the file");
            return;
        }
        const OIIO::ImageSpec& spec = in->spec();
        const size_t n = size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels);
        bool bOk;
        if (std::strstr(szName, ".hdr"))
        {
            pxf.resize(n);
            bOk = in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pxf.data());
        }
        else
        {
            px8.resize(n);
            bOk = in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, px8.data());
        }
        in->close();
        if (!bOk)
        {
            state.SkipWithError("OpenImageIO cannot read the file");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// stb_image on the TGA: the file read as the engine's side reads it, decoded to four channels.
void StbTga(benchmark::State& state)
{
    const std::string sPath = PathOf("a.tga");
    std::vector<uint8_t> bytes;
    for (auto _ : state)
    {
        if (!Load(sPath, bytes))
        {
            state.SkipWithError("read failed");
            return;
        }
        int w = 0, h = 0, n = 0;
        stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
        if (!px)
        {
            state.SkipWithError("stb_image cannot read the file");
            return;
        }
        benchmark::DoNotOptimize(px);
        stbi_image_free(px);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

const char* const s_aFiles[] = {"a.dds", "a.tga", "a.hdr", "a.png", "a.jpg"};


// tjbench's decompression throughput (megapixels a second) on the JPEG, B G R X out.
double TjbenchMegapixels()
{
    const std::string sCmd = "tjbench '" + PathOf("a.jpg") + "' -bgrx -benchtime 2 -warmup 0.5 -nowrite 2>&1";
    FILE* p = popen(sCmd.c_str(), "r");
    if (!p)
        return 0;
    char line[256];
    double dBest = 0;
    while (std::fgets(line, sizeof(line), p))
        if (const char* s = std::strstr(line, "Throughput:"))
            dBest = std::max(dBest, std::atof(s + 11));
    pclose(p);
    return dBest;
}

} // namespace

int main(int argc, char** argv)
{
    const int nRounds = bench::TakeRounds(argc, argv, 3);
    Debug::SetDebugOutput([](const char*) {});
    Prepare();
    benchmark::Initialize(&argc, argv);
    for (int r = 0; r < nRounds; ++r)
        for (const char* szFile : s_aFiles)
        {
            benchmark::RegisterBenchmark((std::string("Ours/") + szFile).c_str(), &Ours, szFile)
                ->Unit(benchmark::kMillisecond);
            if (std::strcmp(szFile, "a.jpg") != 0)
                benchmark::RegisterBenchmark((std::string("OpenImageIO/") + szFile).c_str(), &Peer, szFile)
                    ->Unit(benchmark::kMillisecond);
            if (std::strcmp(szFile, "a.tga") == 0)
                benchmark::RegisterBenchmark("stb/a.tga", &StbTga)->Unit(benchmark::kMillisecond);
        }
    bench::BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nbest of %d rounds, engine / OpenImageIO time (below 1: the engine is faster):\n", nRounds);
    for (const char* szFile : {"a.dds", "a.tga", "a.hdr", "a.png"})
    {
        const double a = reporter.m_Times[std::string("Ours/") + szFile];
        const double b = reporter.m_Times[std::string("OpenImageIO/") + szFile];
        if (a > 0 && b > 0)
            std::printf("  %-6s %9.3f ms vs %9.3f ms: %.3f%s\n", szFile, a, b, a / b,
                        std::strcmp(szFile, "a.dds") == 0   ? "  (unlike work: OpenImageIO decodes the BC1 blocks)"
                        : std::strcmp(szFile, "a.tga") == 0 ? "  (reference only: the TGA's peer is stb_image, below)"
                                                            : "");
    }
    {
        const double a = reporter.m_Times["Ours/a.tga"], b = reporter.m_Times["stb/a.tga"];
        if (a > 0 && b > 0)
            std::printf("  a.tga  %9.3f ms vs stb_image %9.3f ms: %.3f\n", a, b, a / b);
    }
    const double dOurs = reporter.m_Times["Ours/a.jpg"];
    const double dTj = TjbenchMegapixels();
    if (dOurs > 0 && dTj > 0)
    {
        const double dOursMp = double(kSide) * kSide / 1e6 / (dOurs / 1000);
        std::printf("  a.jpg  %.1f Mpixel/s vs tjbench %.1f Mpixel/s: time ratio %.3f (both from memory)\n", dOursMp,
                    dTj, dTj / dOursMp);
    }
    else if (dTj <= 0)
    {
        std::printf("  a.jpg  tjbench (libjpeg-turbo-progs) did not run: no ratio\n");
        reporter.Fail();
    }
    stdfs::remove_all(g_Root);
    return reporter.Status();
}
