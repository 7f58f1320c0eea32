// Conversions between world points, screen pixels and angles on a sphere, through the camera of
// the current view (rows of the engine table), and the same camera operations for native code.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Vell {
class Camera;
}

namespace Kesh {

// The current view's camera; null without a views layout or a camera.
const Vell::Camera* GetCurrentViewCamera();

// On the current view camera; each answers what the camera operation answers (false without a
// camera).
bool CurViewGameToCamera(const Tamb::Point& p, const Tamb::Point& eye, int32_t out[2]);
bool CurViewScreenToGame(const Tamb::Point& pixel, Tamb::Point& out);
bool CurViewGameToScreen(const Tamb::Point& p, int32_t out[2]);

// SeedToSpherePoint(seed) -> theta, phi: a point of a sphere, uniform over its surface.
void SeedToSpherePoint(int32_t nSeed, int32_t& nTheta, int32_t& nPhi);

// CameraPosLastRenderedFrame() -> point.
int l_CameraPosLastRenderedFrame(lua_State* L);
int l_SeedToSpherePoint(lua_State* L);
// PlanetToScreen(theta, phi, centre, radius) -> in front, screen point, world point.
int l_PlanetToScreen(lua_State* L);
// ScreenToPlanet(pixel, centre, radius) -> true, theta, phi; or false.
int l_ScreenToPlanet(lua_State* L);
// GameToCamera(point, eye, unused point) -> screen point or false.
int l_GameToCamera(lua_State* L);
// ScreenToGame(pixel) -> world point or false.
int l_ScreenToGame(lua_State* L);
// GameToScreen(point) -> in front, screen point.
int l_GameToScreen(lua_State* L);
// GameToScreenFromView(eye, target[, width, height], points...) -> one screen point (or nil) per
// point through a camera at the eye looking at the target.
int l_GameToScreenFromView(lua_State* L);
// GetCameraLH(angle, distance) -> length, height.
int l_GetCameraLH(lua_State* L);

} // namespace Kesh
