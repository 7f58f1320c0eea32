// Mesh render objects over fake state data: the LOD choice and band, which states replace the
// object, shadow flags, the draw parameters of a submesh, and the error mesh of a missing mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/stateRenderFakes.h"
#include "scopedEngine.h"
#include "Vell/scene/reMeshRenderObj.h"

namespace Vell {
namespace {

// A bare game object at the origin with the entity and state given.
struct Object
{
    // The zeroed bytes stand in for a constructed game object: no GameObject constructor or
    // destructor runs, so a field that isn't set below reads as zero, the position included. The
    // reference o points into this same storage, so a copied Object would still refer to the
    // original's bytes.
    alignas(Kesh::GameObject) unsigned char mem[sizeof(Kesh::GameObject)] = {};
    Kesh::GameObject& o;

    Object(Kesh::Entity* e, int32_t nState, uint32_t uEnumFlags = Kesh::efAlive | Kesh::efVisible)
        : o(*reinterpret_cast<Kesh::GameObject*>(mem))
    {
        // 100 is the neutral scale, since the LOD table below gets unscaled distances with it.
        // Left at the zero of the raw storage, it would make ChooseObjectLOD answer 0 at whatever
        // distance.
        o.m_nScale = 100;
        o.m_nOpacity = 100;
        o.m_uEnumFlags = uEnumFlags;
        o.m_pEntity = e;
        o.m_nState = int16_t(nState);
    }
};

// Sets engine variables for a scope.
struct LODVars
{
    // The values apply from construction, so the scope has to be opened before the call that reads
    // them. The destructor writes fixed values, not the ones found on entry, so an inner scope
    // would not give an outer one its settings back.
    LODVars(int32_t nUse, int32_t nModifier, int32_t nCapMin, int32_t nCapMax) { Set(nUse, nModifier, nCapMin, nCapMax); }
    ~LODVars() { Set(1, 100, 0, 100); }
    static void Set(int32_t nUse, int32_t nModifier, int32_t nCapMin, int32_t nCapMax)
    {
        using namespace Kesh::Vars;
        vell_UseObjectLOD.m_nValue = nUse;
        vell_LODDistanceModifier.m_nValue = nModifier;
        vell_ObjectLODCapMin.m_nValue = nCapMin;
        vell_ObjectLODCapMax.m_nValue = nCapMax;
    }
};

// Render objects end through Release, not delete, because they and their operations come from the
// render pool. A pointer must therefore be declared after the PoolScope and the Object it depends
// on, so that it is destroyed before them.
struct RenderObjDeleter
{
    void operator()(RenderObj* p) const
    {
        if (p)
            p->Release();
    }
};
using RenderObjPtr = std::unique_ptr<RenderObj, RenderObjDeleter>;

class MeshRenderObjTest : public state_fakes::StateDataFixture
{
protected:
    // Adds the third box mesh that the three-level "idle" state of the band test names. The base
    // set-up has to run first, as the asset set it prepares is the one extended here.
    void SetUp() override
    {
        StateDataFixture::SetUp();
        AddMesh("Meshes/Box_lod2.qxm", "NUV", false);
    }
    // The object stands at the origin and the camera on the x axis, so for positive values
    // fCameraX is the distance in metres from which the LOD is chosen.
    RenderObjPtr Create(Object& obj, float fCameraX)
    {
        const float cam[3] = {fCameraX, 0, 0};
        return RenderObjPtr(VellRenderObj::Create(&obj.o, nullptr, cam));
    }
};

TEST_F(MeshRenderObjTest, ChooseObjectLOD)
{
    StateRenderData three(3), one(1);
    // Switch distances 0, 40 and 80: a distance of 10 gives LOD 0, 40 gives 1 and 100 gives 2.
    for (int32_t i = 0; i < 3; ++i)
        three.m_pLODs[i].m_uDistance = uint32_t(40 * i);
    // The wanted values follow from distance * 100 / scale * 100 / modifier, compared with the
    // switch distances. Scale 200 turns 100 into 50, which lies between 40 and 80 and gives LOD 1;
    // modifier 50 turns 30 into 60, LOD 1 as well. A scale or modifier of zero, or a negative
    // modifier, gives LOD 0, and so does missing render data.
    const struct
    {
        const StateRenderData* pData;
        int32_t nUse, nModifier, nCapMin, nCapMax;
        uint16_t nScale;
        float fDistance;
        int32_t nWant;
    } aCases[] = {
        {&three, 1, 100, 0, 100, 100, 10.0f, 0},
        {&three, 1, 100, 0, 100, 100, 40.0f, 1}, // a switch distance is reached at equality
        {&three, 1, 100, 0, 100, 100, 100.0f, 2},
        {&three, 1, 100, 0, 100, 200, 100.0f, 1}, // twice the size: half the distance
        {&three, 1, 50, 0, 100, 100, 30.0f, 1},   // modifier 50: twice the distance
        {&three, 0, 100, 0, 100, 100, 100.0f, 0}, // LODs off
        {&three, 1, 100, 7, 100, 100, 0.0f, 2},   // cap min past the count: the last LOD
        {&three, 1, 100, 0, 0, 100, 100.0f, 0},   // cap max 0: always LOD 0
        {&three, 1, 100, 0, 1, 100, 100.0f, 1},
        {&three, 1, 0, 0, 100, 100, 100.0f, 0},   // modifier 0 divides by nothing
        {&three, 1, 100, 0, 100, 0, 100.0f, 0},   // scale 0 too
        {&three, 1, -100, 0, 100, 100, 100.0f, 0},
        {&one, 1, 100, 0, 100, 100, 1000.0f, 0},
        {nullptr, 1, 100, 0, 100, 100, 1000.0f, 0},
    };
    // No entity is needed, because the render data is passed in directly; the scale is all that
    // changes on the object from row to row.
    Object obj(nullptr, 0);
    for (const auto& c : aCases)
    {
        LODVars v(c.nUse, c.nModifier, c.nCapMin, c.nCapMax);
        obj.o.m_nScale = c.nScale;
        EXPECT_EQ(ChooseObjectLOD(&obj.o, c.pData, c.fDistance), c.nWant)
            << c.nUse << " " << c.nModifier << " " << c.nCapMin << " " << c.nCapMax << " " << c.nScale << " "
            << c.fDistance;
    }
}

TEST_F(MeshRenderObjTest, CreatePicksTheMeshAndBandOfTheDistance)
{
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm", "Meshes/Box_lod1.qxm", "Meshes/Box_lod2.qxm"}, "Box.mtl", nullptr},
                                 {"single", {"Meshes/Box.qxm"}, "Box.mtl", nullptr}});
    // nLow and nHigh bound the distances for which the chosen LOD holds. The int16 limits -32768
    // and 32767 stand for an open end: at 50 the band is 40 to 80, at 500 it is 80 and beyond.
    // With LODs off, or with a single level, both ends are open and rfSwitchesLOD stays clear,
    // since no distance would call for another mesh.
    const struct
    {
        const char* szState;
        int32_t nUse;
        float fCamera;
        const char* szMesh;
        int32_t nLOD;
        int16_t nLow, nHigh;
        bool bSwitches;
    } aCases[] = {
        {"idle", 1, 10.0f, "Meshes/Box.qxm", 0, -32768, 40, true},
        {"idle", 1, 50.0f, "Meshes/Box_lod1.qxm", 1, 40, 80, true},
        {"idle", 1, 500.0f, "Meshes/Box_lod2.qxm", 2, 80, 32767, true},
        {"idle", 0, 500.0f, "Meshes/Box.qxm", 0, -32768, 32767, false},
        {"single", 1, 500.0f, "Meshes/Box.qxm", 0, -32768, 32767, false},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(testing::Message() << c.szState << " at " << c.fCamera);
        // Has to come before Create, which picks the mesh, and lives to the end of the iteration
        // so that GetLODIndex is asked under the same settings.
        LODVars v(c.nUse, 100, 0, 100);
        Object obj(e, State(c.szState));
        RenderObjPtr ro = Create(obj, c.fCamera);
        // Create hands back the base type; the cast yields null for an object of another class as
        // well as for a failed creation, so the assertion below covers both.
        auto* m = dynamic_cast<VellRenderObj*>(ro.get());
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->m_pMesh, nullptr);
        EXPECT_EQ(m->m_pMesh->m_sName, c.szMesh);
        EXPECT_EQ(m->m_nLODLow, c.nLow);
        EXPECT_EQ(m->m_nLODHigh, c.nHigh);
        EXPECT_EQ((m->m_uRenderFlags & rfSwitchesLOD) != 0, c.bSwitches);
        EXPECT_EQ(m->m_uRenderFlags & 0xFu, 0u);
        EXPECT_EQ(m->m_nOps, 1);
        EXPECT_EQ(m->GetLODIndex(), c.nLOD);
    }
}

TEST_F(MeshRenderObjTest, OnlyAStateWithAnotherMeshReplacesTheObject)
{
    // "same" is a different state with the same mesh file, "other" names another mesh, and
    // "nolods" has no level at all, which counts as a change.
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr},
                                 {"same", {"Meshes/Box.qxm"}, "Box.mtl", nullptr},
                                 {"other", {"Meshes/Bumpy.qxm"}, "Bumped.mtl", nullptr},
                                 {"nolods", {}, "Box.mtl", nullptr}});
    Object obj(e, State("idle"));
    RenderObjPtr ro = Create(obj, 0.0f);
    auto* m = dynamic_cast<VellRenderObj*>(ro.get());
    ASSERT_NE(m, nullptr);
    const struct
    {
        const char* szState;
        bool bChanges;
    } aCases[] = {{"same", false}, {"other", true}, {"nolods", true}, {"idle", false}};
    // StateChangesMesh does two things: it compares the state's mesh with the one the object
    // holds, and it records the state in m_nBoundState even when the answer is true. The object is
    // not rebuilt in this loop and keeps Box.qxm, so the last row, "idle", is false again although
    // the state asked about before it had no mesh.
    for (const auto& c : aCases)
    {
        EXPECT_EQ(m->StateChangesMesh(&obj.o, State(c.szState)), c.bChanges) << c.szState;
        EXPECT_EQ(m->m_nBoundState, State(c.szState));
    }
    EXPECT_FALSE(m->StateChangesMesh(&obj.o, 100000)); // a state the entity lacks
}

TEST_F(MeshRenderObjTest, ShadowFlagFollowsMaterialObjectAndState)
{
    // The flag needs three things at once: a material that casts shadows, efShadow on the object,
    // and a state without sfNoShadow. The material's part is set here for every row, before any
    // object is created; the rows vary the other two.
    m_Assets.materials["Box.mtl"]->m_uStateFlags |= msfCastShadow;
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr},
                                 {"dark", {"Meshes/Box.qxm"}, "Box.mtl", nullptr}});
    // Index 1 is "dark", the second state in the list above.
    e->m_pStates[1].m_uFlags |= Kesh::Entity::State::sfNoShadow;
    const struct
    {
        const char* szState;
        uint32_t uEnumFlags;
        bool bShadow;
    } aCases[] = {
        {"idle", Kesh::efAlive | Kesh::efVisible | Kesh::efShadow, true},
        {"idle", Kesh::efAlive | Kesh::efVisible, false},
        {"dark", Kesh::efAlive | Kesh::efVisible | Kesh::efShadow, false},
    };
    for (const auto& c : aCases)
    {
        Object obj(e, State(c.szState), c.uEnumFlags);
        RenderObjPtr ro = Create(obj, 0.0f);
        ASSERT_NE(ro, nullptr);
        EXPECT_EQ((ro->m_uRenderFlags & 0x8000) != 0, c.bShadow) << c.szState << " " << c.uEnumFlags;
        EXPECT_NE(ro->GetOp(0)->m_pMaterial, nullptr);
    }
}

TEST_F(MeshRenderObjTest, DrawParametersComeFromTheSubmesh)
{
    // A reference to the mesh in the asset set, so the edits below reach the object as long as
    // they come before Create. The name must exist: operator[] on the map would insert an empty
    // pointer for an unknown one, and dereferencing that is undefined.
    VellMesh& box = *m_Assets.meshes["Meshes/Box.qxm"];
    SubMeshDev& sub = box.m_pSubMeshes[0];
    // The values are all different so that a swapped field shows. The arguments are handle, byte
    // offset, vertex count and stride; the index buffer below takes handle, byte offset and index
    // count.
    sub.m_VB.Set(3, 64, 10, 20);
    sub.m_IB.Set(4, 12, 30);
    sub.m_nSerial = 0x1234;
    sub.m_afExtra[1] = 2.5f;
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr}});
    Object obj(e, State("idle"));
    RenderObjPtr ro = Create(obj, 0.0f);
    ASSERT_NE(ro, nullptr);
    ASSERT_EQ(ro->m_nOps, 1);
    IRenderOp* op = ro->GetOp(0);
    DrawParams dp;
    op->GetDrawParams(dp);
    EXPECT_EQ(dp.hVertexBuffer, 3);
    EXPECT_EQ(dp.nVertexOffset, 64);
    EXPECT_EQ(dp.nVertexCount, 10);
    EXPECT_EQ(dp.nVertexStride, 20);
    EXPECT_EQ(dp.hIndexBuffer, 4);
    // The buffer holds a byte offset while the draw call wants an index number: 12 bytes / 2 bytes
    // per index = 6. The vertex offset above stays in bytes.
    EXPECT_EQ(dp.nFirstIndex, 6); // 16-bit indices
    EXPECT_EQ(dp.nIndexCount, 30);
    EXPECT_EQ(dp.hVertexFormat, GetVertexFormatHandle(sub.m_nFormat));
    // The submesh's serial fills the upper 16 bits of the geometry key, so operations that draw
    // different submeshes get different keys.
    EXPECT_EQ(op->m_uGeometryKey >> 16, 0x1234u);
    ASSERT_NE(op->GetDimensions(), nullptr);
    EXPECT_EQ(op->GetDimensions()[1], 2.5f);
    char name[64];
    // The name reported is that of the mesh file, not "Box.mtl".
    op->GetMaterialName(name, sizeof name);
    EXPECT_STREQ(name, "Meshes/Box.qxm");
}

TEST_F(MeshRenderObjTest, BoundsInMetresFromTheStateElseTheMesh)
{
    // The mesh's bounds differ from the state's in the components checked, which shows which
    // source answered: a top of 3.0 is the mesh's, 3.5 the state's.
    VellMesh& box = *m_Assets.meshes["Meshes/Box.qxm"];
    box.m_afBoundsMin[0] = -1.0f;
    box.m_afBoundsMax[2] = 3.0f;
    box.m_afSphereCenter[2] = 1.5f;
    box.m_fSphereRadius = 4.0f;
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr}});
    // State bounds are in centimetres and the results in metres: -200 becomes -2.0, 350 becomes
    // 3.5, and the radius 250 becomes 2.5.
    e->m_pStates[0].m_BBox = Tamb::Box(Tamb::Point(-100, -200, 0), Tamb::Point(100, 200, 350));
    e->m_pStates[0].m_BSphereCentre = Tamb::Point(0, 0, 150);
    e->m_pStates[0].m_nBSphereRadius = 250;
    Object obj(e, State("idle"));
    RenderObjPtr ro = Create(obj, 0.0f);
    ASSERT_NE(ro, nullptr);
    // The box is laid out as the minimum corner in b[0..2] and the maximum in b[3..5]; the sphere
    // has its centre in s[0..2] and its radius in s[3].
    float b[6], s[4];
    ASSERT_TRUE(ro->GetLocalBoundingBox(b));
    EXPECT_FLOAT_EQ(b[1], -2.0f);
    EXPECT_FLOAT_EQ(b[5], 3.5f);
    ASSERT_TRUE(ro->GetLocalBoundingSphere(s));
    EXPECT_FLOAT_EQ(s[2], 1.5f);
    EXPECT_FLOAT_EQ(s[3], 2.5f);
    // Without an entity the mesh's own bounds answer.
    obj.o.m_pEntity = nullptr;
    // The entity is looked up through the game object at each call, so the same render object now
    // gives other bounds without being rebuilt.
    ASSERT_TRUE(ro->GetLocalBoundingBox(b));
    EXPECT_FLOAT_EQ(b[0], -1.0f);
    EXPECT_FLOAT_EQ(b[5], 3.0f);
    ASSERT_TRUE(ro->GetLocalBoundingSphere(s));
    EXPECT_FLOAT_EQ(s[3], 4.0f);
}

// The object's material id picks the state's named material entry; the first one answers when
// the id is empty or names none. A new id takes effect at the next update that asks for it.
TEST_F(MeshRenderObjTest, TheMaterialIdPicksTheStatesMaterialEntry)
{
    AddMaterial("Snow.mtl", false);
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr}});
    auto& entries = e->m_pStates[0].m_pLODs[0].m_Materials;
    // Growing the list keeps entry 0, the "Box.mtl" that came with the state; entry 1 is the named
    // alternative.
    entries.resize(2);
    entries[1].m_id = StrID("snow");
    entries[1].m_sFile = "Snow.mtl";
    struct
    {
        // The Object helper has room for the game object alone. This test also needs ExData, where
        // the material id lives, so it sets aside one zeroed block large enough for both.
        alignas(Kesh::GameObject) unsigned char mem[sizeof(Kesh::GameObject) + sizeof(Kesh::ExData) + 64] = {};
    } store;
    Kesh::GameObject& o = *reinterpret_cast<Kesh::GameObject*>(store.mem);
    o.m_nScale = 100;
    o.m_nOpacity = 100;
    o.m_uEnumFlags = Kesh::efAlive | Kesh::efVisible;
    // Must be set before GetExData is called: the flag marks an object that carries the extra
    // data.
    o.m_uClassFlags = Kesh::cfComponentEx;
    o.m_pEntity = e;
    o.m_nState = int16_t(State("idle"));
    Kesh::ExData* x = o.GetExData();
    ASSERT_NE(x, nullptr);
    // The zeroed bytes are not yet a StrID, and assigning to one that was never constructed would
    // be undefined. The matching destructor call stands at the end of the test.
    new (&x->m_MaterialId) StrID();
    const float cam[3] = {0, 0, 0};
    const struct
    {
        const char* szId;
        const char* szWant;
    } aCases[] = {{"", "Box.mtl"}, {"snow", "Snow.mtl"}, {"mud", "Box.mtl"}, {"base", "Box.mtl"}};
    // A new render object is made for each id, so these rows cover the choice at creation; the
    // switch on a live object follows below. "mud" matches no entry and falls back to the first.
    for (const auto& c : aCases)
    {
        x->m_MaterialId = StrID(c.szId);
        RenderObjPtr ro(VellRenderObj::Create(&o, nullptr, cam));
        ASSERT_NE(ro, nullptr);
        ASSERT_NE(ro->GetOp(0)->m_pMaterial, nullptr);
        EXPECT_STREQ(ro->GetOp(0)->m_pMaterial->GetName(), c.szWant) << "id '" << c.szId << "'";
    }
    // A live object switches when the game marks its render object dirty.
    x->m_MaterialId = StrID();
    RenderObjPtr ro(VellRenderObj::Create(&o, nullptr, cam));
    ASSERT_NE(ro, nullptr);
    ro->Update(0, 2); // takes the marks of its creation
    x->m_MaterialId = StrID("snow");
    ro->Update(0, 2);
    EXPECT_STREQ(ro->GetOp(0)->m_pMaterial->GetName(), "Box.mtl") << "no mark, no change";
    // The changed id alone was not picked up by the update above; this mark is what makes the next
    // one choose the material again.
    o.m_uGameFlags |= Kesh::gofDirtyRenderObject;
    ro->Update(0, 2);
    EXPECT_STREQ(ro->GetOp(0)->m_pMaterial->GetName(), "Snow.mtl");
    // The render object still points at the game object, so it is released while the material id
    // is alive, before the id is destroyed by hand.
    ro.reset();
    x->m_MaterialId.~StrID();
}

// A cable piece's box grows by the lowest and highest point of the span's parabola over the
// piece, measured from the piece's own height: P1 holds the curvature and the slope at the
// piece, which is the piece's parabola in its own x.
TEST_F(MeshRenderObjTest, CablePieceBoxesFollowTheSpansCurveOverThePiece)
{
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr}});
    // In metres the piece is 10 long, from -5 to 5 in its own x, and 0.2 high. The 10 recurs below
    // as the spacing of the pieces.
    e->m_pStates[0].m_BBox = Tamb::Box(Tamb::Point(-500, -50, 0), Tamb::Point(500, 50, 20));
    Object obj(e, State("idle"));
    RenderObjPtr ro = Create(obj, 0.0f);
    ASSERT_NE(ro, nullptr);
    // Makes GetLocalBoundingBox take the curve into account. One render object serves all rows,
    // because just its parameters change between them.
    ro->m_uRenderFlags |= rfCatenary;
    const struct
    {
        int32_t nSpans, nPiece, nHeight;
    } aCases[] = {{4, 0, -250}, {4, 1, -250}, {4, 3, -250}, {6, 2, 400}, {1, 0, 0}};
    for (const auto& c : aCases)
    {
        // The span's parabola Y(x) = (A x + B) x; B is the slope at the first piece.
        float aFirst[3];
        RenderObj::ComputeCatenary(c.nSpans, 0, c.nHeight, 600.0f, aFirst);
        const double A = aFirst[0], B = aFirst[1];
        const auto Y = [A, B](double x) { return (A * x + B) * x; };
        // The piece's centre along the span: piece 3 sits at x = 30 and covers 25 to 35.
        const double xi = 10.0 * c.nPiece;
        double fLow = 1e9, fHigh = -1e9;
        // The expected extremes come from brute force, in steps of 1 mm, so a vertex of the
        // parabola inside the piece is found as well as an extreme at its ends. Step 5000 is u =
        // 0, where the difference is 0; hence fLow is at most 0 and fHigh at least 0, and the box
        // never shrinks.
        for (int k = 0; k <= 10000; ++k)
        {
            const double u = -5.0 + 10.0 * k / 10000.0;
            fLow = std::min(fLow, Y(xi + u) - Y(xi));
            fHigh = std::max(fHigh, Y(xi + u) - Y(xi));
        }
        // Writes straight into the object's parameters, from which the bounding box is then
        // computed. The coefficients here belong to the piece in question, whereas those above are
        // for piece 0.
        RenderObj::ComputeCatenary(c.nSpans, c.nPiece, c.nHeight, 600.0f, ro->m_aParams[1]);
        float b[6];
        ASSERT_TRUE(ro->GetLocalBoundingBox(b));
        SCOPED_TRACE(testing::Message() << "n " << c.nSpans << ", i " << c.nPiece << ", h " << c.nHeight);
        // The box's own bottom is 0 and its top 0.2, so the curve's lowest point becomes the
        // bottom and its highest is added to the top. The extent in x stays as it was.
        EXPECT_NEAR(b[2], fLow, 2e-3);
        EXPECT_NEAR(b[5], 0.2 + fHigh, 2e-3);
        EXPECT_FLOAT_EQ(b[0], -5.0f);
        EXPECT_FLOAT_EQ(b[3], 5.0f);
    }
}

TEST_F(MeshRenderObjTest, MissingMeshShowsTheErrorMesh)
{
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Nowhere.qxm"}, "Box.mtl", nullptr}});
    // The counter is shared by all render objects of the process, so the test compares with the
    // value before creation and not with zero. The inner scope releases the object before the
    // final check.
    const int32_t nOpsBefore = VellRenderObj::RenderOp::s_nLive;
    {
        Object obj(e, State("idle"));
        RenderObjPtr ro = Create(obj, 0.0f);
        auto* m = dynamic_cast<VellRenderObj*>(ro.get());
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->m_pMesh, nullptr);
        EXPECT_EQ(m->m_pMesh->m_sName, szErrorStaticMesh);
        EXPECT_EQ(VellRenderObj::RenderOp::s_nLive, nOpsBefore + 1);
    }
    EXPECT_EQ(VellRenderObj::RenderOp::s_nLive, nOpsBefore);
}

TEST_F(MeshRenderObjTest, MeshFileOfEachLevelOfDetail)
{
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm", "Meshes/Box_lod1.qxm"}, "Box.mtl", nullptr}});
    Object obj(e, State("idle"));
    RenderObjPtr ro = Create(obj, 0.0f);
    ASSERT_NE(ro, nullptr);
    // A level without an entry, whether past the end or negative, gives an empty string and not
    // null, so callers can compare the result directly.
    const struct
    {
        int32_t nLOD;
        const char* szFile;
    } cases[] = {{0, "Meshes/Box.qxm"}, {1, "Meshes/Box_lod1.qxm"}, {2, ""}, {-1, ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(ro->GetMeshFile(c.nLOD), c.szFile) << c.nLOD;
    // Once the object is gone there is no state to ask.
    ro->m_pObject.store(nullptr);
    EXPECT_STREQ(ro->GetMeshFile(0), "");
}

} // namespace
} // namespace Vell

namespace Vell {

// A house of 10 x 10 x 4 m around the origin whose collision surface is a flat roof at 3 m; the
// camera walks through it.
TEST_F(MeshRenderObjTest, CameraUnderAMarkedVolumesRoofIsInside)
{
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr}});
    Kesh::Entity::State& st = e->m_pStates[0];
    st.m_BBox = Tamb::Box(Tamb::Point(-500, -500, 0), Tamb::Point(500, 500, 400));
    st.m_BSphereCentre = Tamb::Point(0, 0, 200);
    st.m_nBSphereRadius = 600;
    // Two triangles that share the diagonal from a to c cover the whole 10 x 10 m square at a
    // height of 3 m.
    auto* pRoof = new Kesh::Entity::Surface[2];
    const Tamb::Point a(-500, -500, 300), b(500, -500, 300), c(500, 500, 300), d(-500, 500, 300);
    pRoof[0].m_aCorners[0] = a, pRoof[0].m_aCorners[1] = b, pRoof[0].m_aCorners[2] = c;
    pRoof[1].m_aCorners[0] = a, pRoof[1].m_aCorners[1] = c, pRoof[1].m_aCorners[2] = d;
    st.m_pSurfaces = new Kesh::Entity::State::Surfaces;
    st.m_pSurfaces->SetList(Kesh::stCollision, pRoof, 2);

    render_fakes::ScopedEngine engine;
    Engine* pEngine = engine.get();
    Camera cam;
    pEngine->m_pCamera = &cam;

    Object obj(e, State("idle"));
    RenderObjPtr ro = Create(obj, 0.0f);
    auto* m = dynamic_cast<VellRenderObj*>(ro.get());
    ASSERT_NE(m, nullptr);
    m->Update(0, 1); // the build parity's transform: the object stands at the origin
    // The near flag. Each call also passes bit 0x20000000, which has to come back unchanged in the
    // result.
    constexpr uint32_t uNear = 0x40000000;
    // The sphere is centred at (0, 0, 2) with radius 6. The point (4.9, 4.9, 1) is about 7.0 away
    // and so outside it, though within the box. The point (5, 0, 1) is about 5.1 away, inside the
    // sphere, so there the box's excluded maximum decides. At 2.995 the camera is 5 mm below the
    // roof.
    const struct
    {
        float x, y, z; // camera, metres
        uint32_t uFlags;
        uint32_t uWant;
        bool bInside;
    } aCases[] = {
        {0.0f, 0.0f, 1.0f, 0, 0, true},                  // under the roof
        {0.0f, 0.0f, 2.995f, 0, uNear, true},            // within the near distance of it
        {0.0f, 0.0f, 1.0f, uNear, uNear, true},          // near already
        {0.0f, 0.0f, -1.0f, 0, 0, true},                 // the box has no floor
        {0.0f, 0.0f, 3.5f, 0, 0, false},                 // over the roof, inside the box
        {0.0f, 0.0f, 4.5f, 0, 0, false},                 // over the box
        {4.9f, 4.9f, 1.0f, 0, 0, false},                 // in the box, outside the sphere
        {10.0f, 0.0f, 1.0f, 0, 0, false},                // outside the box
        {5.0f, 0.0f, 1.0f, 0, 0, false},                 // max corner excluded
    };
    for (const auto& k : aCases)
    {
        SCOPED_TRACE(testing::Message() << k.x << ", " << k.y << ", " << k.z);
        pEngine->m_vCameraPos[0] = k.x;
        pEngine->m_vCameraPos[1] = k.y;
        pEngine->m_vCameraPos[2] = k.z;
        // Being inside is reported through bit 0 of the camera's flags, not through the return
        // value; clearing it here keeps one row's answer out of the next.
        cam.m_uFlags = 0;
        EXPECT_EQ(m->MarkedVolumeFlags(&obj.o, k.uFlags | 0x20000000u), k.uWant | 0x20000000u);
        EXPECT_EQ(cam.m_uFlags & 1u, k.bInside ? 1u : 0u);
    }
    ro.reset();
}

namespace {

// ---- operations from the render pool

// A pool of its own for one scope; every pooled record must be gone before it goes.
struct PoolScope
{
    // The result is kept in bMade for the test to check, because the fatal ASSERT macros return
    // from the function and can't be used in a constructor. The pool is reached through static
    // calls, so there should be one scope at a time.
    explicit PoolScope(int32_t nBytes = 1 << 20) { bMade = Kesh::ObjectPool::Create(nBytes) != nullptr; }
    ~PoolScope() { Kesh::ObjectPool::Destroy(); }
    bool bMade = false;
};

// A mesh of n submeshes, each with its own unique id.
void MakePartsMesh(state_fakes::FakeAssets& assets, const char* szName, int32_t n)
{
    auto m = std::make_unique<VellMesh>();
    m->m_sName = szName;
    m->m_nSubMeshes = n;
    m->m_pSubMeshes = new SubMeshDev[size_t(n)];
    for (int32_t i = 0; i < n; ++i)
    {
        m->m_pSubMeshes[i].m_nFormat = FindVertexFormat("NUV");
        // Serials 100, 101, 102 and so on appear in the upper half of the geometry keys, which
        // lets a test tell which submesh an operation was made from.
        m->m_pSubMeshes[i].m_nSerial = 100 + i;
    }
    assets.meshes[szName] = std::move(m);
}

TEST_F(MeshRenderObjTest, OperationsAreOnePooledArrayReturnedWithTheObject)
{
    using Kesh::ObjectPool;
    const struct
    {
        const char* szState;
        const char* szMesh;
        int32_t n;
    } aCases[] = {{"one", "Meshes/Parts1.qxm", 1}, {"three", "Meshes/Parts3.qxm", 3}, {"many", "Meshes/Parts16.qxm", 16}};
    std::vector<StateDesc> states;
    for (const auto& c : aCases)
    {
        MakePartsMesh(m_Assets, c.szMesh, c.n);
        states.push_back({c.szState, {c.szMesh}, "Box.mtl", nullptr});
    }
    Kesh::Entity* e = MakeThing(states);
    for (const auto& c : aCases)
    {
        const int32_t n = c.n;
        SCOPED_TRACE(testing::Message() << n << " submeshes");
        Object obj(e, State(c.szState));
        // Declared before the render object and after the game object, so that the pool outlives
        // whatever was taken from it even when an assertion leaves the iteration early.
        PoolScope pool;
        ASSERT_TRUE(pool.bMade);
        const int32_t nOpsLive = VellRenderObj::RenderOp::s_nLive.load();
        RenderObjPtr ro = Create(obj, 0.0f);
        ASSERT_NE(ro, nullptr);
        ASSERT_EQ(ro->m_nOps, n);
        // The object and one block for all of its operations.
        EXPECT_EQ(ObjectPool::GetCount(Kesh::poolRender), 2);
        EXPECT_GE(ObjectPool::GetBytes(Kesh::poolRender),
                  int64_t(sizeof(VellRenderObj) + size_t(n) * sizeof(VellRenderObj::RenderOp)));
        // A peak equal to the current bytes shows that creation took no temporary render memory
        // that it later gave back.
        EXPECT_EQ(ObjectPool::GetPeak(Kesh::poolRender), ObjectPool::GetBytes(Kesh::poolRender));
        EXPECT_EQ(VellRenderObj::RenderOp::s_nLive.load(), nOpsLive + n);
        // The operations lie side by side in one block, so the step from one to the next must be
        // the full size of the concrete type; with a smaller one GetOp(1) would land inside
        // operation 0. The loop below checks where each step arrives.
        EXPECT_EQ(ro->m_nOpStride, int64_t(sizeof(VellRenderObj::RenderOp)));
        const VellMesh& mesh = *m_Assets.meshes[c.szMesh];
        for (int32_t i = 0; i < n; ++i)
        {
            auto* op = static_cast<VellRenderObj::RenderOp*>(ro->GetOp(i));
            EXPECT_TRUE(ObjectPool::Owns(op)) << i;
            EXPECT_EQ(op->m_pOwner, ro.get()) << i;
            EXPECT_EQ(op->m_pSubMesh, &mesh.m_pSubMeshes[i]) << i;
            EXPECT_EQ(op->m_uGeometryKey >> 16, uint32_t(100 + i)) << i;
        }
        // Released by hand while the pool still exists, so that its counters can be read
        // afterwards.
        ro.reset();
        EXPECT_EQ(ObjectPool::GetCount(Kesh::poolRender), 0);
        EXPECT_EQ(ObjectPool::GetBytes(Kesh::poolRender), 0);
        EXPECT_EQ(VellRenderObj::RenderOp::s_nLive.load(), nOpsLive);
        EXPECT_TRUE(ObjectPool::CheckHeap());
    }
}

// A pool too full for the operations gives no render object: what was taken goes back, and the
// game object keeps no half-made one.
TEST_F(MeshRenderObjTest, ASpentPoolMakesNoObjectAndLeaksNothing)
{
    using Kesh::ObjectPool;
    constexpr int32_t nParts = 16;
    MakePartsMesh(m_Assets, "Meshes/Parts.qxm", nParts);
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Parts.qxm"}, "Box.mtl", nullptr}});
    // Keeps the second row meaningful: the space it leaves, the object's size plus 256 bytes, must
    // be too small for the 16 operations, or creation would succeed.
    static_assert(sizeof(VellRenderObj) + 256 < nParts * sizeof(VellRenderObj::RenderOp));
    const struct
    {
        const char* szWhat;
        int64_t nLeft;       // free bytes left in the pool
        bool bObjectFits;    // the object itself is made before its operations fail
    } aCases[] = {
        {"room for nothing", 64, false},
        {"room for the object only", int64_t(sizeof(VellRenderObj)) + 256, true},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.szWhat);
        Object obj(e, State("idle"));
        PoolScope pool;
        ASSERT_TRUE(pool.bMade);
        // Takes all but nLeft bytes of the pool. The filler is not counted under poolRender, which
        // is why that count can be expected to be 0 while the filler is still held.
        void* pFill = ObjectPool::AllocOther(size_t(ObjectPool::GetFreeBytes() - c.nLeft));
        ASSERT_NE(pFill, nullptr);
        const int32_t nObjectsLive = VellRenderObj::s_nLive.load();
        const int32_t nOpsLive = VellRenderObj::RenderOp::s_nLive.load();
        RenderObjPtr ro = Create(obj, 0.0f);
        EXPECT_EQ(ro, nullptr);
        // The peak shows how far creation got.
        EXPECT_EQ(ObjectPool::GetPeak(Kesh::poolRender) >= int64_t(sizeof(VellRenderObj)), c.bObjectFits);
        EXPECT_EQ(ObjectPool::GetCount(Kesh::poolRender), 0);
        EXPECT_EQ(ObjectPool::GetBytes(Kesh::poolRender), 0);
        EXPECT_EQ(VellRenderObj::s_nLive.load(), nObjectsLive);
        EXPECT_EQ(VellRenderObj::RenderOp::s_nLive.load(), nOpsLive);
        EXPECT_EQ(obj.o.m_pRenderObject.load(), nullptr);
        ObjectPool::FreeOther(pFill);
        EXPECT_TRUE(ObjectPool::CheckHeap());
    }
}

// The engine's reserve keeps 512 KB of the pool for the game; an operation array larger than
// what is left still fails, and then the game object keeps the render object it had.
TEST_F(MeshRenderObjTest, AnOperationArrayThePoolCannotHoldLeavesTheSlotUnchanged)
{
    using Kesh::ObjectPool;
    constexpr int32_t nParts = 4000;
    // 0x80000 is the 512 KB reserve and 4096 the room left above it by the filler below. The array
    // has to be larger than both together, so that it cannot fit.
    static_assert(nParts * sizeof(VellRenderObj::RenderOp) > 0x80000 + 4096);
    MakePartsMesh(m_Assets, "Meshes/Huge.qxm", nParts);
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Huge.qxm"}, "Box.mtl", nullptr}});
    Object obj(e, State("idle"));
    PoolScope pool(4 << 20);
    ASSERT_TRUE(pool.bMade);
    render_fakes::ScopedEngine engine;
    Engine* pEngine = engine.get();
    Camera cam;
    pEngine->m_pCamera = &cam;
    pEngine->m_nFrameCount = 1;
    // The engine makes mesh objects through this factory. It is global, so the end of the test
    // sets it back to null.
    SetMeshRenderObjFactory(&VellRenderObj::Create);

    RenderObj* pFirst = pEngine->CreateRenderObject(&obj.o, nullptr);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->m_nOps, nParts);
    // Leaves 524288 + 4096 = 528384 bytes free, just above the reserve, so that the array's size
    // is what makes the second creation fail.
    void* pFill = ObjectPool::AllocOther(size_t(ObjectPool::GetFreeBytes() - (0x80000 + 4096)));
    ASSERT_NE(pFill, nullptr);
    const int32_t nCount = ObjectPool::GetCount(Kesh::poolRender);
    const int64_t nBytes = ObjectPool::GetBytes(Kesh::poolRender);
    const int32_t nOpsLive = VellRenderObj::RenderOp::s_nLive.load();
    // Passing the current render object asks for a replacement. On failure the same pointer comes
    // back, still linked with the game object in both directions, and the pool's counters have not
    // moved.
    EXPECT_EQ(pEngine->CreateRenderObject(&obj.o, pFirst), pFirst);
    EXPECT_EQ(obj.o.m_pRenderObject.load(), pFirst);
    EXPECT_EQ(pFirst->m_pObject.load(), &obj.o);
    EXPECT_EQ(pFirst->m_nOps, nParts);
    EXPECT_EQ(ObjectPool::GetCount(Kesh::poolRender), nCount);
    EXPECT_EQ(ObjectPool::GetBytes(Kesh::poolRender), nBytes);
    EXPECT_EQ(VellRenderObj::RenderOp::s_nLive.load(), nOpsLive);

    ObjectPool::FreeOther(pFill);
    // pFirst is a raw pointer, so it is released by hand; Release also clears the game object's
    // pointer to it.
    pFirst->Release();
    EXPECT_EQ(obj.o.m_pRenderObject.load(), nullptr);
    EXPECT_EQ(ObjectPool::GetCount(Kesh::poolRender), 0);
    SetMeshRenderObjFactory(nullptr);
}

// Build workers make mesh objects with their operation arrays while the game thread allocates
// and frees its own records in the same pool.
TEST_F(MeshRenderObjTest, PoolThreadsMakeOperationArraysBesideTheGamesAllocations)
{
    using Kesh::ObjectPool;
    constexpr int32_t nParts = 5, nWorkers = 4, nPerWorker = 48;
    MakePartsMesh(m_Assets, "Meshes/Parts.qxm", nParts);
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Parts.qxm"}, "Box.mtl", nullptr}});
    // The 4 * 48 = 192 game objects are held by pointer because an Object contains a reference
    // into itself and must not be moved when the vector grows.
    std::vector<std::unique_ptr<Object>> objects;
    for (int32_t i = 0; i < nWorkers * nPerWorker; ++i)
        objects.push_back(std::make_unique<Object>(e, State("idle")));
    PoolScope pool(8 << 20);
    ASSERT_TRUE(pool.bMade);
    Create(*objects[0], 0.0f).reset(); // the state's render data is loaded once beforehand
    // Sized before the threads start: each worker appends to its own inner list and the outer one
    // is never resized, so no lock is needed. Being declared after the pool, the lists are also
    // destroyed before it.
    std::vector<std::vector<RenderObjPtr>> made(nWorkers);
    std::atomic<int32_t> nDone{0};
    std::vector<std::thread> workers;
    for (int32_t w = 0; w < nWorkers; ++w)
        workers.emplace_back([&, w] {
            // Worker w takes the objects from w * 48 on, worker 1 for example 48 to 95, so no two
            // threads share a game object. Since w is captured by value, the starting loop's
            // increments don't change it.
            for (int32_t i = 0; i < nPerWorker; ++i)
            {
                made[size_t(w)].push_back(Create(*objects[size_t(w * nPerWorker + i)], 0.0f));
                // Half go again at once: frees beside the others' allocations.
                if (i % 2)
                    made[size_t(w)].back().reset();
            }
            nDone.fetch_add(1);
        });
    while (nDone.load() < nWorkers)
    {
        void* p = ObjectPool::AllocGameObject(256);
        // A non-fatal check on purpose of order: ASSERT would return from the test with the
        // threads unjoined, and destroying a joinable std::thread terminates the process.
        EXPECT_NE(p, nullptr);
        ObjectPool::FreeGameObject(p);
    }
    // The counter reaching nWorkers doesn't mean that the threads have ended; the lists are read
    // after the join.
    for (std::thread& t : workers)
        t.join();
    int32_t nKept = 0;
    for (const auto& list : made)
        for (const RenderObjPtr& ro : list)
        {
            // Entries of odd index were released by their worker and are null. A failed creation
            // would look the same here, but would then make the total below fall short of 192 / 2
            // = 96.
            if (!ro)
                continue;
            ++nKept;
            ASSERT_EQ(ro->m_nOps, nParts);
            for (int32_t i = 0; i < nParts; ++i)
            {
                EXPECT_TRUE(ObjectPool::Owns(ro->GetOp(i)));
                EXPECT_EQ(ro->GetOp(i)->m_pOwner, ro.get());
            }
        }
    EXPECT_EQ(nKept, nWorkers * nPerWorker / 2);
    // Two blocks per object, the object itself and its operation array: 192 for the 96 that were
    // kept.
    EXPECT_EQ(ObjectPool::GetCount(Kesh::poolRender), 2 * nKept);
    // Frees on this thread what the workers allocated, which the pool must allow, and does so
    // while the pool still exists.
    made.clear();
    EXPECT_EQ(ObjectPool::GetCount(Kesh::poolRender), 0);
    EXPECT_EQ(ObjectPool::GetBytes(Kesh::poolRender), 0);
    EXPECT_TRUE(ObjectPool::CheckHeap());
}

} // namespace
} // namespace Vell
