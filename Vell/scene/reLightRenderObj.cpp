/*
 * Turns the custom-data words of a light object into shape, range, direction, texture and colour,
 * and writes a light record when the light is submitted. Update does the costlier shape and
 * texture work only for changes flagged in the record or for a forced update, while the colour is
 * worked out again as time passes. Submit then relies on what Update stored and adds to an array
 * shared through the global collector, which must have been set up for the queue in question.
 * Lights may submit at the same time, as an atomic counter hands out the slots.
 */
#include "Vell/scene/reLightRenderObj.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>

#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFloat.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reFrameDescr.h"

namespace Vell {

// Borrows the frame descriptor's light array; TFrameDescr::Destroy empties it when that array
// goes.
LightCollector g_LightCollector;

namespace {

constexpr float fPi = 3.14159265358979f;
constexpr float fDegree = fPi / 180.0f;
// Changes of these placement flags move the light.
constexpr uint64_t uPlacementFlags = 0x260000C0;

// Fixed pseudo-random flicker values in (0, 1).
constexpr float aFlicker[128] = {
    0.6145f, 0.7503f, 0.9170f, 0.6379f, 0.4012f, 0.8831f, 0.2290f, 0.5567f, 0.9402f, 0.1185f, 0.7036f, 0.3349f,
    0.8612f, 0.0473f, 0.6891f, 0.4478f, 0.9725f, 0.2604f, 0.5190f, 0.7948f, 0.1427f, 0.6653f, 0.3871f, 0.9018f,
    0.0822f, 0.5734f, 0.8249f, 0.2963f, 0.7417f, 0.4655f, 0.9561f, 0.1709f, 0.6220f, 0.3504f, 0.8093f, 0.0291f,
    0.7772f, 0.4236f, 0.9307f, 0.2048f, 0.5486f, 0.8420f, 0.1316f, 0.6968f, 0.3685f, 0.9854f, 0.2477f, 0.5921f,
    0.7265f, 0.0615f, 0.8759f, 0.4107f, 0.6536f, 0.3120f, 0.9183f, 0.1893f, 0.5348f, 0.7691f, 0.0968f, 0.8536f,
    0.4871f, 0.6427f, 0.2795f, 0.9645f, 0.1550f, 0.5802f, 0.7354f, 0.3962f, 0.8994f, 0.0157f, 0.6712f, 0.4403f,
    0.8165f, 0.2361f, 0.9482f, 0.1052f, 0.5619f, 0.7859f, 0.3237f, 0.8677f, 0.4590f, 0.6082f, 0.2136f, 0.9266f,
    0.0743f, 0.7129f, 0.3798f, 0.8338f, 0.1634f, 0.5264f, 0.9790f, 0.2872f, 0.6306f, 0.4314f, 0.7580f, 0.0386f,
    0.8897f, 0.3418f, 0.5995f, 0.1971f, 0.9093f, 0.4750f, 0.6819f, 0.2539f, 0.8026f, 0.1268f, 0.5413f, 0.9958f,
    0.3054f, 0.7206f, 0.4169f, 0.8573f, 0.0894f, 0.6597f, 0.2683f, 0.9342f, 0.1791f, 0.5070f, 0.7794f, 0.3616f,
    0.8708f, 0.0547f, 0.6154f, 0.4929f, 0.9537f, 0.2228f, 0.7468f, 0.0002f,
};

Kesh::CustomData* LightRecord(Kesh::GameObject* o)
{
    return o ? o->GetCustomData() : nullptr;
}

void SetVec3(float* p, float x, float y, float z)
{
    p[0] = x;
    p[1] = y;
    p[2] = z;
}

} // namespace

void ColorToLinear(uint32_t uPacked, float* pOut)
{
    // The top byte is the brightness: linear up to 127, then exponential without a gap, as 128
    // gives 127 + 1 = 128 and 255 gives roughly 65,000. At 0 the result is black whatever the
    // colour bytes are.
    const uint32_t i = uPacked >> 24;
    const float fIntensity = i < 128 ? float(i) : 127.0f + std::pow(1.0912f, float(i) - 128.0f);
    const float r = float((uPacked >> 16) & 0xFF), g = float((uPacked >> 8) & 0xFF), b = float(uPacked & 0xFF);
    // Only the colour bytes get the 2.2 curve, not the brightness. A red byte of 128 with
    // brightness 64 gives about 0.22 * 64 = 14.
    pOut[0] = std::pow(r / 255.0f, 2.2f) * fIntensity;
    pOut[1] = std::pow(g / 255.0f, 2.2f) * fIntensity;
    pOut[2] = std::pow(b / 255.0f, 2.2f) * fIntensity;
}

void RegisterRenderObjConstants(lua_State* L)
{
    // The table is passed without a length, so the null name has to stay last.
    static const Kesh::LuaIntConstant aConstants[] = {
        {"elfScaleMask", elfScaleMask},
        {"elfFlicker", elfFlicker},
        {"elAnimMask", elAnimMask},
        {"elAnimXShift", elAnimXShift},
        {"elAnimYShift", elAnimYShift},
        {"elAnimPeriodShift", elAnimPeriodShift},
        {"elCutOffMask", elCutOffMask},
        {"elAnimPeriodMask", elAnimPeriodMask},
        {"eLightTypePoint", eLightTypePoint},
        {"eLightTypeSpot", eLightTypeSpot},
        {"eLightTypeBox", eLightTypeBox},
        {"eLightTypeDir", eLightTypeDir},
        {nullptr, 0},
    };
    Kesh::LuaSetIntConstants(L, "const", aConstants);
}

LightRenderObj::LightRenderObj(Kesh::GameObject* pObject) : RenderObj(pObject)
{
    m_uRenderFlags |= 7;
}

bool LightRenderObj::GetLocalBoundingSphere(float* pSphere)
{
    // These values come from Update's shape step, so they follow the record only once a change has
    // been processed.
    pSphere[0] = m_vShapeCentre[0];
    pSphere[1] = m_vShapeCentre[1];
    pSphere[2] = m_vShapeCentre[2];
    pSphere[3] = m_fShapeRadius;
    return true;
}

float LightRenderObj::FlickerAt(float x)
{
    // The negated test also catches NaN, which would otherwise reach the integer conversion and
    // the table index.
    if (!(x >= 0.0f) || x >= 128.0f)
        x = 0.0f;
    const int32_t i = int32_t(x);
    // The mask joins the last entry to the first, so the flicker repeats without a jump: 127.5
    // lies halfway between entries 127 and 0.
    const float t0 = aFlicker[i], t1 = aFlicker[(i + 1) & 127];
    return t0 + (t1 - t0) * (x - float(i));
}

bool LightRenderObj::Update(int32_t nTime, uint32_t uUpdateFlags)
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_acquire);
    Kesh::CustomData* d = LightRecord(o);
    if (!d)
        return false;
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    // Scripts write the record on the game thread; each word is read once.
    auto word = [d](int32_t i) { return std::atomic_ref<uint32_t>(d->m_Words[i]).load(std::memory_order_relaxed); };
    // With all bits set, a forced update passes both the shape test and the texture test below,
    // whatever the record says.
    int32_t nChange = -1;
    if (!(uUpdateFlags & 1))
        nChange = int32_t(word(lrwChange));
    std::atomic_ref<uint32_t>(d->m_Words[lrwChange]).store(0, std::memory_order_relaxed);
    // The low half comes from the record; the upper half is the light's own state and must survive
    // a script's change of flags.
    const uint32_t uNewFlags = (m_uLightFlags & 0xFFFF0000u) | (word(lrwFlags) & 0xFFFF);
    const uint32_t uKind = uNewFlags & 7;
    const int32_t A = int32_t(word(lrwValueA)), B = int32_t(word(lrwValueB));
    const uint32_t C = word(lrwValueC);
    if (nChange != 0)
    {
        const uint32_t uAnim = word(lrwAnim);
        // Frame counts are stored less one, so a field of 0 means one frame and the count is never
        // zero.
        m_anFrames[0] = int32_t((uAnim >> elAnimXShift) & elAnimMask) + 1;
        m_anFrames[1] = int32_t((uAnim >> elAnimYShift) & elAnimMask) + 1;
        m_nPeriod = int32_t((uAnim & elAnimPeriodMask) >> elAnimPeriodShift);
        // The record holds lengths in hundredths: a B of 500 gives a radius of 5.
        const auto pointShape = [this, B] {
            SetVec3(m_vShapeCentre, 0.0f, 0.0f, 0.0f);
            m_fRange = m_fShapeRadius = float(B) / 100.0f;
        };
        switch (uKind)
        {
        case eLightTypePoint: pointShape(); break;
        case eLightTypeSpot:
        {
            const float fInner = float(C) * fDegree;
            // Both angles are full cone angles in degrees. The outer one is kept at least 0.1
            // degree wider, or the difference of cosines below could be zero and the division
            // would fail.
            const float fOuter = std::max(fInner + 0.0017453292f, float(word(lrwOuterAngle)) * fDegree);
            const float fCosOuter = std::cos(fOuter / 2);
            const float fDiff = std::cos(fInner / 2) - fCosOuter;
            m_aSpot[0] = fInner;
            m_aSpot[1] = fOuter;
            // Scale and offset that turn the cosine of an angle off the axis into 1 at the inner
            // edge and 0 at the outer. For 60 and 90 degrees the cosines are 0.866 and 0.707,
            // giving about 6.29 and -4.45: 0.866 * 6.29 - 4.45 is about 1.
            m_aSpot[2] = 1.0f / fDiff;
            m_aSpot[3] = -m_aSpot[2] * fCosOuter;
            pointShape();
            break;
        }
        case eLightTypeBox:
        {
            const float x = float(A) / 100.0f, y = float(B) / 100.0f, z = float(C) / 100.0f;
            SetVec3(m_vBoxSize, x, y, z);
            // The box extends from the light along its local -z, so its centre lies half the depth
            // that way: a C of 400 gives a depth of 4 and a centre at -2.
            SetVec3(m_vShapeCentre, 0.0f, 0.0f, -float(C) / 200.0f);
            m_fShapeRadius = 0.5f * std::sqrt(x * x + y * y + (2.0f * z) * (2.0f * z));
            break;
        }
        default: break;
        }
        m_uLightFlags = uNewFlags;
        GetWorldBoundingSphere(p);
    }
    const EngineState* e = GetEngineState();
    // Copied from the engine at each update, change or not, so the switch takes effect without a
    // script touching the light.
    m_uLightFlags = (m_uLightFlags & ~uint32_t(elfRendererSwitch)) |
                    ((e && e->m_bLightFlagSwitch) ? uint32_t(elfRendererSwitch) : 0u);
    // Read before the base update runs, so the placement test below uses the flags as they were on
    // entry.
    const uint64_t G = std::atomic_ref<uint64_t>(o->m_uGameFlags).load(std::memory_order_relaxed);
    if (RenderObj::Update(nTime, uUpdateFlags))
        return true;
    if ((G & uPlacementFlags) || nChange != 0)
    {
        const uint32_t uKindNow = m_uLightFlags & 7;
        const Transform& t = m_aTransforms[p];
        if (uKindNow == eLightTypePoint || uKindNow == eLightTypeSpot)
        {
            // The light shines along its local -z, the negated third row of its rotation.
            SetVec3(m_vDirection, -t.m_aRot[2][0], -t.m_aRot[2][1], -t.m_aRot[2][2]);
            const uint32_t uCutOff = word(lrwAnim) & elCutOffMask;
            m_fProjectorAngle = uCutOff < 240 ? -(float(uCutOff) * 0.05f) : -10000.0f;
        }
        SetVec3(m_vPosition, t.m_vPos.x, t.m_vPos.y, t.m_vPos.z);
        const float S = float(Kesh::Vars::vell_LightsRadiusModifier.m_nValue);
        // The factor combines hundredths with a percentage: B = 500 and a modifier of 100 give a
        // range of 5 and an inverse of 0.2. The floor of 0.01 prevents a division by zero and
        // limits the inverse to 100.
        m_fInvRange = 1.0f / std::max(float(B) * 0.0001f * S, 0.01f);
        const float fStart = float(A) * 0.0001f * S;
        // A start distance below 0.009 becomes exactly 0; one between 0.009 and 0.01 is raised to
        // 0.01.
        m_fStart = fStart < 0.009f ? 0.0f : std::max(fStart, 0.01f);
        GetWorldBoundingSphere(p);
    }
    // Bit 0 stands for the texture name, so registering is not repeated on updates that leave it
    // alone.
    if (nChange & 1)
    {
        const StrID name = d->m_Name;
        if (name.c_str()[0] == 0 || !g_pTextureManager)
        {
            m_uLightFlags &= ~uint32_t(elfHasTexture);
            m_nTexture = -1;
        }
        else
        {
            m_nTexture = g_pTextureManager->RegisterTexture(name.c_str(), tlmAsync);
            m_uLightFlags |= elfHasTexture;
        }
    }
    const int32_t nStart = int32_t(word(lrwStartTime)), nEnd = int32_t(word(lrwEndTime));
    float c1[3];
    ColorToLinear(word(lrwColor1), c1);
    // Equal times mean a steady light with the first colour. Leaving here also keeps the zero
    // period away from the remainder and the divisions below.
    if (nStart == nEnd)
    {
        for (int i = 0; i < 3; ++i)
            m_vColor[i] = fPi * c1[i];
        return false;
    }
    float c2[3];
    ColorToLinear(word(lrwColor2), c2);
    float f = 0.0f;
    // Taken in 64 bits because the difference of two 32-bit times can overflow.
    const int64_t nPeriod = int64_t(nEnd) - nStart;
    if (m_uLightFlags & elfFlicker)
    {
        // A record whose end precedes its start flickers over the period's magnitude.
        const int64_t nAbsPeriod = std::llabs(nPeriod);
        const int64_t a = int64_t(nStart) - nTime;
        // The remainder is smaller than the period, so the table position stays below 128. From
        // 1000 to 3000 at time 1500 it is 500, a quarter of the period, which gives position 32.
        const int64_t r = std::llabs(a % nAbsPeriod);
        f = FlickerAt(float(double(r) * 128.0 / double(nAbsPeriod)));
    }
    else if (int64_t(nStart) - nTime >= 1)
        f = 0.0f;
    else if (nTime > nEnd)
        f = 1.0f;
    else
        f = float(double(int64_t(nTime) - nStart) / double(nPeriod));
    for (int i = 0; i < 3; ++i)
        m_vColor[i] = fPi * c1[i] + (fPi * c2[i] - fPi * c1[i]) * f;
    return false;
}

void LightRenderObj::Submit(RenderQueue& queue, StagingOps& staging, uint32_t uSubmitFlags, float fFade)
{
    (void)staging;
    (void)uSubmitFlags;
    (void)fFade;
    const LightCollector& c = g_LightCollector;
    // The collector serves one queue at a time; a light submitted to another view's queue adds no
    // record.
    if (!c.pLights || !c.pCount || c.pQueue != &queue || !c.pView)
        return;
    // A black light takes no slot.
    if (m_vColor[0] + m_vColor[1] + m_vColor[2] < 0.0001f)
        return;
    // The counter goes on rising past the limit, so whoever reads the records has to clamp it.
    const int32_t n = c.pCount->fetch_add(1, std::memory_order_relaxed);
    if (n >= nMaxCollectedLights)
        return;
    // Slots are reused between frames and not cleared here. The spot fields and the projector are
    // written only for the kinds that need them, so a reader must check the flags before using
    // them.
    TLightRecord& r = c.pLights[n];
    r.pRenderObj = this;
    r.uFlags = m_uLightFlags;
    const Vec3 pos{m_vPosition[0], m_vPosition[1], m_vPosition[2]};
    Vec3 v;
    Vec3TransformCoord(&v, pos, *c.pView);
    SetVec3(r.vViewPos, v.x, v.y, v.z);
    // Taken back from the inverse, so it includes the radius modifier and the 0.01 floor.
    const float fRange = 1.0f / m_fInvRange;
    r.fRange = fRange;
    const uint32_t uKind = m_uLightFlags & 7;
    const float fHalfOuter = m_aSpot[1] / 2;
    if (uKind == eLightTypeSpot)
    {
        // The cone's base disc is placed so that its rim lies at the light's range: an outer angle
        // of 90 degrees and a range of 10 put it about 7.07 away with a radius of about 7.07.
        const float k = std::cos(fHalfOuter) * fRange;
        const Vec3 base{pos.x + m_vDirection[0] * k, pos.y + m_vDirection[1] * k, pos.z + m_vDirection[2] * k};
        Vec3TransformCoord(&v, base, *c.pView);
        SetVec3(r.vSpotBase, v.x, v.y, v.z);
        r.fSpotRadius = std::sin(fHalfOuter) * fRange;
    }
    if ((uKind == eLightTypeSpot || uKind == eLightTypeBox) && (m_uLightFlags & elfHasTexture))
    {
        Matrix4x4 T, R, P, Bias, M1, M2, M3;
        MatrixTranslation(&T, -pos.x, -pos.y, -pos.z);
        MatrixRotationAxis(&R, Vec3{m_vDirection[0], m_vDirection[1], m_vDirection[2]}, -m_fProjectorAngle);
        std::memset(&P, 0, sizeof P);
        if (uKind == eLightTypeSpot)
        {
            // Scales the outer cone's edge to 1 after the divide by depth. Depth runs from 0 at a
            // distance of 0.01 to 1 at the range.
            const float s = 1.0f / std::tan(fHalfOuter);
            const float zs = fRange / (fRange - 0.01f);
            P.m[0][0] = s;
            P.m[1][1] = s;
            P.m[2][2] = zs;
            // Copies the depth into w, which makes the projection a perspective one; the box
            // branch keeps w at 1 instead.
            P.m[2][3] = 1.0f;
            P.m[3][2] = -0.01f * zs;
        }
        else
        {
            const bool bScaled = (m_uLightFlags & elfScaleMask) != 0;
            // With a scale flag the box's width spans -1 to 1: at a width of 4, x = 2 gives -1.
            // Without one, a local unit counts as 1 whatever the size.
            P.m[0][0] = bScaled ? -2.0f / m_vBoxSize[0] : -1.0f;
            P.m[1][1] = bScaled ? -2.0f / m_vBoxSize[1] : -1.0f;
            P.m[2][2] = 1.0f / m_vBoxSize[2];
            P.m[3][3] = 1.0f;
        }
        MatrixIdentity(&Bias);
        // Maps -1..1 to 1..0 on both axes. The box branch's negative scales cancel this flip; the
        // spot's do not.
        Bias.m[0][0] = -0.5f;
        Bias.m[1][1] = -0.5f;
        Bias.m[3][0] = 0.5f;
        Bias.m[3][1] = 0.5f;
        // Points are row vectors, so the leftmost matrix applies first: move to the light, rotate,
        // project, then shift to texture coordinates.
        MatrixMultiply(&M1, T, R);
        MatrixMultiply(&M2, M1, P);
        MatrixMultiply(&M3, M2, Bias);
        std::memcpy(r.aProjector, &M3, sizeof r.aProjector);
    }
}

} // namespace Vell
