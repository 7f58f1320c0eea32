// Collision behaviours: bounces off object surfaces met along a particle's velocity and off the
// walkable ground under it, through one process-wide cache of collision planes keyed by a coarse
// cell and a direction class; and tests against the terrain and walkable surfaces that kill
// particles or toggle their bins below them.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "Tamb/math/mathFloat.h"
#include "Vell/particles/paBehavior.h"
#include "Vell/particles/paVecOps.h"

namespace Vell::Particles {

struct CollisionCacheEntry
{
    float m_vPlane[4];
    float m_fFloor; // the m_fCollHeight to store
    // The key folds distant cells together: an entry answers only its own cell and class.
    int32_t m_anCell[3];
    int32_t m_nClass;
};

class CollisionCache
{
public:
    static CollisionCache& Get();

    // Fills the particle's planes. An object-space particle is queried at its world position
    // and gets its planes back in its own space (pToWorld and pToLocal null: world space).
    void Query(Particle& p, const Matrix4x4* pToWorld, const Matrix4x4* pToLocal);
    // The uncached planes for a world position and velocity.
    static CollisionCacheEntry ComputeEntry(const float* vPos, const float* vVel);
    static int32_t DirectionClass(const float* v);
    static uint32_t Key(int32_t cx, int32_t cy, int32_t cz, int32_t c);

    // For tests and the benchmark.
    size_t GenerationSize(int32_t i);
    int32_t CurrentGeneration();
    float CellFactor();
    // Queries that computed an entry.
    int64_t MissCount();

private:
    std::mutex m_Lock;
    std::unordered_map<uint32_t, CollisionCacheEntry> m_aGenerations[2];
    int32_t m_nCurrent = 0;
    float m_fCellFactor = 1.0f;
    int64_t m_nMisses = 0;
};

class Collision final : public Behavior
{
public:
    Collision() : Behavior(bkBirth | bkEveryStep) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorCollision")
    KESH_PARTICLE_UPDATE;
    KESH_PARTICLE_BIRTH;
    // One bounce test; false when the particle was freed by its bin toggle.
    bool Bounce(Particle& p, const float* vPlane, float fStepSeconds, ParRenderObj* pSim);

    float m_fFriction = 1.0f;
    uint32_t m_uXorBins = 0;
};

enum : uint32_t
{
    scfKill = 0x1,
    scfWalkable = 0x4,
    scfTerrain = 0x8,
};

class SurfaceCollision final : public Behavior
{
public:
    SurfaceCollision() : Behavior(bkEveryStep) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorSurfaceCollision")
    KESH_PARTICLE_UPDATE;

    uint32_t m_uSurfaceFlags = 0;
    float m_fOffset = 0.0f;
    uint32_t m_uXorBins = 0;
};

// The query of a particle of a live system (its transforms), or of world space without one.
void QueryCollisionPlanes(Particle& p, ParRenderObj* pSim);

Behavior* CreateCollision();
Behavior* CreateSurfaceCollision();

} // namespace Vell::Particles
