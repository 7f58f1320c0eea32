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
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/effects/reClusteredLights.h"
#include "Vell/effects/reDeferredLighting.h"
#include "Vell/effects/reDeferredTargets.h"
#include "Vell/particles/paGeometry.h"
#include "Vell/particles/paTrail.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderKey.h"
#include "Vell/shaders/reShaderProgram.h"
#include "device/glGoldenScenes.h"
#include "glTestDevice.h"
#include "glTestFixture.h"
#include "goldenImage.h"
#include "scene/queueGoldenDraw.h"

using namespace Vell;
using namespace Vell::Particles;

namespace {

// The golden images are stored at this size, so a change here needs new images.
constexpr int32_t nWidth = 160, nHeight = 120;

// The frame block: the sun high to the south-west with a specular colour, exposure and gamma 1.
int32_t CreateFrame(RenderDevice& d)
{
    // Rows of four floats, each filled by a 16-byte copy; rows not written below stay zero.
    float aFrame[42][4] = {};
    const float aGamma[4] = {1, 1, 1, 0}, aLight[4] = {-0.4f, -0.6f, 0.7f, 0}, aSun[4] = {1.0f, 0.95f, 0.85f, 1},
                aExposure[4] = {1, 1, 1, 1};
    std::memcpy(aFrame[2], aGamma, 16);
    std::memcpy(aFrame[4], aLight, 16);
    std::memcpy(aFrame[10], aSun, 16);
    std::memcpy(aFrame[11], aSun, 16);
    std::memcpy(aFrame[12], aExposure, 16);
    // The caller owns the buffer. The fixture keeps it in m_hFrame and destroys it in TearDown.
    const int32_t h = d.CreateConstantBuffer(sizeof aFrame, 4);
    d.UploadConstantBuffer(h, sizeof aFrame, aFrame);
    return h;
}

// Opens a GL device, makes the small textures by hand and draws operations without the render
// queue. A test calls Live, adjusts the particles, then DrawSystem, which builds, uploads and
// passes the filled operations to Draw.
class ParticleGolden : public particle_test::ParticleTest
{
protected:
    void SetUp() override
    {
        ParticleTest::SetUp();
        std::string sError;
        // A failed ASSERT leaves SetUp, yet TearDown still runs. That is why the handles start at
        // -1 and TearDown looks at pDevice before using it.
        ASSERT_TRUE(m_GL.Open(nWidth, nHeight, sError)) << sError;
        ASSERT_TRUE(m_GL.MountShaderCache(std::string(KESH_BINARY_DIR) + "/Packs/ShaderCache-opengl.opk",
                                          gl_test::BuildFolder("particle_golden"), sError))
            << sError;
        // Keeps the deferred setting found here, so that TearDown can put it back for tests that
        // follow in the same process.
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
                // Texel centres mapped to -1..1: x = 0 gives 0.5 / 16 - 1 = -0.97 and x = 16 gives
                // 0.03.
                const float dx = (float(x) + 0.5f) / 16.0f - 1.0f, dy = (float(y) + 0.5f) / 16.0f - 1.0f;
                // The corners lie further than 1 from the centre, about 1.37, so without the clamp
                // their alpha would be negative and wrap when packed.
                const float a = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
                // Alpha goes in the top byte, rounded to nearest. The colour stays white where
                // alpha is 0, so filtering at the rim brings in no dark edge.
                aPuff[size_t(y * 32 + x)] = (uint32_t(a * 255.0f + 0.5f) << 24) | 0xFFFFFF;
            }
        m_hPuff = m_GL.pDevice->CreateTexture2D(32, 32, 1, 1, 3, 0, nullptr);
        // 128 is the bytes in a row: 32 texels of 4.
        m_GL.pDevice->UpdateImage(m_hPuff, 0, 0, 0, 0, 32, 32, 128, aPuff.data());
        // A band for ribbons: opaque along the middle, fading to both edges across.
        std::vector<uint32_t> aBand(32 * 32);
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x)
            {
                // Rows 12 to 19 come out at 1 or more and are clamped to opaque, rows 0 to 3 and
                // 28 to 31 are clear, and the rows between are the slopes. Row 8, for one, has 1.5
                // - |8.5 / 8 - 2| = 0.56.
                const float a = std::clamp(1.5f - std::abs((float(y) + 0.5f) / 8.0f - 2.0f), 0.0f, 1.0f);
                aBand[size_t(y * 32 + x)] = (uint32_t(a * 255.0f + 0.5f) << 24) | 0xFFFFFF;
            }
        m_hBand = m_GL.pDevice->CreateTexture2D(32, 32, 1, 1, 3, 0, nullptr);
        m_GL.pDevice->UpdateImage(m_hBand, 0, 0, 0, 0, 32, 32, 128, aBand.data());
        // The puff is what tests draw with unless they set another texture, as the ribbon does.
        m_hTexture = m_hPuff;
        queue_golden::PlaceCamera(m_Camera, Vec3{0.0f, -6.0f, 3.0f}, Vec3{0.0f, 0.0f, 0.5f}, nWidth, nHeight);
    }
    void TearDown() override
    {
        // Runs for tests that made no trail as well. Buffers and pending updates go before the
        // device is closed below.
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
        // Put back while the base fixture is still up. The decal fixture turns the setting on
        // after this one saved it, so this line undoes that too.
        Kesh::Vars::vell_RenderDeferred.m_nValue = m_nDeferredWas;
        m_GL.Close();
        ParticleTest::TearDown();
    }

    // A live system of one emitter with the keys given, simulated to 1 s from the seeded start.
    std::unique_ptr<ParRenderObj> Live(const std::string& sEmitter, const std::string& sMore = "")
    {
        // sMore is placed inside the system table after the emitter, so it can add further
        // behaviours that share the emitter's bin A.
        Define("{ name = 'g', simul_fps = 20, { class = 'ParticleEmitter', bins = {'A'}, " + sEmitter + " }" +
               (sMore.empty() ? "" : ", " + sMore) + " }");
        std::unique_ptr<ParRenderObj> r(particle_test::LiveSystem("g"));
        if (r)
        {
            r->Simulate(0, 1);
            // At the tests' 100000 births a second, max_live_count is reached well within this one
            // second, so the number of particles is known exactly.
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
        // Readable, because the picture is fetched with ReadImage at the end.
        color.flags = rtfReadable;
        const int32_t hColor = d.CreateRenderTarget(color);
        TRenderTargetDesc depth = color;
        depth.format = 27;
        depth.flags = rtfDepthStencil | rtfReadable;
        const int32_t hDepth = d.CreateRenderTarget(depth);
        // Index 0 is the colour target and index -1 the depth target; the same pair is unbound
        // below.
        d.SetRenderTarget(0, hColor, -1, 0);
        d.SetRenderTarget(-1, hDepth, -1, 0);
        d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight)));
        d.ClearColor(-1, 0xFF304050);
        // Nearer is greater here, so 0 is the far end, and the greater-or-equal test set below
        // lets fragments pass on the cleared buffer.
        d.ClearDepth(0.0f, 0);
        Matrix4x4 aMatrices[8];
        // Entry 0 is the view and entry 2 the projection. The others are made identity so that
        // nothing derived from them is left undefined.
        for (Matrix4x4& m : aMatrices)
            MatrixIdentity(&m);
        aMatrices[0] = m_Camera.m_mView;
        aMatrices[2] = m_Camera.m_mProj;
        uint8_t aBlock[544] = {};
        WriteViewConstants(aMatrices, 0, aBlock);
        const int32_t hView = d.CreateConstantBuffer(sizeof aBlock, 4);
        d.UploadConstantBuffer(hView, sizeof aBlock, aBlock);
        // Slot 1 is the frame block and slot 2 the view block, for both shader stages.
        d.SetConstantBuffers(1, m_hFrame, ssVertex | ssPixel);
        d.SetConstantBuffers(2, hView, ssVertex | ssPixel);
        d.SetCullMode(cullNone);
        d.SetDepthState(1, cmpGreaterEqual, 0);
        for (IRenderOp* op : aOps)
        {
            // Picks the forward effect and leaves it in m_apEffects, so it has to come before the
            // lookup.
            op->SelectEffect(eiForward, 0);
            ShaderEffect* e = op->m_apEffects[eiForward];
            EXPECT_TRUE(e && e->EnsureLoaded());
            // EXPECT reports but goes on, so the same condition is tested again to skip the
            // operation instead of using a null effect.
            if (!e || !e->EnsureLoaded())
                continue;
            e->SetFrameParameters();
            op->Draw(e, 1.0f);
            // Comes after op->Draw, which sets the operation's own parameters, so that the
            // hand-made texture is the one in place. A zero handle means the program has no such
            // map.
            if (const uint32_t h = e->m_pProgram->GetParameterHandle(StrID("DiffuseMap"), nullptr))
                e->m_pProgram->SetTexture(h, m_hTexture);
            DrawParams dp;
            op->GetDrawParams(dp);
            d.SetVertexBuffers(0, dp.hVertexBuffer, uint32_t(dp.nVertexOffset), uint32_t(dp.nVertexStride));
            // The particles' quad indices are 16-bit, passed here as 1; the cube's 32-bit ones are
            // passed as 2.
            d.SetIndexBuffer(dp.hIndexBuffer, 1);
            d.SetVertexFormat(dp.hVertexFormat);
            ShaderEffect::ApplyRenderState(e);
            d.DrawIndexed(0, dp.nIndexCount, dp.nFirstIndex, 0, 1, true);
        }
        std::vector<uint8_t> aImage(size_t(nWidth) * nHeight * 4);
        d.ReadImage(hColor, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, aImage.data());
        // Targets and the view block are unbound before they are destroyed. The frame block in
        // slot 1 stays, as it lives until TearDown.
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
        // Sorting and the quads' facing are worked out for this view, so it must be the camera
        // that Draw puts in the view block.
        r.m_mView = m_Camera.m_mView;
        EXPECT_TRUE(r.BuildGeometry());
        // The draw reads the device's buffers, so the built vertices have to be uploaded first.
        UploadParticleVertices();
        std::vector<IRenderOp*> aOps;
        // Drawing reads the render half of the ranges, where the geometry tests read the build
        // half.
        const int32_t p = g_nRenderParity.load() & 1;
        for (int64_t i = 0; i < r.m_nOps; ++i)
        {
            auto* op = static_cast<ParRenderObj::ParRenderOp*>(r.GetOp(i));
            // An operation without quads this frame has no range to draw; a system of billboards
            // leaves the oriented one empty.
            if (op->m_anFirstQuad[p] != -1)
                aOps.push_back(op);
        }
        EXPECT_FALSE(aOps.empty());
        return Draw(aOps);
    }

    gl_test::GLTestDevice m_GL;
    Camera m_Camera;
    // Starts at 1, the value TearDown writes if SetUp stops before it has saved the real one.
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
    // Copies three floats, so the alpha from the simulation stays. Slots 0, 4 and 8 share a
    // colour.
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
    // The picture depends on the exact particles, so a wrong number stops here with a clearer
    // message than an image mismatch.
    ASSERT_EQ(r->LiveCount(), 20);
    Paint(*r);
    const std::vector<uint8_t> a = DrawSystem(*r);
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("particle_billboards", nWidth, nHeight, a.data()));
}

// The ring's direction is the half vector. To the sun it is about (-0.40, -0.60, 0.70), from the
// ring's centre to the camera about (0, -0.93, 0.37); their sum, normalised, is (-0.21, -0.80,
// 0.56), close to (-20, -75, 57) scaled to length 1.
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
    // Roughness 50 brings in SPECULAR; at 100, below, it is gone. This ties the two pictures to
    // different shaders before any pixel is compared.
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
    // The assignment above destroyed the first ring and with it the operation op pointed to, so
    // the operation is fetched again.
    EXPECT_STREQ(static_cast<ParRenderObj::ParRenderOp*>(r->GetOp(1))->m_Defines.c_str(), "|FACE_NORMAL");
    // The same colours by slot as before, so that the highlight is the one difference between the
    // pictures.
    Paint(*r);
    const std::vector<uint8_t> b = DrawSystem(*r);
    int64_t nLit = 0, nSpecular = 0, nRough = 0;
    for (size_t i = 0; i < a.size(); i += 4)
    {
        // Brightness as the plain sum of the three colour bytes, 0 to 765; alpha is left out.
        const int32_t sa = a[i] + a[i + 1] + a[i + 2], sb = b[i] + b[i + 1] + b[i + 2];
        // Three steps of slack, one per channel, take up rounding. A pixel counts as lit when it
        // is more than 6 brighter, well clear of that slack.
        EXPECT_GE(sa + 3, sb) << "pixel " << i / 4;
        nLit += sa > sb + 6 ? 1 : 0;
        nSpecular += sa;
        nRough += sb;
    }
    EXPECT_GT(nLit, 200) << "the highlight shows on the quads";
    EXPECT_GT(nSpecular, nRough);
}

TEST_F(ParticleGolden, Ribbon)
{
    // Twelve particles on a rising curve, youngest first, joined into one strip.
    auto r = Live("parts_per_sec = 100000, max_live_count = 12, lifetime_min = 50000, lifetime_max = 50000,"
                  "size_min = 400, size_max = 400, alpha = { from = 255, to = 255 }, emit_fade = { from = 0, to = 30000 },"
                  "geometry_building = 'Ribbon', sort = true");
    ASSERT_TRUE(r);
    // The loop below writes slots 0 to 11, so all twelve must be there.
    ASSERT_EQ(r->LiveCount(), 12);
    for (size_t i = 0; i < 12; ++i)
    {
        Particle& q = r->m_aParticles[i];
        // Runs from 0 to exactly 1 over twelve points, so x goes from -2.2 to 2.2 and z from 0.3
        // to 1.8. Neighbours are at least 0.4 apart, beyond the tenth within which a ribbon point
        // would change nothing.
        const float t = float(i) / 11.0f;
        q.m_vPos[0] = -2.2f + 4.4f * t;
        q.m_vPos[1] = 0.8f * std::sin(t * 5.0f);
        q.m_vPos[2] = 0.3f + 1.5f * t * t;
        // Age decides the order in the strip, so it follows the slot along the curve; equal ages
        // would leave the order open.
        q.m_nAge = int32_t(i);
    }
    Paint(*r);
    // The band fades across the strip. The round puff would fade it along its length as well.
    m_hTexture = m_hBand;
    const std::vector<uint8_t> a = DrawSystem(*r);
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("particle_ribbon", nWidth, nHeight, a.data()));
}

TEST_F(ParticleGolden, Trail)
{
    // Two spots half a metre apart following an arc; older sections fade out.
    {
        // The trail buffers take their sizes from the variables when they are made, so the old
        // values can go back straight after InitTrailBuffers.
        const int32_t nSlots = Kesh::Vars::vell_MaxTrails.m_nValue, nLength = Kesh::Vars::vell_MaxTrailLength.m_nValue;
        Kesh::Vars::vell_MaxTrails.Set(2);
        Kesh::Vars::vell_MaxTrailLength.Set(32);
        InitTrailBuffers();
        Kesh::Vars::vell_MaxTrails.Set(nSlots);
        Kesh::Vars::vell_MaxTrailLength.Set(nLength);
    }
    // A local, so it is gone before TearDown releases the trail buffers.
    TrailRenderObj t(nullptr);
    const int32_t spots[2] = {0, 1};
    ASSERT_TRUE(t.ClaimSlot(spots, 2));
    // Within the 32 sections the buffers were made for, and above the 20 appended below, so the
    // ring doesn't wrap and no section is overwritten.
    t.m_nRingLength = 24;
    t.m_uColorModifier = 0x645A9AFF; // opacity 100 %, a light blue
    for (int32_t k = 0; k < 20; ++k)
    {
        // The angle goes from -2.4 to -2.4 + 0.22 * 19 = 1.78 along an ellipse of half axes 2 and
        // 1.2; the two spots differ in height alone, 0.4 and 0.9.
        const float a = -2.4f + 0.22f * float(k);
        const float c[2] = {2.0f * std::sin(a), 1.2f - 1.2f * std::cos(a)};
        float p[2][3] = {{c[0], c[1], 0.4f}, {c[0], c[1], 0.9f}};
        t.AppendSection(p);
    }
    t.PublishCounters();
    // Nothing else here runs the deferred updates, so they are processed by hand, after the
    // counters are published and before the draw reads the buffers.
    ProcessDeferredUpdates();
    // A fade of 0 would mean an invisible trail, and the image check would then fail without
    // saying why.
    EXPECT_GT(t.GetVisibleFade(), 0.0f);
    const std::vector<uint8_t> a = Draw({&t});
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("particle_trail", nWidth, nHeight, a.data()));
}

namespace {

// A unit cube (half extent 1) in DL_Mesh.fx's VNUV layout.
struct MeshVertex
{
    // The members lie at bytes 0, 8 and 12 of 16. MakeCube's element table repeats these offsets
    // and the draw uses the size as stride, so they change together.
    int16_t p[4];
    uint8_t n[4];
    int16_t uv[2];
};

// Draws a ground slab and a block on it into the G-buffer where the driver lets the terrain draw.
class GroundHost final : public IDeferredHost
{
public:
    // Half sizes and centre in metres. The cube reaches from -1 to 1, so a block spans centre
    // minus half to centre plus half.
    struct Block
    {
        float afHalf[3], afCentre[3], afColor[4];
    };
    // Called from inside RenderDeferredLighting, with the fixture's pMesh, buffers and blocks
    // filled in beforehand.
    void DrawTerrain() override
    {
        RenderDevice& d = *g_pRenderDevice;
        ShaderProgram* p = pMesh->m_pProgram;
        const float aUnpack[4] = {0, 0, 0, 1.0f / 32767};
        for (const Block& b : aBlocks)
        {
            // Scale on the diagonal and translation in the last row. The ground's half height 0.1
            // and centre -0.1 put its top at z = 0.
            float m[4][4] = {{b.afHalf[0], 0, 0, 0}, {0, b.afHalf[1], 0, 0}, {0, 0, b.afHalf[2], 0},
                             {b.afCentre[0], b.afCentre[1], b.afCentre[2], 1}};
            const float aPick[4] = {};
            p->SetParameterRows(pMesh->GetHandle("World"), m, 4);
            p->SetParameterRows(pMesh->GetHandle("ColorModifier"), b.afColor, 1);
            p->SetParameterRows(pMesh->GetHandle("PickId"), aPick, 1);
            p->SetParameterRows(pMesh->GetHandle("UnpackCoef"), aUnpack, 1);
            p->SetTexture(pMesh->GetHandle("BaseColorMap"), hChecker);
            ShaderEffect::ApplyRenderState(pMesh);
            d.SetVertexFormat(hFormat);
            d.SetVertexBuffers(0, hCube, 0, sizeof(MeshVertex));
            d.SetIndexBuffer(hIndices, 2);
            d.DrawIndexed(primTriangleList, nIndices, 0, 0, 1, true);
        }
    }
    ShaderEffect* pMesh = nullptr;
    // The fixture makes these in MakeCube and destroys the buffers and the texture in its
    // TearDown; the host just uses them.
    int32_t hCube = -1, hIndices = -1, hFormat = -1, hChecker = -1, nIndices = 0;
    std::vector<Block> aBlocks;
};

// Particles through the deferred lighting: the ground and a block fill the G-buffer, the queue's
// decal pass projects the decal prisms onto them, and the sun shades the result.
class ParticleDecalGolden : public ParticleGolden
{
protected:
    // AddAtlas registers this path and the test names it in the emitter's texture key. Both must
    // match for the operation to find the hand-made atlas.
    static constexpr const char* szAtlas = "Textures/Misc/decal_atlas.dds";

    void SetUp() override
    {
        ParticleGolden::SetUp();
        // An ASSERT in the base SetUp returns from that function alone, so without this check the
        // lines below would run with no device.
        if (HasFatalFailure())
            return;
        // The base fixture has just switched to forward rendering, so this must follow it.
        Kesh::Vars::vell_RenderDeferred.m_nValue = 1;
        RenderDevice& d = *m_GL.pDevice;
        Clustered::CreateResources();
        InitTextureManager(false);
        ShaderKey key;
        // The shader variant whose vertex input is MeshVertex's position, normal and uv.
        ParseShaderDefines("|VNUV", key);
        m_Host.pMesh = m_GL.pCache->GetEffect(StrID("DL_Mesh.fx"), key, true);
        ASSERT_TRUE(m_Host.pMesh && m_Host.pMesh->EnsureLoaded());
        MakeCube(d);
        m_hSunFrame = gl_scenes::CreateSunFrame(d, -0.4f, -0.6f, 0.7f);

        TRenderTargetDesc color;
        color.name = StrID("decal scene");
        color.width = nWidth;
        color.height = nHeight;
        color.format = 3;
        m_hScene = d.CreateRenderTarget(color);
        TRenderTargetDesc depth = color;
        depth.name = StrID("decal scene depth");
        depth.format = 27;
        depth.flags = 0x2B;
        m_hDepth = d.CreateRenderTarget(depth);
        CreateDeferredResources();
        // Needs the texture manager from above, and has to precede the system, whose operation
        // looks the atlas up by its path.
        m_nAtlas = AddAtlas(d);
        ASSERT_NE(m_nAtlas, -1);
        // Replaces the base fixture's camera with a closer one that sees the ground, the block's
        // top and its sides.
        queue_golden::PlaceCamera(m_Camera, Vec3{0.8f, -3.4f, 2.8f}, Vec3{0.2f, 0.2f, 0.1f}, nWidth, nHeight);
    }
    void TearDown() override
    {
        // Starts a build with no lights and waits for it, so that no light work is still under way
        // when the resources go.
        Clustered::BuildLightLists(nullptr, 0, Camera());
        Clustered::WaitForLightData();
        Clustered::ReleaseResources();
        ReleaseDeferredResources();
        DestroyTextureManager();
        // The inputs refer to what was just released, so they are emptied for the next test, and
        // the two decal flags with them.
        g_EffectInputs = TEffectInputs();
        g_bParticleDecals = g_bParticlesNeedNormalCopy = false;
        if (m_GL.pDevice)
            for (int32_t h : {m_Host.hCube, m_Host.hIndices, m_Host.hChecker, m_hSunFrame, m_hAtlasTexture})
                if (h >= 0)
                    m_GL.pDevice->DestroyResource(h);
        // Last, because it closes the device that the resources above belong to.
        ParticleGolden::TearDown();
    }

    void MakeCube(RenderDevice& d)
    {
        std::vector<MeshVertex> aVertices;
        std::vector<uint32_t> aIndices;
        // Six faces of four vertices each, 24 vertices and 36 indices. Corners aren't shared,
        // since the three faces that meet in one need different normals.
        for (int nAxis = 0; nAxis < 3; ++nAxis)
            for (int nSide : {-1, 1})
            {
                // The other two axes in cyclic order, so that u cross v points along +nAxis: for
                // axis 2 they are x and y.
                const int u = (nAxis + 1) % 3, v = (nAxis + 2) % 3;
                const uint32_t uBase = uint32_t(aVertices.size());
                const int aCorners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
                for (const auto& c : aCorners)
                {
                    MeshVertex x{};
                    x.p[nAxis] = int16_t(nSide * 32767);
                    x.p[u] = int16_t(c[0] * 32767);
                    x.p[v] = int16_t(c[1] * 32767);
                    // In the packed normal 128 stands for 0, 255 for 1 and 0 for -1; the face's
                    // own axis is then set to one of the ends.
                    x.n[0] = x.n[1] = x.n[2] = 128;
                    x.n[nAxis] = nSide > 0 ? 255 : 0;
                    x.n[3] = 255;
                    x.uv[0] = int16_t(c[0] > 0 ? 16000 : 0);
                    x.uv[1] = int16_t(c[1] > 0 ? 16000 : 0);
                    aVertices.push_back(x);
                }
                // The corners run counter-clockwise seen from the positive side. A negative face
                // is seen from the other side, so its triangles take the reverse order; the index
                // is 0 for it and 1 for a positive face.
                const uint32_t aFace[2][6] = {{0, 2, 1, 0, 3, 2}, {0, 1, 2, 0, 2, 3}};
                for (uint32_t i : aFace[nSide > 0])
                    aIndices.push_back(uBase + i);
            }
        m_Host.nIndices = int32_t(aIndices.size());
        m_Host.hCube = d.CreateVertexBuffer(uint32_t(aVertices.size() * sizeof(MeshVertex)), 0);
        d.WriteBuffer(m_Host.hCube, 0, 0, 0, aVertices.data());
        m_Host.hIndices = d.CreateIndexBuffer(uint32_t(aIndices.size() * 4), 0);
        d.WriteBuffer(m_Host.hIndices, 0, 0, 0, aIndices.data());
        const VertexElement aElements[] = {{0, 0, vetShort4N, 0, 0}, {4, 0, vetRGBA8, 8, 0}, {6, 0, vetShort2N, 12, 0}};
        m_Host.hFormat = d.CreateVertexFormat(3, aElements);
        // Row plus column over 4 decides the grey, which makes diagonal bands four texels wide:
        // row 0 changes at column 4, row 1 at column 3.
        uint32_t aChecker[64];
        for (int i = 0; i < 64; ++i)
            aChecker[i] = ((i / 8 + i % 8) / 4) % 2 ? 0xFFE0E0E0 : 0xFFA0A0A0;
        m_Host.hChecker = d.CreateTexture2D(8, 8, 1, 1, 3, 0, nullptr);
        d.UpdateImage(m_Host.hChecker, 0, 0, 0, 0, 8, 8, 32, aChecker);
    }

    // A 2 x 2 atlas of 32 x 32 cells: a ring of the cell's colour with a solid square in the
    // cell's first corner (u and v small), clear elsewhere; registered as though read.
    TextureId AddAtlas(RenderDevice& d)
    {
        // Cells in row order, picked by (y / 32) * 2 + x / 32. Frame (1, 0) is entry 1, the green
        // one the decal test looks for.
        static const uint32_t s_aCells[4] = {0xFF3030, 0x30E040, 0x3060FF, 0xFFE030};
        std::vector<uint32_t> a(64 * 64);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x)
            {
                const float u = (float(x % 32) + 0.5f) / 32.0f, v = (float(y % 32) + 0.5f) / 32.0f;
                const float r = std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
                // The square sits in one corner, so a decal that is mirrored or turned shows in
                // the picture, which the ring alone would hide.
                const bool bOn = (r > 0.3f && r < 0.45f) || (u < 0.25f && v < 0.25f);
                // Clear texels keep the cell's colour under alpha 0, so filtering at the ring's
                // edge mixes in no foreign colour.
                a[size_t(y * 64 + x)] = (bOn ? 0xFF000000u : 0u) | s_aCells[(y / 32) * 2 + x / 32];
            }
        // Stored in the fixture before the early return below, so TearDown destroys the texture in
        // either case.
        m_hAtlasTexture = d.CreateTexture2D(64, 64, 1, 1, 3, 0, nullptr);
        d.UpdateImage(m_hAtlasTexture, 0, 0, 0, 0, 64, 64, 256, a.data());
        const TextureId id = g_pTextureManager->RegisterTexture(szAtlas, tlmDirect);
        if (id == -1)
            return -1;
        TextureEntry& e = g_pTextureManager->GetTable().GetTextureInfo(id);
        e.fileName = StrID(szAtlas); // as though the file were there
        // The entry is made to look resolved and valid by hand, with the device texture in it, so
        // that lookups give this texture without reading a file.
        e.uFlags = uint8_t((e.uFlags & ~tefInvalid) | tefResolved);
        e.uMode = tlmDirect;
        e.hDevice = m_hAtlasTexture;
        e.uWidth = e.uHeight = 64;
        // Asks the manager as a user would. Any other handle means the entry wasn't accepted, and
        // -1 stops SetUp.
        return g_pTextureManager->GetTextureHandleOrError(id) == m_hAtlasTexture ? id : -1;
    }

    // The system's geometry for the camera, its operations queued in a deferred queue and the
    // frame lit through the driver; the scene colour, top row first.
    std::vector<uint8_t> Render(ParRenderObj* pSystem, int32_t nMsaa = 0)
    {
        RenderDevice& d = *m_GL.pDevice;
        // Made anew on each call, because the sample mode differs between calls. It must be the
        // mode given in frame.nMsaaMode below.
        CreateGBufferTargets(m_hScene, nMsaa);
        std::unique_ptr<RenderQueue, void (*)(RenderQueue*)> pQueue(RenderQueue::Create(), &RenderQueue::Destroy);
        pQueue->SetViewKind(0);
        pQueue->SetDeferred(1);
        // Null draws the scene without decals, the reference that the test compares with.
        if (pSystem)
        {
            pSystem->m_mView = m_Camera.m_mView;
            EXPECT_TRUE(pSystem->BuildGeometry());
            auto staging = std::make_unique<StagingOps>();
            for (int64_t i = 0; i < pSystem->m_nOps; ++i)
                if (auto* op = static_cast<ParRenderObj::ParRenderOp*>(pSystem->GetOp(i)); op->m_anFirstQuad[0] != -1)
                    pQueue->AddOp(*staging, 5.0f, op, 0, 1.0f);
            // Operations wait in the staging list until they are flushed, so the pass count below
            // means something only after this.
            pQueue->FlushStagingOpsLocked(*staging);
            EXPECT_EQ(pQueue->GetPass3Count(), 1) << "the decal pass";
        }
        // Runs without a system too, so that the frame is closed and the decal flags reflect what
        // this picture holds.
        UploadParticleVertices();

        Matrix4x4 aMatrices[8];
        for (Matrix4x4& m : aMatrices)
            MatrixIdentity(&m);
        aMatrices[0] = m_Camera.m_mView;
        aMatrices[2] = m_Camera.m_mProj;
        uint8_t aBlock[544] = {};
        WriteViewConstants(aMatrices, 0, aBlock);
        const int32_t hView = d.CreateConstantBuffer(sizeof aBlock, 4);
        d.UploadConstantBuffer(hView, sizeof aBlock, aBlock);
        d.SetConstantBuffers(1, m_hSunFrame, ssVertex | ssPixel);
        d.SetConstantBuffers(2, hView, ssVertex | ssPixel);

        TDeferredFrame frame;
        // A plain pointer: the queue has to live until RenderDeferredLighting returns, which
        // pQueue sees to.
        frame.pQueue = pQueue.get();
        frame.box = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight));
        frame.nViewKindFlags = 0x10;
        frame.uClearColor = 0xFF304050;
        frame.fNear = m_Camera.m_fNearZ;
        frame.fFar = m_Camera.m_fFarZ;
        frame.mProjection = m_Camera.m_mProj;
        frame.hSceneColor = m_hScene;
        frame.phSceneDepth = &m_hDepth;
        frame.nMsaaMode = nMsaa;
        frame.pHost = &m_Host;
        // What the last frame's shading left: the decal pass must not draw with it.
        g_EffectInputs = TEffectInputs();
        RenderDeferredLighting(frame);
        std::vector<uint8_t> a(size_t(nWidth) * nHeight * 4);
        d.ReadImage(m_hScene, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, a.data());
        // Unbound first, since the view block is destroyed on the next line.
        d.SetConstantBuffers(2, -1, ssVertex | ssPixel);
        d.DestroyResource(hView);
        return a;
    }

    GroundHost m_Host;
    int32_t m_hSunFrame = -1, m_hScene = -1, m_hDepth = -1, m_hAtlasTexture = -1;
    TextureId m_nAtlas = -1;
};

} // namespace

TEST_F(ParticleDecalGolden, DecalProjectsOntoTheGroundAndTheBlockTop)
{
    // A grey ground, and a block whose top stands inside the decal's prism.
    m_Host.aBlocks = {{{4.0f, 4.0f, 0.1f}, {0.0f, 0.0f, -0.1f}, {0.7f, 0.7f, 0.7f, 1}},
                      {{0.35f, 0.35f, 0.3f}, {0.75f, 0.1f, 0.3f}, {0.8f, 0.6f, 0.45f, 1}}};
    const std::vector<uint8_t> plain = Render(nullptr);

    // One decal 2.4 m wide facing up, its top face 0.9 m above the ground and 1 m deep: the
    // atlas's green cell (frame 1, 0) lands on the ground and the block's top, not its sides.
    auto r = Live("parts_per_sec = 100000, max_live_count = 1, lifetime_min = 50000, lifetime_max = 50000,"
                  "size_min = 2400, size_max = 2400, alpha = { from = 255, to = 255 }, emit_fade = { from = 0, to = 30000 },"
                  "geometry_building = 'Decal', decal_depth = 1, position = point(0, 0, 90), frames = point(2, 2),"
                  "texture = '" + std::string(szAtlas) + "'",
                  "{ class = 'FaceDirection', bins = {'A'}, direction = point(0, 0, 100) }");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->LiveCount(), 1);
    Particle& q = r->m_aParticles[0];
    // White, so that the atlas's own green arrives without a tint.
    const float aWhite[4] = {1, 1, 1, 1};
    std::memcpy(q.m_vColor, aWhite, sizeof aWhite);
    // Set by hand, so the test doesn't depend on which cell the particle was given.
    q.m_nFrameX = 1;
    q.m_nFrameY = 0;
    auto* op = static_cast<ParRenderObj::ParRenderOp*>(r->GetOp(1));
    ASSERT_TRUE(op->IsDeferredDecal());
    EXPECT_EQ(op->m_uOpFlags & 0x30000000u, 0x30000000u) << "the deferred decal pass";
    EXPECT_EQ(op->m_nDiffuse, m_nAtlas);
    // The billboard operation of the same system lacks the bit, so the decal pass gets operation 1
    // alone.
    EXPECT_FALSE(static_cast<ParRenderObj::ParRenderOp*>(r->GetOp(0))->m_uOpFlags & 0x20000000u);

    // A forward queue has no place for it.
    {
        std::unique_ptr<RenderQueue, void (*)(RenderQueue*)> pForward(RenderQueue::Create(), &RenderQueue::Destroy);
        pForward->SetViewKind(0);
        auto staging = std::make_unique<StagingOps>();
        r->m_mView = m_Camera.m_mView;
        // Built first, so that the operation has quads: its refusal is then due to the kind of
        // queue and not to an empty range.
        ASSERT_TRUE(r->BuildGeometry());
        pForward->AddOp(*staging, 5.0f, op, 0, 1.0f);
        EXPECT_EQ(staging->nCount, 0);
        EXPECT_EQ(op->m_apEffects[eiForward], nullptr);
        // Closes this build, so that Render below starts its own.
        UploadParticleVertices();
    }

    const std::vector<uint8_t> a = Render(r.get());
    EXPECT_TRUE(g_bParticleDecals);
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("particle_decal", nWidth, nHeight, a.data()));
    // The decal only recolours what it lies on: greener there, the rest as without it.
    int64_t nGreener = 0, nChanged = 0;
    for (size_t i = 0; i < a.size(); i += 4)
    {
        // Change against the scene without the decal: green by itself, red and blue together.
        // Stored as signed values, as either can go down.
        const int32_t g = a[i + 1] - plain[i + 1], rb = (a[i] + a[i + 2]) - (plain[i] + plain[i + 2]);
        nChanged += std::abs(g) + std::abs(rb) > 6 ? 1 : 0;
        // The cell has much green and little red and blue, so under the decal green rises while
        // the other two fall. A general brightening wouldn't count.
        nGreener += g > 10 && rb < 0 ? 1 : 0;
    }
    EXPECT_GT(nGreener, 150);
    // A quarter of the picture is 4800 pixels; more would mean that the decal spilled past its
    // prism.
    EXPECT_LT(nChanged, int64_t(nWidth) * nHeight / 4);

    // Four samples a pixel: the decal reads the resolved depth and lands where it did.
    ASSERT_TRUE(m_GL.pDevice->IsMultisampleModeSupported(3));
    const std::vector<uint8_t> b = Render(r.get(), 3);
    int64_t nOff = 0;
    for (size_t i = 0; i < a.size(); i += 4)
    {
        // The worst of the three colour channels, so a shift in one can't be averaged away by the
        // others.
        int32_t nWorst = 0;
        for (size_t c = 0; c < 3; ++c)
            nWorst = std::max(nWorst, std::abs(int32_t(a[i + c]) - int32_t(b[i + c])));
        nOff += nWorst > 24 ? 1 : 0;
    }
    // Smoothed edges may differ, so up to a fifth of the decal's green pixels are let through; a
    // decal that landed elsewhere would change far more.
    EXPECT_LT(nOff, nGreener / 5) << nOff << " pixels differ with multisampling";
}
