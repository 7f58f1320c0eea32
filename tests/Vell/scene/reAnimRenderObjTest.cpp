// The animated render object over a small skeleton: the pose a clip gives at several times, the
// skinning matrices from the bind matrices, bones no submesh uses, parent cycles, and the mesh
// factory choosing it for skinned states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaAnim.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/stateRenderFakes.h"
#include "Vell/scene/reAnimRenderObj.h"

namespace Vell {
namespace {

// A float track: one key (inline) or keys at the times given.
void SetKeys(VellAnim::Track& t, const std::vector<float>& times, const std::vector<std::vector<float>>& values,
             uint32_t uKind = 3)
{
    ASSERT_TRUE(t.Allocate(uKind, 0, uint32_t(times.size())));
    if (times.size() < 2)
    {
        for (size_t c = 0; c < values[0].size(); ++c)
            t.m_afInline[c] = values[0][c];
        return;
    }
    for (size_t k = 0; k < times.size(); ++k)
    {
        static_cast<float*>(t.m_pTimes)[k] = times[k];
        for (size_t c = 0; c < values[k].size(); ++c)
            static_cast<float*>(t.m_pValues)[k * values[k].size() + c] = values[k][c];
    }
}

// Three bones: "root" and its child "hand" are used, "spare" is not. The bind matrix of the hand
// moves it back by 1 along x.
std::unique_ptr<VellMesh> MakeMesh(int32_t nRootParent = -1)
{
    auto m = std::make_unique<VellMesh>();
    m->m_sName = "Meshes/Arm.qxm";
    m->m_nSubMeshes = 1;
    m->m_pSubMeshes = new SubMeshDev[1];
    m->m_pSkeleton = new MeshSkeleton;
    auto& bones = m->m_pSkeleton->m_aBones;
    bones.resize(3);
    bones[0] = MeshBone{StrID("root"), nRootParent, true};
    bones[1] = MeshBone{StrID("hand"), 0, true};
    bones[2] = MeshBone{StrID("spare"), -1, false};
    m->m_pSkeleton->m_pBindMatrices = new float[3 * 16]();
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 4; ++i)
            m->m_pSkeleton->m_pBindMatrices[b * 16 + i * 5] = 1.0f;
    m->m_pSkeleton->m_pBindMatrices[16 + 12] = -1.0f;
    return m;
}

// The root walks 2 along x per second; the hand sits 1 along x from it; the whole clip is lifted
// by 5 along z through its root transform. Every bone can be sampled.
std::unique_ptr<VellAnim> MakeClip()
{
    auto a = std::make_unique<VellAnim>();
    a->m_nDuration = 1000;
    a->SetTrackCount(9);
    SetKeys(a->m_pTracks[0], {0, 1}, {{0, 0, 0}, {2, 0, 0}});
    SetKeys(a->m_pTracks[3], {0}, {{1, 0, 0}});
    SetKeys(a->m_pTracks[6], {0}, {{7, 7, 7}});
    for (int b = 0; b < 3; ++b)
    {
        SetKeys(a->m_pTracks[b * 3 + 1], {0}, {{0, 0, 0, 1}}, 1);
        SetKeys(a->m_pTracks[b * 3 + 2], {0}, {{1, 1, 1}});
    }
    a->m_RootTransform.afTranslation[2] = 5.0f;
    a->m_RootTransform.bDirty = true;
    return a;
}

Kesh::AnimChannel Record()
{
    Kesh::AnimChannel c;
    c.Init(1);
    return c;
}

struct Pose
{
    float x, y, z;
};

Pose Translation(const Matrix4x4* m)
{
    return m ? Pose{m->m[3][0], m->m[3][1], m->m[3][2]} : Pose{-999, -999, -999};
}

} // namespace

TEST(AnimRenderObj, ClipTimesGiveThePoseAndTheSkinningMatrices)
{
    auto mesh = MakeMesh();
    auto clip = MakeClip();
    auto* ro = new VellAnimRenderObj(nullptr, clip.get());
    ASSERT_FALSE(ro->SetStateData(mesh.get()));
    ASSERT_EQ(ro->GetBoneCount(), 3);
    ASSERT_EQ(ro->PlayAnimation(0, Record(), 1, clip.get(), 0, 200, true), 0);
    for (int32_t t : {0, 250, 500, 750})
    {
        ro->UpdatePose(t);
        const float x = 2.0f * float(t) / 1000.0f;
        const Pose root = Translation(ro->GetBoneMatrix(0)), hand = Translation(ro->GetBoneMatrix(1));
        EXPECT_FLOAT_EQ(root.x, x) << t;
        EXPECT_FLOAT_EQ(root.z, 5.0f) << t;
        EXPECT_FLOAT_EQ(hand.x, x + 1.0f) << t;
        EXPECT_FLOAT_EQ(hand.z, 5.0f) << t;
        // Bind x pose, its first three columns as rows: the translation ends each row.
        const float* s = ro->GetSkinningMatrices(g_nBuildParity.load());
        EXPECT_FLOAT_EQ(s[3], x) << t;
        EXPECT_FLOAT_EQ(s[12 + 3], x) << "the hand's bind matrix takes its offset back, " << t;
        EXPECT_FLOAT_EQ(s[12 + 11], 5.0f) << t;
        EXPECT_FLOAT_EQ(s[12 + 0], 1.0f) << t;
        // The spare bone is in no submesh: it keeps the identity it started with.
        const Pose spare = Translation(ro->GetBoneMatrix(2));
        EXPECT_FLOAT_EQ(spare.x, 0.0f) << t;
        EXPECT_FLOAT_EQ(s[24 + 3], 0.0f) << t;
        EXPECT_FLOAT_EQ(s[24 + 5], 1.0f) << t;
    }
    // The other parity's half is what the render thread draws meanwhile: it stays.
    const int32_t nBuild = g_nBuildParity.load();
    g_nBuildParity.store(nBuild ^ 1);
    ro->UpdatePose(0);
    g_nBuildParity.store(nBuild);
    EXPECT_FLOAT_EQ(ro->GetSkinningMatrices(nBuild ^ 1)[3], 0.0f);
    EXPECT_FLOAT_EQ(ro->GetSkinningMatrices(nBuild)[3], 1.5f);
    EXPECT_EQ(ro->FindBone("hand"), 1);
    EXPECT_EQ(ro->FindBone("nowhere"), -1);
    EXPECT_EQ(ro->GetBoneMatrix(3), nullptr);
    EXPECT_EQ(ro->GetBoneMatrix(-1), nullptr);
    ro->Release();
}

TEST(AnimRenderObj, MeshFlagReplacesTheClipsRootTransform)
{
    for (bool bIdentity : {false, true})
    {
        auto mesh = MakeMesh();
        mesh->m_bIdentityRoot = bIdentity;
        auto clip = MakeClip();
        auto* ro = new VellAnimRenderObj(nullptr, clip.get());
        ASSERT_FALSE(ro->SetStateData(mesh.get()));
        ASSERT_EQ(ro->PlayAnimation(0, Record(), 1, clip.get(), 0, 200, true), 0);
        ro->UpdatePose(500);
        // The clip's root transform lifts every bone by 5; the flag leaves them on the ground.
        const float fLift = bIdentity ? 0.0f : clip->m_RootTransform.afTranslation[2];
        const Pose root = Translation(ro->GetBoneMatrix(0)), hand = Translation(ro->GetBoneMatrix(1));
        EXPECT_FLOAT_EQ(root.x, 1.0f) << bIdentity;
        EXPECT_FLOAT_EQ(root.z, fLift) << bIdentity;
        EXPECT_FLOAT_EQ(hand.x, 2.0f) << bIdentity;
        EXPECT_FLOAT_EQ(hand.z, fLift) << bIdentity;
        EXPECT_FLOAT_EQ(ro->GetSkinningMatrices(g_nBuildParity.load())[12 + 11], fLift) << bIdentity;
        ro->Release();
    }
}

TEST(AnimRenderObj, WithoutAClipThePoseStaysAndParentCyclesEnd)
{
    auto clip = MakeClip();
    // Root and hand are each other's parent.
    auto cyclic = MakeMesh(1);
    auto* ro = new VellAnimRenderObj(nullptr, clip.get());
    ASSERT_FALSE(ro->SetStateData(cyclic.get()));
    ASSERT_EQ(ro->PlayAnimation(0, Record(), 1, clip.get(), 0, 0, true), 0);
    ro->UpdatePose(500);
    EXPECT_TRUE(std::isfinite(Translation(ro->GetBoneMatrix(0)).x));
    EXPECT_TRUE(std::isfinite(Translation(ro->GetBoneMatrix(1)).x));
    ro->Release();

    auto mesh = MakeMesh();
    auto* still = new VellAnimRenderObj(nullptr, nullptr);
    ASSERT_FALSE(still->SetStateData(mesh.get()));
    still->UpdatePose(500);
    EXPECT_FLOAT_EQ(Translation(still->GetBoneMatrix(1)).x, 0.0f);
    EXPECT_TRUE(still->SetStateData(mesh.get())) << "state data is given once";
    still->Release();

    // A mesh without a skeleton cannot be posed.
    VellMesh flat;
    flat.m_nSubMeshes = 0;
    auto* none = new VellAnimRenderObj(nullptr, clip.get());
    EXPECT_TRUE(none->SetStateData(&flat));
    none->Release();
}

class AnimRenderObjFactory : public state_fakes::StateDataFixture
{
};

TEST_F(AnimRenderObjFactory, SkinnedStatesGetTheAnimatedObjectWithTheirClip)
{
    Kesh::Entity* e = MakeThing({{"idle", {"Meshes/Box.qxm"}, "Box.mtl", nullptr},
                                 {"walk", {"Meshes/Walker.qxm"}, "Box.mtl", "Walker_walk.qxa"}});
    struct Case
    {
        const char* szState;
        bool bAnimated;
    } cases[] = {{"idle", false}, {"walk", true}};
    const int32_t nLive = VellAnimRenderObj::s_nLive;
    for (const Case& c : cases)
    {
        alignas(Kesh::GameObject) unsigned char mem[sizeof(Kesh::GameObject)] = {};
        auto& o = *reinterpret_cast<Kesh::GameObject*>(mem);
        o.m_nScale = 100;
        o.m_nOpacity = 100;
        o.m_uEnumFlags = Kesh::efAlive | Kesh::efVisible;
        o.m_pEntity = e;
        o.m_nState = int16_t(State(c.szState));
        const float cam[3] = {0, 0, 0};
        RenderObj* ro = VellRenderObj::Create(&o, nullptr, cam);
        ASSERT_NE(ro, nullptr) << c.szState;
        auto* a = dynamic_cast<VellAnimRenderObj*>(ro);
        EXPECT_EQ(a != nullptr, c.bAnimated) << c.szState;
        if (a)
        {
            EXPECT_NE(a->GetClip(), nullptr);
            EXPECT_EQ(a->GetBoneCount(), 2);
            EXPECT_EQ(a->FindBone("hand"), 1);
            EXPECT_EQ(VellAnimRenderObj::s_nLive, nLive + 1);
        }
        ro->Release();
    }
    EXPECT_EQ(VellAnimRenderObj::s_nLive, nLive);
}

} // namespace Vell

namespace Vell {
namespace {

// Two bones; the root stands still at x.
std::unique_ptr<VellAnim> StandAt(float x)
{
    auto a = std::make_unique<VellAnim>();
    a->m_nDuration = 1000;
    a->SetTrackCount(6);
    SetKeys(a->m_pTracks[0], {0}, {{x, 0, 0}});
    SetKeys(a->m_pTracks[3], {0}, {{0, 1, 0}});
    for (int b = 0; b < 2; ++b)
    {
        SetKeys(a->m_pTracks[b * 3 + 1], {0}, {{0, 0, 0, 1}}, 1);
        SetKeys(a->m_pTracks[b * 3 + 2], {0}, {{1, 1, 1}});
    }
    return a;
}

} // namespace

TEST_F(AnimRenderObjFactory, StateChangesOfTheObjectCrossfadeItsClips)
{
    m_Assets.anims["Walker_walk.qxa"] = StandAt(2.0f);
    m_Assets.anims["Walker_run.qxa"] = StandAt(6.0f);
    for (MeshBone& b : m_Assets.meshes["Meshes/Walker.qxm"]->m_pSkeleton->m_aBones)
        b.m_bUsed = true;
    Kesh::Entity* e = MakeThing({{"walk", {"Meshes/Walker.qxm"}, "Box.mtl", "Walker_walk.qxa"},
                                 {"run", {"Meshes/Walker.qxm"}, "Box.mtl", "Walker_run.qxa"}});
    alignas(Kesh::GameObject) unsigned char mem[sizeof(Kesh::GameObject)] = {};
    auto& o = *reinterpret_cast<Kesh::GameObject*>(mem);
    o.m_nScale = 100;
    o.m_nOpacity = 100;
    o.m_uEnumFlags = Kesh::efAlive | Kesh::efVisible;
    o.m_pEntity = e;
    o.m_nState = int16_t(State("walk"));
    const float cam[3] = {0, 0, 0};
    auto* a = dynamic_cast<VellAnimRenderObj*>(VellRenderObj::Create(&o, nullptr, cam));
    ASSERT_NE(a, nullptr);
    // The first refresh starts the object's state; later ones only act on changes.
    a->RefreshAnimations(0);
    a->UpdatePose(100);
    EXPECT_FLOAT_EQ(a->GetBoneMatrix(1)->m[3][0], 2.0f);
    EXPECT_FLOAT_EQ(a->GetBoneMatrix(1)->m[3][1], 1.0f);
    const int32_t nCrossfade = Kesh::Vars::vell_ObjAnimDefaultCrossfadeTime.m_nValue;
    ASSERT_GT(nCrossfade, 0);
    o.m_nState = int16_t(State("run"));
    a->RefreshAnimations(1000);
    for (int32_t t : {1000, 1000 + nCrossfade / 2, 1000 + nCrossfade, 1000 + 2 * nCrossfade})
    {
        a->UpdatePose(t);
        const float w = float(std::min(t - 1000, nCrossfade)) / float(nCrossfade);
        EXPECT_FLOAT_EQ(a->GetBoneMatrix(0)->m[3][0], 2.0f + 4.0f * w) << t;
    }
    a->Release();
}

} // namespace Vell

namespace Vell {

TEST_F(AnimRenderObjFactory, TheStateSpeedScalesTheClip)
{
    // The root moves 1 along x per second of the clip.
    auto clip = std::make_unique<VellAnim>();
    clip->m_nDuration = 1000;
    clip->SetTrackCount(6);
    SetKeys(clip->m_pTracks[0], {0, 1}, {{0, 0, 0}, {1, 0, 0}});
    SetKeys(clip->m_pTracks[3], {0}, {{0, 1, 0}});
    for (int b = 0; b < 2; ++b)
    {
        SetKeys(clip->m_pTracks[b * 3 + 1], {0}, {{0, 0, 0, 1}}, 1);
        SetKeys(clip->m_pTracks[b * 3 + 2], {0}, {{1, 1, 1}});
    }
    m_Assets.anims["Walker_walk.qxa"] = std::move(clip);
    for (MeshBone& b : m_Assets.meshes["Meshes/Walker.qxm"]->m_pSkeleton->m_aBones)
        b.m_bUsed = true;
    Kesh::Entity* e = MakeThing({{"walk", {"Meshes/Walker.qxm"}, "Box.mtl", "Walker_walk.qxa"}});
    for (int32_t nModifier : {1000, 2000, 500})
    {
        e->SetStateSpeedModifier(State("walk"), nModifier);
        ASSERT_EQ(e->GetStateSpeedModifier(State("walk")), nModifier);
        alignas(Kesh::GameObject) unsigned char mem[sizeof(Kesh::GameObject)] = {};
        auto& o = *reinterpret_cast<Kesh::GameObject*>(mem);
        o.m_nScale = 100;
        o.m_nOpacity = 100;
        o.m_uEnumFlags = Kesh::efAlive | Kesh::efVisible;
        o.m_pEntity = e;
        o.m_nState = int16_t(State("walk"));
        const float cam[3] = {0, 0, 0};
        auto* a = dynamic_cast<VellAnimRenderObj*>(VellRenderObj::Create(&o, nullptr, cam));
        ASSERT_NE(a, nullptr);
        // Speeds are taken up frame by frame: from the first frame on here.
        a->RefreshAnimations(0);
        a->UpdatePose(0);
        a->UpdatePose(200);
        EXPECT_NEAR(a->GetBoneMatrix(0)->m[3][0], 0.2f * float(nModifier) / 1000.0f, 1e-5f) << nModifier;
        a->Release();
    }
}

} // namespace Vell
