// The renderer's side of the views' cameras: the camera class that answers the camera's device
// questions (the render target's size, the frame's map projection), the factory that gives
// every view the renderer's cameras and controllers, and the current view's camera as the
// cursor queries of the engine see it.
#pragma once

#include <cstdint>

#include "Kesh/session/sesCameras.h"

namespace Tamb {
struct Box;
}

namespace Vell {

class ViewCamera : public Camera
{
public:
    void GetRenderTargetSize(int32_t& nWidth, int32_t& nHeight) const override;
    // The map is seen straight down once the renderer has built a frame of its scene.
    bool GetMapProjection(Vec3& direction, int32_t& nMapWidth, int32_t& nMapHeight) const override;
};

// The size of the bound render target on the render thread (the back buffer outside the
// passes); elsewhere the back buffer's size as the render thread last read it. 0 x 0 without
// a device.
void GetCurrentRenderTargetSize(int32_t& nWidth, int32_t& nHeight);
// The render thread's reading of the back buffer, for the other threads.
void PublishRenderTargetSize(int32_t nWidth, int32_t nHeight);

// The view camera factory (Kesh::SetViewCameraFactory) and the cursor queries' camera
// (Kesh::SetViewCameraAccess); before the views layout is made.
void InstallCameras();

} // namespace Vell
