// Force behaviours: they change particle velocities (the simulation moves particles by them): a
// constant-direction acceleration, a well, wind gusts, a tornado, friction and two random kicks
// at birth. A behaviour's own point or direction is kept in its own space and, derived by
// SetTransform, in the other; a particle uses the copy of its own space.
#pragma once

#include "Tamb/math/mathFloat.h"
#include "Vell/particles/paBehavior.h"
#include "Vell/particles/paVecOps.h"

namespace Vell::Particles {

// The gust at a world position (world units) and a clock time (ms).
Vec3 ComputeWindGust(float x, float y, int32_t nTime);

class Gravity final : public Behavior
{
public:
    Gravity() : Behavior(bkBirth | bkEveryStep) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorGravityWind")
    void Prepare() override;
    KESH_PARTICLE_SET_TRANSFORM;
    void ApplyDynamicParams(const DynamicValues& values) override;
    KESH_PARTICLE_UPDATE;
    KESH_PARTICLE_BIRTH;

    float m_avDir[2][3] = {};
    PointParam m_Direction;
    ScaledParam m_Acceleration{0.0f, nFixedParam, 1000.0f};
    ScaledParam m_StartVel{0.0f, nFixedParam, 1000.0f};
    ScaledParam m_MaxVel{0.0f, nFixedParam, 1000.0f};
    float m_avAccel[2][3] = {};
};

class GravityWell final : public Behavior
{
public:
    GravityWell() : Behavior(bkBirth | bkEveryStep) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorGravityWell")
    KESH_PARTICLE_SET_TRANSFORM;
    KESH_PARTICLE_UPDATE;
    KESH_PARTICLE_BIRTH;

    float m_avPos[2][3] = {};
    float m_fAcceleration = 0.0f;
    float m_fStartVel = 0.0f;
    float m_fMaxVel = 0.0f;
};

class Wind final : public Behavior
{
public:
    Wind() : Behavior(bkEveryStep) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorWind")
    void Prepare() override;
    KESH_PARTICLE_SET_TRANSFORM;
    KESH_PARTICLE_UPDATE;

    float m_vWind[3] = {};
    float m_fFriction = 1.0f;
};

class Tornado final : public Behavior
{
public:
    Tornado() : Behavior(bkEveryStep) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorTornado")
    KESH_PARTICLE_SET_TRANSFORM;
    KESH_PARTICLE_UPDATE;
    void SetStepTime(float fSeconds) override;

    float m_avCentre[2][3] = {};
    float m_vAxis[3] = {0.0f, 0.0f, 1.0f};
    float m_fStartRpm = 0.0f;
    float m_fMidRpm = 0.0f;
    float m_fEndRpm = 0.0f;
    float m_fMidPoint = 0.0f;
    float m_fCentrifugal = 0.0f;
    float m_fStepSeconds = 0.0f;
    Matrix4x4 m_aStages[21] = {};
};

class Friction final : public Behavior
{
public:
    Friction() : Behavior(bkEveryStep) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorFriction")
    KESH_PARTICLE_UPDATE;

    float m_fFriction = 1.0f;
};

class RandomSpeed final : public Behavior
{
public:
    RandomSpeed() : Behavior(bkBirth) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorRandomSpeedSphere")
    KESH_PARTICLE_BIRTH;

    float m_fVelMin = 0.0f;
    float m_fVelMax = 0.0f;
};

class RandomSpeedSpray final : public Behavior
{
public:
    RandomSpeedSpray();
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorRandomSpeedSpray")
    void Prepare() override;
    KESH_PARTICLE_SET_TRANSFORM;
    void ApplyDynamicParams(const DynamicValues& values) override;
    KESH_PARTICLE_BIRTH;

    float m_vAxis[3] = {0.0f, 0.0f, 1.0f};
    Matrix4x4 m_mCone;
    Matrix4x4 m_mWorldRot;
    Matrix4x4 m_mInvWorldRot;
    float m_fSpreadAngleMin = 0.0f;
    float m_fSpreadAngle = 0.0f;
    int32_t m_nPolarMin = 0; // arc-minutes
    int32_t m_nPolarMax = 0;
    ScaledParam m_VelMin{0.0f, nFixedParam, 1000.0f};
    ScaledParam m_VelMax{0.0f, nFixedParam, 1000.0f};
};

Behavior* CreateGravity();
Behavior* CreateGravityWell();
Behavior* CreateWind();
Behavior* CreateTornado();
Behavior* CreateFriction();
Behavior* CreateRandomSpeed();
Behavior* CreateRandomSpeedSpray();

} // namespace Vell::Particles
