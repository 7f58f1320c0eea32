// The third-person camera's eye kept above the ground and in front of obstacles, and the cursor
// target point of an object placed at a height.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Kesh {

// What the cursor query needs of the current view's camera, in the camera's float units
// (hundredths of a world unit). The renderer installs it; without one there is no camera.
class IViewCameraAccess
{
public:
    virtual bool GetCameraPos(float out[3]) = 0;
    // The world point under a client pixel; false when there is none.
    virtual bool ScreenToGame(const Tamb::Point& pixel, float out[3]) = 0;

protected:
    ~IViewCameraAccess() = default;
};
void SetViewCameraAccess(IViewCameraAccess* p);
IViewCameraAccess* GetViewCameraAccess();

// True when the eye was moved. Safe off the game thread: the object queries take the game lock.
bool CollideCamera(Tamb::Point& eye, const Tamb::Point& target, int32_t minLookAtDist, int32_t minObstacleDist,
                   int32_t minTerrainDist);

// GetOffsetCursorPos(object, height, maxAngle, heightRange): cursor point and raw hit, or nothing.
int l_GetOffsetCursorPos(lua_State* L);

} // namespace Kesh
