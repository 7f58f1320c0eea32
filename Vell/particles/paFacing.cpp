/*
 * Gives particles their facing in three ways. Four behaviours write a direction into m_vDir at
 * update time and mark it with pfcExplicitDir; since they share that one field, the behaviour that
 * runs last on a particle decides. FaceAlongMovement stores no direction and only sets flags at
 * birth, while FaceAlongConstDir leaves the particles alone and changes the settings of emitters
 * during Link. The flags are only ever added here, so a particle keeps its mark once it has been
 * set.
 */
#include "Vell/particles/paFacing.h"

#include <cstring>

#include "Kesh/objects/objWorld.h"
#include "Tamb/fs/fsPersist.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paRenderObj.h"
#include "Vell/particles/paSystemDef.h"
#include "lua/lua.h"

namespace Vell::Particles {

namespace {

// Leaves the calling method with the first error, so the fields after a failed one are not
// touched.
#define PERSIST(call)                                                                                                  \
    if (Tamb::ErrorText err = (call))                                                                                  \
        return err;

} // namespace

// ---- FaceDirection ----

void FaceDirection::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    // Another behaviour type passes on just its base part, and the direction here stays as it was.
    if (const auto* o = dynamic_cast<const FaceDirection*>(&other))
        std::memcpy(m_vDirection, o->m_vDirection, sizeof m_vDirection);
}

void FaceDirection::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    // Normalising is tied to a successful read, so without the key the earlier direction is kept.
    if (ReadPercentPoint(m_vDirection, L, nTable, "direction"))
        Normalize3(m_vDirection);
}

Tamb::ErrorText FaceDirection::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    return PersistFloat3(s, m_vDirection);
}

void FaceDirection::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        // Copied without conversion, so local and world particles get the same numbers.
        std::memcpy(p.m_vDir, m_vDirection, sizeof p.m_vDir);
        p.m_uFacing |= pfcExplicitDir;
    }
}

// ---- FacePoint ----

void FacePoint::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const FacePoint*>(&other))
        std::memcpy(m_vCenter, o->m_vCenter, sizeof m_vCenter);
}

void FacePoint::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadPercentPoint(m_vCenter, L, nTable, "center");
}

Tamb::ErrorText FacePoint::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    return PersistFloat3(s, m_vCenter);
}

void FacePoint::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim)
{
    // Only the owner's position converts between the spaces, not its rotation or scale.
    float P[3] = {};
    // Without a render object P stays zero, and both spaces are treated as one.
    if (pSim)
        std::memcpy(P, pSim->m_mWorld.m[3], sizeof P);
    const bool bOwnWorld = (m_uKindFlags & bkWorldSpace) != 0;
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        // Brings the particle into the space of the center. With the owner at (10, 0, 0), a local
        // center (0, 0, 0) and a world particle at (12, 0, 0), k is -1, the particle counts as (2,
        // 0, 0) and faces (-1, 0, 0).
        const float k = bOwnWorld == IsWorldParticle(p) ? 0.0f : (bOwnWorld ? 1.0f : -1.0f);
        for (int c = 0; c < 3; ++c)
            p.m_vDir[c] = m_vCenter[c] - (p.m_vPos[c] + k * P[c]);
        Normalize3(p.m_vDir);
        p.m_uFacing |= pfcExplicitDir;
    }
}

// ---- FaceMovement ----

void FaceMovement::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        // This is a snapshot of the velocity at this moment, so a behaviour that changes the
        // velocity later in the same step is not reflected.
        std::memcpy(p.m_vDir, p.m_vVel, sizeof p.m_vDir);
        Normalize3(p.m_vDir);
        p.m_uFacing |= pfcExplicitDir;
    }
}

// ---- FaceTerrain ----

FaceTerrain::FaceTerrain() : Behavior(bkLastStep)
{
    // Local positions pass through unchanged until the first SetTransform.
    MatrixIdentity(&m_mWorld);
}

void FaceTerrain::SetTransform(ParRenderObj*, const Matrix4x4& mWorld, const Matrix4x4&, const Matrix4x4&, int32_t)
{
    m_mWorld = mWorld;
}

void FaceTerrain::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*)
{
    Kesh::IObjectServices& s = Kesh::GetObjectServices();
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        float w[3];
        if (IsWorldParticle(p))
            std::memcpy(w, p.m_vPos, sizeof w);
        else
            XformPoint(m_mWorld, p.m_vPos, w);
        // The lookup needs a world position in game units, which is why local particles go through
        // m_mWorld first.
        s.GetWalkableNormal(Tamb::Point(ToGameUnits(w[0]), ToGameUnits(w[1]), ToGameUnits(w[2])), p.m_vDir);
        p.m_uFacing |= pfcExplicitDir;
    }
}

// ---- FaceAlongMovement ----

void FaceAlongMovement::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const FaceAlongMovement*>(&other))
        m_bRotate = o->m_bRotate;
}

void FaceAlongMovement::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadBoolKey(m_bRotate, L, nTable, "rotate");
}

Tamb::ErrorText FaceAlongMovement::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    return s->PersistBool(&m_bRotate);
}

void FaceAlongMovement::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    // The flags are fixed at birth, so a later change of m_bRotate reaches new particles only.
    const uint32_t u = m_bRotate ? (pfcAlongMovement | pfcTurnWithMovement) : pfcAlongMovement;
    for (int32_t i = 0; i < nCount; ++i)
        if (Selects(pParticles[i]))
            pParticles[i].m_uFacing |= u;
}

// ---- FaceAlongConstDir ----

void FaceAlongConstDir::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const FaceAlongConstDir*>(&other))
        std::memcpy(m_vDirection, o->m_vDirection, sizeof m_vDirection);
}

void FaceAlongConstDir::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    if (ReadPercentPoint(m_vDirection, L, nTable, "direction"))
        Normalize3(m_vDirection);
}

Tamb::ErrorText FaceAlongConstDir::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    return PersistFloat3(s, m_vDirection);
}

void FaceAlongConstDir::Link(ParticleSystemDef& def)
{
    // Emitters are matched by shared bin bits: bins 0x6 and 0x4 meet in 0x4, while 0x1 and 0x4 do
    // not. If two of these behaviours match the same emitter, the one linked last sets its
    // direction.
    for (Behavior* b : def.m_aBehaviors)
    {
        if (b == this || !(b->m_uBins & m_uBins))
            continue;
        const EmitterSettings* s = b->GetEmitterSettings();
        if (!s)
            continue;
        // SetEmitterSettings replaces the whole set, so the present settings are copied first to
        // keep the other values.
        EmitterSettings copy = *s;
        copy.m_uRenderFlags |= erfConstFacing;
        std::memcpy(copy.m_vConstFacing, m_vDirection, sizeof copy.m_vConstFacing);
        b->SetEmitterSettings(copy);
    }
}

// Each factory returns a plain heap object, which the caller has to own.
Behavior* CreateFaceDirection() { return new FaceDirection; }
Behavior* CreateFacePoint() { return new FacePoint; }
Behavior* CreateFaceMovement() { return new FaceMovement; }
Behavior* CreateFaceTerrain() { return new FaceTerrain; }
Behavior* CreateFaceAlongMovement() { return new FaceAlongMovement; }
Behavior* CreateFaceAlongConstDir() { return new FaceAlongConstDir; }

#undef PERSIST

} // namespace Vell::Particles
