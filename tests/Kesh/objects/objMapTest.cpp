#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "Tamb/base/memTLSF.h"
#include "luaStateFixture.h"
#include "objTestWorld.h"
#include "objects/objStats.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESH_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESH_TEST_ASAN 1
#endif
#endif
#ifdef KESH_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace Kesh;
using kesh_test::TestWorld;

namespace {

std::vector<GameObject*> SlotOrder(const CMapSlot& s)
{
    std::vector<GameObject*> v;
    s.GetObjects(v);
    return v;
}

const MapChunk* Head(const CMapSlot& s) { return MapChunkPool::Get()->At(s.m_nFirstChunk); }

} // namespace

TEST(ObjectMapGrid, CellCountsAndBand)
{
    TestWorld w(1 << 20, 64, Tamb::Point(0, 0, 0));
    {
        CMap m(Tamb::Point(25600, 25600, 0));
        EXPECT_EQ(m.GetCellsAcross(), 16);
        EXPECT_EQ(m.GetCellsDown(), 16);
        CMap m2(Tamb::Point(25601, 25600, 0));
        EXPECT_EQ(m2.GetCellsAcross(), 17);
        EXPECT_EQ(m2.GetCellsDown(), 16);
    }
    Vars::config_MapSlotsBand.Set(10);
    CMap m(Tamb::Point(25600, 25600, 0));
    EXPECT_EQ(Vars::config_MapSlotsBand.m_nValue, 16);
    EXPECT_EQ(m.GetGridBox().min.x, -1600);
    EXPECT_EQ(m.GetGridBox().max.x, 25600 + 1600);
    EXPECT_EQ(m.GetCellsAcross(), 18);
    Vars::config_MapSlotsBand.Set(0);
}

TEST(ObjectMapGrid, SlotOfPosition)
{
    TestWorld w;
    CMap& m = *w.Map();
    EXPECT_EQ(m.SlotOf(Tamb::Point(25600, 10)), &m.GetOutsiderSlot());
    EXPECT_EQ(m.SlotOf(Tamb::Point(0, 10)), m.GetCell(0, 0));
    EXPECT_EQ(m.SlotOf(Tamb::Point(1600, 3200)), m.GetCell(1, 2));
    EXPECT_EQ(m.SlotOf(Tamb::Point(INT32_MIN, INT32_MIN, 0)), &m.GetOutsiderSlot());
    EXPECT_EQ(m.SlotOf(ptInvalidPos), &m.GetNoPosSlot());
    EXPECT_EQ(m.SlotOf(Tamb::Point(-1, 5)), &m.GetOutsiderSlot());
}

TEST(ObjectMapSlots, EightInsertsUseTwoChunksNewestFirst)
{
    TestWorld w;
    w.AddClass("Thing");
    std::vector<GameObject*> objs;
    for (int i = 0; i < 8; ++i)
        objs.push_back(w.Place("Thing", Tamb::Point(100 + i, 100)));
    const CMapSlot& s = *w.Map()->GetCell(0, 0);
    EXPECT_EQ(s.CountChunks(), 2);
    EXPECT_EQ(s.m_nFreeCount, 6);
    EXPECT_EQ(s.m_nHoleCount, 0);
    const MapChunk* head = Head(s);
    EXPECT_EQ(head->m_nRefs[6], int32_t(ObjectPool::ToOffset(objs[7])));
    const MapChunk* second = MapChunkPool::Get()->At(head->m_nNext);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(second->m_nRefs[6 - i], int32_t(ObjectPool::ToOffset(objs[i])));
    std::vector<GameObject*> expect(objs.rbegin(), objs.rend());
    EXPECT_EQ(SlotOrder(s), expect);
    EXPECT_TRUE(w.Map()->Check());
}

// Erasing until eight entries are empty compacts into full chunks, E mod 7 free at the front,
// order kept; with and without free chunks in the pool the layout is the same.
TEST(ObjectMapSlots, CompactionKeepsOrderWithAndWithoutFreeChunks)
{
    for (bool bStarve : {false, true}) {
        TestWorld w(8 << 20, 64);
        w.AddClass("Thing");
        std::vector<GameObject*> objs;
        for (int i = 0; i < 20; ++i)
            objs.push_back(w.Place("Thing", Tamb::Point(10 + i, 10)));
        std::vector<MapChunk*> taken;
        if (bStarve)
            while (MapChunk* c = MapChunkPool::Get()->Take())
                taken.push_back(c);
        CMap& m = *w.Map();
        const CMapSlot& s = *m.GetCell(0, 0);
        // 20 objects: the head chunk holds 6 (free 1) before two full chunks. Seven holes in the
        // two older chunks make eight empty entries.
        const std::vector<int> gone{0, 2, 4, 6, 8, 10, 12};
        for (size_t k = 0; k < gone.size(); ++k) {
            objs[size_t(gone[k])]->RemoveFromWorld(false, nullptr);
            if (k + 1 < gone.size()) {
                EXPECT_EQ(s.m_nHoleCount, int32_t(k + 1));
            }
        }
        EXPECT_EQ(s.m_nFreeCount, 1);   // 8 mod 7
        EXPECT_EQ(s.m_nHoleCount, 0);
        std::vector<GameObject*> expect;
        for (int i = 19; i >= 0; --i)
            if (std::find(gone.begin(), gone.end(), i) == gone.end())
                expect.push_back(objs[size_t(i)]);
        EXPECT_EQ(SlotOrder(s), expect) << bStarve;
        EXPECT_EQ(s.CountChunks(), 2);
        EXPECT_TRUE(m.Check()) << bStarve;
        // The survivors, moved by the compaction (some within their chunk, some across), are
        // found again: their flags change in place and they leave one by one, newest last.
        for (GameObject* p : expect)
            p->SetEnumFlags(p->m_uEnumFlags | efVisibleOnMinimap);
        EXPECT_TRUE(m.Check()) << bStarve;
        for (size_t k = 0; k < expect.size(); ++k) {
            expect[expect.size() - 1 - k]->RemoveFromWorld(false, nullptr);
            EXPECT_EQ(SlotOrder(s), std::vector<GameObject*>(expect.begin(), expect.end() - ptrdiff_t(k + 1)));
            EXPECT_TRUE(m.Check()) << bStarve << " after " << k;
        }
        EXPECT_EQ(s.m_nFirstChunk, 0);
        for (MapChunk* c : taken)
            MapChunkPool::Get()->Release(c);
    }
}

// An erase whose object's entry hint does not lead to its entry (cleared, naming another entry
// of the chunk, a chunk of another slot, entry 7, no chunk) finds the entry along the chain:
// the object leaves, the others keep their order, and counts, ORs and the others' hints hold.
// So does a move to another cell, whose object's hint then names its new entry.
TEST(ObjectMapSlots, EraseFindsTheEntryWhateverTheHintSays)
{
    enum EHint { hCleared, hNeighbour, hOtherSlot, hEntrySeven, hNoChunk };
    for (bool bMove : {false, true})
        for (EHint eHint : {hCleared, hNeighbour, hOtherSlot, hEntrySeven, hNoChunk})
            for (int nVictim : {0, 3, 9, 15, 19, 18}) {
                SCOPED_TRACE(testing::Message()
                             << "hint kind " << int(eHint) << ", victim " << nVictim << ", move " << bMove);
                TestWorld w(8 << 20, 64);
                w.AddClass("Thing");
                std::vector<GameObject*> objs;
                for (int i = 0; i < 20; ++i)
                    objs.push_back(w.Place("Thing", Tamb::Point(10 + i, 10)));
                GameObject* pElsewhere = w.Place("Thing", Tamb::Point(1610, 10));
                CMap& m = *w.Map();
                const CMapSlot& s = *m.GetCell(0, 0);
                // Two holes first, so that the erase below neither compacts nor empties a chunk.
                for (int i : {1, 17})
                    if (i != nVictim)
                        objs[size_t(i)]->RemoveFromWorld(false, nullptr);
                std::vector<GameObject*> expect = SlotOrder(s);
                expect.erase(std::find(expect.begin(), expect.end(), objs[size_t(nVictim)]));
                const int32_t nHolesBefore = s.m_nHoleCount + s.m_nFreeCount;
                uint32_t& rHint = ObjectPool::MapHintOf(objs[size_t(nVictim)]);
                const GameObject* pNeighbour = objs[size_t(nVictim == 0 ? 2 : nVictim - 1 == 1 ? 2 : nVictim - 1)];
                switch (eHint) {
                case hCleared: rHint = 0; break;
                case hNeighbour: rHint = ObjectPool::MapHintOf(pNeighbour); break;
                case hOtherSlot: rHint = ObjectPool::MapHintOf(pElsewhere); break;
                case hEntrySeven: rHint |= 7; break;
                case hNoChunk: rHint = (MapChunkPool::Get()->GetChunkCount() + 3) << 3; break;
                }
                GameObject* pVictim = objs[size_t(nVictim)];
                std::vector<GameObject*> expectElsewhere{pElsewhere};
                if (bMove) {
                    const Tamb::Point to(1620, 10);
                    ASSERT_TRUE(m.Move(pVictim, to));
                    pVictim->SetPosField(to);
                    expectElsewhere.insert(expectElsewhere.begin(), pVictim);
                    EXPECT_EQ(MapChunkPool::Get()->ChunkOfHint(ObjectPool::MapHintOf(pVictim)), Head(*m.GetCell(1, 0)));
                } else {
                    pVictim->RemoveFromWorld(false, nullptr);
                }
                EXPECT_EQ(SlotOrder(s), expect);
                EXPECT_EQ(s.m_nHoleCount + s.m_nFreeCount, nHolesBefore + 1);
                EXPECT_EQ(SlotOrder(*m.GetCell(1, 0)), expectElsewhere);
                EXPECT_TRUE(m.Check());
            }
}

// Random adds, moves, removals and flag changes over a few crowded cells, with and without
// free chunks in the pool: after every change each slot is consistent (counts, flag ORs, the
// chunk links both ways, every object's entry hint) and lists exactly the model's objects,
// newest insertion first.
// A crowded cell takes its chunks in runs off the ring, so its chain lies in few places even
// while other cells take chunks between its inserts; random erases keep the chain within its
// waste bound, and emptying the cell gives every chunk, spares too, back to the pool.
TEST(ObjectMapSlots, CrowdedCellsChainThroughRunsAndGiveEverythingBack)
{
    TestWorld w(16 << 20, 256, Tamb::Point(3200, 3200, 0));
    w.AddClass("Thing");
    CMap& m = *w.Map();
    MapChunkPool* pPool = MapChunkPool::Get();
    const uint32_t nFree = pPool->GetFreeChunks();
    std::vector<GameObject*> objs;
    for (int i = 0; i < 1400; ++i)   // two cells in turn, 700 objects each
        objs.push_back(w.Place("Thing", Tamb::Point(i % 2 ? 100 : 1700, 100 + i)));
    const CMapSlot& s = *m.GetCell(0, 0);
    ASSERT_EQ(s.CountChunks(), 100);
    int nBreaks = 0;
    for (const MapChunk* c = Head(s); c->m_nNext; c = pPool->At(c->m_nNext))
        nBreaks += pPool->At(c->m_nNext) != reinterpret_cast<const MapChunk*>(
                                                 reinterpret_cast<const uint8_t*>(c) + MapChunkPool::kStride);
    // Runs grow to 16 chunks: about a dozen places rather than a hundred.
    EXPECT_LE(nBreaks, 16);
    EXPECT_TRUE(m.Check());

    std::mt19937 rng(9);
    std::shuffle(objs.begin(), objs.end(), rng);
    for (size_t i = 0; i < objs.size(); ++i) {
        objs[i]->RemoveFromWorld(false, nullptr);
        if (i % 97 == 0) {
            ASSERT_TRUE(m.Check()) << i;   // includes the empty-entry bound of each chain
        }
    }
    EXPECT_TRUE(m.Check());
    EXPECT_EQ(s.CountChunks(), 0);
    EXPECT_EQ(pPool->m_nSpareChunks, 0);
    EXPECT_EQ(pPool->GetFreeChunks(), nFree);
}

// A cell that loses its last object gives back its chunks, spares too, and is left empty and
// consistent, ready for a new object: chains of one chunk emptied in either order, and chains
// that shrank to one chunk by their newest objects (no erase compacts) while keeping a spare
// of the run their last chunk came from.
TEST(ObjectMapSlots, ACellLosingItsLastObjectGivesBackEveryChunk)
{
    struct Case
    {
        int nObjects;
        bool bNewestFirst;
        bool bSpareAtOneChunk;
    };
    for (const Case& k : {Case{1, true, false}, Case{5, false, false}, Case{7, true, false}, Case{7, false, false},
                          Case{22, true, true}, Case{23, true, true}}) {
        SCOPED_TRACE(testing::Message() << k.nObjects << " objects, newest first " << k.bNewestFirst);
        TestWorld w(8 << 20, 64);
        w.AddClass("Thing");
        CMap& m = *w.Map();
        MapChunkPool* pPool = MapChunkPool::Get();
        const uint32_t nFree = pPool->GetFreeChunks();
        for (int i = 0; i < k.nObjects; ++i)
            w.Place("Thing", Tamb::Point(100 + i, 100));
        const CMapSlot& s = *m.GetCell(0, 0);
        std::vector<GameObject*> order = SlotOrder(s);
        if (!k.bNewestFirst)
            std::shuffle(order.begin(), order.end(), std::mt19937(uint32_t(k.nObjects)));
        bool bSawOneChunk = false;
        for (size_t i = 0; i < order.size(); ++i) {
            if (s.m_nChunks == 1 && !bSawOneChunk) {
                bSawOneChunk = true;
                EXPECT_EQ(s.m_nSpareCount > 0, k.bSpareAtOneChunk);
            }
            order[i]->RemoveFromWorld(false, nullptr);
            EXPECT_EQ(ObjectPool::MapHintOf(order[i]), 0u);
            ASSERT_TRUE(m.Check()) << "after " << i;
        }
        EXPECT_TRUE(bSawOneChunk);
        EXPECT_EQ(s.m_nFirstChunk, 0);
        EXPECT_EQ(s.m_nLastChunk, 0);
        EXPECT_EQ(s.m_uFlagsOr, 0u);
        EXPECT_EQ(s.m_nSpareCount, 0);
        EXPECT_EQ(pPool->m_nSpareChunks, 0);
        EXPECT_EQ(pPool->GetFreeChunks(), nFree);
        GameObject* pNew = w.Place("Thing", Tamb::Point(150, 150));
        EXPECT_EQ(SlotOrder(s), std::vector<GameObject*>{pNew});
        EXPECT_EQ(s.m_nFreeCount, 6);
        EXPECT_TRUE(m.Check());
    }
}

// A compaction whose run, up to the chunk holding the last empty entry, is the whole of a long
// chain (the holes among the oldest objects, the pool too low for the chain to stay loose)
// keeps the order, leaves nEmpty % 7 free entries at the front and full chunks behind, and
// gives back the chunks it emptied.
TEST(ObjectMapSlots, CompactionOfALongRunKeepsOrderAndGivesBackItsChunks)
{
    TestWorld w(8 << 20, 256, Tamb::Point(3200, 3200, 0));
    w.AddClass("Thing");
    CMap& m = *w.Map();
    MapChunkPool* pPool = MapChunkPool::Get();
    std::vector<GameObject*> objs;
    for (int i = 0; i < 700; ++i)
        objs.push_back(w.Place("Thing", Tamb::Point(100, 100 + i)));
    const CMapSlot& s = *m.GetCell(0, 0);
    ASSERT_EQ(s.CountChunks(), 100);
    std::vector<MapChunk*> taken;
    while (!pPool->HasHeadroom() ? false : pPool->GetFreeChunks() > 0)
        taken.push_back(pPool->Take());
    const uint32_t nFree = pPool->GetFreeChunks();
    // 88 holes among the oldest 176 objects: past the bound of a hundred chunks (87 entries).
    for (int i = 0; i < 176; i += 2)
        objs[size_t(i)]->RemoveFromWorld(false, nullptr);
    std::vector<GameObject*> expect;
    for (int i = 699; i >= 0; --i)
        if (i >= 176 || i % 2)
            expect.push_back(objs[size_t(i)]);
    EXPECT_EQ(SlotOrder(s), expect);
    EXPECT_EQ(s.m_nFreeCount, 88 % 7);
    EXPECT_EQ(s.m_nHoleCount, 0);
    EXPECT_EQ(s.CountChunks(), 100 - 88 / 7);
    EXPECT_EQ(pPool->GetFreeChunks(), nFree + 88 / 7);
    for (const MapChunk* c = pPool->At(Head(s)->m_nNext); c; c = pPool->At(c->m_nNext)) {
        EXPECT_EQ(std::count(std::begin(c->m_nRefs), std::end(c->m_nRefs), 0), 0);
    }
    EXPECT_TRUE(m.Check());
    for (MapChunk* c : taken)
        pPool->Release(c);
}

// 210 things in cell (0, 0), 30 full chunks; the model lists them newest first, as the slot
// does, and the order is the one to remove them in.
struct LongChain
{
    TestWorld w{8 << 20, 256, Tamb::Point(3200, 3200, 0)};
    std::vector<GameObject*> model, order;
    explicit LongChain(uint32_t nSeed)
    {
        w.AddClass("Thing");
        for (int i = 0; i < 210; ++i)
            model.insert(model.begin(), w.Place("Thing", Tamb::Point(100 + i, 100)));
        order = model;
        std::shuffle(order.begin(), order.end(), std::mt19937(nSeed));
    }
    void Remove(GameObject* p)
    {
        model.erase(std::find(model.begin(), model.end(), p));
        p->RemoveFromWorld(false, nullptr);
    }
};

// A long chain keeps its holes past the compaction bound while the pool has room to spare;
// once the pool runs low, the next insert that needs a chunk compacts it, and erases compact
// at the bound again. The order of the objects holds throughout.
TEST(ObjectMapSlots, LongChainsStayLooseUntilThePoolRunsLow)
{
    LongChain chain(4);
    TestWorld& w = chain.w;
    CMap& m = *w.Map();
    MapChunkPool* pPool = MapChunkPool::Get();
    std::vector<GameObject*>& model = chain.model;
    const std::vector<GameObject*>& order = chain.order;
    const CMapSlot& s = *m.GetCell(0, 0);
    ASSERT_EQ(s.CountChunks(), 30);
    auto remove = [&](GameObject* p) { chain.Remove(p); };
    for (int i = 0; i < 60; ++i)
        remove(order[size_t(i)]);
    const int32_t nEmpty = s.m_nFreeCount + s.m_nHoleCount;
    EXPECT_TRUE(s.m_bLoose);
    EXPECT_TRUE(CMapSlot::NeedsCompaction(nEmpty, s.m_nChunks)) << nEmpty << " empty entries";
    EXPECT_EQ(SlotOrder(s), model);
    EXPECT_TRUE(m.Check());

    // Well below the headroom, so that the chunks compaction gives back do not restore it.
    std::vector<MapChunk*> taken;
    while (pPool->GetFreeChunks() > pPool->Headroom() / 2)
        taken.push_back(pPool->Take());
    ASSERT_NE(w.Place("Thing", Tamb::Point(1700, 1700)), nullptr);   // a new chunk in another cell
    EXPECT_FALSE(s.m_bLoose);
    EXPECT_EQ(s.m_nHoleCount, 0);
    EXPECT_EQ(s.m_nFreeCount, nEmpty % 7);
    EXPECT_EQ(s.CountChunks(), (150 + nEmpty % 7 + 6) / 7);
    EXPECT_EQ(SlotOrder(s), model);
    EXPECT_TRUE(m.Check());

    for (int i = 60; i < 90; ++i) {
        remove(order[size_t(i)]);
        ASSERT_FALSE(s.m_bLoose) << i;
        ASSERT_TRUE(m.Check()) << i;
    }
    EXPECT_EQ(SlotOrder(s), model);
    for (MapChunk* c : taken)
        pPool->Release(c);
}

// Erases in a loose chain leave it loose while it stays within half empty and the pool keeps its
// headroom; the erase that passes the bound, or the first one after the pool ran low, compacts it.
TEST(ObjectMapSlots, LooseChainsCompactOnTheEraseThatPassesTheirBound)
{
    for (bool bStarve : {false, true}) {
        SCOPED_TRACE(bStarve);
        LongChain chain(9);
        CMap& m = *chain.w.Map();
        MapChunkPool* pPool = MapChunkPool::Get();
        const std::vector<GameObject*>& model = chain.model;
        const std::vector<GameObject*>& order = chain.order;
        const CMapSlot& s = *m.GetCell(0, 0);
        auto remove = [&](GameObject* p) { chain.Remove(p); };
        for (size_t i = 0; i < 60; ++i)
            remove(order[i]);
        ASSERT_TRUE(s.m_bLoose);
        std::vector<MapChunk*> taken;
        if (bStarve) {
            while (pPool->HasHeadroom())
                taken.push_back(pPool->Take());
        }
        size_t nCompactedAt = 0;
        for (size_t i = 60; i < order.size() && !nCompactedAt; ++i) {
            const int32_t nChunks = s.m_nChunks, nEmpty = s.m_nFreeCount + s.m_nHoleCount + 1;
            remove(order[i]);
            ASSERT_TRUE(m.Check()) << i;
            if (s.m_bLoose) {
                ASSERT_TRUE(CMapSlot::WithinLooseBound(s.m_nFreeCount + s.m_nHoleCount, s.m_nChunks)) << i;
                ASSERT_TRUE(pPool->HasHeadroom()) << i;
            } else {
                nCompactedAt = i;
                EXPECT_TRUE(bStarve || !CMapSlot::WithinLooseBound(nEmpty, nChunks)) << nEmpty << " of " << nChunks;
                EXPECT_EQ(s.m_nHoleCount, 0);
            }
        }
        if (bStarve) {
            EXPECT_EQ(nCompactedAt, 60u);
        } else {
            EXPECT_GT(nCompactedAt, 60u);
        }
        EXPECT_EQ(SlotOrder(s), model);
        for (MapChunk* c : taken)
            pPool->Release(c);
    }
}

TEST(ObjectMapSlots, RandomChangesKeepEverySlotConsistent)
{
    for (bool bStarve : {false, true}) {
        SCOPED_TRACE(bStarve);
        TestWorld w(8 << 20, 64, Tamb::Point(3200, 3200, 0));
        w.AddClass("Thing");
        CMap& m = *w.Map();
        std::mt19937 rng{bStarve ? 5u : 3u};
        auto where = [&] {
            const uint32_t k = rng() % 8;   // four cells, the outsiders and, rarely, no position
            return k < 6 ? Tamb::Point(int32_t(rng() % 3200), int32_t(rng() % 3200))
                         : k == 6 ? Tamb::Point(-5, int32_t(rng() % 100)) : ptInvalidPos;
        };
        std::map<CMapSlot*, std::vector<GameObject*>> model;   // newest first
        std::vector<GameObject*> placed;
        std::vector<MapChunk*> taken;
        auto erase = [&](GameObject* p) {
            std::vector<GameObject*>& v = model[m.SlotOf(p->GetPos())];
            v.erase(std::find(v.begin(), v.end(), p));
        };
        for (int nStep = 0; nStep < 4000; ++nStep) {
            if (bStarve && nStep == 1500)
                while (MapChunk* c = MapChunkPool::Get()->Take())
                    taken.push_back(c);
            const uint32_t op = rng() % 10;
            if (op < 4 || placed.empty()) {
                GameObject* p = w.Place("Thing", where());
                // Without a chunk the object lives outside every slot (the reserve counts chunks
                // the test took away as free).
                const std::vector<GameObject*> inSlot = p ? SlotOrder(*m.SlotOf(p->GetPos())) : std::vector<GameObject*>{};
                if (!inSlot.empty() && inSlot.front() == p) {
                    placed.push_back(p);
                    std::vector<GameObject*>& v = model[m.SlotOf(p->GetPos())];
                    v.insert(v.begin(), p);
                }
            } else {
                const size_t i = rng() % placed.size();
                GameObject* p = placed[i];
                if (op < 7) {
                    const Tamb::Point to = where();
                    CMapSlot* pFrom = m.SlotOf(p->GetPos());
                    if (m.Move(p, to)) {
                        if (m.SlotOf(to) != pFrom) {
                            erase(p);
                            std::vector<GameObject*>& v = model[m.SlotOf(to)];
                            v.insert(v.begin(), p);
                        }
                        p->SetPosField(to);
                    }
                } else if (op < 8) {
                    p->SetEnumFlags((rng() & 1) ? efUnit : efBuilding);
                    p->ClearEnumFlags((rng() & 1) ? efUnit : efBuilding);
                } else {
                    erase(p);
                    p->RemoveFromWorld(false, nullptr);
                    placed[i] = placed.back();
                    placed.pop_back();
                }
            }
            ASSERT_TRUE(m.Check()) << "step " << nStep;
            if (nStep % 50 == 0)
                m.CollectGarbage();
        }
        for (auto& [pSlot, v] : model)
            EXPECT_EQ(SlotOrder(*pSlot), v);
        for (MapChunk* c : taken)
            MapChunkPool::Get()->Release(c);
    }
}

TEST(ObjectMapSlots, MoveWithinCellChangesNothingAcrossCellsGoesFirst)
{
    TestWorld w;
    w.AddClass("Thing");
    GameObject* a = w.Place("Thing", Tamb::Point(10, 10));
    GameObject* b = w.Place("Thing", Tamb::Point(2000, 10));
    GameObject* c = w.Place("Thing", Tamb::Point(2100, 10));
    CMap& m = *w.Map();
    MapChunk before = *Head(*m.GetCell(0, 0));
    ASSERT_TRUE(m.Move(a, Tamb::Point(1500, 1500)));
    a->SetPosField(Tamb::Point(1500, 1500));
    EXPECT_EQ(std::memcmp(&before, Head(*m.GetCell(0, 0)), sizeof before), 0);
    ASSERT_TRUE(m.Move(a, Tamb::Point(1700, 20)));
    a->SetPosField(Tamb::Point(1700, 20));
    EXPECT_EQ(SlotOrder(*m.GetCell(1, 0)), (std::vector<GameObject*>{a, c, b}));
    EXPECT_EQ(m.GetCell(0, 0)->CountObjects(), 0);
    EXPECT_EQ(m.GetCell(0, 0)->m_nFirstChunk, 0);
    EXPECT_TRUE(m.Check());
}

TEST(ObjectMapCollection, DestroyedByTheFourthCollectionNotTheThird)
{
    TestWorld w;
    w.AddClass("Thing");
    GameObject* a = w.Place("Thing", Tamb::Point(10, 10));
    Handle h = a->m_hHandle;
    int32_t nCount = ObjectPool::GetCount(poolGameObject);
    a->RemoveFromWorld(false, nullptr);
    EXPECT_FALSE(a->IsAlive());
    EXPECT_EQ(a->GetPos(), ptInvalidPos);
    for (int i = 0; i < 3; ++i) {
        w.Map()->CollectGarbage();
        EXPECT_EQ(ResolveHandle(h), a) << i;
        EXPECT_EQ(ObjectPool::GetCount(poolGameObject), nCount) << i;
    }
    w.Map()->CollectGarbage();
    EXPECT_EQ(ObjectPool::GetCount(poolGameObject), nCount - 1);
    EXPECT_EQ(ResolveHandle(h), nullptr);
#ifdef KESH_TEST_ASAN
    // The freed record is poisoned: any read of it would fail under AddressSanitizer.
    EXPECT_TRUE(__asan_address_is_poisoned(a));
#endif
}

// The fault this guards: a move that found no chunk used to erase the object anyway, dropping
// it from every enumeration. Objects are refused at creation instead, and placed objects keep
// their slot through any mix of moves and removals.
TEST(ObjectMapCollection, FullChunkPoolKeepsEveryPlacedObject)
{
    TestWorld w(16 << 20, 64);
    w.AddClass("Thing");
    std::mt19937 rng(7);
    std::vector<GameObject*> objs;
    for (;;) {
        GameObject* p = w.Place("Thing", Tamb::Point(int32_t(rng() % 25600), int32_t(rng() % 25600)));
        if (!p)
            break;
        objs.push_back(p);
    }
    CMap& m = *w.Map();
    ASSERT_GT(objs.size(), 1000u);
    EXPECT_FALSE(m.CanTakeObject());
    auto countAll = [&]() {
        std::vector<GameObject*> all;
        m.CollectAll(all, 0, 0);
        m.CollectNoPos(all, 0, 0);
        return all.size();
    };
    EXPECT_EQ(countAll(), objs.size());
    for (int step = 0; step < 20000; ++step) {
        size_t i = rng() % objs.size();
        GameObject* p = objs[i];
        if (step % 10 == 9) {
            p->RemoveFromWorld(false, nullptr);
            objs.erase(objs.begin() + long(i));
            continue;
        }
        Tamb::Point to = (step % 7 == 0) ? ptInvalidPos
                         : (step % 5 == 0) ? Tamb::Point(-500, int32_t(rng() % 30000))
                                           : Tamb::Point(int32_t(rng() % 25600), int32_t(rng() % 25600));
        ASSERT_TRUE(m.Move(p, to)) << step;
        p->SetPosField(to);
    }
    EXPECT_EQ(countAll(), objs.size());
    EXPECT_TRUE(m.Check());
}

TEST(ObjectMapDirtyBoxes, AddTakeAndWholeMapAfterInit)
{
    TestWorld w;
    CMap& m = *w.Map();
    Tamb::Box b;
    ASSERT_TRUE(m.TakeMinimapDirtyBox(b));
    EXPECT_EQ(b, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(25600, 25600, 0)));
    EXPECT_FALSE(m.TakeMinimapDirtyBox(b));
    ASSERT_TRUE(m.TakeBillboardDirtyBox(b));
    m.AddBillboardDirtyPoint(Tamb::Point(25600, 0));
    EXPECT_FALSE(m.TakeBillboardDirtyBox(b));
    m.AddMinimapDirtyPoint(Tamb::Point(25600, 0));
    m.AddMinimapDirtyPoint(Tamb::Point(10, 20));
    ASSERT_TRUE(m.TakeMinimapDirtyBox(b));
    EXPECT_EQ(b, Tamb::Box(Tamb::Point(10, 0), Tamb::Point(25601, 21)));

    w.AddClass("Marker", cfHasBillboard, efVisibleOnMinimap);
    GameObject* p = w.Place("Marker", Tamb::Point(300, 400));
    ASSERT_TRUE(m.TakeMinimapDirtyBox(b));
    EXPECT_EQ(b, Tamb::Box(Tamb::Point(300, 400), Tamb::Point(301, 401)));
    ASSERT_TRUE(m.TakeBillboardDirtyBox(b));
    m.Move(p, Tamb::Point(5000, 400));
    EXPECT_FALSE(m.TakeBillboardDirtyBox(b));
    ASSERT_TRUE(m.TakeMinimapDirtyBox(b));
    EXPECT_EQ(b, Tamb::Box(Tamb::Point(300, 400), Tamb::Point(5001, 401)));
}

TEST(ObjectMapReport, EmptyMapAndCounts)
{
    TestWorld w;
    std::string s;
    w.Map()->UsageReport(s);
    EXPECT_NE(s.find("Chunk usage --> Avg : 0%, Min: 100%, Max: 0%\n"), std::string::npos) << s;
    EXPECT_EQ(s.rfind("\n*************** Map Usage ***************\nTotal GameObject : 0\nTop 5:\n\nWaiting for GC:\n", 0), 0u)
        << s;
    w.AddClass("Tree");
    w.AddClass("Rock");
    GameObject* pGone = nullptr;
    for (int i = 0; i < 3; ++i)
        pGone = w.Place("Tree", Tamb::Point(10, 10));
    w.Place("Rock", Tamb::Point(5000, 10));
    pGone->RemoveFromWorld(false, nullptr);
    w.Map()->UsageReport(s);
    EXPECT_NE(s.find("Total GameObject : 3\nTop 5:\nTree: 2\nRock: 1\n: 0\n\nWaiting for GC:\nTotal GameObject : 1\nTop 5:\nTree: 1\n\n"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("Chunks created: 2(x7 Objects supported: 14), Wasted Objects: 11, Used: 21%\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Chunk usage --> Avg : 21%, Min: 14%, Max: 28%\n"), std::string::npos) << s;
    EXPECT_NE(s.find("+-----+-----+-----+-----+-----+-----+-----+-----+\n|   0 |   1 |   2 |   3 |   4 |   5 |   6 |   7 |\n"
                     "+-----+-----+-----+-----+-----+-----+-----+-----+\n|    0|    1|    1|    0|    0|    0|    0|    0|\n"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.substr(s.size() - 53), "****************************************************\n");
}

TEST(ObjectStats, PerClassCountsLargestFirst)
{
    TestWorld w;
    w.AddClass("Unit");
    w.AddClass("Tree");
    w.Place("Tree", Tamb::Point(10, 10));
    for (int i = 0; i < 3; ++i)
        w.Place("Unit", i == 2 ? ptInvalidPos : Tamb::Point(3000 * i, 10));
    std::string s;
    GameObjectStatsText(s);
    EXPECT_EQ(s, "\n\nGameObject: 4\nTop 5:\nUnit: 3\nTree: 1\n");
}

TEST(ObjectPoolTest, SizesCountersAndStatsText)
{
    ObjectPool::Create(15000 * 1024);
    EXPECT_EQ(ObjectPool::GetSize(), 15360000);
    EXPECT_EQ(ObjectPool::GetBytes(poolGameObject), 16);
    char buf[256];
    int n = ObjectPool::GetStatsSender()->Stats(nullptr, nullptr, 1, buf, sizeof buf);
    std::string s(buf, size_t(n));
    EXPECT_EQ(s, "GameObjects: 0 (0 Kb), Render: 0 (0 Kb), Other: 0 (0 Kb), Pool Size (15000 Kb)\n");
    EXPECT_EQ(ObjectPool::GetStatsSender()->Stats(nullptr, nullptr, 0, buf, sizeof buf), 0);
    EXPECT_EQ(ObjectPool::GetStatsSender()->Stats(nullptr, nullptr, 1, buf, 8), 8);

    void* p = ObjectPool::AllocGameObject(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ObjectPool::GetCount(poolGameObject), 1);
    EXPECT_GE(ObjectPool::GetBytes(poolGameObject), 16 + 108);
    int64_t nBytes = ObjectPool::GetBytes(poolGameObject), nFree = ObjectPool::GetFreeBytes();
    EXPECT_EQ(ObjectPool::AllocOther(1u << 30), nullptr);
    EXPECT_EQ(ObjectPool::GetCount(poolOther), 0);
    EXPECT_EQ(ObjectPool::GetBytes(poolGameObject), nBytes);
    EXPECT_EQ(ObjectPool::GetFreeBytes(), nFree);
    ObjectPool::FreeGameObject(nullptr);
    EXPECT_EQ(ObjectPool::GetCount(poolGameObject), 1);
    ObjectPool::FreeGameObject(p);
    EXPECT_EQ(ObjectPool::GetCount(poolGameObject), 0);
    EXPECT_EQ(ObjectPool::GetBytes(poolGameObject), 16);
    EXPECT_EQ(ObjectPool::GetPeak(poolGameObject), nBytes);
    EXPECT_EQ(ObjectPool::GetNullReference(), 0u - uint32_t(reinterpret_cast<uintptr_t>(ObjectPool::GetBase())));
    ObjectPool::Destroy();
}

TEST(ObjectPoolTest, RenderRecordsCountInTheirCategory)
{
    struct RenderRecord : ObjectPoolAllocated<poolRender>
    {
        int64_t n[10];
    };
    ObjectPool::Create(1 << 20);
    RenderRecord* p = new RenderRecord;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ObjectPool::GetCount(poolRender), 1);
    EXPECT_GE(ObjectPool::GetBytes(poolRender), int64_t(sizeof(RenderRecord)) + 8);
    delete p;
    EXPECT_EQ(ObjectPool::GetCount(poolRender), 0);
    EXPECT_EQ(ObjectPool::GetBytes(poolRender), 0);
    ObjectPool::Destroy();
}

// An array of pooled records is one block, counted once; one the pool cannot hold is null and
// none of its elements is constructed.
TEST(ObjectPoolTest, RenderRecordArraysAreOneBlock)
{
    static int s_nLive = 0;
    struct RenderRecord : ObjectPoolAllocated<poolRender>
    {
        RenderRecord() { ++s_nLive; }
        ~RenderRecord() { --s_nLive; }
        int64_t n[10];
    };
    ObjectPool::Create(1 << 20);
    const struct
    {
        size_t nElements;
        bool bMade;
    } cases[] = {{1, true}, {7, true}, {1000, true}, {size_t(1) << 20, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.nElements);
        RenderRecord* p = new RenderRecord[c.nElements];
        EXPECT_EQ(p != nullptr, c.bMade);
        EXPECT_EQ(s_nLive, c.bMade ? int(c.nElements) : 0);
        EXPECT_EQ(ObjectPool::GetCount(poolRender), c.bMade ? 1 : 0);
        if (c.bMade)
        {
            EXPECT_TRUE(ObjectPool::Owns(p));
            EXPECT_GE(ObjectPool::GetBytes(poolRender), int64_t(c.nElements * sizeof(RenderRecord)));
        }
        delete[] p;
        EXPECT_EQ(s_nLive, 0);
        EXPECT_EQ(ObjectPool::GetCount(poolRender), 0);
        EXPECT_EQ(ObjectPool::GetBytes(poolRender), 0);
    }
    EXPECT_TRUE(ObjectPool::CheckHeap());
    ObjectPool::Destroy();
}

TEST(ObjectMapCollection, RemoveByHandle)
{
    TestWorld w;
    w.AddClass("Thing");
    GameObject* p = w.Place("Thing", Tamb::Point(10, 10));
    Handle h = p->m_hHandle;
    Handle stale = h;
    RemoveObjectByHandle(h);
    EXPECT_FALSE(p->IsAlive());
    for (int i = 0; i < 4; ++i)
        w.Map()->CollectGarbage();
    RemoveObjectByHandle(stale);
    EXPECT_EQ(stale, 0);
}

// The fault: the reserve counted 13 spare entries for every slot holding one object, so with
// the default chunk pool a 512 x 512-cell map refused object 80,000 with 57 % of the chunks
// free. A slot never holds more chunks than objects.
TEST(ObjectMapChunks, EveryGridSizeTakesAHundredAndFiftyThousandObjects)
{
    for (int32_t nCells : {16, 256, 512}) {
        SCOPED_TRACE(nCells);
        const int32_t nSize = nCells * nMapCellSize;
        TestWorld w(32 << 20, Vars::config_MapSlotChunksMem.m_nValue, Tamb::Point(nSize, nSize, 0));
        w.AddClass("Unit");
        std::mt19937 rng{uint32_t(nCells)};
        std::uniform_int_distribution<int32_t> pos(0, nSize - 1);
        int32_t nPlaced = 0;
        while (nPlaced < 150000 && w.Place("Unit", Tamb::Point(pos(rng), pos(rng))))
            ++nPlaced;
        EXPECT_EQ(nPlaced, 150000);
        EXPECT_TRUE(w.Map()->CanTakeObject());
        EXPECT_TRUE(w.Map()->Check());
    }
}

// The fault: blocks were counted with 8 bytes of header where the heap spends 16, so a full
// pool still reported 8 % free.
TEST(ObjectPoolTest, CountsWhatTheHeapReallyUses)
{
    ObjectPool::Create(1 << 20);
    const int64_t nEmpty = ObjectPool::GetFreeBytes();
    EXPECT_LE(nEmpty, 1 << 20);
    EXPECT_GT(nEmpty, (1 << 20) - int64_t(Tamb::TlsfHeap::kControlSize) - 64);
    std::vector<void*> blocks;
    while (void* p = ObjectPool::AllocOther(200))
        blocks.push_back(p);
    // What is left cannot hold another block with its header.
    EXPECT_GE(ObjectPool::GetFreeBytes(), 0);
    EXPECT_LT(ObjectPool::GetFreeBytes(), 200 + int64_t(Tamb::TlsfHeap::kBlockHeader));
    EXPECT_EQ(ObjectPool::GetBytes(poolOther), nEmpty - ObjectPool::GetFreeBytes());
    for (void* p : blocks)
        ObjectPool::FreeOther(p);
    EXPECT_EQ(ObjectPool::GetFreeBytes(), nEmpty);
    EXPECT_EQ(ObjectPool::GetBytes(poolOther), 0);
    ObjectPool::Destroy();
}

// Sizes from engine variables: KB values past what 32-bit offsets address were multiplied
// with signed overflow (the object pool) or wrapped chunk offsets (the chunk pool). Both clamp
// with a log line; a pool too small for the heap's control record fails with one.
TEST(ObjectPoolTest, SizesFromVariablesStayAddressable)
{
    kesh_test::LogCapture log;
    const struct
    {
        int64_t nKb;
        int32_t nBytes;
        bool bLogged;
    } rows[] = {
        {15000, 15360000, false}, {2097151, 2097151 * 1024, false}, {2097152, ObjectPool::kMaxSize, true},
        {INT32_MAX, ObjectPool::kMaxSize, true}, {0, 0, false}, {-5, 0, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ObjectPool::SizeOfKb(row.nKb), row.nBytes) << row.nKb;
        EXPECT_EQ(log.Take().size(), row.bLogged ? 1u : 0u) << row.nKb;
    }
    for (int32_t nSize : {0, 4096}) {
        EXPECT_EQ(ObjectPool::Create(nSize), nullptr) << nSize;
        EXPECT_FALSE(ObjectPool::Exists());
        std::vector<std::string> lines = log.Take();
        ASSERT_EQ(lines.size(), 1u) << nSize;
        EXPECT_NE(lines[0].find("ObjectPool: "), std::string::npos) << lines[0];
    }
    const struct
    {
        int32_t nKb, nClamped;
    } chunkRows[] = {{10000, 10000}, {MapChunkPool::nMaxKb, MapChunkPool::nMaxKb}, {2097151, MapChunkPool::nMaxKb},
                     {INT32_MAX, MapChunkPool::nMaxKb}};
    for (const auto& row : chunkRows) {
        EXPECT_EQ(MapChunkPool::ClampKb(row.nKb), row.nClamped) << row.nKb;
        EXPECT_EQ(log.Take().size(), row.nKb == row.nClamped ? 0u : 1u) << row.nKb;
    }
    // The last chunk of the largest pool still has a positive int32 offset.
    EXPECT_LT(64 + int64_t(MapChunkPool::kStride) * (int64_t(MapChunkPool::nMaxKb) * 16 + 1), int64_t(INT32_MAX));
}

// Other subsystems hold the map as an IMap: changes, walks and deletion go through it.
TEST(ObjectMapInterface, ServesThroughIMap)
{
    TestWorld w(1 << 20, 64, Tamb::Point(0, 0, 0));
    w.AddClass("Unit");
    std::unique_ptr<IMap> pMap = std::make_unique<CMap>(Tamb::Point(25600, 25600, 0));
    SetCurrentMapForTests(static_cast<CMap*>(pMap.get()));
    GameObject* p = w.Place("Unit", Tamb::Point(100, 100));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(pMap->Move(p, Tamb::Point(5000, 5000)));
    p->SetPosField(Tamb::Point(5000, 5000));
    std::vector<GameObject*> v;
    pMap->CollectInBox(Tamb::Box(Tamb::Point(4800, 4800), Tamb::Point(6400, 6400)), v, 0, 0);
    EXPECT_EQ(v, std::vector<GameObject*>{p});
    EXPECT_EQ(pMap->GetClassID(), 0x5F6D6170u);
    EXPECT_EQ(pMap->GetSize(), Tamb::Point(25600, 25600, 0));
    SetCurrentMapForTests(nullptr);
    pMap.reset();   // the map's destructor frees the object
    EXPECT_EQ(ObjectPool::GetCount(poolGameObject), 0);
}
