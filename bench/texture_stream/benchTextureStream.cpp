// 200 DXT1 textures of 2048 x 2048 (full chains, one file linked under 200 names) wanted at
// projected sizes from 128 to 1024 pixels, on Mesa's llvmpipe:
// - ours: the texture manager with streaming on in 100 MiB of slots, frames of requests and
//   updates, each ending with a yield of the processor as a present would (on one core a loop
//   that never gave it away left the reading thread only the scheduler's 4 ms ticks: 0.17 s in
//   12000 frames), until a frame finds nothing loading and no texture changing its slot (with
//   these weights 100 MiB cannot hold every texture at the size it wants: the steady state is the
//   frame that shows all that the budget allows, known after a second without a change);
// - the like peer: plain GL doing the work the engine's settled frame shows, and no more: for
//   each texture, the levels from the size the engine shows it at down to 1 read from the file
//   (pread at their offsets) and uploaded with glCompressedTexImage2D, on one thread; the
//   ratio is taken against it;
// - SOIL: SOIL_load_OGL_texture with SOIL_FLAG_DDS_LOAD_DIRECT on every file, whole chains, on
//   a compatibility context of its own (SOIL reads the extension string). It uploads every
//   level of every texture, about five times the engine's bytes: printed for reference, as
//   what loading without streaming costs, not as a ratio of like work.
// Each side reports the time to its frame with all shown (driver finished), the bytes it
// uploaded and the bytes its textures hold. Rounds: --rounds=N (default 3), best round each.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SOIL/SOIL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/vars/varCallbacks.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTask.h"
#include "Vell/assets/vaDtm.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/assets/vaTextureTable.h"
#include "Vell/device/reGLFunctions.h"
#include "bench/benchBest.h"
#include "benchGL.h"

using namespace Vell;

namespace {

constexpr int32_t nTextures = 200, nSide = 2048;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A DXT1 chain from 2048 down to 1, every block one of two colours.
std::vector<uint8_t> DxtFile(int64_t& nChain)
{
    std::vector<uint8_t> a(128, 0);
    auto put32 = [&](size_t at, uint32_t u) { std::memcpy(&a[at], &u, 4); };
    put32(0, 0x20534444u);
    put32(4, 124);
    put32(8, 0xA1007u);
    put32(12, nSide);
    put32(16, nSide);
    put32(20, (nSide / 4) * (nSide / 4) * 8);
    put32(28, 12);
    put32(76, 32);
    put32(80, 0x4);
    put32(84, 0x31545844u);
    put32(108, 0x401008u);
    nChain = 0;
    for (int32_t w = nSide; w >= 1; w /= 2)
    {
        const int32_t nBlocks = std::max(1, w / 4);
        for (int32_t i = 0; i < nBlocks * nBlocks; ++i)
        {
            const uint16_t c = (i & 1) ? 0xF800 : 0x001F;
            const uint8_t block[8] = {uint8_t(c), uint8_t(c >> 8), 0, 0, 0, 0, 0, 0};
            a.insert(a.end(), block, block + 8);
        }
        nChain += int64_t(nBlocks) * nBlocks * 8;
    }
    return a;
}

std::string Name(int32_t i)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, "Stream/t%03d.dds", i);
    return sz;
}

float Projected(int32_t i) { return 128.0f + 896.0f * float(i) / float(nTextures - 1); }

struct Result
{
    double fSeconds = 0;
    int64_t nUploaded = 0, nHeld = 0;
    int32_t nFrames = 0, nInSlots = 0;
    std::vector<int64_t> aShownSize; // each texture's top level in the settled frame (0: none)
};

Result Ours(bench::GLBench& gl, int32_t nReloadDelayMs)
{
    Result r;
    const int32_t nSavedDelay = Kesh::Vars::vell_DTM_ReloadDelayMs.m_nValue;
    Kesh::Vars::vell_DTM_ReloadDelayMs.m_nValue = nReloadDelayMs;
    const double fSettle = 1.0 + double(nReloadDelayMs) / 1000.0;
    Kesh::RequestDtmRestart();
    TextureManager tm(true);
    g_pTextureManager = &tm;
    std::vector<TextureId> aIds(nTextures);
    for (int32_t i = 0; i < nTextures; ++i)
        aIds[size_t(i)] = tm.RegisterTexture(Name(i).c_str(), tlmDynamic);
    const double t0 = Now();
    std::vector<int32_t> aShown(nTextures, -2), aLast;
    double tSettled = t0;
    for (int32_t nFrame = 1; nFrame < 100000; ++nFrame)
    {
        tm.GetDtm().Start();
        tm.BeginFrame();
        for (int32_t i = 0; i < nTextures; ++i)
            tm.RequestTexture(aIds[size_t(i)], Projected(i), mmBaseColor);
        int32_t nLoading = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(tm.GetLock());
            tm.UpdateDtm();
            nLoading = tm.GetDtm().CountLoadingSlots();
            for (int32_t i = 0; i < nTextures; ++i)
                aShown[size_t(i)] = tm.GetDtm().GetShownSlot(aIds[size_t(i)]);
        }
        for (const TextureId id : aIds)
            tm.GetTextureHandle(id);
        bench::FinishGL();
        // A frame ends by giving the processor away, as a present does: on one core a loop that
        // never did would leave the reading thread only the scheduler's ticks.
        std::this_thread::yield();
        // Settled: nothing loading and no texture changing its slot for a second longer than the
        // delay before a slot goes to another texture; the time is that of the first settled
        // frame.
        const double t = Now();
        if (nLoading != 0 || aShown != aLast)
        {
            tSettled = t;
            r.nFrames = nFrame;
        }
        else if (t - tSettled >= fSettle)
            break;
        aLast = aShown;
    }
    r.fSeconds = tSettled - t0;
    // What the slots hold: each slot's top level and its chain below (DXT1's 8 bytes a block for
    // the streamed slots; the slots of the other formats, 16 bytes a block, count as made).
    std::lock_guard<std::recursive_mutex> lock(tm.GetLock());
    for (const DTMSlot& s : tm.GetDtm().GetSlots())
    {
        int64_t nChain = 0;
        for (int64_t w = s.nSize; w >= 1; w /= 2)
            nChain += std::max<int64_t>(1, w / 4) * std::max<int64_t>(1, w / 4) * 8;
        if (s.nTexture >= 0)
        {
            r.nUploaded += nChain;
            ++r.nInSlots;
        }
    }
    r.nHeld = DTM::GetAllocatedBytes();
    r.aShownSize.assign(nTextures, 0);
    for (int32_t i = 0; i < nTextures; ++i)
    {
        const int32_t nSlot = tm.GetDtm().GetShownSlot(aIds[size_t(i)]);
        if (nSlot >= 0 && size_t(nSlot) < tm.GetDtm().GetSlots().size())
            r.aShownSize[size_t(i)] = tm.GetDtm().GetSlots()[size_t(nSlot)].nSize;
    }
    tm.GetDtm().ReleaseSlots();
    g_pTextureManager = nullptr;
    Kesh::Vars::vell_DTM_ReloadDelayMs.m_nValue = nSavedDelay;
    (void)gl;
    return r;
}

// The like peer: each texture's levels from the size the engine's settled frame shows it at.
Result Plain(const std::string& sRoot, const std::vector<int64_t>& aShownSize)
{
    constexpr GLenum eBc1 = 0x83F1; // GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, as the device takes DXT1
    Result r;
    std::vector<GLuint> aTextures(nTextures);
    std::vector<uint8_t> buffer;
    const double t0 = Now();
    Vell::g_GL.glGenTextures(nTextures, aTextures.data());
    for (int32_t i = 0; i < nTextures; ++i)
    {
        const int64_t nTop = aShownSize[size_t(i)];
        if (nTop <= 0)
            continue;
        const int fd = open((sRoot + Name(i)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Levels before the shown one are skipped in the file, not read.
        int64_t nAt = 128, nLevel = 0, w = nSide;
        for (; w > nTop; w /= 2, ++nLevel)
            nAt += std::max<int64_t>(1, w / 4) * std::max<int64_t>(1, w / 4) * 8;
        int64_t nBytes = 0;
        for (int64_t v = w; v >= 1; v /= 2)
            nBytes += std::max<int64_t>(1, v / 4) * std::max<int64_t>(1, v / 4) * 8;
        buffer.resize(size_t(nBytes));
        const bool bRead = pread(fd, buffer.data(), buffer.size(), off_t(nAt)) == ssize_t(nBytes);
        close(fd);
        if (!bRead)
            continue;
        Vell::g_GL.glBindTexture(GL_TEXTURE_2D, aTextures[size_t(i)]);
        size_t uAt = 0;
        for (int32_t j = 0; w >= 1; w /= 2, ++j)
        {
            const size_t uLevel = size_t(std::max<int64_t>(1, w / 4) * std::max<int64_t>(1, w / 4) * 8);
            Vell::g_GL.glCompressedTexImage2D(GL_TEXTURE_2D, j, eBc1, GLsizei(w), GLsizei(w), 0, GLsizei(uLevel),
                                              buffer.data() + uAt);
            uAt += uLevel;
        }
        r.nUploaded += nBytes;
        ++r.nInSlots;
    }
    bench::FinishGL();
    r.fSeconds = Now() - t0;
    r.nFrames = 1;
    r.nHeld = r.nUploaded;
    Vell::g_GL.glBindTexture(GL_TEXTURE_2D, 0);
    Vell::g_GL.glDeleteTextures(nTextures, aTextures.data());
    bench::FinishGL();
    return r;
}

// SOIL's side: a compatibility context of its own on the surfaceless display.
struct SoilContext
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    EGLDisplay savedDisplay = EGL_NO_DISPLAY;
    EGLSurface savedDraw = EGL_NO_SURFACE, savedRead = EGL_NO_SURFACE;
    EGLContext savedContext = EGL_NO_CONTEXT;

    bool Open(std::string& sError)
    {
        auto pfn = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        display = pfn ? pfn(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
        EGLint a = 0, b = 0;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &a, &b))
            return (sError = "no surfaceless EGL display"), false;
        const EGLint aConfig[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                                  EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint n = 0;
        const EGLint aSurface[] = {EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_NONE};
        const EGLint aContext[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
        if (!eglChooseConfig(display, aConfig, &config, 1, &n) || n < 1 || !eglBindAPI(EGL_OPENGL_API) ||
            (surface = eglCreatePbufferSurface(display, config, aSurface)) == EGL_NO_SURFACE ||
            (context = eglCreateContext(display, config, EGL_NO_CONTEXT, aContext)) == EGL_NO_CONTEXT)
            return (sError = "no OpenGL compatibility context"), false;
        return true;
    }
    void Enter()
    {
        savedDisplay = eglGetCurrentDisplay();
        savedDraw = eglGetCurrentSurface(EGL_DRAW);
        savedRead = eglGetCurrentSurface(EGL_READ);
        savedContext = eglGetCurrentContext();
        eglMakeCurrent(display, surface, surface, context);
    }
    void Leave() { eglMakeCurrent(savedDisplay, savedDraw, savedRead, savedContext); }
    void Close()
    {
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(display, surface);
    }
};

Result Soil(SoilContext& c, const std::string& sRoot, int64_t nChain)
{
    Result r;
    c.Enter();
    std::vector<unsigned int> aTextures;
    const double t0 = Now();
    for (int32_t i = 0; i < nTextures; ++i)
    {
        const unsigned int u = SOIL_load_OGL_texture((sRoot + Name(i)).c_str(), SOIL_LOAD_AUTO, SOIL_CREATE_NEW_ID,
                                                     SOIL_FLAG_DDS_LOAD_DIRECT);
        if (u)
        {
            aTextures.push_back(u);
            r.nUploaded += nChain;
        }
    }
    bench::FinishGL();
    r.fSeconds = Now() - t0;
    r.nFrames = 1;
    r.nInSlots = int32_t(aTextures.size());
    r.nHeld = r.nUploaded;
    static auto pfnDelete =
        reinterpret_cast<void (*)(int, const unsigned int*)>(eglGetProcAddress("glDeleteTextures"));
    if (pfnDelete && !aTextures.empty())
        pfnDelete(int(aTextures.size()), aTextures.data());
    bench::FinishGL();
    c.Leave();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const int nRounds = bench::TakeRounds(argc, argv, 3);
    Debug::g_bVerbose = false;
    bench::GLBench gl;
    std::string sError;
    if (!gl.Start(64, 64, "kesh_texture_stream", sError))
    {
        std::fprintf(stderr, "bench_texture_stream: %s\n", sError.c_str());
        return 1;
    }
    int64_t nChain = 0;
    {
        const std::vector<uint8_t> a = DxtFile(nChain);
        std::filesystem::create_directories(gl.root + "Stream");
        std::ofstream(gl.root + Name(0), std::ios::binary).write(reinterpret_cast<const char*>(a.data()), std::streamsize(a.size()));
        std::error_code ec;
        for (int32_t i = 1; i < nTextures; ++i)
            std::filesystem::create_hard_link(gl.root + Name(0), gl.root + Name(i), ec);
    }
    Tamb::g_IOTaskQueue.StartThreads(1, 512 * 1024);
    SoilContext soil;
    if (!soil.Open(sError))
    {
        std::fprintf(stderr, "bench_texture_stream: %s\n", sError.c_str());
        gl.Stop();
        return 1;
    }
    // Ours with the default delay before a slot changes hands, and with none; each beside the
    // like peer doing the work its settled frame shows; SOIL loading everything.
    const int32_t nDefaultDelay = Kesh::Vars::vell_DTM_ReloadDelayMs.m_nValue;
    Result best[5]; // ours, plain peer of ours, ours without delay, its plain peer, SOIL
    for (int n = 0; n < nRounds; ++n)
    {
        Result r[5];
        r[0] = Ours(gl, nDefaultDelay);
        r[1] = Plain(gl.root, r[0].aShownSize);
        r[2] = Ours(gl, 0);
        r[3] = Plain(gl.root, r[2].aShownSize);
        r[4] = Soil(soil, gl.root, nChain);
        std::printf("round %d: ours %.3f s (%d frames, %d in slots), plain GL %.3f s, without delay %.3f s (%d frames, "
                    "%d in slots), plain GL %.3f s, SOIL %.3f s (%d textures)\n",
                    n + 1, r[0].fSeconds, r[0].nFrames, r[0].nInSlots, r[1].fSeconds, r[2].fSeconds, r[2].nFrames,
                    r[2].nInSlots, r[3].fSeconds, r[4].fSeconds, r[4].nInSlots);
        for (int k = 0; k < 5; ++k)
            if (n == 0 || r[k].fSeconds < best[k].fSeconds)
                best[k] = r[k];
    }
    const double mib = 1024.0 * 1024.0;
    bool bAll = true;
    for (const Result& b : best)
        bAll = bAll && b.fSeconds > 0 && b.nUploaded > 0;
    if (!bAll)
        std::printf("a side did not run: no ratio\n");
    std::printf("\n%d DXT1 %d x %d textures at projected sizes 128 to 1024 (best of %d rounds), ours in 100 MiB:\n",
                nTextures, nSide, nSide, nRounds);
    for (int k = 0; bAll && k < 2; ++k)
    {
        const Result& a = best[k * 2];
        const Result& p = best[k * 2 + 1];
        const Result& b = best[4];
        std::printf(" %s:\n", k == 0 ? "slot delay as set" : "no slot delay");
        std::printf("  time to a frame with all shown: ours %.3f s, plain GL of the same levels %.3f s, ratio %.3f\n",
                    a.fSeconds, p.fSeconds, a.fSeconds / p.fSeconds);
        std::printf("  ours is %d frames of requests, at most %d reads in flight, each shown the frame after it "
                    "finishes\n",
                    a.nFrames, Kesh::Vars::vell_DTM_MaxActiveLoads.m_nValue);
        std::printf("  bytes uploaded: ours %.1f MiB, plain GL %.1f MiB, ratio %.3f\n", double(a.nUploaded) / mib,
                    double(p.nUploaded) / mib, double(a.nUploaded) / double(p.nUploaded));
        std::printf("  reference, unlike work (SOIL loads every level of every texture): SOIL %.3f s, %.1f MiB uploaded "
                    "and held; ours holds %.1f MiB\n",
                    b.fSeconds, double(b.nUploaded) / mib, double(a.nHeld) / mib);
    }
    soil.Close();
    Tamb::g_IOTaskQueue.StartThreads(0, 0);
    Tamb::g_IOTaskQueue.JoinRetiredThreads();
    gl.Stop();
    return bAll ? 0 : 1;
}
