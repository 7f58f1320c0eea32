// What every frame's shaders get from the camera (the field-of-view tangents and planes, the
// position and the viewing direction) and the grass and tree sway of a small damped simulation
// of random wind gusts, kept for the whole process. Byte offsets in the frame's constant space:
// 480 (frame constants), 1184 and 1200 (the view constants' two last vectors), 1216 to 1248 (the
// sway rows).
#pragma once

#include <cstdint>

namespace Vell {

class Camera;
struct TFrameBlock;

void SetFrameCameraConstants(TFrameBlock& block, const Camera& camera);
// Advances the gusts to nNow (ms) and writes the sway rows for a wind intensity (100 = normal).
void UpdateWindSway(TFrameBlock& block, int32_t nNow, int32_t nIntensity);

// The gust generator: 15-bit results, a linear congruence seeded once (1 at start).
int32_t WindRandom();
void SeedWindRandom(uint32_t uSeed);

struct WindState
{
    int32_t anLastChange[3];
    float afTargetX[3], afTargetY[3];
    // Per axis (x and y of the three channels): smoothed target, velocity, position.
    float afSmoothed[6], afVelocity[6], afPosition[6];
    int32_t nStepped; // ms the simulation has reached
};
// The process's state, for tests; Reset starts it over at zero.
WindState& GetWindState();
void ResetWindState();

} // namespace Vell
