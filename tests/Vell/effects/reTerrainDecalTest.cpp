// Decal objects baked into terrain chunks: which objects the object map gives a chunk's area,
// which material a decal is drawn with, its variant and its transform into cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objTestWorld.h"
#include "Vell/core/stateRenderFakes.h"
#include "Vell/effects/reTerrainChunks.h"
#include "Vell/effects/reTerrainDecal.h"

namespace Vell {
namespace {

using kesh_test::TestWorld;

std::vector<uint32_t> Handles(const std::vector<TTerrainDecalCandidate>& c)
{
    std::vector<uint32_t> v;
    for (const TTerrainDecalCandidate& d : c)
        v.push_back(d.uHandle);
    std::sort(v.begin(), v.end());
    return v;
}

TEST(TerrainDecalQuery, ObjectsFiledWithinTheReachOfTheAreaCarryingTheFlag)
{
    TestWorld w(8 << 20, 2048, Tamb::Point(102400, 102400, 0));
    w.AddClass("Decal", 0, Kesh::efBakedTerrainDecal);
    w.AddClass("LargeDecal", 0, Kesh::efBakedTerrainDecal | Kesh::efBakedTerrainDecalLarge);
    w.AddClass("Crate");
    // The area is cells 300..320 (world 30000..32000); the reach adds 11000 units on each side.
    struct Placed
    {
        const char* szClass;
        int32_t x, y;
        bool bSmall, bLarge; // found by each query
    };
    const Placed aPlaced[] = {
        {"Decal", 31000, 31000, true, false},         // inside
        {"Decal", 30000 - 10900, 31000, true, false}, // within the reach
        {"Decal", 32000 + 10900, 31000, true, false},
        {"Decal", 31000, 30000 - 11300, false, false}, // beyond it
        {"Decal", 32000 + 11300, 32000, false, false},
        {"LargeDecal", 31500, 31500, true, true},
        {"LargeDecal", 30000 - 12000, 31500, false, false},
        {"Crate", 31000, 31000, false, false},
    };
    std::vector<uint32_t> small, large;
    for (const Placed& p : aPlaced)
    {
        Kesh::GameObject* o = w.Place(p.szClass, Tamb::Point(p.x, p.y));
        ASSERT_NE(o, nullptr);
        if (p.bSmall)
            small.push_back(uint32_t(o->m_hHandle));
        if (p.bLarge)
            large.push_back(uint32_t(o->m_hHandle));
    }
    std::sort(small.begin(), small.end());
    std::sort(large.begin(), large.end());
    const TTerrainRect area{300.0f, 300.0f, 320.0f, 320.0f};
    std::vector<TTerrainDecalCandidate> out;
    QueryTerrainDecals(*w.Map(), area, false, out);
    EXPECT_EQ(Handles(out), small);
    out.clear();
    QueryTerrainDecals(*w.Map(), area, true, out);
    EXPECT_EQ(Handles(out), large);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].bLarge);
    EXPECT_NE(out[0].pObject, nullptr);
    // Without entity the box is the position, in cells.
    EXPECT_FLOAT_EQ(out[0].box.x0, 315.0f);
    EXPECT_FLOAT_EQ(out[0].box.y1, 315.0f);
}

TEST(TerrainDecalQuery, AreasFarOffTheMapFindNothingAndDoNotOverflow)
{
    TestWorld w;
    w.AddClass("Decal", 0, Kesh::efBakedTerrainDecal);
    w.Place("Decal", Tamb::Point(500, 500));
    std::vector<TTerrainDecalCandidate> out;
    QueryTerrainDecals(*w.Map(), {3.0e8f, 3.0e8f, 3.1e8f, 3.1e8f}, false, out);
    EXPECT_TRUE(out.empty());
    QueryTerrainDecals(*w.Map(), {-3.0e8f, -3.0e8f, 3.0e8f, 3.0e8f}, false, out);
    EXPECT_EQ(out.size(), 1u);
}

// A bare object with an Ex component (for the material override), at a position.
struct DecalObject
{
    alignas(Kesh::GameObject) unsigned char mem[sizeof(Kesh::GameObject) + sizeof(Kesh::ExData)] = {};
    Kesh::GameObject& o;

    DecalObject(Kesh::Entity* e, bool bEx) : o(*reinterpret_cast<Kesh::GameObject*>(mem))
    {
        Kesh::BuildComponentOffsets();
        o.m_nScale = 100;
        o.m_nOpacity = 100;
        o.m_nAxis[2] = 4096;
        o.m_uEnumFlags = Kesh::efAlive | Kesh::efRoot | Kesh::efBakedTerrainDecal;
        o.m_uClassFlags = bEx ? Kesh::cfComponentEx : 0;
        o.m_pEntity = e;
        if (bEx)
            new (o.GetExData()) Kesh::ExData{};
    }
    ~DecalObject()
    {
        if (Kesh::ExData* x = o.GetExData())
            x->~ExData();
    }
};

class TerrainDecalMaterial : public state_fakes::StateDataFixture
{
protected:
    void SetUp() override
    {
        StateDataFixture::SetUp();
        AddMaterial("Decal.mtl", false);
        AddMaterial("Other.mtl", false);
        m_Assets.materials["Other.mtl"]->m_aTextures[4] = 3; // self-illumination
        m_pEntity = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Decal.mtl", nullptr}});
        // A second material in the first level: "splash", Other.mtl.
        auto& lod = m_pEntity->m_pStates[0].m_pLODs[0];
        lod.m_Materials.resize(2);
        lod.m_Materials[1].m_id = StrID("splash");
        lod.m_Materials[1].m_sFile = "Other.mtl";
    }
    Kesh::Entity* m_pEntity = nullptr;
};

TEST_F(TerrainDecalMaterial, TheOverrideNamesTheMaterialElseTheFirst)
{
    Material* pDecal = m_Assets.materials["Decal.mtl"].get();
    Material* pOther = m_Assets.materials["Other.mtl"].get();
    struct Case
    {
        bool bEx;
        const char* szOverride;
        Material* pExpected;
    };
    const Case aCases[] = {
        {false, nullptr, pDecal},   {true, "", pDecal},          {true, "splash", pOther},
        {true, "Other.mtl", pOther}, {true, "missing", pDecal}, {true, "Decal.mtl", pDecal},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.szOverride ? c.szOverride : "(no Ex)");
        DecalObject d(m_pEntity, c.bEx);
        if (c.szOverride)
            d.o.GetExData()->m_MaterialId = StrID(c.szOverride);
        EXPECT_EQ(FindTerrainDecalMaterial(d.o), c.pExpected);
        const TTerrainDecalCandidate cand = TerrainDecalCandidateOf(d.o);
        EXPECT_EQ(cand.pMaterial, c.pExpected);
        EXPECT_EQ(cand.pEntity, m_pEntity);
        // Equal override names group together: one interned address.
        EXPECT_EQ(cand.pMaterialName, StrID(c.szOverride ? c.szOverride : "").c_str());
    }
    // No entity: no material, and the selection then asks for no texture.
    DecalObject none(nullptr, true);
    EXPECT_EQ(FindTerrainDecalMaterial(none.o), nullptr);
}

// Texture widths as a streaming manager would report them: 16 texels now, 1024 in the file.
class NarrowTextures final : public ITerrainDecalTextures
{
public:
    int32_t CurrentWidth(const Material&) override { return 16; }
    int32_t FullSize(const Material&) override { return 1024; }
    void Request(const Material&, float) override {}
};

TEST_F(TerrainDecalMaterial, TextureRequestsFindTheObjectsMaterial)
{
    NarrowTextures textures;
    SetTerrainDecalTextures(&textures);
    TerrainNode node;
    node.fSize = 64.0f;
    TerrainChunk chunk;
    DecalObject d(m_pEntity, true);
    d.o.GetExData()->m_MaterialId = StrID("splash");
    EXPECT_TRUE(RequestTerrainDecalTexture(d.o, node, chunk, 200));
    ASSERT_EQ(chunk.pending.nCount, 1);
    EXPECT_EQ(chunk.pending.apMaterials[0], m_Assets.materials["Other.mtl"].get());
    EXPECT_EQ(chunk.pending.auNeeded[0], 200);
    EXPECT_EQ(chunk.pending.auAtRequest[0], 16);
    // Without entity there is no material: nothing is asked and the bake goes on.
    DecalObject none(nullptr, true);
    EXPECT_TRUE(RequestTerrainDecalTexture(none.o, node, chunk, 500));
    EXPECT_EQ(chunk.pending.nCount, 1);
    SetTerrainDecalTextures(nullptr);
}

TEST_F(TerrainDecalMaterial, VariantFromSelfIlluminationMirrorAndOutside)
{
    const Material& plain = *m_Assets.materials["Decal.mtl"];
    const Material& glowing = *m_Assets.materials["Other.mtl"];
    DecalObject d(m_pEntity, false);
    EXPECT_EQ(TerrainDecalVariant(d.o, plain), 0);
    EXPECT_EQ(TerrainDecalVariant(d.o, glowing), 4);
    d.o.m_uGameFlags = Kesh::gofMirrored;
    EXPECT_EQ(TerrainDecalVariant(d.o, plain), 2);
    d.o.m_uGameFlags |= Kesh::gofBakedTerrainDecalOutside;
    EXPECT_EQ(TerrainDecalVariant(d.o, glowing), 7);
    d.o.m_uGameFlags = Kesh::gofBakedTerrainDecalOutside;
    EXPECT_EQ(TerrainDecalVariant(d.o, plain), 1);
}

TEST_F(TerrainDecalMaterial, TransformScalesRotatesAndPlacesInCells)
{
    DecalObject d(m_pEntity, false);
    d.o.SetPosField(Tamb::Point(2500, 4000, 777));
    d.o.m_nScale = 200;
    d.o.m_nAngle = 90 * 60; // a quarter turn about z
    const TTerrainDecalTransform t = TerrainDecalTransform(d.o, 0);
    struct Case
    {
        Vec3 local;
        float x, y, z;
    };
    // (1, 0) doubled and turned a quarter: (0, 2); then moved to (25, 40) with z dropped.
    const Case aCases[] = {{{1, 0, 0}, 25.0f, 42.0f, 0.0f}, {{0, 1, 0}, 23.0f, 40.0f, 0.0f}, {{0, 0, 1}, 25.0f, 40.0f, 2.0f}};
    for (const Case& c : aCases)
    {
        Vec3 p;
        Vec3TransformCoord(&p, c.local, t.mFull);
        EXPECT_NEAR(p.x, c.x, 1e-4f);
        EXPECT_NEAR(p.y, c.y, 1e-4f);
        EXPECT_NEAR(p.z, c.z, 1e-4f);
        Vec3TransformCoord(&p, c.local, t.mNonRotated);
        EXPECT_NEAR(p.x, 25.0f + 2.0f * c.local.x, 1e-4f);
        EXPECT_NEAR(p.y, 40.0f + 2.0f * c.local.y, 1e-4f);
    }
    Vec3 r;
    Vec3TransformNormal(&r, {1, 0, 0}, t.mRotate);
    EXPECT_NEAR(r.x, 0.0f, 1e-5f);
    EXPECT_NEAR(r.y, 1.0f, 1e-5f);
}

} // namespace
} // namespace Vell

namespace Vell {
namespace {

// A leaf-sized node is refined only for a detailed decal about it; one touching its box at a
// single corner does not count, nor does a decal class without the detailed flag.
TEST(TerrainDecalRefinable, DetailedDecalsAboutTheNode)
{
    kesh_test::TestWorld w(8 << 20, 2048, Tamb::Point(102400, 102400, 0));
    enttest::ResetEntityWorld();
    Kesh::Entity* e = enttest::MakeEntity("Patch", {"idle"});
    e->m_pStates[0].m_BBox = Tamb::Box(Tamb::Point(-200, -200, 0), Tamb::Point(200, 200, 0));
    enttest::Register(e);
    w.AddClass("Detailed", Kesh::cfDetailedDecal, Kesh::efBakedTerrainDecal);
    w.AddClass("Plain", 0, Kesh::efBakedTerrainDecal);
    TerrainNode node;
    node.x = 300.0f, node.y = 400.0f, node.fSize = 64.0f; // world 30000..36400, 40000..46400
    struct Case
    {
        const char* szClass;
        int32_t x, y;
        bool bCounts;
    };
    const Case aCases[] = {
        {"Detailed", 33000, 43000, true},  // inside
        {"Detailed", 36600, 46600, false}, // its box touches the far corner only
        {"Detailed", 29800, 39800, false}, // and the near corner
        {"Detailed", 29800, 43000, true},  // along an edge
        {"Detailed", 25000, 43000, true},  // off the box but within the reach
        {"Detailed", 18000, 43000, false}, // beyond the reach: not found
        {"Plain", 33000, 43000, false},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        Kesh::GameObject* o = w.Place(c.szClass, Tamb::Point(c.x, c.y));
        ASSERT_NE(o, nullptr);
        o->m_pEntity = e;
        o->m_nState = int16_t(Kesh::GetStateIndex(StrID("idle")));
        EXPECT_EQ(TerrainNodeHasDetailedDecals(*w.Map(), node), c.bCounts);
        o->m_pEntity = nullptr;
        o->RemoveFromWorld(false, nullptr);
    }
    enttest::ResetEntityWorld();
    // Sizes other than the leaf size never ask the map.
    EXPECT_EQ(TerrainNodeRefinable(node, 32), 1);
    EXPECT_EQ(TerrainNodeRefinable(node, 128), 0);
}

} // namespace
} // namespace Vell
