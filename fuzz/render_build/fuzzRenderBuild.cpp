// Object fields from the input (game flags, positions up to INT_MIN, scale 0, distances, fades,
// texture sheets, materials and view kinds, the deposition, dust, heat and colour words of the components)
// through the render object's update, shader values and submission, AddOp, the bucket sorts,
// runs and instance arrays, and DrawOps on the recording device; the dynamic-resolution and
// time-of-day settings at any value through their computations and the frame constants; the
// custom-data words as light records through the light's update and its record in the light list;
// the draw-distance word through the fade; the light list, raw light entries and the cluster
// variables through the clustered-light build.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/session/sesSceneParams.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Kesh/script/luaClasses.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/effects/reClusteredLights.h"
#include "scene/renderFakes.h"

using namespace Vell;
using namespace render_fakes;

namespace {

// Filled bytewise from the input, so fields can hold any bit pattern, including NaN floats and
// negative sizes; the users below mask or reduce the values that index or select. Reordering or
// resizing a field changes what an existing input means.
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
    // Several of these bytes serve more than one purpose. With uKind = 0x83 (131), the material
    // kind is 131 % 6 = 5, bit 7 drops the instanced effects, the state-word argument is 131 - 128
    // = 3 and the raw light entry's flags are 3.
    uint8_t uBlend, uKind, uMaterialFlags, uViewKind, uOps, uUpdateFlags, uDeferred, uCap;
    uint32_t aWords[12];
    uint32_t aColorSlots[4];
    // uPad is live input: uPad[0] picks the class, uPad[1] holds the class switch, sheet rows and
    // columns, and uPad[2] gives the animation time.
    uint8_t uComponents, uPercent, uColor[3], uPad[3];
    DynamicResolutionInput dynRes;
    int32_t aTod[8];
    float fMinute;
};

class SubmittingObj final : public RenderObj
{
public:
    explicit SubmittingObj(Kesh::GameObject* o) : RenderObj(o) {}
    // Hands the object's operations to the queue through the staging area. It reads
    // m_fCameraDistance, so the caller must set that first, and the object's own render flags are
    // merged with the ones passed in.
    void Submit(RenderQueue& q, StagingOps& staging, uint32_t uFlags, float fFade) override
    {
        for (int64_t i = 0; i < m_nOps; ++i)
            q.AddOp(staging, m_fCameraDistance, GetOp(i), uFlags | m_uRenderFlags, fFade);
    }
    // The sphere sits at the local origin and its radius comes straight from the record, so it may
    // be zero, negative or NaN.
    bool GetLocalBoundingSphere(float* p) override
    {
        p[0] = p[1] = p[2] = 0.0f;
        p[3] = fRadius;
        return true;
    }
    float fRadius = 1.0f;
};

// An object record followed by room for its custom-data and extension components.
struct BareObject
{
    BareObject()
    {
        // mem is zeroed before this runs, so the component bytes behind the object start as zeros
        // and hold no constructed members yet.
        new (mem) Kesh::GameObject{};
    }
    Kesh::GameObject* get() { return reinterpret_cast<Kesh::GameObject*>(mem); }
    // Room for both components at once, because a record may switch on either or both.
    alignas(Kesh::GameObject) unsigned char mem[sizeof(Kesh::GameObject) + sizeof(Kesh::CustomData) +
                                                sizeof(Kesh::ExData)] = {};
};

void SetTimeOfDayVars(const int32_t* a)
{
    using namespace Kesh::Vars;
    // The order pairs vars[i] with aTod[i]. These are global settings, so the values stay until
    // the next record overwrites them.
    Kesh::LuaInt* vars[] = {&vell_TODSunriseTime,         &vell_TODSunsetTime,       &vell_TODSunriseAzi,
                            &vell_TODSunsetAzi,           &vell_TODSunMaxElevation, &vell_TODSunShadowMinAltitude,
                            &vell_TODNorthRotation,       &vell_TODForceTime};
    for (int i = 0; i < 8; ++i)
        vars[i]->m_nValue = a[i];
}

// The cluster variables and the camera, from the input's last bytes.
struct ClusterInput
{
    int32_t aVars[7];
    float fFovX, fFovY, fNear;
};

// The collected lights, and raw entries with the records' floats as view positions, ranges and
// spot discs, through the clustered build, its slice and data tasks, the uploads, the distant
// pass and the wireframe.
void BuildClusteredLights(const uint8_t* pData, size_t uSize, const std::vector<Record>& aRecords,
                          const std::vector<std::unique_ptr<LightRenderObj>>& aLightObjs,
                          std::vector<TLightRecord>& aLights, std::atomic<int32_t>& nLights)
{
    // Stays all zero when the input is shorter than the struct. Otherwise it is read from the end
    // of the input, and those bytes may also belong to the last record.
    ClusterInput in{};
    if (uSize >= sizeof in)
        std::memcpy(&in, pData + uSize - sizeof in, sizeof in);
    using namespace Kesh::Vars;
    Kesh::LuaInt* vars[7] = {&vell_RenderLights,          &vell_LightsCull,           &vell_LightsDistantTileThreshold,
                             &vell_LightsClusterNearZ,    &vell_LightsClusterFarZMin, &vell_LightsClusterFarZMax,
                             &vell_LightsClusterWireframe};
    for (int i = 0; i < 7; ++i)
        vars[i]->m_nValue = in.aVars[i];
    // Large thresholds and cell-wise culling cost time, not coverage.
    vell_LightsDistantTileThreshold.m_nValue %= 100000;
    // Keeps the two low bits, giving 0 to 3 even for negative input: -1 becomes 3.
    vell_LightsClusterWireframe.m_nValue &= 3;
    // The count becomes the first free index in aLights, so it is clamped before raw entries are
    // appended behind the collected lights; the loop stops when the array is full.
    int32_t n = std::clamp(nLights.load(), 0, nMaxCollectedLights);
    for (size_t i = 0; i < aRecords.size() && n < nMaxCollectedLights; ++i)
    {
        const Record& r = aRecords[i];
        TLightRecord& e = aLights[size_t(n++)];
        // The array outlives a single input, so the slot is reset to drop values left by an
        // earlier one.
        e = TLightRecord{};
        // Indexes the list of lights, not the record's own light, since only records with custom
        // data add one. If records 0 and 2 of three have it, record 1 gets record 2's light and
        // record 2 gets null.
        e.pRenderObj = i < aLightObjs.size() ? aLightObjs[i].get() : nullptr;
        e.uFlags = r.uKind & 3;
        e.vViewPos[0] = float(r.aAxis[0]);
        e.vViewPos[1] = r.fFade;
        e.vViewPos[2] = r.fDistance;
        e.fRange = r.fRadius;
        // Copies raw bits instead of converting, so the integer words can turn into any float, NaN
        // and infinity included.
        std::memcpy(e.vSpotBase, &r.aWords[5], sizeof e.vSpotBase);
        std::memcpy(&e.fSpotRadius, &r.aWords[8], sizeof e.fSpotRadius);
    }
    // The static initialiser runs the creation once per process; the comma expression only
    // supplies a value to store.
    static const bool s_bMade = (Clustered::CreateResources(), true);
    (void)s_bMade;
    Clustered::g_pfnDebugLine = [](const int32_t*, const int32_t*, uint32_t) {};
    Clustered::g_pfnDebugPoint = [](const int32_t*, uint32_t) {};
    Camera camera;
    camera.m_fFovX = in.fFovX;
    camera.m_fFovY = in.fFovY;
    camera.m_fNearZ = in.fNear;
    MatrixIdentity(&camera.m_mView);
    // The build comes first and is waited for before the wireframe, the upload and the distant
    // pass use its results.
    Clustered::BuildLightLists(aLights.data(), n, camera);
    Clustered::WaitForLightData();
    Clustered::DrawClusterWireframe(camera);
    Clustered::UploadLightData();
    Clustered::RenderDistantLights();
}

} // namespace

// Device, engine and effects are made once and reused, while the queue, objects, materials and
// operations live for one input. The records are submitted first, then the clustered lights are
// built from what they collected, and last the staged operations are flushed and drawn.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    static RecordingRenderDevice* s_pDevice = new RecordingRenderDevice();
    g_pRenderDevice = s_pDevice;
    MarkRenderThread();
    static Engine* s_pEngine = new Engine();
    static std::vector<std::unique_ptr<ShaderEffect>> s_aEffects;
    // Two sets of nEffectIndexes effects: the first half serves as the plain effects of a
    // material, the second half as the instanced ones.
    if (s_aEffects.empty())
        for (int i = 0; i < 2 * nEffectIndexes; ++i)
            s_aEffects.emplace_back(NewEffect(i + 1, i != 3));

    // Only whole records count, at most 64, which bounds the time an input takes.
    const size_t nRecords = std::min<size_t>(uSize / sizeof(Record), 64);
    std::vector<Record> aRecords(nRecords);
    if (nRecords)
        std::memcpy(aRecords.data(), pData, nRecords * sizeof(Record));

    RenderQueue* pQueue = RenderQueue::Create();
    static std::vector<TLightRecord> s_aLights(nMaxCollectedLights);
    static std::atomic<int32_t> s_nLights;
    static Matrix4x4 s_mView;
    static Kesh::SceneParams s_Params;
    static float s_aConstants[uFrameConstantsSize / 4];
    // The counter is static, so it must go back to zero or lights of the previous input would be
    // counted again.
    s_nLights = 0;
    MatrixIdentity(&s_mView);
    g_LightCollector = LightCollector{s_aLights.data(), &s_nLights, pQueue, &s_mView};
    // These vectors hold pointers, so growing them does not move the objects that the queue and
    // render objects refer to. They are declared outside the loop because the drawing after it
    // still needs their contents.
    std::vector<std::unique_ptr<BareObject>> aObjects;
    std::vector<std::unique_ptr<FakeMaterial>> aMaterials;
    std::vector<std::unique_ptr<FakeOp[]>> aOps;
    std::vector<std::unique_ptr<SubmittingObj>> aRenderObjs;
    std::vector<std::unique_ptr<LightRenderObj>> aLightObjs;
    StagingOps staging;
    for (const Record& r : aRecords)
    {
        // Bit 7 gives a parity of 0 or 1, set alike for build and render; the remaining seven bits
        // go to Update.
        g_nBuildParity = int32_t(r.uUpdateFlags >> 7);
        g_nRenderParity = g_nBuildParity.load();
        SetInstanceCap(r.uCap);
        // Yields -1 to 3: a byte of 7 gives 7 % 5 - 1 = 1.
        pQueue->SetViewKind(int32_t(r.uViewKind % 5) - 1);
        pQueue->SetDeferred(r.uDeferred & 1);

        Kesh::GameObject* o = aObjects.emplace_back(std::make_unique<BareObject>())->get();
        o->m_uGameFlags = r.uGameFlags;
        std::memcpy(o->m_nPos, r.aPos, sizeof r.aPos);
        o->m_nScale = r.uScale;
        std::memcpy(o->m_nAxis, r.aAxis, sizeof r.aAxis);
        o->m_nAngle = r.nAngle;
        // The mask admits just the two components BareObject has storage for. Letting another
        // component flag through would need more room behind the object.
        o->m_uClassFlags = r.uComponents & (Kesh::cfComponentCustomData | Kesh::cfComponentEx);
        if (r.uComponents & 0x80)
            o->m_uClassFlags |= Kesh::cfTerrainObject;
        // A class for the orientation modes (and the footprint radius of "terrain_large").
        static Kesh::ClassInfo s_aClasses[7];
        static const char* s_aModes[7] = {"terrain", "terrain_large", "facing", "facing_y",
                                          "facing_vertical", "velocity", "other"};
        // The classes are static and shared: records choosing the same index get the same class,
        // and the later one overwrites its radius and bias.
        Kesh::ClassInfo& cls = s_aClasses[r.uPad[0] % 7];
        cls.m_OrientMode = StrID(s_aModes[r.uPad[0] % 7]);
        cls.m_nRadius = int32_t(r.aWords[3]);
        cls.m_nOrientModeBias = int32_t(r.aWords[4]);
        if (r.uPad[1] & 1)
            o->m_pClass = &cls;
        o->m_nCachedGroundZ = r.aPos[2];
        o->SetColorModifierField(uint32_t(r.uColor[0]) << 16 | uint32_t(r.uColor[1]) << 8 | r.uColor[2]);
        if (Kesh::CustomData* c = o->GetCustomData())
        {
            // The component's bytes were only zeroed, so the name has to be constructed in place;
            // the words are then copied over.
            new (&c->m_Name) StrID();
            std::memcpy(c->m_Words, r.aWords, sizeof r.aWords);
        }
        if (Kesh::ExData* x = o->GetExData())
        {
            new (&x->m_MaterialId) StrID();
            std::memcpy(x->m_uColorSlots, r.aColorSlots, sizeof r.aColorSlots);
            x->m_nSIModulation = r.uPercent;
        }

        auto& m = aMaterials.emplace_back(std::make_unique<FakeMaterial>());
        m->nBlend = r.uBlend % 10;
        m->nKind = r.uKind % 6;
        // Shifted so that flag bits 0 to 2 stay clear: 0x81 becomes 0x408. Bit 7 also marks the
        // material as not ready.
        m->uFlags = uint32_t(r.uMaterialFlags) << 3;
        m->bReady = (r.uMaterialFlags & 0x80) == 0;
        // The sheet a frame-animated texture steps through: any layout, cycles of 0 to 65535 ms.
        m->nColumns = r.uPad[1] >> 4;
        // With uPad[1] = 0x4D, the columns are 4, the rows 6, and the set low bit attaches the
        // class above. Zero rows or columns can occur.
        m->nRows = (r.uPad[1] >> 1) & 7;
        m->nAnimTime = int32_t(r.uPad[2]) * 257;
        for (int i = 0; i < nEffectIndexes; ++i)
        {
            m->apEffects[i] = s_aEffects[size_t(i)].get();
            m->apInstanced[i] = (r.uKind & 0x80) ? nullptr : s_aEffects[size_t(nEffectIndexes + i)].get();
        }

        auto& ro = aRenderObjs.emplace_back(std::make_unique<SubmittingObj>(o));
        ro->fRadius = r.fRadius;
        ro->m_uRenderFlags = r.uRenderFlags;
        // At least one element is requested even for a count of zero, so the array size is never
        // zero.
        auto& ops = aOps.emplace_back(std::make_unique<FakeOp[]>(size_t(std::max(r.uOps % 5, 1))));
        // Operations come from the render pool, which may be spent: then the object has none.
        const int32_t nOps = ops ? r.uOps % 5 : 0;
        for (int32_t i = 0; i < nOps; ++i)
            ops[size_t(i)].SetMaterial(m.get(), r.uRenderFlags);
        ro->SetOps(ops.get(), nOps, sizeof(FakeOp));
        ro->Update(0, r.uUpdateFlags & 0x7F);
        ro->UpdateOpStateWords(int32_t(r.uKind) - 128);
        // Must be in place before Submit, which passes it on with each operation.
        ro->m_fCameraDistance = r.fDistance;
        // The result is ignored; the call is there to run the computation on these values.
        RenderObj::IsOutsideLODBand(r.fRadius, r.fDistance, r.uScale, int32_t(r.aAxis[0]), r.aAxis[1], r.aAxis[2]);
        float p1[3];
        RenderObj::ComputeCatenary(r.uOps, r.uBlend, r.aAxis[0], r.fFade, p1);
        ro->UpdateShaderParams(o, 0);
        ro->Submit(*pQueue, staging, r.uRenderFlags, r.fFade);

        int32_t w = 0, h = 0;
        // Copied because the record is const and the sizes are cut to 14 bits: 16384 becomes 0 and
        // -1 becomes 16383.
        DynamicResolutionInput in = r.dynRes;
        // Back buffers beyond 16384 pixels a side do not exist.
        in.nWidth &= 0x3FFF, in.nHeight &= 0x3FFF, in.nCurrentWidth &= 0x3FFF, in.nCurrentHeight &= 0x3FFF;
        ComputeDynamicSceneSize(in, w, h);
        SetTimeOfDayVars(r.aTod);
        s_pEngine->ComputeSunParams();
        float fAzi = 0, fAlt = 0;
        // Non-finite minutes become 0 and others are reduced with their sign kept, so -1500000
        // turns into -500000.
        s_pEngine->GetSunPosition(fAzi, fAlt, std::isfinite(r.fMinute) ? std::fmod(r.fMinute, 1e6f) : 0.0f);
        s_pEngine->SetTimeOfDay(0.0f, r.aTod[0]);
        s_pEngine->GetTimeOfDay();
        s_Params.SetParam("UseTimeOfDay", 0, r.uDeferred >> 1, 0, 0);
        s_Params.SetParam("SkySunAzi", 0, int32_t(r.aWords[1]), 0, 0);
        s_Params.SetParam("SunHeight", 0, int32_t(r.aWords[2]), 0, 0);
        s_pEngine->FillSceneConstants(&s_Params, nullptr, int32_t(r.aWords[0]), s_aConstants);

        // Takes the low 16 bits of a word that the light's Update below receives whole.
        o->m_uFadeDistances = uint16_t(r.aWords[11]);
        s_pEngine->FadeFactor(o, ro.get(), r.fFade, int32_t(r.aWords[10]));
        if (o->GetCustomData())
        {
            LightRenderObj& light = *aLightObjs.emplace_back(std::make_unique<LightRenderObj>(o));
            light.Update(int32_t(r.aWords[11]), r.uUpdateFlags & 1);
            light.Submit(*pQueue, staging, 0, 1.0f);
        }
    }
    BuildClusteredLights(pData, uSize, aRecords, aLightObjs, s_aLights, s_nLights);
    // Submissions so far sit in the staging area, so they must be flushed before the buckets are
    // run and drawn.
    pQueue->FlushStagingOpsLocked(staging);
    for (int32_t nPass = 0; nPass < 9; ++nPass)
    {
        // The parity is the one the last record left behind.
        pQueue->GetBucket(nPass, g_nBuildParity.load()).Run();
        pQueue->DrawPass(nPass);
    }
    s_pDevice->TakeTrace();
    // The collector holds a pointer to the queue, so it is emptied before the queue is destroyed.
    g_LightCollector = LightCollector{};
    RenderQueue::Destroy(pQueue);
    ClearDeferredUpdates();
    g_pRenderDevice = nullptr;
    return 0;
}
