/*
 * Steers particles by changing their velocity, at birth, on updates or both; positions are only
 * read. A particle may live in local or world space, so Gravity, GravityWell and Tornado keep
 * their main vector in both, and SetTransform derives the second copy from the one in the
 * behaviour's own space. Values worked out from parameters are refreshed in Prepare, which
 * therefore has to follow reading or loading. The order of behaviours matters: Tornado and the
 * birth step of GravityWell replace the velocity, while the others add to it or scale it.
 */
#include "Vell/particles/paForces.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Kesh/session/sesGameSession.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathFixed.h"
#include "Vell/particles/paRenderObj.h"
#include "lua/lua.h"

namespace Vell::Particles {

namespace {

// Expands to a complete statement, which is why its uses carry no semicolon.
#define PERSIST(call)                                                                                                  \
    if (Tamb::ErrorText err = (call))                                                                                  \
        return err;

// The result is an index into the [2][3] arrays below: 0 is local space, 1 is world space, and 1 -
// o is the other one.
int OwnSpace(const Behavior& b) { return (b.m_uKindFlags & bkWorldSpace) ? 1 : 0; }
int SpaceOf(const Particle& p) { return IsWorldParticle(p) ? 1 : 0; }

// A point key or the dynamic parameter it names.
void ReadPointParam(PointParam& p, lua_State* L, int nDef, int nTable, const char* szKey)
{
    if (const int32_t n = ReadDynamicParamRef(L, nDef, nTable, szKey); n != nFixedParam)
        p.m_nIndex = n;
    else
        ReadPercentPoint(p.m_v, L, nTable, szKey);
}

// The other space's copy of a point (with the translation).
void DerivePoint(float (&a)[2][3], int nOwn, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld)
{
    // A world point (nOwn 1) goes through the inverse matrix into slot 0, a local one through the
    // world matrix into slot 1. The own slot is never written, so repeated calls do not build up
    // error.
    XformPoint(nOwn ? mInvWorld : mWorld, a[nOwn], a[1 - nOwn]);
}

// The positive sine sums of the gust, their weights normalised when the program starts.
constexpr float s_afF3[3] = {1.0f, 4.0f, 7.0f};
// These weights add up to 1, as do those in s_afW2, so S3 and S2 stay between 0 and 1 and a gust
// component within -0.1 to 0.1.
constexpr float s_afW3[3] = {5.0f / 11.0f, 4.0f / 11.0f, 2.0f / 11.0f};
constexpr float s_afF2[2] = {3.0f, 4.0f};
constexpr float s_afW2[2] = {5.0f / 13.0f, 8.0f / 13.0f};

// Uses floor and not truncation, so negative input wraps upward: -0.25 gives 0.75.
float Frac(double v) { return float(v - std::floor(v)); }
float S3(float p)
{
    // Each sine is cut at zero before it is added, so the sum is never negative. The sign of a
    // gust comes from subtracting S2 from S3.
    float s = 0.0f;
    for (int i = 0; i < 3; ++i)
        s += std::max(0.0f, std::sin(p * s_afF3[i]) * s_afW3[i]);
    return s;
}
float S2(float p)
{
    float s = 0.0f;
    for (int i = 0; i < 2; ++i)
        s += std::max(0.0f, std::sin(p * s_afF2[i]) * s_afW2[i]);
    return s;
}

int32_t AnimClock()
{
    // The pointer is loaded once, so the null test and the read use the same session. Without a
    // session the time is 0 and the gust depends on position alone.
    Kesh::GameSession* s = std::atomic_ref<Kesh::GameSession*>(Kesh::g_pGameSession).load(std::memory_order_acquire);
    return s ? std::atomic_ref<int32_t>(s->m_nAnimTime).load(std::memory_order_relaxed) : 0;
}

} // namespace

// Each axis subtracts one wave from another that runs the opposite way, since one phase grows with
// the coordinate and the other shrinks. The phases repeat every 20000 units of nTime and every
// 409.6 units of distance.
Vec3 ComputeWindGust(float x, float y, int32_t nTime)
{
    const double a = double(x) / 1024.0, b = double(y) / 1024.0, d = double(nTime) * 0.001;
    // At x = 0 and time 0, hx is 0 and lx is Frac(2.5) = 0.5. S3(0) is 0 and S2(0.5) about 0.94,
    // so the x component comes out near -0.094.
    const float hx = Frac((a * 50.0 + d) * 0.05), lx = Frac(((1.0 - a) * 50.0 + d) * 0.05);
    const float hy = Frac((b * 50.0 + d) * 0.05), ly = Frac(((1.0 - b) * 50.0 + d) * 0.05);
    return Vec3{0.1f * (S3(hx) - S2(lx)), 0.1f * (S3(hy) - S2(ly)), 0.0f};
}

// ---- Gravity ----

void Gravity::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const Gravity*>(&other))
    {
        // The derived vectors travel with the parameters, so the copy matches its source without a
        // Prepare of its own.
        std::memcpy(m_avDir, o->m_avDir, sizeof m_avDir);
        m_Direction = o->m_Direction;
        m_Acceleration = o->m_Acceleration;
        m_StartVel = o->m_StartVel;
        m_MaxVel = o->m_MaxVel;
        std::memcpy(m_avAccel, o->m_avAccel, sizeof m_avAccel);
    }
}

void Gravity::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadPointParam(m_Direction, L, nDef, nTable, "direction");
    ReadScaledParam(m_StartVel, L, nDef, nTable, "start_vel");
    ReadScaledParam(m_Acceleration, L, nDef, nTable, "acceleration");
    ReadScaledParam(m_MaxVel, L, nDef, nTable, "max_vel");
}

// One method serves reading and writing, so the order of the calls is the stored layout and cannot
// be changed on one side alone.
Tamb::ErrorText Gravity::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(PersistPointParam(s, m_Direction))
    PERSIST(PersistScaledParam(s, m_StartVel))
    PERSIST(PersistScaledParam(s, m_Acceleration))
    return PersistScaledParam(s, m_MaxVel);
}

// Works on a copy of the direction, so m_Direction keeps the value as it was read and this can run
// any number of times.
void Gravity::Prepare()
{
    const int o = OwnSpace(*this);
    std::memcpy(m_avDir[o], m_Direction.m_v, sizeof m_avDir[o]);
    Normalize3(m_avDir[o]);
    // Until the first transform the other space is taken as the same.
    std::memcpy(m_avDir[1 - o], m_avDir[o], sizeof m_avDir[o]);
    for (int s = 0; s < 2; ++s)
        for (int c = 0; c < 3; ++c)
            m_avAccel[s][c] = m_Acceleration.m_fValue * m_avDir[s][c];
}

void Gravity::SetTransform(ParRenderObj*, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4&, int32_t)
{
    const int o = OwnSpace(*this);
    // Normalised again afterwards because the matrix may scale; otherwise the pull would differ in
    // strength between local and world particles.
    XformDir(o ? mInvWorld : mWorld, m_avDir[o], m_avDir[1 - o]);
    Normalize3(m_avDir[1 - o]);
    for (int c = 0; c < 3; ++c)
        m_avAccel[1 - o][c] = m_Acceleration.m_fValue * m_avDir[1 - o][c];
}

void Gravity::ApplyDynamicParams(const DynamicValues& v)
{
    Behavior::ApplyDynamicParams(v);
    m_Direction.Apply(v);
    m_Acceleration.Apply(v);
    m_StartVel.Apply(v);
    m_MaxVel.Apply(v);
    // Direction and acceleration may both have changed. Prepare also puts the other space back to
    // the untransformed direction, so a SetTransform has to follow before particles of that space
    // are updated.
    Prepare();
}

void Gravity::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim)
{
    const float fStep = SimStepSeconds(pSim);
    const float a = m_Acceleration.m_fValue;
    // A negative acceleration pulls against the direction, so speed is measured that way and the
    // limit taken as positive. With acceleration -10 and limit -3, a particle moving at 2 against
    // the direction gives c = 2 and is still accelerated.
    const float m = a >= 0.0f ? m_MaxVel.m_fValue : std::fabs(m_MaxVel.m_fValue);
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        const int s = SpaceOf(p);
        float c = Dot3(m_avDir[s], p.m_vVel);
        if (a < 0.0f)
            c = -c;
        // Only speed along the pull counts, and it is tested before the step is added. With limit
        // 5, acceleration 10 and a step of 0.1, a particle at 4.9 goes to 5.9 and then gets no
        // more. A NaN speed is skipped as well.
        if (!(c < m))
            continue;
        // Kept from before the change, so that the product below is negative exactly when the
        // vertical speed changes sign.
        const float z = p.m_vVel[2];
        for (int k = 0; k < 3; ++k)
            p.m_vVel[k] += fStep * m_avAccel[s][k];
        // A turn of the vertical direction makes the collision behaviour fetch its planes again.
        if (z * p.m_vVel[2] < 0.0f)
            p.m_fCollHeight = fCollHeightStale;
    }
}

void Gravity::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    const float v = m_StartVel.m_fValue;
    if (v == 0.0f)
        return;
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        // Added to the velocity the particle already has, so it combines with what an emitter or
        // another behaviour gave it.
        for (int k = 0; k < 3; ++k)
            p.m_vVel[k] += v * m_avDir[SpaceOf(p)][k];
    }
}

// ---- GravityWell ----

namespace {
void TowardWell(const float* pos, const float* well, float* n)
{
    // Points from the particle to the well, so a positive acceleration attracts and a negative one
    // repels.
    for (int k = 0; k < 3; ++k)
        n[k] = well[k] - pos[k];
    Normalize3(n);
}
} // namespace

void GravityWell::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const GravityWell*>(&other))
    {
        std::memcpy(m_avPos, o->m_avPos, sizeof m_avPos);
        m_fAcceleration = o->m_fAcceleration;
        m_fStartVel = o->m_fStartVel;
        m_fMaxVel = o->m_fMaxVel;
    }
}

void GravityWell::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    const int o = OwnSpace(*this);
    // Both slots start out equal, so the other space holds a usable point before the first
    // SetTransform.
    if (ReadPercentPoint(m_avPos[o], L, nTable, "position"))
        std::memcpy(m_avPos[1 - o], m_avPos[o], sizeof m_avPos[o]);
    ReadScaledInt(m_fStartVel, 1000.0f, L, nTable, "start_vel");
    ReadScaledInt(m_fAcceleration, 1000.0f, L, nTable, "acceleration");
    ReadScaledInt(m_fMaxVel, 1000.0f, L, nTable, "max_vel");
}

Tamb::ErrorText GravityWell::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    const int o = OwnSpace(*this);
    // Only the slot of the own space is stored. The base part must come first, because on loading
    // it may set the kind flags that choose the slot.
    PERSIST(PersistFloat3(s, m_avPos[o]))
    if (!s->IsWriting())
        std::memcpy(m_avPos[1 - o], m_avPos[o], sizeof m_avPos[o]);
    PERSIST(s->PersistFloat(&m_fStartVel))
    PERSIST(s->PersistFloat(&m_fAcceleration))
    return s->PersistFloat(&m_fMaxVel);
}

void GravityWell::SetTransform(ParRenderObj*, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4&,
                               int32_t)
{
    DerivePoint(m_avPos, OwnSpace(*this), mWorld, mInvWorld);
}

void GravityWell::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim)
{
    const float f = m_fAcceleration * SimStepSeconds(pSim);
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        float n[3];
        TowardWell(p.m_vPos, m_avPos[SpaceOf(p)], n);
        // The limit applies to the speed toward the well; sideways speed is neither limited nor
        // counted, so particles can circle.
        if (Dot3(n, p.m_vVel) < m_fMaxVel)
            for (int k = 0; k < 3; ++k)
                p.m_vVel[k] += n[k] * f;
    }
}

void GravityWell::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    // A start velocity of zero must leave here, since the loop below would otherwise wipe the
    // velocity already set.
    if (m_fStartVel == 0.0f)
        return;
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        float n[3];
        TowardWell(p.m_vPos, m_avPos[SpaceOf(p)], n);
        // Overwrites the velocity, unlike the birth step of Gravity, which adds to it.
        for (int k = 0; k < 3; ++k)
            p.m_vVel[k] = n[k] * m_fStartVel;
    }
}

// ---- Wind ----

void Wind::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const Wind*>(&other))
    {
        std::memcpy(m_vWind, o->m_vWind, sizeof m_vWind);
        m_fFriction = o->m_fFriction;
    }
}

void Wind::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    // The factor scales the gust: 0 ignores the wind, 1 takes it in full.
    if (ReadScaledInt(m_fFriction, 1000.0f, L, nTable, "friction"))
        m_fFriction = std::clamp(m_fFriction, 0.0f, 1.0f);
}

Tamb::ErrorText Wind::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    return s->PersistFloat(&m_fFriction);
}

void Wind::Prepare()
{
    // There is no wind until SetTransform has sampled a gust.
    m_vWind[0] = m_vWind[1] = m_vWind[2] = 0.0f;
}

void Wind::SetTransform(ParRenderObj*, const Matrix4x4& mWorld, const Matrix4x4&, const Matrix4x4&, int32_t)
{
    // Sampled once at the owner's position, so all particles of this behaviour share one gust
    // however far they have drifted.
    const Vec3 g = ComputeWindGust(mWorld.m[3][0], mWorld.m[3][1], AnimClock());
    m_vWind[0] = m_fFriction * g.x;
    m_vWind[1] = m_fFriction * g.y;
    m_vWind[2] = m_fFriction * g.z;
}

void Wind::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        // The gust is in world axes, so local particles are left out and not converted.
        if (!p.m_uBins || !IsWorldParticle(p) || !Selects(p))
            continue;
        // Added in full at each update, with no factor for the step length.
        for (int k = 0; k < 3; ++k)
            p.m_vVel[k] += m_vWind[k];
    }
}

// ---- Tornado ----

void Tornado::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const Tornado*>(&other))
    {
        std::memcpy(m_avCentre, o->m_avCentre, sizeof m_avCentre);
        std::memcpy(m_vAxis, o->m_vAxis, sizeof m_vAxis);
        m_fStartRpm = o->m_fStartRpm;
        m_fMidRpm = o->m_fMidRpm;
        m_fEndRpm = o->m_fEndRpm;
        m_fMidPoint = o->m_fMidPoint;
        m_fCentrifugal = o->m_fCentrifugal;
        // The stage matrices are valid for this step time only, so the two are copied together.
        m_fStepSeconds = o->m_fStepSeconds;
        std::memcpy(m_aStages, o->m_aStages, sizeof m_aStages);
    }
}

void Tornado::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    const int o = OwnSpace(*this);
    if (ReadPercentPoint(m_avCentre[o], L, nTable, "position"))
        std::memcpy(m_avCentre[1 - o], m_avCentre[o], sizeof m_avCentre[o]);
    ReadPercentPoint(m_vAxis, L, nTable, "direction");
    ReadScaledInt(m_fStartRpm, 100.0f, L, nTable, "start_rpm");
    ReadScaledInt(m_fMidRpm, 100.0f, L, nTable, "mid_rpm");
    ReadScaledInt(m_fEndRpm, 100.0f, L, nTable, "end_rpm");
    ReadScaledInt(m_fMidPoint, 1000.0f, L, nTable, "mid_point");
    ReadScaledInt(m_fCentrifugal, 1000.0f, L, nTable, "centrifugal");
    // SetStepTime divides by the mid point and by 1 minus it, and relies on this range.
    m_fMidPoint = std::clamp(m_fMidPoint, 0.0f, 1.0f);
    Normalize3(m_vAxis);
}

Tamb::ErrorText Tornado::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    const int o = OwnSpace(*this);
    PERSIST(PersistFloat3(s, m_avCentre[o]))
    if (!s->IsWriting())
        std::memcpy(m_avCentre[1 - o], m_avCentre[o], sizeof m_avCentre[o]);
    PERSIST(PersistFloat3(s, m_vAxis))
    PERSIST(s->PersistFloat(&m_fStartRpm))
    PERSIST(s->PersistFloat(&m_fMidRpm))
    PERSIST(s->PersistFloat(&m_fEndRpm))
    PERSIST(s->PersistFloat(&m_fMidPoint))
    return s->PersistFloat(&m_fCentrifugal);
}

void Tornado::SetTransform(ParRenderObj*, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4&, int32_t)
{
    DerivePoint(m_avCentre, OwnSpace(*this), mWorld, mInvWorld);
}

// Tabulates the motion of one step for 21 ages, from birth (n = 0) to the end of life (n = 20).
// The table depends on the axis, the speeds, the mid point and the centrifugal value, so those
// must be in place before the first update builds it.
void Tornado::SetStepTime(float fSeconds)
{
    m_fStepSeconds = fSeconds;
    const Vec3 axis{m_vAxis[0], m_vAxis[1], m_vAxis[2]};
    for (int n = 0; n <= 20; ++n)
    {
        const float e = float(n) * 0.05f;
        float rpm;
        // Speed runs linearly from start to mid and then from mid to end. With speeds 10, 30, 20
        // and mid point 0.5, age 0.25 gives 20 and age 0.75 gives 25. A mid point of 0 always
        // takes this branch, which avoids dividing by it.
        if (m_fMidPoint < e || m_fMidPoint <= 0.0f)
            rpm = m_fMidPoint >= 1.0f ? m_fMidRpm
                                      : m_fMidRpm + (e - m_fMidPoint) / (1.0f - m_fMidPoint) * (m_fEndRpm - m_fMidRpm);
        else
            rpm = m_fStartRpm + e / m_fMidPoint * (m_fMidRpm - m_fStartRpm);
        Matrix4x4 R, S;
        // A zero axis defines no rotation, so the identity stands in and only the widening
        // remains.
        if (axis.x == 0.0f && axis.y == 0.0f && axis.z == 0.0f)
            MatrixIdentity(&R);
        else
            MatrixRotationAxis(&R, axis, rpm * 0.10471976f * fSeconds);
        // Widens x and y by a share that grows with age: a centrifugal value of 0.1 gives 1.05 at
        // n = 10. It is applied before the rotation.
        const float g = 1.0f + float(n) * m_fCentrifugal * 0.05f;
        MatrixScaling(&S, g, g, 1.0f);
        MatrixMultiply(&m_aStages[n], S, R);
    }
}

void Tornado::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim)
{
    const float fStep = SimStepSeconds(pSim);
    // The step time is a divisor below, so a zero or negative step changes nothing.
    if (fStep <= 0.0f)
        return;
    // The matrices are rebuilt only when the step length changes, not on every update.
    if (fStep != m_fStepSeconds)
        SetStepTime(fStep);
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        const float* c = m_avCentre[SpaceOf(p)];
        const float d[3] = {p.m_vPos[0] - c[0], p.m_vPos[1] - c[1], p.m_vPos[2] - c[2]};
        // Picks the stage by age: 450 of 1000 gives 9. The 64-bit product cannot overflow, a
        // lifetime of 0 uses stage 0, and the clamp keeps the index inside the table for particles
        // past their lifetime.
        const int64_t k = p.m_nLifetime == 0 ? 0 : std::clamp<int64_t>(int64_t(p.m_nAge) * 20 / p.m_nLifetime, 0, 20);
        float d2[3];
        XformPoint(m_aStages[k], d, d2);
        // The speed along the axis is taken before the loop overwrites the velocity. The rest is
        // replaced by the velocity that covers the way from d to d2 in one step, so sideways speed
        // from other behaviours is lost.
        const float a = Dot3(m_vAxis, p.m_vVel);
        for (int j = 0; j < 3; ++j)
            p.m_vVel[j] = (d2[j] - d[j]) / fStep + m_vAxis[j] * a;
    }
}

// ---- Friction ----

void Friction::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const Friction*>(&other))
        m_fFriction = o->m_fFriction;
}

void Friction::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    // Limited from below only: a negative value would flip the velocity at every update, while one
    // above 1 speeds particles up.
    if (ReadScaledInt(m_fFriction, 1000.0f, L, nTable, "friction"))
        m_fFriction = std::max(m_fFriction, 0.0f);
}

Tamb::ErrorText Friction::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    return s->PersistFloat(&m_fFriction);
}

void Friction::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        // The value is the share of velocity kept per update: 1 changes nothing, 0 stops the
        // particle, and 0.9 leaves 0.81 after two updates.
        for (float& v : p.m_vVel)
            v *= m_fFriction;
    }
}

// ---- RandomSpeed ----

void RandomSpeed::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const RandomSpeed*>(&other))
    {
        m_fVelMin = o->m_fVelMin;
        m_fVelMax = o->m_fVelMax;
    }
}

void RandomSpeed::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadScaledInt(m_fVelMin, 1000.0f, L, nTable, "vel_min");
    ReadScaledInt(m_fVelMax, 1000.0f, L, nTable, "vel_max");
}

Tamb::ErrorText RandomSpeed::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(s->PersistFloat(&m_fVelMin))
    return s->PersistFloat(&m_fVelMax);
}

void RandomSpeed::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        float d[3];
        for (float& c : d)
            c = float(RandomRange(-50, 50));
        // The three draws can all be zero, which has no direction and would divide by zero below,
        // so the x axis is used.
        if (d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f)
            d[0] = 1.0f;
        // Dividing by the length here saves normalising d. For d = (30, 0, 40) and speed 2, v is
        // 0.04 and the particle gains (1.2, 0, 1.6), whose length is 2.
        const float v = RandomInRange(m_fVelMin, m_fVelMax) / Len3(d);
        for (int k = 0; k < 3; ++k)
            p.m_vVel[k] += d[k] * v;
    }
}

// ---- RandomSpeedSpray ----

RandomSpeedSpray::RandomSpeedSpray() : Behavior(bkBirth)
{
    MatrixIdentity(&m_mCone);
    MatrixIdentity(&m_mWorldRot);
    MatrixIdentity(&m_mInvWorldRot);
}

void RandomSpeedSpray::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    // The world rotations are not copied, because SetTransform sets them.
    if (const auto* o = dynamic_cast<const RandomSpeedSpray*>(&other))
    {
        std::memcpy(m_vAxis, o->m_vAxis, sizeof m_vAxis);
        m_mCone = o->m_mCone;
        m_fSpreadAngleMin = o->m_fSpreadAngleMin;
        m_fSpreadAngle = o->m_fSpreadAngle;
        m_nPolarMin = o->m_nPolarMin;
        m_nPolarMax = o->m_nPolarMax;
        m_VelMin = o->m_VelMin;
        m_VelMax = o->m_VelMax;
    }
}

void RandomSpeedSpray::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadScaledParam(m_VelMin, L, nDef, nTable, "vel_min");
    ReadScaledParam(m_VelMax, L, nDef, nTable, "vel_max");
    ReadPercentPoint(m_vAxis, L, nTable, "direction");
    ReadScaledInt(m_fSpreadAngle, 100.0f, L, nTable, "spread_angle");
    ReadScaledInt(m_fSpreadAngleMin, 100.0f, L, nTable, "spread_angle_min");
    Normalize3(m_vAxis);
    // Keeps the smaller angle as the inner edge of the cone, whichever way round the keys were
    // given.
    if (m_fSpreadAngle < m_fSpreadAngleMin)
        std::swap(m_fSpreadAngle, m_fSpreadAngleMin);
}

Tamb::ErrorText RandomSpeedSpray::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(PersistScaledParam(s, m_VelMin))
    PERSIST(PersistScaledParam(s, m_VelMax))
    PERSIST(PersistFloat3(s, m_vAxis))
    PERSIST(s->PersistFloat(&m_fSpreadAngle))
    return s->PersistFloat(&m_fSpreadAngleMin);
}

// Builds the rotation that takes the z axis onto the spray axis, and the polar limits. Neither is
// persisted, so this must run after loading too.
void RandomSpeedSpray::Prepare()
{
    const float* a = m_vAxis;
    // An axis along z makes the cross product zero, which is no rotation axis, so straight down
    // becomes a half turn about x and straight up the identity. An all-zero axis also takes the
    // half turn.
    if (a[0] != 0.0f || a[1] != 0.0f)
        // cross((0, 0, 1), axis) = (-ay, ax, 0)
        MatrixRotationAxis(&m_mCone, Vec3{-a[1], a[0], 0.0f}, std::acos(std::clamp(a[2], -1.0f, 1.0f)));
    else if (a[2] <= 0.0f)
        MatrixRotationAxis(&m_mCone, Vec3{1.0f, 0.0f, 0.0f}, 3.14159265f);
    else
        MatrixIdentity(&m_mCone);
    auto limit = [](float fAngle) {
        // Halves the full opening angle, cuts it to whole degrees and converts to sixtieths of a
        // degree, the unit of the azimuth's 21600 per turn. A spread of 45 gives 22 and then 1320.
        return std::clamp(TruncToInt(double(fAngle) * 0.5), 0, 180) * 60;
    };
    m_nPolarMin = limit(m_fSpreadAngleMin);
    m_nPolarMax = limit(m_fSpreadAngle);
}

void RandomSpeedSpray::SetTransform(ParRenderObj*, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4&,
                                    int32_t)
{
    m_mWorldRot = mWorld;
    m_mInvWorldRot = mInvWorld;
    // The translation has to go because Vec3TransformCoord treats its input as a point, and the
    // owner's position would end up in the direction.
    MatrixSetTranslation(&m_mWorldRot, 0.0f, 0.0f, 0.0f);
    MatrixSetTranslation(&m_mInvWorldRot, 0.0f, 0.0f, 0.0f);
}

void RandomSpeedSpray::ApplyDynamicParams(const DynamicValues& v)
{
    Behavior::ApplyDynamicParams(v);
    // The speeds are read directly at birth, so no Prepare is needed after a change.
    m_VelMin.Apply(v);
    m_VelMax.Apply(v);
}

void RandomSpeedSpray::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    const bool bOwnWorld = OwnSpace(*this) != 0;
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        // The polar angle lies between the two limits, so a minimum above 0 leaves a hollow cone.
        // Equal limits give a fixed angle.
        const int32_t nPolar = RandomRange(0, std::max(m_nPolarMax - m_nPolarMin, 0)) + m_nPolarMin;
        const int32_t nAzimuth = RandomMod(21600);
        float sp, cp, sq, cq;
        Tamb::SinCosF(nPolar, sp, cp);
        Tamb::SinCosF(nAzimuth, sq, cq);
        // A unit vector around the z axis, which m_mCone then tilts onto the spray axis.
        Vec3 u{cq * sp, sq * sp, cp};
        Vec3TransformCoord(&u, u, m_mCone);
        // The axis is given in the behaviour's own space, so the direction is turned only when the
        // particle lives in the other one.
        if (IsWorldParticle(p) != bOwnWorld)
            Vec3TransformCoord(&u, u, bOwnWorld ? m_mInvWorldRot : m_mWorldRot);
        const float v = RandomInRange(m_VelMin.m_fValue, m_VelMax.m_fValue);
        p.m_vVel[0] += v * u.x;
        p.m_vVel[1] += v * u.y;
        p.m_vVel[2] += v * u.z;
    }
}

// The new behaviours hold default values until their parameters are read, loaded or copied.
Behavior* CreateGravity() { return new Gravity; }
Behavior* CreateGravityWell() { return new GravityWell; }
Behavior* CreateWind() { return new Wind; }
Behavior* CreateTornado() { return new Tornado; }
Behavior* CreateFriction() { return new Friction; }
Behavior* CreateRandomSpeed() { return new RandomSpeed; }
Behavior* CreateRandomSpeedSpray() { return new RandomSpeedSpray; }

#undef PERSIST

} // namespace Vell::Particles
