// The third-person camera's per-frame work: player input (mouse in relative mode, the masked
// pads' right sticks, auto-rotation), following the objects with or without smoothing, the
// composed eye with zoom, pan and roll, and the eye pushed out of terrain and objects. Input and
// the map come through the strategy camera's services (SetRtsCamServices).
#pragma once

#include <cstdint>

#include "Kesh/session/sesCameras.h"

namespace Vell {

class ViewThirdPersonCam : public ThirdPersonCam
{
public:
    void Activate() override;
    void Update(float fDt) override;
    bool TakeUnlockedStep() override;
    void RunUnlockedStep() override;
    void FinishUpdate() override;
    void EnableMouseControl(bool b) override;

    // 0 nothing moved the camera, 1 the mouse, 2 a pad.
    int HandleInput(float fDt);
    void Follow(float fDt);
    void Smooth(const Tamb::Point& goal, int32_t now);
    void ChangePitch(float b);
    void ChangeYaw(float a);

private:
    void WriteFrame(const Tamb::Point& E, const Tamb::Point& L);

    // Handed from Update to the unlocked collision step and back, on the frame-building thread.
    bool m_bCollidePending = false;
    bool m_bCollided = false;
    Tamb::Point m_PendingEye, m_PendingEyeBefore, m_PendingLook, m_PendingPan;
};

// The yaw (arc-minutes) of the first view's third-person camera, 0 without views; the UI's
// camera-relative rotations subtract it.
int32_t GetThirdPersonYaw();

// The renderer's clocks for the third-person cameras: game time now, and the build's game time.
void InstallThirdPersonClocks();

} // namespace Vell
