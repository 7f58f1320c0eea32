// Small vector helpers of the force, collision, trajectory, facing and appearance behaviours, and
// the one rule for a behaviour that frees a live particle: its emitter is told, once.
#pragma once

#include <cmath>
#include <cstdint>

#include "Tamb/math/mathFloat.h"
#include "Vell/particles/paParticle.h"

namespace Tamb {
class IPersistStream;
}

namespace Vell {
class ParRenderObj;
}

// The declarations every class of these families repeats.
#define KESH_PARTICLE_CLASS_COMMON(Name)                                                            \
    Behavior* Clone() const override { return CloneAs(*this); }                                     \
    void CopyFrom(const Behavior& other) override;                                                  \
    void ReadParams(lua_State* L, int nDefinitionTable, int nTable) override;                       \
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;                                \
    const char* GetTypeName() const override { return Name; }

#define KESH_PARTICLE_SET_TRANSFORM                                                                 \
    void SetTransform(ParRenderObj* pSim, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld,      \
                      const Matrix4x4& mView, int32_t nStepsDue) override

#define KESH_PARTICLE_UPDATE                                                                        \
    void UpdateParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim) override
#define KESH_PARTICLE_BIRTH                                                                         \
    void BirthParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim,     \
                        int32_t nBatch) override

namespace Vell::Particles {

inline float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float Len3(const float* v) { return std::sqrt(Dot3(v, v)); }
// A zero vector stays zero.
inline void Normalize3(float* v)
{
    const float l = Len3(v);
    if (l > 0.0f)
        v[0] /= l, v[1] /= l, v[2] /= l;
}
// Row vector times matrix, with (w = 1) or without the translation.
inline void XformPoint(const Matrix4x4& m, const float* p, float* o)
{
    float r[3];
    for (int c = 0; c < 3; ++c)
        r[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
    o[0] = r[0], o[1] = r[1], o[2] = r[2];
}
inline void XformDir(const Matrix4x4& m, const float* p, float* o)
{
    float r[3];
    for (int c = 0; c < 3; ++c)
        r[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c];
    o[0] = r[0], o[1] = r[1], o[2] = r[2];
}
inline bool IsWorldParticle(const Particle& p) { return (p.m_uFlags & pfWorldSpace) != 0; }
// The live system's step length in seconds (0 without one).
float SimStepSeconds(const ParRenderObj* pSim);
// Three floats through a persist stream.
const char* PersistFloat3(Tamb::IPersistStream* s, float* v);
// World units to game units: trunc(value x 100 + 0.1), held to the int32 range.
int32_t ToGameUnits(float f);

// Frees a live particle (bins 0) and tells its emitter; a free slot is left alone.
void ReleaseParticle(Particle& p, ParRenderObj* pSim);
// Sets the bins and releases the particle when none are left.
void SetParticleBins(Particle& p, uint32_t uBins, ParRenderObj* pSim);

} // namespace Vell::Particles
