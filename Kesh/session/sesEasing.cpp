/*
 * Computes start + delta * e for ten curves, where each curve turns t / D into its own fraction e
 * and a matching velocity function gives the derivative in t. A constant table ties the functions
 * to a name and an index, and the lookups return pointers into that table, so callers have nothing
 * to free. The one piece of changing state is the field-of-view easing, an atomic function pointer
 * that starts as the linear curve.
 */
#include "session/sesEasing.h"

#include <atomic>
#include <cmath>
#include <strings.h>

namespace Vell {

namespace {

constexpr float fEasePi = 3.1415927f;
constexpr float fEaseHalfPi = 1.5707964f;

Vec3 Along(const Vec3& s, const Vec3& d, float e)
{
    return Vec3{s.x + d.x * e, s.y + d.y * e, s.z + d.z * e};
}

Vec3 Scaled(const Vec3& d, float k)
{
    return Vec3{d.x * k, d.y * k, d.z * k};
}

// Odd powers keep the sign of x, which the out-curves need: at a = 0 they take Pow3(-1) + 1 = 0,
// at a = 1 Pow3(0) + 1 = 1.
float Pow3(float x) { return x * x * x; }
float Pow5(float x) { return x * x * x * x * x; }

// The in-out curves: the in-curve over the first half, the out-curve over the second.
float InOut(float a, float (*pow)(float))
{
    // With Pow3, a = 0.25 gives x = 0.5 and 0.0625, and a = 0.75 gives x = 1.5 and (-0.125 + 2) /
    // 2 = 0.9375. Both branches meet at 0.5 for a = 0.5.
    const float x = 2.0f * a;
    return x < 1.0f ? pow(x) * 0.5f : (pow(x - 2.0f) + 2.0f) * 0.5f;
}
// The base whose even power is the slope of InOut. It is negative in the second half, but the
// callers raise it to the 2nd or 4th power, so the sign drops out.
float InOutSlope(float a)
{
    const float x = 2.0f * a;
    return x < 1.0f ? x : x - 2.0f;
}

Vec3 LinearPos(float t, const Vec3& s, const Vec3& d, float D) { return Along(s, d, t / D); }
Vec3 LinearVel(float, const Vec3& d, float D) { return Scaled(d, 1.0f / D); }

Vec3 CubicInPos(float t, const Vec3& s, const Vec3& d, float D) { return Along(s, d, Pow3(t / D)); }
Vec3 CubicInVel(float t, const Vec3& d, float D)
{
    const float a = t / D;
    return Scaled(d, 3.0f * a * a / D);
}
Vec3 CubicOutPos(float t, const Vec3& s, const Vec3& d, float D) { return Along(s, d, Pow3(t / D - 1.0f) + 1.0f); }
Vec3 CubicOutVel(float t, const Vec3& d, float D)
{
    const float a = t / D - 1.0f;
    return Scaled(d, 3.0f * a * a / D);
}
Vec3 CubicInOutPos(float t, const Vec3& s, const Vec3& d, float D) { return Along(s, d, InOut(t / D, &Pow3)); }
Vec3 CubicInOutVel(float t, const Vec3& d, float D)
{
    // The factor 2 from x = 2a cancels the 0.5 in InOut, so only 3 * y^2 / D remains.
    const float y = InOutSlope(t / D);
    return Scaled(d, 3.0f * y * y / D);
}

Vec3 QuinticInPos(float t, const Vec3& s, const Vec3& d, float D) { return Along(s, d, Pow5(t / D)); }
Vec3 QuinticInVel(float t, const Vec3& d, float D)
{
    const float a = t / D;
    return Scaled(d, 5.0f * a * a * a * a / D);
}
Vec3 QuinticOutPos(float t, const Vec3& s, const Vec3& d, float D) { return Along(s, d, Pow5(t / D - 1.0f) + 1.0f); }
Vec3 QuinticOutVel(float t, const Vec3& d, float D)
{
    const float a = t / D - 1.0f;
    return Scaled(d, 5.0f * a * a * a * a / D);
}
Vec3 QuinticInOutPos(float t, const Vec3& s, const Vec3& d, float D) { return Along(s, d, InOut(t / D, &Pow5)); }
Vec3 QuinticInOutVel(float t, const Vec3& d, float D)
{
    const float y = InOutSlope(t / D);
    return Scaled(d, 5.0f * y * y * y * y / D);
}

Vec3 SinInPos(float t, const Vec3& s, const Vec3& d, float D)
{
    return Along(s, d, 1.0f - std::cos(t / D * fEaseHalfPi));
}
Vec3 SinInVel(float t, const Vec3& d, float D)
{
    return Scaled(d, fEasePi / (2.0f * D) * std::sin(t / D * fEaseHalfPi));
}
Vec3 SinOutPos(float t, const Vec3& s, const Vec3& d, float D) { return Along(s, d, std::sin(t / D * fEaseHalfPi)); }
Vec3 SinOutVel(float t, const Vec3& d, float D)
{
    return Scaled(d, fEasePi / (2.0f * D) * std::cos(t / D * fEaseHalfPi));
}
// The duration in which a SinOut move over delta starts at the speed.
float SinOutDuration(float v, const Vec3& d)
{
    if (v == 0.0f)
        return 0.0f;
    // SinOutVel at t = 0 has the length |d| * pi / (2D); this solves it for D. For d = (3, 4, 0)
    // and v = 2 it is 5 * pi / 4, about 3.93.
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) * fEasePi / (2.0f * v);
}
Vec3 SinInOutPos(float t, const Vec3& s, const Vec3& d, float D)
{
    return Along(s, d, (1.0f - std::cos(t / D * fEasePi)) * 0.5f);
}
Vec3 SinInOutVel(float t, const Vec3& d, float D)
{
    return Scaled(d, fEasePi / (2.0f * D) * std::sin(t / D * fEasePi));
}

// Rows stand in the order of EEasing, because GetEasing uses the number as the index. A row left
// out would be zero-filled, and FindEasingFunction would hand its null name to strcasecmp.
const EasingEntry s_aEasings[nEasings] = {
    {&LinearPos, "Linear", &LinearVel, nullptr},
    {&CubicInPos, "CubicIn", &CubicInVel, nullptr},
    {&CubicOutPos, "CubicOut", &CubicOutVel, nullptr},
    {&CubicInOutPos, "CubicInOut", &CubicInOutVel, nullptr},
    {&QuinticInPos, "QuinticIn", &QuinticInVel, nullptr},
    {&QuinticOutPos, "QuinticOut", &QuinticOutVel, nullptr},
    {&QuinticInOutPos, "QuinticInOut", &QuinticInOutVel, nullptr},
    {&SinInPos, "SinIn", &SinInVel, nullptr},
    {&SinOutPos, "SinOut", &SinOutVel, &SinOutDuration},
    {&SinInOutPos, "SinInOut", &SinInOutVel, nullptr},
};

// Set on the game thread (the setting's callback), read by the frame build.
std::atomic<EasingPositionFn> s_pfnFovEasing{&LinearPos};

} // namespace

const EasingEntry* FindEasingFunction(const char* szName)
{
    if (!szName)
        return nullptr;
    for (const EasingEntry& e : s_aEasings)
        if (strcasecmp(e.szName, szName) == 0)
            return &e;
    return nullptr;
}

const EasingEntry* GetEasing(int32_t nIndex)
{
    return nIndex >= 0 && nIndex < nEasings ? &s_aEasings[nIndex] : nullptr;
}

EasingPositionFn GetEasingPosition(int32_t nIndex)
{
    const EasingEntry* e = GetEasing(nIndex);
    return e ? e->pfnPosition : nullptr;
}

EasingVelocityFn GetEasingVelocity(int32_t nIndex)
{
    const EasingEntry* e = GetEasing(nIndex);
    return e ? e->pfnVelocity : nullptr;
}

EasingDurationFn GetEasingDuration(int32_t nIndex)
{
    // Null means either a bad index or a curve without a duration function, so test the result
    // before calling it.
    const EasingEntry* e = GetEasing(nIndex);
    return e ? e->pfnDuration : nullptr;
}

EasingPositionFn GetFovEasing()
{
    // Relaxed order is enough: the pointer is the whole message, and the function behind it reads
    // no data that the setter wrote.
    return s_pfnFovEasing.load(std::memory_order_relaxed);
}

void SetFovEasing(EasingPositionFn pfn)
{
    // A null is dropped and the previous curve stays, so readers can call the result of
    // GetFovEasing without a test.
    if (pfn)
        s_pfnFovEasing.store(pfn, std::memory_order_relaxed);
}

} // namespace Vell
