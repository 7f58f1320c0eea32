// Per-object shader values of a render object: the block rebuilt from the game object's visual
// state and effect words, its binding for single draws, the instance arrays of instanced runs,
// the pool and decal extras and the camera-inside test of volume materials.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/scene/reObjectReads.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

namespace {

// Palette slot value that means no recolouring: UpdateShaderParams raises rfColorized as soon as
// one slot differs from it.
constexpr uint32_t uNoColorization = 0x84102040;
// Bits of the previous word that survive UpdateShaderParams. The rest are dropped and must be
// earned again from the game flags, so a bit whose cause has gone disappears by itself.
constexpr uint32_t uKeptRenderFlags = 0x1D9F829F;
// These three kinds use m_aParams[0] and [1], so one test decides whether the two rows are sent.
// Deposition also writes m_aParams and is tested before this mask.
constexpr uint32_t uDustOrHeat = rfCatenary | rfDust | rfHeat;
constexpr uint64_t gofHeatValue = 0x100000000;

// Shared by the whole program and unguarded: AppendInstanceData fills it, UploadInstanceArrays
// sends it and ResetInstanceArrays starts the next run, so one thread at a time may go through
// that sequence.
InstanceArrays g_Instances{};

void SetFloat(uint32_t& u, float f)
{
    u = std::bit_cast<uint32_t>(f);
}

float GetFloat(uint32_t u)
{
    return std::bit_cast<float>(u);
}

void SetVec(float* p, float x, float y, float z, float w)
{
    p[0] = x, p[1] = y, p[2] = z, p[3] = w;
}

// A zero handle is taken as a parameter the effect does not have, so the value is skipped without
// an error. A row is four floats.
void SetRows(ShaderEffect& effect, int32_t nParameter, const void* pRows, int32_t nRows)
{
    const uint32_t h = effect.GetStandardHandle(nParameter);
    if (h && effect.m_pProgram && nRows > 0)
        effect.m_pProgram->SetParameterData(h, pRows, nRows);
}

void SetIntRows(ShaderEffect& effect, int32_t nParameter, const void* pRows, int32_t nRows)
{
    const uint32_t h = effect.GetStandardHandle(nParameter);
    if (h && effect.m_pProgram && nRows > 0)
        effect.m_pProgram->SetParameterRows(h, pRows, nRows);
}

} // namespace

const InstanceArrays& GetInstanceArrays()
{
    return g_Instances;
}

void ResetInstanceArrays()
{
    // The slots keep their contents, so the colour cache in auColor still serves the next run.
    g_Instances.nCount = 0;
}

// Later blocks share m_aParams and m_auMisc[1] with earlier ones, so their order decides what
// stands: with deposition and dust both set, the dust word replaces m_auMisc[1] and
// m_aParams[0][0]. Flags gather in a local and reach m_uRenderFlags at the end.
void RenderObj::UpdateShaderParams(Kesh::GameObject* o, int32_t nTime)
{
    const uint64_t G = GameFlagsOf(o);
    Kesh::CustomData* pCustom = o->GetCustomData();
    Kesh::ExData* pEx = o->GetExData();

    m_uColorModifier = o->GetVisualColorModifier(nTime);
    SetFloat(m_auMisc[2], float(pEx ? pEx->m_nSIModulation : 100) / 100.0f);

    uint32_t F = m_uRenderFlags & uKeptRenderFlags;
    if (G & (Kesh::gofWhiteColored | Kesh::gofEditorCursorObj))
        F |= rfWhite;
    if (G & Kesh::gofUnderConstruction)
    {
        m_aConstruction[0] = std::bit_cast<float>(0x00800000u);
        m_aConstruction[1] = 0.0f;
        if (pCustom)
        {
            // Word 10 packs two numbers: 0x000300FA gives 250 / 100 = 2.5 from the low half and
            // 3.0 from the high half.
            m_aConstruction[0] = float(pCustom->m_Words[10] & 0xFFFF) / 100.0f;
            m_aConstruction[1] = float(pCustom->m_Words[10] >> 16);
        }
        F |= rfUnderConstruction;
    }
    if (G & Kesh::gofZClip)
        F |= rfZClip;
    if (o->m_uClassFlags & Kesh::cfTerrainObject)
        F |= rfTerrainObject;
    if (G & Kesh::gofDeposition)
    {
        int32_t dx, dy, s, e0, e1, g, e2, e3, c[4];
        o->GetDepositionAxisXY(dx, dy);
        s = pCustom ? o->GetDepositionScale() : 0;
        o->GetDepositionFade(e0, e1, g);
        o->GetDepositionAlpha(e2, e3);
        o->GetDepositionNoise(c[0], c[1], c[2], c[3]);
        // A zero scale or noise scale has no reciprocal: the term is left out.
        SetVec(m_aParams[0], float(dx) / 127.0f, float(dy) / 127.0f, float(g) / 10.0f, s ? 0.15625f / float(s) : 0.0f);
        SetVec(m_aParams[1], float(e0) / 100.0f, float(e1) / 100.0f, float(e2) / 100.0f, float(e3) / 100.0f);
        SetVec(m_aParams[2], c[0] ? 0.15625f / float(c[0]) : 0.0f, float(c[1]) / 100.0f, float(c[2]) / 100.0f,
               float(c[3]) / 10.0f);
        SetFloat(m_auMisc[1], float(o->GetDepositionIndex()));
        F |= rfDeposition;
        if (m_aParams[2][1] != 0.0f || m_aParams[2][2] != 0.0f)
            F |= rfDepositionSecondary;
    }
    if ((G & Kesh::gofGameSpecificFlag0) && pCustom)
    {
        // The dust word: the material index in the low half, the amount in the high half.
        const uint32_t w = pCustom->m_Words[7];
        // For 0x00800003 the index is 3.0 and the amount 128 / 255, about 0.5.
        SetFloat(m_auMisc[1], float(w & 0xFFFF));
        m_aParams[0][0] = float(w >> 16) / 255.0f;
        F |= rfDust;
    }
    if (G & Kesh::gofTransparentDecal)
    {
        for (int32_t i = 0; i < 4; ++i)
            o->GetPackedNormal(i, m_aDecalNormals[i]);
        F |= rfTransparentDecal;
    }
    if (G & Kesh::gofMarkVolume)
        F |= rfMarkVolume;
    if (G & Kesh::gofGameSpecificFlag1)
        F |= rfGameSpecific1;
    if ((G & gofHeatValue) && pCustom)
    {
        // The subtraction is done in signed 64 bits, so a word above 255 gives a negative value
        // instead of wrapping. A word of 0 gives 1.0, 255 gives 0.0.
        m_aParams[1][3] = float(255 - int64_t(pCustom->m_Words[8])) / 255.0f;
        F |= rfHeat;
    }
    if (G & Kesh::gofTerrainDistortedMesh)
        F |= rfTerrainDistorted;
    if (G & Kesh::gofNoDepthTest)
        F |= rfNoDepthTest;
    if (pEx)
    {
        std::memcpy(m_auColorization, pEx->m_uColorSlots, sizeof m_auColorization);
        for (uint32_t u : m_auColorization)
            if (u != uNoColorization)
                F |= rfColorized;
    }
    if (G & Kesh::gofFrameAnimatedTexture)
        F |= rfFrameAnimatedTexture;
    m_uRenderFlags = F;
}

int32_t RenderObj::PickIdOfRenderParity() const
{
    return m_auPickId[g_nRenderParity.load(std::memory_order_relaxed) & 1];
}

// The word has two layouts. For a kind 2 material it is one float; otherwise it is two signed
// 16-bit halves, one per parity, in steps of 1/255. 0x00FF0080 reads as 128 / 255 at parity 0 and
// 1.0 at parity 1.
float RenderObj::GetMiscW() const
{
    if (m_uRenderFlags & rfKind2Material)
        return GetFloat(m_auMisc[3]);
    const int32_t p = g_nRenderParity.load(std::memory_order_relaxed) & 1;
    return float(int16_t(uint16_t(m_auMisc[3] >> (16 * p)))) / 255.0f;
}

// The path for a single draw; instanced runs send the same values through AppendInstanceData and
// UploadInstanceArrays, so a value added here has to be added there too.
void RenderObj::SetObjectShaderParams(ShaderEffect& effect, float fFade) const
{
    if (!effect.m_pProgram)
        return;
    float aColor[4];
    ConvertColorModifier(m_uColorModifier, fFade, aColor);
    SetRows(effect, stpColorModifier, aColor, 1);
    SetIntRows(effect, stpColorizationPalette, m_auColorization, 1);
    const float aMisc[4] = {GetFloat(m_auMisc[0]), GetFloat(m_auMisc[1]), GetFloat(m_auMisc[2]), GetMiscW()};
    SetRows(effect, stpMiscInstancedParams, aMisc, 1);
    const float aPick[4] = {float(PickIdOfRenderParity()), 0, 0, 0};
    SetRows(effect, stpPickId, aPick, 1);
    // Deposition is tested first since it uses three rows starting at stpDustParams, the place
    // where dust goes too. The three ids have to be consecutive.
    if (m_uRenderFlags & rfDeposition)
        for (int32_t i = 0; i < 3; ++i)
            SetRows(effect, stpDustParams + i, m_aParams[i], 1);
    else if (m_uRenderFlags & uDustOrHeat)
    {
        SetRows(effect, stpDustParams, m_aParams[0], 1);
        SetRows(effect, stpCatenaryAndHeatParams, m_aParams[1], 1);
    }
}

void RenderObj::AppendInstanceData(const Matrix4x4& mWorld, float fFade) const
{
    InstanceArrays& a = g_Instances;
    const int32_t n = a.nCount;
    // A full set takes no more objects, so a run has to be uploaded and reset before it outgrows
    // nInstanceSlots.
    if (n >= nInstanceSlots)
        return;
    std::memcpy(a.aWorld[n], &mWorld.m[0][0], sizeof a.aWorld[n]);
    // The three powers run only when the slot held another colour.
    if (a.auColor[n] != m_uColorModifier)
    {
        ConvertColorModifier(m_uColorModifier, fFade, a.aColor[n]);
        a.auColor[n] = m_uColorModifier;
    }
    // The cached colour is keyed without the fade, so alpha is written on each call, also when the
    // conversion was skipped.
    a.aColor[n][3] = fFade;
    SetVec(a.aMisc[n], GetFloat(m_auMisc[0]), GetFloat(m_auMisc[1]), GetFloat(m_auMisc[2]), GetMiscW());
    std::memcpy(a.aColorization[n], m_auColorization, sizeof a.aColorization[n]);
    SetVec(a.aPickId[n], float(PickIdOfRenderParity()), 0, 0, 0);
    if (m_uRenderFlags & rfDeposition)
        for (int32_t i = 0; i < 3; ++i)
            std::memcpy(a.aDeposition[i][n], m_aParams[i], sizeof a.aDeposition[i][n]);
    else if (m_uRenderFlags & uDustOrHeat)
        for (int32_t i = 0; i < 2; ++i)
            std::memcpy(a.aDust[i][n], m_aParams[i], sizeof a.aDust[i][n]);
    a.nCount = n + 1;
}

// The flags of this one object choose the parameter set for the whole run, so objects gathered in
// a run must agree on deposition and on dust or heat.
void RenderObj::UploadInstanceArrays(ShaderEffect& effect) const
{
    const InstanceArrays& a = g_Instances;
    const int32_t n = a.nCount;
    if (!effect.m_pProgram || n <= 0)
        return;
    SetRows(effect, stpWorld, a.aWorld, 4 * n);
    SetRows(effect, stpColorModifier, a.aColor, n);
    SetIntRows(effect, stpColorizationPalette, a.aColorization, n);
    SetRows(effect, stpMiscInstancedParams, a.aMisc, n);
    SetRows(effect, stpPickId, a.aPickId, n);
    if (m_uRenderFlags & rfDeposition)
        for (int32_t i = 0; i < 3; ++i)
            SetRows(effect, stpDustParams + i, a.aDeposition[i], n);
    else if (m_uRenderFlags & uDustOrHeat)
        for (int32_t i = 0; i < 2; ++i)
            SetRows(effect, stpDustParams + i, a.aDust[i], n);
}

// ---- pool and decal parameters -----------------------------------------------------------------

#define KESH_OBJ_PARAMETERS(X)                                                                      \
    X(DepthMap) X(Dimensions) X(DecalScaleOffset) X(Sky) X(PoolFloor) X(Viewport) X(TerrainNormalMap) \
        X(TerrainSize) X(WavesTime)
// One list feeds both the indices into m_aHandles and the names GetNames returns, which keeps the
// two in the same order when a parameter is added.
KESH_SHADER_DATA_KIND(ObjShaderData, KESH_OBJ_PARAMETERS)

const char* const* ObjShaderData::GetNames() const
{
    static const char* const s_aNames[] = {KESH_OBJ_PARAMETERS(KESH_SD_NAME)};
    return s_aNames;
}

// Bits 7 to 11 hold the material kind that UpdateOpStateWords stores: 0x80 reads as 1 (pool),
// 0x100 as 2 (decal). Other kinds get nothing here.
void SetExtraObjectParameters(ShaderEffect& effect, uint32_t uStateWord, IRenderOp& op)
{
    const uint32_t k = (uStateWord >> 7) & 0x1F;
    if (k != 1 && k != 2)
        return;
    auto* pData = dynamic_cast<ObjShaderData*>(effect.GetShaderData());
    if (!pData)
    {
        pData = new ObjShaderData;
        effect.SetShaderData(pData);
    }
    ShaderProgram* p = effect.m_pProgram;
    EngineState* e = GetEngineState();
    if (!p || !e)
        return;
    const uint32_t* h = pData->m_aHandles;
    if (h[ObjShaderData::DepthMap])
        p->SetTexture(h[ObjShaderData::DepthMap], e->m_hMainDepth);
    if (k == 1)
    {
        if (h[ObjShaderData::PoolFloor])
            p->SetTexture(h[ObjShaderData::PoolFloor], e->m_hPoolFloorTexture);
        const int32_t nParity = g_nRenderParity.load(std::memory_order_relaxed) & 1;
        const float w = float(std::max(e->m_anBackbufferWidth[nParity], 1));
        const float hgt = float(std::max(e->m_anBackbufferHeight[nParity], 1));
        Tamb::Box rc;
        e->GetRenderViewport(rc);
        // Origin and size as fractions of the backbuffer: x from 480 to 1440 on a width of 1920
        // gives 0.25 and 0.5.
        const float v[4] = {float(rc.min.x) / w, float(rc.min.y) / hgt, float(std::max(0, rc.max.x - rc.min.x)) / w,
                            float(std::max(0, rc.max.y - rc.min.y)) / hgt};
        p->SetVector(h[ObjShaderData::Viewport], v);
        return;
    }
    if (const float* d = op.GetDimensions())
    {
        const float v[4] = {d[0], d[1], d[2], 0.0f};
        p->SetVector(h[ObjShaderData::Dimensions], v);
    }
    if (op.m_pMaterial)
        if (const float* s = op.m_pMaterial->GetDecalScaleOffset())
            p->SetVector(h[ObjShaderData::DecalScaleOffset], s);
}

void RenderObj::UpdateCameraInsideState()
{
    if (!(m_uRenderFlags & rfKind2Material) || m_nOps <= 0)
        return;
    IRenderOp* op = GetOp(0);
    // These bits are decided anew here; left in place, the culling of the inside and the outside
    // case would add up over the calls.
    uint32_t w = op->m_uMainState & ~uint32_t(0x20 | 0x40 | 0x40000 | 0x80000 | 0x800000);
    w |= 0x700000;
    if (op->m_pMaterial && op->m_pMaterial->GetBlendMode() == 0)
        w |= 0x800000;
    float box[6];
    bool bInside = false;
    EngineState* e = GetEngineState();
    if (e && GetLocalBoundingBox(box))
    {
        Matrix4x4 mWorld, mInv;
        m_aTransforms[g_nBuildParity.load(std::memory_order_relaxed) & 1].GetMatrix(&mWorld, false);
        // Taking the eye into object space lets a turned volume be tested against its axis-aligned
        // local box.
        MatrixInverseAffine(&mInv, mWorld);
        // The camera of the view being built and that of the frame on screen: a volume seen
        // from inside by either is drawn inside out.
        const Camera* const aCameras[] = {e->m_pCamera, e->m_pRenderCamera};
        for (int32_t k = 0; k < 2 && !bInside; ++k)
        {
            const Camera* c = aCameras[k];
            if (!c || (k == 1 && c == aCameras[0]))
                continue;
            const Vec3 eye = c->m_frame.m_vPos;
            float q[3];
            for (int i = 0; i < 3; ++i)
                q[i] = eye.x * mInv.m[0][i] + eye.y * mInv.m[1][i] + eye.z * mInv.m[2][i] + mInv.m[3][i];
            // The box is widened, so the switch comes before the eye reaches a face. With a near
            // distance of 0.5 the margin is 1.0, and a side from 0 to 4 accepts -1 to 5. The
            // margin is in local units, before the object's scale.
            const float g = 2.0f * c->m_fNearZ;
            bool b = true;
            for (int i = 0; i < 3; ++i)
                b = b && q[i] >= box[i] - g && q[i] <= box[3 + i] + g;
            bInside = bInside || b;
        }
    }
    // Inside: front faces culled, depth less; outside: back faces culled, no depth test change.
    w |= bInside ? 0x80020u : 0x40u;
    op->m_uMainState = w;
}

} // namespace Vell
