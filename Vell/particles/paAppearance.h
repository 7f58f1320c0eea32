// Appearance behaviours: texture-atlas frames over time or at birth, spin, alpha fades, the
// alpha-test threshold over the lifetime, colours and sizes over the lifetime or with the
// distance from the emitter.
#pragma once

#include <cstdint>

#include "Vell/particles/paBehavior.h"
#include "Vell/particles/paVecOps.h"

namespace Vell::Particles {

// The behaviours hold this as a plain int32_t, starting at fatRandom, so the compiler won't stop a
// value outside the list from being stored.
enum EFrameAnimType : int32_t
{
    fatRandom = 0,
    fatCycle = 1,
    fatPingPong = 2,
    fatCycleOnce = 3,
};

// Dissolve and Colorize both select by these values, so a change here touches the alpha-test
// thresholds as well as the colours.
enum EColorType : int32_t
{
    ectStartOnly = 0,
    ectStartRange = 1,
    ectToEnd = 2,
    ectThroughMid = 3,
    ectOneOfFour = 4,
};

class TextureAnimate final : public Behavior
{
public:
    TextureAnimate() : Behavior(bkLastStep) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorAnimate")
    KESH_PARTICLE_UPDATE;

    int32_t m_nAnimType = fatRandom;
    int32_t m_nFps = 0;
};

class TexturePickFrame final : public Behavior
{
public:
    TexturePickFrame() : Behavior(bkBirth) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorPickFrame")
    void Prepare() override { m_nCounter = 0; }
    KESH_PARTICLE_BIRTH;

    int32_t m_nAnimType = fatRandom;
    // Belongs to the behaviour and not to a particle, so it carries over from one birth to the
    // next until Prepare sets it back to zero.
    int32_t m_nCounter = 0;
};

class Rotate final : public Behavior
{
public:
    // Asks for bkEveryStep, where the other updating classes here ask for bkLastStep.
    Rotate() : Behavior(bkBirth | bkEveryStep) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorRotate")
    KESH_PARTICLE_UPDATE;
    KESH_PARTICLE_BIRTH;

    // Degrees per second.
    float m_fStartMin = 0.0f;
    float m_fStartMax = 0.0f;
    float m_fEndMin = 0.0f;
    float m_fEndMax = 0.0f;
};

class FadeInOut final : public Behavior
{
public:
    FadeInOut() : Behavior(bkLastStep) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorFadeInOut")
    void ApplyDynamicParams(const DynamicValues& values) override;
    KESH_PARTICLE_UPDATE;

    // Each of the four can be fixed or bound to a dynamic parameter, which is why the class
    // overrides ApplyDynamicParams.
    IntParam m_FadeInTime{0};
    IntParam m_FadeOutTime{0};
    IntParam m_FadeInAlpha{0};
    IntParam m_FadeOutAlpha{0};
};

class Dissolve final : public Behavior
{
public:
    Dissolve() : Behavior(bkBirth | bkLastStep) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorDissolve")
    void ApplyDynamicParams(const DynamicValues& values) override;
    KESH_PARTICLE_UPDATE;
    KESH_PARTICLE_BIRTH;

    // Thresholds 0..255.
    ColorParam m_StartMin{0};
    // ColorParam serves here as a bindable unsigned integer; the value is a threshold and not a
    // packed colour.
    ColorParam m_StartMax{0};
    ColorParam m_Mid{0};
    ColorParam m_End{0};
    float m_fMiddlePos = 0.5f;
    int32_t m_nType = ectStartOnly;
};

class Colorize final : public Behavior
{
public:
    Colorize() : Behavior(bkBirth | bkLastStep) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorColorize")
    void Prepare() override { RecomputeAll(); }
    void ApplyDynamicParams(const DynamicValues& values) override;
    KESH_PARTICLE_UPDATE;
    KESH_PARTICLE_BIRTH;
    void RecomputeAll();

    // Start-min, start-max, mid and end.
    ColorParam m_aColors[4] = {};
    // The initialisers give value, index and scale. The value is already divided: a script integer
    // of 1500 read through ReadScaledParam is stored as 1.5, and the default 1.0 matches a script
    // value of 1000.
    ScaledParam m_aIntensities[4] = {{1.0f, nFixedParam, 1000.0f},
                                     {1.0f, nFixedParam, 1000.0f},
                                     {1.0f, nFixedParam, 1000.0f},
                                     {1.0f, nFixedParam, 1000.0f}};
    float m_fMiddlePos = 0.5f;
    int32_t m_nType = ectStartOnly;
    // Derived from the colours and intensities, four floats for each of the four entries. Prepare
    // refreshes it through RecomputeAll, so it must not be edited as if it were a setting.
    float m_avLinear[4][4] = {};
};

// The linear colour of a packed ARGB colour at an intensity.
void LinearColor(uint32_t uColor, float fIntensity, float* pOut);

class Resize final : public Behavior
{
public:
    Resize() : Behavior(bkBirth | bkLastStep) {}
    KESH_PARTICLE_CLASS_COMMON("ParticleBehaviorResize")
    void ApplyDynamicParams(const DynamicValues& values) override;
    KESH_PARTICLE_UPDATE;
    KESH_PARTICLE_BIRTH;

    struct Axis
    {
        // Sizes go through the same scale of 1000, so a script value of 2500 becomes 2.5.
        ScaledParam m_StartMin{0.0f, nFixedParam, 1000.0f};
        ScaledParam m_StartMax{0.0f, nFixedParam, 1000.0f};
        ScaledParam m_Mid{0.0f, nFixedParam, 1000.0f};
        ScaledParam m_End{0.0f, nFixedParam, 1000.0f};
        float m_fMidPoint = -1.0f; // -1: no middle size
        float m_fDistance = 0.0f;  // 0 or less: the span is the lifetime
    };
    Axis m_aAxes[2];
    bool m_bNonSquare = false;

private:
    void Resize1(Particle& p, ParRenderObj* pSim);
};

// Each factory takes no arguments and returns a base pointer, the form in which
// CreateParticleBehavior calls and passes on what it finds.
Behavior* CreateTextureAnimate();
Behavior* CreateTexturePickFrame();
Behavior* CreateRotate();
Behavior* CreateFadeInOut();
Behavior* CreateDissolve();
Behavior* CreateColorize();
Behavior* CreateResize();

} // namespace Vell::Particles
