// The sample House and Crate drawn the way a frame draws them, on the OpenGL device on llvmpipe:
// the start's bulk load reads the mesh pack into the mesh cache (buffers placed by the renderer's
// chunked buffer lists), entity states find their meshes there by base name and their materials
// and textures (the sample pack as the build writes it) through the material and texture
// managers, and their mesh render objects are submitted by the scene collection and drawn by
// DrawPass through MeshShader.fx. Compared with a golden image at 320 x 240; each mesh is also
// drawn alone to check it covers pixels where it stands, in its textures' colours; a material
// naming a missing or a damaged texture draws the error texture; the skinned unit walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objTestWorld.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/assets/vaMeshCache.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/scene/reStateRenderData.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reBufferLists.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/scene/reAnimRenderObj.h"
#include "Vell/scene/reMeshRenderObj.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/scene/reSceneCollector.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderKey.h"
#include "Vell/assets/imageFiles.h"
#include "device/glGoldenScenes.h"
#include "entities/entTestUtil.h"
#include "glTestFixture.h"
#include "goldenImage.h"
#include "queueGoldenDraw.h"

using namespace Vell;

// Named: the file shares a unity batch with the other golden tests.
namespace mesh_golden {

constexpr int32_t nWidth = 320, nHeight = 240;
constexpr uint32_t uClear = 0xFF203040;

bool WriteFileBytes(const std::string& sPath, const void* p, size_t n)
{
    FILE* f = std::fopen(sPath.c_str(), "wb");
    if (!f)
        return false;
    const bool bOk = std::fwrite(p, 1, n, f) == n;
    return std::fclose(f) == 0 && bOk;
}

// A material of one base-colour map.
bool WriteBaseColorMaterial(const std::string& sPath, const char* szTexture)
{
    const std::string s = std::string("<Material>\n  <BaseColorMap Name=\"") + szTexture + "\"/>\n</Material>\n";
    return WriteFileBytes(sPath, s.data(), s.size());
}

int32_t TextureHandle(int32_t id) { return g_pTextureManager ? g_pTextureManager->GetTextureHandle(id) : -1; }

std::set<Kesh::GameObject*>* s_pHidden = nullptr;
// The frame time the render objects are updated to (ms): a skinned object's clip plays from the
// time of its first update.
int32_t s_nFrameTime = 0;

void SubmitMesh(const ObjectSubmitContext& ctx, Kesh::GameObject* o)
{
    if (s_pHidden && s_pHidden->count(o))
        return;
    if (RenderObj* r = RenderObjOf(o))
    {
        r->Update(s_nFrameTime, 4);
        r->Submit(*ctx.pView->m_pQueue, *ctx.pStaging, ctx.uSubmitFlags, 1.0f);
    }
}

struct Pixels
{
    int32_t nCovered = 0;
    double fCenterX = 0, fCenterY = 0;
    int32_t nReddish = 0, nBluish = 0, nLightWood = 0, nDarkWood = 0, nMagenta = 0, nBlack = 0, nCloth = 0;
};

class MeshGolden : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(nWidth, nHeight));
        m_nDeferredWas = queue_golden::StartForwardRendering();

        // The game's folders: the shader cache, mesh and asset packs as built (the materials
        // and their textures, the error textures), and a probe material naming a missing file.
        const std::string sBuild = std::string(KESH_BINARY_DIR);
        const std::string sRoot = gl_test::BuildFolder("mesh_golden");
        // Loose files override packs: what an older build left in the folder must not be seen.
        std::filesystem::remove_all(sRoot);
        std::filesystem::create_directories(sRoot + "Probe");
        const auto copy = std::filesystem::copy_options::overwrite_existing;
        for (const char* s : {"Meshes", "Animations", "Shaders", "ProjectShaders", "CommonAssets"})
            std::filesystem::copy_file(sBuild + "/Packs/" + s + ".opk", sRoot + s + ".opk", copy);
        // One names a texture no pack or folder holds, one a damaged file: a run-length TGA of 37
        // bytes that claims 5396 x 5910 pixels.
        ASSERT_TRUE(WriteBaseColorMaterial(sRoot + "Probe/Missing.mtl", "Probe/Nowhere_bc.tga"));
        ASSERT_TRUE(WriteBaseColorMaterial(sRoot + "Probe/Damaged.mtl", "Probe/Damaged_bc.tga"));
        const std::vector<uint8_t> aBomb = image_test::RunLengthTgaBomb();
        ASSERT_EQ(aBomb.size(), 37u);
        ASSERT_TRUE(WriteFileBytes(sRoot + "Probe/Damaged_bc.tga", aBomb.data(), aBomb.size()));
        ASSERT_TRUE(MountShaderCache(sRoot));
        // Effect variants missing from the cache are made from the sources, as in the game.
        for (const char* s : {"Meshes", "Animations", "Shaders", "ProjectShaders", "CommonAssets"})
            ASSERT_EQ(FS::MountPack(s, (std::string(s) + ".opk").c_str(), "in_mem", 0), nullptr);
        ASSERT_TRUE(RenderQueue::CreateInstanceBuffer());

        // The renderer's start: buffer lists for the mesh system, textures, materials.
        m_pEngine = new (m_aEngine) Engine;
        m_pSavedEngine = g_pEngine;
        g_pEngine = m_pEngine;
        m_pVertices = VertexBufferChunkedList::New();
        m_pIndices = IndexBufferChunkedList::New();
        InitMeshSystem(m_pVertices, m_pIndices);
        InitTextureManager(false);
        ASSERT_NE(g_pTextureManager, nullptr);
        m_SavedInputs = g_EffectInputs;
        g_EffectInputs.pfnGetTextureHandle = &TextureHandle;
        for (int32_t i = 0; i < mkDust; ++i)
            g_EffectInputs.ahErrorTextures[i] = g_ahErrorTextures[i];
        // Materials find their pass effects here.
        LoadMeshShaders();
        m_pEngine->m_pMaterials = new MaterialManager;

        // The frame's sun high over the map (light directions point towards the sun).
        m_hFrame = gl_scenes::CreateSunFrame(*m_pDevice, -0.4f, -0.5f, 0.77f);

        // A renderer starts with no queued device work (earlier tests may leave some behind).
        ClearDeferredUpdates();
        s_nFrameTime = 0;
        // The bulk load of the meshes and clips at start, on the "CPU Task" workers.
        Tamb::g_CPUTaskQueue.StartThreads(2, 0);
        m_bWorkers = true;
        ASSERT_TRUE(QueueBulkMeshLoad({""}, false));
        WaitForBulkMeshLoad();

        enttest::ResetEntityWorld();
        m_aHeights.assign(257 * 257, 0);
        m_pCollector = SceneCollector::Create(HeightGrid{257, 257, 257, m_aHeights.data()}, m_World.Map());
        ASSERT_NE(m_pCollector, nullptr);
        SetObjectSubmitFn(&SubmitMesh);
        s_pHidden = &m_Hidden;
        m_pQueue = queue_golden::AttachMainView(m_View);
        ASSERT_NE(m_pQueue, nullptr);
    }
    void TearDown() override
    {
        SetObjectSubmitFn(nullptr);
        s_pHidden = nullptr;
        for (Kesh::GameObject* o : m_aObjects)
            if (RenderObj* r = RenderObjOf(o))
            {
                o->m_pRenderObject.store(nullptr);
                r->Release();
            }
        if (m_pCollector)
            m_pCollector->Release();
        m_View.ReleaseQueue();
        ReleaseAllStateRenderData();
        enttest::ResetEntityWorld();
        ClearMaterialViews();
        ClearDeferredUpdates();
        if (m_pEngine)
        {
            UnloadAllMeshesAndAnims();
            ShutdownMeshSystem();
            delete m_pEngine->m_pMaterials;
            m_pEngine->m_pMaterials = nullptr;
            g_EffectInputs = m_SavedInputs;
            DestroyTextureManager();
            delete m_pVertices;
            delete m_pIndices;
        }
        if (m_bWorkers)
        {
            Tamb::g_CPUTaskQueue.StartThreads(0, 0);
            Tamb::g_CPUTaskQueue.JoinRetiredThreads();
        }
        RenderQueue::DestroyInstanceBuffer();
        Kesh::Vars::vell_RenderDeferred.m_nValue = m_nDeferredWas;
        if (m_pCache)
            for (const char* s : {"Meshes", "Animations", "Shaders", "ProjectShaders", "CommonAssets"})
                FS::Unmount(s);
        GLFixture::TearDown();
        // Last: its shutdown lets go of whatever render device is published.
        if (m_pEngine)
        {
            g_pEngine = m_pSavedEngine;
            m_pEngine->~Engine();
        }
    }

    // An entity with one state of that mesh and material, "idle" unless named, as the entity
    // files describe House and Crate (the mesh by base name, found in the bulk-loaded cache); a
    // skinned mesh's state names its clip (found there by base name too).
    Kesh::Entity* MakeEntity(const char* szName, const char* szMesh, const char* szMaterial,
                             const char* szState = "idle", const char* szClip = nullptr, int32_t nDuration = 0)
    {
        Kesh::Entity* e = enttest::MakeEntity(szName, {szState});
        Kesh::Entity::State& st = e->m_pStates[0];
        if (szClip)
        {
            st.m_sAnimFile = szClip;
            st.m_nDuration = nDuration;
            st.m_bLooping = true;
        }
        st.AllocLODs(1);
        st.m_pLODs[0].m_sMeshFile = szMesh;
        st.m_pLODs[0].m_Materials.resize(1);
        st.m_pLODs[0].m_Materials[0].m_id = StrID("base");
        st.m_pLODs[0].m_Materials[0].m_sFile = szMaterial;
        enttest::Register(e);
        e->LinkParents();
        return e;
    }

    // An object of the entity at (x, y) metres on the ground, with the mesh render object the
    // frame pipeline makes for it.
    Kesh::GameObject* Place(Kesh::Entity* e, float x, float y, const char* szState = "idle")
    {
        m_World.AddClass(e->m_name.c_str(), 0, Kesh::efVisible);
        const Tamb::Point at(int32_t(x * 100.0f), int32_t(y * 100.0f), 0);
        Kesh::GameObject* o = m_World.Place(e->m_name.c_str(), at);
        if (!o)
            return nullptr;
        o->m_pEntity = e;
        o->m_nState = int16_t(Kesh::GetStateIndex(StrID(szState)));
        o->m_uGameFlags |= Kesh::gofDirtyVisuals;
        const float aCamera[3] = {m_Eye.x, m_Eye.y, m_Eye.z};
        RenderObj* r = VellRenderObj::Create(o, nullptr, aCamera);
        if (!r)
            return nullptr;
        o->m_pRenderObject.store(r);
        m_aObjects.push_back(o);
        return o;
    }

    // Collects the view, sorts and draws pass 7 into a fresh colour and depth target; the
    // colour, top row first.
    Camera MakeCamera() const
    {
        Camera cam;
        queue_golden::PlaceCamera(cam, m_Eye, m_Target, nWidth, nHeight);
        return cam;
    }

    // The picture row (from the top) where the camera shows a point.
    float ScreenRow(Vec3 p) const
    {
        const Camera cam = MakeCamera();
        Matrix4x4 m;
        MatrixMultiply(&m, cam.m_mView, cam.m_mProj);
        Vec4 c;
        Vec4Transform(&c, Vec4{p.x, p.y, p.z, 1.0f}, m);
        return (1.0f - c.y / c.w) * 0.5f * float(nHeight);
    }

    std::vector<uint8_t> Draw()
    {
        const Camera cam = MakeCamera();
        m_View.m_aFrustums[0].SetFromCamera(cam);
        std::memcpy(m_View.m_aCameraPos[0], &m_Eye, sizeof m_View.m_aCameraPos[0]);

        // The frame's camera, which the effects' object transforms use.
        g_EffectInputs.mView = cam.m_mView;
        g_EffectInputs.mProjection = cam.m_mProj;
        g_EffectInputs.fViewNear = cam.m_fNearZ;
        g_EffectInputs.fViewFar = cam.m_fFarZ;
        // Uploads the mesh loads queued run first, as at the frame's start.
        ProcessDeferredUpdates();
        m_pQueue->Reset();
        m_pCollector->BuildVisibleCells(&m_View);
        m_pCollector->Collect(&m_View, 0);
        for (int32_t p = 0; p < 9; ++p)
            m_pQueue->GetBucket(p, 0).Run();

        return queue_golden::DrawPassSeven(*m_pDevice, *m_pQueue, m_hFrame, cam, nWidth, nHeight, uClear,
                                           "mesh golden");
    }

    // The pixels of a picture that are not the clear colour: how many, their centre, and how
    // many lean to each of the textures' hues.
    static Pixels Covered(const std::vector<uint8_t>& a)
    {
        Pixels r;
        for (int32_t y = 0; y < nHeight; ++y)
            for (int32_t x = 0; x < nWidth; ++x)
            {
                const uint8_t* p = &a[(size_t(y) * nWidth + size_t(x)) * 4];
                const int32_t b = p[0], g = p[1], red = p[2];
                if (uint32_t(b | g << 8 | red << 16 | 0xFF000000u) == uClear)
                    continue;
                ++r.nCovered;
                r.fCenterX += x;
                r.fCenterY += y;
                if (red > g + 40 && red > b + 40 && g < red / 2 + 20)
                    ++r.nReddish;
                if (b > red + 10 && b >= g)
                    ++r.nBluish;
                if (red > g + 15 && g >= b && red >= 30)
                    (red >= 70 ? r.nLightWood : r.nDarkWood) += 1;
                if (red > 120 && b > 120 && g < red / 3)
                    ++r.nMagenta;
                if (red + g + b < 60)
                    ++r.nBlack;
                if (b > red + 30 && b > g + 10)
                    ++r.nCloth;
            }
        if (r.nCovered)
        {
            r.fCenterX /= r.nCovered;
            r.fCenterY /= r.nCovered;
        }
        return r;
    }

    alignas(Engine) unsigned char m_aEngine[sizeof(Engine)];
    Engine* m_pEngine = nullptr;
    Engine* m_pSavedEngine = nullptr;
    VertexBufferChunkedList* m_pVertices = nullptr;
    IndexBufferChunkedList* m_pIndices = nullptr;
    kesh_test::TestWorld m_World;
    std::vector<uint16_t> m_aHeights;
    SceneCollector* m_pCollector = nullptr;
    RenderQueue* m_pQueue = nullptr;
    TSceneDescr m_View;
    std::vector<Kesh::GameObject*> m_aObjects;
    std::set<Kesh::GameObject*> m_Hidden;
    int32_t m_nDeferredWas = 1;
    int32_t m_hFrame = -1;
    bool m_bWorkers = false;
    TEffectInputs m_SavedInputs;
    Vec3 m_Eye{31.5f, 139.0f, 7.5f}, m_Target{31.0f, 149.0f, 1.5f};
};

} // namespace mesh_golden

using mesh_golden::MeshGolden;

TEST_F(MeshGolden, HouseAndCrateFromTheSamplePacks)
{
    Kesh::Entity* pHouse = MakeEntity("House", "House.hgm", "CommonAssets/Materials/House.mtl");
    Kesh::Entity* pCrate = MakeEntity("Crate", "Crate.hgm", "CommonAssets/Materials/Crate.mtl");
    Kesh::GameObject* house = Place(pHouse, 28.5f, 150.0f);
    Kesh::GameObject* crate = Place(pCrate, 34.5f, 145.0f);
    ASSERT_NE(house, nullptr);
    ASSERT_NE(crate, nullptr);

    // Both as the bulk load read them from the pack, walls and roof as two parts; the submeshes'
    // ranges land in the buffer lists.
    EXPECT_TRUE(IsBulkMeshLoadDone());
    EXPECT_TRUE(IsMeshCached("House") && IsMeshCached("Crate") && IsMeshCached("Building_ruin"));
    auto* rHouse = dynamic_cast<VellRenderObj*>(RenderObjOf(house));
    auto* rCrate = dynamic_cast<VellRenderObj*>(RenderObjOf(crate));
    ASSERT_TRUE(rHouse && rHouse->m_pMesh && rCrate && rCrate->m_pMesh);
    EXPECT_EQ(rHouse->m_pMesh->m_sName, "Meshes/House.qxm");
    EXPECT_EQ(rCrate->m_pMesh->m_sName, "Meshes/Crate.qxm");
    ASSERT_EQ(rHouse->m_pMesh->m_nSubMeshes, 2);
    ASSERT_EQ(rCrate->m_pMesh->m_nSubMeshes, 1);
    const StateRenderData* pData = GetStateRenderData(pHouse, house->m_nState, true);
    ASSERT_NE(pData, nullptr);
    EXPECT_FALSE(pData->m_bError) << "the house is drawn with its own mesh and material";

    // The picture waits for no background read: the materials' textures load when first bound.
    for (const char* szMaterial : {"CommonAssets/Materials/House.mtl", "CommonAssets/Materials/Crate.mtl"})
    {
        Material* m = m_pEngine->GetMaterial(szMaterial);
        ASSERT_NE(m, nullptr);
        for (int32_t i = 0; i < m->GetNumParts(); ++i)
            for (int32_t id : m->GetSubMaterial(i)->m_aTextures)
                if (id != -1)
                    g_pTextureManager->SetTextureLoadMode(id, tlmDirect);
    }
    // A first frame, as the game has one: an op whose effect a worker could not select waits for
    // the render thread's next drain and is drawn from the frame after.
    Draw();
    std::vector<uint8_t> aBoth = Draw();
    for (VellRenderObj* r : {rHouse, rCrate})
        for (int32_t i = 0; i < r->m_pMesh->m_nSubMeshes; ++i)
        {
            const SubMeshDev& s = r->m_pMesh->m_pSubMeshes[i];
            EXPECT_TRUE(s.m_VB.m_hBuffer == m_pVertices->m_aChunks[0].hBuffer &&
                        s.m_IB.m_hBuffer == m_pIndices->m_aChunks[0].hBuffer)
                << r->m_pMesh->m_sName << " part " << i << " lies in the lists' first chunks";
        }
    EXPECT_EQ(m_pQueue->GetBucket(7, 0).m_aEntries.size(), 3u) << "walls, roof and crate";
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("mesh_house_and_crate", mesh_golden::nWidth, mesh_golden::nHeight,
                                              aBoth.data()));

    // Each alone: it covers its own part of the picture, in its own textures' colours.
    m_Hidden = {crate};
    const mesh_golden::Pixels h = Covered(Draw());
    m_Hidden = {house};
    const mesh_golden::Pixels c = Covered(Draw());
    m_Hidden.clear();
    EXPECT_GT(h.nCovered, mesh_golden::nWidth * mesh_golden::nHeight / 10) << "the house fills much of the view";
    EXPECT_GT(c.nCovered, 400);
    // Looking north (+y) the view's right is -x: the house, west of the crate, shows right of it.
    EXPECT_GT(h.fCenterX, c.fCenterX + 60.0);
    EXPECT_LT(h.fCenterY, c.fCenterY) << "the crate stands nearer the camera";
    EXPECT_GT(h.nReddish, h.nCovered / 10) << "brick walls";
    EXPECT_GT(h.nBluish, h.nCovered / 20) << "a slate roof";
    EXPECT_GT(c.nLightWood, c.nCovered / 10) << "light planks";
    EXPECT_GT(c.nDarkWood, c.nCovered / 10) << "a darker frame and brace";
    EXPECT_EQ(c.nBluish, 0);
    EXPECT_EQ(h.nMagenta + c.nMagenta, 0) << "no error texture";
    const mesh_golden::Pixels both = Covered(aBoth);
    EXPECT_EQ(both.nCovered, h.nCovered + c.nCovered) << "apart on the screen, both drawn together";
}

// A material whose texture cannot be used draws the base colour's error texture, a magenta and
// black checker, in its place (and nothing that an earlier draw left on the texture unit): a
// texture that is nowhere, and one whose file is refused as damaged (read at once, so that its
// first draw already knows).
TEST_F(MeshGolden, AnUnusableTextureDrawsTheErrorTexture)
{
    ASSERT_GE(g_ahErrorTextures[0], 0) << "the error textures come with the sample packs";
    Kesh::Entity* pHouse = MakeEntity("House", "House.hgm", "CommonAssets/Materials/House.mtl");
    Kesh::GameObject* house = Place(pHouse, 28.5f, 150.0f);
    ASSERT_NE(house, nullptr);
    std::set<Kesh::GameObject*> shown;
    for (const auto& [szEntity, szMaterial] : {std::pair{"CrateMissing", "Probe/Missing.mtl"},
                                               std::pair{"CrateDamaged", "Probe/Damaged.mtl"}})
    {
        SCOPED_TRACE(szMaterial);
        Kesh::GameObject* crate = Place(MakeEntity(szEntity, "Crate.hgm", szMaterial), 34.5f, 145.0f);
        ASSERT_NE(crate, nullptr);
        const Material* m = m_pEngine->GetMaterial(szMaterial);
        ASSERT_NE(m, nullptr);
        EXPECT_GE(m->m_aTextures[0], 0) << "registered under its name";
        g_pTextureManager->SetTextureLoadMode(m->m_aTextures[0], tlmDirect);
        EXPECT_EQ(g_pTextureManager->GetTextureHandle(m->m_aTextures[0]), -1);
        // The crates of the cases before stand hidden in the same place.
        m_Hidden = shown;
        Draw();
        m_Hidden.insert(house);
        const std::vector<uint8_t> aCrate = Draw();
        shown.insert(crate);
        const mesh_golden::Pixels c = Covered(aCrate);
        EXPECT_GT(c.nCovered, 400);
        EXPECT_GT(c.nMagenta, c.nCovered / 5) << "the checker's magenta squares";
        EXPECT_GT(c.nBlack, c.nCovered / 5) << "and its black ones";
        EXPECT_EQ(c.nReddish + c.nLightWood, 0) << "nothing of another texture";
        EXPECT_TRUE(kesh_test::MatchesGoldenImage("mesh_missing_texture", mesh_golden::nWidth, mesh_golden::nHeight,
                                                  aCrate.data()));
    }
}

// The sample's skinned unit walking, drawn through its bone palette at two phases of its clip:
// at the start its arms hang straight, a quarter of the way through they swing out to and fro.
// The pictures differ only in the rows of the arms (the head and the legs stand still), the
// unit shows its own cloth and no error texture.
TEST_F(MeshGolden, ASkinnedUnitWalksThroughItsBonePalette)
{
    Kesh::Entity* pUnit = MakeEntity("Unit", "Unit.hgm", "CommonAssets/Materials/Unit_body.mtl", "walk",
                                     "Unit_walk.hga", 1000);
    m_Eye = Vec3{31.0f, 142.5f, 1.3f};
    m_Target = Vec3{31.0f, 146.0f, 0.9f};
    Kesh::GameObject* unit = Place(pUnit, 31.0f, 146.0f, "walk");
    ASSERT_NE(unit, nullptr);
    EXPECT_TRUE(IsMeshCached("Unit") && IsAnimCached("Unit_walk"));
    auto* r = dynamic_cast<VellAnimRenderObj*>(RenderObjOf(unit));
    ASSERT_TRUE(r && r->m_pMesh && r->m_pMesh->m_pSkeleton) << "a skinned mesh gets an animated render object";
    ASSERT_EQ(r->m_pMesh->m_nSubMeshes, 1);
    EXPECT_GT(r->m_pMesh->m_pSubMeshes[0].m_nBoneIndices, 1);
    const StateRenderData* pData = GetStateRenderData(pUnit, unit->m_nState, true);
    ASSERT_NE(pData, nullptr);
    EXPECT_FALSE(pData->m_bError) << "the unit is drawn with its own mesh, material and clip";
    Material* m = m_pEngine->GetMaterial("CommonAssets/Materials/Unit_body.mtl");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->m_aTextures[0], -1);
    g_pTextureManager->SetTextureLoadMode(m->m_aTextures[0], tlmDirect);

    // The clip starts at the first update (time 0); the second picture is its quarter.
    Draw();
    const std::vector<uint8_t> aStart = Draw();
    mesh_golden::s_nFrameTime = 250;
    const std::vector<uint8_t> aSwing = Draw();
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("mesh_skinned_unit_start", mesh_golden::nWidth, mesh_golden::nHeight,
                                              aStart.data()));
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("mesh_skinned_unit_swing", mesh_golden::nWidth, mesh_golden::nHeight,
                                              aSwing.data()));
    for (const std::vector<uint8_t>* a : {&aStart, &aSwing})
    {
        const mesh_golden::Pixels u = Covered(*a);
        EXPECT_GT(u.nCovered, 1500) << "the unit stands large in the view";
        EXPECT_GT(u.nCloth, u.nCovered / 3) << "in its blue cloth";
        EXPECT_EQ(u.nMagenta, 0) << "no error texture";
    }
    // Rows where the two pictures differ: between the shoulders' top and the arms' lowest reach
    // (as the nearer arm shows them), not in the head above nor the legs below.
    const float fHeadRow = ScreenRow(Vec3{31.0f, 145.54f, 1.52f}), fLegsRow = ScreenRow(Vec3{31.0f, 145.54f, 0.72f});
    ASSERT_LT(fHeadRow + 10.0f, fLegsRow);
    int32_t nChanged = 0, nTop = mesh_golden::nHeight, nBottom = -1;
    for (int32_t y = 0; y < mesh_golden::nHeight; ++y)
        for (int32_t x = 0; x < mesh_golden::nWidth; ++x)
        {
            const size_t i = (size_t(y) * mesh_golden::nWidth + size_t(x)) * 4;
            if (std::memcmp(&aStart[i], &aSwing[i], 3) == 0)
                continue;
            ++nChanged;
            nTop = std::min(nTop, y);
            nBottom = std::max(nBottom, y);
        }
    EXPECT_GT(nChanged, 150) << "the arms moved";
    EXPECT_GE(float(nTop), fHeadRow - 2.0f) << "the head stood still";
    EXPECT_LE(float(nBottom), fLegsRow + 2.0f) << "the legs stood still";
}
