/*
 * Places objects at chosen positions and checks which ones the map's enumerations visit, and in
 * what order. The fixture gives each test a fresh world with two classes, and the tests compare
 * the pointers gathered by a collect call or a visitor with a list worked out by hand. Tests that
 * bend stored flags or positions, to show which data a walk consults, put them back before they
 * end. The last test builds its own crowded world and uses the callback walk as the reference for
 * the collect calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "objTestWorld.h"

using namespace Kesh;
using kesh_test::TestWorld;

namespace {

// Records visited objects in call order and never stops the walk. The map asks it for both masks,
// so a test sets r and q before passing it in.
struct Visits : IMapEnum
{
    uint32_t r = 1, q = 0xFFFFFFFF;
    std::vector<GameObject*> seen;
    EEnumerationStatus Object(GameObject* p) override
    {
        seen.push_back(p);
        return esContinue;
    }
    uint32_t GetRequiredFlags() override { return r; }
    uint32_t GetAcceptedFlags() override { return q; }
};

class MapEnumTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        w.AddClass("Thing");
        w.AddClass("Unit", 0, efUnit);
    }
    GameObject* Put(int32_t x, int32_t y, const char* szClass = "Thing")
    {
        return w.Place(szClass, Tamb::Point(x, y));
    }
    TestWorld w;
    // Must stay declared after w: members are initialised in declaration order, and this one
    // dereferences the map w owns.
    CMap& m = *w.Map();
};

} // namespace

TEST_F(MapEnumTest, OrderIsRowsThenColumnsNewestFirstOutsidersLast)
{
    GameObject* out = Put(-10, 5);
    GameObject* a = Put(2000, 100);   // cell (1, 0)
    GameObject* b = Put(100, 2000);   // cell (0, 1)
    GameObject* c = Put(100, 100);    // cell (0, 0)
    GameObject* d = Put(200, 100);    // cell (0, 0), newer
    // An object without a position sits in a slot of its own, so CollectAll leaves it out and only
    // CollectNoPos returns it.
    GameObject* none = w.Place("Thing", ptInvalidPos);
    std::vector<GameObject*> v;
    m.CollectAll(v, 0, 0);
    EXPECT_EQ(v, (std::vector<GameObject*>{d, c, a, b, out}));
    v.clear();
    m.CollectNoPos(v, 0, 0);
    EXPECT_EQ(v, std::vector<GameObject*>{none});
    v.clear();
    // The minimum x of -100 reaches past the grid edge, which brings in the object at x = -10,
    // still after those in cells.
    m.CollectInBox(Tamb::Box(Tamb::Point(-100, 0), Tamb::Point(3000, 3000)), v, 0, 0);
    EXPECT_EQ(v, (std::vector<GameObject*>{d, c, a, b, out}));
}

TEST_F(MapEnumTest, MasksAlwaysRequireTheAliveBit)
{
    GameObject* u = Put(10, 10, "Unit");
    GameObject* t = Put(20, 10);
    GameObject* dead = Put(30, 10);
    dead->m_uEnumFlags &= ~efAlive;
    // The map is told of the change because the line above alters only the object's own field.
    m.UpdateObjectFlags(dead, dead->m_uEnumFlags);
    Visits e;
    // Zero masks filter nothing by kind, so both live objects appear, yet the dead one is still
    // skipped.
    e.r = 0;
    e.q = 0;
    m.EnumAll(&e);
    EXPECT_EQ(e.seen, (std::vector<GameObject*>{t, u}));
    Visits units;
    // One accepted bit is enough: u carries efUnit without efBuilding and is visited, while t has
    // neither.
    units.q = efUnit | efBuilding;
    m.EnumAll(&units);
    EXPECT_EQ(units.seen, std::vector<GameObject*>{u});
    dead->m_uEnumFlags |= efAlive;
    m.UpdateObjectFlags(dead, dead->m_uEnumFlags);
}

// A whole cell is walked without the position test: an entry whose position copy was bent
// still shows in the whole-cell walk, and not in the partial one.
TEST_F(MapEnumTest, WholeCellsSkipThePositionTest)
{
    Put(100, 100);
    MapChunk* c = MapChunkPool::Get()->At(m.GetCell(0, 0)->m_nFirstChunk);
    // A cell's first object goes into entry 6, since chunks fill from the high end. Only the map's
    // copy of x changes; the object itself stays at 100.
    PositionsOf(c)->m_nX[6] = 5000;
    std::vector<GameObject*> v;
    m.CollectInBox(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1600, 1600)), v, 0, 0);
    EXPECT_EQ(v.size(), 1u);
    v.clear();
    // The cell spans x from 0 to 1599 and the box maximum is exclusive, so 1599 leaves out one
    // column. The cell is now partial, and the bent x of 5000 fails the test.
    m.CollectInBox(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1599, 1600)), v, 0, 0);
    EXPECT_TRUE(v.empty());
    PositionsOf(c)->m_nX[6] = 100;
}

TEST_F(MapEnumTest, OutsidersOnlyWhenTheAreaLeavesTheGrid)
{
    GameObject* out = Put(-10, 5);
    std::vector<GameObject*> v;
    // The outsider's position is bent into the grid: a box wholly inside never walks it.
    out->m_nPos[0] = 10;
    m.CollectInBox(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(100, 100)), v, 0, 0);
    EXPECT_TRUE(v.empty());
    out->m_nPos[0] = -10;
    m.CollectInBox(Tamb::Box(Tamb::Point(-100, 0), Tamb::Point(100, 100)), v, 0, 0);
    EXPECT_EQ(v, std::vector<GameObject*>{out});
    v.clear();
    m.CollectOutsiders(v, 0, 0);
    EXPECT_EQ(v, std::vector<GameObject*>{out});
    Visits e;
    // Even a walk of the outsiders alone tests positions: x = -10 is not within 0 to 10.
    m.EnumOutsidersInBox(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(10, 10)), &e);
    EXPECT_TRUE(e.seen.empty());
}

TEST_F(MapEnumTest, CircleBoundaryAndWideRadius)
{
    GameObject* on = Put(5000 + 300, 5000);
    // The boundary is inclusive: 300² = 90000 is in, while 300² + 1² = 90001 is out.
    GameObject* off = Put(5000 + 300, 5001);
    GameObject* diag = Put(5000 + 180, 5000 + 240);   // exactly 300
    std::vector<GameObject*> v;
    m.CollectInCircle(Tamb::Point(5000, 5000), 300, v, 0, 0);
    EXPECT_EQ(std::count(v.begin(), v.end(), on), 1);
    EXPECT_EQ(std::count(v.begin(), v.end(), diag), 1);
    EXPECT_EQ(std::count(v.begin(), v.end(), off), 0);
    GameObject* far = Put(25000, 25000);
    v.clear();
    // 50000² is 2.5 billion, more than a signed 32-bit integer holds, so the distance comparison
    // needs a wider type.
    m.CollectInCircle(Tamb::Point(0, 0), 50000, v, 0, 0);
    EXPECT_EQ(v.size(), 4u);
    v.clear();
    // The far object's squared distance is 2 × 25000² = 1,250,000,000. 35356² = 1,250,046,736
    // reaches it and 35355² = 1,249,976,025 falls short.
    m.CollectInCircle(Tamb::Point(0, 0), 35356, v, 0, 0);
    EXPECT_EQ(std::count(v.begin(), v.end(), far), 1);
    v.clear();
    m.CollectInCircle(Tamb::Point(0, 0), 35355, v, 0, 0);
    EXPECT_EQ(std::count(v.begin(), v.end(), far), 0);
}

TEST_F(MapEnumTest, SegmentMeasuresBehindAFromAAndBeyondBFromB)
{
    // Its distance to the endless line through A and B is only 30, so measuring that way would
    // wrongly accept it at radius 50.
    GameObject* behind = Put(1000 - 50, 1000 + 30);   // distance from A = sqrt(50^2 + 30^2) = 58.3
    GameObject* beyond = Put(3000 + 40, 1000 + 30);   // from B: 50
    GameObject* side = Put(2000, 1000 + 55);
    std::vector<GameObject*> v;
    m.CollectInSegment(Tamb::Point(1000, 1000), Tamb::Point(3000, 1000), 50, v, 0, 0);
    EXPECT_EQ(std::count(v.begin(), v.end(), behind), 0);
    EXPECT_EQ(std::count(v.begin(), v.end(), beyond), 1);
    EXPECT_EQ(std::count(v.begin(), v.end(), side), 0);
    v.clear();
    // At 59 all three fit, their distances being 58.3, 50 and 55.
    m.CollectInSegment(Tamb::Point(1000, 1000), Tamb::Point(3000, 1000), 59, v, 0, 0);
    EXPECT_EQ(v.size(), 3u);
    v.clear();
    // A segment of one point is a circle.
    m.CollectInSegment(Tamb::Point(3040, 1000), Tamb::Point(3040, 1000), 30, v, 0, 0);
    EXPECT_EQ(v, std::vector<GameObject*>{beyond});
}

TEST_F(MapEnumTest, StopsOnTwoOnlyAndArraysStopWhenFull)
{
    for (int i = 0; i < 9; ++i)
        Put(100 + i, 100);
    int n = 0;
    EXPECT_EQ(m.EnumAllFn([&](GameObject*) { ++n; return esStop; }, 0, 0), esStop);
    EXPECT_EQ(n, 1);
    // Values other than esStop keep the walk going, and the result is esContinue rather than what
    // the visitor returned.
    for (int r : {0, 3}) {
        n = 0;
        EXPECT_EQ(m.EnumBoxFn(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(500, 500)),
                              [&](GameObject*) { ++n; return EEnumerationStatus(r); }, 0, 0),
                  esContinue);
        EXPECT_EQ(n, 9);
    }
    GameObject* arr[16];
    // The capacity caps the result: five of the nine objects are written, and with a capacity of 0
    // none.
    EXPECT_EQ(m.CollectInBoxToArray(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(500, 500)), arr, 5, 0, 0), 5);
    EXPECT_EQ(m.CollectInBoxToArray(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(500, 500)), arr, 0, 0, 0), 0);
    uint32_t refs[16];
    GameObject* u = Put(200, 200, "Unit");
    ASSERT_EQ(m.CollectHandlesInBox(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(500, 500)), refs, 16, 0, 0), 10);
    // The newest object comes first, so refs[0] is the unit. The lowest bit of a reference marks a
    // unit and must be masked off before the offset is turned back into a pointer.
    EXPECT_EQ(refs[0], ObjectPool::ToOffset(u) | 1u);
    EXPECT_EQ(refs[1] & 1u, 0u);
    EXPECT_EQ(ObjectPool::FromOffset<GameObject>(refs[1] & ~1u)->m_nPos[1], 100);
}

// Dense maps gather their collections lane by lane, many cells at once: the results are the
// plain walk's, in the same order, for boxes, circles, segments, masks and full arrays.
TEST(MapEnumDense, CollectionsGiveThePlainWalksOrder)
{
    // A grid of 6 × 6 cells for 8000 objects puts roughly 200 in each cell. Coordinates run from
    // -100 to 9699, so some land outside it on every side.
    TestWorld w(16 << 20, 4096, Tamb::Point(9600, 9600, 0));
    w.AddClass("Unit", 0, efUnit);
    w.AddClass("Tree", 0, efBuilding);
    std::mt19937 rng{9};
    for (int i = 0; i < 8000; ++i)
        ASSERT_NE(w.Place(i % 3 ? "Tree" : "Unit",
                          Tamb::Point(int32_t(rng() % 9800) - 100, int32_t(rng() % 9800) - 100)),
                  nullptr);
    CMap& m = *w.Map();
    for (int nQuery = 0; nQuery < 200; ++nQuery) {
        // Query points range from -700 to 10299, so areas may cross the grid's edges or miss it
        // altogether.
        const Tamb::Point a(int32_t(rng() % 11000) - 700, int32_t(rng() % 11000) - 700);
        const Tamb::Point b(int32_t(rng() % 11000) - 700, int32_t(rng() % 11000) - 700);
        const int32_t r = int32_t(rng() % 5000);
        const uint32_t q = nQuery % 3 == 0 ? 0 : nQuery % 3 == 1 ? efUnit : efBuilding;
        // The corners are sorted per axis: (500, -200) and (100, 900) give the box (100, -200) to
        // (500, 900).
        const Tamb::Box box(Tamb::Point(std::min(a.x, b.x), std::min(a.y, b.y)), Tamb::Point(std::max(a.x, b.x), std::max(a.y, b.y)));
        std::vector<GameObject*> plain, gathered;
        auto visit = [&](GameObject* p) {
            plain.push_back(p);
            return esContinue;
        };
        SCOPED_TRACE(nQuery);
        m.EnumBoxFn(box, visit, 0, q);
        // a vector is appended to: what it held stays in front
        gathered.push_back(nullptr);
        m.CollectInBox(box, gathered, 0, q);
        ASSERT_FALSE(gathered.empty());
        EXPECT_EQ(gathered.front(), nullptr);
        EXPECT_EQ(std::vector<GameObject*>(gathered.begin() + 1, gathered.end()), plain);
        // About half the room needed, so the array usually fills up and must hold the start of the
        // plain walk. The + 1 leaves one element even when nothing matches.
        std::vector<GameObject*> arr(plain.size() / 2 + 1);
        const int32_t n = m.CollectInBoxToArray(box, arr.data(), int32_t(arr.size()), 0, q);
        arr.resize(size_t(n));
        EXPECT_EQ(arr, std::vector<GameObject*>(plain.begin(), plain.begin() + n));
        // The visitor captures plain by reference and keeps appending, so both lists are emptied
        // before the next shape.
        plain.clear(), gathered.clear();
        m.EnumCircleFn(a, r, visit, 0, q);
        m.CollectInCircle(a, r, gathered, 0, q);
        EXPECT_EQ(gathered, plain);
        plain.clear(), gathered.clear();
        m.EnumSegmentFn(a, b, r / 8, visit, 0, q);
        m.CollectInSegment(a, b, r / 8, gathered, 0, q);
        EXPECT_EQ(gathered, plain);
    }
}
