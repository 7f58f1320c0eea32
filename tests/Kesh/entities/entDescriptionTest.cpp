/*
 * Checks how entity description XML becomes a built Entity, first in memory and then through files
 * and the global registry. The plain tests look at the parsed EntityPersist alone. EntityBuildTest
 * passes such a record to BuildFromDescription and inspects the resulting states, spots, surfaces
 * and name pools. EntityLoadTest writes .ent files under a temporary root and runs LoadEntities,
 * covering load order, replacement, fallback and the saved database. The spot pools, state names
 * and registry are global, so both fixtures reset them before and after a test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Kesh/entities/entBuild.h"
#include "Kesh/entities/entDatabase.h"
#include "Kesh/entities/entDescription.h"
#include "Tamb/base/tbXXHash.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "entTestUtil.h"
#include "../../Tamb/fs/fsTestUtil.h"

using Kesh::Entity;
using Kesh::EntityPersist;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// The EXPECT records a parse failure without stopping, so the caller still gets whatever was read
// and its later checks run on that partial record.
EntityPersist ParseOk(const char* szXml)
{
    EntityPersist r;
    EXPECT_TRUE(r.ParseText(szXml, std::strlen(szXml)));
    return r;
}

class EntityBuildTest : public ::testing::Test
{
protected:
    void SetUp() override { enttest::ResetEntityWorld(); }
    void TearDown() override
    {
        // The fixture owns the entity, since Build does not register it. It is deleted while the
        // global pools that its spots index are still filled, and the reset follows.
        delete m_pEntity;
        enttest::ResetEntityWorld();
    }

    // Builds an entity from description text as ParseDescription would after reading it.
    Entity& Build(const char* szXml, const char* szPath = "Entities/Test/Test.ent")
    {
        // A second Build in one test frees the first entity, so a reference returned earlier must
        // not be used after it.
        delete m_pEntity;
        m_pEntity = new Entity;
        EntityPersist r = ParseOk(szXml);
        bool bFailed = false;
        // The return value and bFailed are separate results: an entity that outgrows a spot pool
        // returns false and still leaves bFailed false. A good build therefore needs both checks.
        EXPECT_TRUE(Kesh::BuildFromDescription(*m_pEntity, r, szPath, bFailed));
        EXPECT_FALSE(bFailed);
        return *m_pEntity;
    }

    Entity* m_pEntity = nullptr;
};

} // namespace

// State ids become lower case ("Walk" to "walk"), while spot names get a capital first letter and
// lower case after it ("LEFT_hand" to "Left_hand"). AddDefaultOrigins runs as a separate step on
// the parsed record: it appends an Origin to the states and mesh descriptions that lack one and
// leaves the entity's own spot list empty.
TEST(EntityDescription, NamesAreNormalisedAndOriginsAdded)
{
    EntityPersist r = ParseOk(R"(<entity path="x"><state id="Walk"><attach name="LEFT_hand"/></state>
        <state id="run"><attach name="ORIGIN"/></state><mesh_description id="M"/></entity>)");
    EXPECT_EQ(r.m_sPath, "x");
    ASSERT_EQ(r.m_States.size(), 2u);
    EXPECT_EQ(r.m_States[0].name, "walk");
    EXPECT_EQ(r.m_States[0].spots[0].name, "Left_hand");
    EXPECT_EQ(r.m_States[0].setHere & Kesh::shSpots, Kesh::shSpots);
    r.AddDefaultOrigins();
    ASSERT_EQ(r.m_States[0].spots.size(), 2u);
    EXPECT_EQ(r.m_States[0].spots[1].name, "Origin");
    EXPECT_EQ(r.m_States[0].spots[1].scale, 100);
    EXPECT_EQ(r.m_States[1].spots.size(), 1u); // has one in another case
    EXPECT_EQ(r.m_Meshes[0].spots.size(), 1u);
    EXPECT_TRUE(r.m_Entity.spots.empty());
}

// Scales are stored as whole percent. 0.5 is taken as a fraction and gives 50, 0.004 gives 0.4 and
// is cut to 0, and 75 is kept as it stands. A surf with the type "nonsense" adds no surface,
// whereas the surf_hash of type "what" leaves its 7 in the blockpass slot.
TEST(EntityDescription, AttributeValues)
{
    EntityPersist r = ParseOk(R"(<entity><state id="s">
        <attach name="a" spot_scale="0.5" spot_pos="1,2" spot_rot="0,0,-1,90"/>
        <attach name="b" spot_scale="0.004"/><attach name="c" spot_scale="75"/>
        <surf type="WALK" points="0,0;10,0,5;0,10"/>
        <surf type="nonsense" points="1,1;2,2;3,3"/>
        <surf_hash type="road" value="9"/><surf_hash type="what" value="7"/><surf_hash type="walk" value="3"/>
        <step length="0" vector="4,5"/><anim file="a.hga" duration="900"/>
        </state></entity>)");
    const Kesh::TStateDescr& s = r.m_States[0];
    ASSERT_EQ(s.spots.size(), 3u);
    EXPECT_EQ(s.spots[0].scale, 50);
    EXPECT_EQ(s.spots[1].scale, 0);
    EXPECT_EQ(s.spots[2].scale, 75);
    EXPECT_EQ(s.spots[0].pos[1], 2);
    EXPECT_EQ(s.spots[0].pos[2], 0); // missing: default kept
    EXPECT_EQ(s.spots[0].axis[2], -1.0f);
    EXPECT_EQ(s.spots[0].angle, 90.0f);
    ASSERT_EQ(s.surfaces.size(), 1u);
    EXPECT_EQ(s.surfaces[0].type, Kesh::stWalk);
    EXPECT_EQ(s.surfaces[0].points, (std::vector<Point>{Point(0, 0), Point(10, 0, 5), Point(0, 10)}));
    EXPECT_EQ(s.surfaceHashes[Kesh::stBlockpass], 7);
    EXPECT_EQ(s.surfaceHashes[Kesh::stWalk], 3);
    EXPECT_EQ(s.surfaceHashes[12], 0);
    EXPECT_EQ(s.stepVector[0], 4);
    EXPECT_EQ(s.stepVector[2], 0);
    // The anim element sets neither a moment nor looping, so the parsed defaults -1 and false
    // remain. The build step later replaces them: a state with no animation file comes out with
    // action moment 0 and looping set.
    EXPECT_EQ(s.actionMoment, -1);
    EXPECT_FALSE(s.looping);
}

// A surf element without a type must neither create a surface of its own nor append the previous
// one a second time, so the count stays at 1.
TEST(EntityDescription, SurfWithoutTypeIsNotAddedAgain)
{
    EntityPersist r = ParseOk(R"(<entity><state id="s"><surf type="walk" points="0,0;1,0;0,1"/>
        <surf points="5,5;6,5;5,6"/></state></entity>)");
    EXPECT_EQ(r.m_States[0].surfaces.size(), 1u);
}

// The text ends inside an attribute of the second state. That state's own start tag was complete,
// so it is already in the list and the size is 2 although ParseText returns false.
TEST(EntityDescription, MalformedTextFailsAndKeepsWhatWasRead)
{
    EntityPersist r;
    const char* szCut = R"(<entity><state id="first"/><state id="second"><anim file=)";
    EXPECT_FALSE(r.ParseText(szCut, std::strlen(szCut)));
    EXPECT_EQ(r.m_States.size(), 2u);
    std::vector<Point> pts;
    // A point needs at least two numbers: "1", "2," and "x,y" are skipped without ending the list.
    // 99999999999 does not fit in 32 bits and is limited to INT32_MAX.
    Kesh::ParseSurfacePoints("1;2,;x,y;3,4,5;99999999999,1", pts);
    EXPECT_EQ(pts, (std::vector<Point>{Point(3, 4, 5), Point(INT32_MAX, 1)}));
    int32_t t = -1;
    EXPECT_TRUE(Kesh::GetSurfaceTypeByName("", t));
    EXPECT_EQ(t, 10);
    EXPECT_FALSE(Kesh::GetSurfaceTypeByName("lava", t));
}

TEST_F(EntityBuildTest, SphereBoxAndSpotPlacement)
{
    Entity& e = Build(R"(<entity><state id="idle"><bsphere value="0,0,100,50"/>
        <attach name="a" spot_rot="0,0,-1,90" spot_pos="10,20,30"/>
        <attach name="b" spot_rot="0,0,1,400"/><attach name="c" spot_rot="0,0,1,-400"/>
        <attach name="d" bone="Bone_D"/><attach name="dstatic"/></state>
        <state id="off"><box min="0,0,0" max="100,40,8"/><bsphere value="500,0,0,1"/></state></entity>)");
    EXPECT_EQ(e.m_name, StrID("Test"));
    const Entity::State& idle = e.m_pStates[0];
    // The state gives no box, so it comes from the sphere: centre z 100 with radius 50 spans 50 to
    // 150. This box has no extra 1 on its maximum.
    EXPECT_EQ(idle.m_BBox, Tamb::Box(Point(-50, -50, 50), Point(50, 50, 150)));
    // a, b, c, d, dstatic, Origin: sorted by name.
    ASSERT_EQ(idle.m_nEndSpot - idle.m_nFirstSpot, 6);
    auto spot = [&](const char* sz) -> const Entity::Attach& {
        for (int i = idle.m_nFirstSpot; i < idle.m_nEndSpot; ++i)
            if (Kesh::g_SpotNames[e.m_pSpots[i].m_uName] == StrID(sz))
                return e.m_pSpots[i];
        ADD_FAILURE() << sz;
        return e.m_pSpots[0];
    };
    // The downward axis is stored as its opposite, which matches the pool's default entry, and the
    // angle is turned round to compensate: -90 degrees becomes 270, and 270 * 60 = 16200 minutes
    // of arc. The angle sits in the low 16 bits and the position's pool index in the high 16.
    EXPECT_EQ(Kesh::g_SpotAxes[spot("A").m_uAxis], Point(0, 0, 4096));
    EXPECT_EQ(spot("A").m_uAngleAndPos & 0xFFFF, 16200u);
    EXPECT_EQ(Kesh::g_SpotPositions[spot("A").m_uAngleAndPos >> 16], Point(10, 20, 30));
    // Angles are not reduced to one turn: 400 degrees stays 400 * 60 = 24000. In the other
    // direction -400 ends at 0 instead of wrapping to 320 degrees.
    EXPECT_EQ(spot("B").m_uAngleAndPos & 0xFFFF, 24000u);
    EXPECT_EQ(spot("C").m_uAngleAndPos & 0xFFFF, 0u);
    EXPECT_EQ(Kesh::g_BoneNames[spot("D").m_uBone], StrID("bone_d"));
    // A spot on a bone is linked to the spot of the same name with "static" appended. The link is
    // an index into the entity's spot array, so it holds only for the final, sorted order.
    EXPECT_EQ(Kesh::g_SpotNames[e.m_pSpots[spot("D").m_nStaticAlternative].m_uName], StrID("Dstatic"));
    // The spot's matrix: scale and position.
    const Kesh::SpotMatrix& m = Kesh::g_SpotMatrices[spot("A").m_uScaleAndMatrix >> 8];
    // Matrix translation is the spot position divided by 100, so x 10 gives 0.1 and z 30 gives
    // 0.3. In the packed field the low byte is the scale in percent, 100 when none is given, and
    // the upper 24 bits index the matrix pool.
    EXPECT_FLOAT_EQ(m.m[3][0], 0.1f);
    EXPECT_FLOAT_EQ(m.m[3][2], 0.3f);
    EXPECT_EQ(spot("A").m_uScaleAndMatrix & 0xFF, 100u);

    // A sphere outside its box is replaced by the box's centre and half diagonal.
    const Entity::State& off = e.m_pStates[1];
    EXPECT_EQ(off.m_BSphereCentre, Point(50, 20, 4));
    // The diagonal of 100 by 40 by 8 is the root of 10000 + 1600 + 64 = 11664, which is 108, so
    // the radius becomes 54.
    EXPECT_EQ(off.m_nBSphereRadius, Kesh::EntityLength(Point(100, 40, 8)) / 2);
    EXPECT_EQ(off.m_nSizeX, 100);
    EXPECT_EQ(off.m_nActionMoment, 0);
    EXPECT_TRUE(off.m_bLooping); // no animation file
}

// Three states refer to a mesh or try to: "idle" takes everything from M, "own" overrides parts of
// it, and "lost" names a mesh description that does not exist. M lists its LODs out of order on
// purpose, to show that the build sorts them.
TEST_F(EntityBuildTest, MeshDescriptionsMergeWithTheirStates)
{
    Entity& e = Build(R"(<entity>
        <mesh_description id="M"><mesh file="m.hgm"/><material id="x" file="x.mtl"/>
          <lod idx="2" distance="900"><mesh file="l2.hgm"/></lod><lod idx="1" distance="300"><mesh file="l1.hgm"/></lod>
          <attach name="hand" bone="b"/><attach name="foot"/>
          <surf type="walk" points="0,0;10,0;0,10"/><collision_sphere value="0,0,10,5"/></mesh_description>
        <state id="idle"><mesh_ref ref="M"/><anim file="i.hga" duration="1000" looping="1"/>
          <moment id="x" time="100"/><moment id="a" time="400"/></state>
        <state id="own"><mesh_ref ref="M"/><mesh file="own.hgm"/><attach name="foot" spot_pos="1,1,1"/>
          <step length="20"/></state>
        <state id="lost"><mesh_ref ref="Nothing"/></state></entity>)");
    const Entity::State& idle = e.m_pStates[0];
    EXPECT_EQ(idle.m_meshRef, StrID("M"));
    ASSERT_EQ(idle.m_nLODs, 3u);
    EXPECT_EQ(idle.m_pLODs[0].m_sMeshFile, "m.hgm");
    EXPECT_EQ(idle.m_pLODs[0].m_Materials.at(0).m_sFile, "x.mtl");
    EXPECT_EQ(idle.m_pLODs[1].m_uDistance, 300u); // sorted by distance
    EXPECT_EQ(idle.m_pLODs[1].m_sMeshFile, "l1.hgm");
    EXPECT_EQ(idle.m_pLODs[2].m_uIndex, 2u);
    // The moment with id "a" sets the action moment, even though "x" comes earlier at 100.
    EXPECT_EQ(idle.m_nActionMoment, 400);
    EXPECT_EQ(idle.m_nEndSpot - idle.m_nFirstSpot, 3); // hand, foot, Origin
    ASSERT_NE(idle.m_pSurfaces, nullptr);
    EXPECT_EQ(idle.m_pSurfaces->m_anCounts[Kesh::stWalk], 1u);
    EXPECT_EQ(idle.m_pSurfaces->m_nSpheres, 1);
    // Surface corners bound the box without the exclusive +1; the sphere then grows it by points.
    EXPECT_EQ(idle.m_pSurfaces->m_Box, Tamb::Box(Point(-5, -5, 5), Point(10, 10, 16)));

    const Entity::State& own = e.m_pStates[1];
    EXPECT_EQ(own.m_pLODs[0].m_sMeshFile, "own.hgm");
    EXPECT_EQ(own.m_nStepType, 1);
    // Its own foot first, then the mesh's spots it lacks, then the default origin.
    ASSERT_EQ(own.m_nEndSpot - own.m_nFirstSpot, 3);
    const Entity::State& lost = e.m_pStates[2];
    // A reference that finds no mesh description is cleared, and the state still gets one LOD, so
    // code that reads the first LOD finds an entry.
    EXPECT_TRUE(lost.m_meshRef.IsEmpty());
    ASSERT_NE(lost.m_pSurfaces, nullptr); // a mesh reference gives a surfaces object
    EXPECT_EQ(lost.m_nLODs, 1u);
    EXPECT_EQ(e.m_uSurfaceTypes, 1u << Kesh::stWalk);
}

// The second collision surface has four points. It is left out of the count and of the box, whose
// maximum stays at 10, yet it still takes part in the key. The entity's mask holds three type bits
// where the state's holds two, so the two masks are not interchangeable.
TEST_F(EntityBuildTest, SurfacesKeysAndFourPointSurfaces)
{
    Entity& e = Build(R"(<entity><state id="idle">
        <surf type="collision" points="0,0,0;10,0,0;0,10,0"/>
        <surf type="collision" points="20,0,0;30,0,0;20,10,0;99,99,99"/>
        <surf type="blockpass" name="7" points="0,0;5,0;0,5"/>
        <surf type="sail" points="0,0;1,1;2,2"/></state></entity>)");
    const Entity::State::Surfaces& s = *e.m_pStates[0].m_pSurfaces;
    EXPECT_EQ(s.m_anCounts[Kesh::stCollision], 1u); // four points: not a surface
    EXPECT_EQ(s.m_apLists[Kesh::stBlockpass][0].m_uValue, 7);
    EXPECT_EQ(s.m_uTypeMask, (1u << Kesh::stCollision) | (1u << Kesh::stBlockpass));
    EXPECT_EQ(e.m_uSurfaceTypes, (1u << 0) | (1u << 3) | (1u << 11));
    EXPECT_EQ(s.m_Box, Tamb::Box(Point(0, 0, 0), Point(10, 10, 0)));

    // The key covers the four-point surface's first three points, highest x first.
    const int32_t tris[18] = {20, 0, 0, 20, 10, 0, 30, 0, 0, 0, 0, 0, 0, 10, 0, 10, 0, 0};
    // Within a triangle the corners are ordered by x and then y, so 20,0 30,0 20,10 is hashed as
    // 20,0 20,10 30,0. A fixed order makes the key independent of how the file lists the corners.
    // The fourth point, 99,99,99, is absent from the hashed data.
    EXPECT_EQ(s.m_auKeys[Kesh::stCollision], Tamb::XXHash32(tris, sizeof tris, 0x12345678));
    EXPECT_EQ(s.m_auKeys[Kesh::stWalk], 0u);
}

// The sphere reaches 2147483600 + 1000, which is 953 past the int32 maximum. A box's edge vectors
// extend half their length to either side of its centre, so this one reaches 2000000000 +
// 1000000000. Both volumes must still be counted, and a wrapped radius would show up as negative.
TEST_F(EntityBuildTest, ExtremeCollisionVolumesStayInRange)
{
    Entity& e = Build(R"(<entity><mesh_description id="M">
        <collision_sphere value="2147483600,0,0,1000"/>
        <collision_box value="2000000000,0,0,2000000000,0,0,0,10,0,0,0,10"/></mesh_description>
        <state id="idle"><mesh_ref ref="M"/></state></entity>)");
    const Entity::State::Surfaces& s = *e.m_pStates[0].m_pSurfaces;
    // Built under the undefined-behaviour checker: corners past int32 neither overflow nor
    // convert out of range.
    EXPECT_EQ(s.m_nSpheres, 1);
    EXPECT_EQ(s.m_nBoxes, 1);
    EXPECT_GE(s.m_nRadius, 0);
}

TEST_F(EntityBuildTest, InheritsGiveMeshStatesAndAFourthIsDropped)
{
    // The parents are registered first because an entity is loaded only once its parents can be
    // found.
    for (const char* sz : {"p1", "p2", "p3", "p4"})
        enttest::Register(enttest::MakeEntity(sz, {"idle"}));
    Entity& two = Build(R"(<entity><inherit entity="p1" mesh_ref="A"/><inherit entity="p2" mesh_ref="B"/>
        <mesh_description id="A"><attach name="x"/></mesh_description><mesh_description id="B"/>
        <state id="idle"/></entity>)");
    ASSERT_EQ(two.m_nParents, 2);
    EXPECT_EQ(two.m_pStates[1].m_name, StrID("_mesh"));
    EXPECT_EQ(two.m_pStates[2].m_name, StrID("_mesh2"));
    // m_pMeshState points into the entity's own state array, behind the states from the
    // description. The array must therefore not be moved after the parents are set up.
    EXPECT_EQ(two.m_Parents[1].m_pMeshState, &two.m_pStates[2]);
    EXPECT_EQ(two.m_Parents[0].m_sName, "p1");
    // Counted per state description (each has its default Origin) plus its mesh description's:
    // idle 1, _mesh 1 + A's x and Origin, _mesh2 1 + B's Origin.
    EXPECT_EQ(two.m_nSpots, 1 + 3 + 2);

    Entity& four = Build(R"(<entity><inherit entity="p1"/><inherit entity="p2"/><inherit entity="p3"/>
        <inherit entity="p4"/><state id="idle"/></entity>)");
    EXPECT_EQ(four.m_nParents, 3);
    EXPECT_EQ(four.m_Parents[2].m_sName, "p3");
    EXPECT_EQ(four.m_pStates[3].m_name, StrID("_mesh3"));
}

TEST_F(EntityBuildTest, SpotPoolsPastTheirWidthsFailTheEntity)
{
    // The bone pool already holds 65536 names: the next one cannot be indexed in 16 bits.
    for (size_t i = Kesh::g_BoneNames.size(); i <= 0xFFFF; ++i)
        Kesh::g_BoneNames.push_back(StrID(("bone" + std::to_string(i)).c_str()));
    // Build is not used here because it expects success. Storing the entity in m_pEntity still
    // lets TearDown delete it.
    m_pEntity = new Entity;
    EntityPersist r = ParseOk(R"(<entity><state id="idle"><attach name="a" bone="fresh"/></state></entity>)");
    bool bFailed = false;
    EXPECT_FALSE(Kesh::BuildFromDescription(*m_pEntity, r, "x/Wide.ent", bFailed));
    EXPECT_FALSE(bFailed);
    // A failed build leaves the entity with no states or spots, not with the part that had been
    // built before the pool ran out.
    EXPECT_EQ(m_pEntity->m_nStates, 0);
    EXPECT_EQ(m_pEntity->m_nSpots, 0);
}

// ---- through files and the registry

class EntityLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        enttest::ResetEntityWorld();
        Tamb::FileSystemPtr fs;
        ASSERT_EQ(Tamb::CreateWinFS(fs, m_Dir.Root().c_str()), nullptr);
        FS::SetRoot(fs);
        // LoadEntities falls back to this error entity. Its radius 9 is a marker by which the
        // fallback test recognises it.
        Write("CommonAssets/System/ErrorAnimatedMesh/ErrorAnimatedMesh.ent",
              R"(<entity><state id="idle"><bsphere value="0,0,0,9"/></state></entity>)");
    }
    void TearDown() override
    {
        enttest::ResetEntityWorld();
        // The root is global. It is cleared while m_Dir still exists, so later tests do not
        // inherit a file system over this test's directory.
        FS::SetRoot(nullptr);
    }
    void Write(const std::string& sPath, const std::string& sText)
    {
        const std::string sFull = m_Dir / sPath;
        // The ASSERT leaves just this helper: a failed mkdir is reported and skips the write, but
        // the calling test goes on.
        ASSERT_EQ(std::system(("mkdir -p '" + sFull.substr(0, sFull.rfind('/')) + "'").c_str()), 0);
        fstest::WriteFileText(sFull, sText);
    }
    fstest::TempDir m_Dir;
};

// "Aunit" is listed before its parent, so the first pass can load only "Zbase", and the second
// pass then finds the parent and loads the unit.
TEST_F(EntityLoadTest, ChildBeforeParentLoadsInTheSecondPassAndLinks)
{
    Write("a/Aunit.ent", R"(<entity><inherit entity="Zbase" mesh_ref="M"/><mesh_description id="M"/>
        <state id="walk"/></entity>)");
    Write("z/Zbase.ent", R"(<entity><state id="Idle"/><state id="open"/></entity>)");
    Kesh::LoadEntities({{"Aunit", "a/Aunit.ent"}, {"Zbase", "z/Zbase.ent"}});
    EXPECT_EQ(Kesh::GetStateIndex(StrID("idle")), 0);
    EXPECT_EQ(Kesh::g_nIdleState, 0);
    Entity* unit = Kesh::FindEntity(StrID("Aunit"));
    Entity* base = Kesh::FindEntity(StrID("Zbase"));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetParent(0), base);
    EXPECT_TRUE(unit->HasState(Kesh::GetStateIndex(StrID("open"))));
    // The load order: the base first, the unit after it in the second pass.
    EXPECT_EQ(Kesh::g_EntityNames, (std::vector<StrID>{StrID("Zbase"), StrID("Aunit")}));

    // Loading the base again replaces it: the old object stays alive and the unit follows.
    Kesh::LoadEntities({{"Zbase", "z/Zbase.ent"}});
    Entity* base2 = Kesh::FindEntity(StrID("Zbase"));
    EXPECT_NE(base2, base);
    // The unit was not loaded again, so its parent link has to be renewed when the registry entry
    // changes. The replaced object is kept in g_ReplacedEntities, which keeps older pointers to it
    // valid.
    EXPECT_EQ(unit->GetParent(0), base2);
    EXPECT_EQ(Kesh::g_EntityNames.size(), 2u);
    EXPECT_EQ(Kesh::g_ReplacedEntities, std::vector<Entity*>{base});
}

// The first pass loads "Fine" and the second loads nothing, which ends the loop even though
// "Orphan" is still waiting. A missing parent leaves the entity unregistered, unlike a broken or
// missing file, which gets the error entity.
TEST_F(EntityLoadTest, PassesStopWhenNothingLoads)
{
    Write("o/Orphan.ent", R"(<entity><inherit entity="Nobody"/><state id="idle"/></entity>)");
    Write("f/Fine.ent", R"(<entity><state id="idle"/></entity>)");
    Kesh::LoadEntities({{"Orphan", "o/Orphan.ent"}, {"Fine", "f/Fine.ent"}});
    EXPECT_EQ(Kesh::FindEntity(StrID("Orphan")), nullptr);
    EXPECT_NE(Kesh::FindEntity(StrID("Fine")), nullptr);
}

TEST_F(EntityLoadTest, BrokenFilesFallBackToTheErrorEntityAlone)
{
    Write("b/Broken.ent", R"(<entity><state id="halfway"><anim file="x.hga" duration="5"/></state><state id="cut)");
    Kesh::LoadEntities({{"Broken", "b/Broken.ent"}, {"Gone", "b/Missing.ent"}});
    // The registry key and the entity's own name can differ: "Gone" is found under that key, but
    // its m_name is "Missing", taken from the file name.
    for (auto [sz, szFileName] : {std::pair{"Broken", "Broken"}, std::pair{"Gone", "Missing"}})
    {
        Entity* e = Kesh::FindEntity(StrID(sz));
        ASSERT_NE(e, nullptr) << sz;
        EXPECT_EQ(e->m_name, StrID(szFileName)); // named by the requested file
        // Only the error entity's records: its one state, nothing of the broken file's.
        ASSERT_EQ(e->m_nStates, 1) << sz;
        EXPECT_EQ(e->m_pStates[0].m_nBSphereRadius, 9);
        // The parser had already read "halfway" before the text broke off. Its name must not reach
        // the global state table, so names may be added only after the whole text has parsed.
        EXPECT_EQ(Kesh::GetStateIndex(StrID("halfway")), -1);
    }
    // No error file either: the entity has no states but is registered.
    ASSERT_EQ(FS::Delete(Kesh::szErrorEntityPath), nullptr);
    Kesh::LoadEntities({{"Empty", "b/Missing.ent"}});
    ASSERT_NE(Kesh::FindEntity(StrID("Empty")), nullptr);
    EXPECT_EQ(Kesh::FindEntity(StrID("Empty"))->m_nStates, 0);
}

TEST_F(EntityLoadTest, EveryCutOfTheSampleBuildingLoadsOrFallsBack)
{
    const std::vector<uint8_t> text = fstest::ReadFileBytes(std::string(KESH_SOURCE_DIR) + "/data/Entities/Building/Building.ent");
    ASSERT_FALSE(text.empty());
    // Cuts are taken at 0, 7, 14 and so on, and the full text itself is not among them. The world
    // is reset for each one so that pools and state names do not pile up between cuts.
    for (size_t n = 0; n < text.size(); n += 7)
    {
        enttest::ResetEntityWorld();
        fstest::WriteFileBytes(m_Dir / "Cut.ent", std::vector<uint8_t>(text.begin(), text.begin() + long(n)));
        Kesh::LoadEntities({{"Cut", "Cut.ent"}});
        Entity* e = Kesh::FindEntity(StrID("Cut"));
        ASSERT_NE(e, nullptr) << n;
        Entity::ResolveInheritedStatesAll();
        // The loop runs over the global state names, so it also asks for states this entity lacks.
        // The answers are not compared: the queries just have to return for whatever the cut left
        // behind.
        for (int32_t s = 0; s < int32_t(Kesh::g_StateNames.size()); ++s)
        {
            e->GetStateDuration(s);
            e->GetSurfaceCount(s, 0);
        }
    }
}

TEST_F(EntityLoadTest, SampleContentGivesTheSameDumpThroughTheDatabase)
{
    const std::string sData = std::string(KESH_SOURCE_DIR) + "/data/";
    Tamb::FileSystemPtr fs;
    ASSERT_EQ(Tamb::CreateWinFS(fs, sData.c_str()), nullptr);
    FS::SetRoot(fs);
    Kesh::LoadEntities({{"ErrorAnimatedMesh", Kesh::szErrorEntityPath},
                        {"Building", "Entities/Building/Building.ent"},
                        {"Unit", "Entities/Unit/Unit.ent"}});
    Entity::ResolveInheritedStatesAll();
    const std::string dump = Kesh::DumpEntities();
    Entity* unit = Kesh::FindEntity(StrID("Unit"));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetStateParent(Kesh::GetStateIndex(StrID("working"))), Kesh::FindEntity(StrID("Building")));

    // Written where the start-up task reads it, then read by the task.
    Tamb::FileSystemPtr out;
    ASSERT_EQ(Tamb::CreateWinFS(out, m_Dir.Root().c_str()), nullptr);
    // The root moves to the temporary directory before saving, so the database is not written
    // among the sample data. The BinAssets directory is created first, ahead of the save into it.
    FS::SetRoot(out);
    ASSERT_EQ(FS::CreateDirectory("BinAssets"), nullptr);
    ASSERT_EQ(Kesh::SaveEntitiesFile(Kesh::szEntityDatabasePath), nullptr);
    // With the world emptied, an equal dump can come only from what the task read back from the
    // file.
    enttest::ResetEntityWorld();
    Kesh::LoadEntitiesTask task;
    task.Run();
    EXPECT_EQ(task.m_szError, nullptr);
    EXPECT_EQ(Kesh::DumpEntities(), dump);
}
