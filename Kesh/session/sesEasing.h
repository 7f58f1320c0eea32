// The easing curves of camera moves and field-of-view transitions: ten named entries, each with
// a position, a velocity and an optional duration function over three-float vectors. With
// a = t / D the position is S + delta * e(a). The functions neither clamp t to [0, D] nor guard
// D = 0: callers keep 0 <= t <= D and D > 0.
#pragma once

#include <cstdint>

#include "Tamb/math/mathFloat.h"

namespace Vell {

using EasingPositionFn = Vec3 (*)(float t, const Vec3& start, const Vec3& delta, float fDuration);
// The derivative of the position with respect to t, units per second.
using EasingVelocityFn = Vec3 (*)(float t, const Vec3& delta, float fDuration);
// The duration for which the curve starts at the speed over the distance |delta|.
using EasingDurationFn = float (*)(float fSpeed, const Vec3& delta);

struct EasingEntry
{
    EasingPositionFn pfnPosition;
    const char* szName;
    EasingVelocityFn pfnVelocity;
    EasingDurationFn pfnDuration; // null for most curves
};

enum EEasing : int32_t
{
    easeLinear = 0,
    easeCubicIn,
    easeCubicOut,
    easeCubicInOut,
    easeQuinticIn,
    easeQuinticOut,
    easeQuinticInOut,
    easeSinIn,
    easeSinOut,
    easeSinInOut,
    nEasings
};

// Case-insensitive, in index order; null for a name not in the table (or null).
const EasingEntry* FindEasingFunction(const char* szName);
// Index 0..9; null for any other.
const EasingEntry* GetEasing(int32_t nIndex);
EasingPositionFn GetEasingPosition(int32_t nIndex);
EasingVelocityFn GetEasingVelocity(int32_t nIndex);
EasingDurationFn GetEasingDuration(int32_t nIndex);

// The easing of field-of-view transitions; Linear until "vell.CameraFovEasing" names another.
EasingPositionFn GetFovEasing();
void SetFovEasing(EasingPositionFn pfn);

} // namespace Vell
