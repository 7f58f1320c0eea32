/*
 * Connects the session code to the renderer's cameras and answers their size questions.
 * InstallCameras registers a factory function and one cursor accessor, which are called back
 * later. Size questions split by thread: the render thread asks the device, while other threads
 * read two atomics holding whatever PublishRenderTargetSize last stored. Cursor queries look the
 * camera up afresh on each call, under the camera lock.
 */
#include "Vell/cameras/camViewCamera.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "Kesh/collision/colCamera.h"
#include "Kesh/session/sesRealmServices.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/cameras/camFlyOrbitCams.h"
#include "Vell/cameras/camRtsCam.h"
#include "Vell/cameras/camThirdPersonCam.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reRenderDevice.h"

namespace Vell {

namespace {

// Zero until the first publish, so early readers get an empty size. Relaxed order carries just the
// numbers: a new value here doesn't show that other render thread data is ready.
std::atomic<int32_t> s_nPublishedWidth{0};
std::atomic<int32_t> s_nPublishedHeight{0};

void RendererCameras(Kesh::TViewCameras& out)
{
    out.m_pCamera = new ViewCamera;
    out.m_pRtsCam = new ViewRtsCam;
    out.m_pMaxCam = new ViewMaxCam;
    out.m_pThirdPersonCam = new ViewThirdPersonCam;
    out.m_pFlyingCam = new ViewFlyingCam;
}

// The current view's camera for the cursor queries, read under the camera lock.
class CursorCamera final : public Kesh::IViewCameraAccess
{
public:
    bool GetCameraPos(float out[3]) override
    {
        std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
        const Camera* c = Current();
        if (!c)
            return false;
        out[0] = c->m_frame.m_vPos.x;
        out[1] = c->m_frame.m_vPos.y;
        out[2] = c->m_frame.m_vPos.z;
        return true;
    }
    bool ScreenToGame(const Tamb::Point& pixel, float out[3]) override
    {
        std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
        const Camera* c = Current();
        if (!c)
            return false;
        const int32_t p[2] = {pixel.x, pixel.y};
        c->ScreenToGame(p, out);
        // out may already be overwritten when this returns false, so test the result before using
        // the coordinates.
        return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
    }

private:
    static const Camera* Current()
    {
        Kesh::ViewsLayout* v = GetEngineState() ? GetEngineState()->m_pViews : nullptr;
        return v && v->GetViewCount() > 0 ? v->GetCamera(-1) : nullptr;
    }
};

CursorCamera s_CursorCamera;

} // namespace

void ViewCamera::GetRenderTargetSize(int32_t& nWidth, int32_t& nHeight) const
{
    GetCurrentRenderTargetSize(nWidth, nHeight);
}

bool ViewCamera::GetMapProjection(Vec3& direction, int32_t& nMapWidth, int32_t& nMapHeight) const
{
    const EngineState* e = GetEngineState();
    if (!e || e->m_nBuiltFrameId == 0)
        return false;
    const Kesh::IRealmTerrain* t = e->GetSceneTerrain();
    // A scene without terrain still succeeds, with a 0 x 0 map; the false return above leaves the
    // outputs untouched.
    nMapWidth = t ? t->GetMapWidth() : 0;
    nMapHeight = t ? t->GetMapHeight() : 0;
    direction = Vec3{0.0f, 0.0f, -1.0f};
    return true;
}

void GetCurrentRenderTargetSize(int32_t& nWidth, int32_t& nHeight)
{
    nWidth = nHeight = 0;
    RenderDevice* d = g_pRenderDevice;
    // A render thread without a device falls through to the published size.
    if (d && IsRenderThread())
    {
        // Workers and the game thread never ask the device: its tables move on this thread.
        d->GetRenderTargetSize(d->GetRenderTarget(0), nWidth, nHeight);
        // One bad dimension rejects both: a 1024 x 0 target takes the back buffer's width and
        // height. The clamp below then turns a negative answer into 0.
        if (nWidth <= 0 || nHeight <= 0)
            d->GetBackbufferSize(nWidth, nHeight);
        nWidth = std::max(nWidth, 0);
        nHeight = std::max(nHeight, 0);
        return;
    }
    nWidth = s_nPublishedWidth.load(std::memory_order_relaxed);
    nHeight = s_nPublishedHeight.load(std::memory_order_relaxed);
}

void PublishRenderTargetSize(int32_t nWidth, int32_t nHeight)
{
    s_nPublishedWidth.store(nWidth, std::memory_order_relaxed);
    s_nPublishedHeight.store(nHeight, std::memory_order_relaxed);
}

void InstallCameras()
{
    Kesh::SetViewCameraFactory(&RendererCameras);
    InstallThirdPersonClocks();
    Kesh::SetViewCameraAccess(&s_CursorCamera);
}

} // namespace Vell
