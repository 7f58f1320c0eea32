// Trajectory behaviours: newborn particles placed along animated shapes whose motion can also
// move the emitters, wobbles of position, size and alpha, flow down the terrain's slope, copies
// of the state of other particles, and new bins after a set age.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Vell/particles/paBehavior.h"
#include "Vell/particles/paVecOps.h"

namespace Vell::Particles {

using Vec3f = std::array<float, 3>;

// A poly-line block an owner hands to the trajectories through its dynamic values: an int32
// count n, then n triples (x, y, distance along the line), hundredths of world units. Only a
// registered block is ever read, and never past its registered size; the owner keeps it valid
// until it unregisters it. The reference goes into words 1 (low half) and 11 (high half).
uint64_t RegisterTrajectoryPolyline(const int32_t* pBlock, int32_t nWords);
void UnregisterTrajectoryPolyline(uint64_t uReference);
// A copy of the registered block (at most n x 3 + 1 words that it holds); empty when the
// reference names none.
std::vector<int32_t> CopyTrajectoryPolyline(uint64_t uReference);

enum ETrajectoryShape : int32_t
{
    tsStar = 0,
    tsPentagon = 1,
    tsSquare = 2,
    tsHexagon = 3,
    tsTriangle = 4,
    tsCircle = 5,
    tsLineZ = 6,
    tsLineX = 7,
    tsLineY = 8,
    tsPolyline = 9,
};

struct TrajectoryAnim
{
    int32_t m_nShape = 0;
    int32_t m_nLoopType = 0;
    int32_t m_nEase = -1;
    float m_fWeight = 100.0f;
    int32_t m_nDuration = 5000;
    bool m_bReverse = false;
    bool m_bKeepWithinSameAnim = false;
    bool m_bScaleDurWithRad = false;
    float m_fRadius = 0.0f;
    float m_fRadiusEnd = 0.0f;
    float m_fScale = 0.0f;
    int32_t m_nOffset = 0;
    int32_t m_nCachedEdge = -1;

    Vec3f Evaluate(int32_t t, bool bLock, const std::vector<int32_t>* pPolyline);
};

// The shapes' displacements; the polygon returns the edge it used.
int32_t TrajectoryPolygonOffset(int32_t f, float r, int32_t n, int32_t nStep, int32_t c, bool bReversed, int32_t nPinned,
                                Vec3f& out);
Vec3f TrajectoryLineOffset(int32_t f, float r, int32_t c, bool bReversed, const Vec3f& axis);
Vec3f TrajectoryPolylineOffset(int32_t f, int32_t c, bool bReversed, const std::vector<int32_t>* pPolyline);

class AnimatedTrajectory final : public Behavior
{
public:
    AnimatedTrajectory() : Behavior(bkEmitterMover | bkBirth) {}
    KESH_PARTICLE_CLASS_COMMON("AnimatedTrajectory")
    void Prepare() override { m_fWorldScale = 1.0f; }
    KESH_PARTICLE_SET_TRANSFORM;
    void AdvanceEmitters(ParRenderObj* pSim, int32_t nNow) override { MoveEmitters(pSim, nNow); }
    void ApplyDynamicParams(const DynamicValues& values) override;
    KESH_PARTICLE_BIRTH;

    Vec3f GetDisplacement(int32_t t);
    Vec3f GetFutureDisplacement(int32_t nFuture, int32_t nNow);
    Vec3f PredictDisplacement(int32_t nNow, int32_t nStep, const Vec3f& current);
    void MoveEmitters(ParRenderObj* pSim, int32_t t);

    std::vector<TrajectoryAnim> m_aAnims;
    int32_t m_nAnimsCount = 0;
    bool m_bFaceAlongAnim = true;
    bool m_bAttemptGoodFutureDisp = false;
    float m_fAddToEmitterVelo = 0.0f;
    float m_fAddToParticleVelo = 0.0f;
    float m_fOverwriteParticleVelo = 0.0f;
    bool m_bSmoothZeroAngles = true;
    int32_t m_nAngleSamples = 0;
    float m_fAverageAngleChange = 0.0f;
    float m_fLastAngle = 0.0f;
    float m_fWorldScale = 1.0f;
    bool m_bDisperseAlongMotion = true;
    bool m_bLockPredictionsOnPolyEdge = true;
    int32_t m_nLastBirthTime = -1;
    int32_t m_nBatchIndex = 0;
    std::vector<int32_t> m_aPolyline;
};

class Oscillate final : public Behavior
{
public:
    Oscillate() : Behavior(bkBirth | bkLastStep) {}
    KESH_PARTICLE_CLASS_COMMON("Oscillate")
    KESH_PARTICLE_UPDATE;
    KESH_PARTICLE_BIRTH;

    float m_afPeriod[3] = {1.0f, 1.0f, 1.0f};
    float m_afFrom[3] = {1.0f, 1.0f, 1.0f};
    float m_afTo[3] = {1.0f, 1.0f, 1.0f};
    float m_fSizePeriod = 1.0f;
    float m_fSizeScale = 0.0f;
    float m_fAlphaPeriod = 1.0f;
    float m_fAlphaScale = 0.0f;
};

class TerrainGradientVelocity final : public Behavior
{
public:
    TerrainGradientVelocity() : Behavior(bkLastStep) {}
    KESH_PARTICLE_CLASS_COMMON("TerrainGradientVelocity")
    KESH_PARTICLE_UPDATE;

    float m_fPrevSpeed = 1.0f;
    float m_fGradSpeed = 0.0f;
};

class Emanate final : public Behavior
{
public:
    Emanate() : Behavior(bkBirth) {}
    KESH_PARTICLE_CLASS_COMMON("Emanate")
    KESH_PARTICLE_BIRTH;

    uint32_t m_uTargetBins = 0;
    bool m_bCopyPos = true;
    bool m_bCopyRot = true;
    bool m_bCopySize = false;
    bool m_bCopyVel = false;
    bool m_bCopyRotVel = false;
    bool m_bCopyColor = false;
    bool m_bCopyAlpha = false;
    bool m_bCopyOrientation = false;
};

class Rename final : public Behavior
{
public:
    Rename() : Behavior(bkLastStep) {}
    KESH_PARTICLE_CLASS_COMMON("Rename")
    void ApplyDynamicParams(const DynamicValues& values) override;
    KESH_PARTICLE_UPDATE;

    IntParam m_LifeTime{0};
    uint32_t m_uRemoveBins = 0;
    uint32_t m_uAddBins = 0;
    int32_t m_nResetNewFlag = 0;
};

Behavior* CreateAnimatedTrajectory();
Behavior* CreateOscillate();
Behavior* CreateTerrainGradientVelocity();
Behavior* CreateEmanate();
Behavior* CreateRename();

} // namespace Vell::Particles
