/*
 * Places particles: the circle, line and sphere shapes add an offset to the birth position, the
 * poly-line sets the position outright, and the ground displacers set the height. Shape positions
 * are kept in world and object space, so SetTransform has to run before births to derive the
 * second copy and the scale for world-space particles. Dynamic values replace parameters through
 * ApplyDynamicParams, which for the poly-line also rebuilds its points. The poly-line reads longer
 * point lists through a registry of references that stop working once their owner unregisters the
 * list. Two mutexes are involved, one for that registry and one for the points of the poly-lines.
 */
#include "Vell/particles/paDisplacers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "Kesh/objects/objWorld.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/particles/paParticle.h"
#include "Vell/particles/paRenderObj.h"
#include "Vell/particles/paVecOps.h"
#include "lua/lua.h"

namespace Vell::Particles {

namespace {

// Leaves the enclosing Persist with the first error, null being success. Reading and writing run
// the same calls, so reordering them changes the stream layout.
#define PERSIST(call)                                                                                                  \
    if (Tamb::ErrorText err = (call))                                                                                  \
        return err;

float Len(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
// A zero vector stays zero instead of dividing by zero, so callers that need a direction have to
// supply one themselves.
void Normalize(float* v)
{
    const float l = Len(v);
    if (l > 0.0f)
        v[0] /= l, v[1] /= l, v[2] /= l;
}
void Cross(const float* a, const float* b, float* o)
{
    // Computed into locals first, so o may be a or b.
    const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    o[0] = x, o[1] = y, o[2] = z;
}
float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The 3 x 3 part only: these are offsets from the birth position.
void RotateScale(const Matrix4x4& m, const float* p, float* o)
{
    // The sums go to a local so that o may be p.
    float r[3];
    for (int c = 0; c < 3; ++c)
        r[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c];
    std::memcpy(o, r, sizeof r);
}
// The length of the first row is taken as the scale of the whole matrix, which holds for uniform
// scaling.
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
    // Returns r to the power nDistribution / 100. 100 keeps the draw uniform, lower values push
    // particles outward and higher ones pull them inward: a draw of 0.25 gives 0.5 at 50 and
    // 0.0625 at 200. At 0 the result is 1, the outer radius. The square root at 50 fills a disc
    // evenly when the inner radius is zero.
    float r = RandomFraction();
    if (bSquareRootAt50 && nDistribution == 50)
        r = std::sqrt(r);
    else if (nDistribution != 100)
        r = std::pow(r, float(nDistribution) * 0.01f);
    return r;
}

bool WorldParticle(const Particle& p) { return (p.m_uFlags & pfWorldSpace) != 0; }

} // namespace

// own is in the behaviour's space, so the inverse matrix applies when that is the world. Has to be
// repeated whenever the matrices or own change; BirthParticles then picks the copy for the
// particle's space.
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
        // The axes are copied because they are derived by Prepare: a clone can give birth without
        // another Prepare. The scale is not copied and comes with the next SetTransform.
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
    // Without a normal the circle lies flat, facing +z. Normalize would leave the zero vector as
    // it is and Prepare would get no axes from it.
    if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f)
        n[2] = 1.0f;
    Normalize(n);
    // Swaps the whole parameters, value, index and scale together, so that inner <= outer holds
    // for the values read: 3 and 1 become 1 and 3. The clamps below keep that order.
    if (m_OuterRadius.m_fValue < m_InnerRadius.m_fValue)
        std::swap(m_OuterRadius, m_InnerRadius);
    m_InnerRadius.m_fValue = std::max(m_InnerRadius.m_fValue, 0.0f);
    m_OuterRadius.m_fValue = std::max(m_OuterRadius.m_fValue, 0.0f);
}

// Builds two unit axes across the normal. They are the only form in which BirthParticles uses the
// normal, so a change of the normal takes effect with the next Prepare.
void DisplacerCircle::Prepare()
{
    const float* n = m_vNormal.m_v;
    // The helper must not be parallel to the normal, or the cross product vanishes: x is used
    // unless the normal is within 0.01 of +-x, then y. Example: normal (0, 0, 1) gives U = (0, 1,
    // 0) and V = (-1, 0, 0).
    const float h[3] = {std::fabs(std::fabs(n[0]) - 1.0f) <= 0.01f ? 0.0f : 1.0f,
                        std::fabs(std::fabs(n[0]) - 1.0f) <= 0.01f ? 1.0f : 0.0f, 0.0f};
    Cross(n, h, m_vAxisU);
    Normalize(m_vAxisU);
    Cross(n, m_vAxisU, m_vAxisV);
    Normalize(m_vAxisV);
    m_fScale = 1.0f;
}

// The axes and the scale are derived and not stored, so a loaded circle needs Prepare before its
// first birth.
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
    // Used for world-space particles only; the radius of the others stays in object units.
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
        // Two random weights on the axes give a direction in the circle's plane. Both zero would
        // give none, so one is replaced by a small value and the direction becomes U.
        float g = RandomInRange(-1.0f, 1.0f), l = RandomInRange(-1.0f, 1.0f);
        if (g == 0.0f && l == 0.0f)
            g = 0.2f;
        float d[3];
        for (int c = 0; c < 3; ++c)
            d[c] = g * m_vAxisU[c] + l * m_vAxisV[c];
        Normalize(d);
        const bool bWorld = WorldParticle(p);
        // Example: radii 1 and 3, distribution 50 and a draw of 0.25 give 1 + 0.5 x 2 = 2.
        float r = m_InnerRadius.m_fValue +
                  RadialFraction(m_Distribution.m_nValue, true) * (m_OuterRadius.m_fValue - m_InnerRadius.m_fValue);
        if (bWorld)
            r *= m_fScale;
        for (float& x : d)
            x *= r;
        // A secondary radius makes an ellipse by scaling the V part by secondary / outer: 2 over 4
        // halves it. The test of the outer radius guards the division. The ratio has no unit, so
        // it holds for scaled world particles too.
        if (m_SecondaryRadius.m_fValue > 0.0f && m_OuterRadius.m_fValue != 0.0f)
        {
            const float a = Dot(d, m_vAxisU);
            const float b = Dot(d, m_vAxisV) * m_SecondaryRadius.m_fValue / m_OuterRadius.m_fValue;
            for (int c = 0; c < 3; ++c)
                d[c] = a * m_vAxisU[c] + b * m_vAxisV[c];
        }
        const float* centre = m_Position.For(bWorld, m_uKindFlags & bkWorldSpace);
        // Added, not assigned, so the offset builds on the position the particle already has, and
        // several displacers add up.
        for (int c = 0; c < 3; ++c)
            p.m_vPos[c] += centre[c] + d[c];
    }
}

// ---- regular circle ----

DisplacerCircleRegular::DisplacerCircleRegular() : Behavior(bkBirth) {}

// The running counter is left out, so a clone starts its own round of segments.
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
    // Zero would divide the angle and be the modulus of the counter.
    if (nSegments == 0)
        return;
    // Normalized here for each batch and on a copy, since a dynamic value may have replaced the
    // normal since it was read.
    float n[3] = {m_vNormal.m_v[0], m_vNormal.m_v[1], m_vNormal.m_v[2]};
    Normalize(n);
    float a1[3] = {1.0f, 0.0f, 0.0f};
    // (-y, x, 0) is perpendicular to the normal but shrinks to nothing as the normal nears +-z, so
    // there the x axis takes its place.
    if (!(std::fabs(std::fabs(n[2]) - 1.0f) <= 0.01f))
    {
        a1[0] = -n[1], a1[1] = n[0], a1[2] = 0.0f;
        Normalize(a1);
    }
    // A zero normal spans no plane: zero axes put the particles at the centre.
    if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f)
        a1[0] = a1[1] = a1[2] = 0.0f;
    float a2[3];
    Cross(n, a1, a2);
    // The rotation is in degrees and becomes radians, like phi.
    const float theta = m_NormalRotation.m_fValue * 0.017453292f;
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        // The counter is used first and advanced afterwards, and it lives on between batches, so
        // births go round evenly however they are grouped. With 4 segments the angles are 0, 90,
        // 180 and 270 degrees, and then 3 + 1 wraps to 0. Particles that are not selected use up
        // no segment.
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
        // The cursor state is copied as well, so a clone goes on from the same place and, since
        // the speed carries the sign, in the same direction.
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
    // Something other than a string keeps the spread that was set before. The pop is needed in
    // both cases, to leave the stack as it was.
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
        // Divides by the line's length, so the cursor runs from 0 to 1: 2 units a second on a line
        // of 4 gives 0.5 a second. Both ends must be read before this. The lower bound keeps ends
        // that coincide from dividing by zero.
        m_fSpeed = fSpeed / std::max(Len(d), 0.001f);
    }
}

// The speed is stored as the fraction per second that ReadParams worked out, so loading does not
// divide by the length again. The cursor is not stored.
Tamb::ErrorText DisplacerLine::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(PersistVec3(s, m_Position1.own.m_v))
    PERSIST(PersistVec3(s, m_Position2.own.m_v))
    PERSIST(Tamb::PersistStrID(s, m_Spread))
    return s->PersistFloat(&m_fSpeed);
}

// Moves the cursor one step and remembers where it was, because BirthParticles spreads a batch
// between the two places. "Random" uses neither.
void DisplacerLine::MoveCursor(float fStep)
{
    static const StrID s_Random("Random"), s_PingPong("Ping-pong");
    m_fPrevCursor = m_fCursor;
    if (m_Spread == s_Random)
        return;
    m_fCursor += m_fSpeed * fStep;
    if (m_fCursor >= 1.0f)
    {
        // Example: cursor 0.95, speed 2 and step 0.05 reach 1.05. Ping-pong stops at 1 and turns
        // round. Otherwise the cursor starts again at 0, and the previous place is reset too, or
        // the next batch would be smeared back over the whole line.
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
    // One step time for each call, whatever the number of steps due, so the calls to SetTransform
    // set the cursor's pace. Without a simulation it stands still.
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
            // A random point on the stretch covered by the last move. This avoids a clump at the
            // cursor when one step bears many particles.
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
    // Turns the direction into the step from one point to the next: length 6 with 4 segments gives
    // steps of 2. Length, direction and segments must be read before this. At least 2 segments are
    // assumed, so the divisor is not zero.
    const float k = m_Length.m_fValue / float(std::max(m_Segments.m_nValue, 2) - 1);
    for (int c = 0; c < 3; ++c)
        d[c] *= k;
}

// The direction is stored as it stands after ReadParams, already a step, so loading must not scale
// it again.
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
    // The segment count is the modulus of the counter, so zero has to leave here.
    if (nSegments == 0)
        return;
    const float n = float(std::max(nSegments, 2));
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        // Advanced before use, unlike in the regular circle: with 3 segments a counter at 0 gives
        // 1, 2, 0. Skipped particles do not advance it.
        m_fCounter = std::fmod(m_fCounter + 1.0f, float(nSegments));
        const bool bWorld = WorldParticle(p);
        const float k = bWorld ? m_fScale : 1.0f;
        const float* centre = m_Position.For(bWorld, m_uKindFlags & bkWorldSpace);
        for (int c = 0; c < 3; ++c)
        {
            const float step = m_vDirection.m_v[c] * k;
            // Centres the row on the position: with 4 segments and a step of 2 the counters 0 to 3
            // give -3, -1, 1 and 3.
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
    // Puts the radii in order before the clamps, as the width outer - inner in BirthParticles must
    // not be negative.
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
        // Three zero draws have no direction, so +x is used.
        if (d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f)
            d[0] = 1.0f;
        Normalize(d);
        const bool bWorld = WorldParticle(p);
        // The flag is false, so a distribution of 50 goes through the general power instead of the
        // square root branch.
        float r = m_fInnerRadius + RadialFraction(m_Distribution.m_nValue, false) * (m_fOuterRadius - m_fInnerRadius);
        if (bWorld)
            r *= m_fScale;
        const float* centre = m_Position.For(bWorld, m_uKindFlags & bkWorldSpace);
        for (int c = 0; c < 3; ++c)
            p.m_vPos[c] += centre[c] + d[c] * r;
    }
}

// ---- poly-line ----

namespace {

// One lock for the poly-lines together. It guards their points, values and ready flag, which
// Rebuild, SetTransform and BirthParticles share.
std::mutex& PolyLineLock()
{
    static std::mutex s_Lock;
    return s_Lock;
}

// A null pBlock marks a free slot. The slot does not own the block: the owner has to keep it alive
// until it unregisters. The generation outlives the registration, so that older references can be
// told apart.
struct ListSlot
{
    const int32_t* pBlock = nullptr;
    int32_t nWords = 0;
    uint16_t uGeneration = 0;
};
std::mutex s_ListLock;
std::vector<ListSlot> s_aLists;

} // namespace

uint32_t RegisterParticleList(const int32_t* pBlock, int32_t nWords)
{
    if (!pBlock || nWords <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(s_ListLock);
    size_t i = 0;
    // Takes the first free slot, so the table grows only when none is free.
    while (i < s_aLists.size() && s_aLists[i].pBlock)
        ++i;
    // The slot number plus one must fit in 16 bits.
    if (i >= 0xFFFF)
        return 0;
    if (i == s_aLists.size())
        s_aLists.emplace_back();
    ListSlot& s = s_aLists[i];
    s.pBlock = pBlock;
    s.nWords = nWords;
    s.uGeneration = uint16_t(s.uGeneration + 1 ? s.uGeneration + 1 : 1);
    // Generation in the high half, slot + 1 in the low half, so a reference is not 0, which stands
    // for failure. Example: the first list in slot 0 gets generation 1 and the reference
    // 0x00010001.
    return uint32_t(s.uGeneration) << 16 | uint32_t(i + 1);
}

// Once this returns, the owner may free the block: CopyParticleList reads it under the same lock.
// A stale reference changes nothing, even if its slot is in use again.
void UnregisterParticleList(uint32_t u)
{
    std::lock_guard<std::mutex> lock(s_ListLock);
    // A reference of 0 wraps to a huge index here and fails the range check below.
    const size_t i = (u & 0xFFFF) - 1;
    if (i < s_aLists.size() && s_aLists[i].pBlock && s_aLists[i].uGeneration == (u >> 16))
        s_aLists[i].pBlock = nullptr, s_aLists[i].nWords = 0;
}

// Returns a copy, so the caller can work on it without the lock while the owner lets go of the
// block. An unknown or stale reference gives an empty list.
std::vector<int32_t> CopyParticleList(uint32_t u)
{
    std::lock_guard<std::mutex> lock(s_ListLock);
    const size_t i = (u & 0xFFFF) - 1;
    if (i >= s_aLists.size() || !s_aLists[i].pBlock || s_aLists[i].uGeneration != (u >> 16))
        return {};
    return std::vector<int32_t>(s_aLists[i].pBlock, s_aLists[i].pBlock + s_aLists[i].nWords);
}

DisplacerPolyLine::DisplacerPolyLine() : Behavior(bkBirth) {}

// The points are not copied: a clone gets its own from its next ApplyDynamicParams.
void DisplacerPolyLine::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const DisplacerPolyLine*>(&other))
    {
        m_EmitStart = o->m_EmitStart;
        m_EmitEnd = o->m_EmitEnd;
    }
}

void DisplacerPolyLine::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadScaledParam(m_EmitStart, L, nDef, nTable, "emit_start");
    ReadScaledParam(m_EmitEnd, L, nDef, nTable, "emit_end");
}

Tamb::ErrorText DisplacerPolyLine::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(PersistScaledParam(s, m_EmitStart))
    return PersistScaledParam(s, m_EmitEnd);
}

void DisplacerPolyLine::SetTransform(ParRenderObj*, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld,
                                     const Matrix4x4&, int32_t)
{
    const bool bOwnWorld = m_uKindFlags & bkWorldSpace;
    std::lock_guard<std::mutex> lock(PolyLineLock());
    for (PointRecord& r : m_aPoints)
    {
        // Rebuild fills only the behaviour's own space, so the other one is derived here. After a
        // rebuild this has to run again before particles of the other space are born.
        if (bOwnWorld)
            XformPoint(mInvWorld, r.vWorld, r.vObject);
        else
            XformPoint(mWorld, r.vObject, r.vWorld);
    }
    // Set even when there are no points: births then leave the position alone instead of being
    // cancelled.
    m_bReady = true;
}

void DisplacerPolyLine::ApplyDynamicParams(const DynamicValues& v)
{
    Behavior::ApplyDynamicParams(v);
    m_EmitStart.Apply(v);
    m_EmitEnd.Apply(v);
    Rebuild(v);
}

// Word 1 chooses the source: a positive count means flat points inside the block, a negative one
// means two list references in words 2 and 3. Zero, a missing word or an empty list keeps the
// points there are. The new points are built without the lock and swapped in at the end.
void DisplacerPolyLine::Rebuild(const DynamicValues& v)
{
    if (!v.Holds(1))
        return;
    const int32_t n = v.Int(1);
    if (n == 0)
        return;
    const bool bOwnWorld = m_uKindFlags & bkWorldSpace;
    std::vector<PointRecord> pts;
    std::vector<float> values;
    bool bValues = false;
    auto put = [&](float x, float y, float z) {
        PointRecord r{};
        float* own = bOwnWorld ? r.vWorld : r.vObject;
        own[0] = x, own[1] = y, own[2] = z;
        pts.push_back(r);
    };
    if (n > 0)
    {
        // Only the points the block holds: two words each from word 2.
        const int32_t nHeld = std::max(0, (v.m_nWords - 2) / 2);
        // The count comes from the data, so it is held to what is there: a block of 8 words has
        // room for (8 - 2) / 2 = 3 points, even if it says 5.
        const int32_t m = std::min(n, nHeld);
        if (m == 0)
            return;
        for (int32_t i = 0; i < m; ++i)
            put(float(v.Int(2 + 2 * i)) * 0.01f, float(v.Int(3 + 2 * i)) * 0.01f, 0.0f);
        // Repeats the first point to close the outline, so particles are also born on the side
        // from the last point back to the first.
        pts.push_back(pts.front());
    }
    else
    {
        // The lists are read only through references the owner registered.
        if (!v.Holds(2, 2))
            return;
        const std::vector<int32_t> a = CopyParticleList(v.m_pWords[2]);
        const std::vector<int32_t> b = CopyParticleList(v.m_pWords[3]);
        if (a.empty())
            return;
        // Word 0 is the count, followed by three words a point. Only complete triples count: a
        // list of 7 words holds at most 2.
        const int32_t m = std::clamp<int64_t>(a[0], 0, (int64_t(a.size()) - 1) / 3);
        for (int32_t i = 0; i < m; ++i)
            put(float(a[size_t(1 + 3 * i)]) * 0.01f, float(a[size_t(2 + 3 * i)]) * 0.01f, float(a[size_t(3 + 3 * i)]) * 0.01f);
        // One value a point, or none.
        if (m > 0 && int64_t(b.size()) >= int64_t(m) + 1)
        {
            for (int32_t i = 0; i < m; ++i)
                values.push_back(float(b[size_t(1 + i)]));
        }
        // Set even if there were no values, so that the swap below drops those of the previous
        // list.
        bValues = true;
    }
    // Each point keeps the length of the line up to it, measured in the behaviour's own space.
    // BirthParticles looks a distance up in these sums.
    float fLength = 0.0f;
    for (size_t i = 0; i < pts.size(); ++i)
    {
        const float* q = bOwnWorld ? pts[i].vWorld : pts[i].vObject;
        if (i > 0)
        {
            const float* o = bOwnWorld ? pts[i - 1].vWorld : pts[i - 1].vObject;
            const float d[3] = {q[0] - o[0], q[1] - o[1], q[2] - o[2]};
            fLength += Len(d);
        }
        pts[i].fLength = fLength;
    }
    std::lock_guard<std::mutex> lock(PolyLineLock());
    // The old points move into the local vectors and are freed after the lock is released.
    m_aPoints.swap(pts);
    if (bValues)
        m_aValues.swap(values);
}

void DisplacerPolyLine::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    std::lock_guard<std::mutex> lock(PolyLineLock());
    const size_t nPoints = m_aPoints.size();
    // Values apply only with exactly one for each point.
    const bool bValues = !m_aValues.empty() && m_aValues.size() == nPoints;
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        if (!m_bReady)
        {
            // Without a transform the points lack one of their spaces, so the particle is given a
            // negative lifetime instead of a place.
            p.m_nLifetime = -1;
            continue;
        }
        if (nPoints == 0)
            continue;
        const bool bWorld = WorldParticle(p);
        auto at = [&](size_t k) { return bWorld ? m_aPoints[k].vWorld : m_aPoints[k].vObject; };
        float f = 1.0f;
        if (nPoints == 1)
        {
            std::memcpy(p.m_vPos, at(0), sizeof p.m_vPos);
            if (bValues)
                f = m_aValues[0] * 0.01f;
        }
        else
        {
            const float s0 = std::clamp(m_EmitStart.m_fValue, 0.0f, 1.0f);
            // Keeps 0 <= s0 <= s1 <= 1. An end before the start collapses to the start. Example:
            // 0.25 to 0.75 of a line of length 8 gives distances from 2 to 6.
            const float s1 = m_EmitEnd.m_fValue < s0 ? s0 : std::min(m_EmitEnd.m_fValue, 1.0f);
            const float d = (s0 + (s1 - s0) * RandomFraction()) * m_aPoints.back().fLength;
            size_t k = 1;
            // Finds the first point whose running length reaches d; the min below holds it to the
            // last point if rounding takes d past the end. Example: with lengths 0, 3 and 7, d = 5
            // ends at point 2, half way along its segment.
            while (k < nPoints && !(d <= m_aPoints[k].fLength))
                ++k;
            const size_t j = std::min(k, nPoints - 1);
            const float seg = m_aPoints[j].fLength - m_aPoints[j - 1].fLength;
            // Points that nearly coincide would divide by almost nothing, so the start of the
            // segment is used.
            const float t = seg > 0.0001f ? (d - m_aPoints[j - 1].fLength) / seg : 0.0f;
            const float* a = at(j - 1);
            const float* b = at(j);
            for (int c = 0; c < 3; ++c)
                p.m_vPos[c] = a[c] + (b[c] - a[c]) * t;
            // Values are percentages, blended like the position: 50 and 150 half way give the
            // factor 1.
            if (bValues)
                f = (m_aValues[j - 1] + (m_aValues[j] - m_aValues[j - 1]) * t) * 0.01f;
        }
        if (bValues)
        {
            // Current and starting size are scaled together, so their ratio stays the same.
            p.m_fSizeX *= f;
            p.m_fSizeY *= f;
            p.m_fStartSizeX *= f;
            p.m_fStartSizeY *= f;
        }
    }
}

Behavior* CreateDisplacerPolyLine() { return new DisplacerPolyLine; }

// ---- ground ----

int32_t TGetTerrainHeight::Height(int32_t x, int32_t y)
{
    return Kesh::GetObjectServices().InterpolateHeightMap(Tamb::Point(x, y));
}

int32_t TGetSurfaceHeight::Height(int32_t x, int32_t y)
{
    Kesh::IObjectServices& s = Kesh::GetObjectServices();
    const Tamb::Point pt(x, y);
    const int32_t h = s.InterpolateHeightMap(pt);
    // The higher of terrain and walkable surface. Without a grid the second is 0, so the result is
    // not negative and the freeing of particles below zero height does not occur.
    return std::max(h, s.HasWalkableGrid() ? s.GetWalkableZ(pt) : 0);
}

template <class THeight, uint32_t uKind>
void Displacer<THeight, uKind>::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const Displacer*>(&other))
    {
        m_mWorld = o->m_mWorld;
        m_mInvWorld = o->m_mInvWorld;
        m_fRangeMin = o->m_fRangeMin;
        m_fRangeMax = o->m_fRangeMax;
        m_bKillFar = o->m_bKillFar;
        m_fKillDistance = o->m_fKillDistance;
        m_fKillTime = o->m_fKillTime;
    }
}

template <class THeight, uint32_t uKind>
void Displacer<THeight, uKind>::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadScaledInt(m_fRangeMin, 1000.0f, L, nTable, "range_min");
    ReadScaledInt(m_fRangeMax, 1000.0f, L, nTable, "range_max");
    ReadBoolKey(m_bKillFar, L, nTable, "kill_far");
    ReadScaledInt(m_fKillDistance, 1000.0f, L, nTable, "kill_distance");
    ReadScaledInt(m_fKillTime, 1000.0f, L, nTable, "kill_time");
}

template <class THeight, uint32_t uKind>
Tamb::ErrorText Displacer<THeight, uKind>::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(s->PersistFloat(&m_fRangeMin))
    PERSIST(s->PersistFloat(&m_fRangeMax))
    PERSIST(s->PersistBool(&m_bKillFar))
    PERSIST(s->PersistFloat(&m_fKillDistance))
    return s->PersistFloat(&m_fKillTime);
}

template <class THeight, uint32_t uKind>
void Displacer<THeight, uKind>::SetTransform(ParRenderObj*, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld,
                                             const Matrix4x4&, int32_t)
{
    // Kept as copies, since UpdateParticles converts with these and not with the simulation's own
    // matrices. They must be set before particles in object space are placed.
    m_mWorld = mWorld;
    m_mInvWorld = mInvWorld;
}

template <class THeight, uint32_t uKind>
void Displacer<THeight, uKind>::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim)
{
    const float s = pSim ? pSim->m_fStepTime : 0.0f;
    auto xform = [](const Matrix4x4& m, const float* p, float* o) {
        float r[3];
        for (int c = 0; c < 3; ++c)
            r[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
        // Written through a local, because the way back below passes t as both source and target.
        std::memcpy(o, r, sizeof r);
    };
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        const bool bWorld = WorldParticle(p);
        float g[3];
        if (bWorld)
            std::memcpy(g, p.m_vPos, sizeof g);
        else
            xform(m_mWorld, p.m_vPos, g);
        const int32_t h = THeight::Height(TruncToInt(double(g[0]) * 100.0 + 0.1), TruncToInt(double(g[1]) * 100.0 + 0.1));
        if (h < 0)
        {
            // Freed here: its emitter counts it out, so that a capped emitter goes on emitting.
            p.m_uBins = 0;
            if (pSim && p.m_nEmitter < pSim->m_aBehaviors.size())
                pSim->m_aBehaviors[p.m_nEmitter]->OnParticleDied();
            continue;
        }
        // The ground height at the particle's world x and y, plus the offset drawn at its birth,
        // so a particle keeps its own distance from the ground.
        float t[3] = {g[0], g[1], float(h) * 0.01f + p.m_fHeightOffset};
        if (!bWorld)
            xform(m_mInvWorld, t, t);
        const float d[3] = {t[0] - p.m_vPos[0], t[1] - p.m_vPos[1], t[2] - p.m_vPos[2]};
        // The squared distance saves a root. Within the kill distance, at age 0 or without
        // kill_far, the particle follows the ground, and only z is written, in its own space.
        if (!m_bKillFar || Dot(d, d) <= m_fKillDistance * m_fKillDistance || p.m_nAge == 0)
            p.m_vPos[2] = t[2];
        else if (s > 0.0f && double(m_fKillTime) < double(int64_t(p.m_nLifetime) - p.m_nAge) * s)
            p.m_nAge = TruncToInt(double(p.m_nLifetime) - double(TruncToInt(double(m_fKillTime) / s + 0.5)));
    }
}

template <class THeight, uint32_t uKind>
void Displacer<THeight, uKind>::BirthParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim,
                                               int32_t)
{
    for (int32_t i = 0; i < nCount; ++i)
        if (Selects(pParticles[i]))
            pParticles[i].m_fHeightOffset = m_fRangeMin + (m_fRangeMax - m_fRangeMin) * RandomFraction();
    // Places the newborns at once, with the offsets just drawn. The variants whose only kind is
    // bkBirth depend on this call for their height.
    UpdateParticles(pParticles, nCount, nNow, pSim);
}

// The member templates are defined in this source, so each pairing of height source and kind flags
// needs a line here for other sources to link with it. With bkEveryFrame a particle is also
// registered for placement after birth; with bkBirth alone it is placed once.
template class Displacer<TGetTerrainHeight, bkBirth | bkEveryFrame>;
template class Displacer<TGetSurfaceHeight, bkBirth | bkEveryFrame>;
template class Displacer<TGetTerrainHeight, bkBirth>;
template class Displacer<TGetSurfaceHeight, bkBirth>;

// Factories for the class table: the caller owns the new object, which holds only its class
// defaults until ReadParams, Persist or CopyFrom fills it.
Behavior* CreateDisplacerTerrain() { return new DisplacerTerrain; }
Behavior* CreateDisplacerSurface() { return new DisplacerSurface; }
Behavior* CreateDisplacerTerrainBirth() { return new DisplacerTerrainBirth; }
Behavior* CreateDisplacerSurfaceBirth() { return new DisplacerSurfaceBirth; }
Behavior* CreateDisplacerCircle() { return new DisplacerCircle; }
Behavior* CreateDisplacerCircleRegular() { return new DisplacerCircleRegular; }
Behavior* CreateDisplacerLine() { return new DisplacerLine; }
Behavior* CreateDisplacerLineRegular() { return new DisplacerLineRegular; }
Behavior* CreateDisplacerSphere() { return new DisplacerSphere; }

#undef PERSIST

} // namespace Vell::Particles
