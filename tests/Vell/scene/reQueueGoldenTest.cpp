// Boxes placed on an object map drawn the way a frame draws them, on the OpenGL device on
// llvmpipe: the scene collection finds them through the visibility cells, their render objects
// submit one operation each into the view's queue, the bucket sorts and marks its runs, and
// DrawPass sends them through MeshShader.fx (its instanced variant for runs). Compared with a
// golden image at 320 x 240; equal boxes drawn one by one give the same picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objTestWorld.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/scene/reSceneCollector.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderKey.h"
#include "Vell/shaders/reShaderProgram.h"
#include "device/glGoldenScenes.h"
#include "glTestFixture.h"
#include "goldenImage.h"
#include "queueGoldenDraw.h"
#include "renderFakes.h"

using namespace Vell;

namespace {

constexpr int32_t nWidth = 320, nHeight = 240;

using queue_golden::BoxOp;
using queue_golden::BoxRenderObj;

// What the frame's submission does for these objects: update, then submit.
void SubmitBox(const ObjectSubmitContext& ctx, Kesh::GameObject* o)
{
    if (RenderObj* r = RenderObjOf(o))
    {
        r->Update(0, 4);
        r->Submit(*ctx.pView->m_pQueue, *ctx.pStaging, ctx.uSubmitFlags, 1.0f);
    }
}

class QueueGolden : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(nWidth, nHeight));
        m_nDeferredWas = queue_golden::StartForwardRendering();
        ASSERT_TRUE(MountShaderCache(gl_test::BuildFolder("shader_tests")));
        ASSERT_TRUE(m_Scenes.Prepare(*m_pDevice, *m_pCache));
        ASSERT_TRUE(RenderQueue::CreateInstanceBuffer());
        // The frame's sun high over the map (light directions point towards the sun).
        m_hFrame = gl_scenes::CreateSunFrame(*m_pDevice, -0.4f, -0.5f, 0.77f);

        ShaderKey key, instanced;
        ParseShaderDefines("|VNUV", key);
        ParseShaderDefines("|INSTANCING|VNUV", instanced);
        ShaderEffect* pMesh = m_pCache->GetEffect(StrID("MeshShader.fx"), key, true);
        ShaderEffect* pInstanced = m_pCache->GetEffect(StrID("MeshShader.fx"), instanced, true);
        ASSERT_TRUE(pMesh && pMesh->EnsureLoaded());
        ASSERT_TRUE(pInstanced && pInstanced->EnsureLoaded());
        for (int32_t i = 0; i < nEffectIndexes; ++i)
        {
            m_Material.apEffects[i] = pMesh;
            m_Material.apInstanced[i] = pInstanced;
        }
        m_Proto.UseBox(m_Scenes.GetBox());

        m_aHeights.assign(257 * 257, 0);
        m_pCollector = SceneCollector::Create(HeightGrid{257, 257, 257, m_aHeights.data()}, m_World.Map());
        ASSERT_NE(m_pCollector, nullptr);
        SetObjectSubmitFn(&SubmitBox);
        m_World.AddClass("Box", 0, Kesh::efVisible);
        m_pQueue = queue_golden::AttachMainView(m_View);
        ASSERT_NE(m_pQueue, nullptr);
    }
    void TearDown() override
    {
        SetObjectSubmitFn(nullptr);
        for (Kesh::GameObject* o : m_aObjects)
            o->m_pRenderObject.store(nullptr);
        m_aBoxes.clear();
        if (m_pCollector)
            m_pCollector->Release();
        m_View.ReleaseQueue();
        RenderQueue::DestroyInstanceBuffer();
        SetInstanceCap(nMaxInstances);
        Kesh::Vars::vell_RenderDeferred.m_nValue = m_nDeferredWas;
        GLFixture::TearDown();
    }

    // A box on the map at (x, y) metres, 0.5 m above the ground, in a colour of percent steps.
    void Place(float x, float y, uint32_t uColor)
    {
        Kesh::GameObject* o =
            m_World.Place("Box", Tamb::Point(int32_t(x * 100.0f), int32_t(y * 100.0f), 50));
        ASSERT_NE(o, nullptr);
        o->SetColorModifierField(uColor);
        o->m_uGameFlags |= Kesh::gofDirtyVisuals;
        m_aBoxes.push_back(std::make_unique<BoxRenderObj>(o, m_Proto, &m_Material));
        o->m_pRenderObject.store(m_aBoxes.back().get());
        m_aObjects.push_back(o);
    }

    // Collects the view of a camera at eye looking at target, sorts and draws pass 7 into a
    // fresh colour and depth target; the colour, top row first.
    std::vector<uint8_t> Draw(Vec3 eye, Vec3 target)
    {
        Camera cam;
        queue_golden::PlaceCamera(cam, eye, target, nWidth, nHeight);
        m_View.m_aFrustums[0].SetFromCamera(cam);
        std::memcpy(m_View.m_aCameraPos[0], &eye, sizeof m_View.m_aCameraPos[0]);

        m_pQueue->Reset();
        m_pCollector->BuildVisibleCells(&m_View);
        m_pCollector->Collect(&m_View, 0);
        for (int32_t p = 0; p < 9; ++p)
            m_pQueue->GetBucket(p, 0).Run();

        return queue_golden::DrawPassSeven(*m_pDevice, *m_pQueue, m_hFrame, cam, nWidth, nHeight, 0xFF203040,
                                           "queue golden");
    }

    // Lengths of the marked runs of pass 7 (one entry alone counts as a run of 1).
    std::vector<int32_t> Runs()
    {
        std::vector<int32_t> a;
        int32_t n = 0;
        for (const RenderQueueEntry& e : m_pQueue->GetBucket(7, 0).m_aEntries)
        {
            ++n;
            if (!(e.uFlags & uInstancedRun))
            {
                a.push_back(n);
                n = 0;
            }
        }
        return a;
    }
    int32_t SingleDraws() const
    {
        int32_t n = 0;
        for (const auto& b : m_aBoxes)
            n += b->m_Op.nSingleDraws;
        return n;
    }

    gl_scenes::GoldenScenes m_Scenes;
    render_fakes::FakeMaterial m_Material;
    BoxOp m_Proto;
    kesh_test::TestWorld m_World;
    std::vector<uint16_t> m_aHeights;
    SceneCollector* m_pCollector = nullptr;
    RenderQueue* m_pQueue = nullptr;
    TSceneDescr m_View;
    std::vector<std::unique_ptr<BoxRenderObj>> m_aBoxes;
    std::vector<Kesh::GameObject*> m_aObjects;
    int32_t m_nDeferredWas = 1;
    int32_t m_hFrame = -1;
};

} // namespace

TEST_F(QueueGolden, HundredEqualBoxesAreOneInstancedDraw)
{
    // A 10 x 10 field of boxes 2 m apart, in three colours by row; far to the side, in a cell the
    // view does not reach, a box that the collection must leave out.
    static const uint32_t s_aColors[3] = {0x643C28, 0x285064, 0x505A28};
    for (int32_t i = 0; i < 100; ++i)
        Place(20.0f + 2.0f * float(i % 10), 140.0f + 2.0f * float(i / 10), s_aColors[(i / 10) % 3]);
    Place(230.0f, 20.0f, 0x646464);
    const Vec3 eye{29.0f, 131.0f, 9.0f}, target{29.0f, 148.0f, 0.0f};

    SetInstanceCap(nMaxInstances);
    const std::vector<uint8_t> aInstanced = Draw(eye, target);
    ASSERT_EQ(m_pQueue->GetBucket(7, 0).m_aEntries.size(), 100u) << "the box outside the view is not collected";
    EXPECT_EQ(Runs(), std::vector<int32_t>{100}) << "equal boxes form one run";
    EXPECT_EQ(SingleDraws(), 0) << "the run is drawn instanced";
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("queue_hundred_boxes", nWidth, nHeight, aInstanced.data()));

    // Without instancing each box is drawn by itself: the same picture.
    SetInstanceCap(1);
    const std::vector<uint8_t> aSingle = Draw(eye, target);
    EXPECT_EQ(Runs(), std::vector<int32_t>(100, 1));
    EXPECT_EQ(SingleDraws(), 100);
    ASSERT_EQ(aSingle.size(), aInstanced.size());
    int32_t nWorst = 0;
    for (size_t i = 0; i < aSingle.size(); ++i)
        nWorst = std::max(nWorst, std::abs(int32_t(aSingle[i]) - int32_t(aInstanced[i])));
    EXPECT_LE(nWorst, 2) << "instanced and single draws differ";
}
