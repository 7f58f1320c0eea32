// The render queue on the recording device: where AddOp routes an operation for each view kind,
// the three bucket orders, instancing runs, and what DrawOps sends to the device.
#include "Vell/scene/reRenderQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRecordingDevice.h"
#include "renderFakes.h"

using namespace Vell;
using namespace render_fakes;

namespace {

// Fixture for the queue tests. An op built by Op goes through Add into a staging block and from
// there into the buckets, which the tests read back through Bucket. The recording device stands
// behind g_pRenderDevice and keeps a text trace of the calls made to it.
class RenderQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_pRenderDevice = &m_Device;
        MarkRenderThread();
        g_nBuildParity = 0;
        g_nRenderParity = 0;
        for (int i = 0; i < nEffectIndexes; ++i)
        {
            // The unique_ptr vectors own the effects while m_Material holds raw pointers to them.
            // Copies of m_Material share those pointers, so neither it nor a copy may be used
            // after the fixture is gone.
            m_aEffects.emplace_back(NewEffect(10 + i));
            m_aInstanced.emplace_back(NewEffect(20 + i));
            m_Material.apEffects[i] = m_aEffects.back().get();
            m_Material.apInstanced[i] = m_aInstanced.back().get();
        }
        m_pQueue = RenderQueue::Create();
        m_pQueue->SetViewKind(0);
        SetInstanceCap(nMaxInstances);
        // The variable is global and outlives the test, so its value is kept for TearDown. Zero
        // makes the forward passes the default; the deferred test turns it on again.
        m_nDeferredWas = Kesh::Vars::vell_RenderDeferred.m_nValue;
        Kesh::Vars::vell_RenderDeferred.m_nValue = 0;
    }
    void TearDown() override
    {
        Kesh::Vars::vell_RenderDeferred.m_nValue = m_nDeferredWas;
        // The queue goes while g_pRenderDevice still points at m_Device. The pointer is cleared
        // afterwards because m_Device dies with the fixture.
        RenderQueue::Destroy(m_pQueue);
        g_pRenderDevice = nullptr;
    }

    // An op of the material owned by m_Owner.
    FakeOp& Op(FakeMaterial* pMaterial = nullptr, uint32_t uRenderFlags = 0)
    {
        // Each op has its own allocation, so a reference returned earlier stays valid when m_aOps
        // grows. Tests hold several of these references at once.
        m_aOps.emplace_back(std::make_unique<FakeOp>());
        FakeOp& op = *m_aOps.back();
        op.m_pOwner = &m_Owner;
        op.SetMaterial(pMaterial ? pMaterial : &m_Material, uRenderFlags);
        return op;
    }
    // Reads parity 0 whatever g_nBuildParity says, which lets the parity test look at these
    // entries while the other parity is being built. The reference is to the live vector, not a
    // copy.
    std::vector<RenderQueueEntry>& Bucket(int32_t nPass) { return m_pQueue->GetBucket(nPass, 0).m_aEntries; }
    size_t Total()
    {
        size_t n = 0;
        for (int p = 0; p < 9; ++p)
            n += Bucket(p).size();
        return n;
    }
    void Add(FakeOp& op, float fDistance, uint32_t uFlags, float fFade = 1.0f)
    {
        // AddOp may leave the entry in m_Staging, where the buckets do not show it yet. The flush
        // right after makes each Add visible at once; tests that call AddOp directly have to flush
        // themselves.
        m_pQueue->AddOp(m_Staging, fDistance, &op, uFlags, fFade);
        m_pQueue->FlushStagingOpsLocked(m_Staging);
    }

    RecordingRenderDevice m_Device;
    std::vector<std::unique_ptr<ShaderEffect>> m_aEffects, m_aInstanced;
    FakeMaterial m_Material;
    FakeRenderObj m_Owner;
    std::vector<std::unique_ptr<FakeOp>> m_aOps;
    RenderQueue* m_pQueue = nullptr;
    StagingOps m_Staging;
    int32_t m_nDeferredWas = 1;
};

} // namespace

TEST_F(RenderQueueTest, AddOpRoutesByViewKindBlendFadeAndFlags)
{
    // The copies differ from m_Material in the blend value only, so a change of pass in the table
    // comes from the blend and not from the effects.
    FakeMaterial translucent = m_Material;
    translucent.nBlend = 1;
    FakeMaterial backFaced = m_Material;
    backFaced.nBlend = 5;
    m_Owner.m_aSphere[3] = 2.5f;

    // One op can make several entries. A pass is listed once for each entry it receives, so {6, 8,
    // 8} means one entry in pass 6 and two in pass 8.
    struct Case
    {
        const char* szWhat;
        FakeMaterial* pMaterial;
        int32_t nViewKind;
        // For blend 5, bit 0x20000000 adds an entry in pass 6 to the usual two in pass 8. With
        // 0x40000000 set as well, the pass 6 entry is the only one left.
        uint32_t uFlags;
        // A fade below 1 moves an opaque op from pass 7 to pass 8 in the main view. In a shadow
        // view with nShadowFromTransparent at 0 it drops the op altogether.
        float fFade;
        int32_t nShadowFromTransparent;
        std::vector<int32_t> aPasses; // entries per pass 0..8 in order of the pass
    } cases[] = {
        {"opaque main", &m_Material, 0, 0, 1.0f, 0, {7}},
        {"opaque shadow", &m_Material, 2, 0, 1.0f, 0, {7}},
        {"faded main", &m_Material, 0, 0, 0.5f, 0, {8}},
        {"dissolved main", &m_Material, 0, rfDissolvedToZero, 1.0f, 0, {}},
        {"dissolved shadow", &m_Material, 2, rfDissolvedToZero, 1.0f, 0, {7}},
        {"translucent shadow", &translucent, 2, 0, 1.0f, 0, {}},
        {"faded shadow", &m_Material, 2, 0, 0.5f, 0, {}},
        {"translucent shadow, allowed", &translucent, 2, 0, 1.0f, 1, {8}},
        {"translucent main", &translucent, 0, 0, 1.0f, 0, {8}},
        {"blend 5", &backFaced, 0, 0, 1.0f, 0, {8, 8}},
        {"blend 5, marked volume", &backFaced, 0, 0x20000000, 1.0f, 0, {6, 8, 8}},
        {"blend 5, mark only", &backFaced, 0, 0x60000000, 1.0f, 0, {6}},
        {"under construction", &m_Material, 0, rfUnderConstruction, 1.0f, 0, {7, 8}},
        {"under construction, shadow", &m_Material, 2, rfUnderConstruction, 1.0f, 0, {7}},
    };
    const int32_t nOld = Kesh::Vars::vell_ShadowFromTransparent.m_nValue;
    for (const Case& c : cases)
    {
        // Entries pile up across calls, so each case starts from emptied buckets. The m_nCount
        // check below also relies on the count returning to zero here.
        m_pQueue->Reset();
        m_pQueue->SetViewKind(c.nViewKind);
        Kesh::Vars::vell_ShadowFromTransparent.m_nValue = c.nShadowFromTransparent;
        FakeOp& op = Op(c.pMaterial);
        Add(op, 10.0f, c.uFlags, c.fFade);
        // The list is rebuilt by walking the passes upwards, so the expected lists must be in
        // ascending order. The order of entries inside a bucket plays no part.
        std::vector<int32_t> aPasses;
        for (int p = 0; p < 9; ++p)
            aPasses.insert(aPasses.end(), Bucket(p).size(), p);
        EXPECT_EQ(aPasses, c.aPasses) << c.szWhat;
        // The running count must agree with the number of entries in the buckets, including cases
        // where the op is dropped and both are zero.
        EXPECT_EQ(m_pQueue->m_nCount.load(), int64_t(c.aPasses.size())) << c.szWhat;
    }
    Kesh::Vars::vell_ShadowFromTransparent.m_nValue = nOld;

    // Shadow entries take the shadow effect; blend 5 puts back faces 2 x radius behind.
    m_pQueue->Reset();
    m_pQueue->SetViewKind(2);
    Add(Op(), 10.0f, 0);
    EXPECT_EQ(Bucket(7).at(0).pEffect, m_Material.apEffects[eiShadow]);
    m_pQueue->Reset();
    m_pQueue->SetViewKind(0);
    Add(Op(&backFaced), 10.0f, 0);
    // Entries stand in the order they were added until the bucket is run. Pass 8 sorts far to
    // near, so the back faces, having the larger distance, come first.
    m_pQueue->GetBucket(8, 0).Run();
    ASSERT_EQ(Bucket(8).size(), 2u);
    EXPECT_EQ(Bucket(8)[0].pEffect, m_Material.apEffects[eiBackFaces]) << "back faces first";
    EXPECT_EQ(Bucket(8)[0].nDistance - Bucket(8)[1].nDistance, 2 * 2000);
    EXPECT_EQ(Bucket(8)[1].pEffect, m_Material.apEffects[eiForward]);
}

TEST_F(RenderQueueTest, DeferredViewsUseTheGBufferPasses)
{
    Kesh::Vars::vell_RenderDeferred.m_nValue = 1;
    // Both switches are set: the global variable that SetUp cleared, and the queue's own deferred
    // state.
    m_pQueue->SetDeferred(1);
    FakeMaterial kind2 = m_Material;
    kind2.nKind = 2;
    FakeMaterial decal = m_Material;
    decal.uFlags |= 0x800;
    Add(Op(), 5.0f, 0);
    Add(Op(&kind2), 5.0f, 0);
    Add(Op(&decal), 5.0f, 0);
    Add(Op(&decal), 5.0f, 0x20); // white objects do not take pass 1
    Add(Op(), 5.0f, 0x800000);
    Add(Op(&kind2), 5.0f, 0x800000);
    // Six ops give six entries, 2 + 1 + 1 + 1 + 1 over passes 0 to 4. The counts alone do not tell
    // which op went to which pass.
    EXPECT_EQ(Bucket(0).size(), 2u);
    EXPECT_EQ(Bucket(1).size(), 1u);
    EXPECT_EQ(Bucket(2).size(), 1u);
    EXPECT_EQ(Bucket(3).size(), 1u);
    EXPECT_EQ(Bucket(4).size(), 1u);
    EXPECT_EQ(Bucket(0)[0].pEffect, m_Material.apEffects[eiDeferred]);
}

TEST_F(RenderQueueTest, StagingFlushesItselfAtCapacityAndOtherParityKeepsItsEntries)
{
    FakeOp& op = Op();
    // With N as the capacity, the first N calls fill the block. Call N + 1 finds it full, flushes
    // the N entries and puts its own straight into the bucket, giving N + 1. The last four calls
    // stay in staging until the explicit flush brings the total to N + 5.
    for (int i = 0; i < nStagingCapacity + 5; ++i)
        m_pQueue->AddOp(m_Staging, float(i), &op, 0, 1.0f);
    EXPECT_EQ(Bucket(7).size(), size_t(nStagingCapacity + 1)) << "flushed once, the overflowing entry direct";
    EXPECT_EQ(m_Staging.nCount, 4);
    m_pQueue->FlushStagingOpsLocked(m_Staging);
    EXPECT_EQ(Bucket(7).size(), size_t(nStagingCapacity + 5));

    // Reset empties the buckets of the current build parity only, so entries of the other parity
    // can still be drawn while a new frame is built.
    g_nBuildParity = 1;
    m_pQueue->Reset();
    EXPECT_EQ(Bucket(7).size(), size_t(nStagingCapacity + 5)) << "parity 0 survives a build of parity 1";
    g_nBuildParity = 0;
    m_pQueue->Reset();
    EXPECT_TRUE(Bucket(7).empty());
}

TEST_F(RenderQueueTest, BucketsSortByTheirPassRules)
{
    FakeOp& a = Op();
    FakeOp& b = Op();
    // The entries are written straight into the bucket instead of going through AddOp, so that key
    // and distance can be chosen freely.
    auto entry = [](IRenderOp* op, uint64_t uKey, int32_t nDistance) {
        RenderQueueEntry e;
        e.pOp = op;
        e.uSortKey = uKey;
        e.nDistance = nDistance;
        return e;
    };
    // Pass 8: key, then far to near.
    RenderQueue::TROPBucket& b8 = m_pQueue->GetBucket(8, 0);
    // All three keys are 0, so distance alone decides and 5, 9, 7 becomes 9, 7, 5.
    b8.m_aEntries = {entry(&a, 0, 5), entry(&a, 0, 9), entry(&b, 0, 7)};
    b8.Sort();
    EXPECT_EQ(b8.m_aEntries[0].nDistance, 9);
    EXPECT_EQ(b8.m_aEntries[1].nDistance, 7);
    EXPECT_EQ(b8.m_aEntries[2].nDistance, 5);

    // Pass 3: key, then the owner's height.
    FakeRenderObj low, high;
    // Element 2 of the sphere is the height that pass 3 compares.
    low.m_aSphere[2] = 1.0f;
    high.m_aSphere[2] = 8.0f;
    FakeOp& c = Op();
    c.m_pOwner = &high;
    FakeOp& d = Op();
    d.m_pOwner = &low;
    RenderQueue::TROPBucket& b3 = m_pQueue->GetBucket(3, 0);
    // Key 1 comes first although its owner is the high one. The two entries with key 2 then go by
    // height, d at 1 before c at 8.
    b3.m_aEntries = {entry(&c, 2, 0), entry(&c, 1, 0), entry(&d, 2, 0)};
    b3.Sort();
    EXPECT_EQ(b3.m_aEntries[0].uSortKey, 1u);
    EXPECT_EQ(b3.m_aEntries[1].pOp, &d);
    EXPECT_EQ(b3.m_aEntries[2].pOp, &c);

    // Other passes: near to far, then equal keys gathered where their nearest member was,
    // level by level from the top 16 bits.
    const uint64_t K1 = 0x0001000000000000ull, K2 = 0x0002000000000000ull;
    RenderQueue::TROPBucket& b7 = m_pQueue->GetBucket(7, 0);
    // By distance the keys run K1|7, K2|5, K1|3, K2|5, K1|7, K2|6. K1 owns the nearest entry, so
    // its group 10, 30, 50 leads; inside it key 7 holds the nearest, which gives 10, 50, 30. The
    // K2 group 20, 40, 60 follows, with key 5 ahead of key 6.
    b7.m_aEntries = {entry(&a, K2 | 5, 40), entry(&a, K1 | 7, 10), entry(&a, K2 | 5, 20),
                     entry(&a, K1 | 3, 30), entry(&a, K1 | 7, 50), entry(&a, K2 | 6, 60)};
    b7.Sort();
    std::vector<int32_t> aOrder;
    for (const RenderQueueEntry& e : b7.m_aEntries)
        aOrder.push_back(e.nDistance);
    EXPECT_EQ(aOrder, (std::vector<int32_t>{10, 50, 30, 20, 40, 60}));
}

namespace {

// The regrouping done literally: a stable sort by distance, then, from the first entry, the
// entries whose key part equals its part moved in front (both sides keeping their order), that
// group regrouped at the next 16 bits, and the rest from its own first entry.
void PartitionLevels(std::vector<RenderQueueEntry>& a, size_t nFirst, size_t nEnd, int nLevel)
{
    // The range is half open. The first entry always matches its own part, so nFirst advances on
    // every turn and the loop ends. Stopping at level 4 keeps the shift below from going negative,
    // since levels 0 to 3 already use all 64 bits.
    while (nEnd - nFirst > 1 && nLevel < 4)
    {
        // Level 0 shifts by 48 and reads the top 16 bits; level 3 shifts by 0 and reads the
        // lowest.
        auto part = [nLevel](const RenderQueueEntry& e) { return (e.uSortKey >> (48 - 16 * nLevel)) & 0xFFFF; };
        const uint64_t uPart = part(a[nFirst]);
        const auto mid = std::stable_partition(a.begin() + std::ptrdiff_t(nFirst), a.begin() + std::ptrdiff_t(nEnd),
                                               [&](const RenderQueueEntry& e) { return part(e) == uPart; });
        const size_t nMid = size_t(mid - a.begin());
        PartitionLevels(a, nFirst, nMid, nLevel + 1);
        // The recursion handles the group just gathered. The remaining entries stay at this level
        // and are grouped again by their own first entry.
        nFirst = nMid;
    }
}

} // namespace

TEST_F(RenderQueueTest, RegroupingMatchesTheLevelByLevelPartition)
{
    // A fixed seed gives the same entries on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (const size_t n : {2u, 9u, 300u, 5000u, 40000u})
        for (const uint32_t uValues : {2u, 5u, 300u})
        {
            // Few values per 16-bit part, so keys share prefixes at every level; distances tie.
            std::vector<RenderQueueEntry> a(n);
            for (size_t i = 0; i < n; ++i)
            {
                // Four draws are shifted in, one for each 16-bit part. The largest draw is 299, so
                // a part never spills into the next one.
                for (int l = 0; l < 4; ++l)
                    a[i].uSortKey = (a[i].uSortKey << 16) | (rng() % uValues);
                // About n / 3 distinct distances make ties common, and scaling every fifth entry
                // stretches the range. The largest value, 13333 * 100000 for 40000 entries, still
                // fits in int32_t.
                a[i].nDistance = int32_t(rng() % (n / 3 + 1)) * (i % 5 == 0 ? 100000 : 1);
                // The flags carry the original index. Entries with equal key and distance would
                // otherwise look the same, and a sort that swapped them would go unnoticed.
                a[i].uFlags = uint32_t(i);
            }
            std::vector<RenderQueueEntry> expected = a;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const RenderQueueEntry& x, const RenderQueueEntry& y) { return x.nDistance < y.nDistance; });
            PartitionLevels(expected, 0, expected.size(), 0);
            // Pass 0 follows the general near-to-far rule; passes 3 and 8 have rules of their own.
            RenderQueue::TROPBucket& b = m_pQueue->GetBucket(0, 0);
            b.m_aEntries = a;
            // Sort is called alone because Run also marks instancing runs in uFlags, which hold
            // the index here.
            b.Sort();
            ASSERT_EQ(b.m_aEntries.size(), n);
            // Counting the mismatches gives one failure for each size and value count instead of
            // one for every misplaced entry.
            size_t nWrong = 0;
            for (size_t i = 0; i < n; ++i)
                nWrong += b.m_aEntries[i].uFlags != expected[i].uFlags;
            EXPECT_EQ(nWrong, 0u) << n << " entries, " << uValues << " values per part";
        }
}

TEST_F(RenderQueueTest, InstancingRunsRespectTheMinimumAndTheCap)
{
    struct Case
    {
        int32_t nEntries, nCap, nMinRun;
        // Five entries with a cap of 2 make runs of 2 and 2, and the single entry left over is not
        // a run. With a cap of 192, 400 entries split into 192 + 192 + 16.
        std::vector<int32_t> aRunLengths; // lengths of marked runs (flag on all but the last)
    } cases[] = {
        {1, 192, 2, {}}, {2, 192, 2, {2}}, {2, 192, 3, {}}, {5, 1, 2, {}}, {5, 2, 2, {2, 2}},
        {400, 192, 2, {192, 192, 16}},
    };
    const int32_t nOldMin = Kesh::Vars::vell_MinRopsToInstance.m_nValue;
    for (const Case& c : cases)
    {
        SetInstanceCap(c.nCap);
        Kesh::Vars::vell_MinRopsToInstance.m_nValue = c.nMinRun;
        m_pQueue->Reset();
        // Every entry has its own op. They can still share a run because their material and
        // geometry are equal; the op's address does not matter.
        for (int i = 0; i < c.nEntries; ++i)
            m_pQueue->AddOp(m_Staging, 1.0f, &Op(), 0, 1.0f);
        m_pQueue->FlushStagingOpsLocked(m_Staging);
        RenderQueue::TROPBucket& b = m_pQueue->GetBucket(7, 0);
        b.Run();
        std::vector<int32_t> aRuns;
        // A set flag means that the next entry belongs to the same run, and a clear one closes it.
        // Flags 1, 0, 1, 0, 0 give lengths 2, 2 and 1, and the 1 is left out as an unmarked single
        // entry.
        int32_t n = 0;
        for (const RenderQueueEntry& e : b.m_aEntries)
        {
            ++n;
            if (!(e.uFlags & uInstancedRun))
            {
                if (n > 1)
                    aRuns.push_back(n);
                n = 0;
            }
        }
        EXPECT_EQ(aRuns, c.aRunLengths) << c.nEntries << " entries, cap " << c.nCap << ", min " << c.nMinRun;
    }
    Kesh::Vars::vell_MinRopsToInstance.m_nValue = nOldMin;
    SetInstanceCap(nMaxInstances);

    // Different geometry breaks a run.
    m_pQueue->Reset();
    FakeOp& x = Op();
    FakeOp& y = Op();
    // The fake op draws 36 indices unless told otherwise, so 12 is enough to make y different from
    // x.
    y.params.nIndexCount = 12;
    for (FakeOp* p : {&x, &x, &y, &y})
        m_pQueue->AddOp(m_Staging, 1.0f, p, 0, 1.0f);
    m_pQueue->FlushStagingOpsLocked(m_Staging);
    // MarkRuns only joins neighbours. It is called without a sort here, so the entries are still
    // in the order x, x, y, y and must form two runs of two.
    m_pQueue->GetBucket(7, 0).MarkRuns();
    const auto& e = Bucket(7);
    EXPECT_TRUE((e[0].uFlags & uInstancedRun) && !(e[1].uFlags & uInstancedRun));
    EXPECT_TRUE((e[2].uFlags & uInstancedRun) && !(e[3].uFlags & uInstancedRun));
}

TEST_F(RenderQueueTest, DrawOpsSendsOnlyChangedStatePartsAndOneDrawPerRun)
{
    // The instanced draw below binds this buffer, so it has to exist before the pass is drawn.
    ASSERT_TRUE(RenderQueue::CreateInstanceBuffer());
    FakeOp& a = Op();
    FakeOp& b = Op();
    // The two states differ in bit 0x1000 alone, so any other state call between the draws would
    // be a repeated one.
    a.m_uMainState = 0x900000 | (2u << 5);     // cull back
    b.m_uMainState = 0x900000 | (2u << 5) | 0x1000; // plus depth writes
    // Three equal entries at distance 1 form a run. The entry of b lies behind them at distance 2
    // and is drawn on its own, which gives the instance counts 3 and 1.
    for (int i = 0; i < 3; ++i)
        m_pQueue->AddOp(m_Staging, 1.0f, &a, 0, 1.0f);
    m_pQueue->AddOp(m_Staging, 2.0f, &b, 0, 1.0f);
    m_pQueue->FlushStagingOpsLocked(m_Staging);
    m_pQueue->GetBucket(7, 0).Run();
    // Drops what was recorded so far, so that the next trace holds the calls of DrawPass alone.
    m_Device.TakeTrace();
    m_pQueue->DrawPass(7);
    const std::vector<std::string> trace = m_Device.TakeTrace();
    std::vector<std::string> draws, states;
    for (const std::string& s : trace)
    {
        // rfind with position 0 can only match at the start of the string, which makes it a prefix
        // test.
        if (s.rfind("DrawIndexed", 0) == 0)
            draws.push_back(s);
    }
    EXPECT_EQ(draws, (std::vector<std::string>{"DrawIndexed(0, 36, 0, 0, 3, true)", "DrawIndexed(0, 36, 0, 0, 1, true)"}));
    EXPECT_EQ(a.nInstances, 3);
    EXPECT_EQ(b.nDraws, 1);
    // Between the two draws only the depth-write part changed.
    const auto first = std::find(trace.begin(), trace.end(), draws[0]);
    const auto second = std::find(first + 1, trace.end(), draws[1]);
    std::vector<std::string> between(first + 1, second);
    EXPECT_NE(std::find(between.begin(), between.end(), "SetDepthState(-1, -1, 1)"), between.end());
    for (const std::string& s : between)
        EXPECT_NE(s.rfind("SetCullMode", 0), 0u) << "cull mode unchanged: " << s;
    // The run used the instance-index stream.
    EXPECT_NE(std::find(trace.begin(), trace.end(),
                        "SetVertexBuffers(1, " + std::to_string(RenderQueue::GetInstanceBuffer()) + ", 0, 4)"),
              trace.end());
    RenderQueue::DestroyInstanceBuffer();
}

TEST_F(RenderQueueTest, EntriesWithoutProgramAreSkippedAndEffectsWaitWhenTheMaterialCannotAnswer)
{
    // The second argument leaves the effect without a program.
    std::unique_ptr<ShaderEffect> pEmpty(NewEffect(99, false));
    FakeMaterial m = m_Material;
    m.apEffects[eiForward] = pEmpty.get();
    // The instanced variant is cleared too, so the queue has no other effect to draw this op with.
    m.apInstanced[eiForward] = nullptr;
    Add(Op(&m), 1.0f, 0);
    m_Device.TakeTrace();
    m_pQueue->DrawPass(7);
    for (const std::string& s : m_Device.TakeTrace())
        EXPECT_NE(s.rfind("DrawIndexed", 0), 0u);

    FakeMaterial loading = m_Material;
    // A material that is not ready hands out no effects, so SetMaterial leaves the op's pointers
    // null and AddOp makes no entry for it.
    loading.bReady = false;
    FakeOp& op = Op(&loading);
    EXPECT_EQ(op.m_apEffects[eiForward], nullptr);
    Add(op, 1.0f, 0);
    // The bucket was not reset after the first half, so a size of 1 means that the second op added
    // nothing.
    EXPECT_TRUE(Bucket(7).size() == 1u) << "only the earlier entry";
}
