// The renderer object: creation and start, the start-up steps the application drives, the map
// hand-over, the ordered shutdown, the UI-only frame and the video-mode requests.
#include "Vell/core/reEngine.h"
#include "Vell/debug/reDebugGraph.h"
#include "Vell/ui/uiVideoPlayer.h"
#include "Vell/core/reServices.h"
#include "Vell/effects/reClusteredLights.h"
#include "Vell/effects/reDeferredTargets.h"
#include "Vell/effects/reSky.h"
#include "Vell/effects/reEnvBlend.h"
#include "Vell/effects/reEnvCubemap.h"
#include "Vell/effects/rePostProcess.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/debug/reDebugDraw.h"
#include "Vell/debug/reGr.h"
#include "Vell/debug/reDebugReports.h"
#include "Vell/particles/paSystemDef.h"
#include "Vell/scene/reAnimRenderObj.h"
#include "Vell/ui/uiRenderer.h"
#include "Vell/ui/uiModifiers.h"
#include "Vell/cameras/camPreciseSelection.h"
#include "Vell/cameras/camThirdPersonCam.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Kesh/script/luaGameLock.h"
#include "Kesh/app/appAddons.h"
#include "Kesh/input/inCursor.h"
#include "Kesh/input/inWindow.h"
#include "Kesh/script/luaCallQueue.h"
#include "Kesh/script/luaState.h"
#include "Kesh/vars/varCallbacks.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsMount.h"
#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaMeshCache.h"
#include "Vell/assets/vaTextureManager.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/terrain/geTerrain.h"
#include "Vell/effects/reTerrainRender.h"
#include "Vell/core/reEngineEffects.h"
#include "Vell/core/reBuildTasks.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/core/reFpsOverlay.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/core/reScreenshot.h"
#include "Vell/scene/reStateRenderData.h"
#include "Vell/device/reImmediateDraw.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reBufferLists.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/scene/reShadowBias.h"
#include "Vell/core/reShadowEngine.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/scene/reMeshRenderObj.h"
#include "Vell/scene/reRenderObjList.h"
#include "Vell/particles/paGeometry.h"
#include "Vell/particles/paTrail.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/scene/reSceneCollector.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderKey.h"
#include "Vell/ui/uiFonts.h"
#include "Vell/ui/uiRenderer.h"
#include "platform/window/plWindow.h"

namespace Vell {

// Null whenever no renderer is running. CreateEngine sets it before Init, so code called during
// Init can get an Engine that is only partly set up. ReleaseEngine keeps it set through Destroy
// and clears it before the destructor runs.
Engine* g_pEngine = nullptr;

EngineState* GetEngineState()
{
    return g_pEngine;
}

namespace {

// The reason of the last failed start. Init empties it first, so it is empty after a start that
// succeeds; CreateEngine also fills it when it refuses a second renderer or finds no memory.
std::string s_sInitFailure;

// Keeps why the renderer did not start, in the platform's own words too, and logs it.
void InitFailed(const char* szWhat)
{
    s_sInitFailure = szWhat;
    const char* szPlatform = Plat::GetWindowSystem().GetErrorText();
    // The platform may have nothing to add; then the text stays without the colon.
    if (szPlatform && *szPlatform)
        s_sInitFailure = s_sInitFailure + ": " + szPlatform;
    KESH_LOG(g_LogDebug, "%s\n", s_sInitFailure.c_str());
}

// True when the cache was mounted.
bool MountShaderCache(const std::string& sPath)
{
    // No path names no cache; mounting "" would put the whole root under the cache's name.
    if (sPath.empty())
        return false;
    // Both calls return null on success and an error text otherwise. The setting picks between a
    // loose folder and a pack, and either one appears under the same name, so Shutdown unmounts
    // both in the same way.
    const Tamb::ErrorText e = Kesh::Vars::config_RunUnpacked.m_bValue
                                  ? FS::MountFolder("ShaderCache", sPath.c_str(), FS::MountIntoMainDispatch)
                                  : FS::MountPack("ShaderCache", sPath.c_str(), "in_mem", 0);
    // Shaders are built when the cache lacks them: a missing cache costs time, not the start,
    // and is the usual case for content without one.
    if (e && Debug::g_bVerbose)
    {
        // The two not-found errors are the expected ones and are logged once; other errors are
        // logged on each attempt.
        if (std::strcmp(e, Tamb::errPathNotFound) == 0 || std::strcmp(e, Tamb::errFileNotFound) == 0)
            KESH_LOG_ONCE(g_LogDebug, "No shader cache %s: shaders are built as needed\n", sPath.c_str());
        else
            KESH_LOG(g_LogRender, "Shader cache %s not mounted: %s\n", sPath.c_str(), e);
    }
    return e == nullptr;
}

} // namespace

int32_t LowestSetBit(uint32_t uMask)
{
    // __builtin_ctz is undefined for 0, hence the test. A mask of 12 (binary 1100) gives 2, but
    // masks 0 and 1 both give 0, so a caller that must tell them apart has to test the mask
    // itself.
    return uMask ? __builtin_ctz(uMask) : 0;
}

const char* GetInitFailure()
{
    // The pointer leads into the string kept here, so it holds only until the next start attempt
    // changes that string; copy the text to keep it longer.
    return s_sInitFailure.c_str();
}

// Puts the API name in place of the first "%s" by cutting the string, not by formatting it, so
// other percent signs in the pattern stay as they are. "Cache/%s.bin" with "opengl" finds the mark
// at 6 and joins "Cache/", "opengl" and the rest from 8, giving "Cache/opengl.bin". A pattern
// without the mark comes back unchanged, and a null one gives an empty path, which
// MountShaderCache refuses.
std::string BuildShaderCachePath(const char* szPattern, const char* szApi)
{
    const std::string sPattern = szPattern ? szPattern : "";
    const size_t nAt = sPattern.find("%s");
    if (nAt == std::string::npos)
        return sPattern;
    return sPattern.substr(0, nAt) + (szApi ? szApi : "") + sPattern.substr(nAt + 2);
}

// Uses up the caller's pattern: the string is empty afterwards whether the start succeeds or not.
// On false the reason is in GetInitFailure, and a renderer that was already running is left
// untouched.
bool CreateEngine(std::string& sShaderCachePattern)
{
    if (g_pEngine)
    {
        sShaderCachePattern.clear();
        s_sInitFailure = "The renderer is started already";
        return false;
    }
    // The object is built by placement new in the allocator's memory, so it must be ended by an
    // explicit destructor call and Free, as below and in ReleaseEngine, and not by delete.
    void* p = Tamb::EnsureDefaultAllocator()->Alloc(sizeof(Engine));
    if (!p)
    {
        sShaderCachePattern.clear();
        s_sInitFailure = "No memory for the renderer";
        return false;
    }
    Engine* pEngine = new (p) Engine;
    // Effect selections queued before this renderer (of ops since gone) would hold its first
    // early build back.
    DropOpEffectSelections();
    // Published before Init: what Init starts (the device's hooks) may ask for it.
    g_pEngine = pEngine;
    if (!pEngine->Init(sShaderCachePattern))
    {
        // Init undid what it made; nothing of the failed renderer stays for the loops to use.
        g_pEngine = nullptr;
        // The destructor runs Shutdown, which therefore has to cope with an Engine whose Init
        // stopped at the window or the device and left most members unset.
        pEngine->~Engine();
        Tamb::EnsureDefaultAllocator()->Free(pEngine);
        return false;
    }
    // The cursor reader lives in the renderer; it must be in place before the default cursor
    // is loaded.
    Tamb::SetCursorFileLoader(&LoadCursorFromImageFile);
    pEngine->m_pCursors = Tamb::InitCursors();
    // Something on screen while the start-up scripts and the first map load.
    RenderSplashScreen();
    return true;
}

void ReleaseEngine()
{
    Engine* pEngine = g_pEngine;
    if (!pEngine)
        return;
    // Destroy runs while g_pEngine is still set, so what it calls can still find the renderer. The
    // destructor then runs Shutdown a second time, which works because the first run resets the
    // pointers, handles and flags it goes by.
    pEngine->Destroy();
    g_pEngine = nullptr;
    pEngine->~Engine();
    Tamb::EnsureDefaultAllocator()->Free(pEngine);
}

Engine::Engine()
{
    g_NextFrameTime.store(Tamb::GetPreciseTicks(1000));
    m_aTimes[9] = 100;
    m_nHdrCubemapMips = Kesh::Vars::vell_HDRCubemapMipCount.m_nValue;
    ResetEnvironmentBlend(m_nHdrCubemapMips);
    ReserveOpEffectSelections();
    Clustered::SetFrameLightsTask(&g_LightsTask);
}

Engine::~Engine()
{
    Shutdown();
}

// Three steps can fail: the window, making the device and starting it. Each failure stores a
// reason, calls UndoFailedInit and returns false. After the device has started there is no failing
// exit, so later steps that may come up empty, such as the frame descriptor or the shader cache,
// leave a null or a cleared flag that their users test.
bool Engine::Init(std::string& sShaderCachePattern)
{
    const std::string sPattern = std::move(sShaderCachePattern);
    // A moved-from string has unspecified contents, so it is cleared explicitly to be empty on
    // each way out.
    sShaderCachePattern.clear();
    s_sInitFailure.clear();
    InstallScreenshotWriters();
    const char* szApi = Kesh::Vars::config_GraphicsApi.m_sValue.c_str();
    const ERenderDeviceType eType = DeviceTypeFromApiName(szApi);
    // Set before the window is created, and set back to false when the window goes, in
    // UndoFailedInit or Shutdown.
    Plat::SetOpenGLWindows(eType == rdtOpenGL);

    // 1. The main window.
    if (!Tamb::CreateMainWindow(Kesh::Vars::config_Adapter.m_nValue))
    {
        InitFailed("The main window could not be created");
        UndoFailedInit();
        return false;
    }
    m_bOwnsWindow = 1;
    if (Debug::g_bVerbose)
        KESH_LOG(g_LogRender, "Video driver: %s\n", Plat::GetWindowSystem().GetVideoDriverName());

    // 2. The device the API names.
    if (eType == rdtD3D11 && Debug::g_bVerbose)
        KESH_LOG(g_LogRender, "Direct3D 11 is not available on this platform; use \"opengl\"\n");
    // The maker has to be registered before CreateRenderDevice is asked for a device.
    SetOpenGLDeviceMaker(&NewOpenGLDevice);
    RenderDevice* pDevice = CreateRenderDevice();
    if (!pDevice)
    {
        // Written directly, not through InitFailed, since the cause is the setting and the
        // platform has no error text to add.
        s_sInitFailure = "No render device for the graphics API \"" + Kesh::Vars::config_GraphicsApi.m_sValue + "\"";
        UndoFailedInit();
        return false;
    }
    // 3. Its start.
    if (!pDevice->Init())
    {
        if (Debug::g_bVerbose)
            KESH_LOG(g_LogRender, "RenderDevice::Init failed\n");
        InitFailed("The render device could not start");
        UndoFailedInit();
        return false;
    }
    // The thread that runs Init becomes the render thread. FlushPending applies queued updates
    // only on that thread, and Shutdown takes the mark away again.
    MarkRenderThread();

    // 4. Window mode and back buffer.
    Tamb::SetWindowMode(Kesh::Vars::config_Width.m_nValue, Kesh::Vars::config_Height.m_nValue,
                        Kesh::Vars::config_FullscreenMode.m_nValue, Kesh::Vars::config_RefreshRate.m_nValue, false);
    // The back buffer takes its size from the window, so this follows SetWindowMode;
    // ApplyVideoModeChange keeps the same order.
    pDevice->UpdateBackbufferSize();
    pDevice->SetVSync(Kesh::Vars::config_Vsync.m_bValue);
    // The scene starts out drawing straight into the back buffer. UpdateMainTargets later swaps in
    // a separate target when a scene size is set.
    m_hSceneTarget = pDevice->GetBackbuffer();
    pDevice->SetRenderTarget(0, m_hSceneTarget, -1, 0);

    // 5. The video-memory limit of developers' machines.
    if (Kesh::g_bDeveloper && Kesh::Vars::config_MaxVramMb.m_nValue != 0)
        ProbeVram();

    // 6, 7. Sampling defaults and the shader cache of the device kind.
    pDevice->SetAnisotropy(Kesh::Vars::vell_Anisotropy.m_nValue);
    // Other device kinds get no cache: the pointer stays null, the device is told so, and users of
    // m_pShaderCache test it.
    if (pDevice->GetDeviceType() == rdtOpenGL)
        m_pShaderCache = GLShaderCache::New();
    pDevice->SetShaderCache(m_pShaderCache);

    // 8. The frame descriptor, made once.
    if (void* p = Tamb::EnsureDefaultAllocator()->Alloc(sizeof(TFrameDescr)))
    {
        m_pFrame = new (p) TFrameDescr;
        m_pFrame->CreateSceneDescrs();
    }

    // 10. The mesh buffer pools; updates of ranges without a device range yet draw on them.
    m_pVertexBuffers = VertexBufferChunkedList::New();
    m_pIndexBuffers = IndexBufferChunkedList::New();
    // The mesh system works with the two pools but the renderer keeps owning them; Shutdown frees
    // them only after ShutdownMeshSystem.
    InitMeshSystem(m_pVertexBuffers, m_pIndexBuffers);
    Kesh::SetStateRenderDataSource(&GetStateRenderDataForEntities);
    InstallAddonRenderer(true);
    InstallStateRenderDataOps(true);
    SetMeshRenderObjFactory(&VellRenderObj::Create);

    // 11. The shader cache's files.
    m_bShaderCacheMounted = MountShaderCache(BuildShaderCachePath(sPattern.c_str(), szApi));
    if (m_pShaderCache)
        m_pShaderCache->ReloadIndex();

    // 13. Frame-wide constant buffers.
    m_hFrameConstants = pDevice->CreateConstantBuffer(uFrameConstantsSize, 3);
    m_hViewConstants = pDevice->CreateConstantBuffer(uViewConstantsSize, 102);
    // Shutdown resets both handles to 0, and 0 passes its h >= 0 test, so this flag is what tells
    // real buffers from unset handles.
    m_bConstantsMade = 1;
    CreateGpuTimers();

    // Textures: the manager with its error textures, then the renderer's own.
    StartTextures();
    UIL::InitRenderer();
    // Camera-relative UI rotations turn with the third-person camera.
    UIL::SetCameraYawSource(&GetThirdPersonYaw);
    InitFonts();
    // 14. The instance-index buffer of instanced draws.
    RenderQueue::CreateInstanceBuffer();
    InitParticleBuffers();
    InitTrailBuffers();
    CreateImmediateBuffers();
    GrInit();
    Clustered::CreateResources();
    // The distant lights are instanced quads of the unit meshes.
    Clustered::g_pfnDrawQuads = [](int32_t nInstances) { DrawUnitMesh(umQuad, nInstances); };
    // "vell.LightsClusterWireframe" draws into the debug vectors.
    ConnectClusterWireframe(true);
    // Animations that find no free blend channel are reported to scripts.
    VellAnimRenderObj::s_pfnDoubleUpdate.store(&ReportAnimDoubleUpdate, std::memory_order_release);

    // 16.
    if (Debug::g_bVerbose)
    {
        const char* szPackage = pDevice->GetDriverPackageVersion();
        KESH_LOG(g_LogRender, "*** graphics info\n");
        KESH_LOG(g_LogRender, "GPU                            \t%s\r\n", pDevice->GetGpuName());
        KESH_LOG(g_LogRender, "API                            \t%s\r\n", szApi);
        KESH_LOG(g_LogRender, "GPU Driver Version             \t%s\r\n", pDevice->GetDriverVersion());
        KESH_LOG(g_LogRender, "GPU Driver Package Version     \t%s\r\n", szPackage && *szPackage ? szPackage : "N/A");
    }
    return true;
}

// Called on each failing exit of Init, also when the window failed and no device was made yet.
// Clearing m_bOwnsWindow keeps the Shutdown in the destructor from destroying the window a second
// time.
void Engine::UndoFailedInit()
{
    // Reverse order of Init's steps 1 to 3: device, then window.
    DestroyRenderDevice();
    if (m_bOwnsWindow)
    {
        Tamb::DestroyMainWindow();
        m_bOwnsWindow = 0;
    }
    Plat::SetOpenGLWindows(false);
}

// Makes a machine with much video memory act like a smaller one. It creates targets of 1 MB each
// until the device refuses, gives back config_MaxVramMb of them and holds on to the rest. With
// 3000 created and a setting of 1024, 1024 are freed and 1976 stay in m_aVramProbeTargets until
// Shutdown, leaving about 1 GB for the renderer.
void Engine::ProbeVram()
{
    RenderDevice* d = g_pRenderDevice;
    constexpr int nLimit = 4096;
    TRenderTargetDesc desc;
    desc.name = StrID("artificial RT");
    desc.width = 512;
    desc.height = 512;
    desc.format = 3;
    std::vector<int32_t> aTargets;
    while (int(aTargets.size()) < nLimit)
    {
        const int32_t h = d->CreateRenderTarget(desc);
        if (h < 0)
            break;
        aTargets.push_back(h);
    }
    // No refusal came within 4096 targets, so the real limit is unknown and leaving a set amount
    // free is impossible; everything is given back and the renderer runs unlimited.
    if (int(aTargets.size()) == nLimit)
    {
        KESH_LOG(g_LogRender, "** Setup of maximal VRAM failed: system can allocate more than 4Gb of VRAM?!\n");
        for (int32_t h : aTargets)
            d->DestroyResource(h);
    }
    else
    {
        const int nCreated = int(aTargets.size());
        // A setting above the number created frees all of them, which leaves the machine's own
        // limit in force.
        const int nFreed = std::min(nCreated, int(Kesh::Vars::config_MaxVramMb.m_nValue));
        for (int i = 0; i < nFreed; ++i)
        {
            d->DestroyResource(aTargets.back());
            aTargets.pop_back();
        }
        KESH_LOG(g_LogRender, "** Maximal VRAM succeeded: %d RT-s allocated, %d RT-s freed (1 RT - 1mb)\n", nCreated,
                 nFreed);
        m_aVramProbeTargets = std::move(aTargets);
    }
    // The refusal that ended the loop was provoked on purpose and must not be taken for a real
    // shortage later.
    d->ClearResourceFailureFlag();
}

// Makes only what is not there yet, so a repeated call keeps the existing objects. Allocations
// that fail leave null pointers, and the result is true all the same.
bool Engine::InitSceneObjects()
{
    if (!m_pFrustum)
        m_pFrustum = new (std::nothrow) Frustum;
    if (!m_pObjectList)
        m_pObjectList = new (std::nothrow) RenderObjList;
    SetObjectSubmitFn(&Engine::SubmitCollectedObject);
    m_hSceneCopy = -1;
    if (!m_pShadowBias)
        m_pShadowBias = CreateShadowBias();
    if (auto* pBias = static_cast<ShadowBias*>(m_pShadowBias))
    {
        // Scripts run start-up tables of any shape: a raise here is logged, not fatal.
        Kesh::GameLockHeld lock;
        // Reload comes first so that the script table is applied on top of the reloaded values.
        // The object is published only once both are done.
        pBias->Reload();
        if (Kesh::g_pLuaState)
            pBias->ReadScriptTableProtected(Kesh::g_pLuaState);
        SetShadowBiasObject(pBias);
    }
    CreateEngineSky();
    return true;
}

bool Engine::InitShadersAndMaterials()
{
    if (m_pShaderCache)
    {
        // The boot list is saved before the forced reload gets to change the cache.
        if (Kesh::Vars::vell_ShaderLogBootShaderList.m_nValue)
            m_pShaderCache->SaveShaderList("svnProject/ShaderLists/ShaderList.boot.txt", 0);
        m_pShaderCache->ApplyForcedReload();
    }
    // Materials find their pass effects here.
    LoadMeshShaders();
    StartMaterials();
    CreateDeferredResources();
    InitPreciseSelection(m_pShaderCache);
    CreateEngineSunShadow();
    InitTerrainRendering();
    ResetPostProcessing();
    ComputeSunParams();
    // AreTexturesLoaded does not report a finished load until this is set, even when all files are
    // in.
    m_bInitDone = 1;
    return true;
}

// Begins a load whose end is found by polling AreTexturesLoaded. An earlier bulk mesh load is
// waited for first, so that it cannot still be filling in meshes while they are dropped and
// requested again.
void Engine::InitTextures(const char* szFolder)
{
    (void)szFolder; // the fallbacks always come from "Fallbacks/"
    m_bStateDataReady = 0;
    m_bTexturesLoading = 1;
    LoadFallbacks();
    // Meshes and clips are reloaded with the textures: the whole root with the system assets.
    WaitForBulkMeshLoad();
    // Render objects and state data point at the meshes about to go; both are made again on
    // first use.
    ResetFrameState();
    ReloadAllStateAssets({std::string()}, true);
}

// Polled while loading, and it also moves the state on: the call that finds everything present
// marks the state data ready and ends the loading phase. If the files arrive before
// InitShadersAndMaterials has run, it goes on returning false until that is done. With no load
// under way it returns true at once.
bool Engine::AreTexturesLoaded()
{
    if (!m_bTexturesLoading)
        return true;
    if (!AllFallbacksLoaded() || !IsBulkMeshLoadDone())
        return false;
    // The state data needs the shaders and materials.
    if (m_bInitDone)
        m_bStateDataReady = 1;
    if (!m_bStateDataReady)
        return false;
    m_bTexturesLoading = 0;
    return true;
}

// With bKeepState, the running build is waited for and queued updates are carried out, though only
// on the render thread; on other threads they stay queued. Without it, ResetFrameState throws the
// queued updates away and empties the object list.
void Engine::FlushPending(bool bKeepState)
{
    if (!bKeepState)
    {
        ResetFrameState();
        return;
    }
    if (m_pBuildFrame.load())
    {
        WaitForBuild(true);
        m_pBuildFrame = nullptr;
    }
    if (IsRenderThread())
        ProcessDeferredUpdates();
}

void Engine::ResetFrameState()
{
    // The build is waited for first because it queues the shadow and light tasks waited for below;
    // in the other order a task queued late would be missed.
    if (m_pBuildFrame.load())
    {
        WaitForBuild(true);
        m_pBuildFrame = nullptr;
    }
    // A cascade's sort may outlast the build that queued it (or run with no build in hand):
    // the objects whose operations it reads go only after it.
    WaitEngineShadowCascades();
    // So may the light-list tasks the lights task queued (nothing waits for them when the
    // render skips its lighting pass or the quit cuts it short): they read the light objects.
    WaitTaskIdle(&g_LightsTask);
    Tamb::WaitForTask(&Clustered::g_LightData);
    // Emptied after the waits, so updates queued by the build or the tasks while they finished are
    // dropped too and cannot reach objects that are gone.
    ClearDeferredUpdates();
    if (m_pObjectList)
        m_pObjectList->Clear();
}

// A scene counts as present only with both map and terrain. A map alone still gets a collector,
// with a height grid left at its defaults, but m_pSceneMap and m_pSceneTerrain stay null and the
// terrain scene is released. Two nulls unload everything, which is how Shutdown uses it.
void Engine::SetScene(Kesh::IRealmObjectMap* pMap, Kesh::IRealmTerrain* pTerrain)
{
    // Waits for the tasks still reading the old scene's render objects, which go with it.
    ResetFrameState();
    // The graphs keep their windows; what they plotted belonged to the scene before.
    DebugGraph::ResetAll();
    if (m_pSceneCollector)
    {
        m_pSceneCollector->Release();
        m_pSceneCollector = nullptr;
    }
    Kesh::CMap* pObjectMap = pMap ? Kesh::GetObjectMap(pMap) : nullptr;
    Kesh::Terrain* pHeights = pTerrain ? pTerrain->AsTerrain() : nullptr;
    if (pObjectMap || pHeights)
    {
        HeightGrid grid;
        if (pHeights && pHeights->GetHeightMap())
        {
            grid.nWidth = pHeights->GetHMapWidth();
            grid.nHeight = pHeights->GetHMapHeight();
            // Height rows lie directly behind one another, so the stride equals the width.
            grid.nStride = grid.nWidth;
            grid.pHeights = pHeights->GetHeightMap();
        }
        m_pSceneCollector = SceneCollector::Create(grid, pObjectMap);
    }
    const bool bScene = pMap && pTerrain;
    // The objects logged for scripts belong to the map that goes.
    if (!bScene || pMap != m_pSceneMap)
        ReleaseAllUnitLogs();
    m_pSceneMap = bScene ? pMap : nullptr;
    m_pSceneTerrain = bScene ? pTerrain : nullptr;
    if (bScene && pHeights)
        CreateTerrainScene(pHeights);
    else
        ReleaseTerrainScene();
    // A hold on presenting that was asked for in the old scene must not delay the new one.
    m_nHoldUntil = 0;
    m_nHoldFrames = 0;
    m_bHoldPresent = 0;
}

void Engine::DropRenderObjects()
{
    // The reset comes first: its waits make sure no task still reads the render objects that are
    // detached next.
    ResetFrameState();
    DetachRenderObjects(0);
}

// Takes the renderer apart from its users down to its base: tasks are waited for, then resources,
// hooks and mesh pools go, then the device, and the window last. Destroy and the destructor both
// call it, so it must bear a second run and a start that failed. Anything new released here needs
// its pointer, handle or flag reset in the same place.
bool Engine::Shutdown()
{
    ResetFrameState();
    DestroyVideos();
    ReleaseEnvironmentCubemaps();
    Clustered::ReleaseResources();
    ConnectClusterWireframe(false);
    VellAnimRenderObj::s_pfnDoubleUpdate.store(nullptr, std::memory_order_release);
    DestroyGpuTimers();
    RenderQueue::DestroyInstanceBuffer();
    GrDone();
    DestroyImmediateBuffers();
    ReleaseProceduralTextures();
    ReleaseFrameRateOverlay();
    {
        // The buffer is shared with screenshot code that may run on another thread, hence the
        // lock. Freeing null is harmless, so no test is needed.
        std::lock_guard<std::mutex> lock(m_ShotBufferLock);
        std::free(m_pShotBuffer);
        m_pShotBuffer = nullptr;
    }
    // Null on a second run or after a failed Init, so each direct use below tests it. Otherwise it
    // stays valid until DestroyRenderDevice near the end.
    RenderDevice* d = g_pRenderDevice;
    if (d && m_hSceneCopy >= 0)
        d->DestroyResource(m_hSceneCopy);
    m_hSceneCopy = -1;
    SetScene(nullptr, nullptr);
    DebugGraph::DeleteAll();
    if (m_pFrame)
    {
        m_pFrame->Destroy();
        m_pFrame->~TFrameDescr();
        Tamb::EnsureDefaultAllocator()->Free(m_pFrame);
        m_pFrame = nullptr;
    }
    // Cleared along with the descriptor, so GetRenderViewport leaves its output alone and
    // ResetFrameState finds no build to wait for.
    m_pRenderFrame = nullptr;
    m_pBuildFrame = nullptr;
    ReleaseTerrainScene();
    ShutdownTerrainRendering();
    ReleaseEngineSky();
    DestroyEngineSunShadow();
    ReleaseDeferredResources();
    ReleasePreciseSelection();
    ShutdownPostProcessing();
    ReleaseEnvironmentBlend();
    ReleaseFonts();
    UIL::SetCameraYawSource(nullptr);
    UIL::DoneRenderer();
    StopMaterialsAndTextures();
    if (m_pShaderCache)
    {
        // The device must let go of the cache before it is deleted.
        if (d)
            d->SetShaderCache(nullptr);
        GLShaderCache::Delete(static_cast<GLShaderCache*>(m_pShaderCache));
        m_pShaderCache = nullptr;
    }
    delete m_pFrustum;
    m_pFrustum = nullptr;
    delete m_pObjectList;
    m_pObjectList = nullptr;
    // The global is cleared only if it still names this object; one that was set by others stays.
    if (GetShadowBiasObject() == m_pShadowBias)
        SetShadowBiasObject(nullptr);
    delete m_pShadowBias;
    m_pShadowBias = nullptr;
    SetMeshRenderObjFactory(nullptr);
    ReleaseParticleBuffers();
    ReleaseTrailBuffers();
    Kesh::SetStateRenderDataSource(nullptr);
    InstallAddonRenderer(false);
    InstallStateRenderDataOps(false);
    ReleaseAllStateRenderData();
    ClearMaterialViews();
    // Loads still running would write into the mesh system, so they end before it is shut down,
    // and the pools it draws on go after it.
    WaitForBulkMeshLoad();
    ShutdownMeshSystem();
    if (m_pVertexBuffers)
    {
        m_pVertexBuffers->~VertexBufferChunkedList();
        Tamb::EnsureDefaultAllocator()->Free(m_pVertexBuffers);
        m_pVertexBuffers = nullptr;
    }
    if (m_pIndexBuffers)
    {
        m_pIndexBuffers->~IndexBufferChunkedList();
        Tamb::EnsureDefaultAllocator()->Free(m_pIndexBuffers);
        m_pIndexBuffers = nullptr;
    }
    if (d)
    {
        if (m_bConstantsMade)
        {
            for (int32_t h : {m_hFrameConstants, m_hViewConstants})
                if (h >= 0)
                    d->DestroyResource(h);
        }
        if (m_hMainDepth >= 0)
            d->DestroyResource(m_hMainDepth);
        for (int32_t h : m_aVramProbeTargets)
            d->DestroyResource(h);
    }
    m_hFrameConstants = m_hViewConstants = 0;
    m_bConstantsMade = 0;
    m_hMainDepth = -1;
    m_aVramProbeTargets.clear();
    if (m_pCursors)
    {
        // The cache's cursors belong to the window that goes below.
        Tamb::ResetCursorState();
        m_pCursors = nullptr;
    }
    if (m_bShaderCacheMounted)
    {
        FS::Unmount("ShaderCache");
        m_bShaderCacheMounted = 0;
    }
    // Handles are given back above, since they mean nothing without the device. The device goes
    // before the window it draws into.
    DestroyRenderDevice();
    ClearRenderThread();
    if (m_bOwnsWindow)
    {
        Tamb::DestroyMainWindow();
        m_bOwnsWindow = 0;
        Plat::SetOpenGLWindows(false);
    }
    m_pCurrentView = m_pBuildScene = m_pMainScene = nullptr;
    m_pCamera = m_pRenderCamera = nullptr;
    return true;
}

void Engine::Destroy()
{
    Shutdown();
    m_aStrings.clear();
}

void Engine::SetViews(Kesh::ViewsLayout* pViews)
{
    m_pViews = pViews;
    // The old index may not exist in the new layout, so viewing starts again at the first one.
    m_nView = 0;
}

void Engine::SetPaused(bool bPaused)
{
    m_bPaused = bPaused;
    // Resuming drops a single step still waiting, which would otherwise be left over for the next
    // pause.
    if (!bPaused)
        m_bStep = 0;
}

void Engine::RecreateCursors()
{
    Tamb::SetCursorFileLoader(&LoadCursorFromImageFile);
    m_pCursors = Tamb::InitCursors();
}

void Engine::LoadCursor(const char* szPath)
{
    if (m_pCursors)
        Tamb::SetCursorFromFile(m_pCursors, szPath);
}

void Engine::CopyFrustum(Frustum& out) const
{
    if (m_pFrustum)
        out = *m_pFrustum;
}

// The scene keeps two frames' matrices side by side: slots 0 and 1 hold the views, 2 and 3 the
// projections, and the low bit of the build parity picks one of each. Parity 5 gives view slot 1
// and projection slot 3. The pointer leads into that storage, so its contents change when the slot
// is filled for a later frame.
const Matrix4x4* Engine::GetBuildViewMatrix() const
{
    if (!m_pFrame || !m_pFrame->m_pScene)
        return nullptr;
    return &m_pFrame->m_pScene->m_aMatrices[g_nBuildParity.load(std::memory_order_relaxed) & 1];
}

const Matrix4x4* Engine::GetBuildProjectionMatrix() const
{
    if (!m_pFrame || !m_pFrame->m_pScene)
        return nullptr;
    return &m_pFrame->m_pScene->m_aMatrices[2 + (g_nBuildParity.load(std::memory_order_relaxed) & 1)];
}

const Matrix4x4* Engine::GetCurrentViewMatrices() const
{
    return m_pCurrentView ? m_pCurrentView->m_aMatrices : nullptr;
}

// Goes by the render parity, not the build parity, as the two may be on different frames. Without
// a render frame the output keeps what the caller put in it.
void Engine::GetRenderViewport(Tamb::Box& out) const
{
    if (m_pRenderFrame)
        out = m_pRenderFrame->m_aViewport[g_nRenderParity.load(std::memory_order_relaxed) & 1];
}

// ---- UI-only frame -------------------------------------------------------------------------------

void Engine::BeginUIFrame()
{
    // Entity loads and texture unloads are dealt with even when there is no device to draw with.
    Kesh::FinishAdditionalEntityLoads();
    RenderDevice* d = g_pRenderDevice;
    if (g_pTextureManager)
        g_pTextureManager->ProcessPendingUnloads();
    if (!d)
        return;
    // Runs before any drawing, so the UI sees resources with their queued changes applied.
    ProcessDeferredUpdates();
    d->SetCullMode(0);
    d->SetDepthState(0, -1, -1);
    // All targets are unbound first; then only slot 0 gets the back buffer, so nothing left over
    // from a scene frame receives the UI.
    d->SetRenderTarget(-1, -1, -1, 0);
    // The setting counts thousandths: 2200 becomes 2.2.
    m_fDisplayGamma = float(Kesh::Vars::vell_DisplayGamma.m_nValue) * 0.001f;
    d->SetRenderTarget(0, d->GetBackbuffer(), -1, 0);
    d->SetRenderTarget(1, -1, -1, 0);
    d->SetRenderTarget(2, -1, -1, 0);
    int32_t w = 0, h = 0;
    d->GetBackbufferSize(w, h);
    d->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(w, h)));
    d->ClearColor(-1, 0);
}

// Videos are updated before the UI that shows them. The screenshot is written before the
// frame-rate overlay is drawn, which keeps the overlay out of the picture.
void Engine::RenderUIFrame()
{
    UpdateVideos();
    UIL::RenderUI();
    WriteDueScreenshot(true, 0, 0);
    DrawFrameRateOverlay();
    if (m_pShaderCache)
        ShaderCache::Step(m_pShaderCache);
}

// ---- video modes ---------------------------------------------------------------------------------

const char* GetVideoModeName(int32_t nMode)
{
    // Values other than 0 and 1 all read as fullscreen.
    return nMode == 0 ? "Windowed" : nMode == 1 ? "Borderless" : "Fullscreen";
}

// Only records the wish; ApplyVideoModeChange carries it out. A second request made before that
// replaces the first. The status is 1 while a request waits, 0 after a change that worked and 2
// after one that failed.
void Engine::RequestVideoMode(int32_t nWidth, int32_t nHeight, int32_t nRefreshRate, int32_t nMode, bool bUnclamped,
                              bool bVsync)
{
    std::lock_guard<std::mutex> lock(m_VideoModeLock);
    KESH_LOG(g_LogRender, "ChangeVideoMode request: %d x %d %d Hz, %s, vsync: %s\n", nWidth, nHeight, nRefreshRate,
             GetVideoModeName(nMode), bVsync ? "on" : "off");
    m_VideoMode = VideoModeRequest{nWidth, nHeight, nRefreshRate, nMode, bUnclamped, bVsync};
    // The message pump and scripts read the status without the lock.
    std::atomic_ref<int32_t>(m_nVideoModeChangeRequest).store(1);
}

void Engine::ApplyVideoModeChange()
{
    // A cheap look without the lock, for the usual case of no request; the test is repeated under
    // the lock because another thread may have dealt with the request in between.
    if (std::atomic_ref<int32_t>(m_nVideoModeChangeRequest).load() != 1)
        return;
    // Held until the final status is stored. Released earlier, a request arriving during the
    // change would have its 1 overwritten and be lost.
    std::lock_guard<std::mutex> lock(m_VideoModeLock);
    if (std::atomic_ref<int32_t>(m_nVideoModeChangeRequest).load() != 1)
        return;
    const VideoModeRequest r = m_VideoMode;
    // Tasks and render objects of the running frame must be finished before the window and back
    // buffer change under them.
    ResetFrameState();
    RenderDevice* d = g_pRenderDevice;
    if (d)
        d->ClearResourceFailureFlag();
    const bool bOk = Tamb::GetMainWindow() && Tamb::SetWindowMode(r.nWidth, r.nHeight, r.nMode, r.nRefreshRate, r.bUnclamped);
    int32_t nStatus = 2;
    if (bOk)
    {
        if (d)
        {
            d->SetVSync(r.bVsync);
            d->UpdateBackbufferSize();
        }
        Plat::Rect rc{};
        Plat::GetWindowSystem().GetClientRect(Tamb::GetMainWindow(), rc);
        int32_t w = rc.right - rc.left, h = rc.bottom - rc.top;
        if (w == 0)
            w = 1024, h = 768;
        KESH_LOG(g_LogRender, "Changed video mode to: %d x %d (%s) vsync: %s\n", w, h, GetVideoModeName(r.nMode),
                 r.bVsync ? "on" : "off");
        // Only the OpenGL device exists; its changes never leave resources failed.
        nStatus = 0;
    }
    else
        KESH_LOG(g_LogRender, "Failed to change video mode!\n");
    KESH_LOG(g_LogRender, "ChangeVideoMode end.\n");
    std::atomic_ref<int32_t>(m_nVideoModeChangeRequest).store(nStatus);
    // Posted after a failed change as well; the status stored just before tells the two apart.
    Kesh::PostLuaCall("OnDeviceReset");
}

} // namespace Vell

namespace Vell {

// ---- main render targets --------------------------------------------------------------------------

namespace {

int32_t CreateTarget(RenderDevice& d, const char* szName, int32_t w, int32_t h, int32_t nFormat, int32_t nFlags)
{
    TRenderTargetDesc desc;
    desc.name = StrID(szName);
    desc.width = w;
    desc.height = h;
    desc.format = nFormat;
    desc.flags = nFlags;
    return d.CreateRenderTarget(desc);
}

bool HasOtherSize(RenderDevice& d, int32_t h, int32_t w, int32_t hgt)
{
    int32_t tw = 0, th = 0;
    d.GetRenderTargetSize(h, tw, th);
    return tw != w || th != hgt;
}

} // namespace

// Chooses where the scene is drawn for the frame being rendered. A scene size of 0 by 0 means
// straight into the back buffer; otherwise a separate target is used. That target and the depth
// buffer are as large as the back buffer, not the scene: the scene fills only a part, which
// CopySceneToBackbuffer stretches. Both are made again when the back buffer changes size.
void Engine::UpdateMainTargets()
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    const int32_t p = g_nRenderParity.load(std::memory_order_relaxed) & 1;
    const bool bDirect = m_anSceneWidth[p] == 0 && m_anSceneHeight[p] == 0;
    int32_t w = 0, h = 0;
    d->GetBackbufferSize(w, h);
    if (m_hMainDepth >= 0 && HasOtherSize(*d, m_hMainDepth, w, h))
    {
        d->DestroyResource(m_hMainDepth);
        m_hMainDepth = -1;
    }
    if (m_hMainDepth < 0)
        m_hMainDepth = CreateTarget(*d, "main_depth_buffer", w, h, nMainDepthFormat, nMainDepthFlags);
    const int32_t hBack = d->GetBackbuffer();
    if (bDirect)
    {
        if (m_hSceneTarget == hBack)
            return;
        // The separate target is set aside, not destroyed, so going back to a set scene size can
        // use it again if its size still fits.
        m_hMainTarget = m_hSceneTarget;
        m_hSceneTarget = hBack;
        return;
    }
    // The test against hBack keeps the device's own back buffer from being destroyed as if it were
    // a target made here.
    if (m_hMainTarget >= 0 && m_hMainTarget != hBack && HasOtherSize(*d, m_hMainTarget, w, h))
    {
        d->DestroyResource(m_hMainTarget);
        m_hMainTarget = m_hSceneTarget = -1;
    }
    if (m_hMainTarget < 0 || m_hMainTarget == hBack)
    {
        m_hMainTarget = CreateTarget(*d, "main_render_target", w, h, nMainColorFormat, nMainColorFlags);
        if (m_pFrame)
        {
            Tamb::Box& vp = m_pFrame->m_aViewport[p];
            // The frame's viewport may date from a larger back buffer: an edge at 2560 is cut to
            // 1920 when the new target is 1920 wide.
            vp.max.x = std::min(vp.max.x, w);
            vp.max.y = std::min(vp.max.y, h);
        }
    }
    // A failed creation draws straight into the back buffer until the next try.
    m_hSceneTarget = m_hMainTarget >= 0 ? m_hMainTarget : hBack;
}

// Sizes the copy from m_hSceneTarget, so it relies on UpdateMainTargets having chosen that target.
// Switching the setting off releases the copy, and the -1 left behind makes CopySceneForRefraction
// do nothing.
void Engine::UpdateSceneCopy()
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    if (!Kesh::Vars::vell_SecondCopyScene.m_nValue)
    {
        if (m_hSceneCopy >= 0)
            d->DestroyResource(m_hSceneCopy);
        m_hSceneCopy = -1;
        return;
    }
    int32_t sw = 0, sh = 0;
    d->GetRenderTargetSize(m_hSceneTarget, sw, sh);
    // Kept within 1 to 100 percent. A 1920 by 1080 scene at 50 gives 960 by 540, and a setting of
    // 0 counts as 1 and gives 19 by 10. The 64-bit type keeps the products below from overflowing,
    // and the lower bound of 1 avoids an empty target.
    const int64_t nPercent = std::clamp<int64_t>(Kesh::Vars::vell_RefractionRenderTargetSize.m_nValue, 1, 100);
    const int32_t w = int32_t(std::max<int64_t>(1, sw * nPercent / 100));
    const int32_t h = int32_t(std::max<int64_t>(1, sh * nPercent / 100));
    if (m_hSceneCopy >= 0 && HasOtherSize(*d, m_hSceneCopy, w, h))
    {
        d->DestroyResource(m_hSceneCopy);
        m_hSceneCopy = -1;
    }
    if (m_hSceneCopy < 0)
        m_hSceneCopy = CreateTarget(*d, "scene_copy", w, h, nMainColorFormat, nMainColorFlags);
}

void Engine::CopySceneToBackbuffer(bool bLastView)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d || !bLastView)
        return;
    const int32_t hBack = d->GetBackbuffer();
    // The scene was drawn straight into the back buffer, so there is nothing to copy, and the
    // clear below would wipe it.
    if (m_hSceneTarget == hBack)
        return;
    d->SetRenderTarget(-1, -1, -1, 0);
    d->SetRenderTarget(0, m_hSceneTarget, -1, 0);
    if (m_hSceneTarget >= 0)
        d->CopyResource(m_hSceneTarget, nullptr);
    d->SetRenderTarget(0, hBack, -1, 0);
    d->ClearColor(0, 0);
    if (m_hSceneTarget < 0)
        return;
    int32_t bw = 0, bh = 0;
    d->GetBackbufferSize(bw, bh);
    const int32_t p = g_nRenderParity.load(std::memory_order_relaxed) & 1;
    // Stretches the used part of the scene target over the whole back buffer, for example 1280 by
    // 720 up to 1920 by 1080.
    d->Blit(hBack, 0, 0, 0, 0, bw, bh, m_hSceneTarget, 0, 0, 0, 0, m_anSceneWidth[p], m_anSceneHeight[p], 1);
}

void Engine::CopySceneForRefraction()
{
    RenderDevice* d = g_pRenderDevice;
    if (!d || m_hSceneCopy < 0 || !m_pRenderFrame)
        return;
    const Tamb::Box& vp = m_pRenderFrame->m_aViewport[g_nRenderParity.load(std::memory_order_relaxed) & 1];
    int32_t S = 0, sh = 0, C = 0, ch = 0;
    d->GetRenderTargetSize(m_hSceneTarget, S, sh);
    d->GetRenderTargetSize(m_hSceneCopy, C, ch);
    // S is the divisor in the scaling below.
    if (S <= 0)
        return;
    // Both axes use the ratio of the widths, as UpdateSceneCopy shrinks both by the same
    // percentage. With S 1920 and C 960, a vertical edge at 1080 lands at 540.
    auto scale = [&](int32_t v) { return int32_t(int64_t(C) * v / S); };
    // The size is the difference of two scaled edges, not a scaled size, so neighbouring views
    // meet exactly despite rounding down. With C 330 and S 1000, views 0 to 501 and 501 to 1000
    // become 0 to 165 and 165 to 330; scaling the widths 501 and 499 would give 165 and 164 and
    // leave a gap of one pixel.
    d->Blit(m_hSceneCopy, 0, 0, scale(vp.min.x), scale(vp.min.y), scale(vp.max.x) - scale(vp.min.x),
            scale(vp.max.y) - scale(vp.min.y), m_hSceneTarget, 0, 0, vp.min.x, vp.min.y, vp.max.x - vp.min.x,
            vp.max.y - vp.min.y, 1);
}

} // namespace Vell
