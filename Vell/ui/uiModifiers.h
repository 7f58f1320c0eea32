// Modifier records of the draw stream: interpolations that animate what they enclose over time,
// shader modifiers that switch it to a program variant, dynamic positions that move it to a
// tracked point. Each record opens a scope up to its PopModifier; the records enclosing a
// drawing record form a chain through their parent offsets, innermost first.
#pragma once

#include <cstdint>

#include "Vell/ui/uiDrawStream.h"

namespace Vell::UIL {

enum InterpolationType : int32_t
{
    intRect = 1,
    intRotate = 2,
    intAlpha = 3,
    intSetAlpha = 4,
    intColor = 5,
    intDesaturation = 6,
    intAnimate = 7,
};

enum InterpolationFlags : int32_t
{
    intfInverse = 1,
    intfPingPong = 2,
    intfLooping = 4,
    intfGameTime = 8,
    intfBackToStart = 0x10,
    intfFrozen = 0x20,
    intfIgnoreParent = 0x100, // colour stop
    intfCamera3p = 0x200,
};

enum DynamicPosMode : int32_t
{
    dpmNone = 0,
    dpmHidden = 1,
    dpmMouse = 2,
    dpmGamepad = 3,
    dpmWorldPoint = 4,
    dpmObject = 5,
};

#pragma pack(push, 4)
struct UILInterpolation
{
    ModifierRecordBase base;
    int32_t nType;
    int32_t anStart[4];
    int32_t anEnd[4];
    int32_t anCurrent[4];
    int32_t nStartTime;
    int32_t nDuration;
    int32_t nLastTime; // the freeze time while frozen
    int32_t nEasing;
    int32_t nFlags;

    void Evaluate(int32_t nClockA, int32_t nClockB);
};

struct UILShaderModifier
{
    ModifierRecordBase base; // aReserved[0]: the define went into the state at the last Enter
    char szDefine[100];
    Tamb::Box src;
    Tamb::Box dest;
    int32_t anTextures[3];
    float afParams[4];
    Tamb::Box savedSrc;
    Tamb::Box savedDest;
    int32_t anSavedTextures[3];
    float afSavedParams[4];
};

struct DynamicPosModifier
{
    ModifierRecordBase base;
    int32_t hObject; // the target object's handle (mode 5), resolved at every Enter
    int32_t nZero;
    int32_t anPoint[3];
    int32_t nMode;
    int32_t nSpot;
    int32_t anSaved[4]; // the state's mode and position before Enter
};
#pragma pack(pop)

static_assert(sizeof(UILInterpolation) == nInterpolationSize);
static_assert(sizeof(UILShaderModifier) == nShaderModifierSize);
static_assert(sizeof(DynamicPosModifier) == nDynamicPosSize);
static_assert(offsetof(UILShaderModifier, src) == 112 && offsetof(UILShaderModifier, savedSrc) == 188);
static_assert(offsetof(DynamicPosModifier, anPoint) == 20 && offsetof(DynamicPosModifier, anSaved) == 40);

// Prepared records with their defaults (parents are set by the push).
UILInterpolation MakeInterpolation();
UILShaderModifier MakeShaderModifier();
DynamicPosModifier MakeDynamicPos();

// Append the record, link it to the writer's top, enter it on the writer state and make it the
// top; the previous top.
int32_t PushInterpolation(const UILInterpolation& m);
int32_t PushShaderModifier(const UILShaderModifier& m);
int32_t PushDynamicPos(const DynamicPosModifier& m);

// The walks over the chain from the state's modifier top (interpolations only).
void ApplyDesaturationModifiers(const DrawState& ds, DrawStream& s, uint8_t& uDesaturation);
void ApplyColorModifiers(const DrawState& ds, DrawStream& s, uint32_t& uColor);
void ApplyRectModifiers(int32_t nTop, DrawStream& s, Tamb::Box& box);
void ApplyRotationModifiers(const DrawState& ds, DrawStream& s, Tamb::Point& centre, float& fAngle);
// False when no rotation interpolation encloses the record.
bool FindRotationModifier(const DrawState& ds, DrawStream& s, Tamb::Point& centre, float& fAngle);
void ApplySpriteFrame(const DrawState& ds, DrawStream& s, Tamb::Box& src);
// False for a hidden (or unknown) mode: nothing is drawn.
bool ApplyDynamicPos(const DrawState& ds, Tamb::Box& box, Tamb::Point* pCentre);
// One point through one rect interpolation (fixed point).
Tamb::Point MapPointThroughRect(const UILInterpolation& r, const Tamb::Point& p);

// The yaw (arc-minutes) that camera-relative rotations subtract. By default the first view's
// camera heading; the third-person camera installs its own.
using CameraYawFn = int32_t (*)();
void SetCameraYawSource(CameraYawFn pfn);
int32_t GetCameraYaw();

// World point (game units) to screen pixels with the current view's camera; false without one.
bool ProjectToScreen(const Tamb::Point& p, Tamb::Point& out);

} // namespace Vell::UIL
