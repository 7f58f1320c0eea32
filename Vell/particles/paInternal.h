// What the particle units share among themselves: the list the class registry is filled from
// and the definition that script reading fills.
#pragma once

namespace Vell {
class ParticleSystemDef;
}

namespace Vell::Particles {

class Behavior;

struct ParticleClassEntry
{
    const char* szName;
    Behavior* (*pfnFactory)();
};

// The built-in classes, ended by a null name.
const ParticleClassEntry* GetParticleClassList();

// The definition whose dynamic parameters ReadDynamicParamRef creates (this thread); null for none.
void SetReadingDefinition(ParticleSystemDef* pDef);

} // namespace Vell::Particles
