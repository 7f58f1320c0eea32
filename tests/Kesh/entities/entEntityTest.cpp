/*
 * Checks the binary persistence of Entity and the small helpers that its data rests on. The
 * fixture's Write turns an object into bytes and Read turns bytes back into an object, so a test
 * can compare two byte images or alter one in between. MakeRichEntity supplies an entity with many
 * distinct values for this. The remaining tests cover surface boxes and radii, vector length, the
 * shared spot pools and the surface type names. Spots refer to global pools by index, so the
 * fixture resets these around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "entTestUtil.h"

using Kesh::Entity;
using Tamb::Point;

namespace {

class EntityPersistTest : public ::testing::Test
{
protected:
    void SetUp() override { enttest::ResetEntityWorld(); }
    void TearDown() override { enttest::ResetEntityWorld(); }

    // Writes one object reference into a fresh stream and returns the bytes after the head.
    static std::vector<uint8_t> Write(Tamb::IPersistent* p)
    {
        Tamb::BlockPtr mem;
        EXPECT_EQ(Tamb::CreateMemBlock(mem, 256), nullptr);
        Tamb::PersistStreamPtr s;
        EXPECT_EQ(Tamb::OpenPersistWrite(s, mem, 0x74657374, 1), nullptr);
        EXPECT_EQ(s->PersistObject(p), nullptr);
        // The stream is released before the block is read, so the copy is taken after the stream
        // has finished with it. The copy starts at the block's first byte and spans its whole
        // size, which lets Read put it back unchanged.
        s = nullptr;
        const auto* b = static_cast<const uint8_t*>(mem->GetData());
        return std::vector<uint8_t>(b, b + mem->GetSize());
    }

    // The caller owns the returned object. With pErr the error is handed back instead of being
    // expected null, and the object may then be non-null but only partly filled, so it still has
    // to be deleted.
    static Tamb::IPersistent* Read(std::vector<uint8_t> bytes, Tamb::ErrorText* pErr = nullptr)
    {
        Tamb::BlockPtr mem;
        EXPECT_EQ(Tamb::CreateMemBlock(mem, 256), nullptr);
        EXPECT_EQ(mem->SetSize(bytes.size()), nullptr);
        EXPECT_EQ(mem->Write(0, bytes.data(), bytes.size()), nullptr);
        Tamb::PersistStreamPtr s;
        EXPECT_EQ(Tamb::OpenPersistRead(s, mem, 0x74657374, false), nullptr);
        Tamb::IPersistent* p = nullptr;
        Tamb::ErrorText err = s->PersistObject(p);
        if (pErr)
            *pErr = err;
        else
            EXPECT_EQ(err, nullptr);
        return p;
    }
};

// The fields get distinct values away from their defaults, so a field that is skipped or swapped
// shows up after a round trip. State 0 is left plain to cover a state without surfaces. The caller
// deletes the entity.
Entity* MakeRichEntity()
{
    Entity* e = enttest::MakeEntity("house", {"idle", "open"});
    Entity::State& s = e->m_pStates[1];
    s.m_uFlags = 3;
    s.m_meshRef = StrID("houseMesh");
    EXPECT_TRUE(s.AllocLODs(2));
    s.m_pLODs[0].m_sMeshFile = "house.msh";
    s.m_pLODs[0].m_Materials.push_back({});
    s.m_pLODs[0].m_Materials[0].m_id = StrID("wall");
    s.m_pLODs[0].m_Materials[0].m_sFile = "wall.mtl";
    s.m_pLODs[1].m_uDistance = 400;
    s.m_pLODs[1].m_uIndex = 1;
    s.m_sAnimFile = "open.anim";
    s.m_nStepLength = 30;
    s.m_StepVector = Point(1, 2, Tamb::nInvalidZ);
    s.m_nDuration = 1200;
    s.m_nActionMoment = 600;
    s.m_BSphereCentre = Point(0, 0, 100);
    s.m_nBSphereRadius = 50;
    s.m_BBox = Tamb::Box(Point(-50, -50, 50), Point(50, 50, 150));
    s.m_nSizeX = s.m_nSizeY = 100;
    s.m_nSortKey = -3;
    s.m_pSurfaces = new Entity::State::Surfaces;
    auto* tri = new Entity::Surface[1];
    tri[0].m_uValue = 7;
    tri[0].m_aCorners[0] = Point(0, 0, 0);
    tri[0].m_aCorners[1] = Point(10, 0);
    tri[0].m_aCorners[2] = Point(0, 10, 5);
    s.m_pSurfaces->SetList(Kesh::stWalk, tri, 1);
    s.m_pSurfaces->m_auKeys[Kesh::stWalk] = 0xDEADBEEF;
    s.m_pSurfaces->SetCollisionSpheres({{1, 2, 3, 4}});
    s.m_pSurfaces->SetCollisionBoxes({{Point(1, 1, 1), Point(2, 0, 0), Point(0, 2, 0), Point(0, 0, 2)}});
    // The mask is derived from the lists, so it is refreshed after they have been set.
    s.m_pSurfaces->UpdateTypeMask();
    EXPECT_TRUE(s.AllocMoments(2));
    s.m_pMoments[0] = {StrID("A"), 600};
    s.m_pMoments[1] = {StrID("hit"), 900};
    s.m_bLooping = true;
    s.m_nStepType = 1;
    // CountsBeyondTheStreamFailWithoutAllocating searches the written bytes for 70, 90 and the
    // spot count 2. Changing this pair, or the number of AddSpot calls below, means changing that
    // pattern as well.
    e->m_nFadeStart = 70;
    e->m_nFadeEnd = 90;
    e->m_nKeptValue1 = 5;
    e->m_bKeptValue2 = true;
    e->m_nKeptValue3 = 6;
    e->m_nKeptValue5 = 7;
    e->m_nKeptValue6 = 8;
    e->m_uSurfaceTypes = 0x40004;
    e->m_sFile = "Entities/house/house.ent";
    EXPECT_TRUE(e->AllocAnimMasks(1));
    e->m_pAnimMasks[0].m_name = StrID("upper");
    e->m_pAnimMasks[0].m_Bones.push_back({StrID("spine"), 50});
    enttest::AddSpot(e, "Origin");
    enttest::AddSpot(e, "door", "bone_door");
    return e;
}

} // namespace

TEST_F(EntityPersistTest, EntityRoundTripsByteForByteAndKeepsNonPersistedDefaults)
{
    Entity* e = MakeRichEntity();
    // The two modifiers belong to the running game and are not written. The values 500 and 50 must
    // come back as the defaults 1000 and 100.
    e->m_pStates[1].m_nSpeedModifier = 500;
    e->m_pStates[1].m_nStepModifier = 50;
    const std::vector<uint8_t> first = Write(e);
    Tamb::IPersistent* p = Read(first);
    auto* r = dynamic_cast<Entity*>(p);
    ASSERT_NE(r, nullptr);
    // Writing the object that was read and comparing the bytes covers each written field at once.
    // The checks below add what a byte comparison cannot show, such as defaults and null pointers.
    EXPECT_EQ(Write(r), first);

    EXPECT_EQ(r->m_name, StrID("house"));
    ASSERT_EQ(r->m_nStates, 2);
    const Entity::State& s = r->m_pStates[1];
    EXPECT_EQ(s.m_nSpeedModifier, 1000);
    EXPECT_EQ(s.m_nStepModifier, 100);
    EXPECT_EQ(s.m_pRenderData, nullptr);
    ASSERT_EQ(s.m_nLODs, 2u);
    EXPECT_EQ(s.m_pLODs[0].m_Materials[0].m_sFile, "wall.mtl");
    ASSERT_NE(s.m_pSurfaces, nullptr);
    EXPECT_EQ(s.m_pSurfaces->m_anCounts[Kesh::stWalk], 1u);
    EXPECT_EQ(s.m_pSurfaces->m_apLists[Kesh::stWalk][0].m_aCorners[1], Point(10, 0));
    EXPECT_EQ(s.m_pSurfaces->m_nBoxes, 1);
    EXPECT_EQ(r->m_pStates[0].m_pSurfaces, nullptr);
    EXPECT_EQ(r->m_nSpots, 2);
    EXPECT_EQ(r->m_pAnimMasks[0].m_Bones[0].m_nWeight, 50);
    EXPECT_EQ(r->m_nKeptValue6, 8);
    // The default state came through the stream's object table.
    ASSERT_NE(r->m_pDefaultState, nullptr);
    delete r;
    delete e;
}

TEST_F(EntityPersistTest, NoStateMapWritesNoEntriesAndEmptySpotRecordReadsEmpty)
{
    Entity* e = enttest::MakeEntity("rock", {"idle"});
    e->m_bNoStateMap = true;
    e->m_nStateMapSize = 1000;
    // With m_bNoStateMap set, the size 1000 is written but no entries are, and the map may stay
    // unallocated. Once the flag is cleared the entries are read from the map, so it is allocated
    // first: 1000 entries of 4 bytes add 4000.
    const size_t nWithout = Write(e).size();
    e->m_bNoStateMap = false;
    e->m_pStateMap = new int32_t[1000]();
    EXPECT_EQ(Write(e).size(), nWithout + 4000);

    // An all-default spot record names the empty spot.
    Entity::Attach a;
    // The low byte, the scale, is 0, and the 24 bits of the matrix index are all ones, a value
    // that stands for no matrix.
    EXPECT_EQ(a.m_uScaleAndMatrix, 0xFFFFFF00u);
    EXPECT_EQ(a.m_nStaticAlternative, -1);
    EXPECT_TRUE(Kesh::g_SpotNames.at(a.m_uName).IsEmpty());
    EXPECT_EQ(Kesh::g_SpotAxes.at(0), Point(0, 0, 4096));
    delete e;
}

TEST_F(EntityPersistTest, CountsBeyondTheStreamFailWithoutAllocating)
{
    Entity* e = MakeRichEntity();
    std::vector<uint8_t> bytes = Write(e);
    delete e;
    // Find the spot count (2) by its place: rewrite every int32 2 that follows a fade pair
    // (70, 90) with a huge value.
    const int32_t pattern[3] = {70, 90, 2};
    auto it = std::search(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(pattern),
                          reinterpret_cast<const uint8_t*>(pattern) + 12);
    ASSERT_NE(it, bytes.end());
    const int32_t huge = 0x7FFFFFF0;
    // The count is the third int32 of the pattern, 8 bytes in. The new value promises about two
    // billion spots, far more than the remaining bytes can hold, so the reader has to compare the
    // count with the stream before it allocates.
    std::memcpy(&*(it + 8), &huge, 4);
    Tamb::ErrorText err = nullptr;
    Tamb::IPersistent* p = Read(bytes, &err);
    EXPECT_STREQ(err, "Persist Error");
    auto* r = dynamic_cast<Entity*>(p);
    ASSERT_NE(r, nullptr);
    // The failed read still returns the entity, with a spot count of 0 that matches its missing
    // array, so deleting it works.
    EXPECT_EQ(r->m_nSpots, 0);
    delete r;
}

TEST(EntitySurfaces, DerivedValues)
{
    Entity::State::Surfaces s;
    EXPECT_EQ(s.m_uTypeMask, 0u);
    s.UpdateTypeMask();
    EXPECT_EQ(s.m_uTypeMask, 0u);

    // Spheres: an empty box becomes exactly the first sphere's box.
    s.SetCollisionSpheres({{0, 0, 100, 50}});
    s.AddCollisionSpheres();
    EXPECT_EQ(s.m_Box, Tamb::Box(Point(-50, -50, 50), Point(50, 50, 150)));
    // The radius is measured in the plane from the box corner at 50,50, about 70.7 before
    // rounding. The height of 150 does not count.
    EXPECT_EQ(s.m_nRadius, Kesh::EntityLength(Point(50, 50)));

    // Boxes grow by their corners with an exclusive max.
    Entity::State::Surfaces b;
    b.SetCollisionBoxes({{Point(0, 0, 0), Point(10, 0, 0), Point(0, 20, 0), Point(0, 0, 4)}});
    b.AddCollisionBoxes();
    // The edge vectors are full lengths centred on the first point, so 10, 20 and 4 give -5 to 5,
    // -10 to 10 and -2 to 2. The exclusive maximum then adds 1: 6, 11 and 3.
    EXPECT_EQ(b.m_Box, Tamb::Box(Point(-5, -10, -2), Point(6, 11, 3)));
}

// 100000 squared is 10000000000, more than 32 bits can hold. Shifting right by two bits gives
// 2500000000, whose root is 50000, and shifting that left by one bit gives 100000. Two bits under
// the root equal one bit outside it.
TEST(EntityLength, LongVectorsShiftBeforeTheRoot)
{
    EXPECT_EQ(Kesh::EntityLength(Point(3, 4)), 5);
    EXPECT_EQ(Kesh::EntityLength(Point(3, 4, 12)), 13);
    // The 64-bit sum passes 32 bits: shifted by pairs, the root shifted back.
    EXPECT_EQ(Kesh::EntityLength(Point(100000, 0, 0)), int32_t(Tamb::IntSqrt64(uint64_t(1e10))));
}

TEST(SpotPools, EqualValuesShareOneEntry)
{
    enttest::ResetEntityWorld();
    // Index 0 is taken from the start in both pools: by the empty name here and by the upward axis
    // 0,0,4096 below. A spot record whose indices are 0 therefore already has a valid meaning.
    EXPECT_EQ(Kesh::SpotPoolAddName(Kesh::g_SpotNames, StrID()), 0u);
    const uint32_t a = Kesh::SpotPoolAddName(Kesh::g_SpotNames, StrID("Door"));
    EXPECT_EQ(Kesh::SpotPoolAddName(Kesh::g_SpotNames, StrID("Door")), a);
    EXPECT_EQ(Kesh::SpotPoolAddPoint(Kesh::g_SpotAxes, Point(0, 0, 4096)), 0u);
    Kesh::SpotMatrix m{};
    m.m[3][0] = 1.5f;
    const uint32_t i = Kesh::AddSpotMatrix(m);
    EXPECT_EQ(Kesh::AddSpotMatrix(m), i);
    // The two matrices differ in a single sign bit. Comparing them as floats would treat -0 and 0
    // as equal and merge them, so the pool has to compare bytes.
    m.m[3][0] = -0.0f;
    Kesh::SpotMatrix z{};
    // -0 and 0 differ in their bytes: two entries.
    EXPECT_NE(Kesh::AddSpotMatrix(m), Kesh::AddSpotMatrix(z));
}

// Indices 18 and 19 pin the end of the named range. A lookup past it has to return a string and
// not null, because EXPECT_STREQ tells the two apart.
TEST(SurfaceTypeNames, TableAndEmptyTen)
{
    EXPECT_STREQ(Kesh::GetSurfaceTypeName(0), "collision");
    EXPECT_STREQ(Kesh::GetSurfaceTypeName(9), "terrain");
    EXPECT_STREQ(Kesh::GetSurfaceTypeName(10), "");
    EXPECT_STREQ(Kesh::GetSurfaceTypeName(18), "scafheight");
    EXPECT_STREQ(Kesh::GetSurfaceTypeName(19), "");
}
