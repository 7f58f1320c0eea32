// The free-flying camera (keys, pads and mouse look in relative mouse mode; the wheel changes
// the field of view) and the orbit camera of editing (middle-button pan, Alt orbit, wheel zoom
// inside a box around the map, or following an animated object's camera and target spots).
// Input and the map come through the strategy camera's services (SetRtsCamServices); the key
// and mouse handlers run on the game thread and only note wheel steps, which the next update
// takes.
#pragma once

#include <atomic>
#include <cstdint>

#include "Kesh/input/inTerminal.h"
#include "Kesh/session/sesCameras.h"

namespace Kesh {
class ViewsLayout;
}

namespace Vell {

class ViewFlyingCam : public FlyingCam, public Tamb::Terminal::Target
{
public:
    ~ViewFlyingCam() override;
    void Activate() override;
    void Deactivate() override;
    void Update(float fDt) override;
    int32_t OnKey(const Tamb::Terminal::KeyboardEvent* pEvent) override;
    int32_t OnMouse(const Tamb::Terminal::MouseEvent* pEvent) override;
    void SetSpeed(float f) { m_fSpeed = f >= 0.0f ? f : 1.0f; }
    void SetScrollSpeed(float f) { m_fTurnSpeed = f > 0.0f ? f : 0.0f; }

    int32_t m_nSavedFov = 5400;
    std::atomic<int32_t> m_nWheel{0};
};

class ViewMaxCam : public MaxCam, public Tamb::Terminal::Target
{
public:
    ~ViewMaxCam() override;
    void Activate() override;
    void Deactivate() override;
    void Update(float fDt) override;
    int32_t OnKey(const Tamb::Terminal::KeyboardEvent* pEvent) override;
    int32_t OnMouse(const Tamb::Terminal::MouseEvent* pEvent) override;
    // Places the frame at the animated object's camera spot looking at its target spot; false
    // when the object is gone or has no render object.
    bool FollowAnimObj();

    // World units per coordinate beyond the box around the map (0 inside).
    static Vec3 ClampExcess(const Vec3& p);

    // Where the camera jumps once the mouse is still; x <= -100: nowhere.
    float m_afSaved[3] = {-1000.0f, 0.0f, 0.0f};
    // Pending wheel movement of every orbit camera.
    static std::atomic<int32_t> s_nWheel;
};

} // namespace Vell
