// Particle geometry: the frame's budget and capacity, the per-object memory limit, billboard,
// oriented-quad, decal and ribbon vertices, outlines and frames, and the render operation's
// blend kinds and defines, and the ice factor.
#include "paTestUtil.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/effects/reTerrainTextures.h"
#include "Vell/particles/paGeometry.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/effects/reDeferredLighting.h"
#include "Tamb/math/mathGrid.h"

using namespace Vell;
using namespace Vell::Particles;
using particle_test::ParticleTest;

namespace {

// Sets an integer variable for one scope and puts the old value back in the destructor, so an
// ASSERT that returns early from a test still restores it. Nested scopes on one variable unwind in
// turn: the capacity loop goes back to 10000, then the outer scope to the value before the test.
struct VarScope
{
    Kesh::LuaInt& v;
    int32_t nOld;
    VarScope(Kesh::LuaInt& var, int32_t n) : v(var), nOld(var.m_nValue) { v.Set(n); }
    ~VarScope() { v.Set(nOld); }
};

// Starts a test with an empty frame, a fresh budget and an identity view. Particles are made by
// Live, built by Build and read back with Op and Vertices; a test edits particles or m_mView
// between those steps.
class GeometryTest : public ParticleTest
{
protected:
    void SetUp() override
    {
        ParticleTest::SetUp();
        InitParticleBuffers();
        UploadParticleVertices(); // zero counts
        // The update starts the frame's particle sum again, so a count left by an earlier test
        // can't thin out the particles of this one.
        UpdateParticleBudget();
        IdentityView();
    }
    void TearDown() override
    {
        ReleaseParticleBuffers();
        // Clears the sum once more, since the builds of this test added their particles to it.
        UpdateParticleBudget();
        ParticleTest::TearDown();
    }
    void IdentityView()
    {
        // Rows are m[row][column] with the translation in row 3, which is why tests move the
        // camera through m[3][2].
        std::memset(&m_mView, 0, sizeof m_mView);
        for (int i = 0; i < 4; ++i)
            m_mView.m[i][i] = 1.0f;
    }
    // A system of one emitter with n particles of size 1 at the origin after 100 ms.
    std::unique_ptr<ParRenderObj> Live(int32_t n, const std::string& sKeys = "")
    {
        // At 4000000 a second the first 100 ms could bear 400000 particles, so max_live_count
        // alone sets the number: Live(4000) has 4000. The 50 s lifetime outlasts the latest time a
        // test simulates to, 600 ms, so none dies on the way.
        Define("{ name = 's', simul_fps = 10, presim_time = 100, { class = 'ParticleEmitter', bins = {'A'}, parts_per_sec = 4000000,"
               "  max_live_count = " + std::to_string(n) + ", lifetime_min = 50000, lifetime_max = 50000,"
               "  emit_fade = { from = 0, to = 100000 }, size_min = 1000, size_max = 1000" +
               (sKeys.empty() ? "" : ", " + sKeys) + " } }");
        std::unique_ptr<ParRenderObj> r(particle_test::LiveSystem("s"));
        if (r)
        {
            // Times are absolute milliseconds: this starts the system at 0 and the next call takes
            // it to 100. Tests that step further go on from there with 200, 300 and so on.
            r->Simulate(0, 1);
            r->Simulate(100, 0);
        }
        return r;
    }
    bool Build(ParRenderObj& r)
    {
        // The view has to be on the object before the build, as facing and wall selection depend
        // on it. The result is false when the object stored nothing, as the memory limit and decal
        // tests expect.
        r.m_mView = m_mView;
        return r.BuildGeometry();
    }
    // Operation 0 holds billboards and ribbons, operation 1 the oriented quads and decals. The
    // cast is unchecked, so i must name an operation of the object.
    static ParRenderObj::ParRenderOp* Op(ParRenderObj& r, int i) { return static_cast<ParRenderObj::ParRenderOp*>(r.GetOp(i)); }
    // The vertices of operation i from the frame's array.
    static std::vector<ParticleVertex> Vertices(ParRenderObj& r, int i)
    {
        // Each operation keeps its range by parity, and this reads the half being built. The
        // result is a copy, so it can be compared after the next build has written to the frame's
        // array.
        const int p = g_nBuildParity.load() & 1;
        auto* op = Op(r, i);
        // A negative first quad marks an operation that stored nothing this frame; used as an
        // offset it would point before the array.
        if (op->m_anFirstQuad[p] < 0)
            return {};
        // Ranges are counted in quads of four vertices: first quad 3 with 2 quads gives vertices
        // 12 to 19.
        const ParticleVertex* v = GetFrameParticleVertices() + op->m_anFirstQuad[p] * 4;
        return std::vector<ParticleVertex>(v, v + op->m_anQuads[p] * 4);
    }
    Matrix4x4 m_mView;
};

} // namespace

TEST_F(GeometryTest, BudgetHidesAboutHalfAndCapacityIsClamped)
{
    VarScope target(Kesh::Vars::vell_TargetParticles, 9000), cap(Kesh::Vars::vell_MaxParticles, 10000);
    AddFrameParticleCount(18000);
    UpdateParticleBudget();
    // 4096 means that everything is kept, and the share shrinks with the excess: 4096 * 9000 /
    // 18000 = 2048, one half.
    EXPECT_EQ(GetParticleStoreInfo().nKeep, 2048);
    EXPECT_EQ(GetFrameParticleCount(), 0) << "the sum starts again";
    auto r = Live(4000);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->LiveCount(), 4000);
    Build(*r);
    int32_t nVisible = 0;
    // A slot counts as drawn when it is in a bin and still carries the visible flag after the
    // build. Half of 4000 is 2000; the bounds leave 300 either way because the choice is made
    // particle by particle.
    for (const Particle& p : r->m_aParticles)
        nVisible += (p.m_uBins && (p.m_uFlags & pfVisible)) ? 1 : 0;
    EXPECT_GT(nVisible, 1700);
    EXPECT_LT(nVisible, 2300);
    EXPECT_EQ(Op(*r, 0)->m_anQuads[g_nBuildParity.load() & 1], nVisible);
    // Hidden particles count too. Were the sum taken from the drawn ones, about 2000 here, the
    // budget would react to its own cut rather than to the load.
    EXPECT_EQ(GetFrameParticleCount(), 4000);
    UpdateParticleBudget();
    EXPECT_EQ(GetParticleStoreInfo().nKeep, 4096) << "4000 is under the target";

    // A capacity past the 16-bit quad indices is kept to them; 20000 draws what 16384 does.
    for (int32_t n : {20000, -5, 16384})
    {
        // The variable is read by InitParticleBuffers, so it must be set first. 16384 quads have
        // 65536 vertices, just what 16-bit indices can reach; 20000 comes down to 16384 and -5 up
        // to 0.
        VarScope max(Kesh::Vars::vell_MaxParticles, n);
        InitParticleBuffers();
        EXPECT_EQ(GetParticleStoreInfo().nCapacity, std::clamp(n, 0, 16384)) << n;
    }
}

TEST_F(GeometryTest, ObjectsOverTheMemoryLimitDrawNothingAndOthersDraw)
{
    // A quad takes 160 bytes, four vertices of 40, so a limit of 1000 lets 6 particles through and
    // refuses 7.
    VarScope limit(Kesh::Vars::vell_ParticlesStackVBMem, 1000);
    auto big = Live(10); // 1600 bytes
    ASSERT_TRUE(big);
    EXPECT_FALSE(Build(*big));
    EXPECT_EQ(Op(*big, 0)->m_anFirstQuad[g_nBuildParity.load() & 1], -1);
    auto small = Live(2); // 320 bytes
    ASSERT_TRUE(small);
    EXPECT_TRUE(Build(*small));
    EXPECT_EQ(Vertices(*small, 0).size(), 8u);
    // Two quads in use, those of the small object: the refused one took no room in the store.
    EXPECT_EQ(GetParticleStoreInfo().anUsed[0], 2);
}

TEST_F(GeometryTest, BillboardVerticesSizesFramesAndOutlines)
{
    // No "frames": one cell; the full quad's corners and offsets.
    auto r = Live(1);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->LiveCount(), 1);
    // Angles are stored as 4096 steps to a turn, so 90 degrees becomes 90 / 360 * 4096 = 1024.
    r->m_aParticles[0].m_fAngle = 90.0f;
    ASSERT_TRUE(Build(*r));
    std::vector<ParticleVertex> v = Vertices(*r, 0);
    ASSERT_EQ(v.size(), 4u);
    // Texture corners in vertex order, 32767 standing for 1. The offsets in aNm run the same way
    // in u and the opposite way in v, hence the swapped signs in the two checks.
    const int16_t aU[4][2] = {{0, 32767}, {32767, 32767}, {32767, 0}, {0, 0}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(v[i].aPos[0], 0);
        EXPECT_EQ(v[i].aPos[3], 1024) << "a quarter turn";
        EXPECT_EQ(v[i].aNm[0], r->m_aParticles[0].m_nAlphaTest);
        EXPECT_EQ(v[i].aTexA[0], aU[i][0]) << i;
        EXPECT_EQ(v[i].aTexA[1], aU[i][1]) << i;
        EXPECT_EQ(v[i].aNm[1], aU[i][0] ? 32767 : -32767) << "size S is the full normalised size";
        EXPECT_EQ(v[i].aNm[2], aU[i][1] ? -32767 : 32767);
        EXPECT_FLOAT_EQ(v[i].aColor[3], r->m_aParticles[0].m_vColor[3]);
    }
    // Vertex sizes are fractions of this largest size, so 32767 in a vertex means 1.0 here.
    EXPECT_FLOAT_EQ(Op(*r, 0)->m_afMaxParticleSize[g_nBuildParity.load() & 1], 1.0f);
    UploadParticleVertices();

    // Sizes past the box's largest size clamp.
    r->Simulate(200, 0);
    // Changed after the step, so the largest size is still 1. Unclamped, 5 * 32767 = 163835 would
    // not fit the 16-bit offset.
    r->m_aParticles[0].m_fSizeX = 5.0f;
    ASSERT_TRUE(Build(*r));
    v = Vertices(*r, 0);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[1].aNm[1], 32767);
    UploadParticleVertices();

    // Outlines: only with "vell.TrimParticles"; one of six points draws the full quad.
    EmitterSettings* s = r->m_aBehaviors[0]->GetEmitterSettings();
    // One outline starting at value 0, given as u, v pairs in the corner order of the full quad
    // but drawn in by a tenth on each side.
    s->m_aOutlineStarts = {0};
    s->m_aOutlinePoints = {0.1f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f};
    for (int trim : {0, 1})
    {
        VarScope t(Kesh::Vars::vell_TrimParticles, trim);
        r->Simulate(300 + trim * 100, 0);
        ASSERT_TRUE(Build(*r));
        v = Vertices(*r, 0);
        ASSERT_EQ(v.size(), 4u);
        // Trimmed, the first u is 0.1 * 32767 = 3276.7, cut to 3276; untrimmed it is the full
        // quad's 0.
        EXPECT_EQ(v[0].aTexA[0], trim ? int16_t(0.1f * 32767.0f) : 0) << trim;
        UploadParticleVertices();
    }
    s->m_aOutlinePoints = {0.1f, 0.9f, 0.5f, 1.0f, 0.9f, 0.9f, 0.9f, 0.1f, 0.5f, 0.0f, 0.1f, 0.1f};
    VarScope t(Kesh::Vars::vell_TrimParticles, 1);
    r->Simulate(600, 0);
    ASSERT_TRUE(Build(*r));
    v = Vertices(*r, 0);
    ASSERT_EQ(v.size(), 4u) << "six points make no quad";
    EXPECT_EQ(v[0].aTexA[0], 0);
    EXPECT_EQ(v[0].aTexA[1], 32767);
}

TEST_F(GeometryTest, OrientedQuadsAndDecals)
{
    auto r = Live(1, "geometry_building = 'Decal', decal_depth = 500");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->LiveCount(), 1);
    // Without a facing direction a decal particle is nobody's.
    EXPECT_FALSE(Build(*r));
    // Index 1 counts the decal store, index 0 the one for the other particles.
    EXPECT_EQ(GetParticleStoreInfo().anUsed[1], 0);
    // Facing up, seen from above: the top face only.
    r->Simulate(200, 0);
    Particle& p = r->m_aParticles[0];
    p.m_uFacing = pfcExplicitDir;
    p.m_vDir[0] = p.m_vDir[1] = 0.0f;
    p.m_vDir[2] = 1.0f;
    m_mView.m[3][2] = -10.0f; // the camera 10 above, looking down its z
    ASSERT_TRUE(Build(*r));
    auto* op = Op(*r, 1);
    ASSERT_TRUE(op->IsDecal());
    // Read once and used again for the second build below, so the test relies on the upload
    // between them leaving the build parity alone.
    const int par = g_nBuildParity.load() & 1;
    EXPECT_EQ(op->m_anQuads[par], 1);
    // Decals have their own vertex array, so Vertices can't serve here; the range is still counted
    // in quads of four.
    const DecalVertex* d = GetFrameDecalVertices() + op->m_anFirstQuad[par] * 4;
    EXPECT_EQ(d[0].base.aNm[3], 255) << "the packed normal's z byte";
    EXPECT_EQ(d[0].base.aTexA[0], (1 << 8) | 0) << "frames and frame";
    EXPECT_EQ(d[0].aTexC[0], 32767);
    UploadParticleVertices();
    // From the side (+x), the wall facing the camera comes too.
    r->Simulate(300, 0);
    r->m_aParticles[0].m_uFacing = pfcExplicitDir;
    r->m_aParticles[0].m_vDir[2] = 1.0f;
    IdentityView();
    m_mView.m[0][0] = 0, m_mView.m[2][0] = 1, m_mView.m[0][2] = -1, m_mView.m[2][2] = 0; // looking along -x
    m_mView.m[3][2] = -10.0f;
    ASSERT_TRUE(Build(*r));
    EXPECT_EQ(op->m_anQuads[par], 2);
}

TEST_F(GeometryTest, UploadedDecalsAskTheLightingForTheNormalCopy)
{
    RecordingRenderDevice device;
    RenderDevice* pSaved = g_pRenderDevice;
    // The store must be made again on the recording device, as SetUp made it on the saved one.
    g_pRenderDevice = &device;
    InitParticleBuffers();
    auto r = Live(1, "geometry_building = 'Decal', decal_depth = 500");
    ASSERT_TRUE(r);
    r->Simulate(200, 0);
    r->m_aParticles[0].m_uFacing = pfcExplicitDir;
    r->m_aParticles[0].m_vDir[2] = 1.0f;
    m_mView.m[3][2] = -10.0f;
    EXPECT_TRUE(Build(*r));
    UploadParticleVertices();
    EXPECT_TRUE(g_bParticlesNeedNormalCopy);
    EXPECT_TRUE(g_bParticleDecals);
    // An upload with nothing built since the last one: the flags follow the frame at hand and
    // don't stick.
    UploadParticleVertices();
    EXPECT_FALSE(g_bParticlesNeedNormalCopy) << "a frame without decals";
    EXPECT_FALSE(g_bParticleDecals);
    // The store goes while its own device is still current, because that device is a local. A new
    // store on the saved device is then ready for TearDown.
    ReleaseParticleStore();
    g_pRenderDevice = pSaved;
    InitParticleBuffers();
}

TEST_F(GeometryTest, RibbonPointsCloserThanATenthChangeNothing)
{
    auto r = Live(4, "geometry_building = 'Ribbon', size_min = 100, size_max = 100");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->LiveCount(), 4);
    m_mView.m[3][2] = -10.0f;
    auto place = [&](bool bFourth) {
        for (int i = 0; i < 4; ++i)
        {
            Particle& p = r->m_aParticles[size_t(i)];
            // The first three points lie at 0.5, 1.0 and 1.5, the fourth at 1.55, just 0.05 on.
            // Ages 0 to 3 keep the strip in that order.
            p.m_vPos[0] = i < 3 ? 0.5f * float(i + 1) : 1.55f;
            p.m_vPos[1] = p.m_vPos[2] = 0.0f;
            p.m_nAge = i;
            // The fourth particle stays alive in both rounds; only its visible flag differs.
            p.m_uFlags = uint8_t(bFourth || i < 3 ? p.m_uFlags | pfVisible : p.m_uFlags & ~pfVisible);
        }
    };
    std::vector<std::vector<ParticleVertex>> out;
    for (bool b : {false, true})
    {
        place(b);
        ASSERT_TRUE(Build(*r));
        out.push_back(Vertices(*r, 0));
        UploadParticleVertices();
    }
    // Two empty builds would compare equal and prove nothing.
    ASSERT_FALSE(out[0].empty());
    ASSERT_EQ(out[0].size(), out[1].size());
    EXPECT_EQ(std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(ParticleVertex)), 0);
}

TEST_F(GeometryTest, BlendKindsAndDefines)
{
    struct Case
    {
        const char* szKeys;
        int32_t nBlend;
        const char* szFaceDefines;
    } aCases[] = {
        {"shader = 'Add'", 2, "|FACE_NORMAL"},
        {"shader = 'Overlay'", 1, "|FACE_NORMAL"},
        {"geometry_building = 'Decal', softness = 50, mat_roughness = 30", 1, "|FACE_NORMAL|SOFT|SPECULAR|DECAL"},
        {"softness = 50, mat_roughness = 100", 1, "|FACE_NORMAL|SOFT"},
    };
    for (const Case& c : aCases)
    {
        auto r = Live(1, c.szKeys);
        ASSERT_TRUE(r) << c.szKeys;
        EXPECT_EQ(Op(*r, 0)->GetBlendKind(), c.nBlend) << c.szKeys;
        // No geometry is built in this test: blend kind and defines are settled once the system
        // exists. SPECULAR appears at roughness 30 and not at 100.
        EXPECT_STREQ(Op(*r, 1)->m_Defines.c_str(), c.szFaceDefines) << c.szKeys;
    }
    // Set before Live, since the system picks its defines as it is made.
    VarScope soft(Kesh::Vars::vell_SoftParticles, 0);
    auto r = Live(1, "softness = 50");
    ASSERT_TRUE(r);
    // c_str() may be null for an empty define list, and a std::string can't be made from null.
    EXPECT_EQ(Op(*r, 0)->m_Defines.c_str() ? std::string(Op(*r, 0)->m_Defines.c_str()) : "", "");
    EXPECT_FALSE(Op(*r, 0)->m_uFlags & 0x100);
}

TEST_F(GeometryTest, IceFactorFromTheHeatGrid)
{
    // A 16 m map of 16 cells, warm (255) but for a cold cell (3, 2) at 51 and a frozen (0, 0).
    Tamb::BitGrid<8> grid;
    grid.Resize(16, 16, 255);
    grid.Fill(255);
    // 51 of 255 is a heat of 0.2, which leaves 0.8 of ice; 0 gives 1 and 255 gives none.
    grid.Set(3, 2, 51);
    grid.Set(0, 0, 0);
    // The pointer, flag, offset and scale change together under the lock, so a reader that takes
    // it can't pair one grid with another's scale. A scale of 1 / 16 over 16 cells makes one metre
    // one cell.
    auto setGrid = [](Tamb::Grid* g) {
        std::lock_guard lock(g_HeatGridLock);
        g_pHeatGrid = g;
        g_bHeatGrid = g != nullptr;
        g_fHeatGridOffset = 0.0f;
        g_fHeatGridScale = 1.0f / 16.0f;
    };
    EXPECT_EQ(SampleIceFactor(3.0f, 2.0f, 1.0f), 0.0f) << "no heat grid, no ice";
    setGrid(&grid);
    // Cell coordinates round half away from zero: (2.6, 1.5) is cell (3, 2).
    EXPECT_NEAR(SampleIceFactor(2.6f, 1.5f, 1.0f), 0.8f, 1e-6f);
    EXPECT_NEAR(SampleIceFactor(2.6f, 1.5f, 0.5f), 0.4f, 1e-6f);
    EXPECT_NEAR(SampleIceFactor(2.4f, 1.5f, 1.0f), 0.0f, 1e-6f) << "cell (2, 2) is warm";
    EXPECT_EQ(SampleIceFactor(-40.0f, 1.0f, 1.0f), 0.0f) << "outside the grid reads its warm default";
    EXPECT_EQ(SampleIceFactor(std::nanf(""), 1.0f, 1.0f), 0.0f);

    // A world-space operation samples at its box centre, an object-space one at the object.
    auto world = Live(1, "world_space = true, mat_ice = 50");
    ASSERT_TRUE(world);
    world->m_aParticles[0].m_vPos[0] = 3.0f;
    world->m_aParticles[0].m_vPos[1] = 2.0f;
    world->Simulate(200, 0); // the step takes the space box round the moved particle
    m_mView.m[3][2] = -10.0f;
    ASSERT_TRUE(Build(*world));
    // The particle stands at (3, 2), the cell of 0.8, and mat_ice = 50 halves that to 0.4.
    EXPECT_NEAR(Op(*world, 0)->m_fIceFactor, 0.4f, 1e-6f);
    UploadParticleVertices();
    auto local = Live(1, "mat_ice = 100");
    ASSERT_TRUE(local);
    // Moved to show that it doesn't matter: in object space the factor comes from where the object
    // stands.
    local->m_aParticles[0].m_vPos[0] = 3.0f;
    ASSERT_TRUE(Build(*local));
    EXPECT_NEAR(Op(*local, 0)->m_fIceFactor, 1.0f, 1e-6f) << "the object at the origin stands in the frozen cell";
    UploadParticleVertices();
    // The global holds a plain pointer to the local grid, so it is cleared before the grid goes.
    // The build after it shows that the factor is worked out anew and not kept at 1.
    setGrid(nullptr);
    ASSERT_TRUE(Build(*local));
    EXPECT_EQ(Op(*local, 0)->m_fIceFactor, 0.0f);
}
