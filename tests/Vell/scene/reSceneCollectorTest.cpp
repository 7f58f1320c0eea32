// The scene collector: reference deduplication (radix and comparison agree around the switch
// points), range splitting, the visibility-range test, and whole collections over a small
// object map: one submission per object, far cells unfiltered, shadow ranges.
#include "Vell/scene/reSceneCollector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objTestWorld.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"

using namespace Vell;

TEST(ObjectRefs, UniqueKeepsTheFirstOfEachObjectIgnoringTheHeavyBit)
{
    // The lowest bit is the heavy mark, so 8 and 9 name one object, as do 16 and 17. The seven
    // references shrink to 8, 16 and 24, each in the form that came first.
    uint32_t a[] = {8, 9, 9, 16, 17, 16, 24};
    EXPECT_EQ(UniqueObjectRefs(a, 7), 3);
    EXPECT_EQ(std::vector<uint32_t>(a, a + 3), (std::vector<uint32_t>{8, 16, 24}));
    // Equal references must be neighbours to be merged, so a caller that wants full deduplication
    // has to sort first.
    uint32_t b[] = {16, 8, 16};
    EXPECT_EQ(UniqueObjectRefs(b, 3), 3) << "only neighbours are compared";
    EXPECT_EQ(UniqueObjectRefs(a, 0), 0);
}

TEST(ObjectRefs, RadixAndComparisonDedupeAgreeAroundTheSwitchPoints)
{
    std::mt19937 rng(7);
    // The sizes lie in pairs on either side of the two counts at which the method changes, so each
    // method is compared with the same plain sort.
    for (int32_t n : {767, 768, 59136, 59137})
    {
        std::vector<uint32_t> refs(static_cast<size_t>(n));
        // Every reference is a multiple of 64, so the heavy bit is clear and comparing whole
        // values in std::unique is the same as comparing objects.
        for (uint32_t& r : refs)
            r = (rng() % 20000) * 64 + (rng() & 1) * 0; // offsets of 64-byte objects
        // The other references stay below 20000 * 64 = 1280000 and leave the upper bits zero.
        // Without this one, a radix pass over those bits could be wrong and still give the right
        // order.
        refs[0] = 0xFFFFFFC0u;                           // the top bits take part too
        std::vector<uint32_t> expected = refs;
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        // The work is done in place, and only the first m elements are meaningful afterwards.
        const int32_t m = DedupeObjectRefs(refs.data(), n);
        EXPECT_EQ(std::vector<uint32_t>(refs.begin(), refs.begin() + m), expected) << n << " references";
    }
}

TEST(ObjectRefs, ShadowViewsSplitByGranularityOthersByWeight)
{
    std::vector<uint32_t> refs(1000);
    for (size_t i = 0; i < refs.size(); ++i)
        refs[i] = uint32_t(64 * (i + 1));
    std::vector<std::pair<int32_t, int32_t>> ranges;
    // Each pair is a start and a count: 1000 references make three ranges of 256 and a rest of
    // 232.
    SplitObjectRefs(refs.data(), 1000, true, 256, 64, ranges);
    EXPECT_EQ(ranges, (std::vector<std::pair<int32_t, int32_t>>{{0, 256}, {256, 256}, {512, 256}, {768, 232}}));
    // Light references weigh 1: a range closes once the weight passes 256.
    SplitObjectRefs(refs.data(), 600, false, 256, 64, ranges);
    EXPECT_EQ(ranges, (std::vector<std::pair<int32_t, int32_t>>{{0, 257}, {257, 257}, {514, 86}}));
}

namespace {

// Submissions may arrive from several task threads at once, so the map is changed under this lock.
std::mutex s_Lock;
std::map<Kesh::GameObject*, int> s_Submitted;

void CountSubmission(const ObjectSubmitContext&, Kesh::GameObject* pObject)
{
    std::lock_guard<std::mutex> lock(s_Lock);
    ++s_Submitted[pObject];
}

// Fixture with a flat test world and a view that sees all of it. The collector reports each object
// it finds to CountSubmission, and the tests compare the counts in s_Submitted with the objects
// they placed.
class SceneCollectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nBuildParity = 0;
        // The map is static and would otherwise still hold object pointers from the previous
        // test's world.
        s_Submitted.clear();
        SetObjectSubmitFn(&CountSubmission);
        m_aHeights.assign(257 * 257, 0);
        // The grid takes a plain pointer into m_aHeights, so the vector must not be resized while
        // the collector exists.
        HeightGrid grid{257, 257, 257, m_aHeights.data()};
        m_pCollector = SceneCollector::Create(grid, m_World.Map());
        ASSERT_NE(m_pCollector, nullptr);
        m_View.Attach(nullptr);
        m_View.m_nFlags = 9;
        // Everything is inside.
        for (Plane& p : m_View.m_aFrustums[0].m_planes)
            p = Plane{0, 0, 0, 1};
        // The camera position is in metres and object positions in centimetres, so this is the
        // point (1000, 1000) of the world.
        m_View.m_aCameraPos[0][0] = 10.0f;
        m_View.m_aCameraPos[0][1] = 10.0f;
        m_World.AddClass("Thing", 0, Kesh::efVisible | Kesh::efShadow);
        m_World.AddClass("FarThing", 0, Kesh::efVisible | Kesh::efVisibleAfterFCR | Kesh::efNeverFades);
    }
    void TearDown() override
    {
        SetObjectSubmitFn(nullptr);
        // TearDown also runs after a fatal failure in SetUp, when the collector may be null.
        if (m_pCollector)
            m_pCollector->Release();
    }
    void Collect()
    {
        // The cells must be built first, since Collect takes its objects from the cells found for
        // this view.
        m_pCollector->BuildVisibleCells(&m_View);
        m_pCollector->Collect(&m_View, 0);
    }

    kesh_test::TestWorld m_World;
    std::vector<uint16_t> m_aHeights;
    SceneCollector* m_pCollector = nullptr;
    TSceneDescr m_View;
};

} // namespace

TEST_F(SceneCollectorTest, EachObjectIsSubmittedOnceWhateverFindsIt)
{
    Kesh::GameObject* a = m_World.Place("Thing", Tamb::Point(1000, 1000, 0));
    Kesh::GameObject* b = m_World.Place("Thing", Tamb::Point(15000, 9000, 0));
    ASSERT_TRUE(a && b);
    a->SetGameFlags(Kesh::gofAlwaysRenderable); // found in its cell and in the list
    Collect();
    EXPECT_EQ(s_Submitted.size(), 2u);
    EXPECT_EQ(s_Submitted[a], 1);
    EXPECT_EQ(s_Submitted[b], 1);
    // There were three finds, a twice and b once. The count is taken after deduplication and is
    // therefore 2.
    EXPECT_EQ(m_pCollector->GetLastRefCount(), 2);
    EXPECT_GE(m_pCollector->GetTaskPoolSize(), 100u);
    // With the flag gone, a can be found only through its cell, so switching map objects off below
    // must leave nothing to submit.
    a->ClearGameFlags(Kesh::gofAlwaysRenderable);

    const int32_t nOld = Kesh::Vars::vell_RenderMapObjects.m_nValue;
    Kesh::Vars::vell_RenderMapObjects.m_nValue = 0;
    s_Submitted.clear();
    Collect();
    Kesh::Vars::vell_RenderMapObjects.m_nValue = nOld;
    EXPECT_TRUE(s_Submitted.empty());
}

TEST_F(SceneCollectorTest, VisibilityRangesFilterNearCellsOnly)
{
    // R = (r / 16) x 2 metres: 0x40 gives 8 m.
    Kesh::GameObject* nearOut = m_World.Place("Thing", Tamb::Point(3000, 1000, 0));
    Kesh::GameObject* nearIn = m_World.Place("Thing", Tamb::Point(1500, 1000, 0));
    Kesh::GameObject* far = m_World.Place("FarThing", Tamb::Point(20000, 20000, 0));
    ASSERT_TRUE(nearOut && nearIn && far);
    // All three get the same 8 m range. From the camera nearOut is 20 m away, nearIn 5 m and far
    // about 269 m, so far would fail the test too if it were applied to its cell.
    for (Kesh::GameObject* o : {nearOut, nearIn, far})
        o->m_uFadeDistances = 0x40;
    const float fOldFar = SceneCollector::s_fFarThreshold2;
    // The threshold is a squared distance: beyond 100 m a cell counts as far.
    SceneCollector::s_fFarThreshold2 = 100.0f * 100.0f;
    Collect();
    SceneCollector::s_fFarThreshold2 = fOldFar;
    // count is used here because operator[] would insert the missing object into the map.
    EXPECT_EQ(s_Submitted.count(nearOut), 0u);
    EXPECT_EQ(s_Submitted[nearIn], 1);
    EXPECT_EQ(s_Submitted[far], 1) << "far cells are not filtered";
}

TEST_F(SceneCollectorTest, ShadowViewsSplitTheirObjectsIntoFixedRanges)
{
    // The objects form a grid of 100 by 10 with 200 between neighbours, so no two share a
    // position.
    for (int i = 0; i < 1000; ++i)
        ASSERT_NE(m_World.Place("Thing", Tamb::Point(100 + (i % 100) * 200, 100 + (i / 100) * 200, 0)), nullptr);
    m_View.m_nFlags = 2;
    Collect();
    EXPECT_EQ(m_pCollector->GetLastRefCount(), 1000);
    // Ranges of 256 give 256 * 3 + 232 = 1000, hence four tasks.
    EXPECT_EQ(m_pCollector->GetLastTaskCount(), 4);
    EXPECT_EQ(s_Submitted.size(), 1000u);
}

TEST_F(SceneCollectorTest, OnlyTheMainViewSetsTheRenderersFrustum)
{
    // The engine is built by placement new in local storage, so its destructor has to be called by
    // hand at the end.
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = g_pEngine;
    Engine& e = *new (mem) Engine;
    g_pEngine = &e;
    e.m_pFrustum = new Frustum;
    // The camera's view, then a shadow and a sun cascade view collected after it in the frame.
    Plane& camera = m_View.m_aFrustums[0].m_planes[1];
    // This plane differs from the shadow views' planes in both a and d, so the checks at the end
    // can tell whose frustum was kept.
    camera = Plane{1, 0, 0, 5};
    m_View.m_aFrustums[0].m_nPlanes = 6;
    Collect();
    for (int32_t nFlags : {2, 4})
    {
        TSceneDescr shadow;
        shadow.Attach(nullptr);
        shadow.m_nFlags = nFlags;
        for (Plane& p : shadow.m_aFrustums[0].m_planes)
            p = Plane{0, 0, 1, 180};
        shadow.m_aFrustums[0].m_nPlanes = 6;
        m_pCollector->BuildVisibleCells(&shadow);
        m_pCollector->Collect(&shadow, 0);
    }
    Frustum f;
    e.CopyFrustum(f);
    EXPECT_EQ(f.m_nPlanes, 6u);
    EXPECT_EQ(f.m_planes[1].a, 1.0f);
    EXPECT_EQ(f.m_planes[1].d, 5.0f) << "a shadow view's frustum replaced the camera's";
    // The global goes back to the saved engine before the local one is destroyed, so it never
    // points at a dead object.
    g_pEngine = pSaved;
    e.~Engine();
}

TEST_F(SceneCollectorTest, CollectsBesideAGameThreadMovingTenThousandObjects)
{
    // Half the objects stand still and must be met exactly once per collection; the other half
    // cross cells on the game thread meanwhile and may be missed, but never met twice.
    constexpr int nObjects = 10000;
    std::vector<Kesh::GameObject*> still, moving;
    for (int i = 0; i < nObjects; ++i)
    {
        // The grid of 100 by 100 with a spacing of 250 reaches 24850, just inside the 25000 at
        // which the moves wrap around.
        Kesh::GameObject* o = m_World.Place("Thing", Tamb::Point(100 + (i % 100) * 250, 100 + (i / 100) * 250, 0));
        ASSERT_NE(o, nullptr);
        // By the range formula this is 32752 / 16 * 2 = 4094 m, far more than the 250 m field, so
        // no object is filtered out and a missing one is a real miss.
        o->m_uFadeDistances = 0x7FF0; // the range filter reads positions too
        (i & 1 ? moving : still).push_back(o);
    }
    std::atomic<bool> bStop{false};
    std::atomic<int64_t> nMoves{0};
    std::thread game([&] {
        for (int64_t k = 0; !bStop.load(std::memory_order_relaxed); ++k)
        {
            Kesh::GameObject* o = moving[size_t(k) % moving.size()];
            const Tamb::Point p = o->GetPos();
            // The modulo keeps the target inside the field: (100, 100) goes to (6537, 1701), and x
            // = 24850 wraps to 6287.
            const Tamb::Point q((p.x + 6437) % 25000, (p.y + 1601) % 25000, p.z);
            if (!m_World.Map()->Move(o, q))
            {
                ADD_FAILURE() << "a move failed";
                nMoves.store(INT64_MAX, std::memory_order_release); // releases the wait below
                break;
            }
            // The position is written after the map has moved the object, so a collection may meet
            // it in its new cell with the old position.
            o->SetPosField(q);
            nMoves.store(k + 1, std::memory_order_release);
        }
    });
    // Waiting for the first 1000 moves makes sure that the game thread is really running when the
    // collections start.
    while (nMoves.load(std::memory_order_acquire) < 1000)
        std::this_thread::yield();
    for (int nBuild = 0; nBuild < 10; ++nBuild)
    {
        s_Submitted.clear();
        Collect();
        std::lock_guard<std::mutex> lock(s_Lock);
        for (Kesh::GameObject* o : still)
            ASSERT_EQ(s_Submitted.count(o), 1u) << "a still object in build " << nBuild;
        for (const auto& [o, n] : s_Submitted)
            ASSERT_EQ(n, 1) << "build " << nBuild;
        EXPECT_LE(s_Submitted.size(), size_t(nObjects));
    }
    // The game thread loops until it sees this flag, so the flag has to be set before the join.
    bStop = true;
    game.join();
}
