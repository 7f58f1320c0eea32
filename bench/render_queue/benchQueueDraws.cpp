// The render queue's draw side on Mesa's llvmpipe (EGL pixel buffer): 10,000 boxes, one render
// operation each, sorted into pass 7 and drawn one by one through DrawPass (instancing capped
// at 1), beside a plain GL loop issuing the same draws with the same program, geometry and
// texture (the world matrix through a persistently mapped uniform-buffer ring). CPU time of the
// calling thread and GL calls per draw; each case waits for the driver to finish. The summary
// takes the best of the repetitions (--benchmark_repetitions=N, default 5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/objects/objGameObject.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reGLFunctions.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reGLShaderProgram.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderKey.h"
#include "../benchBest.h"
#include "benchGL.h"
#include "device/glGoldenScenes.h"
#include "queueGoldenDraw.h"
#include "renderFakes.h"

using namespace Vell;

namespace {

// The target is only 64 pixels a side, which keeps pixel work small beside the cost of issuing
// 10,000 draws.
constexpr int32_t nSize = 64, nDraws = 10000;

using queue_golden::BoxOp;
using queue_golden::BoxRenderObj;

// Holds everything the two paths share in one global, because the passes are plain functions
// without arguments.
struct Setup : bench::GLBench
{
    gl_scenes::GoldenScenes scenes;
    render_fakes::FakeMaterial material;
    BoxOp proto;
    // A fixed array, so the pointers that the render objects take to its elements stay valid.
    std::unique_ptr<Kesh::GameObject[]> objects;
    // The queue keeps pointers to the operations inside these boxes. Holding each box by pointer
    // keeps those addresses fixed while the vector grows.
    std::vector<std::unique_ptr<BoxRenderObj>> boxes;
    TSceneDescr view;
    StagingOps staging;
    RenderQueue* pQueue = nullptr;
    ShaderEffect* pMesh = nullptr;
    int32_t hColor = -1, hDepth = -1, hFrame = -1, hView = -1;
    // The plain path's world matrices and ring.
    std::vector<Matrix4x4> worlds;
    bench::UniformRing ring;
    GLint nWorldOffset = -1;
    // Index 0 is the queue path and index 1 the plain loop, matching the nPath argument of
    // BM_Draws.
    double aCallsPerDraw[2] = {};
};
Setup g;

// Targets, constants and viewport both paths draw with.
void BindTargets()
{
    // Both passes start with this, so the cost of binding targets and constants is the same on
    // either side.
    RenderDevice& d = *g.pDevice;
    d.SetRenderTarget(0, g.hColor, -1, 0);
    d.SetRenderTarget(-1, g.hDepth, -1, 0);
    d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nSize, nSize)));
    d.SetConstantBuffers(1, g.hFrame, ssVertex | ssPixel);
    d.SetConstantBuffers(2, g.hView, ssVertex | ssPixel);
}

// Start has already filled and sorted the bucket, so a timed pass covers drawing alone and can be
// repeated on the same entries.
void QueueDraws()
{
    BindTargets();
    g.pQueue->DrawPass(7);
}

// The same draws by hand: one draw through the device binds the box's geometry, texture,
// program and constants; then each draw binds its ring element and draws.
void PlainDraws()
{
    BindTargets();
    RenderDevice& d = *g.pDevice;
    const DrawParams& dp = g.proto.params;
    g.boxes[0]->m_Op.Draw(g.pMesh, 1.0f);
    d.SetVertexBuffers(0, dp.hVertexBuffer, 0, uint32_t(dp.nVertexStride));
    d.SetIndexBuffer(dp.hIndexBuffer, 1);
    d.SetVertexFormat(dp.hVertexFormat);
    ShaderEffect::ApplyRenderState(g.pMesh);
    d.DrawIndexed(0, dp.nIndexCount, 0, 0, 1, true);
    // From here the calls bypass the device, which does not see the program and buffer bindings
    // they make.
    const GLFunctions& gl = g_GL;
    auto* pProgram = static_cast<GLShaderProgram*>(g.pMesh->m_pProgram);
    gl.glUseProgram(pProgram->GetGLProgram());
    const GLsizei nIndices = g.proto.params.nIndexCount;
    for (int32_t i = 0; i < nDraws; ++i)
    {
        // Each draw owns one ring element. With an element of 512 bytes, for example, draw 3 would
        // begin at byte 1536.
        const GLintptr nOffset = GLintptr(g.ring.nElement) * i;
        // Only the world matrix changes from draw to draw. The rest of the element was filled once
        // by Start and must stay intact.
        std::memcpy(g.ring.pData + nOffset + g.nWorldOffset, g.worlds[size_t(i)].m, sizeof(Matrix4x4));
        gl.glBindBufferRange(GL_UNIFORM_BUFFER, g.ring.uBinding, g.ring.uBuffer, nOffset, g.ring.nBlockSize);
        // The null pointer means offset 0 in the bound index buffer, and the indices are 16-bit.
        gl.glDrawElements(GL_TRIANGLES, nIndices, GL_UNSIGNED_SHORT, nullptr);
    }
    gl.glUseProgram(0);
    d.SetIndexBuffer(-1, 1);
}

// Builds the scene for both paths in dependency order. On failure it sets sError through the comma
// expression and returns false, and main then calls Stop on whatever was set up.
bool Start(std::string& sError)
{
    if (!g.Start(nSize, nSize, "kesh_queue_draws", sError))
        return false;
    queue_golden::StartForwardRendering();
    if (!g.scenes.Prepare(*g.pDevice, *g.pCache) || !RenderQueue::CreateInstanceBuffer())
        return (sError = "effects missing from the shader cache"), false;
    ShaderKey key, instanced;
    ParseShaderDefines("|VNUV", key);
    ParseShaderDefines("|INSTANCING|VNUV", instanced);
    g.pMesh = g.pCache->GetEffect(StrID("MeshShader.fx"), key, true);
    ShaderEffect* pInstanced = g.pCache->GetEffect(StrID("MeshShader.fx"), instanced, true);
    if (!g.pMesh || !g.pMesh->EnsureLoaded() || !pInstanced || !pInstanced->EnsureLoaded())
        return (sError = "MeshShader.fx missing from the shader cache"), false;
    // Each effect index gets the same pair, so whichever index the queue picks, it draws with the
    // program that the plain loop uses.
    for (int32_t i = 0; i < nEffectIndexes; ++i)
    {
        g.material.apEffects[i] = g.pMesh;
        g.material.apInstanced[i] = pInstanced;
    }
    g.proto.UseBox(g.scenes.GetBox());

    RenderDevice& d = *g.pDevice;
    TRenderTargetDesc color;
    color.name = StrID("queue draws");
    color.width = color.height = nSize;
    color.format = 3;
    color.flags = rtfReadable;
    g.hColor = d.CreateRenderTarget(color);
    TRenderTargetDesc depth = color;
    depth.format = 27;
    depth.flags = rtfDepthStencil | rtfReadable;
    g.hDepth = d.CreateRenderTarget(depth);
    float aFrame[42][4] = {};
    aFrame[2][0] = aFrame[2][1] = aFrame[2][2] = 1.0f;
    g.hFrame = d.CreateConstantBuffer(sizeof aFrame, 4);
    d.UploadConstantBuffer(g.hFrame, sizeof aFrame, aFrame);
    Matrix4x4 aMatrices[8];
    // With identity matrices, world coordinates pass straight through to clip space, which is why
    // the boxes below are placed between -1 and 1.
    for (Matrix4x4& m : aMatrices)
        MatrixIdentity(&m);
    uint8_t aBlock[544] = {};
    WriteViewConstants(aMatrices, 0, aBlock);
    g.hView = d.CreateConstantBuffer(sizeof aBlock, 4);
    d.UploadConstantBuffer(g.hView, sizeof aBlock, aBlock);

    // 10,000 boxes spread over the view, each drawn by itself.
    g.objects.reset(new Kesh::GameObject[nDraws]());
    g.worlds.resize(nDraws);
    if (!g.view.Attach(nullptr))
        return (sError = "no view queue"), false;
    g.pQueue = g.view.m_pQueue;
    g.pQueue->SetViewKind(0);
    g.pQueue->Reset();
    // The boxes share material and geometry and would otherwise merge into instanced draws. A cap
    // of 1 keeps one draw per box, and Stop puts the normal cap back.
    SetInstanceCap(1);
    for (int32_t i = 0; i < nDraws; ++i)
    {
        Kesh::GameObject& o = g.objects[size_t(i)];
        o.m_nScale = 100;
        g.boxes.push_back(std::make_unique<BoxRenderObj>(&o, g.proto, &g.material));
        Transform& t = g.boxes.back()->m_aTransforms[0];
        Matrix4x4 m;
        MatrixScaling(&m, 0.02f, 0.02f, 0.02f);
        // Columns come from the remainder and rows from the integer quotient. Box 1234 is column
        // 34 of row 12, so x = 34 / 50 - 1 = -0.32 and y = 12 / 50 - 1 = -0.76.
        m.m[3][0] = float(i % 100) / 50.0f - 1.0f;
        m.m[3][1] = float(i / 100) / 50.0f - 1.0f;
        m.m[3][2] = 0.5f;
        t.SetMatrix(m);
        // Reads the matrix back from the transform rather than reusing m, so the plain loop draws
        // with what the render object really holds.
        t.GetMatrix(&g.worlds[size_t(i)], false);
        // The index serves as the distance, so the sort keys differ and the drawing order is
        // fixed.
        g.pQueue->AddOp(g.staging, float(i), &g.boxes.back()->m_Op, 0, 1.0f);
    }
    // Operations wait in the staging buffer until this flush, so it has to come before the bucket
    // is run and counted.
    g.pQueue->FlushStagingOps(g.staging);
    g.pQueue->GetBucket(7, 0).Run();
    // An operation routed to another pass would be missed by DrawPass(7), and the queue would then
    // be timed on fewer draws than the plain loop.
    if (g.pQueue->GetBucket(7, 0).m_aEntries.size() != size_t(nDraws))
        return (sError = "the boxes did not reach pass 7"), false;

    // The plain path's ring: the program's whole parameter block as the device last wrote it,
    // one element per draw, the world matrix replaced per draw.
    QueueDraws();
    bench::FinishGL();
    auto* pProgram = static_cast<GLShaderProgram*>(g.pMesh->m_pProgram);
    // The matrix offset is taken from the program's own parameter list, so it follows the shader's
    // layout. It stays at -1 if the name is absent.
    for (int32_t i = 0; i < pProgram->GetParameterCount(); ++i)
        if (pProgram->GetParameterName(i) == StrID("World"))
            g.nWorldOffset = pProgram->GetParameter(i).nOffset;
    if (g.nWorldOffset < 0)
        return (sError = "MeshShader.fx has no World parameter in its block"), false;
    if (!g.ring.Create(pProgram->GetGLProgram(), nDraws, 0, sError))
        return false;
    // This has to follow the QueueDraws call above, because the block holds usable values only
    // after a draw has written them.
    for (int32_t i = 0; i < nDraws; ++i)
        std::memcpy(g.ring.pData + GLintptr(g.ring.nElement) * i, GLShaderProgram::GetParameterBlock(),
                    size_t(g.ring.nBlockSize));
    return true;
}

// The queue is released before the boxes, since its entries point at their operations. The device
// shuts down last because the earlier steps still free GL objects.
void Stop()
{
    g.ring.Destroy();
    g.view.ReleaseQueue();
    g.boxes.clear();
    RenderQueue::DestroyInstanceBuffer();
    SetInstanceCap(nMaxInstances);
    g.Stop();
}

// Resets the GL state first so that neither path gains from bindings the other left behind. Fixed
// costs are spread over the draws: 20,010 calls would give 2.001 per draw.
double CallsPerDraw(void (*pfnPass)())
{
    bench::ResetGLState(*g.pDevice);
    const int64_t nCalls = bench::CountGLCalls(pfnPass);
    bench::FinishGL();
    return double(nCalls) / nDraws;
}

// The pass and its slot are template arguments, so each instance is an ordinary function that the
// benchmark library can register.
template <void (*Pass)(), int nPath>
void BM_Draws(benchmark::State& state)
{
    bench::TimeDraws(state, *g.pDevice, Pass, nDraws, g.aCallsPerDraw[nPath]);
}

} // namespace

int main(int argc, char** argv)
{
    std::string sError;
    if (!Start(sError))
    {
        std::fprintf(stderr, "bench_render_queue_draws: %s\n", sError.c_str());
        Stop();
        return 1;
    }
    // Calls are counted before the timed runs, so the counting itself does not enter the timings.
    g.aCallsPerDraw[0] = CallsPerDraw(&QueueDraws);
    g.aCallsPerDraw[1] = CallsPerDraw(&PlainDraws);
    benchmark::RegisterBenchmark("DrawOps", BM_Draws<QueueDraws, 0>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PlainGL", BM_Draws<PlainDraws, 1>)->Unit(benchmark::kMillisecond);
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 5, reporter);
    const double fQueue = reporter.GetCpu("DrawOps"), fPlain = reporter.GetCpu("PlainGL");
    std::printf("\n%d single draws of one box each (CPU time of the calling thread, best):\n", nDraws);
    // Both times must be present, which also keeps the ratio from dividing by zero.
    if (fQueue > 0 && fPlain > 0)
    {
        std::printf("  DrawPass/DrawOps  %8.2f ms  %6.2f GL calls per draw (state diffing, material and world per op)\n",
                    fQueue, g.aCallsPerDraw[0]);
        std::printf("  plain GL loop     %8.2f ms  %6.2f GL calls per draw (ring element bind, draw)\n", fPlain,
                    g.aCallsPerDraw[1]);
        std::printf("  ratio             %8.2f\n", fQueue / fPlain);
    }
    Stop();
    return reporter.Status();
}
