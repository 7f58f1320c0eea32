// The render-object base: the transform per frame parity after a move, the mirrored bit of a
// parent and child, the level-of-detail band, the catenary parameters and the operations'
// state words.
#include "Vell/scene/reRenderObj.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Kesh/objects/objFlags.h"
#include "Kesh/session/sesRenderer.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/session/sesRealm.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/core/reEngine.h"
#include "Vell/script/reRendererBridge.h"
#include "entities/entTestUtil.h"
#include "renderFakes.h"
#include "scopedEngine.h"

using namespace Vell;
using namespace render_fakes;

namespace {

class ObjectRenderObj final : public RenderObj
{
public:
    explicit ObjectRenderObj(Kesh::GameObject* o) : RenderObj(o) {}
    void Submit(RenderQueue&, StagingOps&, uint32_t, float) override {}
};

// A bare object record: scale 100 %, nothing else set.
struct BareObject : Kesh::GameObject
{
    BareObject() : Kesh::GameObject{}
    {
        m_nScale = 100;
        m_nCachedGroundZ = Tamb::nInvalidZ;
    }
};

} // namespace

TEST(RenderObj, AMoveRecomputesThisParityNowTheOtherNextFrameThenNothing)
{
    BareObject o;
    ObjectRenderObj r(&o);
    EXPECT_TRUE(std::isnan(r.m_aTransforms[0].m_vPos.x));
    EXPECT_TRUE(o.m_uGameFlags & Kesh::gofDirtyPlacement) << "creation asks for a first placement";

    struct Step
    {
        int32_t nParity;
        int32_t nX;      // the object's x now
        bool bMoved;     // the game thread marked a move
        float fExpect0;  // x of the transform of parity 0 after the update (NaN: untouched)
        float fExpect1;
    } steps[] = {
        {0, 500, true, 5.0f, NAN},   // the build parity at once
        {1, 700, false, 5.0f, 7.0f}, // the other one a frame later, without a new mark
        {0, 900, false, 5.0f, 7.0f}, // then nothing until the next move
        {1, 900, true, 5.0f, 9.0f},
        {0, 900, false, 9.0f, 9.0f},
    };
    for (const Step& s : steps)
    {
        g_nBuildParity = s.nParity;
        o.m_nPos[0] = s.nX;
        if (s.bMoved)
            o.m_uGameFlags |= Kesh::gofDirtyPlacement;
        EXPECT_FALSE(r.Update(0, 2));
        EXPECT_FALSE(o.m_uGameFlags & Kesh::gofDirtyPlacement) << "Update clears the mark";
        for (int p = 0; p < 2; ++p)
        {
            const float fWant = p ? s.fExpect1 : s.fExpect0;
            if (std::isnan(fWant))
                EXPECT_TRUE(std::isnan(r.m_aTransforms[p].m_vPos.x)) << "step at x " << s.nX;
            else
                EXPECT_FLOAT_EQ(r.m_aTransforms[p].m_vPos.x, fWant) << "parity " << p << ", step at x " << s.nX;
        }
    }
    g_nBuildParity = 0;
}

TEST(RenderObj, MirroringNegatesTheMiddleRowAndScalesFollowThePercent)
{
    BareObject o;
    o.m_nScale = 250;
    o.m_uGameFlags = Kesh::gofMirrored;
    ObjectRenderObj r(&o);
    g_nBuildParity = 0;
    r.Update(0, 2);
    EXPECT_FLOAT_EQ(r.m_aTransforms[0].m_fScale, 2.5f);
    EXPECT_FLOAT_EQ(r.m_aTransforms[0].m_aRot[1][1], -1.0f);
    EXPECT_TRUE(r.m_uRenderFlags & rfMirrored);
}

TEST(RenderObj, LODBandEdgesAndDivisorsThatAreNotPositive)
{
    struct Case
    {
        float fRadius, fDistance;
        int32_t nScale, nModifier;
        int16_t nLow, nHigh;
        bool bOutside;
    } cases[] = {
        // e = 100 * r / k, d = 10000 * dist / (k * m); outside when e + d < low or high < d - e.
        {1.0f, 10.0f, 100, 100, 10, 20, false}, // e 1, d 10: inside
        {1.0f, 8.0f, 100, 100, 10, 20, true},   // e + d = 9 < 10
        {1.0f, 9.0f, 100, 100, 10, 20, false},  // 10 is not below 10
        {1.0f, 21.0f, 100, 100, 10, 20, false}, // d - e = 20 is not above 20
        {1.0f, 22.0f, 100, 100, 10, 20, true},
        {1.0f, 22.0f, 100, 0, 10, 20, false},  // a modifier of 0 never switches
        {1.0f, 22.0f, 100, -5, 10, 20, false}, // nor a negative one
        {1.0f, 22.0f, 0, 100, 10, 20, false},  // scale 0
        {1.0f, 44.0f, 200, 100, 10, 20, true}, // twice the scale, twice the distance
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenderObj::IsOutsideLODBand(c.fRadius, c.fDistance, c.nScale, c.nModifier, c.nLow, c.nHigh),
                  c.bOutside)
            << c.fDistance << " m, scale " << c.nScale << ", modifier " << c.nModifier;
}

TEST(RenderObj, CatenaryParametersStayFiniteAndStraightWithoutSpanOrTension)
{
    float p1[3] = {1, 1, 1};
    RenderObj::ComputeCatenary(4, 1, 250, 600.0f, p1);
    // The parabola through both ends: height at x = 40 (the far end) is H = 2.5.
    const float A = p1[0];
    const float B = p1[1] - 2.0f * A * 10.0f;
    EXPECT_NEAR((A * 40.0f + B) * 40.0f, 2.5f, 1e-3f);
    EXPECT_FLOAT_EQ(p1[2], (A * 10.0f + B) * 10.0f);
    for (auto [nSpans, fTension] : {std::pair{0, 600.0f}, std::pair{4, 0.0f}})
    {
        float q[3] = {1, 1, 1};
        RenderObj::ComputeCatenary(nSpans, 1, 250, fTension, q);
        EXPECT_EQ(q[0], 0.0f);
        EXPECT_EQ(q[1], 0.0f);
        EXPECT_EQ(q[2], 0.0f);
    }
}

TEST(RenderObj, StateWordsFollowMaterialFlagsAndShadowBias)
{
    FakeMaterial opaque, blended, depthWrite;
    opaque.nKind = 2;
    blended.nBlend = 1;
    depthWrite.uFlags = 8;
    const ShadowBiasEntry aBias[] = {{0.1f, 0.2f, 0}, {0.3f, 0.4f, 1}};
    SetShadowBiasTable(aBias, 2);
    FakeOp ops[4];
    ops[0].m_pMaterial = &opaque;
    ops[1].m_pMaterial = &blended;
    ops[2].m_pMaterial = &depthWrite;
    ops[3].m_pMaterial = nullptr;
    FakeRenderObj r;
    r.SetOps(ops, 4, sizeof(FakeOp));
    EXPECT_EQ(ops[2].m_pOwner, &r);

    r.m_uRenderFlags = rfMirrored | rfNoDepthTest;
    r.UpdateOpStateWords(1); // bias entry 1: cull mode 1
    EXPECT_EQ(ops[0].m_uMainState, (1u << 5) | 0x700000 | 0xC0000 | 0x800000 | (2u << 7));
    // Mirrored, and mirrored once more by the shadow pass's kept rows: cull 1 stays front.
    EXPECT_EQ(ops[0].m_uShadowState, (1u << 5) | 0x700000 | 2u);
    EXPECT_EQ(ops[1].m_uMainState & (0x4000 | 0x800000), 0x4000u);
    EXPECT_EQ(ops[2].m_uMainState & 0x1000, 0x1000u);
    EXPECT_EQ(ops[2].m_uShadowState & 0x1000, 0x1000u);
    EXPECT_EQ(ops[3].m_uMainState & 0x60, 0x60u) << "no material: default cull";
    EXPECT_EQ(ops[3].m_uMainState & 0x800000, 0x800000u);

    r.m_uRenderFlags = rfUnderConstruction;
    r.UpdateOpStateWords(0); // cull mode 0: none in shadows
    EXPECT_EQ(ops[0].m_uMainState & 0x60, 0x60u);
    EXPECT_EQ(ops[0].m_uShadowState & 0x60, 0x60u);
    SetShadowBiasTable(nullptr, 0);
}

TEST(RenderObj, MaterialFlagsComeFromTheMaterialAndItsSubMaterials)
{
    struct Composite final : FakeMaterial
    {
        int32_t GetSubMaterialCount() const override { return 2; }
        const IMaterial* GetSubMaterial(int32_t i) const override { return i ? &b : &a; }
        FakeMaterial a, b;
    } m;
    m.nKind = 3;
    m.a.nKind = 1;
    m.b.nKind = 2;
    FakeRenderObj r;
    r.m_uRenderFlags = rfKind2Material | 0x10;
    r.SetMaterialFlags(&m);
    EXPECT_EQ(r.m_uRenderFlags, uint32_t(0x10 | rfCatenary | rfKind1Material | rfKind2Material));
    r.SetMaterialFlags(nullptr);
    EXPECT_EQ(r.m_uRenderFlags, uint32_t(0x10 | rfCatenary | rfKind1Material | rfKind2Material));
}

TEST(RenderObj, DestructionClearsTheObjectsSlotOnlyWhenItStillPointsHere)
{
    BareObject o;
    const int32_t nLive = RenderObj::s_nLive.load();
    {
        ObjectRenderObj r(&o);
        o.m_pRenderObject.store(&r);
        EXPECT_EQ(RenderObj::s_nLive.load(), nLive + 1);
    }
    EXPECT_EQ(o.m_pRenderObject.load(), nullptr);
    int other = 0;
    {
        ObjectRenderObj r(&o);
        o.m_pRenderObject.store(&other);
    }
    EXPECT_EQ(o.m_pRenderObject.load(), &other);
    EXPECT_EQ(RenderObj::s_nLive.load(), nLive);
}

namespace {

// One terrain slope everywhere and a walkable height; counts the normal samples.
class GroundServices final : public Kesh::IObjectServices
{
public:
    GroundServices()
    {
        Kesh::SetObjectServices(this);
        Kesh::ObjectWorld& w = Kesh::GetObjectWorld();
        m_Saved = w;
        w.nTerrainWidth = w.nTerrainHeight = 100000;
    }
    ~GroundServices() override
    {
        Kesh::SetObjectServices(nullptr);
        Kesh::GetObjectWorld() = m_Saved;
    }
    bool GetTerrainNormal(const Tamb::Point&, float* n) override
    {
        ++nSamples;
        n[0] = 0.6f, n[1] = 0.0f, n[2] = 0.8f;
        return true;
    }
    int32_t GetWalkableZ(const Tamb::Point&) override { return 1234; }

    int32_t nSamples = 0;

private:
    Kesh::ObjectWorld m_Saved;
};

void ExpectRow(const Transform& t, int r, const Vec3& v, const char* szCase, float fEps = 1e-5f)
{
    EXPECT_NEAR(t.m_aRot[r][0], v.x, fEps) << szCase << ", row " << r;
    EXPECT_NEAR(t.m_aRot[r][1], v.y, fEps) << szCase << ", row " << r;
    EXPECT_NEAR(t.m_aRot[r][2], v.z, fEps) << szCase << ", row " << r;
}

} // namespace

TEST(RenderObj, OrientModesFollowTheGroundAndKeepTheAxesWhenThereIsNothingToFollow)
{
    GroundServices ground;
    // The slope (0.6, 0, 0.8) turns the object about y: z up the normal, x down the slope.
    const Vec3 slopeX{0.8f, 0.0f, -0.6f}, slopeY{0.0f, 1.0f, 0.0f}, slopeZ{0.6f, 0.0f, 0.8f};
    const Vec3 keptX{1.0f, 0.0f, 0.0f}, keptY{0.0f, 1.0f, 0.0f}, keptZ{0.0f, 0.0f, 1.0f};
    struct Case
    {
        const char* szMode;
        int32_t nRadius; // class radius, world units
        int32_t nSamples;
        bool bSloped;    // else the identity rows stay
    } cases[] = {
        {"terrain", 0, 1, true},
        {"terrain_large", 150, 1, true}, // under one sample step: the own position, not nothing
        {"terrain_large", 199, 1, true},
        {"terrain_large", 400, 4, true}, // 2 x 2 points
        {"terrain_large", 650, 9, true}, // 3 x 3 points
        // Wider than the 100000-unit map: bounded by the map (502 rows of 200 units), not 10^7 rows.
        {"terrain_large", INT32_MAX, 502 * 502, true},
        {"velocity", 0, 0, false},       // standing still keeps the axes
        {"no_such_mode", 0, 0, false},
    };
    for (const Case& c : cases)
    {
        Kesh::ClassInfo info;
        info.m_OrientMode = StrID(c.szMode);
        info.m_nRadius = c.nRadius;
        BareObject o;
        o.m_pClass = &info;
        o.m_nPos[0] = 5000, o.m_nPos[1] = 7000;
        o.m_uGameFlags = Kesh::gofSpecialOrientMode;
        ObjectRenderObj r(&o);
        ground.nSamples = 0;
        g_nBuildParity = 0;
        r.Update(0, 2);
        const Transform& t = r.m_aTransforms[0];
        EXPECT_EQ(ground.nSamples, c.nSamples) << c.szMode << " radius " << c.nRadius;
        // A float sum of a quarter million normals drifts in the third digit.
        const float fEps = c.nSamples > 1000 ? 2e-3f : 1e-5f;
        ExpectRow(t, 0, c.bSloped ? slopeX : keptX, c.szMode, fEps);
        ExpectRow(t, 1, c.bSloped ? slopeY : keptY, c.szMode, fEps);
        ExpectRow(t, 2, c.bSloped ? slopeZ : keptZ, c.szMode, fEps);
        EXPECT_FLOAT_EQ(t.m_vPos.x, 50.0f) << c.szMode << ": the position stays";
    }
}

TEST(RenderObj, OnGroundObjectsStandOnTheWalkableHeightOnlyInARealm)
{
    GroundServices ground;
    for (const bool bRealm : {true, false})
    {
        Kesh::GetObjectWorld().bRealm = bRealm;
        BareObject o;
        o.m_nPos[2] = 900;
        o.m_uGameFlags = Kesh::gofOnGround;
        ObjectRenderObj r(&o);
        g_nBuildParity = 1;
        r.Update(0, 2);
        EXPECT_FLOAT_EQ(r.m_aTransforms[1].m_vPos.z, bRealm ? 12.34f : 0.0f) << "realm " << bRealm;
    }
    g_nBuildParity = 0;
}

TEST(RenderObj, TheEnginesOwnerLinkFollowsTheObjectToItsNewRecord)
{
    Kesh::IRenderer* pBefore = Kesh::GetRenderer();
    InstallRenderer();
    BareObject a, b;
    {
        ObjectRenderObj r(&a);
        Kesh::GetRenderer()->SetRenderObjectOwner(&r, &b);
        EXPECT_EQ(r.m_pObject.load(), &b);
        Kesh::GetRenderer()->SetRenderObjectOwner(&r, nullptr);
        EXPECT_EQ(r.m_pObject.load(), nullptr);
        EXPECT_FALSE(r.Update(0, 0)) << "a dropped render object changes nothing";
    }
    Kesh::SetRenderer(pBefore);
}

namespace {

float Det3(const Transform& t)
{
    const float(*m)[3] = t.m_aRot;
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

} // namespace

TEST(RenderObj, AChildIsMirroredWhenExactlyOneOfItAndItsParentIs)
{
    g_nBuildParity = 0;
    for (const bool bParent : {false, true})
        for (const bool bChild : {false, true})
        {
            ComponentObject parent(0), child(Kesh::cfComponentAttach);
            parent.o.m_nPos[0] = 1000;
            parent.o.m_uGameFlags = Kesh::gofDirtyPlacement | (bParent ? Kesh::gofMirrored : 0);
            child.attach->m_pParent = &parent.o;
            child.attach->m_nSpot = -1;
            child.o.m_uGameFlags = Kesh::gofDirtyPlacement | (bChild ? Kesh::gofMirrored : 0);
            ObjectRenderObj rp(&parent.o), rc(&child.o);
            parent.o.m_pRenderObject.store(&rp);
            rp.Update(0, 2);
            rc.Update(0, 2);
            const bool bWant = bParent != bChild;
            EXPECT_EQ((rc.m_uRenderFlags & rfMirrored) != 0, bWant) << "parent " << bParent << ", child " << bChild;
            // The drawn axes turn inside out exactly when the bit says so.
            EXPECT_NEAR(Det3(rc.m_aTransforms[0]), bWant ? -1.0f : 1.0f, 1e-5f)
                << "parent " << bParent << ", child " << bChild;
            EXPECT_FLOAT_EQ(rc.m_aTransforms[0].m_vPos.x, 10.0f) << "the child sits on its parent's spot";
            parent.o.m_pRenderObject.store(nullptr);
        }
}

TEST(RenderObj, ChainWordsWrittenByTheGameGiveTheCatenaryOfThatSpanAndPiece)
{
    struct Case
    {
        int32_t nHeight, nSpans, nPiece;
    } cases[] = {{250, 4, 1}, {-250, 4, 3}, {-32768, 255, 2}, {120, 1, 6}};
    g_nBuildParity = 0;
    for (const Case& c : cases)
    {
        ComponentObject obj(Kesh::cfComponentCustomData);
        obj.o.SetChainParams(c.nHeight, c.nSpans, c.nPiece);
        ObjectRenderObj r(&obj.o);
        r.m_uRenderFlags |= rfCatenary;
        r.Update(0, 2);
        float want[3];
        RenderObj::ComputeCatenary(c.nSpans, c.nPiece, c.nHeight, 600.0f, want);
        float swapped[3];
        RenderObj::ComputeCatenary(c.nPiece, c.nSpans, c.nHeight, 600.0f, swapped);
        ASSERT_TRUE(want[0] != swapped[0] || want[2] != swapped[2]) << "the case must tell span count from piece index";
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(r.m_aParams[1][k], want[k]) << "h " << c.nHeight << ", n " << c.nSpans << ", k " << k;
        EXPECT_FLOAT_EQ(r.m_aTransforms[0].m_vPos.z, want[2]) << "the piece hangs at the curve's height";
    }
}

TEST(RenderObj, FrameAnimatedTexturesStepThroughTheFirstMaterialsSheet)
{
    FakeMaterial m;
    m.nColumns = 4;
    m.nRows = 2;
    m.nAnimTime = 1000;
    struct Case
    {
        const char* szCase;
        uint32_t uWord; // phase (low 16 bits), speed per mille (bits 16-25), order (bits 26-29)
        int32_t nTime;
        bool bFlag;
        bool bMaterial;
        float want[4];
    } cases[] = {
        // 8 cells over 1000 ms at speed 1: 125 ms each, row by row.
        {"third cell", 1000u << 16, 300, true, true, {0.5f, 0.0f, 0.25f, 0.5f}},
        {"sixth cell, second row", 1000u << 16, 700, true, true, {0.25f, 0.5f, 0.25f, 0.5f}},
        {"the next cycle repeats", 1000u << 16, 1300, true, true, {0.5f, 0.0f, 0.25f, 0.5f}},
        {"half speed: 250 ms a cell", 500u << 16, 700, true, true, {0.5f, 0.0f, 0.25f, 0.5f}},
        {"half a cycle of phase", 1000u << 16 | 0x8000, 300, true, true, {0.5f, 0.5f, 0.25f, 0.5f}},
        {"no flag, no step", 1000u << 16, 300, false, true, {0, 0, 0, 0}},
        {"no material, no step", 1000u << 16, 300, true, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        ComponentObject obj(Kesh::cfComponentCustomData);
        obj.custom->m_Words[Kesh::nFrameAnimSlot] = c.uWord;
        obj.o.m_uGameFlags = c.bFlag ? Kesh::gofFrameAnimatedTexture : 0;
        FakeOp op;
        op.m_pMaterial = c.bMaterial ? &m : nullptr;
        ObjectRenderObj r(&obj.o);
        r.SetOps(&op, 1, sizeof op);
        r.Update(c.nTime, 2);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(r.m_aAnimatedTexture[k], c.want[k], 1e-6f) << c.szCase << ", component " << k;
        r.SetOps(nullptr, 0, 0);
    }
}

TEST(RenderObj, DissolveRunsOnTheRenderersRealTimeAndEndsOnce)
{
    render_fakes::ScopedEngine engine;
    ComponentObject obj(Kesh::cfComponentEx);
    obj.ex->m_nDissolveStart = 1000;
    obj.ex->m_nDissolveDuration = 1000;
    obj.ex->m_nDissolveFrom = 0;
    obj.ex->m_nDissolveTo = 100;
    obj.o.m_uGameFlags = Kesh::gofDissolve;
    ObjectRenderObj r(&obj.o);
    struct Step
    {
        uint32_t uTime; // real time of parity 1, ms
        float fDissolve;
        bool bDissolving, bAtZero, bFlag;
        uint32_t uFlagsOut; // from update flags 0
    } steps[] = {
        {500, 0.0f, true, true, true, 4},     // starts: the state words are redone
        {1500, 0.5f, true, false, true, 0},   // half way
        {1999, 0.999f, true, false, true, 0}, // almost
        {2000, 1.0f, false, false, false, 4}, // done: the flag goes, the words are redone
        {2500, 1.0f, false, false, false, 0}, // nothing more
    };
    for (const Step& s : steps)
    {
        g_pEngine->m_aTimes[3] = s.uTime;
        g_pEngine->m_aTimes[2] = 0; // parity 0's clock is not read
        EXPECT_EQ(r.UpdateDissolveState(1, 0), s.uFlagsOut) << s.uTime;
        EXPECT_NEAR(r.m_fDissolve, s.fDissolve, 0.011f) << s.uTime;
        EXPECT_EQ((r.m_uRenderFlags & rfDissolving) != 0, s.bDissolving) << s.uTime;
        EXPECT_EQ((r.m_uRenderFlags & rfDissolvedToZero) != 0, s.bAtZero) << s.uTime;
        EXPECT_EQ((obj.o.m_uGameFlags & Kesh::gofDissolve) != 0, s.bFlag) << s.uTime;
    }
    // Without the extension component nothing changes.
    ComponentObject bare(0);
    bare.o.m_uGameFlags = Kesh::gofDissolve;
    ObjectRenderObj b(&bare.o);
    EXPECT_EQ(b.UpdateDissolveState(1, 2), 2u);
    EXPECT_EQ(b.m_uRenderFlags & (rfDissolving | rfDissolvedToZero), 0u);
}

// The dissolve step's edge cases, each from incoming update flags 0x1 | 0x2 (which always come
// back) at the real time 5000 of parity 1.
TEST(RenderObj, DissolveStateEdgeCases)
{
    render_fakes::ScopedEngine engine;
    enum Object
    {
        None,
        Bare,
        WithEx
    };
    struct Case
    {
        const char* szCase;
        Object object;
        bool bFlagIn, bRunningIn;
        int32_t nStart, nDuration, nFrom, nTo;
        uint32_t uMaskOut;
        float fDissolve; // -1: not written (the sentinel stays)
        bool bRunningOut, bZeroOut, bFlagOut;
    } cases[] = {
        {"no game object", None, false, true, 0, 0, 0, 0, 3, -1, true, false, false},
        {"no Ex component, running", Bare, true, true, 0, 0, 0, 0, 3, -1, true, false, true},
        {"neither flag", WithEx, false, false, 0, 1000, 0, 100, 3, -1, false, false, false},
        {"flag while running: no new start", WithEx, true, true, 4000, 2000, 0, 100, 3, 0.5f, true, false, true},
        {"100 % before the end", WithEx, true, true, 5000, 1000, 100, 0, 3, 1.0f, true, false, true},
        {"100 % at the end time", WithEx, true, true, 4000, 1000, 0, 100, 7, 1.0f, false, false, false},
        {"0 % keeps running", WithEx, true, true, 4000, 500, 0, 0, 3, 0.0f, true, true, true},
        {"above 100 ends like 100", WithEx, true, true, 3000, 1000, 100, 150, 7, 1.5f, false, false, false},
        {"starts and ends in one call", WithEx, true, false, 1000, 1000, 0, 100, 7, 1.0f, false, false, false},
    };
    for (const Case& c : cases)
    {
        ComponentObject obj(c.object == WithEx ? Kesh::cfComponentEx : 0);
        if (obj.ex)
        {
            obj.ex->m_nDissolveStart = c.nStart;
            obj.ex->m_nDissolveDuration = c.nDuration;
            obj.ex->m_nDissolveFrom = c.nFrom;
            obj.ex->m_nDissolveTo = c.nTo;
        }
        obj.o.m_uGameFlags = c.bFlagIn ? Kesh::gofDissolve : 0;
        ObjectRenderObj r(c.object == None ? nullptr : &obj.o);
        r.m_fDissolve = 0.25f;
        if (c.bRunningIn)
            r.m_uRenderFlags |= rfDissolving;
        g_pEngine->m_aTimes[3] = 5000;
        g_pEngine->m_aTimes[2] = 0;
        EXPECT_EQ(r.UpdateDissolveState(1, 3), c.uMaskOut) << c.szCase;
        EXPECT_NEAR(r.m_fDissolve, c.fDissolve < 0 ? 0.25f : c.fDissolve, 1e-6f) << c.szCase;
        EXPECT_EQ((r.m_uRenderFlags & rfDissolving) != 0, c.bRunningOut) << c.szCase;
        EXPECT_EQ((r.m_uRenderFlags & rfDissolvedToZero) != 0, c.bZeroOut) << c.szCase;
        EXPECT_EQ((obj.o.m_uGameFlags & Kesh::gofDissolve) != 0, c.bFlagOut) << c.szCase;
    }
}

// A start near the top of the clock plus its duration passes INT32_MAX: the end is not taken
// as long past.
TEST(RenderObj, DissolveEndDoesNotWrap)
{
    render_fakes::ScopedEngine engine;
    ComponentObject obj(Kesh::cfComponentEx);
    obj.ex->m_nDissolveStart = INT32_MAX - 100;
    obj.ex->m_nDissolveDuration = 1000;
    obj.ex->m_nDissolveFrom = 100;
    obj.ex->m_nDissolveTo = 100;
    obj.o.m_uGameFlags = Kesh::gofDissolve;
    ObjectRenderObj r(&obj.o);
    g_pEngine->m_aTimes[3] = uint32_t(INT32_MAX - 50);
    r.UpdateDissolveState(1, 0);
    EXPECT_NE(r.m_uRenderFlags & rfDissolving, 0u);
    EXPECT_NE(obj.o.m_uGameFlags & Kesh::gofDissolve, 0u);
}

namespace {

// A render object whose mesh has one bone, "hand", with a matrix the case sets (or none).
class BonedRenderObj final : public RenderObj
{
public:
    explicit BonedRenderObj(Kesh::GameObject* o) : RenderObj(o) {}
    void Submit(RenderQueue&, StagingOps&, uint32_t, float) override {}
    int32_t FindBone(const char* szName) override { return std::strcmp(szName, "hand") == 0 ? 3 : -1; }
    const Matrix4x4* GetBoneMatrix(int32_t nBone) override { return nBone == 3 && bHasMatrix ? &bone : nullptr; }
    Matrix4x4 bone;
    bool bHasMatrix = true;
};

} // namespace

TEST(RenderObj, SpotAnswersGoThroughTheSpotsBone)
{
    Kesh::EnsureSpotPools();
    std::unique_ptr<Kesh::Entity> e(enttest::MakeEntity("BonedSpots", {"idle"}));
    const int32_t nHand = enttest::AddSpot(e.get(), "Hand", "hand");
    const int32_t nFoot = enttest::AddSpot(e.get(), "Foot", "foot"); // a bone the mesh lacks
    const int32_t nPlain = enttest::AddSpot(e.get(), "Plain");
    for (int32_t i : {nHand, nFoot, nPlain})
        enttest::SetSpot(e.get(), i, Tamb::Point(100, 0, 0)); // one metre along x
    BareObject o;
    o.m_pEntity = e.get();
    o.m_nPos[0] = 1000;
    o.m_nPos[1] = 2000;
    BonedRenderObj r(&o);
    g_nBuildParity = 0;
    r.Update(0, 2);
    // The bone turns a quarter about z, doubles the size and lifts by 2 m.
    MatrixIdentity(&r.bone);
    r.bone.m[0][0] = 0.0f, r.bone.m[0][1] = 2.0f;
    r.bone.m[1][0] = -2.0f, r.bone.m[1][1] = 0.0f;
    r.bone.m[2][2] = 2.0f;
    r.bone.m[3][2] = 2.0f;

    struct Case
    {
        const char* szCase;
        int32_t nSpot;
        bool bHasMatrix;
        Tamb::Point pos, scale;
    } cases[] = {
        // (1, 0, 0) turned onto y, doubled, lifted: (0, 2, 2) beside the object at (10, 20, 0).
        {"through the bone", nHand, true, Tamb::Point(1000, 2200, 200), Tamb::Point(200, 200, 200)},
        {"a bone the mesh lacks: the object's own place", nFoot, true, Tamb::Point(1000, 2000, 0),
         Tamb::Point(100, 100, 100)},
        {"a bone without a matrix: the object's own place", nHand, false, Tamb::Point(1000, 2000, 0),
         Tamb::Point(100, 100, 100)},
        {"no bone: the spot itself", nPlain, true, Tamb::Point(1100, 2000, 0), Tamb::Point(100, 100, 100)},
    };
    for (const Case& c : cases)
    {
        r.bHasMatrix = c.bHasMatrix;
        Tamb::Point pos, scale;
        ASSERT_TRUE(r.GetSpotVisualPos(c.nSpot, pos, &o)) << c.szCase;
        EXPECT_NEAR(pos.x, c.pos.x, 1) << c.szCase;
        EXPECT_NEAR(pos.y, c.pos.y, 1) << c.szCase;
        EXPECT_NEAR(pos.z, c.pos.z, 1) << c.szCase;
        if (c.bHasMatrix && c.nSpot != nFoot)
        {
            ASSERT_TRUE(r.GetSpotVisualScale(c.nSpot, scale, &o)) << c.szCase;
            EXPECT_EQ(scale, c.scale) << c.szCase;
        }
    }
    // The turn alone (an unscaled bone): a quarter about z.
    r.bHasMatrix = true;
    r.bone.m[0][1] = 1.0f, r.bone.m[1][0] = -1.0f, r.bone.m[2][2] = 1.0f;
    Tamb::Point axis;
    int32_t nAngle = -1;
    ASSERT_TRUE(r.GetSpotVisualAxisAngle(nHand, axis, nAngle));
    EXPECT_EQ(axis, Tamb::Point(0, 0, 70));
    EXPECT_NEAR(nAngle, 5400, 1);
    ASSERT_TRUE(r.GetSpotVisualAxisAngle(nPlain, axis, nAngle));
    EXPECT_EQ(nAngle, 0) << "a spot without a bone keeps the object's orientation";
    o.m_pEntity = nullptr;
    Tamb::Point none;
    EXPECT_FALSE(r.GetSpotVisualPos(nHand, none, &o)) << "no entity, no spot";
    g_nBuildParity = 0;
}

TEST(RenderObj, TheFrameSheetOfAnObjectComesFromItsFirstMaterialAndItsClock)
{
    Kesh::IRenderer* pBefore = Kesh::GetRenderer();
    InstallRenderer();
    render_fakes::ScopedEngine engine;
    g_pEngine->m_aTimes[0] = 1000, g_pEngine->m_aTimes[1] = 1016; // game clock per parity
    g_pEngine->m_aTimes[2] = 5000, g_pEngine->m_aTimes[3] = 5016; // real clock per parity
    FakeMaterial m;
    m.nColumns = 4, m.nRows = 3, m.nAnimTime = 1200;
    struct Case
    {
        const char* szCase;
        bool bRenderObj, bMaterial, bRealTime;
        int32_t nParity;
        bool bAnswer;
        float fTime;
    } cases[] = {
        {"game clock", true, true, false, 0, true, 1000.0f},
        {"game clock, other parity", true, true, false, 1, true, 1016.0f},
        {"real-time object", true, true, true, 1, true, 5016.0f},
        {"no material", true, false, false, 0, false, 0.0f},
        {"no render object", false, true, false, 0, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        BareObject o;
        o.m_uGameFlags = c.bRealTime ? Kesh::gofRealTimeAnim : 0;
        FakeOp op;
        ObjectRenderObj r(&o);
        r.SetOps(&op, 1, sizeof op);
        op.m_pMaterial = c.bMaterial ? &m : nullptr;
        if (c.bRenderObj)
            o.m_pRenderObject.store(&r);
        g_nRenderParity = c.nParity;
        float fCycle = -1.0f, fTime = -1.0f;
        int32_t nFrames = -1;
        EXPECT_EQ(Kesh::GetRenderer()->GetFrameAnimationSheet(&o, fCycle, nFrames, fTime), c.bAnswer) << c.szCase;
        if (c.bAnswer)
        {
            EXPECT_EQ(fCycle, 1200.0f) << c.szCase;
            EXPECT_EQ(nFrames, 12) << c.szCase;
            EXPECT_EQ(fTime, c.fTime) << c.szCase;
        }
        o.m_pRenderObject.store(nullptr);
        r.SetOps(nullptr, 0, 0);
    }
    g_nRenderParity = 0;
    Kesh::SetRenderer(pBefore);
}

namespace {

class LODRenderObj final : public RenderObj
{
public:
    explicit LODRenderObj(Kesh::GameObject* o) : RenderObj(o) {}
    void Submit(RenderQueue&, StagingOps&, uint32_t, float) override {}
    int32_t GetLODIndex() override { return 2; }
};

// One material with a sub-material; every other name is unknown.
class OneMaterialManager final : public IMaterialManager
{
public:
    OneMaterialManager()
    {
        std::fill(std::begin(m_Sub.m_aTextures), std::end(m_Sub.m_aTextures), -1);
        std::fill(std::begin(m_Main.m_aTextures), std::end(m_Main.m_aTextures), -1);
        m_Main.m_aTextures[0] = 7, m_Main.m_aTextures[3] = 9;
        m_Sub.m_aTextures[1] = 7, m_Sub.m_aTextures[2] = 11;
        m_Main.m_nSubMaterials = 1;
        m_Main.m_pSubMaterials = &m_Sub;
    }
    ~OneMaterialManager() override { m_Main.m_pSubMaterials = nullptr; }
    int32_t LoadBinaryLibraries(IShaderCache*) override { return 0; }
    Material* GetMaterial(const char* szName) override { return std::string(szName) == "Crate" ? &m_Main : nullptr; }
    Tamb::ErrorText SaveBinaryLibrary() override { return nullptr; }
    void ForgetMaterial(const char*) override {}
    void LoadMaterial(const char*, const char*) override {}
    void AddMaterial(const char*, Material*) override {}

private:
    Material m_Main, m_Sub;
};

} // namespace

// What objects ask of their render objects reaches the renderer through the engine's object
// services: the level of detail in use, the frame mark the last frame build left on it, and the
// textures of a named material with its sub-materials.
TEST(RenderObj, ObjectsGetTheirLODFrameMarkAndTexturesFromTheRenderer)
{
    Kesh::IRenderer* pBefore = Kesh::GetRenderer();
    InstallRenderer();
    Kesh::InstallEngineRealmWorld();
    {
        render_fakes::ScopedEngine engine;
        BareObject o;
        EXPECT_EQ(o.GetCurrentLOD(), -1);
        EXPECT_EQ(o.GetFrameMark(), 0u);
        LODRenderObj r(&o);
        o.m_pRenderObject.store(&r);
        engine->m_nVisitStamp = 0x0C01; // the third cycle's second collection
        engine->UpdateRenderObject(&o);
        EXPECT_EQ(o.GetCurrentLOD(), 2);
        EXPECT_EQ(o.GetFrameMark(), 0x0C01u);
        o.m_pRenderObject.store(nullptr);

        std::vector<int32_t> ids;
        EXPECT_FALSE(Kesh::GetObjectServices().CollectMaterialTextures("Crate", ids)) << "no material manager";
        OneMaterialManager materials;
        engine->m_pMaterials = &materials;
        EXPECT_TRUE(Kesh::GetObjectServices().CollectMaterialTextures("Crate", ids));
        EXPECT_EQ(ids, (std::vector<int32_t>{7, -1, -1, 9, -1, -1, -1, -1, 7, 11, -1, -1, -1, -1}));
        ids.clear();
        EXPECT_FALSE(Kesh::GetObjectServices().CollectMaterialTextures("Barrel", ids));
        EXPECT_TRUE(ids.empty());
        engine->m_pMaterials = nullptr;
    }
    Kesh::SetObjectServices(nullptr);
    Kesh::SetRealmWorld(nullptr);
    Kesh::SetRenderer(pBefore);
}

TEST(RenderObj, ChainPieceRowsTiltAlongTheSpanAndHangAtThePiecesHeight)
{
    // Rows and translation worked out by hand from the sphere centre, the slope D = h / (n * 100)
    // and the stretch 1 / E = sqrt(D^2 + 100) / 10; both cases have |D| = 10, a 45 degree tilt.
    struct Case
    {
        Tamb::Point centre; // 1/100 m
        int32_t n, i, h, nAngle; // angle in arc minutes
        float rows[3][3];
        float pos[3]; // added to the start position (1, 2, 3)
    } cases[] = {
        // Rising span, no turn: x runs up the slope and is stretched to the hypotenuse.
        {Tamb::Point(0, 0, 0), 1, 0, 1000, 0,
         {{1, 0, 1}, {0, 1, 0}, {-0.70710678f, 0, 0.70710678f}},
         {1, 2, 3 + 5}},
        // Falling span turned a quarter about z around an off-centre sphere; second piece.
        {Tamb::Point(100, 0, 200), 2, 1, -2000, 90 * 60,
         {{0, 1, -1}, {-1, 0, 0}, {0, 0.70710678f, 0.70710678f}},
         {1 + 1, 2 - 2.41421356f, 3 - 13.41421356f}},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Kesh::Entity> e(enttest::MakeEntity("ChainPiece", {"idle"}));
        e->m_pStates[0].m_BSphereCentre = c.centre;
        BareObject o;
        o.m_pEntity = e.get();
        Transform t;
        t.m_vPos = Vec3{1, 2, 3};
        RenderObj::ComputeChainRows(&o, c.n, c.i, c.h, c.nAngle, t);
        for (int r = 0; r < 3; ++r)
        {
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(t.m_aRot[r][k], c.rows[r][k], 1e-5f) << "h " << c.h << ", row " << r << ", col " << k;
            EXPECT_NEAR((&t.m_vPos.x)[r], c.pos[r], 1e-4f) << "h " << c.h << ", axis " << r;
        }
    }
}
