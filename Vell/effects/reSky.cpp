/*
 * Draws the sky's scattering sums and the night sky. RenderScattering fills two narrow textures
 * that GetScatteringTexture hands out. RenderNightSky reads the scene's star and Milky Way values,
 * builds one matrix that turns the sky about the celestial pole, then draws an instanced quad per
 * star and, once its texture is loaded, the Milky Way on a sphere. The star buffer is filled once,
 * in the constructor, from a catalogue whose record layout EncodeStarRecord and DecodeStarRecord
 * share with the vertex format. The pole is cached and recomputed when one of its variables
 * changes.
 */
#include "Vell/effects/reSky.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "Kesh/session/sesSceneParams.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

// This one list feeds both the shader data class and its name table, so that indices and names
// stay in the same order. Add new parameters here.
#define KESH_NIGHT_SKY_PARAMETERS(X) X(StarsParams) X(ViewNoTransProjection) X(MilkyWay) X(MilkyWayParams)

namespace Vell {

KESH_SHADER_DATA_KIND(NightSkyShaderData, KESH_NIGHT_SKY_PARAMETERS)

const char* const* NightSkyShaderData::GetNames() const
{
    static const char* const s_aNames[] = {KESH_NIGHT_SKY_PARAMETERS(KESH_SD_NAME)};
    static_assert(sizeof(s_aNames) / sizeof(s_aNames[0]) == nParameters);
    return s_aNames;
}

ISky* g_pSky = nullptr;
// A function set here takes the place of the corresponding texture manager call in the three
// helpers below.
TSkyTextureCalls g_SkyTextureCalls;

namespace {

constexpr float fPi = 3.14159265f;
// The scene gives the pole and rotation angles in tenths of a degree: 900 becomes a quarter turn.
constexpr float fTenthDegree = fPi / 1800.0f;
// 90 degrees in arc seconds, 90 * 3600.
constexpr int32_t nPoleDeclinationLimit = 324000;
constexpr int32_t nSecondsPerDay = 86400;

// Stays zero until UpdateCelestialPole sees a changed variable.
float s_vPole[3] = {};

int32_t RegisterMilkyWay(const char* szPath)
{
    if (g_SkyTextureCalls.pfnRegister)
        return g_SkyTextureCalls.pfnRegister(szPath);
    TextureManager* m = g_pTextureManager;
    if (!m)
        return -1;
    // The texture table is changed under the manager's lock.
    std::lock_guard<std::recursive_mutex> lock(m->GetLock());
    return m->GetTable().AddTexture(szPath, 1);
}

int32_t PollMilkyWay(int32_t nId)
{
    if (g_SkyTextureCalls.pfnPollRead)
        return g_SkyTextureCalls.pfnPollRead(nId);
    return g_pTextureManager ? g_pTextureManager->PollTextureRead(nId) : trsNone;
}

int32_t MilkyWayHandle(int32_t nId, bool bOrError)
{
    if (bOrError && g_SkyTextureCalls.pfnGetHandleOrError)
        return g_SkyTextureCalls.pfnGetHandleOrError(nId);
    if (!bOrError && g_SkyTextureCalls.pfnGetHandle)
        return g_SkyTextureCalls.pfnGetHandle(nId);
    TextureManager* m = g_pTextureManager;
    if (!m)
        return -1;
    return bOrError ? m->GetTextureHandleOrError(nId) : m->GetTextureHandle(nId);
}

// Converts to a 16-bit float, keeping the sign. Infinity and NaN survive, and finite values from
// 65520 upwards become infinity, because they would round past 65504, the largest half.
uint16_t FloatToHalf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    const uint16_t uSign = uint16_t((u >> 16) & 0x8000u);
    const uint32_t uAbs = u & 0x7FFFFFFFu;
    if (uAbs >= 0x7F800000u) // infinity, NaN
        return uint16_t(uSign | 0x7C00u | (uAbs > 0x7F800000u ? 0x200u : 0u));
    if (uAbs >= 0x477FF000u) // rounds past the largest half
        return uint16_t(uSign | 0x7C00u);
    if (uAbs < 0x38800000u) // subnormal half or zero
    {
        float fa;
        std::memcpy(&fa, &uAbs, 4);
        // Subnormal halves count in steps of 2^-24, hence the factor 16777216. A value just under
        // 2^-14 may round to 1024, which is 0x400, the bit pattern of the smallest normal half, so
        // the carry is correct.
        return uint16_t(uSign | uint16_t(std::lround(fa * 16777216.0f)));
    }
    // Round to nearest even on the 13 dropped bits.
    const uint32_t uRounded = uAbs + 0xFFFu + ((uAbs >> 13) & 1u);
    return uint16_t(uSign | uint16_t((uRounded - 0x38000000u) >> 13));
}

// Clamping first keeps the result within 16 bits. The output runs from -32767 to 32767, so zero is
// exact and both signs have the same scale.
int16_t ToSnorm16(float f)
{
    return int16_t(std::lround(std::clamp(f, -1.0f, 1.0f) * 32767.0f));
}

float FromSnorm16(int16_t n)
{
    // -32768 would give slightly less than -1, so it is held at -1.
    return std::max(float(n) / 32767.0f, -1.0f);
}

// Reads byte by byte, low byte first, so neither the alignment of p nor the byte order of the
// machine matters.
int16_t LoadS16(const uint8_t* p)
{
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

uint16_t LoadU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

void Store16(uint8_t* p, uint16_t u)
{
    p[0] = uint8_t(u & 0xFF);
    p[1] = uint8_t(u >> 8);
}

Matrix4x4 Identity()
{
    return Matrix4x4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

// Loads the effect when pending and gives it its parameter table; null without a program.
NightSkyShaderData* PrepareNightSky(ShaderEffect* pEffect)
{
    if (!pEffect || !pEffect->EnsureLoaded())
        return nullptr;
    // The table is attached to the effect the first time and found there afterwards. The cast
    // below relies on nothing else having given this effect a different kind of data.
    if (!pEffect->GetShaderData())
        pEffect->SetShaderData(new NightSkyShaderData);
    return static_cast<NightSkyShaderData*>(pEffect->GetShaderData());
}

// Sets parameters by index and skips those whose handle is 0. A null pData, which means the effect
// has no program, turns each call into a no-op, so the caller needs no checks of its own.
struct NightSkySetter
{
    ShaderEffect* pEffect;
    NightSkyShaderData* pData;
    void Vector(int32_t n, const float* p) const
    {
        if (pData && pData->m_aHandles[n])
            pEffect->m_pProgram->SetVector(pData->m_aHandles[n], p);
    }
    void Matrix(int32_t n, const Matrix4x4& m) const
    {
        if (pData && pData->m_aHandles[n])
            pEffect->m_pProgram->SetMatrix(pData->m_aHandles[n], &m.m[0][0]);
    }
    void Texture(int32_t n, int32_t h) const
    {
        if (pData && pData->m_aHandles[n])
            pEffect->m_pProgram->SetTexture(pData->m_aHandles[n], h);
    }
    void Frame() const
    {
        if (pData)
            pEffect->SetFrameParameters();
    }
};

class PBSky final : public ISky
{
public:
    PBSky();
    void RenderScattering(const TSkyView& view) override;
    void RenderNightSky(const TSkyView& view) override;
    int32_t GetScatteringTexture(bool bRayleigh) override { return bRayleigh ? m_hRaySums : m_hMieSums; }

private:
    int32_t m_hMieSums = -1;
    int32_t m_hRaySums = -1;
    int32_t m_hQuadFormat = -1;
    int32_t m_hQuadBuffer = -1;
    int32_t m_hStarFormat = -1;
    int32_t m_hStarBuffer = -1;
    int32_t m_nMilkyWay = -1;
};

// RenderScattering repeats this 1 x 256 size in its viewport, so the two must change together.
int32_t CreateSumTarget(RenderDevice* d, const char* szName)
{
    TRenderTargetDesc desc;
    desc.name = StrID(szName);
    desc.width = 1;
    desc.height = 256;
    desc.arraySize = 1;
    desc.flags = rtfReadable;
    desc.mips = 1;
    desc.msaa = 0;
    desc.format = 21;
    return d->CreateRenderTarget(desc);
}

PBSky::PBSky()
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    m_hMieSums = CreateSumTarget(d, "sum_mie");
    m_hRaySums = CreateSumTarget(d, "sum_ray");

    // 16 bytes per vertex: position at 0, texture coordinate at 8. The stride passed in
    // RenderScattering has to agree.
    const VertexElement aQuadFormat[] = {{vsPosition, 0, vetFloat2, 0, 0}, {vsTexCoordA, 0, vetFloat2, 8, 0}};
    m_hQuadFormat = d->CreateVertexFormat(2, aQuadFormat);
    static const float s_aQuad[6][4] = {{-1, 1, 0, 0},  {-1, -1, 0, 1}, {1, -1, 1, 1},
                                        {-1, 1, 0, 0}, {1, -1, 1, 1},  {1, 1, 1, 0}};
    m_hQuadBuffer = d->CreateVertexBuffer(sizeof s_aQuad, 0);
    if (m_hQuadBuffer >= 0)
        d->WriteBuffer(m_hQuadBuffer, 0, sizeof s_aQuad, 2, s_aQuad);

    // Stream 0 is the quad's corner, stream 1 the 12-byte star record. The offsets must match
    // EncodeStarRecord: the two angles at 0, brightness at 4, colour index at 6, twinkle phase and
    // rate at 8.
    const VertexElement aStarFormat[] = {{vsPosition, 0, vetFloat3, 0, 0},
                                         {vsColorA, 1, vetShort2N, 0, 1},
                                         {vsColorB, 1, vetShort1N, 4, 1},
                                         {vsTexCoordA, 1, vetHalf1, 6, 1},
                                         {vsTexCoordA + 1, 1, vetHalf2, 8, 1}};
    m_hStarFormat = d->CreateVertexFormat(5, aStarFormat);
    m_hStarBuffer = d->CreateVertexBuffer(uStarCatalogueSize, 0);

    Tamb::BlockPtr file;
    const Tamb::ErrorText eOpen = FS::Open(file, szStarCataloguePath, FS::OpenFlagsRead);
    if (m_hStarBuffer >= 0)
    {
        void* pStars = nullptr;
        d->MapBuffer(m_hStarBuffer, 0, uStarCatalogueSize, 2, pStars);
        if (pStars)
        {
            // Reads straight into the mapped buffer. A file that did not open is passed as null,
            // and the buffer is then filled with zeros, not left undefined.
            const bool bRead = ReadStarCatalogue(eOpen ? nullptr : file.Get(), pStars);
            d->UnmapBuffer(m_hStarBuffer);
            if (!bRead && Debug::g_bVerbose)
                KESH_LOG(g_LogRender, "%s: %s; no stars are drawn", szStarCataloguePath,
                         eOpen ? eOpen : "not a catalogue of 9110 records (109320 bytes)");
        }
        else if (Debug::g_bVerbose)
            KESH_LOG(g_LogRender, "The star buffer could not be mapped; no stars are drawn");
    }
    m_nMilkyWay = RegisterMilkyWay(szMilkyWayPath);
}

void PBSky::RenderScattering(const TSkyView&)
{
    RenderDevice* d = g_pRenderDevice;
    IShaderCache* pCache = d ? d->GetShaderCache() : nullptr;
    if (!d)
        return;
    ShaderEffect* p = pCache ? pCache->GetEffectByName(StrID("Sky.fx")) : nullptr;
    d->SetDepthBias(0.0f, 0.0f);
    const bool bLoaded = p && p->EnsureLoaded();
    if (bLoaded)
        p->SetFrameParameters();
    ShaderEffect::ApplyRenderState(bLoaded ? p : nullptr);

    // The sums are drawn aside: what the view had bound comes back afterwards.
    const int32_t hColor = d->GetRenderTarget(0);
    const int32_t hDepth = d->GetRenderTarget(-1);
    Tamb::Box viewport;
    d->GetViewport(viewport);
    d->SetRenderTarget(0, m_hMieSums, -1, 0);
    d->SetRenderTarget(1, m_hRaySums, -1, 0);
    d->SetRenderTarget(-1, -1, -1, 0);
    d->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1, 256)));
    d->SetVertexFormat(m_hQuadFormat);
    d->SetVertexBuffers(0, m_hQuadBuffer, 0, 16);
    d->Draw(primTriangleList, 6, 0);
    // Both sums are unbound before the view's targets return, so that later passes can read them
    // as textures.
    d->SetRenderTarget(0, -1, -1, 0);
    d->SetRenderTarget(1, -1, -1, 0);
    d->SetRenderTarget(0, hColor, -1, 0);
    d->SetRenderTarget(-1, hDepth, -1, 0);
    d->SetViewport(viewport);
}

void PBSky::RenderNightSky(const TSkyView& view)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d || !view.pParams)
        return;
    const int32_t t = view.nGameTime;
    float aValue[7];
    {
        // The seven values are read under one lock. Their order is fixed by the indices used
        // below: 0 and 1 are the intensities, 2 and 6 the tints, 3 to 5 the pole's azimuth,
        // altitude and rotation.
        Kesh::SceneParams& r = *view.pParams;
        std::lock_guard<Tamb::CriticalSection> lock(r.GetLock());
        const char* aNames[7] = {"StarsIntensity", "MilkyWayIntensity", "StarsBlueTint", "StarsPoleAzi",
                                 "StarsPoleAlt",   "StarsRotation",     "MilkyWayBlueTint"};
        for (int i = 0; i < 7; ++i)
            aValue[i] = float(r.GetParam(aNames[i], 0, t));
    }
    const float s = aValue[0] * 0.01f;
    const float m = aValue[1] * 0.0001f;
    // Both limits correspond to a scene value of 0.5, so whole-number intensities leave here only
    // when both are below 1. No device state has been touched yet, and a pending pole change stays
    // pending.
    if (s < 0.005f && m < 0.00005f)
        return;

    d->SetDepthBias(0.0f, 0.0f);
    d->SetRenderTarget(0, view.hColorTarget, -1, 0);
    d->SetRenderTarget(-1, view.hDepthTarget, -1, 0);
    d->SetVertexBuffers(1, m_hStarBuffer, 0, uStarRecordSize);

    int32_t w = 0, h = 0;
    d->GetRenderTargetSize(view.hColorTarget, w, h);
    const float tx = std::tan(view.fFovX / 2), ty = std::tan(view.fFovY / 2);
    float aStars[4];
    ComputeStarsParams(w, h, tx, ty, s, aValue[2], aStars);
    Matrix4x4 M;
    // The stars and the Milky Way share this matrix, so they turn together.
    ComputeNightSkyMatrix(UpdateCelestialPole(), aValue[3], aValue[4], aValue[5], view.mView, view.mProjection, M);

    IShaderCache* pCache = d->GetShaderCache();
    auto variant = [&](const char* szDefines) {
        return pCache ? pCache->GetEffectWithDefines(StrID("NightSky.fx"), StrID(szDefines)) : nullptr;
    };
    {
        ShaderEffect* p = variant(Kesh::Vars::vell_RenderPlanetView.m_nValue ? "|STARS|BLINKING" : "|STARS");
        // PrepareNightSky must come before any setter, since it loads the program that they write
        // to.
        const NightSkySetter set{p, PrepareNightSky(p)};
        set.Frame();
        set.Vector(NightSkyShaderData::StarsParams, aStars);
        set.Matrix(NightSkyShaderData::ViewNoTransProjection, M);
        ShaderEffect::ApplyRenderState(set.pData ? p : nullptr);
        DrawUnitMesh(umQuad, nStarCount, m_hStarFormat);
    }

    const int32_t nState = PollMilkyWay(m_nMilkyWay);
    if (nState == trsNone)
    {
        // The returned handle is ignored: the call is made for its effect on the texture manager.
        // The stars are already drawn, and the Milky Way joins in a later frame, when the poll
        // reports it done.
        MilkyWayHandle(m_nMilkyWay, false);
        return;
    }
    if (nState != trsDone)
        return;
    const float aMilkyWay[4] = {m, aValue[6] * 0.01f, 0.0f, 0.0f};
    ShaderEffect* p = variant("|MILKY_WAY");
    const NightSkySetter set{p, PrepareNightSky(p)};
    set.Frame();
    set.Texture(NightSkyShaderData::MilkyWay, MilkyWayHandle(m_nMilkyWay, true));
    set.Vector(NightSkyShaderData::MilkyWayParams, aMilkyWay);
    set.Matrix(NightSkyShaderData::ViewNoTransProjection, M);
    ShaderEffect::ApplyRenderState(set.pData ? p : nullptr);
    DrawUnitMesh(umSphere, 1);
}

} // namespace

ISky* CreateSky()
{
    return new (std::nothrow) PBSky;
}

void DestroySky(ISky* pSky)
{
    // The global is cleared before the delete, so that it does not point to a destroyed sky. Other
    // skies leave it alone.
    if (g_pSky == pSky)
        g_pSky = nullptr;
    delete pSky;
}

// Accepts a file of exactly the catalogue's size. On a wrong size or a failed read the whole
// destination is zeroed, so a partial read leaves no stray stars behind. With a null destination
// it just returns false.
bool ReadStarCatalogue(Tamb::IBlock* pFile, void* pDest)
{
    if (!pDest)
        return false;
    if (pFile && pFile->GetSize() == uStarCatalogueSize && !pFile->Read(0, pDest, uStarCatalogueSize))
        return true;
    std::memset(pDest, 0, uStarCatalogueSize);
    return false;
}

// Writes 12 bytes, low byte first. Right ascension 0 to 2 pi is mapped to -1 to 1, so pi is stored
// as 0 and 2 pi as 32767. Angles outside the range are clamped, not wrapped.
void EncodeStarRecord(const TStar& star, uint8_t* pOut)
{
    Store16(pOut, uint16_t(ToSnorm16(star.fRightAscension / fPi - 1.0f)));
    Store16(pOut + 2, uint16_t(ToSnorm16(star.fDeclination / (fPi / 2))));
    Store16(pOut + 4, uint16_t(ToSnorm16(star.fBrightness)));
    Store16(pOut + 6, FloatToHalf(star.fColorIndex));
    Store16(pOut + 8, FloatToHalf(star.fTwinklePhase));
    Store16(pOut + 10, FloatToHalf(star.fTwinkleRate));
}

TStar DecodeStarRecord(const uint8_t* p)
{
    TStar s;
    s.fRightAscension = (FromSnorm16(LoadS16(p)) + 1.0f) * fPi;
    s.fDeclination = FromSnorm16(LoadS16(p + 2)) * (fPi / 2);
    s.fBrightness = FromSnorm16(LoadS16(p + 4));
    s.fColorIndex = HalfToFloat(LoadU16(p + 6));
    s.fTwinklePhase = HalfToFloat(LoadU16(p + 8));
    s.fTwinkleRate = HalfToFloat(LoadU16(p + 10));
    return s;
}

// Takes declination in arc seconds and right ascension in seconds of a day, and returns a unit
// vector. Both at 0 give (0, 0, -1), 21600 seconds (a quarter turn) at declination 0 give (1, 0,
// 0), and declination 324000 gives (0, 1, 0), apart from rounding.
void ComputeCelestialPole(int32_t nDeclination, int32_t nRightAscension, float* pOut)
{
    const float d = float(std::clamp(nDeclination, -nPoleDeclinationLimit, nPoleDeclinationLimit)) / 3600.0f *
                    (fPi / 180.0f);
    const float a = float(std::clamp(nRightAscension, 0, nSecondsPerDay)) / float(nSecondsPerDay) * (2 * fPi);
    const float v[3] = {std::sin(a) * std::cos(d), std::sin(d), -std::cos(a) * std::cos(d)};
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i)
        pOut[i] = l > 0.0f ? v[i] / l : 0.0f;
}

const float* UpdateCelestialPole()
{
    using namespace Kesh::Vars;
    bool bRecompute = false;
    if (vell_SkyCelestialPoleDeclination.m_bChanged)
    {
        vell_SkyCelestialPoleDeclination.m_bChanged = 0;
        bRecompute = true;
    }
    else if (vell_SkyCelestialPoleRightAscension.m_bChanged)
    {
        vell_SkyCelestialPoleRightAscension.m_bChanged = 0;
        bRecompute = true;
    }
    if (bRecompute)
        ComputeCelestialPole(vell_SkyCelestialPoleDeclination.m_nValue, vell_SkyCelestialPoleRightAscension.m_nValue,
                             s_vPole);
    return s_vPole;
}

void ResetCelestialPole()
{
    s_vPole[0] = s_vPole[1] = s_vPole[2] = 0.0f;
}

// tx and ty are the tangents of half the view angles. Width, height and tx must not be 0, as they
// are divisors.
void ComputeStarsParams(int32_t nWidth, int32_t nHeight, float tx, float ty, float s, float fBlueTint, float* pOut)
{
    const float w = float(nWidth), h = float(nHeight);
    // The factor is 1 / 1920, so k is 1 at a width of 1920 and 2 at 3840, where k * k makes
    // pOut[2] four times as large.
    const float k = w * 0.00052083336f;
    pOut[0] = tx / w * 2.8f;
    pOut[1] = ty / h * 2.8f;
    pOut[2] = s / (tx * tx) / 256.0f * k * k;
    pOut[3] = std::max(fBlueTint, 1.0f);
}

// Vectors are rows, so the leftmost matrix acts first: turn by azimuth, tilt by altitude, spin
// about the pole, then view and projection.
void ComputeNightSkyMatrix(const float* pPole, float fPoleAzimuth, float fPoleAltitude, float fRotation,
                           const Matrix4x4& mView, const Matrix4x4& mProjection, Matrix4x4& out)
{
    const float a = fPoleAzimuth * fTenthDegree;
    Matrix4x4 Ra = Identity();
    Ra.m[0][0] = std::cos(a);
    Ra.m[0][1] = std::sin(a);
    Ra.m[1][0] = -std::sin(a);
    Ra.m[1][1] = std::cos(a);

    // The pole as a direction, then as a point (it keeps the translation row of Rp, which is 0).
    float q[3], q2[3];
    for (int j = 0; j < 3; ++j)
        q[j] = pPole[0] * Ra.m[0][j] + pPole[1] * Ra.m[1][j] + pPole[2] * Ra.m[2][j];
    Matrix4x4 Rp;
    // The tilt axis lies in the xy plane at right angles to the turned pole's xy part. For q = (0,
    // 1, 0) it is (1, 0, 0).
    MatrixRotationAxis(&Rp, Vec3{q[1], -q[0], 0.0f}, fPoleAltitude * fTenthDegree);
    for (int j = 0; j < 3; ++j)
        q2[j] = q[0] * Rp.m[0][j] + q[1] * Rp.m[1][j] + q[2] * Rp.m[2][j] + Rp.m[3][j];
    Matrix4x4 Rs;
    // The spin needs the pole's final direction q2, so it has to follow the tilt. Turning about q2
    // leaves the pole itself in place.
    MatrixRotationAxis(&Rs, Vec3{q2[0], q2[1], q2[2]}, fRotation * fTenthDegree);

    Matrix4x4 V0 = mView;
    // Without the translation the sky stays centred on the camera however far it moves. The
    // caller's view matrix is left unchanged.
    V0.m[3][0] = V0.m[3][1] = V0.m[3][2] = 0.0f;
    Matrix4x4 A, B, C;
    MatrixMultiply(&A, Ra, Rp);
    MatrixMultiply(&B, A, Rs);
    MatrixMultiply(&C, B, V0);
    MatrixMultiply(&out, C, mProjection);
}

} // namespace Vell
