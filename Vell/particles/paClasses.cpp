// The behaviour classes the registry knows from the start, by name. A class joins the registry
// through a row here: a static library drops registrations that nothing refers to.
#include "Vell/particles/paAppearance.h"
#include "Vell/particles/paCollision.h"
#include "Vell/particles/paDisplacers.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paFacing.h"
#include "Vell/particles/paForces.h"
#include "Vell/particles/paInternal.h"
#include "Vell/particles/paTrajectory.h"

namespace Vell::Particles {

// Hands out a table with static storage, so the pointer stays valid for the rest of the run and
// the caller must not free it. It carries no count: a reader walks the rows until it meets the
// null name, so that row has to stay last, and a row placed after it would not be reached.
const ParticleClassEntry* GetParticleClassList()
{
    // A row pairs the name with the address of a factory that takes no arguments and returns a new
    // Behavior. The name has to match what definitions write, letter for letter, and it is the
    // string the class gives its own macro: "ParticleBehaviorCollision" stands both here and in
    // Collision.
    static const ParticleClassEntry s_aList[] = {
        {"ParticleEmitter", &CreatePlainEmitter},
        {"ParticleBehaviorGravityWind", &CreateGravity},
        {"ParticleBehaviorGravityWell", &CreateGravityWell},
        {"ParticleBehaviorWind", &CreateWind},
        {"ParticleBehaviorTornado", &CreateTornado},
        {"ParticleBehaviorFriction", &CreateFriction},
        {"ParticleBehaviorRandomSpeedSphere", &CreateRandomSpeed},
        {"ParticleBehaviorRandomSpeedSpray", &CreateRandomSpeedSpray},
        {"ParticleBehaviorCollision", &CreateCollision},
        {"ParticleBehaviorSurfaceCollision", &CreateSurfaceCollision},
        {"AnimatedTrajectory", &CreateAnimatedTrajectory},
        {"Oscillate", &CreateOscillate},
        {"TerrainGradientVelocity", &CreateTerrainGradientVelocity},
        {"Emanate", &CreateEmanate},
        {"Rename", &CreateRename},
        {"ParticleBehaviorAnimate", &CreateTextureAnimate},
        {"ParticleBehaviorPickFrame", &CreateTexturePickFrame},
        {"ParticleBehaviorRotate", &CreateRotate},
        {"ParticleBehaviorFadeInOut", &CreateFadeInOut},
        {"ParticleBehaviorDissolve", &CreateDissolve},
        {"ParticleBehaviorColorize", &CreateColorize},
        {"ParticleBehaviorResize", &CreateResize},
        {"FaceDirection", &CreateFaceDirection},
        {"FacePoint", &CreateFacePoint},
        {"FaceMovement", &CreateFaceMovement},
        {"FaceTerrain", &CreateFaceTerrain},
        {"FaceAlongMovement", &CreateFaceAlongMovement},
        {"FaceAlongConstDir", &CreateFaceAlongConstDir},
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
    // The array decays to a pointer to its first row, which loses its size; the null row is what
    // marks the end.
    return s_aList;
}

} // namespace Vell::Particles
