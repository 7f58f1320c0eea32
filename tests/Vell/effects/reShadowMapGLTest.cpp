// The sun shadow on the OpenGL device (llvmpipe). The depth reduction: a depth buffer holding
// two known planes is reduced in 16 x 16 tiles by "DepthReduction.fx" and read back through the
// CPU copies some frames later; the range read is that of the frame the latency names. The
// application: a caster in the map shadows half of a wall, through one cascade or four.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/scene/reShadowBias.h"
#include "Vell/effects/reShadowMap.h"
#include "Vell/effects/reSunShadowApply.h"
#include "Vell/effects/reSunShadow.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderKey.h"
#include "Vell/shaders/reShaderProgram.h"
#include "Vell/scene/reRenderQueue.h"
#include "../scene/renderFakes.h"
#include "glTestFixture.h"
#include "goldenImage.h"

using namespace Vell;
namespace V = Kesh::Vars;

namespace {

constexpr int32_t nTestWidth = 320, nTestHeight = 240;
constexpr float fNear = 0.5f, fFar = 400.0f;

float Distance(float d)
{
    return 1.0f / (d * (fFar - fNear) / (fFar * fNear) + 1.0f / fFar);
}

class ShadowMapGL : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(nTestWidth, nTestHeight));
        ASSERT_TRUE(MountShaderCache(gl_test::BuildFolder("shader_tests")));

        m_nLatency = V::vell_ShadowSDSMReadbackLatency.m_nValue;
        m_nEdge = V::vell_ShadowmapSize.m_nValue;
        V::vell_ShadowmapSize.m_nValue = 256;
        ResetShadowCascades();
        ResetVisibleDepthRange();
        GetShadowCascadeSetup().nCascades = 1;

        TRenderTargetDesc color;
        color.name = StrID("scene");
        color.width = nTestWidth;
        color.height = nTestHeight;
        color.format = 3;
        m_In.hMainTarget = m_pDevice->CreateRenderTarget(color);
        TRenderTargetDesc depth = color;
        depth.name = StrID("scene depth");
        depth.format = 27;
        depth.flags = 0x2B;
        m_In.hMainDepth = m_pDevice->CreateRenderTarget(depth);
        CreateSunShadow(m_Shadow);
        m_Shadow.LoadReductionEffects();
        ASSERT_NE(m_Shadow.m_pInitialStep, nullptr);
        ASSERT_TRUE(m_Shadow.m_pInitialStep->EnsureLoaded());
        ASSERT_TRUE(m_Shadow.m_pReduceStep->EnsureLoaded());
    }
    void TearDown() override
    {
        m_Shadow.Destroy();
        ResetShadowCascades();
        ResetVisibleDepthRange();
        V::vell_ShadowSDSMReadbackLatency.m_nValue = m_nLatency;
        V::vell_ShadowSDSMReadbackLatency.m_bChanged = 0;
        V::vell_ShadowmapSize.m_nValue = m_nEdge;
        GLFixture::TearDown();
    }
    // The far plane a everywhere, the nearer plane b over a rectangle that no tile holds whole.
    void DrawPlanes(float a, float b)
    {
        RenderDevice& d = *m_pDevice;
        d.SetRenderTarget(0, -1, -1, 0);
        d.SetRenderTarget(-1, m_In.hMainDepth, -1, 0);
        d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight)));
        d.ClearDepth(a, 0);
        // A clear covers the viewport.
        d.SetViewport(Tamb::Box(Tamb::Point(37, 101), Tamb::Point(59, 130)));
        d.ClearDepth(b, 0);
        d.SetRenderTarget(-1, -1, -1, 0);
    }

    SunShadow m_Shadow;
    ShadowTargetsInput m_In;
    int32_t m_nLatency = 1, m_nEdge = 0;
};

TEST_F(ShadowMapGL, ReadBackRangeIsThatOfTheFrameTheLatencyNames)
{
    const float aFarPlane[] = {0.1f, 0.02f, 0.3f, 0.05f, 0.2f};
    const float aNearPlane[] = {0.7f, 0.9f, 0.4f, 0.95f, 0.6f};
    const Tamb::Box box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight));
    for (int32_t nLatency = 0; nLatency <= 2; ++nLatency)
    {
        V::vell_ShadowSDSMReadbackLatency.m_nValue = nLatency;
        V::vell_ShadowSDSMReadbackLatency.m_bChanged = 1;
        m_Shadow.UpdateTargets(m_In);
        ASSERT_EQ(m_Shadow.m_aChain.size(), 3u); // 20 x 15, 2 x 1, 1 x 1
        for (int32_t f = 0; f < 5; ++f)
        {
            DrawPlanes(aFarPlane[f], aNearPlane[f]);
            m_Shadow.ReduceDepth(fNear, fFar, m_In.hMainDepth, box, f + nLatency * 10);
            const int32_t g = f - nLatency;
            if (g < 0)
                continue;
            const VisibleDepthRange& r = GetVisibleDepthRange();
            const float fNearest = Distance(aNearPlane[g]), fFarthest = Distance(aFarPlane[g]);
            // Half-float steps and the widening keep it within a percent, never inside the planes.
            EXPECT_LE(r.fNearest, fNearest * 1.0001f) << "latency " << nLatency << " frame " << f;
            EXPECT_GT(r.fNearest, fNearest * 0.99f) << "latency " << nLatency << " frame " << f;
            EXPECT_GE(r.fFarthest, fFarthest * 0.9999f) << "latency " << nLatency << " frame " << f;
            EXPECT_LT(r.fFarthest, fFarthest * 1.01f) << "latency " << nLatency << " frame " << f;
        }
    }
}

// New slots hold no measurement: the frames before the first one filled keep the start range
// (a never-written slot decoded with no camera's constants gave an infinite nearest distance).
TEST_F(ShadowMapGL, UnfilledSlotLeavesTheStartRange)
{
    g_aReadbackDepthParams[1][0] = 0.5f; // what an earlier set of slots left
    g_aReadbackDepthParams[1][1] = 0.01f;
    V::vell_ShadowSDSMReadbackLatency.m_nValue = 1;
    m_Shadow.UpdateTargets(m_In);
    ASSERT_FALSE(m_Shadow.m_aChain.empty());
    DrawPlanes(0.1f, 0.7f);
    m_Shadow.ReduceDepth(fNear, fFar, m_In.hMainDepth, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight)), 0);
    EXPECT_EQ(GetVisibleDepthRange().fNearest, FLT_MIN);
    EXPECT_EQ(GetVisibleDepthRange().fFarthest, FLT_MAX);
    m_Shadow.ReduceDepth(fNear, fFar, m_In.hMainDepth, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight)), 1);
    EXPECT_LE(GetVisibleDepthRange().fNearest, Distance(0.7f) * 1.0001f);
    EXPECT_GT(GetVisibleDepthRange().fNearest, Distance(0.7f) * 0.99f);
}

TEST_F(ShadowMapGL, VisibleFarPlaneReadsAsTheFarDistance)
{
    V::vell_ShadowSDSMReadbackLatency.m_nValue = 0;
    m_Shadow.UpdateTargets(m_In);
    DrawPlanes(0.0f, 0.5f);
    m_Shadow.ReduceDepth(fNear, fFar, m_In.hMainDepth, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight)), 0);
    EXPECT_FLOAT_EQ(GetVisibleDepthRange().fFarthest, fFar);
    EXPECT_LE(GetVisibleDepthRange().fNearest, Distance(0.5f));
}

// Under multisampling the reduction reads the depth target's resolved copy: the range of both
// planes, as without.
TEST_F(ShadowMapGL, MultisampledDepthIsReducedThroughItsResolvedCopy)
{
    ASSERT_TRUE(m_pDevice->IsMultisampleModeSupported(1));
    TRenderTargetDesc depth;
    depth.name = StrID("msaa depth");
    depth.width = nTestWidth;
    depth.height = nTestHeight;
    depth.format = 27;
    depth.flags = 0xAB;
    depth.msaa = 1;
    const int32_t hMsaa = m_pDevice->CreateRenderTarget(depth);
    ASSERT_GE(hMsaa, 0);
    V::vell_ShadowSDSMReadbackLatency.m_nValue = 0;
    m_Shadow.UpdateTargets(m_In);
    ASSERT_FALSE(m_Shadow.m_aChain.empty());
    const int32_t hSingle = m_In.hMainDepth;
    m_In.hMainDepth = hMsaa;
    DrawPlanes(0.15f, 0.8f);
    m_In.hMainDepth = hSingle;
    m_pDevice->CopyResource(hMsaa, nullptr);
    m_Shadow.ReduceDepth(fNear, fFar, hMsaa, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight)), 0);
    const VisibleDepthRange& r = GetVisibleDepthRange();
    EXPECT_LE(r.fNearest, Distance(0.8f) * 1.0001f);
    EXPECT_GT(r.fNearest, Distance(0.8f) * 0.99f);
    EXPECT_GE(r.fFarthest, Distance(0.15f) * 0.9999f);
    EXPECT_LT(r.fFarthest, Distance(0.15f) * 1.01f);
    m_pDevice->DestroyResource(hMsaa);
}

// A wall facing the camera (at distance 10 unless a case moves it) and a map whose left half
// holds a caster nearer the sun: the application through the cascade loop darkens the left half
// of the whitebuffer and leaves the right half lit. With four cascades only the one whose depth range holds the wall
// (marked in the stencil) reads its layer; the others' layers are all caster.
class ShadowApplyGL : public ShadowMapGL
{
protected:
    void SetUp() override
    {
        ShadowMapGL::SetUp();
        if (HasFatalFailure())
            return;
        m_nPcf = V::vell_ShadowPCFSize.m_nValue;
        m_nNoise = V::vell_ShadowCSMNoise.m_nValue;
        // The variants the shader cache pack holds.
        V::vell_ShadowCSMNoise.m_nValue = 1;
        V::vell_ShadowPCFSize.m_nValue = 2;
        V::vell_ShadowmapSize.m_nValue = 64;
        MatrixPerspectiveFov(&m_P, 0.9f, float(nTestWidth) / float(nTestHeight), fNear, fFar);
        Matrix4x4 aMatrices[8] = {};
        MatrixIdentity(&aMatrices[0]);
        aMatrices[2] = m_P;
        uint8_t aViewBlock[544] = {};
        WriteViewConstants(aMatrices, 0, aViewBlock);
        m_hView = m_pDevice->CreateConstantBuffer(sizeof aViewBlock, 4);
        m_pDevice->UploadConstantBuffer(m_hView, sizeof aViewBlock, aViewBlock);
        m_pDevice->SetConstantBuffers(2, m_hView, ssVertex | ssPixel);
        CreateUnitMeshes();
        // The render camera behind the rays: at the origin, looking along z as the view block.
        m_pSavedEngine = g_pEngine;
        g_pEngine = new (m_aEngine) Engine;
        m_Camera.m_frame.m_aRot[0][0] = 1.0f, m_Camera.m_frame.m_aRot[0][1] = 0.0f, m_Camera.m_frame.m_aRot[0][2] = 0.0f;
        m_Camera.m_frame.m_aRot[1][0] = 0.0f, m_Camera.m_frame.m_aRot[1][1] = 1.0f, m_Camera.m_frame.m_aRot[1][2] = 0.0f;
        m_Camera.m_frame.m_aRot[2][0] = 0.0f, m_Camera.m_frame.m_aRot[2][1] = 0.0f, m_Camera.m_frame.m_aRot[2][2] = 1.0f;
        m_Camera.m_fFovY = 0.9f;
        m_Camera.m_fFovX = 2.0f * std::atan(std::tan(0.45f) * float(nTestWidth) / float(nTestHeight));
        m_Camera.m_fNearZ = fNear;
        m_Camera.m_fFarZ = fFar;
        g_pEngine->m_pRenderCamera = &m_Camera;
    }
    void TearDown() override
    {
        if (m_pSavedEngine != g_pEngine)
        {
            // The engine's shutdown would take the fixture's device with it.
            g_pEngine->m_pRenderCamera = nullptr;
            g_pRenderDevice = nullptr;
            g_pEngine->~Engine();
            g_pEngine = m_pSavedEngine;
            g_pRenderDevice = m_pDevice;
        }
        ReleaseUnitMeshes();
        ClearShadowEffectCache();
        V::vell_ShadowPCFSize.m_nValue = m_nPcf;
        V::vell_ShadowCSMNoise.m_nValue = m_nNoise;
        ShadowMapGL::TearDown();
    }
    // The whitebuffer after the cascades, with the wall in cascade nWall of nCascades.
    enum Caster
    {
        casterClearedHalf, // the layer's left half cleared to caster
        casterQuad,        // a quad over the left half, drawn as a mesh
        casterBox,         // a box left of the centre, drawn as a mesh
        casterClassBox,    // the same box with outward faces, culled as its bias class asks
    };
    std::vector<uint8_t> Apply(int32_t nCascades, int32_t nWall, Caster eCaster = casterClearedHalf,
                               const CascadeBox* pWallRect = nullptr)
    {
        RenderDevice& d = *m_pDevice;
        GetShadowCascadeSetup().nCascades = nCascades;
        m_Shadow.UpdateTargets(m_In);
        EXPECT_GE(m_Shadow.m_hMap, 0);
        EXPECT_GE(g_hWhitebuffer, 0);
        // The wall: stored (reversed) depth of its view distance.
        const float fWall = m_fWall;
        const float z = (fWall * m_P.m[2][2] + m_P.m[3][2]) / (fWall * m_P.m[2][3] + m_P.m[3][3]);
        d.SetRenderTarget(0, -1, -1, 0);
        d.SetRenderTarget(-1, m_In.hMainDepth, -1, 0);
        d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight)));
        d.ClearDepth(1.0f - z, 0);
        // The light looks along the camera: x and y over what the camera sees of the wall (the map
        // repeats outside its box), z over 0..100.
        const float fHalf = std::tan(0.45f) * float(nTestWidth) / float(nTestHeight) * fWall;
        Matrix4x4 lightView, lightProj;
        MatrixIdentity(&lightView);
        MatrixIdentity(&lightProj);
        lightProj.m[0][0] = 1.0f / fHalf;
        lightProj.m[1][1] = 1.0f / std::tan(0.45f) / fWall;
        lightProj.m[2][2] = 0.01f;
        const int32_t nEdge = V::vell_ShadowmapSize.m_nValue;
        for (int32_t i = 0; i < nCascades; ++i)
        {
            d.SetRenderTarget(-1, m_Shadow.m_hMap, i, 0);
            d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nEdge, nEdge)));
            d.ClearDepth(i == nWall ? 0.0f : 1.0f, 0);
            if (eCaster == casterQuad)
                DrawCaster(lightView, lightProj, fHalf);
            else if (eCaster == casterBox)
                DrawBox(lightView, lightProj, fHalf);
            else if (eCaster == casterClassBox)
                DrawClassBox(lightView, lightProj, fHalf);
            else
            {
                d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nEdge / 2, nEdge)));
                d.ClearDepth(1.0f, 0);
            }

            CascadeView& v = m_Shadow.m_aViews[i];
            v.nCascade = i;
            v.nKindFlags = 4;
            v.camera.fNear = fNear;
            v.camera.fFar = fFar;
            v.camera.projection = m_P;
            v.aLightView[0] = lightView;
            v.aLightProjection[0] = lightProj;
            ShadowCascade& c = GetShadowCascades()[i];
            c.ndc = i == nWall && pWallRect ? *pWallRect : CascadeBox{-1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 1.0f};
            c.fNear = i == 0 ? fNear : float(i) * 6.0f;
            c.fFar = nCascades == 1 ? 50.0f : float(i + 1) * 6.0f + 0.5f;
            c.fFade = 0.0f;
        }
        m_Shadow.m_nViews = nCascades;
        ShadowRenderInput in;
        in.viewport = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight));
        in.fSunShadowRange = 100.0f;
        in.hSceneDepth = m_In.hMainDepth;
        m_Shadow.RenderCascades(in);
        std::vector<uint8_t> a(size_t(nTestWidth) * nTestHeight);
        d.ReadImage(g_hWhitebuffer, 0, 0, 0, 0, nTestWidth, nTestHeight, nTestWidth, a.data());
        return a;
    }
    // A quad over the left half of the light's box at distance 5, through "DL_MeshShadow.fx" with
    // the light matrices in the view block, into the bound layer.
    void DrawCaster(const Matrix4x4& lightView, const Matrix4x4& lightProj, float fHalf)
    {
        const int16_t aVertices[4][4] = {{-32767, -32767, 0, 0}, {32767, -32767, 0, 0}, {32767, 32767, 0, 0}, {-32767, 32767, 0, 0}};
        const uint32_t aIndices[6] = {0, 1, 2, 0, 2, 3};
        // x over the left half, y over twice the box, at distance 5.
        const float aWorld[16] = {fHalf * 0.5f, 0, 0, 0, 0, fHalf * 2.0f, 0, 0, 0, 0, 1, 0, -fHalf * 0.5f, 0, 5.0f, 1};
        DrawMesh(lightView, lightProj, aVertices, sizeof aVertices, aIndices, 6, aWorld);
    }
    // A box 4 to 6 from the camera, over x from -0.7 to -0.1 and y from -0.3 to 0.3 of the light's
    // half extents; each face in both windings, whatever the effect culls.
    void DrawBox(const Matrix4x4& lightView, const Matrix4x4& lightProj, float fHalf)
    {
        int16_t aVertices[8][4];
        for (int i = 0; i < 8; ++i)
        {
            aVertices[i][0] = (i & 1) ? 32767 : -32767;
            aVertices[i][1] = (i & 2) ? 32767 : -32767;
            aVertices[i][2] = (i & 4) ? 32767 : -32767;
            aVertices[i][3] = 0;
        }
        const uint32_t aFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
        uint32_t aIndices[72];
        int n = 0;
        for (const auto& f : aFaces)
            for (const uint32_t t : {f[0], f[1], f[2], f[0], f[2], f[3], f[0], f[2], f[1], f[0], f[3], f[2]})
                aIndices[n++] = t;
        const float fHalfY = std::tan(0.45f) * m_fWall;
        const float aWorld[16] = {fHalf * 0.3f, 0, 0, 0, 0, fHalfY * 0.3f, 0, 0, 0, 0, 1, 0, -fHalf * 0.4f, 0, 5.0f, 1};
        DrawMesh(lightView, lightProj, aVertices, sizeof aVertices, aIndices, n, aWorld);
    }
    // The box as a mesh: each face once, turned clockwise seen from outside, its shadow state word
    // made by the render object for class m_nFaces (mirrored: x turned over) and applied as the
    // queue does before the effect's own states.
    void DrawClassBox(const Matrix4x4& lightView, const Matrix4x4& lightProj, float fHalf)
    {
        int16_t aVertices[8][4];
        for (int i = 0; i < 8; ++i)
        {
            aVertices[i][0] = (i & 1) ? 32767 : -32767;
            aVertices[i][1] = (i & 2) ? 32767 : -32767;
            aVertices[i][2] = (i & 4) ? 32767 : -32767;
            aVertices[i][3] = 0;
        }
        const uint32_t aFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
        uint32_t aIndices[36];
        int n = 0;
        for (const auto& f : aFaces)
        {
            // Clockwise from outside: the first triangle's edge cross product points outward.
            float e[2][3], c[3] = {};
            for (int k = 0; k < 3; ++k)
            {
                e[0][k] = float(aVertices[f[1]][k] - aVertices[f[0]][k]);
                e[1][k] = float(aVertices[f[2]][k] - aVertices[f[0]][k]);
                for (int v = 0; v < 4; ++v)
                    c[k] += float(aVertices[f[v]][k]);
            }
            const float fOut = (e[0][1] * e[1][2] - e[0][2] * e[1][1]) * c[0] + (e[0][2] * e[1][0] - e[0][0] * e[1][2]) * c[1] +
                               (e[0][0] * e[1][1] - e[0][1] * e[1][0]) * c[2];
            const uint32_t q[4] = {f[0], fOut > 0 ? f[1] : f[3], f[2], fOut > 0 ? f[3] : f[1]};
            for (const uint32_t t : {q[0], q[1], q[2], q[0], q[2], q[3]})
                aIndices[n++] = t;
        }
        render_fakes::FakeMaterial m;
        render_fakes::FakeOp op;
        op.m_pMaterial = &m;
        render_fakes::FakeRenderObj r;
        r.SetOps(&op, 1, sizeof op);
        r.m_uRenderFlags = m_bMirrored ? uint32_t(rfMirrored) : 0u;
        ClassBias bias(m_nFaces);
        IShadowBias* pWas = GetShadowBiasObject();
        SetShadowBiasObject(&bias);
        r.UpdateOpStateWords(0);
        SetShadowBiasObject(pWas);
        m_pDevice->SetCullMode(cullNone);
        RenderQueue::ApplyStateChanges(0x60, op.m_uShadowState, 1.0f);
        const float fHalfY = std::tan(0.45f) * m_fWall;
        const float fX = m_bMirrored ? -fHalf * 0.3f : fHalf * 0.3f;
        const float aWorld[16] = {fX, 0, 0, 0, 0, fHalfY * 0.3f, 0, 0, 0, 0, 1, 0, -fHalf * 0.4f, 0, m_fBoxMiddle, 1};
        DrawMesh(lightView, lightProj, aVertices, sizeof aVertices, aIndices, n, aWorld);
        m_pDevice->SetCullMode(cullNone);
    }
    // One bias class whose faces the test picks.
    class ClassBias final : public IShadowBias
    {
    public:
        explicit ClassBias(int32_t nFaces) { m_Class.faces = nFaces; }
        void Reload() override {}
        int32_t ReadScriptTable() override { return 1; }
        const ShadowBiasClass& GetClass(int32_t) const override { return m_Class; }

    private:
        ShadowBiasClass m_Class;
    };
    void DrawMesh(const Matrix4x4& lightView, const Matrix4x4& lightProj, const void* pVertices, uint32_t uVertexBytes,
                  const uint32_t* pIndices, int32_t nIndices, const float aWorld[16])
    {
        RenderDevice& d = *m_pDevice;
        Matrix4x4 aMatrices[8] = {};
        MatrixIdentity(&aMatrices[0]);
        aMatrices[2] = m_P;
        aMatrices[4] = lightView;
        aMatrices[6] = lightProj;
        uint8_t aViewBlock[544] = {};
        WriteViewConstants(aMatrices, 0, aViewBlock);
        d.UploadConstantBuffer(m_hView, sizeof aViewBlock, aViewBlock);
        ShaderKey key;
        ParseShaderDefines("|VNUV", key);
        ShaderEffect* p = m_pCache->GetEffect(StrID("DL_MeshShadow.fx"), key, true);
        ASSERT_TRUE(p && p->EnsureLoaded());
        const int32_t hVertices = d.CreateVertexBuffer(uVertexBytes, 0);
        d.WriteBuffer(hVertices, 0, 0, 0, pVertices);
        const uint32_t uIndexBytes = uint32_t(nIndices) * 4u;
        const int32_t hIndices = d.CreateIndexBuffer(uIndexBytes, 0);
        d.WriteBuffer(hIndices, 0, 0, 0, pIndices);
        const VertexElement aElements[] = {{0, 0, vetShort4N, 0, 0}};
        const int32_t hFormat = d.CreateVertexFormat(1, aElements);
        const float aUnpack[4] = {0, 0, 0, 1.0f / 32767};
        p->m_pProgram->SetParameterRows(p->GetHandle("World"), aWorld, 4);
        p->m_pProgram->SetParameterRows(p->GetHandle("UnpackCoef"), aUnpack, 1);
        ShaderEffect::ApplyRenderState(p);
        d.SetVertexFormat(hFormat);
        d.SetVertexBuffers(0, hVertices, 0, 8);
        d.SetIndexBuffer(hIndices, 2); // 32-bit
        d.DrawIndexed(primTriangleList, nIndices, 0, 0, 1, true);
        d.DestroyResource(hVertices);
        d.DestroyResource(hIndices);
        // The camera's block again for the application.
        aMatrices[4] = aMatrices[6] = Matrix4x4{};
        WriteViewConstants(aMatrices, 0, aViewBlock);
        d.UploadConstantBuffer(m_hView, sizeof aViewBlock, aViewBlock);
    }
    // Mean of a column band of the whitebuffer.
    static float Band(const std::vector<uint8_t>& a, int32_t x0, int32_t x1)
    {
        double s = 0;
        for (int32_t y = 0; y < nTestHeight; ++y)
            for (int32_t x = x0; x < x1; ++x)
                s += a[size_t(y) * nTestWidth + size_t(x)];
        return float(s / double((x1 - x0) * nTestHeight));
    }

    // Mean of a rectangle of the whitebuffer.
    static float Region(const std::vector<uint8_t>& a, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        double s = 0;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                s += a[size_t(y) * nTestWidth + size_t(x)];
        return float(s / double((x1 - x0) * (y1 - y0)));
    }

    Matrix4x4 m_P;
    int32_t m_hView = -1, m_nPcf = 2, m_nNoise = 1;
    float m_fBoxMiddle = 5.0f; // the class box's middle along the light
    float m_fWall = 10.0f;     // the wall's view distance; the light's box spans it
    int32_t m_nFaces = 0;      // the class box's faces: 0 all, 1 back, 2 front
    bool m_bMirrored = false;
    alignas(Engine) unsigned char m_aEngine[sizeof(Engine)];
    Engine* m_pSavedEngine = nullptr;
    Camera m_Camera;
};

TEST_F(ShadowApplyGL, OneCascadeShadowsTheLeftHalf)
{
    const std::vector<uint8_t> a = Apply(1, 0);
    EXPECT_LT(Band(a, 10, nTestWidth / 2 - 10), 8.0f);
    EXPECT_GT(Band(a, nTestWidth / 2 + 10, nTestWidth - 10), 247.0f);
}

TEST_F(ShadowApplyGL, FourCascadesReadTheLayerOfTheWallsRange)
{
    // The wall at 10 lies in the second cascade's range (6 to 12.5).
    const std::vector<uint8_t> a = Apply(4, 1);
    EXPECT_LT(Band(a, 10, nTestWidth / 2 - 10), 8.0f);
    EXPECT_GT(Band(a, nTestWidth / 2 + 10, nTestWidth - 10), 247.0f);
}

TEST_F(ShadowApplyGL, MeshCasterDrawnIntoTheLayerShadowsTheWall)
{
    const std::vector<uint8_t> a = Apply(4, 1, casterQuad);
    EXPECT_LT(Band(a, 10, nTestWidth / 2 - 10), 8.0f);
    EXPECT_GT(Band(a, nTestWidth / 2 + 10, nTestWidth - 10), 247.0f);
}

// Receivers nearer and farther than the other cases' wall: each is shadowed behind the caster
// and lit beside it, through the one cascade or through the one of four whose range holds it.
TEST_F(ShadowApplyGL, ReceiversAtEveryDepthAreShadowedBehindTheCaster)
{
    const struct
    {
        float fWall;
        int32_t nCascades, nWall;
        Caster eCaster;
    } cases[] = {
        {6.0f, 1, 0, casterClearedHalf},  {10.0f, 1, 0, casterClearedHalf}, {20.0f, 1, 0, casterClearedHalf},
        {40.0f, 1, 0, casterClearedHalf}, {6.0f, 1, 0, casterQuad},         {40.0f, 1, 0, casterQuad},
        {9.0f, 4, 1, casterClearedHalf},  {15.0f, 4, 2, casterClearedHalf}, {20.0f, 4, 3, casterQuad},
    };
    for (const auto& c : cases)
    {
        m_fWall = c.fWall;
        const std::vector<uint8_t> a = Apply(c.nCascades, c.nWall, c.eCaster);
        EXPECT_LT(Band(a, 10, nTestWidth / 2 - 10), 8.0f) << "wall at " << c.fWall << ", " << c.nCascades << " cascades";
        EXPECT_GT(Band(a, nTestWidth / 2 + 10, nTestWidth - 10), 247.0f)
            << "wall at " << c.fWall << ", " << c.nCascades << " cascades";
    }
}

// The whitebuffer as grey B G R A pixels for the golden pictures.
std::vector<uint8_t> Grey(const std::vector<uint8_t>& a)
{
    std::vector<uint8_t> out(a.size() * 4);
    for (size_t i = 0; i < a.size(); ++i)
    {
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = a[i];
        out[4 * i + 3] = 255;
    }
    return out;
}

// A closed box two deep along the light: its class's faces decide which of its sides the map
// holds. Around the wall (9 to 11) the wall is shadowed by the sun-facing side and lit when only
// the far side is drawn (a "back" class: the lit side does not shadow itself); from 4 to 6 the box
// shadows the wall whatever the class, mirrored objects alike.
TEST_F(ShadowApplyGL, MeshCasterDrawsTheFacesOfItsBiasClass)
{
    const struct
    {
        int32_t nFaces;
        bool bMirrored, bInsideShadowed;
    } cases[] = {
        {2, false, true}, {2, true, true}, {1, false, false}, {1, true, false}, {0, false, true}, {0, true, true},
    };
    for (const auto& c : cases)
    {
        m_nFaces = c.nFaces;
        m_bMirrored = c.bMirrored;
        for (const float fMiddle : {5.0f, 10.0f})
        {
            m_fBoxMiddle = fMiddle;
            const std::vector<uint8_t> a = Apply(1, 0, casterClassBox);
            const float fInside = Region(a, 56, 92, 136, 148);
            if (fMiddle < 9.0f || c.bInsideShadowed)
                EXPECT_LT(fInside, 8.0f) << c.nFaces << " " << c.bMirrored << " at " << fMiddle;
            else
                EXPECT_GT(fInside, 247.0f) << c.nFaces << " " << c.bMirrored << " at " << fMiddle;
            EXPECT_GT(Region(a, 152, 10, 310, 230), 247.0f) << c.nFaces << " " << c.bMirrored << " at " << fMiddle;
        }
    }
}

// A box between the light and the wall: its shadow is the box's outline on the wall, drawn the
// same through one cascade and through the second of four.
TEST_F(ShadowApplyGL, BoxShadowsTheWallThroughOneCascade)
{
    const std::vector<uint8_t> a = Apply(1, 0, casterBox);
    // Inside the outline (x -0.7..-0.1, y -0.3..0.3 of the screen: pixels 48..144, 84..156) dark,
    // above, below and right of it lit.
    EXPECT_LT(Region(a, 56, 92, 136, 148), 8.0f);
    EXPECT_GT(Region(a, 56, 10, 136, 76), 247.0f);
    EXPECT_GT(Region(a, 56, 164, 136, 230), 247.0f);
    EXPECT_GT(Region(a, 152, 10, 310, 230), 247.0f);
    EXPECT_TRUE(kesh_test::MatchesImageFile(kesh_test::GoldenImagePath("sun_shadow_box_one_cascade"), nTestWidth,
                                            nTestHeight, Grey(a).data(), 2, 0.002));
}

TEST_F(ShadowApplyGL, BoxShadowsTheWallThroughFourCascades)
{
    // The same picture as through one cascade: the wall's cascade alone applies.
    const std::vector<uint8_t> a = Apply(4, 1, casterBox);
    EXPECT_TRUE(kesh_test::MatchesImageFile(kesh_test::GoldenImagePath("sun_shadow_box_one_cascade"), nTestWidth,
                                            nTestHeight, Grey(a).data(), 2, 0.002));
}

// The wall's cascade covering only the left three quarters of the screen: positions rebuilt
// from the rectangle's own corner rays keep the shadow's edge at the screen's centre, and the
// quarter outside the rectangle stays lit.
TEST_F(ShadowApplyGL, CascadeRectangleKeepsTheShadowInPlace)
{
    const CascadeBox rect{-1.0f, -1.0f, 0.0f, 0.5f, 1.0f, 1.0f};
    const std::vector<uint8_t> a = Apply(4, 1, casterClearedHalf, &rect);
    EXPECT_LT(Band(a, 10, nTestWidth / 2 - 4), 8.0f);
    EXPECT_GT(Band(a, nTestWidth / 2 + 4, nTestWidth - 10), 247.0f);
}

} // namespace
