// The 672-byte frame constant block: colour grading, sun and sky directions, fog, exposure,
// post-processing and construction colours from the view's scene parameters at the render game
// time, read under the parameters' lock.
#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Vell/cameras/camWindSway.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesSceneParams.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/cameras/camWindSway.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"

namespace Vell {

namespace {

constexpr float fDegree = 0.017453292f;

// Binds a parameter set to one time, so the fill below reads by name alone. It takes no lock
// itself: whoever passes a non-null p must hold the parameters' lock while reading. With a null p,
// numbers read as 0 and colours as four zeros.
struct Reader
{
    const Kesh::SceneParams* p;
    int32_t t;
    float Value(const char* szName, int nElement = 0) const
    {
        return p ? float(p->GetParam(szName, nElement, t)) : 0.0f;
    }
    void Color(const char* szName, bool bLinear, float* pOut) const
    {
        // Cleared first, so that an unknown name leaves four zeros rather than the previous
        // colour: the fill reuses one array for the colours it reads.
        pOut[0] = pOut[1] = pOut[2] = pOut[3] = 0.0f;
        if (!p)
            return;
        const int i = p->FindParam(szName);
        if (i >= 0)
            p->GetColorAt(i, t, pOut, bLinear);
    }
};

void Set(float* v, float x, float y, float z, float w)
{
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = w;
}

// Angles in radians give a unit vector with w 0: azimuth turns from +x towards +y, altitude lifts
// towards +z. Altitude pi/2 gives (0, 0, 1) whatever the azimuth.
void Direction(float* v, float fAzimuth, float fAltitude)
{
    const float c = std::cos(fAltitude);
    Set(v, c * std::cos(fAzimuth), c * std::sin(fAzimuth), std::sin(fAltitude), 0.0f);
}

// Alpha sits in the top byte, then red, green and blue: 0xFF800000 becomes (0.502, 0, 0, 1).
void UnpackColor(float* v, uint32_t u)
{
    Set(v, float((u >> 16) & 0xFF) / 255.0f, float((u >> 8) & 0xFF) / 255.0f, float(u & 0xFF) / 255.0f,
        float(u >> 24) / 255.0f);
}

} // namespace

void SunDirection(float* pOut, float fAzimuth, float fAltitude)
{
    Direction(pOut, fAzimuth, fAltitude);
}

uint32_t Engine::FillSceneConstants(const Kesh::SceneParams* pParams, const Camera* pCamera, int32_t t,
                                    float* pOut)
{
    using namespace Kesh::Vars;
    // The block is addressed as vectors of four floats: 672 bytes make 42 of them, v[0] to v[41].
    // Clearing it first leaves zeros in whatever is not set below, such as v[30] without a camera.
    float (*v)[4] = reinterpret_cast<float (*)[4]>(pOut);
    std::memset(pOut, 0, uFrameConstantsSize);
    const Reader r{pParams, t};
    float c[4];

    // Camera.
    const float fFar = pCamera ? pCamera->m_fFarZ : 0.0f;
    if (pCamera)
        Set(v[30], std::tan(pCamera->m_fFovX / 2), std::tan(pCamera->m_fFovY / 2), pCamera->m_fNearZ, fFar);
    const float fCameraHeight = pCamera ? pCamera->m_frame.m_vPos.z : 0.0f;

    // Shadow range.
    float fShadowRange = 0.0f;
    if (vell_EnableDeferredShadow.m_nValue)
    {
        // The override is in hundredths: 2500 gives 25. Otherwise the parameter is scaled by the
        // modifier: 5000 with a modifier of 100 gives 5000 * 0.0001 * 100 = 50. The cap at the far
        // plane needs a camera, as fFar is 0 without one and would cut the range to nothing.
        fShadowRange = vell_ShadowRangeOverride.m_nValue != 0
                           ? float(vell_ShadowRangeOverride.m_nValue) * 0.01f
                           : r.Value("ShadowRange") * 0.0001f * float(vell_ShadowRangeModifier.m_nValue);
        if (pCamera)
            fShadowRange = std::min(fShadowRange, fFar);
    }

    r.Color("FogColor", true, c);
    Set(v[28], c[0], c[1], c[2], r.Value("FogGlobalDensity") * 0.0001f);
    // Negative for a positive falloff, so the exponential shrinks with height. A falloff of 1000
    // gives k = -0.01; at camera height 50 the last two components are -0.5 and exp(-0.5) = 0.607.
    const float k = r.Value("FogHeightFalloff") * -0.00001f;
    Set(v[29], k, r.Value("FogStart"), k * fCameraHeight, std::exp(k * fCameraHeight));
    Set(v[32], r.Value("PostProc", 0) * 0.01f, r.Value("PostProc", 1) * 0.01f, r.Value("PostProc", 2),
        r.Value("PostProc", 3));
    // Exposure values are stored as scaled powers of two: a key bias of 1000000 gives 2, and 0
    // gives the neutral factor 1.
    Set(v[33], std::exp2(r.Value("AutoExposureKeyBias") * 0.000001f), std::exp2(r.Value("AutoExposureLumMin") * 0.0001f),
        std::exp2(r.Value("AutoExposureLumMax") * 0.0001f), float(std::atomic_ref<uint32_t>(m_aTimes[4]).load(std::memory_order_relaxed)) * 0.00001f);
    Set(v[34], r.Value("AutoExposureAdaptSpeedBright") * 0.01f, r.Value("AutoExposureAdaptSpeedDark") * 0.01f, 0.0f,
        0.0f);
    Set(v[31], r.Value("Bloom", 0) * 0.1f, r.Value("Bloom", 1) * 0.01f, r.Value("Bloom", 2) * 0.1f, 0.0f);
    r.Color("VignetteColor", false, c);
    const float fVignette = vell_EnablePostProcVignette.m_nValue ? r.Value("Vignette") / 255.0f : 0.0f;
    Set(v[35], c[0], c[1], c[2], fVignette);
    Set(v[36], r.Value("SSAO") * 0.01f, c[0], c[1], c[2]);
    r.Color("DiffuseDesat", false, c);
    Set(v[3], c[0] * 2 - 1, c[1] * 2 - 1, c[2] * 2 - 1, c[3] * 2 - 1);
    r.Color("Lift", false, c);
    // 0.5019608 is 128/255, so a byte of 128 means no lift; 255 gives about +0.05 and 0 about
    // -0.05.
    Set(v[0], (c[0] - 0.5019608f) * 0.1f, (c[1] - 0.5019608f) * 0.1f, (c[2] - 0.5019608f) * 0.1f,
        (c[3] - 0.5019608f) * 0.1f);
    r.Color("Gain", false, c);
    Set(v[1], c[0] * 8, c[1] * 8, c[2] * 8, c[3] * 8);
    r.Color("Gamma", false, c);
    // 0.45454544 is 1/2.2: a display gamma of 2.2 with a colour value of 0.5 gives the exponent 1.
    // The added 0.5 keeps a missing colour (0) from dividing by zero. The clear colour below reads
    // v[2] again, so it must be filled by then.
    for (int i = 0; i < 4; ++i)
        v[2][i] = m_fDisplayGamma / (c[i] + 0.5f) * 0.45454544f;
    r.Color("MieCoefs", false, c);
    Set(v[7], c[0] * 255, c[1] * 255, c[2] * 255, c[3] * 255);
    r.Color("RayCoefs", false, c);
    Set(v[8], c[0] * 255, c[1] * 255, c[2] * 255, c[3] * 255);
    Set(v[9], r.Value("MieSH") * 0.001f, r.Value("RaySH") * 0.001f, r.Value("MieMC") * 0.001f,
        std::exp2(r.Value("SkyExp") * 0.01f));
    r.Color("SunSpecularColor", true, c);
    // The radius is in hundredths of a degree and stored in radians: 50 becomes 0.5 degrees, about
    // 0.0087.
    Set(v[10], c[0], c[1], c[2], r.Value("SunAngularRadius") * 0.00017453292f);
    r.Color("SunDiffuseColor", true, c);
    Set(v[11], c[0], c[1], c[2], r.Value("SunIntensity") * 0.01f);

    // Sun, sky sun and shadow directions; the light moves with the camera's jitter by up to
    // "vell.ShadowSoftBS" degrees, which softens shadow edges over frames.
    const float s = float(vell_ShadowSoftBS.m_nValue) * fDegree;
    const float jx = pCamera ? pCamera->m_afJitter[0] : 0.0f, jy = pCamera ? pCamera->m_afJitter[1] : 0.0f;
    if (r.Value("UseTimeOfDay") != 0.0f)
    {
        const float fMinute = vell_TODForceTime.m_nValue >= 0 ? float(vell_TODForceTime.m_nValue) * 0.001f : -1.0f;
        float fAzi, fAlt;
        GetSunPosition(fAzi, fAlt, fMinute);
        // Written before the night branch replaces the angles and before jitter is added, so the
        // sky keeps the sun's own direction. The floor is 5 degrees below the horizon.
        Direction(v[5], fAzi, std::max(fAlt, -0.08726646f));
        if (fAlt < 0.0f)
        {
            // Night: the light follows the moon across the dark part of the day.
            const float N = float(std::clamp(vell_TODSunsetTime.m_nValue, 0, 1440));
            const float R = float(std::clamp(vell_TODSunriseTime.m_nValue, 0, 1440));
            const float fNow = fMinute >= 0.0f ? fMinute : GetTimeOfDay();
            // Minutes since sunset, wrapped over midnight: with sunset at 1260, 01:00 is 60 - 1260
            // + 1440 = 240.
            float w = fNow - N;
            if (w < 0.0f)
                w += 1440.0f;
            // The night's length, over which fMoon runs from the sunset minute back to the sunrise
            // minute. With sunset 1260 and sunrise 360 the night lasts 540 minutes; at 1380, w is
            // 120 and fMoon is 1260 - 900 * 120 / 540 = 1060. Sunset 1440 with sunrise 0 leaves no
            // night, hence the test before dividing.
            const float fNight = 1440.0f - (N - R);
            const float fMoon = fNight > 0.0f ? N - (N - R) * w / fNight : fNow;
            GetSunPosition(fAzi, fAlt, std::max(fMoon, 0.0f));
        }
        fAzi += s * jx;
        fAlt += s * jy;
        Direction(v[4], fAzi, fAlt);
        // A low light would stretch shadows, so the altitude is held at the minimum; the jitter is
        // added again there because the replaced fAlt carried it.
        Direction(v[6], fAzi, fAlt < m_fMinShadowAltitude ? s * jy + m_fMinShadowAltitude : fAlt);
    }
    else
    {
        auto angles = [&](float fAziValue, float fAltValue, float* pOut4) {
            // Parameters are in thousandths of a degree (45000 is 45 degrees), so the jitter is
            // turned back from radians to degrees before the clamp. The azimuth stops at 0 and 360
            // instead of wrapping.
            const float fAzi = std::clamp(fAziValue * 0.001f + s * jx / fDegree, 0.0f, 360.0f) * fDegree;
            const float fAlt = std::clamp(fAltValue * 0.001f + s * jy / fDegree, -180.0f, 180.0f) * fDegree;
            Direction(pOut4, fAzi, fAlt);
        };
        angles(r.Value("SunWidth"), r.Value("SunHeight"), v[4]);
        // v[4] has to be complete by now: without a positive shadow height, or with a negative sky
        // azimuth, the shadow and sky directions are copies of it.
        const float fShadowHeight = r.Value("SunShadowHeight");
        if (fShadowHeight > 0.0f)
            angles(r.Value("SunWidth"), fShadowHeight, v[6]);
        else
            std::memcpy(v[6], v[4], sizeof v[4]);
        if (r.Value("SkySunAzi") >= 0.0f)
            angles(r.Value("SkySunAzi"), r.Value("SkySunAlt"), v[5]);
        else
            std::memcpy(v[5], v[4], sizeof v[4]);
    }

    r.Color("IceColor", true, c);
    Set(v[39], c[0], c[1], c[2], r.Value("IceStrength") * 0.01f);

    // The clear colour.
    uint32_t uClear;
    if (vell_UseClearColor.m_nValue)
        uClear = uint32_t(vell_ClearColor.m_nValue);
    else
    {
        r.Color("FogColor", false, c);
        uClear = 0xFF000000u;
        for (int i = 0; i < 3; ++i)
        {
            // Negative values are cut before pow, which would return NaN for a negative base with
            // a fractional exponent. Red lands at bit 16, green at 8 and blue at 0.
            const float f = std::clamp(std::pow(std::max(c[i], 0.0f), v[2][i] * 2.2f), 0.0f, 1.0f);
            uClear |= uint32_t(std::lround(f * 255.0f)) << (16 - 8 * i);
        }
    }

    Set(v[12], float(m_nHdrCubemapMips), std::exp2(r.Value("GlobalExposure") * 0.01f),
        std::exp2(r.Value("ParticleExposure") * 0.01f), r.Value("ParticleFade") * 0.01f);
    Set(v[13], std::exp2(r.Value("ExtEnvExposure") * 0.01f), std::exp2(r.Value("IntEnvExposure") * 0.01f), 0.0f, 0.0f);
    // Vectors 14 to 27 (the environment light's harmonics) are the environment blend's: it writes
    // them into the block of the frame it renders.
    v[37][0] = r.Value("AOLowerLimit") / 255.0f;
    v[37][1] = fShadowRange;
    // Kept as the bits of a signed integer; the overload below reads it back for the wind sway
    // after this fill.
    m_aTimes[9] = uint32_t(int32_t(r.Value("WindIntensity")));
    UnpackColor(v[40], uint32_t(ShadingConst_ConstructionStage0Color.m_nValue));
    UnpackColor(v[41], uint32_t(ShadingConst_ConstructionStage1Color.m_nValue));
    m_aTimes[8] = uClear & 0xFFFFFF;
    return uClear;
}

void Engine::FillSceneConstants()
{
    if (!m_pFrame)
        return;
    // The parity picks one of two frame blocks and the time that belongs to it, so both must use
    // the same p.
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    float* pOut = reinterpret_cast<float*>(m_pFrame->m_aBlocks[p].aFrameConstants);
    const int32_t t = int32_t(m_aTimes[p]);
    Kesh::SceneParams* pParams =
        m_pViews && m_nView < m_pViews->GetViewCount() ? m_pViews->GetSceneParams(m_nView) : nullptr;
    if (pParams)
    {
        // Held across the whole fill, so that all values come from one state of the parameters.
        std::lock_guard<Tamb::CriticalSection> lock(pParams->GetLock());
        FillSceneConstants(pParams, m_pCamera, t, pOut);
    }
    else
        FillSceneConstants(nullptr, m_pCamera, t, pOut);
    TFrameBlock& block = m_pFrame->m_aBlocks[p];
    if (m_pCamera)
        SetFrameCameraConstants(block, *m_pCamera);
    // m_aTimes[0] and [1] hold the game time per parity, [2] and [3] the other clock the wind can
    // follow. The sway comes after the fill because it needs the wind intensity stored there.
    const int32_t nWindTime = int32_t(Kesh::Vars::vell_WindGameTime.m_nValue ? m_aTimes[p] : m_aTimes[2 + p]);
    UpdateWindSway(block, nWindTime, int32_t(m_aTimes[9]));
}

} // namespace Vell
