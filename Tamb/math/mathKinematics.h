// Integer kinematics in world units: distances and heights in units, speeds in units per
// second, accelerations and gravity in units per second squared, times in milliseconds.
// Every division rounds half away from zero so results agree to the unit on every machine.
#pragma once

#include <cstdint>

#include "math/mathPoint.h"

// Gravity used when a gravity argument is 0.
constexpr int32_t nDefaultGravity = 980;

// Time to fall the height (0 for a height of 0 or less).
uint32_t GravityFallTime(int32_t height, int32_t gravity);
// Flight time of a throw launched at the angle (arc-minutes) from `from` that lands on `to`;
// 0 when the throw never comes down there. An invalid height counts as 0.
uint32_t GravityAngleTime(const Tamb::Point& from, const Tamb::Point& to, int32_t angle, int32_t gravity);
// Flight time from `from` over the apex height down to `to`.
uint32_t GravityHeightTime(const Tamb::Point& from, const Tamb::Point& to, int32_t apex, int32_t gravity);

// Uniform acceleration from startSpeed to endSpeed over the distance, and its duration; both 0
// when there is no such motion.
void AccelerationAndTime(const Tamb::Point& from, const Tamb::Point& to, int32_t startSpeed, int32_t endSpeed,
                         int32_t& acceleration, int32_t& time);
// The acceleration and start speed that reach `to` at endSpeed after time ms. A time of 0 gives
// acceleration 0 and startSpeed = endSpeed.
void AccelerationAndStartSpeed(const Tamb::Point& from, const Tamb::Point& to, int32_t& startSpeed,
                               int32_t endSpeed, int32_t& acceleration, int32_t time);
// The acceleration and end speed that reach `to` from startSpeed after time ms; returns endSpeed.
// A time of 0 gives acceleration 0 and endSpeed = startSpeed.
int32_t AccelerationAndEndSpeed(const Tamb::Point& from, const Tamb::Point& to, int32_t startSpeed,
                                int32_t& endSpeed, int32_t& acceleration, int32_t time);
