// The OpenGL device on Mesa's llvmpipe (EGL pixel buffer). Draws: 10,000 draws of a quad with
// changing blend, depth, cull and colour through the device, beside the same draws issued as
// plain GL calls (the changed states only, the colour through a persistently mapped uniform-buffer ring), on an
// 8 x 8 target; CPU time of the calling thread and GL calls per draw. Frames at 1024 x 720: the
// golden scenes (depth-tested meshes into the back buffer, blending on three targets) and a
// present, beside an empty frame (clear and present): no peer draws those scenes, so that ratio
// is the scenes' cost over a bare frame, not a comparison of like work (the draws' ratio is).
// Each case waits for the driver to finish.
// The summary takes the best of the repetitions (--benchmark_repetitions=N, default 5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/device/reGLFunctions.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/shaders/reGLShaderProgram.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "bench/benchBest.h"
#include "benchGL.h"
#include "device/glGoldenScenes.h"

using namespace Vell;

namespace {

constexpr int32_t nWidth = 1024, nHeight = 720, nDraws = 10000;

struct Setup : bench::GLBench
{
    ShaderEffect* pBillboard = nullptr;
    int32_t hTiny = -1, hWhite = -1, hQuad = -1, hQuadFormat = -1;
    int32_t hDepth = -1, ahBands[3] = {-1, -1, -1};
    gl_scenes::GoldenScenes scenes;
    // The plain path's own objects.
    GLuint uFramebuffer = 0, uVertexArray = 0, uVertices = 0;
    GLint nDeviceVertexArray = 0; // the device keeps one vertex array bound for good
    bench::UniformRing ring; // the colours' globals blocks
    double aCallsPerDraw[2] = {};
};
Setup g;

bool Start(std::string& sError)
{
    if (!g.Start(nWidth, nHeight, "kesh_gl_device", sError))
        return false;
    g.pBillboard = g.pCache->GetEffectByName(StrID("Billboard.fx"));
    if (!g.pBillboard || !g.pBillboard->EnsureLoaded() || !g.scenes.Prepare(*g.pDevice, *g.pCache))
        return (sError = "effects missing from the shader cache"), false;

    RenderDevice& d = *g.pDevice;
    TRenderTargetDesc desc;
    desc.name = StrID("bench tiny");
    desc.width = desc.height = 8;
    desc.format = 3;
    desc.flags = rtfReadable;
    g.hTiny = d.CreateRenderTarget(desc);
    desc.name = StrID("bench depth");
    desc.width = nWidth;
    desc.height = nHeight;
    desc.format = 27;
    desc.flags = rtfReadable | rtfDepthStencil;
    g.hDepth = d.CreateRenderTarget(desc);
    desc.format = 3;
    desc.flags = rtfReadable;
    desc.height = nHeight / 3;
    for (int32_t& h : g.ahBands)
        h = d.CreateRenderTarget(desc);
    g.hWhite = d.CreateTexture2D(1, 1, 1, 1, 3, 0, nullptr);
    const uint32_t uWhite = 0xFFFFFFFF;
    d.UpdateImage(g.hWhite, 0, 0, 0, 0, 1, 1, 4, &uWhite);
    const float aQuad[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
    g.hQuad = d.CreateVertexBuffer(sizeof(aQuad), 0);
    d.WriteBuffer(g.hQuad, 0, 0, 0, aQuad);
    const VertexElement aElements[] = {{0, 0, vetFloat3, 0, 0}, {6, 0, vetFloat2, 12, 0}};
    g.hQuadFormat = d.CreateVertexFormat(2, aElements);

    // The plain path: a framebuffer on the same target, the quad in its own vertex array, a ring
    // of uniform-buffer elements for the colours.
    TGLResourceInfo info;
    g.pDevice->GetResourceInfo(g.hTiny, info);
    g_GL.glGenFramebuffers(1, &g.uFramebuffer);
    g_GL.glBindFramebuffer(GL_FRAMEBUFFER, g.uFramebuffer);
    if (info.uTexture)
        g_GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, info.uTexture, 0);
    else
        g_GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, info.uRenderbuffer);
    if (g_GL.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return (sError = "the plain framebuffer is incomplete"), false;
    g_GL.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &g.nDeviceVertexArray);
    g_GL.glGenVertexArrays(1, &g.uVertexArray);
    g_GL.glBindVertexArray(g.uVertexArray);
    g_GL.glGenBuffers(1, &g.uVertices);
    g_GL.glBindBuffer(GL_ARRAY_BUFFER, g.uVertices);
    g_GL.glBufferData(GL_ARRAY_BUFFER, sizeof(aQuad), aQuad, GL_STATIC_DRAW);
    g_GL.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    g_GL.glEnableVertexAttribArray(0);
    g_GL.glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));
    g_GL.glEnableVertexAttribArray(6);
    g_GL.glBindVertexArray(GLuint(g.nDeviceVertexArray));
    const GLuint uProgram = static_cast<GLShaderProgram*>(g.pBillboard->m_pProgram)->GetGLProgram();
    if (!g.ring.Create(uProgram, nDraws, 32, sError))
        return false;
    g_GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

void Stop()
{
    if (g.uFramebuffer)
    {
        g_GL.glDeleteFramebuffers(1, &g.uFramebuffer);
        g_GL.glDeleteVertexArrays(1, &g.uVertexArray);
        g_GL.glDeleteBuffers(1, &g.uVertices);
    }
    g.ring.Destroy();
    g.Stop();
}

void Colour(int32_t i, float aColor[4])
{
    aColor[0] = float(i % 7) / 6.0f;
    aColor[1] = float(i % 5) / 4.0f;
    aColor[2] = float(i % 3) / 2.0f;
    aColor[3] = 0.5f;
}

// The states of draw i: blending on every second draw, the depth test every fourth, culling
// every eighth.
struct DrawState
{
    bool bBlend, bDepth, bCull;
    explicit DrawState(int32_t i) : bBlend(i & 1), bDepth(i & 2), bCull(i & 4) {}
};

// Hands the device's state over to a path: it starts again from nothing known.
void DeviceDraws()
{
    RenderDevice& d = *g.pDevice;
    ShaderEffect* e = g.pBillboard;
    ShaderProgram* p = e->m_pProgram;
    const uint32_t hColor = e->GetHandle("color");
    const float aPosition[4] = {0, 0, 0.5f, 0};
    p->SetParameterRows(e->GetHandle("position"), aPosition, 1);
    p->SetTexture(e->GetHandle("image"), g.hWhite);
    ShaderEffect::ApplyRenderState(e);
    d.SetRenderTarget(0, g.hTiny, -1, 0);
    d.SetRenderTarget(-1, -1, -1, 0);
    d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(8, 8)));
    d.SetVertexFormat(g.hQuadFormat);
    d.SetVertexBuffers(0, g.hQuad, 0, 20);
    for (int32_t i = 0; i < nDraws; ++i)
    {
        const DrawState s(i);
        float aColor[4];
        Colour(i, aColor);
        d.SetBlendState(-1, s.bBlend, bfSrcAlpha, bfInvSrcAlpha, bopAdd, bchColorAndAlpha);
        d.SetDepthState(s.bDepth, cmpGreaterEqual, 0);
        d.SetCullMode(s.bCull ? cullBack : cullNone);
        p->SetParameterRows(hColor, aColor, 1);
        d.Draw(primTriangleStrip, 4, 0);
    }
}

void PlainDraws()
{
    const GLFunctions& gl = g_GL;
    const GLuint uProgram = static_cast<GLShaderProgram*>(g.pBillboard->m_pProgram)->GetGLProgram();
    TGLResourceInfo white;
    g.pDevice->GetResourceInfo(g.hWhite, white);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, g.uFramebuffer);
    gl.glViewport(0, 0, 8, 8);
    gl.glUseProgram(uProgram);
    gl.glBindVertexArray(g.uVertexArray);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, white.uTexture);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glDepthFunc(GL_GEQUAL);
    gl.glCullFace(GL_BACK);
    bool bBlend = false, bDepth = false, bCull = false;
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_CULL_FACE);
    auto Toggle = [&](bool& bNow, bool bWanted, GLenum e) {
        if (bNow == bWanted)
            return;
        bNow = bWanted;
        if (bWanted)
            gl.glEnable(e);
        else
            gl.glDisable(e);
    };
    for (int32_t i = 0; i < nDraws; ++i)
    {
        const DrawState s(i);
        float aGlobals[8] = {0, 0, 0.5f, 0};
        Colour(i, aGlobals + 4);
        Toggle(bBlend, s.bBlend, GL_BLEND);
        Toggle(bDepth, s.bDepth, GL_DEPTH_TEST);
        Toggle(bCull, s.bCull, GL_CULL_FACE);
        const GLintptr nOffset = GLintptr(g.ring.nElement) * i;
        std::memcpy(g.ring.pData + nOffset, aGlobals, sizeof(aGlobals));
        gl.glBindBufferRange(GL_UNIFORM_BUFFER, g.ring.uBinding, g.ring.uBuffer, nOffset, g.ring.nBlockSize);
        gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    gl.glBindVertexArray(GLuint(g.nDeviceVertexArray));
    gl.glUseProgram(0);
}

// GL calls per draw of one pass, counted once on the side, and the picture it drew.
double CallsPerDraw(void (*pfnPass)(), std::vector<uint8_t>& aPicture)
{
    bench::ResetGLState(*g.pDevice);
    g.pDevice->Fill(g.hTiny, 0, 0, 0, 0, 0, 0);
    const int64_t nCalls = bench::CountGLCalls(pfnPass);
    bench::ResetGLState(*g.pDevice);
    aPicture.resize(8 * 8 * 4);
    g.pDevice->ReadImage(g.hTiny, 0, 0, 0, 0, 8, 8, 32, aPicture.data());
    return double(nCalls) / nDraws;
}

template <void (*Pass)(), int nPath>
void BM_Draws(benchmark::State& state)
{
    bench::TimeDraws(state, *g.pDevice, Pass, nDraws, g.aCallsPerDraw[nPath]);
}

void EmptyFrame()
{
    RenderDevice& d = *g.pDevice;
    d.SetRenderTarget(0, d.GetBackbuffer(), -1, 0);
    d.SetRenderTarget(-1, -1, -1, 0);
    d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight)));
    d.ClearColor(-1, 0xFF203040);
    d.Present(false);
}

void GoldenScenesFrame()
{
    RenderDevice& d = *g.pDevice;
    d.SetRenderTarget(0, d.GetBackbuffer(), -1, 0);
    d.SetRenderTarget(-1, g.hDepth, -1, 0);
    g.scenes.DrawDepthTestedMeshes(nWidth, nHeight);
    g.scenes.DrawBlendingOnThreeTargets(g.ahBands);
    d.SetRenderTarget(1, -1, -1, 0);
    d.SetRenderTarget(2, -1, -1, 0);
    d.Present(false);
}

template <void (*Frame)()>
void BM_Frame(benchmark::State& state)
{
    bench::ResetGLState(*g.pDevice);
    for (auto _ : state)
    {
        Frame();
        bench::FinishGL();
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string sError;
    if (!Start(sError))
    {
        std::fprintf(stderr, "bench_gl_device: %s\n", sError.c_str());
        Stop();
        return 1;
    }
    // Both paths must draw the same picture, or the comparison means nothing.
    std::vector<uint8_t> aPictures[2];
    g.aCallsPerDraw[0] = CallsPerDraw(DeviceDraws, aPictures[0]);
    g.aCallsPerDraw[1] = CallsPerDraw(PlainDraws, aPictures[1]);
    if (aPictures[0] != aPictures[1] || aPictures[0][3] == 0)
    {
        std::fprintf(stderr, "bench_gl_device: the device and the plain GL calls drew different pictures\n");
        Stop();
        return 1;
    }
    benchmark::RegisterBenchmark("DeviceDraws", BM_Draws<DeviceDraws, 0>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PlainGLDraws", BM_Draws<PlainDraws, 1>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("GoldenScenesFrame", BM_Frame<GoldenScenesFrame>)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("EmptyFrame", BM_Frame<EmptyFrame>)->Unit(benchmark::kMillisecond)->UseRealTime();
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 5, reporter);

    const double fDevice = reporter.GetCpu("DeviceDraws"), fPlain = reporter.GetCpu("PlainGLDraws");
    const double fScenes = reporter.Get("GoldenScenesFrame/real_time"), fEmpty = reporter.Get("EmptyFrame/real_time");
    std::printf("\n%d draws with changing state on an 8 x 8 target (CPU time of the calling thread, best):\n", nDraws);
    if (fDevice > 0 && fPlain > 0)
    {
        std::printf("  device     %8.2f ms  %6.2f GL calls per draw\n", fDevice, g.aCallsPerDraw[0]);
        std::printf("  plain GL   %8.2f ms  %6.2f GL calls per draw\n", fPlain, g.aCallsPerDraw[1]);
        std::printf("  device / plain GL = %.3f (calls %.3f)\n", fDevice / fPlain,
                    g.aCallsPerDraw[0] / g.aCallsPerDraw[1]);
    }
    if (fScenes > 0 && fEmpty > 0)
        std::printf("Frames at %d x %d (wall, best): golden scenes %.2f ms, empty %.2f ms, scenes over a bare frame "
                    "%.1f\n",
                    nWidth, nHeight, fScenes, fEmpty, fScenes / fEmpty);
    Stop();
    return reporter.Status();
}
