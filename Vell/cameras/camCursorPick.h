// What lies under a pixel: the terrain point (the walkable height, else the map border the
// view looks over).
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"

namespace Kesh {
class CMap;
struct GameObject;
} // namespace Kesh

namespace Vell {

class Camera;

// A ray in game units (the direction an offset from the origin) and its nearest object.
struct PickRay
{
    int32_t origin[3] = {0, 0, 0};
    int32_t direction[3] = {0, 0, 0};
    Kesh::GameObject* pObject = nullptr;
    int32_t hit[3] = {0, 0, Tamb::nInvalidZ};
};

// A fan of rays about an axis through the origin, over an angle in arc-minutes.
struct PickFan
{
    int32_t origin[3] = {0, 0, 0};
    int32_t direction[3] = {0, 0, 0};
    Vec3 axis = {1, 0, 0};
    int32_t nRays = 1;
    int32_t nAngle = 0;
    int32_t hit[3] = {0, 0, Tamb::nInvalidZ};
};

using PickObjects = std::vector<Kesh::GameObject*>;

struct CursorPick
{
    Kesh::CMap* pMap = nullptr;
    Tamb::Point mapSize = {0, 0, 0}; // width and height in game units
    Tamb::Point cursorPoint;         // (0, 0, invalid) until computed
    Tamb::Point centrePoint;
    int32_t aEye[3] = {0, 0, Tamb::nInvalidZ};
    Vec3 right = {1, 0, 0};

    // The nearest candidate along a direction from the stored eye; hit the default when none.
    Kesh::GameObject* PickNearest(const int32_t direction[3], const Tamb::Point& defaultHit,
                                  const PickObjects& candidates, Tamb::Point* pHit = nullptr) const;
};

// Objects near a point (the square of const.SelectionEnumRadius around it), then the map's
// outsiders: all of uEnumFlags, one of uGameFlags (0: 1).
void CollectCursorCandidates(const CursorPick& pick, const Tamb::Point& p, PickObjects& out, uint32_t uEnumFlags,
                             uint32_t uGameFlags);
// The candidates' hits along the ray, short of the terrain: the nearest in R (R.hit the default
// hit without one); every hit and its squared distance appended to the optional outputs.
void PickRayNearest(PickRay& R, const PickObjects& candidates, const Tamb::Point& defaultHit, PickObjects* pObjects,
                    std::vector<int64_t>* pDistances, bool bWalkable);
// The fan's point: the first ray's surface hit when no object is in the way, else the hit
// farthest from the origin (no first surface hit) or nearest the first surface hit.
void PickRayFan(PickFan& R, const PickObjects& candidates);

// Pixel (x, y) of a client area of nWidth x nHeight (0 wide: 1024 x 768). The camera's frame is
// the view's. pDirection receives the ray's direction in game units x 500.
Tamb::Point GetTerrainCursorPoint(const CursorPick& pick, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight,
                                  const Camera& camera, int32_t* pDirection = nullptr);
// The eye, the frame's right vector, the cursor point at the mouse and the centre point at the
// centre of the render target.
// The object under a client pixel (nWidth x nHeight), with the terrain point as the hit over bare
// ground; null without a camera.
Kesh::GameObject* PickObjectUnderCursor(const CursorPick& pick, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight,
                                        const Camera* pCamera, uint32_t uEnumFlags, Tamb::Point* pHit = nullptr,
                                        PickObjects* pObjects = nullptr, std::vector<int64_t>* pDistances = nullptr);
// The same over the caller's candidates, bWalkable taking walk surfaces too.
Kesh::GameObject* GetCursorObjSel(const CursorPick& pick, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight,
                                  const Camera* pCamera, bool bWalkable, const PickObjects& candidates);
// A point on walkable surfaces or visible colliding objects near the stored cursor point,
// through a fan of nRays over nAngle arc-minutes about the camera's right vector; true.
bool GetSurfaceCursorFanPt(const CursorPick& pick, Tamb::Point& out, int32_t nRays, int32_t nAngle);
void UpdateCursorPick(CursorPick& pick, const Camera& camera, int32_t nMouseX, int32_t nMouseY, int32_t nClientW,
                      int32_t nClientH, int32_t nTargetW, int32_t nTargetH);

} // namespace Vell
