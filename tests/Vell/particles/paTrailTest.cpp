// Trails: the shared buffers and their doubled index pattern, the ring of sections with its
// lengths and visibility, the set-up from numbered spots and the slots, sampling by time, and the
// material's texture.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/particles/paTrail.h"
#include "Tamb/fs/fsTestUtil.h"
#include "objects/objTestDoubles.h"
#include "objects/objTestWorld.h"

using namespace Vell;

namespace {

struct TrailVarScope
{
    Kesh::LuaInt& v;
    int32_t nOld;
    TrailVarScope(Kesh::LuaInt& var, int32_t n) : v(var), nOld(var.m_nValue) { v.Set(n); }
    ~TrailVarScope() { v.Set(nOld); }
};

class TrailTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pSaved = g_pRenderDevice;
        g_pRenderDevice = &m_Device;
        MarkRenderThread();
        g_nBuildParity = 0;
        g_nRenderParity = 0;
    }
    void TearDown() override
    {
        ReleaseTrailBuffers();
        ClearDeferredUpdates();
        g_pRenderDevice = m_pSaved;
    }
    void Init(int32_t nSlots, int32_t nLength)
    {
        ReleaseTrailBuffers();
        TrailVarScope t(Kesh::Vars::vell_MaxTrails, nSlots), l(Kesh::Vars::vell_MaxTrailLength, nLength);
        InitTrailBuffers();
    }
    std::vector<uint16_t> Indices(int32_t N)
    {
        const std::vector<uint8_t>* b = m_Device.GetBufferBytes(GetTrailBufferInfo().ahIndexBuffers[N]);
        std::vector<uint16_t> out;
        if (b)
        {
            out.resize(b->size() / 2);
            std::memcpy(out.data(), b->data(), out.size() * 2);
        }
        return out;
    }
    // The vertex at ring position k, spot i of a trail.
    TrailVertex Vertex(const TrailRenderObj& r, int32_t k, int32_t i)
    {
        ProcessDeferredUpdates();
        const TrailBufferInfo s = GetTrailBufferInfo();
        const std::vector<uint8_t>* b = m_Device.GetBufferBytes(s.hVertexBuffer);
        TrailVertex v{};
        const size_t at = (size_t(r.m_nSlot) * s.nRing * nMaxTrailSpots + size_t(k) * r.m_nSpots + i) * 16;
        if (b && at + 16 <= b->size())
            std::memcpy(&v, b->data() + at, 16);
        return v;
    }

    RecordingRenderDevice m_Device;
    RenderDevice* m_pSaved = nullptr;
};

// Two spots one metre apart across the path; the last spot at (x, 1, 0).
void Section(float x, float (*p)[3])
{
    p[0][0] = x, p[0][1] = 0, p[0][2] = 0;
    p[1][0] = x, p[1][1] = 1, p[1][2] = 0;
}

} // namespace

TEST_F(TrailTest, BuffersHoldTheDoubledRingAndTheLengthIsClamped)
{
    Init(3, 5000);
    TrailBufferInfo s = GetTrailBufferInfo();
    EXPECT_EQ(s.nRing, nMaxTrailRing) << "32 spots x 5000 would pass the 16-bit indices";
    EXPECT_EQ(s.nSlots, 3);
    ASSERT_GE(s.hVertexBuffer, 0);
    EXPECT_EQ(m_Device.GetBufferBytes(s.hVertexBuffer)->size(), size_t(3) * nMaxTrailRing * 32 * 16);
    const std::vector<uint16_t> a32 = Indices(32);
    ASSERT_EQ(a32.size(), size_t(2 * nMaxTrailRing - 2) * 31 * 6);
    uint16_t nMax = 0;
    for (uint16_t i : a32)
        nMax = std::max(nMax, i);
    EXPECT_EQ(nMax, 32 * nMaxTrailRing - 1) << "every vertex of the slot, none past it";

    Init(2, 4);
    s = GetTrailBufferInfo();
    EXPECT_EQ(s.nRing, 4);
    EXPECT_EQ(s.ahIndexBuffers[1], -1);
    // N = 3, L = 4: pair i joins ring positions i mod 4 and (i + 1) mod 4, spot j to j + 1.
    const std::vector<uint16_t> a = Indices(3);
    ASSERT_EQ(a.size(), size_t(6 * 2 * 6));
    const uint16_t first[12] = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(a[size_t(i)], first[i]) << i;
    // Pair 3 wraps from position 3 to position 0; pairs 4 and 5 repeat pairs 0 and 1.
    const uint16_t wrap[6] = {9, 10, 1, 9, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(a[size_t(3 * 12 + i)], wrap[i]) << i;
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(a[size_t(48 + i)], a[size_t(i)]) << i;

    // No slots: nothing is made and no trail can claim one.
    Init(0, 128);
    s = GetTrailBufferInfo();
    EXPECT_EQ(s.hVertexBuffer, -1);
    EXPECT_EQ(s.ahIndexBuffers[2], -1);
    TrailRenderObj r(nullptr);
    const int32_t spots[2] = {0, 1};
    EXPECT_FALSE(r.ClaimSlot(spots, 2));
}

TEST_F(TrailTest, TheRingDropsTheOldestAndTheLengthDecidesTheFade)
{
    Init(2, 8);
    TrailRenderObj r(nullptr);
    const int32_t spots[2] = {4, 7};
    ASSERT_TRUE(r.ClaimSlot(spots, 2));
    EXPECT_EQ(GetTrailBufferInfo().nTaken, 1);
    r.m_nRingLength = 3;
    r.m_fMinimumLength = 2.5f;
    float p[2][3];
    // The last spot moves 0, 1, 1 m: 2 m is under the minimum.
    for (float x : {0.0f, 1.0f, 2.0f})
    {
        Section(x, p);
        r.AppendSection(p);
    }
    r.PublishCounters();
    EXPECT_EQ(r.m_nSections, 3);
    EXPECT_FLOAT_EQ(r.m_fTotalLength, 2.0f);
    EXPECT_EQ(r.GetVisibleFade(), 0.0f) << "under the minimum length";
    // Full: each new section drops the oldest and its segment (0, then 1).
    Section(3.0f, p);
    r.AppendSection(p);
    EXPECT_EQ(r.m_nRingStart, 1);
    EXPECT_FLOAT_EQ(r.m_fTotalLength, 3.0f);
    Section(8.0f, p);
    r.AppendSection(p);
    EXPECT_EQ(r.m_nSections, 3);
    EXPECT_EQ(r.m_nRingStart, 2);
    EXPECT_FLOAT_EQ(r.m_fTotalLength, 1.0f + 1.0f + 5.0f);
    EXPECT_FLOAT_EQ(r.m_fPhase, 4.0f / 7.0f);
    EXPECT_FLOAT_EQ(r.m_fTextureScale, 7.0f * 0.8f / 2.0f);
    r.PublishCounters();
    EXPECT_EQ(r.GetVisibleFade(), 1.0f);

    DrawParams dp;
    r.GetDrawParams(dp);
    EXPECT_EQ(dp.hVertexBuffer, GetTrailBufferInfo().hVertexBuffer);
    EXPECT_EQ(dp.hIndexBuffer, GetTrailBufferInfo().ahIndexBuffers[2]);
    EXPECT_EQ(dp.nVertexOffset, r.m_nSlot * 16 * 8 * 32);
    EXPECT_EQ(dp.nVertexStride, 16);
    EXPECT_EQ(dp.nVertexCount, 2 * 8);
    EXPECT_EQ(dp.nFirstIndex, 2 * 6);
    EXPECT_EQ(dp.nIndexCount, 2 * 6);

    // The newest section sits at ring position 4 with u = phase x 2048 and v across the spots.
    TrailVertex v = Vertex(r, 4, 1);
    EXPECT_FLOAT_EQ(v.aPos[0], 8.0f);
    EXPECT_FLOAT_EQ(v.aPos[1], 1.0f);
    EXPECT_EQ(v.aTex[0], int16_t(4.0f / 7.0f * 2048.0f));
    EXPECT_EQ(v.aTex[1], 2048);
    EXPECT_EQ(Vertex(r, 4, 0).aTex[1], 0);
    // A rewrite replaces the newest section in place; counters and lengths stay.
    Section(9.0f, p);
    r.RewriteSection(p);
    EXPECT_FLOAT_EQ(Vertex(r, 4, 1).aPos[0], 9.0f);
    EXPECT_EQ(r.m_nSections, 3);
    EXPECT_FLOAT_EQ(r.m_fTotalLength, 7.0f);

    // Around the ring: the drawn range stays one contiguous run of the doubled pattern.
    for (int i = 0; i < 5; ++i)
    {
        Section(9.0f, p);
        r.AppendSection(p);
        r.PublishCounters();
        r.GetDrawParams(dp);
        EXPECT_EQ(dp.nFirstIndex, r.m_nRingStart * 6);
        EXPECT_LE(dp.nFirstIndex + dp.nIndexCount, (2 * 8 - 2) * 6);
    }
    EXPECT_FLOAT_EQ(r.m_fTotalLength, 0.0f) << "the last three sections did not move";
    EXPECT_EQ(r.GetVisibleFade(), 0.0f);
}

namespace {

// Entities with the spots of a case: names by index, every spot in every state.
class SpotEntities : public kesh_test::FakeEntities
{
public:
    int32_t FindSpotTypeId(const StrID& id) override
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (StrID(names[i].c_str()) == id)
                return Kesh::nSpotTypeBase + int32_t(i);
        return known.count(id.c_str()) ? Kesh::nSpotTypeBase + 100 : -1;
    }
    void GetSpotRange(const Kesh::Entity*, int32_t, int32_t nType, int32_t& nFirst, int32_t& nEnd) override
    {
        const int32_t i = nType - Kesh::nSpotTypeBase;
        nFirst = nEnd = -1;
        if (i >= 0 && i < int32_t(names.size()))
            nFirst = i, nEnd = i + 1;
    }
    StrID GetSpotName(const Kesh::Entity*, int32_t n) override
    {
        return n >= 0 && n < int32_t(names.size()) ? StrID(names[size_t(n)].c_str()) : StrID();
    }
    std::vector<std::string> names;
    std::set<std::string> known; // spot types no entity here has
};

class TrailSetupTest : public TrailTest
{
protected:
    TrailSetupTest()
    {
        m_World.AddClass("Walker", Kesh::cfComponentAttach);
        m_World.AddClass("TrailFx", Kesh::cfTrail | Kesh::cfComponentAttach | Kesh::cfComponentCustomData);
    }
    // A walker with the entity's spots and a trail attached to it.
    Kesh::GameObject* Trail(uint32_t uRing = 0, uint32_t uInterval = 10)
    {
        Kesh::GameObject* w = m_World.Place("Walker", Tamb::Point(1000, 1000, 0));
        Kesh::GameObject* t = m_World.Place("TrailFx", Tamb::Point(1000, 1000, 0));
        // Attached first: the attachment asks real entities about the spot.
        EXPECT_EQ(Kesh::GameObject::Attach(w, t, -1), nullptr);
        w->SetEntity(m_Entities.Add("Unit"));
        Kesh::CustomData* c = t->GetCustomData();
        c->m_Words[0] = uRing;
        c->m_Words[2] = uInterval;
        c->m_Words[4] = 0;
        c->m_uFlags |= 1;
        return t;
    }

    kesh_test::TestWorld m_World;
    SpotEntities m_Entities;
    kesh_test::RecordingServices m_Services;
};

} // namespace

TEST_F(TrailSetupTest, SetupFollowsTheNumberedSpotsAndOnlyClaimedSlotsGoBack)
{
    Init(1, 128);
    struct Case
    {
        const char* szCase;
        std::vector<std::string> spots;
        int32_t nSpots; // 0: the set-up fails
    } cases[] = {
        {"Trail1 and Trail2", {"Trail1", "Trail2"}, 2},
        {"the digits of the first spot are dropped", {"Blade7", "Blade1", "Blade2", "Blade3"}, 3},
        {"a type without spots here ends the run", {"Trail1", "Trail2"}, 2},
        {"one numbered spot", {"Trail1"}, 0},
        {"no number one", {"Trail2", "Trail3"}, 0},
    };
    m_Entities.known.insert("Trail3");
    for (const Case& c : cases)
    {
        m_Entities.names = c.spots;
        Kesh::GameObject* o = Trail();
        {
            TrailRenderObj r(o);
            r.ApplySettings(o);
            EXPECT_EQ(r.SetupTrail(o), c.nSpots > 0) << c.szCase;
            EXPECT_EQ(GetTrailBufferInfo().nTaken, c.nSpots > 0 ? 1 : 0) << c.szCase;
            if (c.nSpots > 0)
            {
                EXPECT_EQ(r.m_nSpots, c.nSpots) << c.szCase;
                EXPECT_EQ(r.m_anSpots[0], c.spots.size() == 4 ? 1 : 0) << c.szCase;
                // The one slot is taken: a second trail stays unset.
                TrailRenderObj other(o);
                EXPECT_FALSE(other.SetupTrail(o)) << c.szCase;
            }
        }
        // The trail (and the unset second one) went: the slot is free again, never below.
        EXPECT_EQ(GetTrailBufferInfo().nTaken, 0) << c.szCase;
    }
    // A trail never set up gives back nothing: a later trail still claims the slot once.
    m_Entities.names = {"Trail1", "Trail2"};
    Kesh::GameObject* o = Trail();
    {
        TrailRenderObj unset(o);
    }
    TrailRenderObj a(o), b(o);
    EXPECT_TRUE(a.SetupTrail(o));
    EXPECT_FALSE(b.SetupTrail(o));
}

TEST_F(TrailSetupTest, RingLengthsComeFromTheSettings)
{
    Init(1, 128);
    m_Entities.names = {"Trail1", "Trail2"};
    for (auto [uWord, nRing] : {std::pair<uint32_t, int32_t>{0, 2}, {1, 2}, {5, 5}, {500, 128}})
    {
        Kesh::GameObject* o = Trail(uWord);
        TrailRenderObj r(o);
        r.ApplySettings(o);
        EXPECT_EQ(r.m_nRingLength, nRing) << uWord;
        EXPECT_FALSE(o->GetCustomData()->m_uFlags & 1) << "the changed flag is cleared";
    }
}

TEST_F(TrailSetupTest, SamplesFollowTheIntervalAndOneTimeAddsNothing)
{
    Init(2, 16);
    m_Entities.names = {"Trail1", "Trail2"};
    Kesh::GameObject* o = Trail(8, 10);
    TrailRenderObj r(o);
    ASSERT_TRUE(r.SetupTrail(o));
    // The stand-in entities cannot answer the placement of the walker's attachment.
    o->GetParent()->m_pEntity = nullptr;
    EXPECT_FALSE(r.Update(0, 1));
    ASSERT_GE(r.m_nSlot, 0);
    EXPECT_EQ(r.m_nSections, 0);
    // 25 ms: samples at 10 and 20, and a provisional section at 25.
    r.Update(25, 0);
    EXPECT_EQ(r.m_nSections, 3);
    EXPECT_EQ(r.m_nSampleTime, 20);
    EXPECT_EQ(r.m_nProvisionalTime, 5);
    r.Update(25, 0);
    EXPECT_EQ(r.m_nSections, 3) << "a second update at the same time adds nothing";
    // 30 ms: the full sample replaces the provisional one.
    r.Update(30, 0);
    EXPECT_EQ(r.m_nSections, 3);
    EXPECT_EQ(r.m_nProvisionalTime, 0);
    r.Update(37, 0);
    EXPECT_EQ(r.m_nSections, 4);
    EXPECT_EQ(r.m_anParitySections[0], 4) << "the render thread's copy";
}

TEST_F(TrailSetupTest, TheMaterialGivesTheTextureAndHidesTheTrailUntilItIsRead)
{
    // The trail object's material names a description on disk: its base colour is the texture.
    fstest::TempDir dir;
    mkdir((dir / "Materials").c_str(), 0755);
    fstest::WriteFileText(dir / "Materials/Trail.mtl", "<Material><BaseColorMap Name=\"Misc/streaks.dds\"/></Material>");
    Tamb::FileSystemPtr fs;
    Tamb::CreateWinFS(fs, dir.Root().c_str());
    FS::SetRoot(fs);
    g_pTextureManager = new TextureManager(false);
    m_World.AddClass("TexturedTrail", Kesh::cfTrail | Kesh::cfComponentAttach | Kesh::cfComponentCustomData |
                                          Kesh::cfComponentEx);
    Kesh::GameObject* o = m_World.Place("TexturedTrail", Tamb::Point(1000, 1000, 0));
    TrailRenderObj r(o);
    r.PublishCounters();
    EXPECT_EQ(r.GetVisibleFade(), 1.0f) << "without a material the trail draws plain";

    struct Case
    {
        const char* szMaterial;
        const char* szTexture; // null: none
    } cases[] = {
        {"Materials/Trail.mtl", "Misc/streaks.dds"},
        {"Materials/Missing.mtl", nullptr},
        {"", nullptr},
        {"Materials/Trail.mtl", "Misc/streaks.dds"},
    };
    for (const Case& c : cases)
    {
        o->SetMaterialID(StrID(c.szMaterial));
        r.ApplyMaterial(o);
        if (!c.szTexture)
        {
            EXPECT_EQ(r.m_nTexture, -1) << c.szMaterial;
            EXPECT_EQ(r.GetVisibleFade(), 1.0f) << c.szMaterial;
            continue;
        }
        ASSERT_GE(r.m_nTexture, 0) << c.szMaterial;
        EXPECT_STREQ(g_pTextureManager->GetTextureName(r.m_nTexture), c.szTexture);
        EXPECT_EQ(g_pTextureManager->PollTextureRead(r.m_nTexture) == 3, false);
        EXPECT_EQ(r.GetVisibleFade(), 0.0f) << "a texture not read yet hides the trail";
    }
    DestroyTextureManager();
    FS::SetRoot(nullptr);
}
