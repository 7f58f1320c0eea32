// The behaviour classes the registry knows from the start, by name. A class joins the registry
// through a row here: a static library drops registrations that nothing refers to.
#include "Vell/particles/paDisplacers.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paInternal.h"

namespace Vell::Particles {

const ParticleClassEntry* GetParticleClassList()
{
    static const ParticleClassEntry s_aList[] = {
        {"ParticleEmitter", &CreatePlainEmitter},
        {"DisplacerCircle", &CreateDisplacerCircle},
        {"DisplacerCircleRegular", &CreateDisplacerCircleRegular},
        {"DisplacerLine", &CreateDisplacerLine},
        {"DisplacerLineRegular", &CreateDisplacerLineRegular},
        {"DisplacerSphere", &CreateDisplacerSphere},
        {"DisplacerPolyLine", &CreateDisplacerPolyLine},
        {"DisplacerTerrain", &CreateDisplacerTerrain},
        {"DisplacerSurface", &CreateDisplacerSurface},
        {"DisplacerTerrainBirth", &CreateDisplacerTerrainBirth},
        {"DisplacerSurfaceBirth", &CreateDisplacerSurfaceBirth},
        {nullptr, nullptr},
    };
    return s_aList;
}

} // namespace Vell::Particles
