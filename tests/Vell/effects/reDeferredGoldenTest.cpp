// The deferred lighting drawn by the OpenGL device on llvmpipe: boxes through DL_Mesh.fx into
// the G-buffer, shaded by the driver's passes, compared with golden images at 320 x 240.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/image/imgDds.h"
#include "Kesh/objects/objFlags.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/cameras/camPreciseSelection.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/effects/reClusteredLights.h"
#include "Vell/effects/reDeferredLighting.h"
#include "Vell/effects/reDeferredTargets.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderKey.h"
#include "Vell/shaders/reShaderProgram.h"
#include "Vell/scene/reLightRenderObj.h"
#include "device/glGoldenScenes.h"
#include "glTestFixture.h"
#include "goldenImage.h"
#include "objects/objTestWorld.h"

using namespace Vell;

namespace {

constexpr int32_t nWidth = 320, nHeight = 240;

using gl_scenes::Matrix;
using gl_scenes::Rotation;
using gl_scenes::Translation;

struct Vertex
{
    int16_t p[4];
    uint8_t n[4];
    int16_t uv[2]; // 4000 to the unit, as the sample meshes store them
};

struct BoxDraw
{
    Matrix world;
    float aColor[4];
    float fPickId = 0; // the precise-selection id the draw writes into "gb0"'s alpha
};

// Draws the boxes into the G-buffer where the driver lets the terrain draw.
class BoxesHost final : public IDeferredHost
{
public:
    void DrawTerrain() override
    {
        RenderDevice& d = *g_pRenderDevice;
        ShaderProgram* p = pMesh->m_pProgram;
        // The effects undo the normalising of packed positions (x 32767); these positions are floats.
        const float aUnpack[4] = {0, 0, 0, 1.0f / 32767};
        const std::vector<BoxDraw> aTwo = {
            {Rotation(1, 0.6f) * Rotation(0, 0.4f) * Translation(-0.3f, 0.1f, 4.5f), {1.0f, 0.55f, 0.4f, 1}},
            {Rotation(1, -0.3f) * Rotation(2, 0.5f) * Translation(0.6f, -0.2f, 4.8f), {0.45f, 0.75f, 1.0f, 1}},
        };
        for (const BoxDraw& b : aBoxes.empty() ? aTwo : aBoxes)
        {
            const float aPick[4] = {b.fPickId, 0, 0, 0};
            p->SetParameterRows(pMesh->GetHandle("World"), b.world.m, 4);
            p->SetParameterRows(pMesh->GetHandle("ColorModifier"), b.aColor, 1);
            p->SetParameterRows(pMesh->GetHandle("PickId"), aPick, 1);
            p->SetParameterRows(pMesh->GetHandle("UnpackCoef"), aUnpack, 1);
            p->SetTexture(pMesh->GetHandle("BaseColorMap"), hChecker);
            ShaderEffect::ApplyRenderState(pMesh);
            d.SetVertexFormat(hFormat);
            d.SetVertexBuffers(0, hBox, 0, sizeof(Vertex));
            d.SetIndexBuffer(hIndices, 2);
            d.DrawIndexed(primTriangleList, nIndices, 0, 0, 1, true);
        }
    }
    void RenderPreciseSelection(int32_t hGBuffer0, const Tamb::Box& box) override
    {
        Vell::RenderPreciseSelection(hGBuffer0, box.max.x - box.min.x, box.max.y - box.min.y, 0, nMsaa);
    }
    ShaderEffect* pMesh = nullptr;
    int32_t hBox = -1, hIndices = -1, hFormat = -1, hChecker = -1, nIndices = 0;
    std::vector<BoxDraw> aBoxes; // empty: the two boxes of the golden pictures
    int32_t nMsaa = 0;
};

class DeferredGolden : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(nWidth, nHeight));
        ASSERT_TRUE(MountShaderCache(gl_test::BuildFolder("shader_tests")));
        Clustered::CreateResources();
        MakeScene();
    }
    void TearDown() override
    {
        Clustered::BuildLightLists(nullptr, 0, Camera());
        Clustered::WaitForLightData();
        Clustered::ReleaseResources();
        Kesh::Vars::vell_LightsClusterNearZ.Set(m_nSavedNearZ);
        ReleaseDeferredResources();
        Kesh::Vars::vell_EnableScreenSpaceAmbientObscurance.m_nValue = 0;
        g_EffectInputs = TEffectInputs();
        GLFixture::TearDown();
    }

    void MakeScene()
    {
        RenderDevice& d = *m_pDevice;
        ShaderKey key;
        ParseShaderDefines("|VNUV", key);
        m_Host.pMesh = m_pCache->GetEffect(StrID("DL_Mesh.fx"), key, true);
        ASSERT_TRUE(m_Host.pMesh && m_Host.pMesh->EnsureLoaded());

        const int32_t hFrame = gl_scenes::CreateSunFrame(d, -0.3f, 0.6f, -0.74f);
        // A camera at the origin looking along +z, its view block as the engine writes it.
        m_mProj = gl_scenes::CameraPerspective(0.9f, float(nWidth) / float(nHeight), 0.5f, 50.0f);
        uint8_t aViewBlock[544] = {};
        gl_scenes::WriteCameraViewBlock(m_mProj, aViewBlock);
        const int32_t hView = d.CreateConstantBuffer(sizeof(aViewBlock), 4);
        d.UploadConstantBuffer(hView, sizeof(aViewBlock), aViewBlock);
        d.SetConstantBuffers(1, hFrame, ssVertex | ssPixel);
        d.SetConstantBuffers(2, hView, ssVertex | ssPixel);

        std::vector<Vertex> aVertices;
        std::vector<uint32_t> aIndices;
        for (int nAxis = 0; nAxis < 3; ++nAxis)
            for (int nSide : {-1, 1})
            {
                const int u = (nAxis + 1) % 3, v = (nAxis + 2) % 3;
                const uint32_t uBase = uint32_t(aVertices.size());
                for (const auto& [su, sv] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}})
                {
                    Vertex x{};
                    x.p[nAxis] = int16_t(nSide * 32767);
                    x.p[u] = int16_t(su * 32767);
                    x.p[v] = int16_t(sv * 32767);
                    x.n[0] = x.n[1] = x.n[2] = 128;
                    x.n[nAxis] = nSide > 0 ? 255 : 0;
                    x.n[3] = 255;
                    x.uv[0] = int16_t(su > 0 ? 8000 : 0);
                    x.uv[1] = int16_t(sv > 0 ? 8000 : 0);
                    aVertices.push_back(x);
                }
                const uint32_t aFace[2][6] = {{0, 2, 1, 0, 3, 2}, {0, 1, 2, 0, 2, 3}};
                for (uint32_t i : aFace[nSide > 0])
                    aIndices.push_back(uBase + i);
            }
        m_Host.nIndices = int32_t(aIndices.size());
        m_Host.hBox = d.CreateVertexBuffer(uint32_t(aVertices.size() * sizeof(Vertex)), 0);
        d.WriteBuffer(m_Host.hBox, 0, 0, 0, aVertices.data());
        m_Host.hIndices = d.CreateIndexBuffer(uint32_t(aIndices.size() * 4), 0);
        d.WriteBuffer(m_Host.hIndices, 0, 0, 0, aIndices.data());
        const VertexElement aElements[] = {{0, 0, vetShort4N, 0, 0}, {4, 0, vetRGBA8, 8, 0}, {6, 0, vetShort2N, 12, 0}};
        m_Host.hFormat = d.CreateVertexFormat(3, aElements);
        uint32_t aChecker[64];
        for (int i = 0; i < 64; ++i)
            aChecker[i] = ((i / 8 + i % 8) / 4) % 2 ? 0xFFFFFFFF : 0xFF909090;
        m_Host.hChecker = d.CreateTexture2D(8, 8, 1, 1, 3, 0, nullptr);
        d.UpdateImage(m_Host.hChecker, 0, 0, 0, 0, 8, 8, 32, aChecker);

        TRenderTargetDesc color;
        color.name = StrID("scene");
        color.width = nWidth;
        color.height = nHeight;
        color.format = 3;
        m_hScene = d.CreateRenderTarget(color);
        TRenderTargetDesc depth = color;
        depth.name = StrID("scene depth");
        depth.format = 27;
        depth.flags = 0x2B;
        m_hDepth = d.CreateRenderTarget(depth);
        CreateDeferredResources();
    }

    // The lit scene as B G R A rows, top row first.
    std::vector<uint8_t> Render(int32_t nMsaa)
    {
        CreateGBufferTargets(m_hScene, nMsaa);
        TDeferredFrame frame;
        frame.box = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight));
        frame.nViewKindFlags = 0x10;
        frame.uClearColor = 0xFF203040;
        frame.fNear = 0.5f;
        frame.fFar = 50.0f;
        std::memcpy(frame.mProjection.m, m_mProj.m, sizeof(m_mProj.m));
        frame.hSceneColor = m_hScene;
        frame.phSceneDepth = &m_hDepth;
        frame.nMsaaMode = nMsaa;
        m_Host.nMsaa = nMsaa;
        frame.pHost = &m_Host;
        RenderDeferredLighting(frame);
        std::vector<uint8_t> a(size_t(nWidth) * nHeight * 4);
        m_pDevice->ReadImage(m_hScene, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, a.data());
        return a;
    }

    BoxesHost m_Host;
    Matrix m_mProj;
    int32_t m_hScene = -1, m_hDepth = -1;
    const int32_t m_nSavedNearZ = Kesh::Vars::vell_LightsClusterNearZ.m_nValue;
};

TEST_F(DeferredGolden, BoxesLitByTheSun)
{
    const std::vector<uint8_t> a = Render(0);
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("deferred_sun_boxes", nWidth, nHeight, a.data()));
}

TEST_F(DeferredGolden, BoxesWithObscurance)
{
    const std::vector<uint8_t> plain = Render(0);
    Kesh::Vars::vell_EnableScreenSpaceAmbientObscurance.m_nValue = 1;
    const std::vector<uint8_t> a = Render(0);
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("deferred_sun_boxes_sao", nWidth, nHeight, a.data()));
    // Obscurance only darkens, and it darkens somewhere.
    int32_t nDarker = 0, nBrighter = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        nDarker += a[i] + 2 < plain[i];
        nBrighter += a[i] > plain[i] + 2;
    }
    EXPECT_GT(nDarker, 0);
    EXPECT_EQ(nBrighter, 0);
}

// Precise selection through the real G-buffer pass: two selectable boxes apart on the screen
// both become candidates (the cursor ray's sphere test is wide), DL_Mesh.fx writes their ids into
// "gb0"'s alpha, the pixel under the cursor goes into the readback texture, and with latency 1
// the box under the cursor in frame f is the answer from frame f + 1. Upper left and lower right
// also catch a row flip; the backdrop answers null. With four samples the copy effect reads the
// multisampled target.
TEST_F(DeferredGolden, PreciseSelectionAnswersTheBoxUnderTheCursorAFrameLater)
{
    using Kesh::Vars::vell_EnablePreciseSelection;
    using Kesh::Vars::vell_PreciseSelectionReadbackLatency;
    const int32_t nEnableWas = vell_EnablePreciseSelection.m_nValue;
    const int32_t nLatencyWas = vell_PreciseSelectionReadbackLatency.m_nValue;
    vell_EnablePreciseSelection.m_nValue = 1;
    vell_PreciseSelectionReadbackLatency.m_nValue = 1;
    kesh_test::TestWorld world;
    world.AddClass("House", 0, Kesh::efSelectable | Kesh::efVisible);
    Kesh::GameObject* apHouse[2] = {world.Place("House", Tamb::Point(1000, 1000, 0)),
                                    world.Place("House", Tamb::Point(3000, 1000, 0))};
    ASSERT_TRUE(apHouse[0] && apHouse[1]);
    const Vec3 aCentre[2] = {{-2.6f, 1.3f, 8.0f}, {2.6f, -1.3f, 8.0f}};
    m_Host.aBoxes = {{Rotation(1, 0.6f) * Rotation(0, 0.4f) * Translation(aCentre[0].x, aCentre[0].y, aCentre[0].z),
                      {1.0f, 0.55f, 0.4f, 1}},
                     {Rotation(1, -0.3f) * Rotation(2, 0.5f) * Translation(aCentre[1].x, aCentre[1].y, aCentre[1].z),
                      {0.45f, 0.75f, 1.0f, 1}}};
    // The cursor over a point: its projection, x right and y down over the client.
    auto Pixel = [&](const Vec3& v, float& nx, float& ny) {
        float c[4] = {};
        for (int j = 0; j < 4; ++j)
            c[j] = v.x * m_mProj.m[0][j] + v.y * m_mProj.m[1][j] + v.z * m_mProj.m[2][j] + m_mProj.m[3][j];
        nx = c[0] / c[3];
        ny = -c[1] / c[3];
    };
    const Vec3 backdrop{0.0f, 3.2f, 8.0f};
    for (const int32_t nMsaa : {0, 3})
    {
        SCOPED_TRACE(nMsaa ? "four samples" : "one sample");
        ASSERT_TRUE(nMsaa == 0 || m_pDevice->IsMultisampleModeSupported(nMsaa));
        InitPreciseSelection(m_pCache);
        // Frame f aims at the first box, f + 1 at the second, then the backdrop, then past the
        // client's right edge; each answer is the frame before's.
        const struct
        {
            const Vec3* pAim;
            bool bOutside;
            Kesh::GameObject* pExpected;
        } aFrames[] = {{&aCentre[0], false, nullptr},     {&aCentre[1], false, apHouse[0]},
                       {&backdrop, false, apHouse[1]},     {&aCentre[1], true, nullptr},
                       {&aCentre[0], false, nullptr}};
        for (uint32_t f = 0; f < std::size(aFrames); ++f)
        {
            const Vec3& aim = *aFrames[f].pAim;
            Vec3 dir;
            Vec3Normalize(&dir, aim);
            SetCursorPickRay(Vec3{0, 0, 0}, dir, 1e30f);
            float nx = 0, ny = 0;
            Pixel(aim, nx, ny);
            SetCursorPickPixel(aFrames[f].bOutside ? 1.5f : nx, ny);
            for (int32_t i = 0; i < 2; ++i)
                m_Host.aBoxes[size_t(i)].fPickId = float(AssignPickId(apHouse[i], Tamb::SphereF{aCentre[i], 10.0f}));
            EXPECT_EQ(m_Host.aBoxes[0].fPickId, 1.0f);
            EXPECT_EQ(m_Host.aBoxes[1].fPickId, 2.0f);
            StorePickCandidates(f);
            Render(nMsaa);
            ReadBackPreciseSelection();
            EXPECT_EQ(GetPreciseSelectionObject(0), aFrames[f].pExpected) << "frame " << f;
            EXPECT_EQ(GetPreciseSelectionObject(1), nullptr) << "no main-view copy was made";
        }
        ReleasePreciseSelection();
    }
    ResetPreciseSelection();
    vell_EnablePreciseSelection.m_nValue = nEnableWas;
    vell_PreciseSelectionReadbackLatency.m_nValue = nLatencyWas;
}

// Pick slot 1: after the lighting, a translucent "glass" box goes through MeshShader.fx in the
// main view's id pass. The pass state of a blended draw (target 1 without alpha writes, blending
// on) is set first, as the queue sets it; the effect's own state must still write the id. The
// glass partly lies behind the first box: there depth hides its id. A frame that draws no glass
// finds the target cleared. Each answer is the frame before's, for both slots.
TEST_F(DeferredGolden, PreciseSelectionSlotOneAnswersTheMainPassFrameLater)
{
    using Kesh::Vars::vell_EnablePreciseSelection;
    using Kesh::Vars::vell_PreciseSelectionReadbackLatency;
    const int32_t nEnableWas = vell_EnablePreciseSelection.m_nValue;
    const int32_t nLatencyWas = vell_PreciseSelectionReadbackLatency.m_nValue;
    vell_EnablePreciseSelection.m_nValue = 1;
    vell_PreciseSelectionReadbackLatency.m_nValue = 1;
    ShaderKey key;
    ParseShaderDefines("|VNUV", key);
    ShaderEffect* pForward = m_pCache->GetEffect(StrID("MeshShader.fx"), key, true);
    ASSERT_TRUE(pForward && pForward->EnsureLoaded() && pForward->m_pProgram);
    kesh_test::TestWorld world;
    world.AddClass("House", 0, Kesh::efSelectable | Kesh::efVisible);
    Kesh::GameObject* apHouse[3] = {world.Place("House", Tamb::Point(1000, 1000, 0)),
                                    world.Place("House", Tamb::Point(3000, 1000, 0)),
                                    world.Place("House", Tamb::Point(5000, 1000, 0))};
    ASSERT_TRUE(apHouse[0] && apHouse[1] && apHouse[2]);
    const Vec3 aCentre[3] = {{-2.6f, 1.3f, 8.0f}, {2.6f, -1.3f, 8.0f}, {-1.6f, 1.3f, 11.0f}};
    m_Host.aBoxes = {{Rotation(1, 0.6f) * Rotation(0, 0.4f) * Translation(aCentre[0].x, aCentre[0].y, aCentre[0].z),
                      {1.0f, 0.55f, 0.4f, 1}},
                     {Rotation(1, -0.3f) * Rotation(2, 0.5f) * Translation(aCentre[1].x, aCentre[1].y, aCentre[1].z),
                      {0.45f, 0.75f, 1.0f, 1}}};
    struct Glass
    {
        const BoxesHost* pHost;
        ShaderEffect* pEffect;
        Matrix world;
        float fPickId;
        bool bDraw;
    } glass{&m_Host, pForward, Translation(aCentre[2].x, aCentre[2].y, aCentre[2].z), 0.0f, true};
    auto DrawGlass = [](void* pContext) {
        const Glass& g = *static_cast<const Glass*>(pContext);
        if (!g.bDraw)
            return;
        RenderDevice& d = *g_pRenderDevice;
        const BoxesHost& h = *g.pHost;
        ShaderProgram* p = g.pEffect->m_pProgram;
        const float aUnpack[4] = {0, 0, 0, 1.0f / 32767};
        const float aColor[4] = {0.7f, 0.9f, 0.8f, 0.5f};
        const float aPick[4] = {g.fPickId, 0, 0, 0};
        p->SetParameterRows(g.pEffect->GetHandle("World"), g.world.m, 4);
        p->SetParameterRows(g.pEffect->GetHandle("ColorModifier"), aColor, 1);
        p->SetParameterRows(g.pEffect->GetHandle("PickId"), aPick, 1);
        p->SetParameterRows(g.pEffect->GetHandle("UnpackCoef"), aUnpack, 1);
        p->SetTexture(g.pEffect->GetHandle("BaseColorMap"), h.hChecker);
        d.SetBlendState(-1, 1, bfSrcAlpha, bfInvSrcAlpha, bopAdd, bchColorAndAlpha);
        d.SetColorWriteMask(1, 7);
        ShaderEffect::ApplyRenderState(g.pEffect);
        d.SetVertexFormat(h.hFormat);
        d.SetVertexBuffers(0, h.hBox, 0, sizeof(Vertex));
        d.SetIndexBuffer(h.hIndices, 2);
        d.DrawIndexed(primTriangleList, h.nIndices, 0, 0, 1, true);
        p->SetTexture(g.pEffect->GetHandle("BaseColorMap"), -1);
    };
    auto Pixel = [&](const Vec3& v, float& nx, float& ny) {
        float c[4] = {};
        for (int j = 0; j < 4; ++j)
            c[j] = v.x * m_mProj.m[0][j] + v.y * m_mProj.m[1][j] + v.z * m_mProj.m[2][j] + m_mProj.m[3][j];
        nx = c[0] / c[3];
        ny = -c[1] / c[3];
    };
    // On the glass's front face: clear of the first box, and behind it.
    const Vec3 seen{-0.8f, 1.3f, 10.0f}, hidden{-2.5f, 1.3f, 10.0f};
    const struct
    {
        const Vec3* pAim;
        bool bGlass;
        Kesh::GameObject *pSlot0, *pSlot1;
    } aFrames[] = {{&seen, true, nullptr, nullptr},          {&hidden, true, nullptr, apHouse[2]},
                   {&seen, false, apHouse[0], nullptr},      {&aCentre[1], true, nullptr, nullptr},
                   {&seen, true, apHouse[1], nullptr},       {&seen, true, nullptr, apHouse[2]}};
    InitPreciseSelection(m_pCache);
    const Tamb::Box box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight));
    for (uint32_t f = 0; f < std::size(aFrames); ++f)
    {
        const Vec3& aim = *aFrames[f].pAim;
        Vec3 dir;
        Vec3Normalize(&dir, aim);
        SetCursorPickRay(Vec3{0, 0, 0}, dir, 1e30f);
        float nx = 0, ny = 0;
        Pixel(aim, nx, ny);
        SetCursorPickPixel(nx, ny);
        for (int32_t i = 0; i < 2; ++i)
            m_Host.aBoxes[size_t(i)].fPickId = float(AssignPickId(apHouse[i], Tamb::SphereF{aCentre[i], 10.0f}));
        glass.fPickId = float(AssignPickId(apHouse[2], Tamb::SphereF{aCentre[2], 10.0f}));
        ASSERT_EQ(glass.fPickId, 3.0f);
        glass.bDraw = aFrames[f].bGlass;
        StorePickCandidates(f);
        Render(0);
        m_pDevice->SetRenderTarget(0, m_hScene, -1, 0);
        m_pDevice->SetRenderTarget(-1, m_hDepth, -1, 0);
        m_pDevice->SetViewport(box);
        DrawWithSelectionTarget(box, DrawGlass, &glass);
        EXPECT_EQ(m_pDevice->GetRenderTarget(1), -1) << "the id target is unbound after the pass";
        ReadBackPreciseSelection();
        EXPECT_EQ(GetPreciseSelectionObject(0), aFrames[f].pSlot0) << "frame " << f;
        EXPECT_EQ(GetPreciseSelectionObject(1), aFrames[f].pSlot1) << "frame " << f;
    }
    ReleasePreciseSelection();
    ResetPreciseSelection();
    vell_EnablePreciseSelection.m_nValue = nEnableWas;
    vell_PreciseSelectionReadbackLatency.m_nValue = nLatencyWas;
}

// Four samples a pixel: the depth resolve between the G-buffer passes must leave colour slot 0
// writable, or "gb0" stays empty and nothing is shaded. Apart from the edges, which blend with
// the backdrop, the result is the plain one.
TEST_F(DeferredGolden, FourfoldMultisamplingShadesLikeThePlainBuffer)
{
    ASSERT_TRUE(m_pDevice->IsMultisampleModeSupported(3));
    const std::vector<uint8_t> plain = Render(0);
    const std::vector<uint8_t> a = Render(3);
    int32_t nCovered = 0, nOff = 0;
    for (size_t i = 0; i < a.size(); i += 4)
    {
        const bool bBackdrop = plain[i] == 0x40 && plain[i + 1] == 0x30 && plain[i + 2] == 0x20;
        nCovered += !bBackdrop;
        int32_t nWorst = 0;
        for (size_t c = 0; c < 3; ++c)
            nWorst = std::max(nWorst, std::abs(int32_t(a[i + c]) - int32_t(plain[i + c])));
        nOff += !bBackdrop && nWorst > 8;
    }
    ASSERT_GT(nCovered, 1000);
    EXPECT_LT(nOff, nCovered / 10) << nOff << " of " << nCovered << " covered pixels differ";
}

// Point lights as the shading finds them: a light of each colour per entry.
struct TestLight
{
    float vPos[3];
    float fRange;
    float vColor[3];
    // Spot lights: where the cone points (unit length) and its inner and outer angles (radians).
    float vDir[3] = {};
    float fInner = 0.0f, fOuter = 0.0f;
};

class LitScene
{
public:
    explicit LitScene(std::initializer_list<TestLight> lights) : LitScene(std::vector<TestLight>(lights)) {}
    explicit LitScene(const std::vector<TestLight>& lights)
    {
        m_aEntries.resize(lights.size());
        size_t i = 0;
        for (const TestLight& t : lights)
        {
            LightRenderObj& light = *m_aLights.emplace_back(std::make_unique<LightRenderObj>(nullptr));
            std::memcpy(light.m_vPosition, t.vPos, sizeof t.vPos);
            light.m_fInvRange = 1.0f / t.fRange;
            std::memcpy(light.m_vColor, t.vColor, sizeof t.vColor);
            light.m_uLightFlags = eLightTypePoint;
            Clustered::LightEntry& e = m_aEntries[i++];
            e.pRenderObj = &light;
            e.uFlags = eLightTypePoint;
            std::memcpy(e.vViewPos, t.vPos, sizeof t.vPos);
            e.fRange = t.fRange;
            if (t.fOuter > 0.0f)
            {
                // As the light's own update and submission make a spot: the cone's falloff terms
                // and the sphere around its base disc.
                light.m_uLightFlags = e.uFlags = eLightTypeSpot;
                std::memcpy(light.m_vDirection, t.vDir, sizeof t.vDir);
                const float fCosOuter = std::cos(t.fOuter / 2);
                light.m_aSpot[0] = t.fInner;
                light.m_aSpot[1] = t.fOuter;
                light.m_aSpot[2] = 1.0f / (std::cos(t.fInner / 2) - fCosOuter);
                light.m_aSpot[3] = -light.m_aSpot[2] * fCosOuter;
                const float k = fCosOuter * t.fRange;
                for (int c = 0; c < 3; ++c)
                    e.vSpotBase[c] = t.vPos[c] + t.vDir[c] * k;
                e.fSpotRadius = std::sin(t.fOuter / 2) * t.fRange;
            }
        }
        Camera camera;
        camera.m_fFovY = 0.9f;
        camera.m_fFovX = 2.0f * std::atan(std::tan(0.45f) * float(nWidth) / float(nHeight));
        camera.m_fNearZ = 0.5f;
        camera.m_fFarZ = 50.0f;
        MatrixIdentity(&camera.m_mView);
        // The scene is a few units deep: the cluster grid starts at 1 instead of its default 50.
        Kesh::Vars::vell_LightsClusterNearZ.Set(1);
        Clustered::BuildLightLists(m_aEntries.data(), int32_t(m_aEntries.size()), camera);
    }

    // The build's tasks read the lights until they are done.
    ~LitScene()
    {
        Clustered::BuildLightLists(nullptr, 0, Camera());
        Clustered::WaitForLightData();
    }

private:
    std::vector<std::unique_ptr<LightRenderObj>> m_aLights;
    std::vector<Clustered::LightEntry> m_aEntries;
};

// Two lights whose cells overlap in depth: each box takes the colour of the light beside it, so
// every cell entry reaches its own light's record (the index texture reads as written).
TEST_F(DeferredGolden, EachLightShadesWithItsOwnColour)
{
    const std::vector<uint8_t> plain = Render(0);
    // Blue beside the left box, green beside the right one (the larger light sorts first).
    const LitScene lights{{{-1.6f, 0.2f, 3.2f}, 1.6f, {0.0f, 0.0f, 6.0f}}, {{2.2f, -0.2f, 3.6f}, 2.0f, {0.0f, 6.0f, 0.0f}}};
    const std::vector<uint8_t> a = Render(0);
    // B G R A rows.
    int32_t nLeftBlue = 0, nLeftGreen = 0, nRightBlue = 0, nRightGreen = 0;
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x)
        {
            const size_t i = (size_t(y) * nWidth + size_t(x)) * 4;
            const bool bBlue = a[i] > plain[i] + 2, bGreen = a[i + 1] > plain[i + 1] + 2;
            (x < nWidth / 2 ? nLeftBlue : nRightBlue) += bBlue;
            (x < nWidth / 2 ? nLeftGreen : nRightGreen) += bGreen;
        }
    EXPECT_GT(nLeftBlue, 300);
    EXPECT_GT(nRightGreen, 300);
    EXPECT_LT(nLeftGreen, nLeftBlue / 10);
    EXPECT_LT(nRightBlue, nRightGreen / 10);
}

// Forty coloured point lights in a grid before the boxes and ten spot lights shining at them
// from the front: the golden picture, and the backdrop where no surface is stays as it was.
TEST_F(DeferredGolden, FortyPointAndTenSpotLights)
{
    const std::vector<uint8_t> plain = Render(0);
    const float aPalette[5][3] = {{8, 1, 1}, {1, 8, 1}, {1, 1, 8}, {6, 6, 0.5f}, {0.5f, 6, 6}};
    std::vector<TestLight> lights;
    for (int32_t j = 0; j < 5; ++j)
        for (int32_t i = 0; i < 8; ++i)
        {
            const float* c = aPalette[(i + j) % 5];
            lights.push_back({{-2.1f + 0.6f * float(i), -1.2f + 0.6f * float(j), 3.2f}, 1.0f, {c[0], c[1], c[2]}});
        }
    for (int32_t i = 0; i < 10; ++i)
    {
        const float* c = aPalette[i % 5];
        const float x = -1.8f + 0.4f * float(i), y = i % 2 ? 0.6f : -0.6f;
        // Each cone points from its place towards the boxes' middle at depth 4.6.
        const float d[3] = {0.15f - x, -y * 0.5f, 2.2f};
        const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        TestLight t{{x, y, 2.4f}, 5.0f, {c[0], c[1], c[2]}};
        for (int k = 0; k < 3; ++k)
            t.vDir[k] = d[k] / l;
        t.fInner = 0.2f;
        t.fOuter = 0.45f;
        lights.push_back(t);
    }
    const LitScene scene(lights);
    ASSERT_EQ(Clustered::g_LightData.m_nCluster + Clustered::g_LightData.m_nDistant, 50);
    const std::vector<uint8_t> a = Render(0);
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("deferred_lights_50", nWidth, nHeight, a.data()));
    int32_t nChanged = 0, nBackdropChanged = 0;
    for (size_t i = 0; i < a.size(); i += 4)
    {
        const bool bBackdrop = plain[i] == 0x40 && plain[i + 1] == 0x30 && plain[i + 2] == 0x20;
        const bool bChanged = a[i] != plain[i] || a[i + 1] != plain[i + 1] || a[i + 2] != plain[i + 2];
        (bBackdrop ? nBackdropChanged : nChanged) += bChanged;
    }
    EXPECT_GT(nChanged, 2000);
    EXPECT_EQ(nBackdropChanged, 0);
}

// Lights too small for the grid are drawn as quads around their place: one before the upper
// half of the left box changes pixels there only (the quad turned over for the image's rows).
TEST_F(DeferredGolden, ADistantLightLightsAroundItsPlace)
{
    const std::vector<uint8_t> plain = Render(0);
    const int32_t nSaved = Kesh::Vars::vell_LightsDistantTileThreshold.m_nValue;
    // Every light is smaller than a hundred tiles: all go to the distant list.
    Kesh::Vars::vell_LightsDistantTileThreshold.Set(10000);
    // Instanced unit quads, as the renderer draws them.
    Clustered::g_pfnDrawQuads = [](int32_t nInstances) { DrawUnitMesh(umQuad, nInstances); };
    std::vector<uint8_t> a;
    {
        const LitScene lights{{{-0.3f, 0.6f, 3.4f}, 0.9f, {20.0f, 20.0f, 20.0f}}};
        EXPECT_EQ(Clustered::g_LightData.m_nDistant, 1);
        a = Render(0);
    }
    Kesh::Vars::vell_LightsDistantTileThreshold.Set(nSaved);
    Clustered::g_pfnDrawQuads = nullptr;
    int32_t nUpper = 0, nLower = 0;
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x)
        {
            const size_t i = (size_t(y) * nWidth + size_t(x)) * 4;
            const bool bChanged = std::abs(int32_t(a[i + 1]) - int32_t(plain[i + 1])) > 2;
            nUpper += bChanged && y < nHeight / 2;
            nLower += bChanged && y >= nHeight * 5 / 8;
        }
    EXPECT_GT(nUpper, 60);
    EXPECT_EQ(nLower, 0);
}

// A light in front of the upper half of the left box lights only that: the shading finds the cells of the image's
// upper rows in the grid's upper rows (row 0 is the top one), and nothing below changes.
TEST_F(DeferredGolden, AnUpperLightLightsTheUpperRowsOnly)
{
    const std::vector<uint8_t> plain = Render(0);
    const LitScene lights{{{-0.3f, 1.0f, 3.1f}, 1.1f, {6.0f, 6.0f, 6.0f}}};
    const std::vector<uint8_t> a = Render(0);
    int32_t nUpper = 0, nLower = 0;
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x)
        {
            const size_t i = (size_t(y) * nWidth + size_t(x)) * 4;
            const bool bChanged = std::abs(int32_t(a[i + 1]) - int32_t(plain[i + 1])) > 2;
            if (y < nHeight / 2)
                nUpper += bChanged;
            else if (y > nHeight * 3 / 4)
                nLower += bChanged;
        }
    EXPECT_GT(nUpper, 300);
    EXPECT_EQ(nLower, 0);
}

// One point light beside the left box: the shading must find the light's cells from each
// pixel's depth and light the near box while the far side of the scene stays as it was.
TEST_F(DeferredGolden, PointLightLightsTheBoxBesideIt)
{
    const std::vector<uint8_t> plain = Render(0);
    LightRenderObj light(nullptr);
    const float vPos[3] = {-1.6f, 0.2f, 3.2f}, fRange = 1.6f;
    std::memcpy(light.m_vPosition, vPos, sizeof vPos);
    light.m_fInvRange = 1.0f / fRange;
    light.m_vColor[0] = light.m_vColor[1] = light.m_vColor[2] = 6.0f;
    light.m_uLightFlags = eLightTypePoint;
    Clustered::LightEntry e;
    e.pRenderObj = &light;
    e.uFlags = eLightTypePoint;
    std::memcpy(e.vViewPos, vPos, sizeof vPos);
    e.fRange = fRange;
    Camera camera;
    camera.m_fFovY = 0.9f;
    camera.m_fFovX = 2.0f * std::atan(std::tan(0.45f) * float(nWidth) / float(nHeight));
    camera.m_fNearZ = 0.5f;
    camera.m_fFarZ = 50.0f;
    MatrixIdentity(&camera.m_mView);
    // The scene is a few units deep: the cluster grid starts at 1 instead of its default 50.
    Kesh::Vars::vell_LightsClusterNearZ.Set(1);
    Clustered::BuildLightLists(&e, 1, camera);
    const std::vector<uint8_t> a = Render(0);
    int32_t nLeftBrighter = 0, nRightChanged = 0;
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x)
        {
            const size_t i = (size_t(y) * nWidth + size_t(x)) * 4;
            const bool bChanged = std::abs(int32_t(a[i + 1]) - int32_t(plain[i + 1])) > 2;
            if (x < nWidth / 2)
                nLeftBrighter += bChanged && a[i + 1] > plain[i + 1];
            else if (x > nWidth * 3 / 4)
                nRightChanged += bChanged;
        }
    EXPECT_GT(nLeftBrighter, 500);
    EXPECT_EQ(nRightChanged, 0);
}

// An HDR panorama of four longitude bands (red, green, blue, white from -x through -y, +x and +y)
// over its upper half, black below: which band and which half a pixel shows tells the
// direction it was looked up by.
class PanoramaGolden : public DeferredGolden
{
protected:
    static constexpr int32_t nPanoWidth = 16, nPanoHeight = 8;
    static constexpr const char* szPanorama = "Pano/Bands.dds";

    void SetUp() override
    {
        const std::string sDir = std::string(KESH_BINARY_DIR) + "/shader_tests/Pano";
        std::filesystem::create_directories(sDir);
        WritePanorama(sDir + "/Bands.dds");
        DeferredGolden::SetUp();
        InitTextureManager(false);
        Tamb::g_IOTaskQueue.StartThreads(1, 512 * 1024);
    }
    void TearDown() override
    {
        Kesh::Vars::vell_RenderPlanetView.m_nValue = 0;
        Kesh::Vars::vell_HDRPanoPath.m_sValue = m_sSavedPath;
        DestroyTextureManager();
        Tamb::g_IOTaskQueue.StartThreads(0, 0);
        Tamb::g_IOTaskQueue.JoinRetiredThreads();
        DeferredGolden::TearDown();
    }
    static void WritePanorama(const std::string& sPath)
    {
        // Half floats: 1.0 and 0.0.
        constexpr uint16_t hOne = 0x3C00;
        static const uint16_t aBands[4][4] = {
            {hOne, 0, 0, hOne}, {0, hOne, 0, hOne}, {0, 0, hOne, hOne}, {hOne, hOne, hOne, hOne}};
        std::vector<uint16_t> aPixels;
        for (int32_t y = 0; y < nPanoHeight; ++y)
            for (int32_t x = 0; x < nPanoWidth; ++x)
                for (int c = 0; c < 4; ++c)
                    aPixels.push_back(y < nPanoHeight / 2 || c == 3 ? aBands[x * 4 / nPanoWidth][c] : 0);
        Tamb::TDdsHeader header{};
        header.m_uSize = Tamb::uDdsHeaderSize;
        header.m_uFlags = 0x100F;
        header.m_uWidth = nPanoWidth;
        header.m_uHeight = nPanoHeight;
        header.m_uPitchOrLinearSize = nPanoWidth * 8;
        header.m_uDepth = 1;
        header.m_uMipCount = 1;
        header.m_PixelFormat.m_uSize = 32;
        header.m_PixelFormat.m_uFlags = Tamb::uDdpfFourCC;
        header.m_PixelFormat.m_uFourCC = Tamb::uDdsDx10;
        header.m_uCaps = 0x1000;
        Tamb::TDx10Header extension{};
        extension.m_uDxgiFormat = 10; // R16G16B16A16_FLOAT
        extension.m_uResourceDimension = Tamb::uDx10Texture2D;
        extension.m_uArraySize = 1;
        Tamb::BlockPtr b;
        Tamb::CreateMemBlock(b, 1024);
        const size_t uBytes = aPixels.size() * 2;
        ASSERT_EQ(b->SetSize(Tamb::uDdsDx10DataStart + uBytes), nullptr);
        ASSERT_TRUE(Tamb::WriteDdsHeader(header, extension, *b));
        ASSERT_EQ(b->Write(Tamb::uDdsDx10DataStart, aPixels.data(), uBytes), nullptr);
        std::ofstream f(sPath, std::ios::binary | std::ios::trunc);
        f.write(static_cast<const char*>(b->GetData()), std::streamsize(b->GetSize()));
    }
    // B G R A of a pixel of a rendered picture.
    static const uint8_t* Pixel(const std::vector<uint8_t>& a, int32_t x, int32_t y)
    {
        return &a[(size_t(y) * nWidth + size_t(x)) * 4];
    }

    const std::string m_sSavedPath = Kesh::Vars::vell_HDRPanoPath.m_sValue;
};

TEST_F(PanoramaGolden, ThePlanetViewStandsBeforeThePanorama)
{
    TextureManager& m = *g_pTextureManager;
    const TextureId id = m.RegisterTexture(szPanorama, tlmAsync);
    ASSERT_NE(id, -1);
    m.GetTextureHandle(id); // starts the background read
    while (m.PollTextureRead(id) == trsPending)
        std::this_thread::yield();
    ASSERT_NE(m.GetTextureHandle(id), -1) << "the panorama reads";
    Kesh::Vars::vell_HDRPanoPath.m_sValue = szPanorama;
    Kesh::Vars::vell_RenderPlanetView.m_nValue = 1;
    const std::vector<uint8_t> a = Render(0);

    // The camera looks along +z (the zenith), +y up the picture: each corner looks into the upper
    // half of the band of its quarter around z.
    struct Corner
    {
        int32_t x, y;
        uint8_t r, g, b;
    };
    const Corner aCorners[] = {
        {4, 4, 255, 255, 255},                // -x +y: white
        {nWidth - 5, 4, 0, 0, 255},           // +x +y: blue
        {4, nHeight - 5, 255, 0, 0},          // -x -y: red
        {nWidth - 5, nHeight - 5, 0, 255, 0}, // +x -y: green
    };
    for (const Corner& c : aCorners)
    {
        const uint8_t* p = Pixel(a, c.x, c.y);
        EXPECT_EQ(p[2] > 128, c.r > 128) << c.x << ", " << c.y << ": " << int(p[2]);
        EXPECT_EQ(p[1] > 128, c.g > 128) << c.x << ", " << c.y << ": " << int(p[1]);
        EXPECT_EQ(p[0] > 128, c.b > 128) << c.x << ", " << c.y << ": " << int(p[0]);
    }
    // The boxes still shade in front of it.
    const std::vector<uint8_t> aBoxes = [&] {
        Kesh::Vars::vell_RenderPlanetView.m_nValue = 0;
        return Render(0);
    }();
    int32_t nCovered = 0;
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x)
        {
            const uint8_t* p = Pixel(aBoxes, x, y);
            if (p[2] == 0x20 && p[1] == 0x30 && p[0] == 0x40)
                continue;
            ++nCovered;
            ASSERT_EQ(std::memcmp(Pixel(a, x, y), p, 3), 0) << x << ", " << y;
        }
    EXPECT_GT(nCovered, nWidth * nHeight / 8);
    // The ground view keeps its clear colour where nothing covers the picture: the panorama is
    // the planet view's.
    for (const Corner& c : aCorners)
    {
        const uint8_t* p = Pixel(aBoxes, c.x, c.y);
        EXPECT_EQ(p[2], 0x20);
        EXPECT_EQ(p[1], 0x30);
        EXPECT_EQ(p[0], 0x40);
    }
}

} // namespace
