// The plain emitter ("ParticleEmitter"): how many particles are born each step (a rate, a count
// per unit of its own movement, a cap on live particles, a camera-distance fade and a detail
// threshold), what a newborn particle starts with, and the render settings its particles are
// drawn with.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Vell/particles/paBehavior.h"

namespace Vell::Particles {

// Render flags of the settings.
enum : uint32_t
{
    erfWorldSpace = 0x01,
    erfConstFacing = 0x02,
    erfDepthWrite = 0x08,
    erfFilteringNearest = 0x10,
    erfSort = 0x20,
    erfNormalToDistortion = 0x800,
    erfDecal = 0x1000,
};

enum EParticleShader : int32_t
{
    epsSolid = 0,
    epsBlend = 1,
    epsAdd = 2,
    epsAddLight = 3,
    epsBlendAdd = 6,
    epsOverlay = 7,
    epsDistortion = 8,
    epsBlendExposed = 9,
};

enum EGeometryBuilding : int32_t
{
    egbParticle = 0,
    egbRibbon = 1,
    egbDecal = 2,
};

enum EDistortionMode : int32_t
{
    edmFixed = 0,
    edmRamp = 1,
    edmPingPong = 2,
};

struct EmitterSettings
{
    int32_t m_nShader = epsBlend;
    int32_t m_nGeometryBuilding = egbParticle;
    float m_fLightSoftness = 0.0f;
    float m_fSelfIllum = 0.0f;
    StrID m_Texture;
    StrID m_NormalMap;
    int32_t m_anFrames[2] = {-1, -1};
    int32_t m_nAlphaTest = 10;
    float m_vConstFacing[3] = {};
    int32_t m_nDrawingOrder = 0;  // 0..10
    int32_t m_nSoftness = 0;
    int32_t m_nViewDependentOpacity = 0;
    float m_fDistortionScale = 0.0f; // current, animated by the emitter
    float m_fDecalDepth = 0.0f;
    uint32_t m_uRenderFlags = erfSort;
    float m_fMatRoughness = 1.0f;
    float m_fMatMetallic = 0.0f;
    float m_fMatIce = 1.0f;
    float m_fDepthOffset = 0.0f;
    std::vector<uint16_t> m_aOutlineStarts; // per outline: its first float in the points
    std::vector<float> m_aOutlinePoints;    // (u, v) pairs in texture fractions
};

// Guards the reservations in the frame's particle arrays and an emitter's reading of its
// texture, frame and outline keys.
std::mutex& GetParticleGeometryLock();

class PlainEmitter : public Behavior
{
public:
    PlainEmitter();

    Behavior* Clone() const override { return CloneAs(*this); }
    void CopyFrom(const Behavior& other) override;
    void ReadParams(lua_State* L, int nDefinitionTable, int nTable) override;
    void Prepare() override;
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    const char* GetTypeName() const override { return "ParticleEmitter"; }
    int32_t GetBirthCount(int32_t nNow) override;
    void InitParticle(Particle& p, int32_t nNow, float fIndex) override;
    void OnParticleDied() override { --m_nLiveCount; }
    void SetTransform(ParRenderObj* pSim, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4& mView,
                      int32_t nStepsDue) override;
    void ApplyDynamicParams(const DynamicValues& values) override;
    EmitterSettings* GetEmitterSettings() override { return &m_Settings; }
    void SetEmitterSettings(const EmitterSettings& settings) override { m_Settings = settings; }
    void GetPosition(float* pOut) const override;
    void GetLastPosition(float* pOut) const override;
    bool HasMask() const override { return m_bEnabled.m_bValue && m_uBins != 0; }
    bool IsActiveAt(int32_t nNow) override;
    void SetSimulationRate(int32_t nStepsPerSecond) override { m_nSimRate = nStepsPerSecond; }

    // For the emitter movers.
    void AddMovement(const float* v);
    void SetMovement(const float* v);
    void SetSpreadAlongMovement(bool b) { m_bSpreadAlongMovement = b; }

    // The effective rate from the count modifier and the fade.
    void UpdateRate();

    BoolParam m_bEnabled{true};
    int32_t m_nLiveCount = 0;
    IntParam m_nMaxLiveCount{0};
    ScaledParam m_fPartsPerSec{0.0f, nFixedParam, 100.0f};
    ScaledParam m_fPartsPerMeter{0.0f, nFixedParam, 100.0f};
    IntParam m_nLifetimeMin{0};
    IntParam m_nLifetimeMax{0};
    float m_fRate = 0.0f;
    int32_t m_nCountModifier = -1;
    int32_t m_nDetailLevel = 100;
    int16_t m_nFadeFrom = 0;
    int16_t m_nFadeTo = 0;
    float m_fFade = 0.0f;
    float m_fVelocityMin = 0.0f;
    float m_fVelocityMax = 0.0f;
    int32_t m_nPerSecond = 0;
    float m_fPerSecondFrac = 0.0f;
    float m_fSecondCarry = 0.0f;
    float m_fMetreCarry = 0.0f;
    PointParam m_vPosition;
    float m_fSizeMin = 0.0f;
    float m_fSizeMax = 0.0f;
    ScaledParam m_SizeMin{0.0f, nFixedParam, 1000.0f};
    ScaledParam m_SizeMax{0.0f, nFixedParam, 1000.0f};
    int32_t m_nAlphaFrom = 0;
    int32_t m_nAlphaTo = 0;
    float m_fAngleFrom = 0.0f;
    float m_fAngleTo = 0.0f;
    float m_vWorldPos[3] = {};
    float m_vLastPos[3] = {};
    float m_vMovement[3] = {};
    int32_t m_nSimRate = 0;
    float m_fBatchWeight = 1.0f;
    int64_t m_nBornCount = 0;
    float m_fDistortionScale = 0.0f;
    float m_fDistortionScaleMax = 0.0f;
    int32_t m_nDistortionStart = 0;
    int32_t m_nDistortionEnd = 0;
    bool m_bSpreadAlongMovement = true;
    int32_t m_nDistortionMode = edmFixed;
    EmitterSettings m_Settings;

private:
    void ClampSizes();
    void ReadOutlines(lua_State* L, int nTable);
};

// The factory the class registry keeps under "ParticleEmitter".
Behavior* CreatePlainEmitter();

} // namespace Vell::Particles
