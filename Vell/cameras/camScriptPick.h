// The cursor picks of the engine's script functions through the current view: its strategy
// camera, its camera and the client area of the main window. Game thread.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathPoint.h"

namespace Kesh {
struct GameObject;
}

namespace Vell {

// False without a views layout, a strategy camera or a placed camera in the current view.
bool ScriptPickTerrainPoint(int32_t x, int32_t y, Tamb::Point& out, Tamb::Point* pRay);
Kesh::GameObject* ScriptPickObject(int32_t x, int32_t y, uint32_t uEnumFlags, Tamb::Point* pHit);
Kesh::GameObject* ScriptPickCandidate(int32_t x, int32_t y, bool bWalkable,
                                      const std::vector<Kesh::GameObject*>& candidates);
bool ScriptPickSurfaceFanPoint(int32_t a, int32_t b, Tamb::Point& out);
// The picker's cursor point, or the point at the render target's centre for the gamepad.
bool ScriptStoredCursorPoint(bool bGamepad, Tamb::Point& out);

} // namespace Vell
