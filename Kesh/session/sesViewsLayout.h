// The views layout: the one or two views through which the world is shown. Each view has a
// frame (transform), a camera, its own scene parameters, a viewport and four camera
// controllers, of which at most one is active and steers the view. A negative view index
// means the current view; other indices must be 0 or 1 (unchecked). Changes of a view's active
// controller and the lock queries run under the camera lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "Tamb/base/crError.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathTransform.h"
#include "session/sesCameras.h"
#include "session/sesSceneParams.h"

namespace Tamb {
class IPersistStream;
}

namespace Kesh {

// Process-wide; shared with the camera script functions and the editor. Re-entered:
// SetController asks IsCameraLocked while holding it.
extern std::recursive_mutex g_CameraLock;

// Camera kinds as scripts and saves number them.
enum ECameraKind : int32_t
{
    ckNone = 0,
    ckFlying = 1,
    ckMax = 2,
    ckRts = 3,
    ckThirdPerson = 4,
};

struct View
{
    View();
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Transform m_Frame; // position x NaN: not placed yet
    Vell::Camera* m_pCamera = nullptr;
    SceneParams m_SceneParams;
    Tamb::Box m_Viewport; // empty: the whole render target
    Vell::FrameController* m_pActiveController = nullptr;
    Vell::RtsCam* m_pRtsCam = nullptr;
    Vell::MaxCam* m_pMaxCam = nullptr;
    Vell::ThirdPersonCam* m_pThirdPersonCam = nullptr;
    Vell::FlyingCam* m_pFlyingCam = nullptr;
};

class ViewsLayout
{
public:
    static constexpr int nViewRecords = 2;

    ViewsLayout();
    virtual ~ViewsLayout();
    ViewsLayout(const ViewsLayout&) = delete;
    ViewsLayout& operator=(const ViewsLayout&) = delete;

    // Both view records always; a stored view count outside 1..2 is clamped.
    virtual Tamb::ErrorText Persist(Tamb::IPersistStream* pStream);

    // Clamped to 1..2; added views copy view 0's scene parameters, dropped views lose their
    // active controller.
    void SetViewCount(int n);
    int GetViewCount() const { return m_nViewCount; }
    int GetCurrentView() const { return m_nCurrentView; }
    // Clamped to the views in use; returns count - 1.
    int SetCurrentView(int i);

    // Kinds 0..4; others do nothing.
    void ActivateCamera(int nKind, int i);
    // The lock state of the old controller carries over to the new one.
    void SetController(Vell::FrameController* pController, int i);
    int GetCameraKind(int i);
    bool IsCameraKind(int nKind);
    bool IsCameraLocked(int i);
    void LockCamera(int i);
    void UnlockCamera(int i);

    // Frame start on the render thread: controllers, frames into cameras, effects, matrices.
    void UpdateCameras(float fDt);
    void UpdateAspect(int i);
    void SetViewport(const Tamb::Box& box, int i);
    const Tamb::Box& GetViewport(int i) { return GetView(i)->m_Viewport; }

    View* GetView(int i) { return &m_pViews[Index(i)]; }
    Vell::Camera* GetCamera(int i) { return GetView(i)->m_pCamera; }
    SceneParams* GetSceneParams(int i) { return &GetView(i)->m_SceneParams; }
    Vell::RtsCam* GetRtsCam(int i) { return GetView(i)->m_pRtsCam; }
    Vell::MaxCam* GetMaxCam(int i) { return GetView(i)->m_pMaxCam; }
    Vell::ThirdPersonCam* GetThirdPersonCam(int i) { return GetView(i)->m_pThirdPersonCam; }
    Vell::FrameController* GetActiveController(int i) { return GetView(i)->m_pActiveController; }

    // Shutdown: detach every active controller, then drop what the controllers hold.
    void ReleaseCameras();
    // Destroys both view records, the last first.
    void FreeViews();

    // The orbit camera's centre (world units) and distance, which editing tools set; unset
    // while all four are 0.
    void SetOrbitCentre(const Vec3& c, float fDistance) { m_afOrbit[0] = c.x, m_afOrbit[1] = c.y, m_afOrbit[2] = c.z, m_afOrbit[3] = fDistance; }
    bool GetOrbitCentre(Vec3& c, float& fDistance) const
    {
        c = Vec3{m_afOrbit[0], m_afOrbit[1], m_afOrbit[2]};
        fDistance = m_afOrbit[3];
        return m_afOrbit[0] != 0.0f || m_afOrbit[1] != 0.0f || m_afOrbit[2] != 0.0f || m_afOrbit[3] != 0.0f;
    }

    uint64_t m_uWord = 0; // zeroed by SetViewCount

private:
    int Index(int i) const { return i < 0 ? m_nCurrentView : i; }
    void Detach(View& view);

    View* m_pViews = nullptr;
    int32_t m_nViewCount = 0;
    int32_t m_nCurrentView = 0;
    float m_afOrbit[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

} // namespace Kesh
