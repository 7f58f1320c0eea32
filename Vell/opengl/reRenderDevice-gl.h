// The OpenGL 4.5 core device. It draws into an offscreen back buffer that Present shows on the
// surface's default framebuffer upside down; every GL call goes through the loaded entry-point
// table (g_GL). Used only on the thread that ran Init.
#pragma once

#include <cstdint>

#include "Vell/device/reRenderDevice.h"

namespace Plat {
class GLSurface;
}

namespace Vell {

// What tests and tools may see of a resource's GL side.
struct TGLResourceInfo
{
    uint32_t uTexture = 0;      // GL texture (0: none)
    uint32_t uRenderbuffer = 0; // GL renderbuffer (0: none)
    uint32_t uBuffer = 0;       // GL buffer: vertex, index, constant or a staging texture's pack buffer
    int64_t nBufferSize = 0;    // bytes of that buffer
    int32_t nOffset = 0;        // constant buffers: the element the next draw reads
    int32_t nFencesPlaced = 0;  // constant buffers: fences placed since creation
};

class GLRenderDevice : public RenderDevice
{
public:
    // The device object only; Init does the rest.
    static GLRenderDevice* New();

    // The surface to draw on instead of a context on the main window (tests, tools). Taken
    // before Init; not owned, and must outlive the device.
    virtual void SetSurface(Plat::GLSurface* pSurface) = 0;
    // Whether the calling thread is the one that ran Init.
    virtual bool IsRenderThread() const = 0;
    // Frames presented.
    virtual int32_t GetFrameCount() const = 0;
    virtual bool GetResourceInfo(int32_t hResource, TGLResourceInfo& info) const = 0;
};

// A new OpenGL device (GLRenderDevice::New) as the device choice makes it; installed as its
// OpenGL maker at start-up.
RenderDevice* NewOpenGLDevice();

// Integer texels holding compressed blocks reach a compressed texture by an image copy; where
// the driver refuses it, by a read-back and a compressed upload. Tests take the second way
// on purpose with this on.
void SetGLBlockCopyByReadback(bool bOn);

} // namespace Vell
