// What particle objects need of the particle library and its render objects. The renderer
// installs its own; the default knows no particle system, so every name is unknown.
#pragma once

#include <cstdint>

#include "Tamb/base/tbStrID.h"

namespace Kesh {

struct ParticleSystemInfo
{
    int32_t nDuration = 0;   // ms
    bool bEternal = false;
    bool bVanish = false;    // "vanish"
    bool bGameTime = false;  // "game_time_animated"
};

class IParticleLibrary
{
public:
    virtual ~IParticleLibrary() = default;
    // The definition of a name (under the definition map's lock); false for the empty name.
    virtual bool FindParticleSystem(const StrID& /*idName*/, ParticleSystemInfo& /*out*/) { return false; }
    // Render objects of the particle kind: their emitter instances and emitting switch.
    virtual bool IsParticleRenderObj(void* /*pRenderObj*/) { return false; }
    virtual bool HasEmitterInstances(void* /*pRenderObj*/) { return false; }
    virtual void StopEmitters(void* /*pRenderObj*/) {}
    // The renderer's time of the frame being prepared on game time or on animation time;
    // false without a renderer (the session's clocks stand in).
    virtual bool GetFrameTime(bool /*bGameTime*/, int32_t& /*nTime*/) { return false; }
};

IParticleLibrary& GetParticleLibrary();
// Null restores the default.
void SetParticleLibrary(IParticleLibrary* pLib);

} // namespace Kesh
