#include "Vell/particles/paDisplacers.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Tamb/fs/fsPersist.h"
#include "Vell/particles/paParticle.h"
#include "Vell/particles/paRenderObj.h"
#include "lua/lua.h"

namespace Vell::Particles {

namespace {

#define PERSIST(call)                                                                                                  \
    if (Tamb::ErrorText err = (call))                                                                                  \
        return err;

float Len(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
void Normalize(float* v)
{
    const float l = Len(v);
    if (l > 0.0f)
        v[0] /= l, v[1] /= l, v[2] /= l;
}
void Cross(const float* a, const float* b, float* o)
{
    const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    o[0] = x, o[1] = y, o[2] = z;
}
float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The 3 x 3 part only: these are offsets from the birth position.
void RotateScale(const Matrix4x4& m, const float* p, float* o)
{
    float r[3];
    for (int c = 0; c < 3; ++c)
        r[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c];
    std::memcpy(o, r, sizeof r);
}
float RowLength(const Matrix4x4& m) { return std::sqrt(m.m[0][0] * m.m[0][0] + m.m[0][1] * m.m[0][1] + m.m[0][2] * m.m[0][2]); }

// A Kesh.Point key or a dynamic reference to one.
void ReadPoint(PointParam& p, lua_State* L, int nDef, int nTable, const char* szKey)
{
    if (const int32_t n = ReadDynamicParamRef(L, nDef, nTable, szKey); n != nFixedParam)
        p.m_nIndex = n;
    else
        ReadPercentPoint(p.m_v, L, nTable, szKey);
}

Tamb::ErrorText PersistVec3(Tamb::IPersistStream* s, float* v)
{
    for (int i = 0; i < 3; ++i)
        PERSIST(s->PersistFloat(&v[i]))
    return nullptr;
}

// A uniform fraction shaped by the distribution exponent (percent).
float RadialFraction(int32_t nDistribution, bool bSquareRootAt50)
{
    float r = RandomFraction();
    if (bSquareRootAt50 && nDistribution == 50)
        r = std::sqrt(r);
    else if (nDistribution != 100)
        r = std::pow(r, float(nDistribution) * 0.01f);
    return r;
}

bool WorldParticle(const Particle& p) { return (p.m_uFlags & pfWorldSpace) != 0; }

} // namespace

void SpacePair::Derive(bool bOwnIsWorld, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld)
{
    RotateScale(bOwnIsWorld ? mInvWorld : mWorld, own.m_v, other);
}

// ---- circle ----

DisplacerCircle::DisplacerCircle() : Behavior(bkBirth) {}

void DisplacerCircle::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const DisplacerCircle*>(&other))
    {
        m_Position = o->m_Position;
        m_vNormal = o->m_vNormal;
        std::memcpy(m_vAxisU, o->m_vAxisU, sizeof m_vAxisU);
        std::memcpy(m_vAxisV, o->m_vAxisV, sizeof m_vAxisV);
        m_InnerRadius = o->m_InnerRadius;
        m_OuterRadius = o->m_OuterRadius;
        m_SecondaryRadius = o->m_SecondaryRadius;
        m_Distribution = o->m_Distribution;
    }
}

void DisplacerCircle::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadPoint(m_Position.own, L, nDef, nTable, "position");
    ReadPoint(m_vNormal, L, nDef, nTable, "normal");
    ReadScaledParam(m_InnerRadius, L, nDef, nTable, "inner_radius");
    ReadScaledParam(m_OuterRadius, L, nDef, nTable, "outer_radius");
    ReadScaledParam(m_SecondaryRadius, L, nDef, nTable, "secondary_radius");
    ReadIntParam(m_Distribution, L, nDef, nTable, "distribution");
    float* n = m_vNormal.m_v;
    if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f)
        n[2] = 1.0f;
    Normalize(n);
    if (m_OuterRadius.m_fValue < m_InnerRadius.m_fValue)
        std::swap(m_OuterRadius, m_InnerRadius);
    m_InnerRadius.m_fValue = std::max(m_InnerRadius.m_fValue, 0.0f);
    m_OuterRadius.m_fValue = std::max(m_OuterRadius.m_fValue, 0.0f);
}

void DisplacerCircle::Prepare()
{
    const float* n = m_vNormal.m_v;
    const float h[3] = {std::fabs(std::fabs(n[0]) - 1.0f) <= 0.01f ? 0.0f : 1.0f,
                        std::fabs(std::fabs(n[0]) - 1.0f) <= 0.01f ? 1.0f : 0.0f, 0.0f};
    Cross(n, h, m_vAxisU);
    Normalize(m_vAxisU);
    Cross(n, m_vAxisU, m_vAxisV);
    Normalize(m_vAxisV);
    m_fScale = 1.0f;
}

Tamb::ErrorText DisplacerCircle::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(PersistPointParam(s, m_Position.own))
    PERSIST(PersistPointParam(s, m_vNormal))
    PERSIST(PersistScaledParam(s, m_InnerRadius))
    PERSIST(PersistScaledParam(s, m_OuterRadius))
    PERSIST(PersistScaledParam(s, m_SecondaryRadius))
    return PersistIntParam(s, m_Distribution);
}

void DisplacerCircle::SetTransform(ParRenderObj*, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4&,
                                   int32_t)
{
    m_Position.Derive(m_uKindFlags & bkWorldSpace, mWorld, mInvWorld);
    m_fScale = RowLength(mWorld);
}

void DisplacerCircle::ApplyDynamicParams(const DynamicValues& v)
{
    Behavior::ApplyDynamicParams(v);
    m_Position.own.Apply(v);
    m_vNormal.Apply(v);
    m_InnerRadius.Apply(v);
    m_OuterRadius.Apply(v);
    m_SecondaryRadius.Apply(v);
    m_Distribution.Apply(v);
}

void DisplacerCircle::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        float g = RandomInRange(-1.0f, 1.0f), l = RandomInRange(-1.0f, 1.0f);
        if (g == 0.0f && l == 0.0f)
            g = 0.2f;
        float d[3];
        for (int c = 0; c < 3; ++c)
            d[c] = g * m_vAxisU[c] + l * m_vAxisV[c];
        Normalize(d);
        const bool bWorld = WorldParticle(p);
        float r = m_InnerRadius.m_fValue +
                  RadialFraction(m_Distribution.m_nValue, true) * (m_OuterRadius.m_fValue - m_InnerRadius.m_fValue);
        if (bWorld)
            r *= m_fScale;
        for (float& x : d)
            x *= r;
        if (m_SecondaryRadius.m_fValue > 0.0f && m_OuterRadius.m_fValue != 0.0f)
        {
            const float a = Dot(d, m_vAxisU);
            const float b = Dot(d, m_vAxisV) * m_SecondaryRadius.m_fValue / m_OuterRadius.m_fValue;
            for (int c = 0; c < 3; ++c)
                d[c] = a * m_vAxisU[c] + b * m_vAxisV[c];
        }
        const float* centre = m_Position.For(bWorld, m_uKindFlags & bkWorldSpace);
        for (int c = 0; c < 3; ++c)
            p.m_vPos[c] += centre[c] + d[c];
    }
}

// ---- regular circle ----

DisplacerCircleRegular::DisplacerCircleRegular() : Behavior(bkBirth) {}

void DisplacerCircleRegular::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const DisplacerCircleRegular*>(&other))
    {
        m_Position = o->m_Position;
        m_vNormal = o->m_vNormal;
        m_Radius = o->m_Radius;
        m_NormalRotation = o->m_NormalRotation;
        m_Segments = o->m_Segments;
    }
}

void DisplacerCircleRegular::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadPoint(m_Position.own, L, nDef, nTable, "position");
    ReadPoint(m_vNormal, L, nDef, nTable, "normal");
    ReadScaledParam(m_Radius, L, nDef, nTable, "radius");
    ReadScaledParam(m_NormalRotation, L, nDef, nTable, "normal_rotation");
    ReadIntParam(m_Segments, L, nDef, nTable, "segments");
}

Tamb::ErrorText DisplacerCircleRegular::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(PersistPointParam(s, m_Position.own))
    PERSIST(PersistPointParam(s, m_vNormal))
    PERSIST(PersistScaledParam(s, m_Radius))
    PERSIST(PersistScaledParam(s, m_NormalRotation))
    return PersistIntParam(s, m_Segments);
}

void DisplacerCircleRegular::SetTransform(ParRenderObj*, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld,
                                          const Matrix4x4&, int32_t)
{
    m_Position.Derive(m_uKindFlags & bkWorldSpace, mWorld, mInvWorld);
    m_fScale = RowLength(mWorld);
}

void DisplacerCircleRegular::ApplyDynamicParams(const DynamicValues& v)
{
    Behavior::ApplyDynamicParams(v);
    m_Position.own.Apply(v);
    m_Radius.Apply(v);
    m_Segments.Apply(v);
    m_NormalRotation.Apply(v);
    m_vNormal.Apply(v);
}

void DisplacerCircleRegular::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    const int32_t nSegments = m_Segments.m_nValue;
    if (nSegments == 0)
        return;
    float n[3] = {m_vNormal.m_v[0], m_vNormal.m_v[1], m_vNormal.m_v[2]};
    Normalize(n);
    float a1[3] = {1.0f, 0.0f, 0.0f};
    if (!(std::fabs(std::fabs(n[2]) - 1.0f) <= 0.01f))
    {
        a1[0] = -n[1], a1[1] = n[0], a1[2] = 0.0f;
        Normalize(a1);
    }
    if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f)
        a1[0] = a1[1] = a1[2] = 0.0f;
    float a2[3];
    Cross(n, a1, a2);
    const float theta = m_NormalRotation.m_fValue * 0.017453292f;
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        const float phi = m_fCounter * 6.2831853f / float(nSegments);
        m_fCounter = std::fmod(m_fCounter + 1.0f, float(nSegments));
        const bool bWorld = WorldParticle(p);
        const float r = bWorld ? m_Radius.m_fValue * m_fScale : m_Radius.m_fValue;
        const float cs = std::cos(phi + theta), sn = std::sin(phi + theta);
        const float* centre = m_Position.For(bWorld, m_uKindFlags & bkWorldSpace);
        for (int c = 0; c < 3; ++c)
            p.m_vPos[c] += centre[c] + r * (cs * a1[c] + sn * a2[c]);
    }
}

// ---- line ----

DisplacerLine::DisplacerLine() : Behavior(bkBirth) {}

void DisplacerLine::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const DisplacerLine*>(&other))
    {
        m_Position1 = o->m_Position1;
        m_Position2 = o->m_Position2;
        m_Spread = o->m_Spread;
        m_fCursor = o->m_fCursor;
        m_fPrevCursor = o->m_fPrevCursor;
        m_fSpeed = o->m_fSpeed;
    }
}

void DisplacerLine::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadPercentPoint(m_Position1.own.m_v, L, nTable, "position1");
    ReadPercentPoint(m_Position2.own.m_v, L, nTable, "position2");
    lua_getfield(L, nTable, "spread");
    if (lua_type(L, -1) == LUA_TSTRING)
        m_Spread = StrID(lua_tostring(L, -1));
    lua_pop(L, 1);
    // Without "speed" the cursor stays at the first end.
    float fSpeed = 0.0f;
    if (ReadScaledInt(fSpeed, 1000.0f, L, nTable, "speed"))
    {
        float d[3];
        for (int c = 0; c < 3; ++c)
            d[c] = m_Position2.own.m_v[c] - m_Position1.own.m_v[c];
        m_fSpeed = fSpeed / std::max(Len(d), 0.001f);
    }
}

Tamb::ErrorText DisplacerLine::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(PersistVec3(s, m_Position1.own.m_v))
    PERSIST(PersistVec3(s, m_Position2.own.m_v))
    PERSIST(Tamb::PersistStrID(s, m_Spread))
    return s->PersistFloat(&m_fSpeed);
}

void DisplacerLine::MoveCursor(float fStep)
{
    static const StrID s_Random("Random"), s_PingPong("Ping-pong");
    m_fPrevCursor = m_fCursor;
    if (m_Spread == s_Random)
        return;
    m_fCursor += m_fSpeed * fStep;
    if (m_fCursor >= 1.0f)
    {
        if (m_Spread == s_PingPong)
        {
            m_fSpeed = -m_fSpeed;
            m_fCursor = 1.0f;
        }
        else
            m_fCursor = m_fPrevCursor = 0.0f;
    }
    else if (m_fCursor <= 0.0f && m_Spread == s_PingPong)
    {
        m_fSpeed = -m_fSpeed;
        m_fCursor = 0.0f;
    }
}

void DisplacerLine::SetTransform(ParRenderObj* pSim, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld,
                                 const Matrix4x4&, int32_t)
{
    const bool bOwnWorld = m_uKindFlags & bkWorldSpace;
    m_Position1.Derive(bOwnWorld, mWorld, mInvWorld);
    m_Position2.Derive(bOwnWorld, mWorld, mInvWorld);
    MoveCursor(pSim ? pSim->m_fStepTime : 0.0f);
}

void DisplacerLine::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    static const StrID s_Random("Random");
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        float t;
        if (m_Spread == s_Random)
            t = RandomInRange(0.0f, 1.0f);
        else
        {
            const float u = RandomFraction();
            t = (1.0f - u) * m_fPrevCursor + u * m_fCursor;
        }
        const bool bWorld = WorldParticle(p), bOwn = m_uKindFlags & bkWorldSpace;
        const float* a = m_Position1.For(bWorld, bOwn);
        const float* b = m_Position2.For(bWorld, bOwn);
        for (int c = 0; c < 3; ++c)
            p.m_vPos[c] += a[c] + (b[c] - a[c]) * t;
    }
}

// ---- regular line ----

DisplacerLineRegular::DisplacerLineRegular() : Behavior(bkBirth) {}

void DisplacerLineRegular::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const DisplacerLineRegular*>(&other))
    {
        m_Position = o->m_Position;
        m_vDirection = o->m_vDirection;
        m_Length = o->m_Length;
        m_Segments = o->m_Segments;
    }
}

void DisplacerLineRegular::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadScaledParam(m_Length, L, nDef, nTable, "length");
    ReadPoint(m_Position.own, L, nDef, nTable, "position");
    ReadPoint(m_vDirection, L, nDef, nTable, "direction");
    ReadIntParam(m_Segments, L, nDef, nTable, "segments");
    float* d = m_vDirection.m_v;
    Normalize(d);
    const float k = m_Length.m_fValue / float(std::max(m_Segments.m_nValue, 2) - 1);
    for (int c = 0; c < 3; ++c)
        d[c] *= k;
}

Tamb::ErrorText DisplacerLineRegular::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(PersistScaledParam(s, m_Length))
    PERSIST(PersistPointParam(s, m_Position.own))
    PERSIST(PersistPointParam(s, m_vDirection))
    return PersistIntParam(s, m_Segments);
}

void DisplacerLineRegular::SetTransform(ParRenderObj*, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld,
                                        const Matrix4x4&, int32_t)
{
    m_Position.Derive(m_uKindFlags & bkWorldSpace, mWorld, mInvWorld);
    m_fScale = RowLength(mWorld);
}

void DisplacerLineRegular::ApplyDynamicParams(const DynamicValues& v)
{
    Behavior::ApplyDynamicParams(v);
    m_Position.own.Apply(v);
    m_vDirection.Apply(v);
    m_Length.Apply(v);
    m_Segments.Apply(v);
}

void DisplacerLineRegular::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    const int32_t nSegments = m_Segments.m_nValue;
    if (nSegments == 0)
        return;
    const float n = float(std::max(nSegments, 2));
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        m_fCounter = std::fmod(m_fCounter + 1.0f, float(nSegments));
        const bool bWorld = WorldParticle(p);
        const float k = bWorld ? m_fScale : 1.0f;
        const float* centre = m_Position.For(bWorld, m_uKindFlags & bkWorldSpace);
        for (int c = 0; c < 3; ++c)
        {
            const float step = m_vDirection.m_v[c] * k;
            p.m_vPos[c] += centre[c] - step * (n - 1.0f) * 0.5f + m_fCounter * step;
        }
    }
}

// ---- sphere ----

DisplacerSphere::DisplacerSphere() : Behavior(bkBirth) {}

void DisplacerSphere::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const DisplacerSphere*>(&other))
    {
        m_Position = o->m_Position;
        m_fInnerRadius = o->m_fInnerRadius;
        m_fOuterRadius = o->m_fOuterRadius;
        m_Distribution = o->m_Distribution;
    }
}

void DisplacerSphere::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadPercentPoint(m_Position.own.m_v, L, nTable, "position");
    ReadScaledInt(m_fInnerRadius, 1000.0f, L, nTable, "inner_radius");
    ReadScaledInt(m_fOuterRadius, 1000.0f, L, nTable, "outer_radius");
    ReadIntParam(m_Distribution, L, nDef, nTable, "distribution");
    if (m_fOuterRadius < m_fInnerRadius)
        std::swap(m_fOuterRadius, m_fInnerRadius);
    m_fInnerRadius = std::max(m_fInnerRadius, 0.0f);
    m_fOuterRadius = std::max(m_fOuterRadius, 0.0f);
}

Tamb::ErrorText DisplacerSphere::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(PersistVec3(s, m_Position.own.m_v))
    PERSIST(s->PersistFloat(&m_fInnerRadius))
    PERSIST(s->PersistFloat(&m_fOuterRadius))
    return PersistIntParam(s, m_Distribution);
}

void DisplacerSphere::SetTransform(ParRenderObj*, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4&,
                                   int32_t)
{
    m_Position.Derive(m_uKindFlags & bkWorldSpace, mWorld, mInvWorld);
    m_fScale = RowLength(mWorld);
}

void DisplacerSphere::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        float d[3] = {RandomInRange(-1.0f, 1.0f), RandomInRange(-1.0f, 1.0f), RandomInRange(-1.0f, 1.0f)};
        if (d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f)
            d[0] = 1.0f;
        Normalize(d);
        const bool bWorld = WorldParticle(p);
        float r = m_fInnerRadius + RadialFraction(m_Distribution.m_nValue, false) * (m_fOuterRadius - m_fInnerRadius);
        if (bWorld)
            r *= m_fScale;
        const float* centre = m_Position.For(bWorld, m_uKindFlags & bkWorldSpace);
        for (int c = 0; c < 3; ++c)
            p.m_vPos[c] += centre[c] + d[c] * r;
    }
}

Behavior* CreateDisplacerCircle() { return new DisplacerCircle; }
Behavior* CreateDisplacerCircleRegular() { return new DisplacerCircleRegular; }
Behavior* CreateDisplacerLine() { return new DisplacerLine; }
Behavior* CreateDisplacerLineRegular() { return new DisplacerLineRegular; }
Behavior* CreateDisplacerSphere() { return new DisplacerSphere; }

#undef PERSIST

} // namespace Vell::Particles
