// What a mesh object's operations bind and draw: the object's world matrix of the frame on
// screen, its material's maps, wind and depth smoothing (the error maps where a map is missing,
// the override base colour of a white object, the terrain's arrays for deposition), the mesh's
// unpack vector; and the draw calls the render queue makes of them on the recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/objects/objGameObject.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaAnim.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/stateRenderFakes.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/scene/reAnimRenderObj.h"
#include "Vell/scene/reMeshRenderObj.h"
#include "renderFakes.h"

namespace Vell {
namespace {

// A game object laid over raw zeroed bytes: no GameObject constructor runs, so a field not set
// below reads as zero. The reference points into the struct's own storage, so a copy would still
// refer to the first one's bytes.
struct OpTestObject
{
    alignas(Kesh::GameObject) unsigned char mem[sizeof(Kesh::GameObject)] = {};
    Kesh::GameObject& o;

    OpTestObject(Kesh::Entity* e, int32_t nState) : o(*reinterpret_cast<Kesh::GameObject*>(mem))
    {
        o.m_nScale = 100;
        o.m_nOpacity = 100;
        o.m_uEnumFlags = Kesh::efAlive | Kesh::efVisible;
        o.m_pEntity = e;
        o.m_nState = int16_t(nState);
    }
};

// Render objects are given back with Release, not delete, so the smart pointer needs its own
// deleter. unique_ptr skips the call for null; the check covers direct use.
struct ReleaseRenderObj
{
    void operator()(RenderObj* p) const
    {
        if (p)
            p->Release();
    }
};
using OwnedRenderObj = std::unique_ptr<RenderObj, ReleaseRenderObj>;

// The number ranges are kept apart so that a bound value tells its source: 1011 is material
// texture 11, 902 the error map of kind 2, 1050 the override colour, 700 to 702 the terrain
// arrays.
constexpr int32_t nTextureBase = 1000; // device texture of texture id i: 1000 + i
constexpr int32_t nErrorBase = 900;    // error texture of map kind k: 900 + k
constexpr int32_t nCyanId = 50;

// Swaps the global effect inputs for known values and puts the old ones back afterwards. The base
// fixture is set up first and torn down last, so the swap lies within its lifetime.
class MeshRenderOpTest : public state_fakes::StateDataFixture
{
protected:
    void SetUp() override
    {
        StateDataFixture::SetUp();
        m_SavedInputs = g_EffectInputs;
        TEffectInputs& in = g_EffectInputs;
        // A negative id gives -1, the sign of a missing map that makes the binding fall back to
        // the error texture. The lambda captures nothing, so it converts to a plain function
        // pointer.
        in.pfnGetTextureHandle = [](int32_t nId) { return nId >= 0 ? nTextureBase + nId : -1; };
        // Entries from mkDust on keep what they held before. The bind test gives DustMap a real
        // id, 17, and so does not lean on an error texture for it.
        for (int32_t k = 0; k < mkDust; ++k)
            in.ahErrorTextures[k] = nErrorBase + k;
        in.nCyanTextureId = nCyanId;
        for (int32_t i = 0; i < 3; ++i)
            in.ahTerrainArrays[i] = 700 + i;
        // Row 0 belongs to a material with wind 1 and row 1 to wind 2; wind 0 sends no phase. All
        // eight values differ, so a wrong row or component shows.
        in.aWindPhase[0][0] = 1, in.aWindPhase[0][1] = 2, in.aWindPhase[0][2] = 3, in.aWindPhase[0][3] = 4;
        in.aWindPhase[1][0] = 5, in.aWindPhase[1][1] = 6, in.aWindPhase[1][2] = 7, in.aWindPhase[1][3] = 8;
        // View: 10 m along z; projection: twice every axis.
        MatrixIdentity(&in.mView);
        // Translation sits in the fourth row, elements 12 to 14 of the flat matrix, the same
        // layout Row0To3 builds.
        in.mView.m[3][2] = 10.0f;
        MatrixIdentity(&in.mProjection);
        in.mProjection.m[0][0] = in.mProjection.m[1][1] = in.mProjection.m[2][2] = 2.0f;
        m_nParityWas = g_nRenderParity.load();
    }
    void TearDown() override
    {
        g_EffectInputs = m_SavedInputs;
        g_nRenderParity = m_nParityWas;
        StateDataFixture::TearDown();
    }

    // The build may yield null, so callers assert on the result before they use it. The render
    // object is made from the address of obj.o, so obj has to outlive it.
    OwnedRenderObj Create(OpTestObject& obj)
    {
        const float cam[3] = {0, 0, 0};
        return OwnedRenderObj(VellRenderObj::Create(&obj.o, nullptr, cam));
    }

    TEffectInputs m_SavedInputs;
    int32_t m_nParityWas = 0;
};

// The sixteen floats of a matrix that only moves: identity rows first, then the position in the
// last row with w = 1.
std::vector<float> Row0To3(float x, float y, float z)
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// One op is run through all cases by changing its fields and its material's in place. Each case
// gets a new recording effect, so a value sent by an earlier case can't satisfy a later check.
TEST_F(MeshRenderOpTest, DrawAndBindMaterialBindWhatTheOpAndItsMaterialHold)
{
    VellMesh& box = *m_Assets.meshes["Meshes/Box.qxm"];
    const float aDecode[4] = {0.5f, 0.25f, 2.0f, 8.0f};
    std::copy(aDecode, aDecode + 4, box.m_afPositionDecode);
    Material& mtl = *m_Assets.materials["Box.mtl"];
    // Kinds 2 and 5 have no texture, so the expected bindings there are 902 and 905, while kind 0
    // gives 1011.
    const int32_t aIds[nMapKinds] = {11, 12, -1, 14, 15, -1, 17};
    std::copy(aIds, aIds + nMapKinds, mtl.m_aTextures);
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr}});
    OpTestObject obj(e, State("idle"));
    OwnedRenderObj ro = Create(obj);
    ASSERT_NE(ro, nullptr);
    ASSERT_EQ(ro->m_nOps, 1);
    IRenderOp* op = ro->GetOp(0);
    IMaterial* pMaterial = op->m_pMaterial;
    ASSERT_NE(pMaterial, nullptr);
    // The frame on screen has parity 1; the build's transform must not be drawn.
    ro->m_aTransforms[0].SetPosition(1, 2, 3);
    ro->m_aTransforms[1].SetPosition(7, 8, 9);
    g_nRenderParity = 1;

    struct Case
    {
        const char* szWhat;
        bool bDraw; // Draw, else BindMaterial
        bool bMaterial;
        int32_t nWind;
        float fDepthSmooth;
        // Bit 0x20 asks for the override base colour. The wind 2 case sets 0x10 instead, to show
        // that another bit leaves the base map alone.
        uint32_t uSeenFlags;
        uint8_t uSwitch;
    } cases[] = {
        {"plain draw", true, true, 0, 0.0f, 0, 0},
        {"wind 1, depth smoothing", true, true, 1, 0.75f, 0, 0},
        {"wind 2", true, true, 2, 0.0f, 0x10, 0},
        {"white object: override base colour", true, true, 0, 0.0f, 0x20, 0},
        {"deposition switch: terrain arrays", true, true, 0, 0.0f, 0, 1},
        {"no material", true, false, 0, 0.0f, 0x20, 0},
        {"bind material", false, true, 2, 0.5f, 0, 0},
        {"bind material, white, switch", false, true, 0, 0.0f, 0x20, 1},
        {"bind without material", false, false, 0, 0.0f, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        mtl.m_nWind = c.nWind;
        mtl.m_fDepthSmooth = c.fDepthSmooth;
        // The op is changed while its render object still owns it, so the pointer is put back
        // after the loop.
        op->m_pMaterial = c.bMaterial ? pMaterial : nullptr;
        op->m_uSeenFlags = c.uSeenFlags;
        op->m_uParameterSwitch = c.uSwitch;
        render_fakes::RecordingEffect fx;
        render_fakes::RecordingProgram& p = *fx.program;
        if (c.bDraw)
            op->Draw(fx.effect, 0.5f);
        else
            op->BindMaterial(fx.effect);

        // The unpack vector comes from the mesh, not the material, so it is expected on both paths
        // and also when the material is null.
        EXPECT_EQ(p.m_Sent["UnpackCoef"], std::vector<float>(aDecode, aDecode + 4));
        if (c.bDraw)
        {
            EXPECT_EQ(p.m_Sent["World"], Row0To3(7, 8, 9));
            EXPECT_EQ(p.m_Sent["WorldView"], Row0To3(7, 8, 19));
            // The position (7, 8, 9) becomes (7, 8, 19) in the view and is then doubled to (14,
            // 16, 38). The diagonal turns to 2 but w stays 1, as the projection leaves the last
            // element alone.
            EXPECT_EQ(p.m_Sent["WorldViewProjection"],
                      (std::vector<float>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 14, 16, 38, 1}));
        }
        else
        {
            // Absence is asked with count, since reading through the brackets would add the key.
            EXPECT_EQ(p.m_Sent.count("World"), 0u) << "a run's matrices come from its instances";
        }

        // The whole map is compared at the end, so an extra binding fails as surely as a missing
        // one. With no material and no switch it stays empty.
        std::map<std::string, int32_t> want;
        if (c.bMaterial)
        {
            const char* const aMaps[] = {"BaseColorMap", "RMMap",           "NormalMap", "AOMap",
                                         "SIMap",        "ColorizationMap", "DustMap"};
            for (int32_t k = 0; k < nMapKinds; ++k)
                want[aMaps[k]] = aIds[k] >= 0 ? nTextureBase + aIds[k] : nErrorBase + k;
            // This follows the loop because it replaces the entry made there: 1011 becomes 1050.
            // The case without a material also has the bit set and must still bind no base map.
            if (c.uSeenFlags & 0x20)
                want["BaseColorMap"] = nTextureBase + nCyanId;
            // One float is sent as a vector of four with zeros behind it, and it is sent even when
            // the smoothing is 0.
            EXPECT_EQ(p.m_Sent["DepthSmoothRange"], (std::vector<float>{c.fDepthSmooth, 0, 0, 0}));
            if (c.nWind)
            {
                // Wind counts from 1 and the table from 0: wind 2 reads row 1, so 5, 6, 7, 8 is
                // expected.
                const float* w = g_EffectInputs.aWindPhase[c.nWind - 1];
                EXPECT_EQ(p.m_Sent["WindPhase"], std::vector<float>(w, w + 4));
            }
        }
        if (!c.bMaterial || !c.nWind)
        {
            EXPECT_EQ(p.m_Sent.count("WindPhase"), 0u);
        }
        if (!c.bMaterial)
        {
            EXPECT_EQ(p.m_Sent.count("DepthSmoothRange"), 0u);
        }
        // The switch works apart from the material: the last case has none and still expects the
        // three terrain arrays.
        if (c.uSwitch)
        {
            want["TerrainBaseColorMaps"] = 700;
            want["TerrainRMMaps"] = 701;
            want["TerrainNormalMaps"] = 702;
        }
        EXPECT_EQ(p.m_Textures, want);
    }
    // The last case left the op without a material. With it back, the calls below have something
    // to bind, and it is the effect alone that stops them.
    op->m_pMaterial = pMaterial;

    // Without an effect, or with one that has no program, nothing breaks; an op that no
    // object owns binds nothing.
    std::unique_ptr<ShaderEffect> pNoProgram(render_fakes::NewEffect(3, false));
    // The cast gives both list entries the type ShaderEffect*; a bare nullptr would keep the
    // list's type from being deduced.
    for (ShaderEffect* pEffect : {static_cast<ShaderEffect*>(nullptr), pNoProgram.get()})
    {
        op->Draw(pEffect, 1.0f);
        op->BindMaterial(pEffect);
    }
    // The op has a material and the effect has a program, so an empty record can only come from
    // the missing owner.
    VellRenderObj::RenderOp lone;
    lone.m_pMaterial = pMaterial;
    render_fakes::RecordingEffect fx;
    lone.Draw(fx.effect, 1.0f);
    lone.BindMaterial(fx.effect);
    EXPECT_TRUE(fx.program->m_Sent.empty());
    EXPECT_TRUE(fx.program->m_Textures.empty());
}

// The object's own state decides the switch and the seen flags the two calls read.
TEST_F(MeshRenderOpTest, DepositionAndWhiteObjectsReachTheBinding)
{
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr}});
    const struct
    {
        uint64_t uGameFlags;
        // The two results are checked apart: deposition and the game specific flag change the
        // terrain arrays but leave the base colour, and the white flag does the reverse.
        bool bTerrainArrays, bOverride;
    } cases[] = {
        {0, false, false},
        {Kesh::gofDeposition, true, false},
        {Kesh::gofGameSpecificFlag0, true, false},
        {Kesh::gofWhiteColored, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.uGameFlags);
        OpTestObject obj(e, State("idle"));
        obj.o.m_uGameFlags = c.uGameFlags;
        OwnedRenderObj ro = Create(obj);
        ASSERT_NE(ro, nullptr);
        ro->Update(0, 2); // the visual words into render flags
        IRenderOp* op = ro->GetOp(0);
        // The flags must be brought up to date before this call, which hands them to the op along
        // with the material it already has. With the two swapped, the op would see the flags from
        // before the update.
        op->SetMaterial(op->m_pMaterial, ro->m_uRenderFlags);
        render_fakes::RecordingEffect fx;
        op->Draw(fx.effect, 1.0f);
        EXPECT_EQ(fx.program->m_Textures.count("TerrainBaseColorMaps"), c.bTerrainArrays ? 1u : 0u);
        // The plain expectation is 900, the error map of kind 0, as Box.mtl has no base colour
        // texture in this test. A white object gets 1050 instead.
        EXPECT_EQ(fx.program->m_Textures["BaseColorMap"], c.bOverride ? nTextureBase + nCyanId : nErrorBase);
    }
}

// A skinned submesh gets the owner's skinning rows of the bones its own list names, in the
// list's order; a bone past the skeleton draws unmoved.
TEST_F(MeshRenderOpTest, DrawSendsTheSubmeshsBonesInItsOwnOrder)
{
    // The mesh and the clip live on the stack and are used by the render object through pointers,
    // so it is released before the test ends.
    VellMesh mesh;
    mesh.m_sName = "Meshes/Arm.qxm";
    mesh.m_nSubMeshes = 1;
    mesh.m_pSubMeshes = new SubMeshDev[1];
    mesh.m_pSkeleton = new MeshSkeleton;
    // The hand's parent is bone 0, so its track is relative to the root and the two offsets add
    // up.
    mesh.m_pSkeleton->m_aBones = {MeshBone{StrID("root"), -1, true}, MeshBone{StrID("hand"), 0, true}};
    mesh.m_pSkeleton->m_pBindMatrices = new float[2 * 16]();
    // Step 5 walks the diagonal of a 4x4 matrix (0, 5, 10, 15). With identity bind matrices the
    // skinning rows show the bones' positions as they are.
    for (int32_t b = 0; b < 2; ++b)
        for (int32_t i = 0; i < 4; ++i)
            mesh.m_pSkeleton->m_pBindMatrices[b * 16 + i * 5] = 1.0f;
    // The root stands at (1, 2, 3), the hand 4 further along x.
    VellAnim clip;
    clip.m_nDuration = 1000;
    // Three tracks for each of two bones, at b * 3: the move, the rotation with its fourth value 1
    // for no turn, and the scale of 1 on each axis.
    ASSERT_TRUE(clip.SetTrackCount(6));
    const float aMoves[2][3] = {{1, 2, 3}, {4, 0, 0}};
    for (int32_t b = 0; b < 2; ++b)
    {
        ASSERT_TRUE(clip.m_pTracks[b * 3].Allocate(3, 0, 1));
        std::copy(aMoves[b], aMoves[b] + 3, clip.m_pTracks[b * 3].m_afInline);
        ASSERT_TRUE(clip.m_pTracks[b * 3 + 1].Allocate(1, 0, 1));
        clip.m_pTracks[b * 3 + 1].m_afInline[3] = 1.0f;
        ASSERT_TRUE(clip.m_pTracks[b * 3 + 2].Allocate(3, 0, 1));
        std::fill(clip.m_pTracks[b * 3 + 2].m_afInline, clip.m_pTracks[b * 3 + 2].m_afInline + 3, 1.0f);
    }
    // Bones 1, 0 and one past the skeleton.
    SubMeshDev& sub = mesh.m_pSubMeshes[0];
    sub.m_nBoneIndices = 3;
    sub.m_pBoneIndices = static_cast<uint16_t*>(std::malloc(3 * sizeof(uint16_t)));
    // The list runs against the skeleton's order, and index 7 lies beyond its two bones. It has to
    // give identity rows and not a read past the matrices.
    sub.m_pBoneIndices[0] = 1, sub.m_pBoneIndices[1] = 0, sub.m_pBoneIndices[2] = 7;

    // The fixture restores the render parity but not the build parity, so the test keeps the old
    // value itself.
    const int32_t nBuildWas = g_nBuildParity.load();
    // Both parities are 1, so the pose is built in the same slot that the draw and
    // GetSkinningMatrices(1) read.
    g_nBuildParity = 1;
    g_nRenderParity = 1;
    auto* ro = new VellAnimRenderObj(nullptr, &clip);
    ASSERT_FALSE(ro->SetStateData(&mesh));
    Kesh::AnimChannel record;
    record.Init(1);
    ASSERT_EQ(ro->PlayAnimation(0, record, 1, &clip, 0, 0, true), 0);
    // The matrices come from this step, so reading or drawing them has to wait until the clip is
    // playing and the pose has been updated.
    ro->UpdatePose(0);
    const float* pSkin = ro->GetSkinningMatrices(1);
    // A bone takes twelve floats, three rows of four, so the root fills 0 to 11 and the hand 12 to
    // 23. The x position ends the first row at index 3, unlike the world matrices, which hold it
    // at 12.
    const std::vector<float> root(pSkin, pSkin + 12), hand(pSkin + 12, pSkin + 24);
    ASSERT_NE(root, hand) << "the two bones must differ for the order to show";
    EXPECT_FLOAT_EQ(root[3], 1.0f);
    // The root's 1 plus the hand's own 4.
    EXPECT_FLOAT_EQ(hand[3], 5.0f);

    render_fakes::RecordingEffect fx;
    ro->GetOp(0)->Draw(fx.effect, 1.0f);
    // Expected in list order: bone 1, bone 0, then identity rows for index 7.
    std::vector<float> want = hand;
    want.insert(want.end(), root.begin(), root.end());
    const std::vector<float> unmoved = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    want.insert(want.end(), unmoved.begin(), unmoved.end());
    // Three bones of three rows each make 9 rows, or 36 floats.
    EXPECT_EQ(fx.program->m_Rows["Skeleton"], 9);
    EXPECT_EQ(fx.program->m_Sent["Skeleton"], want);

    // A submesh without a bone list sends no palette.
    sub.m_nBoneIndices = 0;
    // The index pointer is still set, so it is the count of 0 that turns the palette off. The
    // world matrix goes out regardless.
    render_fakes::RecordingEffect plain;
    ro->GetOp(0)->Draw(plain.effect, 1.0f);
    EXPECT_EQ(plain.program->m_Sent.count("Skeleton"), 0u);
    EXPECT_EQ(plain.program->m_Sent.count("World"), 1u);
    ro->Release();
    g_nBuildParity = nBuildWas;
}

// The render queue draws the ops of mesh objects with their submeshes' ranges: one call per
// object, or one per run of like objects with the run's length as the instance count.
TEST_F(MeshRenderOpTest, QueueDrawsTheSubmeshRangesOncePerObjectOrRun)
{
    // The device is a local reached through a global pointer, so whatever was made on it is given
    // back before that pointer is restored.
    RecordingRenderDevice device;
    RenderDevice* pDeviceWas = g_pRenderDevice;
    g_pRenderDevice = &device;
    MarkRenderThread();
    // Both parities are 0, so slot 0 of the transforms, the one written for each object below, is
    // the one drawn.
    g_nBuildParity = 0;
    g_nRenderParity = 0;
    ASSERT_TRUE(RenderQueue::CreateInstanceBuffer());
    const int32_t hVB = device.CreateVertexBuffer(4096, 0), hIB = device.CreateIndexBuffer(4096, 0);
    ASSERT_GE(hVB, 0);
    ASSERT_GE(hIB, 0);

    AddMesh("Meshes/Two.qxm", "NUV", false);
    VellMesh& two = *m_Assets.meshes["Meshes/Two.qxm"];
    // The single submesh from AddMesh makes way for two with different ranges. The array is freed
    // and made with the array forms of delete and new, which must match.
    delete[] two.m_pSubMeshes;
    two.m_nSubMeshes = 2;
    two.m_pSubMeshes = new SubMeshDev[2];
    // The vertex range starts at byte 64 with a stride of 20, as the stream check expects. The
    // index offset is in bytes too: 12 bytes of 16-bit indices make first index 6, and 100 bytes
    // make 50.
    two.m_pSubMeshes[0].m_VB.Set(hVB, 64, 10, 20);
    two.m_pSubMeshes[0].m_IB.Set(hIB, 12, 30);
    two.m_pSubMeshes[0].m_nSerial = 1;
    two.m_pSubMeshes[1].m_VB.Set(hVB, 512, 8, 20);
    two.m_pSubMeshes[1].m_IB.Set(hIB, 100, 18);
    two.m_pSubMeshes[1].m_nSerial = 2;
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Two.qxm"}, "Box.mtl", nullptr}});

    std::vector<std::unique_ptr<render_fakes::RecordingEffect>> aEffects;
    render_fakes::FakeMaterial material;
    // Plain effects land at even places of the list and instanced ones at odd places. Each has its
    // own record, which is why the matrix check below has to search for the one that was used.
    for (int32_t i = 0; i < nEffectIndexes; ++i)
    {
        aEffects.push_back(std::make_unique<render_fakes::RecordingEffect>());
        material.apEffects[i] = aEffects.back()->effect;
        aEffects.push_back(std::make_unique<render_fakes::RecordingEffect>());
        material.apInstanced[i] = aEffects.back()->effect;
    }
    const int32_t nMinWas = Kesh::Vars::vell_MinRopsToInstance.m_nValue;
    const int32_t nDeferredWas = Kesh::Vars::vell_RenderDeferred.m_nValue;
    // With a minimum of 2 a single object is drawn alone, while three like objects join in one
    // run.
    Kesh::Vars::vell_MinRopsToInstance.m_nValue = 2;
    Kesh::Vars::vell_RenderDeferred.m_nValue = 0;
    SetInstanceCap(nMaxInstances);

    const struct
    {
        int32_t nObjects;
        // The first call reads 18 indices from index 50 for one instance. Three objects change
        // just the instance count, not the number of calls.
        std::vector<std::string> aWant; // draw calls, sorted
    } cases[] = {
        {1, {"DrawIndexed(0, 18, 50, 0, 1, true)", "DrawIndexed(0, 30, 6, 0, 1, true)"}},
        {3, {"DrawIndexed(0, 18, 50, 0, 3, true)", "DrawIndexed(0, 30, 6, 0, 3, true)"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.nObjects << " objects");
        // Each object is allocated on its own, so its address holds while the vector grows; the
        // render objects and the reference inside each object depend on that.
        std::vector<std::unique_ptr<OpTestObject>> aObjects;
        std::vector<OwnedRenderObj> aRender;
        RenderQueue* q = RenderQueue::Create();
        q->SetViewKind(0);
        StagingOps staging;
        for (int32_t i = 0; i < c.nObjects; ++i)
        {
            aObjects.push_back(std::make_unique<OpTestObject>(e, State("idle")));
            aRender.push_back(Create(*aObjects.back()));
            RenderObj& ro = *aRender.back();
            ASSERT_EQ(ro.m_nOps, 2);
            // The fake material replaces the one from the build, so the draws go through the
            // recording effects.
            for (int32_t k = 0; k < 2; ++k)
                ro.GetOp(k)->SetMaterial(&material, 0);
            ro.m_aTransforms[0].SetPosition(float(i), 0, 0);
            ro.Submit(*q, staging, 0, 1.0f);
        }
        // Submit gathers the ops in the staging list, and the flush passes them to the queue. The
        // bucket is then run before its pass is drawn.
        q->FlushStagingOpsLocked(staging);
        q->GetBucket(7, 0).Run();
        // Throws away the calls recorded so far, so the trace read below holds what DrawPass did.
        device.TakeTrace();
        q->DrawPass(7);
        std::vector<std::string> aDraws, aStreams;
        for (const std::string& s : device.TakeTrace())
        {
            if (s.rfind("DrawIndexed", 0) == 0)
                aDraws.push_back(s);
            if (s.rfind("SetVertexBuffers(0, " + std::to_string(hVB), 0) == 0)
                aStreams.push_back(s);
        }
        // Sorted because the order in which the pass draws the two submeshes is not part of the
        // check.
        std::sort(aDraws.begin(), aDraws.end());
        EXPECT_EQ(aDraws, c.aWant);
        std::sort(aStreams.begin(), aStreams.end());
        // unique drops equal neighbours only, hence the sort. How often a stream is bound is left
        // open; the set of ranges is what counts.
        aStreams.erase(std::unique(aStreams.begin(), aStreams.end()), aStreams.end());
        const std::string v = "SetVertexBuffers(0, " + std::to_string(hVB);
        // The order is that of text, so 512 comes before 64.
        EXPECT_EQ(aStreams, (std::vector<std::string>{v + ", 512, 20)", v + ", 64, 20)"}));
        // A run's world matrices are its objects' own, one after the other.
        if (c.nObjects > 1)
        {
            std::vector<float> w;
            // A run sends four rows per object, 12 for three. Effects that sent no world matrix
            // give 0 rows here and don't match.
            for (const auto& fx : aEffects)
                if (fx->program->m_Rows["World"] == 4 * c.nObjects)
                    w = fx->program->m_Sent["World"];
            ASSERT_EQ(w.size(), size_t(16 * c.nObjects));
            std::vector<float> xs;
            // Element 12 of each matrix is its x position, set to the object's number above.
            // Sorting leaves the order within the run free, but each of 0, 1 and 2 must appear
            // once.
            for (int32_t i = 0; i < c.nObjects; ++i)
                xs.push_back(w[size_t(16 * i + 12)]);
            std::sort(xs.begin(), xs.end());
            for (int32_t i = 0; i < c.nObjects; ++i)
                EXPECT_EQ(xs[size_t(i)], float(i));
        }
        // The render objects go before the queue and before the game objects they were made from.
        aRender.clear();
        RenderQueue::Destroy(q);
    }
    Kesh::Vars::vell_MinRopsToInstance.m_nValue = nMinWas;
    Kesh::Vars::vell_RenderDeferred.m_nValue = nDeferredWas;
    RenderQueue::DestroyInstanceBuffer();
    // The mesh stays in the fixture's assets after this test, so its buffer references are dropped
    // while the recording device is still installed.
    for (int32_t k = 0; k < 2; ++k)
    {
        two.m_pSubMeshes[k].m_VB.Release();
        two.m_pSubMeshes[k].m_IB.Release();
    }
    g_pRenderDevice = pDeviceWas;
}

} // namespace
} // namespace Vell
