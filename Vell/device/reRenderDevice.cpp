// The choice of the render device and the hooks through which the window code reaches it.
#include "Vell/device/reRenderDevice.h"

#include <strings.h>

#include <atomic>

#include "Kesh/input/inWindow.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Vell/device/reEngineState.h"

namespace Vell {

// Keeps the one current device, picks which maker builds it, and lends the window code a table of
// functions that look the device up at each call. CreateRenderDevice only constructs and
// publishes; starting the device with Init is a separate step.
RenderDevice* g_pRenderDevice = nullptr;
void (*g_pfnBeforeSwap)() = nullptr;

void DestroyDeviceResource(int32_t& h)
{
    // The handle is emptied even without a device, so a second call with the same variable does
    // nothing.
    if (h >= 0 && g_pRenderDevice)
        g_pRenderDevice->DestroyResource(h);
    h = -1;
}

namespace {
RenderDeviceFactory s_pfnFactory = nullptr;
RenderDeviceFactory s_pfnOpenGLMaker = nullptr;
}

void SetRenderDeviceFactory(RenderDeviceFactory pfnFactory)
{
    s_pfnFactory = pfnFactory;
}

void SetOpenGLDeviceMaker(RenderDeviceFactory pfnMaker)
{
    s_pfnOpenGLMaker = pfnMaker;
}

ERenderDeviceType DeviceTypeFromApiName(const char* szApi)
{
    // OpenGL is this platform's default device.
    if (!szApi || !*szApi || strcasecmp(szApi, "opengl") == 0)
        return rdtOpenGL;
    // Recognised as a type of its own, yet CreateRenderDevice makes a device only for rdtOpenGL.
    if (strcasecmp(szApi, "d3d11") == 0)
        return rdtD3D11;
    return rdtNone;
}

const char* GetDeviceGpuName()
{
    return g_pRenderDevice ? g_pRenderDevice->GetGpuName() : "";
}

RenderDevice* CreateRenderDevice()
{
    if (g_pRenderDevice)
        return nullptr;
    RenderDevice* pDevice = nullptr;
    // Only the OpenGL device exists on this platform: asking for Direct3D 11 fails as an
    // unknown API does.
    if (s_pfnFactory)
        pDevice = s_pfnFactory();
    else if (DeviceTypeFromApiName(Kesh::Vars::config_GraphicsApi.m_sValue.c_str()) == rdtOpenGL && s_pfnOpenGLMaker)
        pDevice = s_pfnOpenGLMaker();
    // Catches every way to end up without a device: a factory or maker that returned null, another
    // API name, or no maker installed.
    if (!pDevice)
    {
        if (Debug::g_bVerbose)
            KESH_LOG(g_LogRender, "CreateRenderDevice failed\n");
        return nullptr;
    }
    g_pRenderDevice = pDevice;
    return pDevice;
}

void DestroyRenderDevice()
{
    RenderDevice* pDevice = g_pRenderDevice;
    // Cleared before the deletion, so a hook that runs while the destructor works finds no device
    // instead of a half-destroyed one.
    g_pRenderDevice = nullptr;
    delete pDevice;
}

namespace {

int32_t HookGetDeviceType()
{
    return g_pRenderDevice ? g_pRenderDevice->GetDeviceType() : rdtOpenGL;
}

void HookSetFullscreen(bool bOn, int32_t nWidth, int32_t nHeight, int32_t nRefreshRate)
{
    if (g_pRenderDevice)
        g_pRenderDevice->SetFullscreen(bOn, nWidth, nHeight, nRefreshRate);
}

uint32_t HookGetAdapterVideoMemory()
{
    const int32_t n = g_pRenderDevice ? g_pRenderDevice->GetVideoMemorySize() : 0;
    // A negative size would turn into a huge unsigned one, -1 into 4294967295, so it is reported
    // as 0.
    return n > 0 ? uint32_t(n) : 0;
}

bool HookIsVideoModeChangePending()
{
    EngineState* pEngine = GetEngineState();
    return pEngine && pEngine->GetVideoModeStatus() == 1;
}

constexpr Tamb::RenderDeviceHooks s_Hooks{&HookGetDeviceType, &HookSetFullscreen, &HookGetAdapterVideoMemory,
                                          &HookIsVideoModeChangePending};

} // namespace

void InstallRenderDeviceHooks()
{
    Tamb::SetRenderDeviceHooks(&s_Hooks);
}

void RemoveRenderDeviceHooks()
{
    // The table's address shows whose hooks are installed; a different table is left in place.
    if (Tamb::GetRenderDeviceHooks() == &s_Hooks)
        Tamb::SetRenderDeviceHooks(nullptr);
}

} // namespace Vell
