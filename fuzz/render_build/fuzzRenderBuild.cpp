// Object fields from the input (game flags, positions up to INT_MIN, scale 0, distances, fades,
// materials and view kinds) through the render object's update and submission, AddOp, the
// bucket sorts and runs, and DrawOps on the recording device.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Kesh/objects/objGameObject.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reUpdateQueues.h"
#include "Vell/device/reRecordingDevice.h"
#include "scene/renderFakes.h"

using namespace Vell;
using namespace render_fakes;

namespace {

struct Record
{
    uint64_t uGameFlags;
    int32_t aPos[3];
    uint16_t uScale;
    int16_t aAxis[3];
    int16_t nAngle;
    uint32_t uRenderFlags;
    float fDistance;
    float fFade;
    float fRadius;
    uint8_t uBlend, uKind, uMaterialFlags, uViewKind, uOps, uUpdateFlags, uDeferred, uCap;
};

class SubmittingObj final : public RenderObj
{
public:
    explicit SubmittingObj(Kesh::GameObject* o) : RenderObj(o) {}
    void Submit(RenderQueue& q, StagingOps& staging, uint32_t uFlags, float fFade) override
    {
        for (int64_t i = 0; i < m_nOps; ++i)
            q.AddOp(staging, m_fCameraDistance, GetOp(i), uFlags | m_uRenderFlags, fFade);
    }
    bool GetLocalBoundingSphere(float* p) override
    {
        p[0] = p[1] = p[2] = 0.0f;
        p[3] = fRadius;
        return true;
    }
    float fRadius = 1.0f;
};

struct BareObject : Kesh::GameObject
{
    BareObject() : Kesh::GameObject{} {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    static RecordingRenderDevice* s_pDevice = new RecordingRenderDevice();
    g_pRenderDevice = s_pDevice;
    MarkRenderThread();
    static std::vector<std::unique_ptr<ShaderEffect>> s_aEffects;
    if (s_aEffects.empty())
        for (int i = 0; i < 2 * nEffectIndexes; ++i)
            s_aEffects.emplace_back(NewEffect(i + 1, i != 3));

    const size_t nRecords = std::min<size_t>(uSize / sizeof(Record), 64);
    std::vector<Record> aRecords(nRecords);
    if (nRecords)
        std::memcpy(aRecords.data(), pData, nRecords * sizeof(Record));

    RenderQueue* pQueue = RenderQueue::Create();
    std::vector<std::unique_ptr<BareObject>> aObjects;
    std::vector<std::unique_ptr<FakeMaterial>> aMaterials;
    std::vector<std::unique_ptr<FakeOp[]>> aOps;
    std::vector<std::unique_ptr<SubmittingObj>> aRenderObjs;
    StagingOps staging;
    for (const Record& r : aRecords)
    {
        g_nBuildParity = int32_t(r.uUpdateFlags >> 7);
        g_nRenderParity = g_nBuildParity.load();
        SetInstanceCap(r.uCap);
        pQueue->SetViewKind(int32_t(r.uViewKind % 5) - 1);
        pQueue->SetDeferred(r.uDeferred & 1);

        auto& o = aObjects.emplace_back(std::make_unique<BareObject>());
        o->m_uGameFlags = r.uGameFlags;
        std::memcpy(o->m_nPos, r.aPos, sizeof r.aPos);
        o->m_nScale = r.uScale;
        std::memcpy(o->m_nAxis, r.aAxis, sizeof r.aAxis);
        o->m_nAngle = r.nAngle;

        auto& m = aMaterials.emplace_back(std::make_unique<FakeMaterial>());
        m->nBlend = r.uBlend % 10;
        m->nKind = r.uKind % 6;
        m->uFlags = uint32_t(r.uMaterialFlags) << 3;
        m->bReady = (r.uMaterialFlags & 0x80) == 0;
        for (int i = 0; i < nEffectIndexes; ++i)
        {
            m->apEffects[i] = s_aEffects[size_t(i)].get();
            m->apInstanced[i] = (r.uKind & 0x80) ? nullptr : s_aEffects[size_t(nEffectIndexes + i)].get();
        }

        auto& ro = aRenderObjs.emplace_back(std::make_unique<SubmittingObj>(o.get()));
        ro->fRadius = r.fRadius;
        ro->m_uRenderFlags = r.uRenderFlags;
        const int32_t nOps = r.uOps % 5;
        auto& ops = aOps.emplace_back(std::make_unique<FakeOp[]>(size_t(std::max(nOps, 1))));
        for (int32_t i = 0; i < nOps; ++i)
            ops[size_t(i)].SetMaterial(m.get(), r.uRenderFlags);
        ro->SetOps(ops.get(), nOps, sizeof(FakeOp));
        ro->Update(0, r.uUpdateFlags & 0x7F);
        ro->UpdateOpStateWords(int32_t(r.uKind) - 128);
        ro->m_fCameraDistance = r.fDistance;
        RenderObj::IsOutsideLODBand(r.fRadius, r.fDistance, r.uScale, int32_t(r.aAxis[0]), r.aAxis[1], r.aAxis[2]);
        float p1[3];
        RenderObj::ComputeCatenary(r.uOps, r.uBlend, r.aAxis[0], r.fFade, p1);
        ro->Submit(*pQueue, staging, r.uRenderFlags, r.fFade);
    }
    pQueue->FlushStagingOpsLocked(staging);
    for (int32_t nPass = 0; nPass < 9; ++nPass)
    {
        pQueue->GetBucket(nPass, g_nBuildParity.load()).Run();
        pQueue->DrawPass(nPass);
    }
    s_pDevice->TakeTrace();
    RenderQueue::Destroy(pQueue);
    ClearDeferredUpdates();
    g_pRenderDevice = nullptr;
    return 0;
}
