// Particles and trails on the OpenGL device on llvmpipe: systems born by the seeded generator are
// built into the frame's vertex store, uploaded, and each operation draws its range through
// Particle.fx (Trail.fx for the trail) as the render queue does. Compared with golden images at
// 160 x 120, two steps per channel.
#include "paTestUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reFrameDescr.h"
#include "Vell/core/reUpdateQueues.h"
#include "Vell/device/reRenderDevice-gl.h"
#include "Vell/particles/paGeometry.h"
#include "Vell/particles/paTrail.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"
#include "glTestDevice.h"
#include "glTestFixture.h"
#include "goldenImage.h"
#include "scene/queueGoldenDraw.h"

using namespace Vell;
using namespace Vell::Particles;

namespace {

constexpr int32_t nWidth = 160, nHeight = 120;

// The frame block: the sun high to the south-west with a specular colour, exposure and gamma 1.
int32_t CreateFrame(RenderDevice& d)
{
    float aFrame[42][4] = {};
    const float aGamma[4] = {1, 1, 1, 0}, aLight[4] = {-0.4f, -0.6f, 0.7f, 0}, aSun[4] = {1.0f, 0.95f, 0.85f, 1},
                aExposure[4] = {1, 1, 1, 1};
    std::memcpy(aFrame[2], aGamma, 16);
    std::memcpy(aFrame[4], aLight, 16);
    std::memcpy(aFrame[10], aSun, 16);
    std::memcpy(aFrame[11], aSun, 16);
    std::memcpy(aFrame[12], aExposure, 16);
    const int32_t h = d.CreateConstantBuffer(sizeof aFrame, 4);
    d.UploadConstantBuffer(h, sizeof aFrame, aFrame);
    return h;
}

class ParticleGolden : public particle_test::ParticleTest
{
protected:
    void SetUp() override
    {
        ParticleTest::SetUp();
        std::string sError;
        ASSERT_TRUE(m_GL.Open(nWidth, nHeight, sError)) << sError;
        ASSERT_TRUE(m_GL.MountShaderCache(std::string(KESH_BINARY_DIR) + "/Packs/ShaderCache-opengl.opk",
                                          gl_test::BuildFolder("particle_golden"), sError))
            << sError;
        m_nDeferredWas = queue_golden::StartForwardRendering();
        m_hFrame = CreateFrame(*m_GL.pDevice);
        InitParticleBuffers();
        UploadParticleVertices();
        UpdateParticleBudget();
        // A soft round puff, white, its alpha falling off from the centre.
        std::vector<uint32_t> aPuff(32 * 32);
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x)
            {
                const float dx = (float(x) + 0.5f) / 16.0f - 1.0f, dy = (float(y) + 0.5f) / 16.0f - 1.0f;
                const float a = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
                aPuff[size_t(y * 32 + x)] = (uint32_t(a * 255.0f + 0.5f) << 24) | 0xFFFFFF;
            }
        m_hPuff = m_GL.pDevice->CreateTexture2D(32, 32, 1, 1, 3, 0, nullptr);
        m_GL.pDevice->UpdateImage(m_hPuff, 0, 0, 0, 0, 32, 32, 128, aPuff.data());
        // A band for ribbons: opaque along the middle, fading to both edges across.
        std::vector<uint32_t> aBand(32 * 32);
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x)
            {
                const float a = std::clamp(1.5f - std::abs((float(y) + 0.5f) / 8.0f - 2.0f), 0.0f, 1.0f);
                aBand[size_t(y * 32 + x)] = (uint32_t(a * 255.0f + 0.5f) << 24) | 0xFFFFFF;
            }
        m_hBand = m_GL.pDevice->CreateTexture2D(32, 32, 1, 1, 3, 0, nullptr);
        m_GL.pDevice->UpdateImage(m_hBand, 0, 0, 0, 0, 32, 32, 128, aBand.data());
        m_hTexture = m_hPuff;
        queue_golden::PlaceCamera(m_Camera, Vec3{0.0f, -6.0f, 3.0f}, Vec3{0.0f, 0.0f, 0.5f}, nWidth, nHeight);
    }
    void TearDown() override
    {
        ReleaseTrailBuffers();
        ClearDeferredUpdates();
        ReleaseParticleBuffers();
        UpdateParticleBudget();
        if (m_GL.pDevice)
        {
            m_GL.pDevice->DestroyResource(m_hPuff);
            m_GL.pDevice->DestroyResource(m_hBand);
            m_GL.pDevice->DestroyResource(m_hFrame);
        }
        Kesh::Vars::vell_RenderDeferred.m_nValue = m_nDeferredWas;
        m_GL.Close();
        ParticleTest::TearDown();
    }

    // A live system of one emitter with the keys given, simulated to 1 s from the seeded start.
    std::unique_ptr<ParRenderObj> Live(const std::string& sEmitter, const std::string& sMore = "")
    {
        Define("{ name = 'g', simul_fps = 20, { class = 'ParticleEmitter', bins = {'A'}, " + sEmitter + " }" +
               (sMore.empty() ? "" : ", " + sMore) + " }");
        std::unique_ptr<ParRenderObj> r(particle_test::LiveSystem("g"));
        if (r)
        {
            r->Simulate(0, 1);
            r->Simulate(1000, 0);
        }
        return r;
    }

    // Builds the system's geometry for the camera, uploads it and draws every operation with a
    // range; the colour, top row first.
    std::vector<uint8_t> Draw(const std::vector<IRenderOp*>& aOps)
    {
        RenderDevice& d = *m_GL.pDevice;
        TRenderTargetDesc color;
        color.name = StrID("particle golden");
        color.width = nWidth;
        color.height = nHeight;
        color.format = 3;
        color.flags = rtfReadable;
        const int32_t hColor = d.CreateRenderTarget(color);
        TRenderTargetDesc depth = color;
        depth.format = 27;
        depth.flags = rtfDepthStencil | rtfReadable;
        const int32_t hDepth = d.CreateRenderTarget(depth);
        d.SetRenderTarget(0, hColor, -1, 0);
        d.SetRenderTarget(-1, hDepth, -1, 0);
        d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight)));
        d.ClearColor(-1, 0xFF304050);
        d.ClearDepth(0.0f, 0);
        Matrix4x4 aMatrices[8];
        for (Matrix4x4& m : aMatrices)
            MatrixIdentity(&m);
        aMatrices[0] = m_Camera.m_mView;
        aMatrices[2] = m_Camera.m_mProj;
        uint8_t aBlock[544] = {};
        WriteViewConstants(aMatrices, 0, aBlock);
        const int32_t hView = d.CreateConstantBuffer(sizeof aBlock, 4);
        d.UploadConstantBuffer(hView, sizeof aBlock, aBlock);
        d.SetConstantBuffers(1, m_hFrame, ssVertex | ssPixel);
        d.SetConstantBuffers(2, hView, ssVertex | ssPixel);
        d.SetCullMode(cullNone);
        d.SetDepthState(1, cmpGreaterEqual, 0);
        for (IRenderOp* op : aOps)
        {
            op->SelectEffect(eiForward, 0);
            ShaderEffect* e = op->m_apEffects[eiForward];
            EXPECT_TRUE(e && e->EnsureLoaded());
            if (!e || !e->EnsureLoaded())
                continue;
            e->SetFrameParameters();
            op->Draw(e, 1.0f);
            if (const uint32_t h = e->m_pProgram->GetParameterHandle(StrID("DiffuseMap"), nullptr))
                e->m_pProgram->SetTexture(h, m_hTexture);
            DrawParams dp;
            op->GetDrawParams(dp);
            d.SetVertexBuffers(0, dp.hVertexBuffer, uint32_t(dp.nVertexOffset), uint32_t(dp.nVertexStride));
            d.SetIndexBuffer(dp.hIndexBuffer, 1);
            d.SetVertexFormat(dp.hVertexFormat);
            ShaderEffect::ApplyRenderState(e);
            d.DrawIndexed(0, dp.nIndexCount, dp.nFirstIndex, 0, 1, true);
        }
        std::vector<uint8_t> aImage(size_t(nWidth) * nHeight * 4);
        d.ReadImage(hColor, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, aImage.data());
        d.SetRenderTarget(0, -1, -1, 0);
        d.SetRenderTarget(-1, -1, -1, 0);
        d.SetConstantBuffers(2, -1, ssVertex | ssPixel);
        d.DestroyResource(hView);
        d.DestroyResource(hColor);
        d.DestroyResource(hDepth);
        return aImage;
    }
    std::vector<uint8_t> DrawSystem(ParRenderObj& r)
    {
        r.m_mView = m_Camera.m_mView;
        EXPECT_TRUE(r.BuildGeometry());
        UploadParticleVertices();
        std::vector<IRenderOp*> aOps;
        const int32_t p = g_nRenderParity.load() & 1;
        for (int64_t i = 0; i < r.m_nOps; ++i)
        {
            auto* op = static_cast<ParRenderObj::ParRenderOp*>(r.GetOp(i));
            if (op->m_anFirstQuad[p] != -1)
                aOps.push_back(op);
        }
        EXPECT_FALSE(aOps.empty());
        return Draw(aOps);
    }

    gl_test::GLTestDevice m_GL;
    Camera m_Camera;
    int32_t m_nDeferredWas = 1;
    int32_t m_hFrame = -1;
    int32_t m_hPuff = -1;
    int32_t m_hBand = -1;
    int32_t m_hTexture = -1; // what the particles' DiffuseMap shows
};

// Colours by slot, so each particle is told apart in the picture.
void Paint(ParRenderObj& r)
{
    static const float s_aColors[4][3] = {{1.0f, 0.6f, 0.3f}, {0.4f, 0.8f, 1.0f}, {0.9f, 0.9f, 0.5f}, {0.7f, 1.0f, 0.6f}};
    for (size_t i = 0; i < r.m_aParticles.size(); ++i)
        std::memcpy(r.m_aParticles[i].m_vColor, s_aColors[i % 4], sizeof s_aColors[i % 4]);
}

} // namespace

TEST_F(ParticleGolden, Billboards)
{
    // Twenty puffs of random sizes, angles and alphas on a sphere of 1.5 m, sorted and blended.
    auto r = Live("parts_per_sec = 100000, max_live_count = 20, lifetime_min = 50000, lifetime_max = 50000,"
                  "size_min = 500, size_max = 1400, angle = { from = 0, to = 360 }, alpha = { from = 120, to = 255 },"
                  "emit_fade = { from = 0, to = 30000 }, position = point(0, 0, 100), frames = point(1, 1), sort = true",
                  "{ class = 'DisplacerSphere', bins = {'A'}, outer_radius = 1500 }");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->LiveCount(), 20);
    Paint(*r);
    const std::vector<uint8_t> a = DrawSystem(*r);
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("particle_billboards", nWidth, nHeight, a.data()));
}

TEST_F(ParticleGolden, OrientedQuadsWithSpecular)
{
    // Quads in a ring, all facing half way between the sun and the camera: the sun's highlight
    // (roughness and metalness 0.5) brightens every one alike.
    auto r = Live("parts_per_sec = 100000, max_live_count = 8, lifetime_min = 50000, lifetime_max = 50000,"
                  "size_min = 800, size_max = 800, alpha = { from = 255, to = 255 }, emit_fade = { from = 0, to = 30000 },"
                  "mat_roughness = 50, mat_metallic = 50",
                  "{ class = 'DisplacerCircleRegular', bins = {'A'}, radius = 1800, segments = 8, position = point(0, 0, 60) },"
                  "{ class = 'FaceDirection', bins = {'A'}, direction = point(-20, -75, 57) }");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->LiveCount(), 8);
    Paint(*r);
    auto* op = static_cast<ParRenderObj::ParRenderOp*>(r->GetOp(1));
    EXPECT_STREQ(op->m_Defines.c_str(), "|FACE_NORMAL|SPECULAR");
    const std::vector<uint8_t> a = DrawSystem(*r);
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("particle_oriented_quads", nWidth, nHeight, a.data()));

    // Fully rough, the same ring has no highlight: darker everywhere it is drawn, never lighter.
    r = Live("parts_per_sec = 100000, max_live_count = 8, lifetime_min = 50000, lifetime_max = 50000,"
             "size_min = 800, size_max = 800, alpha = { from = 255, to = 255 }, emit_fade = { from = 0, to = 30000 },"
             "mat_roughness = 100, mat_metallic = 50",
             "{ class = 'DisplacerCircleRegular', bins = {'A'}, radius = 1800, segments = 8, position = point(0, 0, 60) },"
             "{ class = 'FaceDirection', bins = {'A'}, direction = point(-20, -75, 57) }");
    ASSERT_TRUE(r);
    EXPECT_STREQ(static_cast<ParRenderObj::ParRenderOp*>(r->GetOp(1))->m_Defines.c_str(), "|FACE_NORMAL");
    Paint(*r);
    const std::vector<uint8_t> b = DrawSystem(*r);
    int64_t nLit = 0, nSpecular = 0, nRough = 0;
    for (size_t i = 0; i < a.size(); i += 4)
    {
        const int32_t sa = a[i] + a[i + 1] + a[i + 2], sb = b[i] + b[i + 1] + b[i + 2];
        EXPECT_GE(sa + 3, sb) << "pixel " << i / 4;
        nLit += sa > sb + 6 ? 1 : 0;
        nSpecular += sa;
        nRough += sb;
    }
    EXPECT_GT(nLit, 200) << "the highlight shows on the quads";
    EXPECT_GT(nSpecular, nRough);
}

TEST_F(ParticleGolden, DecalPrism)
{
    // One decal facing up: its top face and the walls the camera sees, in its colour.
    auto r = Live("parts_per_sec = 100000, max_live_count = 1, lifetime_min = 50000, lifetime_max = 50000,"
                  "size_min = 2000, size_max = 2000, alpha = { from = 255, to = 255 }, emit_fade = { from = 0, to = 30000 },"
                  "geometry_building = 'Decal', decal_depth = 1, position = point(0, 0, 50)",
                  "{ class = 'FaceDirection', bins = {'A'}, direction = point(0, 0, 100) }");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->LiveCount(), 1);
    Paint(*r);
    const std::vector<uint8_t> a = DrawSystem(*r);
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("particle_decal", nWidth, nHeight, a.data()));
}

TEST_F(ParticleGolden, Ribbon)
{
    // Twelve particles on a rising curve, youngest first, joined into one strip.
    auto r = Live("parts_per_sec = 100000, max_live_count = 12, lifetime_min = 50000, lifetime_max = 50000,"
                  "size_min = 400, size_max = 400, alpha = { from = 255, to = 255 }, emit_fade = { from = 0, to = 30000 },"
                  "geometry_building = 'Ribbon', sort = true");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->LiveCount(), 12);
    for (size_t i = 0; i < 12; ++i)
    {
        Particle& q = r->m_aParticles[i];
        const float t = float(i) / 11.0f;
        q.m_vPos[0] = -2.2f + 4.4f * t;
        q.m_vPos[1] = 0.8f * std::sin(t * 5.0f);
        q.m_vPos[2] = 0.3f + 1.5f * t * t;
        q.m_nAge = int32_t(i);
    }
    Paint(*r);
    m_hTexture = m_hBand;
    const std::vector<uint8_t> a = DrawSystem(*r);
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("particle_ribbon", nWidth, nHeight, a.data()));
}

TEST_F(ParticleGolden, Trail)
{
    // Two spots half a metre apart following an arc; older sections fade out.
    {
        const int32_t nSlots = Kesh::Vars::vell_MaxTrails.m_nValue, nLength = Kesh::Vars::vell_MaxTrailLength.m_nValue;
        Kesh::Vars::vell_MaxTrails.Set(2);
        Kesh::Vars::vell_MaxTrailLength.Set(32);
        InitTrailBuffers();
        Kesh::Vars::vell_MaxTrails.Set(nSlots);
        Kesh::Vars::vell_MaxTrailLength.Set(nLength);
    }
    TrailRenderObj t(nullptr);
    const int32_t spots[2] = {0, 1};
    ASSERT_TRUE(t.ClaimSlot(spots, 2));
    t.m_nRingLength = 24;
    t.m_uColorModifier = 0x645A9AFF; // opacity 100 %, a light blue
    for (int32_t k = 0; k < 20; ++k)
    {
        const float a = -2.4f + 0.22f * float(k);
        const float c[2] = {2.0f * std::sin(a), 1.2f - 1.2f * std::cos(a)};
        float p[2][3] = {{c[0], c[1], 0.4f}, {c[0], c[1], 0.9f}};
        t.AppendSection(p);
    }
    t.PublishCounters();
    ProcessDeferredUpdates();
    EXPECT_GT(t.GetVisibleFade(), 0.0f);
    const std::vector<uint8_t> a = Draw({&t});
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("particle_trail", nWidth, nHeight, a.data()));
}
