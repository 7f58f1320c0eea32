// Facing behaviours: explicit facing directions (a fixed one, toward a point, along the
// velocity, the ground's normal), the mark to orient along the movement, and a constant
// direction in the render settings of whole emitters.
#pragma once

#include "Tamb/math/mathFloat.h"
#include "Vell/particles/paBehavior.h"
#include "Vell/particles/paVecOps.h"

namespace Vell::Particles {

// Holds one direction for all selected particles, with no regard to the space they live in.
class FaceDirection final : public Behavior
{
public:
    FaceDirection() : Behavior(bkLastStep) {}
    KESH_PARTICLE_CLASS_COMMON("FaceDirection")
    KESH_PARTICLE_UPDATE;

    // Unit length once read from the definition; zero until then.
    float m_vDirection[3] = {};
};

class FacePoint final : public Behavior
{
public:
    FacePoint() : Behavior(bkLastStep) {}
    KESH_PARTICLE_CLASS_COMMON("FacePoint")
    KESH_PARTICLE_UPDATE;

    // Local or world coordinates, as the bkWorldSpace kind flag says.
    float m_vCenter[3] = {};
};

// Has no parameters of its own, so reading and persisting stay with the base class.
class FaceMovement final : public Behavior
{
public:
    FaceMovement() : Behavior(bkLastStep) {}
    Behavior* Clone() const override { return CloneAs(*this); }
    void CopyFrom(const Behavior& other) override { CopyBase(other); }
    const char* GetTypeName() const override { return "FaceMovement"; }
    KESH_PARTICLE_UPDATE;
};

class FaceTerrain final : public Behavior
{
public:
    FaceTerrain();
    Behavior* Clone() const override { return CloneAs(*this); }
    // The matrix is left out of the copy because SetTransform supplies it.
    void CopyFrom(const Behavior& other) override { CopyBase(other); }
    const char* GetTypeName() const override { return "FaceTerrain"; }
    KESH_PARTICLE_SET_TRANSFORM;
    KESH_PARTICLE_UPDATE;

    // Owner's world matrix from the latest SetTransform, used to place local particles in the
    // world.
    Matrix4x4 m_mWorld;
};

class FaceAlongMovement final : public Behavior
{
public:
    FaceAlongMovement() : Behavior(bkBirth) {}
    KESH_PARTICLE_CLASS_COMMON("FaceAlongMovement")
    KESH_PARTICLE_BIRTH;

    // Adds pfcTurnWithMovement to the flag given at birth.
    bool m_bRotate = false;
};

class FaceAlongConstDir final : public Behavior
{
public:
    // No kind flag is passed, because the work is done once in Link and not per particle.
    FaceAlongConstDir() : Behavior(0) {}
    KESH_PARTICLE_CLASS_COMMON("FaceAlongConstDir")
    void Link(ParticleSystemDef& def) override;

    // Copied into the emitters' m_vConstFacing, so a change after Link does not reach them.
    float m_vDirection[3] = {};
};

Behavior* CreateFaceDirection();
Behavior* CreateFacePoint();
Behavior* CreateFaceMovement();
Behavior* CreateFaceTerrain();
Behavior* CreateFaceAlongMovement();
Behavior* CreateFaceAlongConstDir();

} // namespace Vell::Particles
