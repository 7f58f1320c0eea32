// The camera side of the views layout: the view's camera and the four frame controllers that
// steer a view, as far as the layout drives them. The renderer derives its cameras from these
// classes and installs a factory (SetViewCameraFactory); without one every view gets these
// plain ones, which keep the state the layout persists and do nothing per frame.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathTransform.h"

namespace Tamb {
class IPersistStream;
}

namespace Vell {

class Camera
{
public:
    virtual ~Camera() = default;
    // Axes, view and projection from m_Frame and the fields of view, near and far.
    virtual void UpdateMatrices();
    // After m_fFov changed: the vertical field of view, the horizontal one from the aspect.
    virtual void UpdateFov();
    // From the viewport, or from the render target when the viewport is empty.
    virtual void SetAspectFromViewport(const Tamb::Box& viewport);

    Transform m_Frame;              // copied from the view every frame
    float m_fEffectDuration = 0.0f; // a running camera effect (shake, ...)
    float m_fEffectTime = 0.0f;
    float m_fFov = 0.0f;            // vertical field of view, radians

    // The frame's rows: r0 right, r1 up, r2 forward (world space).
    Vec3 m_vRight{1.0f, 0.0f, 0.0f};
    Vec3 m_vUp{0.0f, 1.0f, 0.0f};
    Vec3 m_vForward{0.0f, 0.0f, 1.0f};
    float m_fFovX = 1.0f; // radians
    float m_fFovY = 1.0f;
    float m_fAspect = 4.0f / 3.0f; // width / height
    float m_fNear = 1.0f;          // metres
    float m_fFar = 7000.0f;
    int32_t m_nFlags = 0; // bit 0: the camera jumped this frame
    // Sub-texel offsets of this frame's projection, in -1..1 (0 until a camera effect sets them);
    // the sun light follows them for soft shadow edges.
    float m_afJitter[2] = {0.0f, 0.0f};
    Matrix4x4 m_mView{};
    Matrix4x4 m_mProjection{};
};

// Slot order as the renderer's controllers have it.
class FrameController
{
public:
    virtual ~FrameController() = default;
    // Right after attaching to a view frame / before a controller with a frame is detached.
    virtual void Activate() {}
    virtual void Deactivate() {}
    virtual void ClearPending() {}
    virtual void Update(float fDt) { (void)fDt; }
    virtual void GetVelocity(float* pOut) { pOut[0] = pOut[1] = pOut[2] = 0.0f; }
    virtual bool IsLocked() { return m_bLocked; }
    virtual void Lock() { m_bLocked = true; }
    virtual void Unlock() { m_bLocked = false; }
    virtual uint32_t GetClassId() { return 0x6663746c; } // 'fctl'

    Transform* m_pFrame = nullptr; // the view frame it writes; null while detached
    bool m_bLocked = false;
};

class FlyingCam : public FrameController
{
public:
    float m_fSpeed = 150.0f;
    float m_fTurnSpeed = 80.0f;
};

class MaxCam : public FrameController
{
public:
    float m_fDistance = -1000.0f;
    // The object whose camera spots the orbit camera follows, by handle (a destroyed object
    // resolves to none); 0 for none.
    int32_t m_hAnimObj = 0;
};

class RtsCam : public FrameController
{
public:
    // The controller's own save state.
    virtual Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) { (void)pStream; return nullptr; }
};

class ThirdPersonCam : public FrameController
{
public:
    virtual Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) { (void)pStream; return nullptr; }
};

} // namespace Vell

namespace Kesh {

// The camera and controllers of one view, owned by the view.
struct TViewCameras
{
    Vell::Camera* m_pCamera = nullptr;
    Vell::RtsCam* m_pRtsCam = nullptr;
    Vell::MaxCam* m_pMaxCam = nullptr;
    Vell::ThirdPersonCam* m_pThirdPersonCam = nullptr;
    Vell::FlyingCam* m_pFlyingCam = nullptr;
};

// Fills all five; views made after the call use it. Null restores the plain cameras.
using ViewCameraFactory = void (*)(TViewCameras& out);
void SetViewCameraFactory(ViewCameraFactory pfn);

} // namespace Kesh
