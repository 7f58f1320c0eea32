/*
 * Bounces particles off planes stored on the particle itself and tests them against ground
 * heights. Collision fills those planes at birth through QueryCollisionPlanes, tests them in each
 * update, and queries again after a bounce because the velocity has changed. The queries go
 * through one CollisionCache, whose mutex guards its two generations of entries, the cell factor
 * and the miss count. SurfaceCollision does not use the cache: it asks the object services for
 * heights at the particle's world position. Both change bins through SetParticleBins, which frees
 * a particle whose bins reach zero and tells its emitter.
 */
#include "Vell/particles/paCollision.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsPersist.h"
#include "Vell/particles/paRenderObj.h"
#include "lua/lua.h"

namespace Vell::Particles {

namespace {

// Leaves the enclosing function with the first error; a null ErrorText means success. The order of
// these calls is the stream layout, for reading and writing alike.
#define PERSIST(call)                                                                                                  \
    if (Tamb::ErrorText err = (call))                                                                                  \
        return err;

// An atomic read, so a variable set on another thread meanwhile gives the old or the new value and
// not a data race. Relaxed order promises nothing about other data.
int32_t ReadVar(const Kesh::LuaInt& v)
{
    return std::atomic_ref<const int32_t>(v.m_nValue).load(std::memory_order_relaxed);
}

// A world plane (n, d) in the space whose points x map to world as x M.
void PlaneToLocal(const Matrix4x4& M, const float* w, float* out)
{
    // With world = x M, the test n.(x M) + d becomes x.(M n) + (t.n + d), t being row 3 of M.
    // Example: under a shift of 5 along z the world plane z = 2, (0, 0, 1, -2), becomes (0, 0, 1,
    // 3), which is z = -3 locally.
    float n[3];
    for (int i = 0; i < 3; ++i)
        n[i] = M.m[i][0] * w[0] + M.m[i][1] * w[1] + M.m[i][2] * w[2];
    float d = M.m[3][0] * w[0] + M.m[3][1] * w[1] + M.m[3][2] * w[2] + w[3];
    // Scale in M stretches the normal. Dividing d along with it keeps the same plane and gives
    // Bounce the unit normal its reflection needs; a zero normal is left alone.
    const float l = Len3(n);
    if (l > 0.0f)
        n[0] /= l, n[1] /= l, n[2] /= l, d /= l;
    out[0] = n[0], out[1] = n[1], out[2] = n[2], out[3] = d;
}

} // namespace

float SimStepSeconds(const ParRenderObj* pSim)
{
    return pSim ? pSim->m_fStepTime : 0.0f;
}

const char* PersistFloat3(Tamb::IPersistStream* s, float* v)
{
    for (int i = 0; i < 3; ++i)
        PERSIST(s->PersistFloat(&v[i]))
    return nullptr;
}

int32_t ToGameUnits(float f)
{
    // The 0.1 makes up for a float just under a whole hundredth: 0.29 times 100 comes out slightly
    // below 29 and would otherwise truncate to 28.
    return TruncToInt(double(f) * 100.0 + 0.1);
}

void ReleaseParticle(Particle& p, ParRenderObj* pSim)
{
    // Zero bins mean the particle is already free. Returning here keeps its emitter from counting
    // the same death twice.
    if (!p.m_uBins)
        return;
    p.m_uBins = 0;
    if (pSim && p.m_nEmitter < pSim->m_aBehaviors.size())
        pSim->m_aBehaviors[p.m_nEmitter]->OnParticleDied();
}

void SetParticleBins(Particle& p, uint32_t uBins, ParRenderObj* pSim)
{
    if (uBins)
        p.m_uBins = uBins;
    else
        ReleaseParticle(p, pSim);
}

// ---- the cache ----

CollisionCache& CollisionCache::Get()
{
    static CollisionCache s_Cache;
    return s_Cache;
}

// The dominant axis and its sign, 0 to 5, with ties going to x before y before z. Example: (3, -4,
// 1) gives 3. A zero velocity gives 1.
int32_t CollisionCache::DirectionClass(const float* v)
{
    const float ax = std::fabs(v[0]), ay = std::fabs(v[1]), az = std::fabs(v[2]);
    if (ax >= ay && ax >= az)
        return v[0] > 0.0f ? 0 : 1;
    if (ay >= az)
        return v[1] > 0.0f ? 2 : 3;
    return v[2] > 0.0f ? 4 : 5;
}

uint32_t CollisionCache::Key(int32_t cx, int32_t cy, int32_t cz, int32_t c)
{
    // Unsigned arithmetic keeps negative cells well defined. Example: cell (1, 2, 0) with class 3
    // gives 2, then 2049, then 16392 ^ 3 = 16395. Different cells can share a key, which is why
    // Query compares the stored cell as well.
    uint32_t k = uint32_t(cz);
    k = (k << 10) ^ uint32_t(cy);
    k = (k << 10) ^ uint32_t(cx);
    return (k << 3) ^ uint32_t(c);
}

CollisionCacheEntry CollisionCache::ComputeEntry(const float* vPos, const float* vVel)
{
    CollisionCacheEntry e{};
    const Tamb::Point o(ToGameUnits(vPos[0]), ToGameUnits(vPos[1]), ToGameUnits(vPos[2]));
    const Tamb::Point v(ToGameUnits(vVel[0]), ToGameUnits(vVel[1]), ToGameUnits(vVel[2]));
    Kesh::IObjectServices& s = Kesh::GetObjectServices();
    Tamb::Point h;
    float n[3] = {};
    if (s.FindSegmentHit(o, v, h, n))
    {
        e.m_vPlane[0] = n[0], e.m_vPlane[1] = n[1], e.m_vPlane[2] = n[2];
        // d = -n.h puts the hit point on the plane, with h turned from hundredths into units:
        // normal (0, 0, 1) and a hit at z 250 give -2.5. A hit without a z leaves out that term.
        e.m_vPlane[3] = -(n[0] * float(h.x) * 0.01f + n[1] * float(h.y) * 0.01f +
                          (h.Is3D() ? n[2] * float(h.z) * 0.01f : 0.0f));
    }
    else
    {
        // Nothing was hit: an upward plane at z = -1000 stands in, so Bounce needs no separate
        // case for a missing plane.
        e.m_vPlane[0] = e.m_vPlane[1] = 0.0f;
        e.m_vPlane[2] = 1.0f;
        e.m_vPlane[3] = 1000.0f;
    }
    // Stored as the negated height, so that it serves directly as the d of the plane (0, 0, 1, d):
    // a walkable z of 250 gives -2.5. Without a grid the floor is z = 0.
    e.m_fFloor = s.HasWalkableGrid() ? -(float(s.GetWalkableZ(o)) * 0.01f) : 0.0f;
    return e;
}

// Works on world-space copies of position and velocity, and the particle receives only its planes.
// The lock is held through ComputeEntry too, so misses on several threads run one after another.
void CollisionCache::Query(Particle& p, const Matrix4x4* pToWorld, const Matrix4x4* pToLocal)
{
    float pos[3], vel[3];
    std::memcpy(pos, p.m_vPos, sizeof pos);
    std::memcpy(vel, p.m_vVel, sizeof vel);
    const bool bLocal = pToWorld && pToLocal;
    if (bLocal)
    {
        XformPoint(*pToWorld, pos, pos);
        XformDir(*pToWorld, vel, vel);
    }
    CollisionCacheEntry e;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The cell factor is recomputed only here, since entries made with another factor would
        // sit under the wrong cells. A changed grid cell variable therefore has no effect until a
        // reset is requested. A cell of 200 gives the factor 0.5.
        if (ReadVar(Kesh::Vars::vell_ParticleCollisionCacheReset) == 1)
        {
            m_aGenerations[0].clear();
            m_aGenerations[1].clear();
            Kesh::Vars::vell_ParticleCollisionCacheReset.Set(0);
            m_fCellFactor = 100.0f / float(std::max(ReadVar(Kesh::Vars::vell_ParticleCollisionGridCell), 1));
        }
        const int32_t c = DirectionClass(vel);
        const int32_t cell[3] = {TruncToInt(double(m_fCellFactor) * pos[0]), TruncToInt(double(m_fCellFactor) * pos[1]),
                                 TruncToInt(double(m_fCellFactor) * pos[2])};
        const uint32_t k = Key(cell[0], cell[1], cell[2], c);
        auto matches = [&](const CollisionCacheEntry& x) {
            return x.m_nClass == c && x.m_anCell[0] == cell[0] && x.m_anCell[1] == cell[1] && x.m_anCell[2] == cell[2];
        };
        const CollisionCacheEntry* pFound = nullptr;
        // The current generation is searched first, then the older one. A hit in the older one is
        // not moved over, so it is lost at the next switch.
        for (int32_t g : {m_nCurrent, 1 - m_nCurrent})
        {
            const auto it = m_aGenerations[g].find(k);
            if (it != m_aGenerations[g].end() && matches(it->second))
            {
                pFound = &it->second;
                break;
            }
        }
        if (pFound)
            e = *pFound;
        else
        {
            ++m_nMisses;
            e = ComputeEntry(pos, vel);
            std::memcpy(e.m_anCell, cell, sizeof cell);
            e.m_nClass = c;
            auto& cur = m_aGenerations[m_nCurrent];
            // Each generation holds half the configured entries. When the current one is full, the
            // older is cleared and becomes current while the full one stays readable: with 1000
            // entries, the 501st distinct key switches. Replacing a key that is present adds
            // nothing, so it needs no switch.
            const size_t nHalf = size_t(std::max(ReadVar(Kesh::Vars::vell_ParticleCollisionCacheEntries), 0)) / 2;
            if (cur.size() < nHalf || cur.count(k))
                cur[k] = e;
            else
            {
                m_nCurrent = 1 - m_nCurrent;
                m_aGenerations[m_nCurrent].clear();
                m_aGenerations[m_nCurrent][k] = e;
            }
        }
    }
    if (bLocal)
    {
        PlaneToLocal(*pToWorld, e.m_vPlane, p.m_vCollPlane);
        // The floor under the particle, as a height of its own space.
        const float f[3] = {pos[0], pos[1], -e.m_fFloor};
        float l[3];
        XformPoint(*pToLocal, f, l);
        // Negated again, because m_fCollHeight is the d of a floor plane and not a height.
        p.m_fCollHeight = -l[2];
    }
    else
    {
        std::memcpy(p.m_vCollPlane, e.m_vPlane, sizeof e.m_vPlane);
        p.m_fCollHeight = e.m_fFloor;
    }
}

size_t CollisionCache::GenerationSize(int32_t i)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_aGenerations[i & 1].size();
}

int32_t CollisionCache::CurrentGeneration()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nCurrent;
}

float CollisionCache::CellFactor()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_fCellFactor;
}

int64_t CollisionCache::MissCount()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nMisses;
}

// The particle's own space decides which transforms are used, not the behaviour's. Query takes a
// lock that is not recursive, so this must not be called with that lock held.
void QueryCollisionPlanes(Particle& p, ParRenderObj* pSim)
{
    if (pSim && !IsWorldParticle(p))
        CollisionCache::Get().Query(p, &pSim->m_mWorld, &pSim->m_mInvWorld);
    else
        CollisionCache::Get().Query(p, nullptr, nullptr);
}

// ---- Collision ----

void Collision::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const Collision*>(&other))
    {
        m_fFriction = o->m_fFriction;
        m_uXorBins = o->m_uXorBins;
    }
}

void Collision::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadScaledInt(m_fFriction, 1000.0f, L, nTable, "friction");
    m_uXorBins = ReadBins(L, nTable, "xorbins");
}

Tamb::ErrorText Collision::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(s->PersistFloat(&m_fFriction))
    return s->PersistUInt32(&m_uXorBins);
}

bool Collision::Bounce(Particle& p, const float* n, float fStep, ParRenderObj* pSim)
{
    // Only a crossing from the front to the back within this step bounces. A particle already on
    // or behind the plane passes, as does one that stays in front.
    if (Dot3(n, p.m_vPos) + n[3] <= 0.0f)
        return true;
    const float next[3] = {p.m_vPos[0] + fStep * p.m_vVel[0], p.m_vPos[1] + fStep * p.m_vVel[1],
                           p.m_vPos[2] + fStep * p.m_vVel[2]};
    if (Dot3(n, next) + n[3] >= 0.0f)
        return true;
    // The plane may be the particle's own m_vCollPlane, which the query below replaces.
    const float nv = 2.0f * Dot3(n, p.m_vVel);
    const float plane[3] = {n[0], n[1], n[2]};
    // Reflects the velocity and scales it: v = (v - 2(n.v)n) x friction. Example: n = (0, 0, 1), v
    // = (1, 0, -4) and friction 0.5 give (0.5, 0, 2). A friction of 1 keeps the speed.
    for (int k = 0; k < 3; ++k)
        p.m_vVel[k] = (p.m_vVel[k] - nv * plane[k]) * m_fFriction;
    // Must follow the velocity change, since the plane searched for depends on the direction of
    // travel.
    QueryCollisionPlanes(p, pSim);
    SetParticleBins(p, p.m_uBins ^ m_uXorBins, pSim);
    return p.m_uBins != 0;
}

void Collision::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim)
{
    if (ReadVar(Kesh::Vars::vell_ParticleCollisionEnable) == 0)
        return;
    const float fStep = pSim ? pSim->m_fStepTime : 0.0f;
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        // The marker value asks for new planes before the test.
        if (p.m_fCollHeight == fCollHeightStale)
            QueryCollisionPlanes(p, pSim);
        // A copy, because a bounce inside Bounce overwrites m_vCollPlane.
        float plane[4];
        std::memcpy(plane, p.m_vCollPlane, sizeof plane);
        if (!Bounce(p, plane, fStep, pSim))
            continue;
        // Built after the first test on purpose: if that one bounced, m_fCollHeight is already the
        // refreshed value. A particle freed by the first test does not get here.
        const float floor[4] = {0.0f, 0.0f, 1.0f, p.m_fCollHeight};
        Bounce(p, floor, fStep, pSim);
    }
}

void Collision::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim, int32_t)
{
    for (int32_t i = 0; i < nCount; ++i)
        if (Selects(pParticles[i]))
            QueryCollisionPlanes(pParticles[i], pSim);
}

// ---- SurfaceCollision ----

void SurfaceCollision::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const SurfaceCollision*>(&other))
    {
        m_uSurfaceFlags = o->m_uSurfaceFlags;
        m_fOffset = o->m_fOffset;
        m_uXorBins = o->m_uXorBins;
    }
}

void SurfaceCollision::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    m_uSurfaceFlags = 0;
    bool b = false;
    if (ReadBoolKey(b, L, nTable, "kill") && b)
        m_uSurfaceFlags |= scfKill;
    // Resets b in the argument itself, so a true left by the key before cannot leak into this one.
    if (ReadBoolKey(b = false, L, nTable, "walkable_surface") && b)
        m_uSurfaceFlags |= scfWalkable;
    if (ReadBoolKey(b = false, L, nTable, "terrain_surface") && b)
        m_uSurfaceFlags |= scfTerrain;
    m_uXorBins = ReadBins(L, nTable, "xorbins");
    // Made absolute before the push, which would shift a negative index to another slot.
    const int nAbs = lua_absindex(L, nTable);
    lua_pushstring(L, "offset");
    lua_rawget(L, nAbs);
    float f = 0.0f;
    if (!Kesh::LuaGetFloat(L, -1, f))
        m_fOffset = f;
    lua_pop(L, 1);
}

Tamb::ErrorText SurfaceCollision::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    bool bKill = m_uSurfaceFlags & scfKill, bWalk = m_uSurfaceFlags & scfWalkable, bTerrain = m_uSurfaceFlags & scfTerrain;
    // The flags travel as three separate bools, so the stream does not depend on their bit values;
    // on reading they are put together again below.
    PERSIST(s->PersistBool(&bKill))
    PERSIST(s->PersistBool(&bWalk))
    PERSIST(s->PersistBool(&bTerrain))
    if (!s->IsWriting())
        m_uSurfaceFlags = (bKill ? scfKill : 0u) | (bWalk ? scfWalkable : 0u) | (bTerrain ? scfTerrain : 0u);
    PERSIST(s->PersistUInt32(&m_uXorBins))
    return s->PersistFloat(&m_fOffset);
}

void SurfaceCollision::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim)
{
    // "kill" alone does nothing: without a walkable or terrain flag there is no surface to be
    // below.
    if (!(m_uSurfaceFlags & (scfWalkable | scfTerrain)))
        return;
    Kesh::IObjectServices& s = Kesh::GetObjectServices();
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        float w[3];
        if (pSim && !IsWorldParticle(p))
            XformPoint(pSim->m_mWorld, p.m_vPos, w);
        else
            std::memcpy(w, p.m_vPos, sizeof w);
        const Tamb::Point g(ToGameUnits(w[0]), ToGameUnits(w[1]), ToGameUnits(w[2]));
        // The offset raises the surface in effect: at z 1.2 with offset 0.5 the particle counts as
        // 0.7, which is below ground at 1.0.
        const float z = w[2] - m_fOffset;
        bool bBelow = false;
        if (m_uSurfaceFlags & scfWalkable)
            bBelow = float(s.HasWalkableGrid() ? s.GetWalkableZ(g) : 0) * 0.01f > z;
        if (!bBelow && (m_uSurfaceFlags & scfTerrain))
            bBelow = float(s.InterpolateHeightMap(Tamb::Point(g.x, g.y))) * 0.01f > z;
        if (!bBelow)
            continue;
        // Equal age and lifetime leave no steps to live. The bin toggle below still applies.
        if (m_uSurfaceFlags & scfKill)
            p.m_nLifetime = 1, p.m_nAge = 1;
        // If the toggled bins still share a bit with m_uBins, the next step below the surface
        // flips them back; otherwise Selects skips the particle from then on.
        SetParticleBins(p, p.m_uBins ^ m_uXorBins, pSim);
    }
}

Behavior* CreateCollision() { return new Collision; }
Behavior* CreateSurfaceCollision() { return new SurfaceCollision; }

#undef PERSIST

} // namespace Vell::Particles
