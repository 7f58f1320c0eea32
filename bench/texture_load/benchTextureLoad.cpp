// 500 textures registered, read and uploaded through the texture manager on the OpenGL device
// (Mesa's llvmpipe, EGL pixel buffer) beside a peer reading the same files and uploading them
// with plain GL calls. Half are 256 x 256 BC1 DDS files with their mip chains, half 256 x 256
// 32-bit TGA files. The engine reads on its two "IO Task" workers (its default) and uploads on
// the calling thread as the render thread does; so does the peer: two reader threads, uploads on
// the calling thread as each file is ready. The TGA peer decodes with stb_image and uploads with
// glTexImage2D; the DDS peer reads each file whole and uploads its BC1 levels with
// glCompressedTexImage2D, as the engine does. Each side ends with glFinish. Files live
// in /dev/shm. Several rounds (--rounds=N, default 3); the ratios use each side's best round.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reGLFunctions.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "bench/benchBest.h"
#include "bench/benchImages.h"
#include "platform/gl/plGLContext.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>

namespace stdfs = std::filesystem;

namespace {

constexpr int kPerKind = 250, kSide = 256;
stdfs::path g_Root;
std::vector<std::string> g_Dds, g_Tga;

// Top-down 32-bit TGA: a gradient with noise.
std::vector<uint8_t> MakeTga(std::mt19937& rng)
{
    std::vector<uint8_t> v(18, 0);
    v[2] = 2;
    v[12] = uint8_t(kSide), v[13] = uint8_t(kSide >> 8), v[14] = uint8_t(kSide), v[15] = uint8_t(kSide >> 8);
    v[16] = 32;
    v[17] = 0x28;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            v.insert(v.end(), {uint8_t(x), uint8_t(y), uint8_t(rng() % 32 + (x + y) / 4), 255});
    return v;
}

void Save(const std::string& sName, const std::vector<uint8_t>& v)
{
    FILE* f = std::fopen((g_Root / sName).c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(v.data(), 1, v.size(), f);
    std::fclose(f);
}

void Finish()
{
    static auto pfnFinish = reinterpret_cast<void (*)()>(Plat::GetEglProcAddress("glFinish"));
    pfnFinish();
}

void EngineLoad(benchmark::State& state, const std::vector<std::string>& aNames)
{
    Vell::TextureManager& m = *Vell::g_pTextureManager;
    std::vector<Vell::TextureId> ids;
    for (const std::string& s : aNames)
        ids.push_back(m.RegisterTexture(s.c_str(), Vell::tlmAsync));
    std::vector<char> done(ids.size());
    for (auto _ : state)
    {
        std::fill(done.begin(), done.end(), 0);
        size_t nLeft = ids.size();
        for (Vell::TextureId id : ids)
            m.GetTextureHandle(id); // starts the reads
        while (nLeft > 0)
        {
            for (size_t i = 0; i < ids.size(); ++i)
            {
                if (done[i])
                    continue;
                if (m.GetTextureHandle(ids[i]) != -1)
                    done[i] = 1, --nLeft;
                else if (m.PollTextureRead(ids[i]) == Vell::trsFailed)
                {
                    state.SkipWithError("a texture failed to load");
                    return;
                }
            }
            if (nLeft > 0)
                std::this_thread::yield();
        }
        Finish();
        state.PauseTiming();
        for (Vell::TextureId id : ids)
            m.UnloadTexture(id);
        m.ProcessPendingUnloads();
        state.ResumeTiming();
    }
}

uint32_t Le32(const uint8_t* p)
{
    uint32_t u;
    std::memcpy(&u, p, 4);
    return u;
}

bool ReadWhole(const std::string& sPath, std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(sPath.c_str(), "rb");
    if (!f)
        return false;
    std::fseek(f, 0, SEEK_END);
    bytes.resize(size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    const bool bRead = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    return bRead;
}

// What a reader thread hands the uploading thread: the file's bytes (DDS) or its decoded
// pixels (TGA), and whether it is ready.
struct PeerItem
{
    std::vector<uint8_t> data;
    int w = 0, h = 0;
    bool bOk = false;
};

// The peer works as the engine does: two reader threads take the files in turn (the engine's two
// "IO Task" workers) while the calling thread uploads each one as soon as it is ready.
void PeerLoad(benchmark::State& state, const std::vector<std::string>& aNames, bool bDds)
{
    using namespace Vell;
    constexpr GLenum eBc1 = 0x83F1; // GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, as the device takes DXT1
    constexpr int kReaders = 2;
    std::vector<GLuint> textures(aNames.size());
    std::vector<PeerItem> items(aNames.size());
    for (auto _ : state)
    {
        std::mutex m;
        std::condition_variable cv;
        std::vector<char> ready(aNames.size(), 0);
        std::atomic<size_t> next{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r)
            readers.emplace_back([&] {
                for (size_t i; (i = next.fetch_add(1)) < aNames.size();)
                {
                    PeerItem& it = items[i];
                    it.bOk = false;
                    if (bDds)
                        it.bOk = ReadWhole((g_Root / aNames[i]).string(), it.data) && it.data.size() >= 128;
                    else
                    {
                        std::vector<uint8_t> bytes;
                        int n = 0;
                        stbi_uc* px = nullptr;
                        if (ReadWhole((g_Root / aNames[i]).string(), bytes))
                            px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &it.w, &it.h, &n, 4);
                        if (px)
                        {
                            it.data.assign(px, px + size_t(it.w) * size_t(it.h) * 4);
                            stbi_image_free(px);
                            it.bOk = true;
                        }
                    }
                    {
                        std::lock_guard<std::mutex> lock(m);
                        ready[i] = 1;
                    }
                    cv.notify_one();
                }
            });
        g_GL.glGenTextures(GLsizei(textures.size()), textures.data());
        bool bFailed = false;
        for (size_t i = 0; i < aNames.size(); ++i)
        {
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return ready[i] != 0; });
            }
            const PeerItem& it = items[i];
            if (!it.bOk)
            {
                bFailed = true;
                continue;
            }
            g_GL.glBindTexture(GL_TEXTURE_2D, textures[i]);
            if (bDds)
            {
                const std::vector<uint8_t>& bytes = it.data;
                int32_t h = int32_t(Le32(&bytes[12])), w = int32_t(Le32(&bytes[16]));
                const int32_t nMips = int32_t(Le32(&bytes[28]));
                size_t uAt = 128;
                for (int32_t j = 0; j < nMips; ++j, w = std::max(1, w / 2), h = std::max(1, h / 2))
                {
                    const size_t uLevel = size_t(std::max(1, w / 4)) * size_t(std::max(1, h / 4)) * 8;
                    if (uAt + uLevel > bytes.size())
                        break;
                    g_GL.glCompressedTexImage2D(GL_TEXTURE_2D, j, eBc1, w, h, 0, GLsizei(uLevel), bytes.data() + uAt);
                    uAt += uLevel;
                }
            }
            else
            {
                g_GL.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
                g_GL.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, it.w, it.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, it.data.data());
            }
        }
        for (std::thread& t : readers)
            t.join();
        if (bFailed)
        {
            state.SkipWithError("the peer could not read a file");
            return;
        }
        Finish();
        state.PauseTiming();
        g_GL.glBindTexture(GL_TEXTURE_2D, 0);
        g_GL.glDeleteTextures(GLsizei(textures.size()), textures.data());
        state.ResumeTiming();
    }
}

void BM_EngineDds(benchmark::State& state) { EngineLoad(state, g_Dds); }
void BM_PeerDds(benchmark::State& state) { PeerLoad(state, g_Dds, true); }
void BM_EngineTga(benchmark::State& state) { EngineLoad(state, g_Tga); }
void BM_PeerTga(benchmark::State& state) { PeerLoad(state, g_Tga, false); }
BENCHMARK(BM_EngineDds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerDds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineTga)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerTga)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    const int nRounds = bench::TakeRounds(argc, argv, 3);
    g_Root = stdfs::path("/dev/shm") / ("kesh_bench_textures_" + std::to_string(getpid()));
    stdfs::create_directories(g_Root / "Textures");
    std::mt19937 rng(11);
    for (int i = 0; i < kPerKind; ++i)
    {
        g_Dds.push_back("Textures/d" + std::to_string(i) + ".dds");
        Save(g_Dds.back(), bench::RandomBc1Dds(kSide, 9, uint32_t(i)));
        g_Tga.push_back("Textures/t" + std::to_string(i) + ".tga");
        Save(g_Tga.back(), MakeTga(rng));
    }
    std::string sError;
    std::unique_ptr<Plat::GLSurface> pSurface(Plat::CreatePbufferGLSurface(64, 64, sError));
    if (!pSurface)
    {
        std::fprintf(stderr, "no OpenGL surface: %s\n", sError.c_str());
        return 1;
    }
    Vell::GLRenderDevice* pDevice = Vell::GLRenderDevice::New();
    pDevice->SetSurface(pSurface.get());
    if (!pDevice->Init())
    {
        std::fprintf(stderr, "no OpenGL 4.5 core device\n");
        return 1;
    }
    Vell::g_pRenderDevice = pDevice;
    Tamb::FileSystemPtr fs;
    Tamb::CreateWinFS(fs, (g_Root.string() + "/").c_str());
    FS::SetRoot(fs);
    Vell::g_pTextureManager = new Vell::TextureManager(false);
    Tamb::g_IOTaskQueue.StartThreads(2, 512 * 1024);

    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, nRounds, reporter);
    std::printf("\nratios, engine to the peer (two readers each side; DDS: plain read and "
                "glCompressedTexImage2D; TGA: stb_image and glTexImage2D; below 1: the engine is faster):\n");
    for (const char* sz : {"Dds", "Tga"})
    {
        const double fPeer = reporter.Get(std::string("BM_Peer") + sz + "/real_time");
        const double fEngine = reporter.Get(std::string("BM_Engine") + sz + "/real_time");
        if (fPeer > 0)
            std::printf("  %s  %.3f\n", sz, fEngine / fPeer);
    }

    Tamb::g_IOTaskQueue.StartThreads(0, 0);
    Tamb::g_IOTaskQueue.JoinRetiredThreads();
    Vell::DestroyTextureManager();
    Vell::g_pRenderDevice = nullptr;
    delete pDevice;
    FS::SetRoot(nullptr);
    stdfs::remove_all(g_Root);
    return reporter.Status();
}
