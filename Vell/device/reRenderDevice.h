// The render device: the graphics API's device on the main window, the back buffer it clears
// and presents, and what the window code asks of it. One device at a time (g_pRenderDevice).
#pragma once

#include <cstdint>

namespace Vell {

enum ERenderDeviceType : int32_t
{
    rdtNone = -1, // no device for that text
    rdtD3D11 = 0,
    rdtOpenGL = 1,
};

// The device a "config.GraphicsApi" text names, compared without regard to case: "opengl" the
// OpenGL device, "d3d11" or empty the Direct3D 11 device, anything else none.
ERenderDeviceType DeviceTypeFromApiName(const char* szApi);

class RenderDevice
{
public:
    virtual ~RenderDevice() = default;

    virtual int32_t GetDeviceType() const = 0;
    // Exclusive fullscreen; only a Direct3D 11 device has it.
    virtual void SetFullscreen(bool bOn, int32_t nWidth, int32_t nHeight, int32_t nRefreshRate) = 0;
    // MiB; 0 when the API does not tell.
    virtual uint32_t GetAdapterVideoMemory() const = 0;
    // Creates the device on the main window; false when it cannot.
    virtual bool Init() = 0;
    // Clears the whole back buffer to the colour (components 0..1).
    virtual void Clear(float fR, float fG, float fB, float fA) = 0;
    // Shows the back buffer.
    virtual void Present() = 0;
    virtual int32_t GetBackBufferWidth() const = 0;
    virtual int32_t GetBackBufferHeight() const = 0;
    // Copies a rectangle of the back buffer as RGBA bytes, rows bottom first; false when the
    // device cannot read back. (What a present showed is the window system's to read.)
    virtual bool ReadBackBuffer(int32_t x, int32_t y, int32_t nWidth, int32_t nHeight, uint8_t* pRGBA) = 0;
    // The lines logged after start: GPU, API and driver.
    virtual const char* GetGpuName() const = 0;
    virtual const char* GetApiName() const = 0;
    virtual const char* GetDriverVersion() const = 0;
};

// The current render device; null before one is created and after it is destroyed.
extern RenderDevice* g_pRenderDevice;

// Creates the device "config.GraphicsApi" names and publishes it as g_pRenderDevice; null, with
// "CreateRenderDevice failed" logged when verbose, when there is no such device here (there is
// no Direct3D 11 device on this platform). Replaces nothing: null while a device exists.
RenderDevice* CreateRenderDevice();
// Destroys the current device (its context goes, the window code's hooks are removed); safe
// without one.
void DestroyRenderDevice();

// The window code's view of the device, installed by a device that started.
void InstallRenderDeviceHooks();
void RemoveRenderDeviceHooks();

} // namespace Vell
