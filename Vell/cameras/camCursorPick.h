// What lies under a pixel: the terrain point (the walkable height, else the map border the
// view looks over).
#pragma once

#include <cstdint>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"

namespace Kesh {
class CMap;
}

namespace Vell {

class Camera;

struct CursorPick
{
    Kesh::CMap* pMap = nullptr;
    Tamb::Point mapSize = {0, 0, 0}; // width and height in game units
    Tamb::Point cursorPoint;         // (0, 0, invalid) until computed
    Tamb::Point centrePoint;
    int32_t aEye[3] = {0, 0, Tamb::nInvalidZ};
    Vec3 right = {1, 0, 0};
};

// Pixel (x, y) of a client area of nWidth x nHeight (0 wide: 1024 x 768). The camera's frame is
// the view's. pDirection receives the ray's direction in game units x 500.
Tamb::Point GetTerrainCursorPoint(const CursorPick& pick, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight,
                                  const Camera& camera, int32_t* pDirection = nullptr);
// The eye, the frame's right vector, the cursor point at the mouse and the centre point at the
// centre of the render target.
void UpdateCursorPick(CursorPick& pick, const Camera& camera, int32_t nMouseX, int32_t nMouseY, int32_t nClientW,
                      int32_t nClientH, int32_t nTargetW, int32_t nTargetH);

} // namespace Vell
