// Displacers: birth behaviours that move a newborn particle from its emitter's position onto a
// shape (a disc, ring or ellipse, evenly spaced points of a circle or a segment, a segment, a
// ball or shell). Shape points are kept in the owner's space and in world space; a particle
// uses the copy of its own space.
#pragma once

#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Tamb/math/mathFloat.h"
#include "Vell/particles/paBehavior.h"

namespace Vell::Particles {

// A point or direction in the behaviour's own space and the derived other copy.
struct SpacePair
{
    PointParam own;
    float other[3] = {};
    // The copy for a particle of that space.
    const float* For(bool bWorldParticle, bool bOwnIsWorld) const { return bWorldParticle == bOwnIsWorld ? own.m_v : other; }
    void Derive(bool bOwnIsWorld, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld);
};

class DisplacerCircle final : public Behavior
{
public:
    DisplacerCircle();
    Behavior* Clone() const override { return CloneAs(*this); }
    void CopyFrom(const Behavior& other) override;
    void ReadParams(lua_State* L, int nDefinitionTable, int nTable) override;
    void Prepare() override;
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    const char* GetTypeName() const override { return "DisplacerCircle"; }
    void SetTransform(ParRenderObj* pSim, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4& mView,
                      int32_t nStepsDue) override;
    void ApplyDynamicParams(const DynamicValues& values) override;
    void BirthParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim, int32_t nBatch) override;

    SpacePair m_Position;
    PointParam m_vNormal;
    float m_vAxisU[3] = {};
    float m_vAxisV[3] = {};
    ScaledParam m_InnerRadius{0.0f, nFixedParam, 1000.0f};
    ScaledParam m_OuterRadius{0.0f, nFixedParam, 1000.0f};
    ScaledParam m_SecondaryRadius{0.0f, nFixedParam, 1000.0f};
    IntParam m_Distribution{100};
    float m_fScale = 1.0f;
};

class DisplacerCircleRegular final : public Behavior
{
public:
    DisplacerCircleRegular();
    Behavior* Clone() const override { return CloneAs(*this); }
    void CopyFrom(const Behavior& other) override;
    void ReadParams(lua_State* L, int nDefinitionTable, int nTable) override;
    void Prepare() override { m_fScale = 1.0f; }
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    const char* GetTypeName() const override { return "DisplacerCircleRegular"; }
    void SetTransform(ParRenderObj* pSim, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4& mView,
                      int32_t nStepsDue) override;
    void ApplyDynamicParams(const DynamicValues& values) override;
    void BirthParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim, int32_t nBatch) override;

    SpacePair m_Position;
    PointParam m_vNormal{{0.0f, 0.0f, 1.0f}};
    ScaledParam m_Radius{0.0f, nFixedParam, 1000.0f};
    ScaledParam m_NormalRotation{0.0f, nFixedParam, 10.0f};
    IntParam m_Segments{0};
    float m_fCounter = 0.0f;
    float m_fScale = 1.0f;
};

class DisplacerLine final : public Behavior
{
public:
    DisplacerLine();
    Behavior* Clone() const override { return CloneAs(*this); }
    void CopyFrom(const Behavior& other) override;
    void ReadParams(lua_State* L, int nDefinitionTable, int nTable) override;
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    const char* GetTypeName() const override { return "DisplacerLine"; }
    void SetTransform(ParRenderObj* pSim, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4& mView,
                      int32_t nStepsDue) override;
    void BirthParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim, int32_t nBatch) override;
    // The cursor's move of one frame with steps.
    void MoveCursor(float fStepSeconds);

    SpacePair m_Position1;
    SpacePair m_Position2;
    StrID m_Spread;
    float m_fCursor = 0.0f;
    float m_fPrevCursor = 0.0f;
    float m_fSpeed = 0.0f; // fractions of the segment per second
};

class DisplacerLineRegular final : public Behavior
{
public:
    DisplacerLineRegular();
    Behavior* Clone() const override { return CloneAs(*this); }
    void CopyFrom(const Behavior& other) override;
    void ReadParams(lua_State* L, int nDefinitionTable, int nTable) override;
    void Prepare() override { m_fScale = 1.0f; }
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    const char* GetTypeName() const override { return "DisplacerLineRegular"; }
    void SetTransform(ParRenderObj* pSim, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4& mView,
                      int32_t nStepsDue) override;
    void ApplyDynamicParams(const DynamicValues& values) override;
    void BirthParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim, int32_t nBatch) override;

    SpacePair m_Position;
    PointParam m_vDirection{{1.0f, 0.0f, 0.0f}}; // after reading: the step between points
    ScaledParam m_Length{1000.0f, nFixedParam, 1000.0f};
    IntParam m_Segments{0};
    float m_fCounter = 0.0f;
    float m_fScale = 1.0f;
};

class DisplacerSphere final : public Behavior
{
public:
    DisplacerSphere();
    Behavior* Clone() const override { return CloneAs(*this); }
    void CopyFrom(const Behavior& other) override;
    void ReadParams(lua_State* L, int nDefinitionTable, int nTable) override;
    void Prepare() override { m_fScale = 1.0f; }
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    const char* GetTypeName() const override { return "DisplacerSphere"; }
    void SetTransform(ParRenderObj* pSim, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4& mView,
                      int32_t nStepsDue) override;
    void BirthParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim, int32_t nBatch) override;

    SpacePair m_Position;
    float m_fInnerRadius = 0.0f;
    float m_fOuterRadius = 0.0f;
    float m_fScale = 1.0f;
    IntParam m_Distribution{100};
};

// Point and value lists an object hands its poly-line displacers by reference (negative point
// counts): only a registered block is read, never past its registered size, and the owner keeps
// it valid until it unregisters it. References are never 0; a stale one names nothing.
uint32_t RegisterParticleList(const int32_t* pBlock, int32_t nWords);
void UnregisterParticleList(uint32_t uReference);
// A copy of the registered block; empty when the reference names none.
std::vector<int32_t> CopyParticleList(uint32_t uReference);

// Places newborn particles along a poly-line the owner supplies through its dynamic values:
// word 1 a point count n; n > 0 closed polygon points in words 2 + 2i, 3 + 2i (1/100 units);
// n < 0 words 2 and 3 the references of a point list and a size-percentage list.
class DisplacerPolyLine final : public Behavior
{
public:
    struct PointRecord
    {
        float vObject[3];
        float vWorld[3];
        float fLength; // cumulative, in the copy the points were given in
    };
    DisplacerPolyLine();
    Behavior* Clone() const override { return CloneAs(*this); }
    void CopyFrom(const Behavior& other) override;
    void ReadParams(lua_State* L, int nDefinitionTable, int nTable) override;
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    const char* GetTypeName() const override { return "DisplacerPolyLine"; }
    void SetTransform(ParRenderObj* pSim, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4& mView,
                      int32_t nStepsDue) override;
    void ApplyDynamicParams(const DynamicValues& values) override;
    void BirthParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim, int32_t nBatch) override;
    // The points and values rebuilt from the owner's words.
    void Rebuild(const DynamicValues& values);

    std::vector<PointRecord> m_aPoints;
    std::vector<float> m_aValues;
    ScaledParam m_EmitStart{0.0f, nFixedParam, 10000.0f};
    ScaledParam m_EmitEnd{1.0f, nFixedParam, 10000.0f};
    bool m_bReady = false;
};

// Ground heights in game units at a game-unit point.
struct TGetTerrainHeight
{
    static int32_t Height(int32_t x, int32_t y);
};
struct TGetSurfaceHeight
{
    static int32_t Height(int32_t x, int32_t y);
};

// Keeps particles at their own height above the ground: newborn particles get a height within
// a range; with the every-frame flag live ones follow the ground as they move.
template <class THeight, uint32_t uKind>
class Displacer : public Behavior
{
public:
    Displacer() : Behavior(uKind) {}
    void CopyFrom(const Behavior& other) override;
    void ReadParams(lua_State* L, int nDefinitionTable, int nTable) override;
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    void SetTransform(ParRenderObj* pSim, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld, const Matrix4x4& mView,
                      int32_t nStepsDue) override;
    void UpdateParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim) override;
    void BirthParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim, int32_t nBatch) override;

    Matrix4x4 m_mWorld = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    Matrix4x4 m_mInvWorld = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    float m_fRangeMin = 0.0f;
    float m_fRangeMax = 0.0f;
    bool m_bKillFar = false;
    float m_fKillDistance = 0.0f;
    float m_fKillTime = 0.0f;
};

#define KESH_GROUND_DISPLACER(Name, Height, Kind)                                                  \
    class Name final : public Displacer<Height, Kind>                                              \
    {                                                                                              \
    public:                                                                                        \
        Behavior* Clone() const override { return CloneAs(*this); }                                \
        const char* GetTypeName() const override { return #Name; }                                 \
    };
KESH_GROUND_DISPLACER(DisplacerTerrain, TGetTerrainHeight, bkBirth | bkEveryFrame)
KESH_GROUND_DISPLACER(DisplacerSurface, TGetSurfaceHeight, bkBirth | bkEveryFrame)
KESH_GROUND_DISPLACER(DisplacerTerrainBirth, TGetTerrainHeight, bkBirth)
KESH_GROUND_DISPLACER(DisplacerSurfaceBirth, TGetSurfaceHeight, bkBirth)
#undef KESH_GROUND_DISPLACER

Behavior* CreateDisplacerTerrain();
Behavior* CreateDisplacerSurface();
Behavior* CreateDisplacerTerrainBirth();
Behavior* CreateDisplacerSurfaceBirth();
Behavior* CreateDisplacerCircle();
Behavior* CreateDisplacerCircleRegular();
Behavior* CreateDisplacerLine();
Behavior* CreateDisplacerLineRegular();
Behavior* CreateDisplacerSphere();
Behavior* CreateDisplacerPolyLine();

} // namespace Vell::Particles
