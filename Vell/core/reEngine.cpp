// The renderer object as far as this renderer goes: window, device, shader-cache mount, and
// frames that clear and present the back buffer.
#include "Vell/core/reEngine.h"

#include <atomic>
#include <cstring>
#include <new>

#include "Kesh/input/inCursor.h"
#include "Kesh/input/inWindow.h"
#include "Kesh/script/luaCallQueue.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/fs/fsMount.h"
#include "Vell/device/reRenderDevice.h"
#include "platform/window/plWindow.h"

namespace Vell {

Engine* g_pEngine = nullptr;

namespace {

void LogVerbose(const char* szFormat, const char* szArg = "")
{
    if (Debug::g_bVerbose)
        KESH_LOG(g_LogRender, szFormat, szArg);
}

// True when the cache was mounted.
bool MountShaderCache(const char* szPattern)
{
    const std::string sPath = BuildShaderCachePath(szPattern, Kesh::Vars::config_GraphicsApi.m_sValue.c_str());
    // No path names no cache; mounting "" would put the whole root under the cache's name.
    if (sPath.empty())
        return false;
    const Tamb::ErrorText e = Kesh::Vars::config_RunUnpacked.m_bValue
                                  ? FS::MountFolder("ShaderCache", sPath.c_str(), FS::MountIntoMainDispatch)
                                  : FS::MountPack("ShaderCache", sPath.c_str(), "in_mem", 0);
    // Shaders are built when the cache lacks them: a missing cache costs time, not the start,
    // and is the usual case for content without one.
    if (e && Debug::g_bVerbose)
    {
        if (std::strcmp(e, Tamb::errPathNotFound) == 0 || std::strcmp(e, Tamb::errFileNotFound) == 0)
            KESH_LOG_ONCE(g_LogDebug, "No shader cache %s: shaders are built as needed\n", sPath.c_str());
        else
            KESH_LOG(g_LogRender, "Shader cache %s not mounted: %s\n", sPath.c_str(), e);
    }
    return e == nullptr;
}

std::string s_sInitFailure;

// Keeps why the renderer did not start, in the platform's own words too, and logs it.
bool InitFailed(const char* szWhat)
{
    s_sInitFailure = szWhat;
    const char* szPlatform = Plat::GetWindowSystem().GetErrorText();
    if (szPlatform && *szPlatform)
        s_sInitFailure = s_sInitFailure + ": " + szPlatform;
    KESH_LOG(g_LogDebug, "%s\n", s_sInitFailure.c_str());
    return false;
}

} // namespace

const char* GetInitFailure()
{
    return s_sInitFailure.c_str();
}

std::string BuildShaderCachePath(const char* szPattern, const char* szApi)
{
    const std::string sPattern = szPattern ? szPattern : "";
    const size_t nAt = sPattern.find("%s");
    if (nAt == std::string::npos)
        return sPattern;
    return sPattern.substr(0, nAt) + (szApi ? szApi : "") + sPattern.substr(nAt + 2);
}

Engine* CreateEngine()
{
    if (g_pEngine)
        return nullptr;
    void* p = Tamb::EnsureDefaultAllocator()->Alloc(sizeof(Engine));
    if (!p)
        return nullptr;
    g_pEngine = new (p) Engine;
    return g_pEngine;
}

void ReleaseEngine()
{
    Engine* pEngine = g_pEngine;
    if (!pEngine)
        return;
    g_pEngine = nullptr;
    pEngine->~Engine();
    Tamb::EnsureDefaultAllocator()->Free(pEngine);
}

Engine::~Engine()
{
    Destroy();
}

bool Engine::Init(const char* szPattern)
{
    const bool bOpenGL = DeviceTypeFromApiName(Kesh::Vars::config_GraphicsApi.m_sValue.c_str()) == rdtOpenGL;
    Plat::SetOpenGLWindows(bOpenGL);
    s_sInitFailure.clear();
    if (!Tamb::CreateMainWindow(Kesh::Vars::config_Adapter.m_nValue))
        return InitFailed("The main window could not be created");
    m_bOwnsWindow = true;

    RenderDevice* pDevice = CreateRenderDevice();
    if (!pDevice)
    {
        s_sInitFailure = "No render device for the graphics API \"" + Kesh::Vars::config_GraphicsApi.m_sValue + "\"";
        return false;
    }
    if (!pDevice->Init())
    {
        LogVerbose("RenderDevice::Init failed\n");
        DestroyRenderDevice();
        return InitFailed("The render device could not start");
    }
    Tamb::SetWindowMode(Kesh::Vars::config_Width.m_nValue, Kesh::Vars::config_Height.m_nValue,
                        Kesh::Vars::config_FullscreenMode.m_nValue, Kesh::Vars::config_RefreshRate.m_nValue, false);
    // The back buffer follows the window's new size before the first frame.
    pDevice->UpdateBackbufferSize();

    m_bShaderCacheMounted = MountShaderCache(szPattern);
    LogVerbose("*** graphics info\n");
    LogVerbose("Video driver: %s\n", Plat::GetWindowSystem().GetVideoDriverName());
    LogVerbose("GPU: %s\n", pDevice->GetGpuName());
    LogVerbose("API: %s\n", pDevice->GetDeviceType() == rdtOpenGL ? "OpenGL" : "Direct3D 11");
    LogVerbose("Driver: %s\n", pDevice->GetDriverVersion());
    return true;
}

void Engine::RequestVideoMode(int32_t nWidth, int32_t nHeight, int32_t nRefreshRate, int32_t nMode, bool bUnclamped)
{
    std::lock_guard<std::mutex> lock(m_VideoModeLock);
    m_VideoMode = VideoModeRequest{nWidth, nHeight, nRefreshRate, nMode, bUnclamped};
    // The message pump reads the flag without the lock.
    std::atomic_ref<int32_t>(m_nVideoModeChangeRequest).store(1);
}

void Engine::ApplyVideoModeChange()
{
    if (!std::atomic_ref<int32_t>(m_nVideoModeChangeRequest).load())
        return;
    std::lock_guard<std::mutex> lock(m_VideoModeLock);
    const VideoModeRequest r = m_VideoMode;
    if (Tamb::GetMainWindow())
        Tamb::SetWindowMode(r.nWidth, r.nHeight, r.nMode, r.nRefreshRate, r.bUnclamped);
    if (g_pRenderDevice)
        g_pRenderDevice->UpdateBackbufferSize();
    std::atomic_ref<int32_t>(m_nVideoModeChangeRequest).store(0);
    Kesh::PostLuaCall("OnDeviceReset");
}

// Clears the back buffer to black (no scene is drawn yet).
static void ClearBackbuffer()
{
    if (RenderDevice* d = g_pRenderDevice)
    {
        d->SetRenderTarget(0, d->GetBackbuffer(), -1, 0);
        d->ClearColor(-1, 0xFF000000);
    }
}

void Engine::BeginUIFrame()
{
    ClearBackbuffer();
}

// Nothing draws UI yet: the frame begun stays cleared.
void Engine::RenderUIFrame() {}

void Engine::Present()
{
    if (g_pRenderDevice)
    {
        g_pRenderDevice->Present(false);
        Tamb::UpdateImeState();
    }
    ++m_nFrame;
}

void Engine::Frame()
{
    ClearBackbuffer();
    Present();
}

void Engine::SetScene(Kesh::IRealmObjectMap* pMap, Kesh::IRealmTerrain* pTerrain)
{
    const bool bScene = pMap && pTerrain;
    m_pSceneMap = bScene ? pMap : nullptr;
    m_pSceneTerrain = bScene ? pTerrain : nullptr;
}

void Engine::InitSceneObjects() {}
void Engine::ApplyRenderSettings() {}

void Engine::InitShadersAndMaterials()
{
    m_bShadersReady = true;
}

void Engine::InitTextures(const char*) {}

void Engine::FlushPending(bool bKeepScene)
{
    if (!bKeepScene)
        SetScene(nullptr, nullptr);
}

bool Engine::RequestScreenshot(const char*, int32_t, int32_t, const Tamb::Box*, int32_t, bool)
{
    return false;
}

void Engine::ApplySettingChanges() {}

void Engine::Destroy()
{
    SetScene(nullptr, nullptr);
    if (m_pCursorCache)
    {
        // The cache's cursors belong to the window that goes below.
        Tamb::ResetCursorState();
        m_pCursorCache = nullptr;
    }
    if (m_bShaderCacheMounted)
    {
        FS::Unmount("ShaderCache");
        m_bShaderCacheMounted = false;
    }
    DestroyRenderDevice();
    if (m_bOwnsWindow)
    {
        Tamb::DestroyMainWindow();
        m_bOwnsWindow = false;
    }
    Plat::SetOpenGLWindows(false);
}

} // namespace Vell
