// The strategy camera's steering: keys, screen edges, wheel, mouse rotation and pads move the
// record of Kesh's RtsCam over the map, above the ground, and every update writes the view's
// frame. The update runs on the frame-building workers under the camera lock; the key and mouse
// handlers on the game thread only note latches and wheel steps, which the next update takes.
#pragma once

#include <atomic>
#include <cstdint>

#include "Kesh/input/inTerminal.h"
#include "Kesh/session/sesCameras.h"

namespace Vell {

class ViewRtsCam;

// What the camera reads of the input, the window, the map and the editor. The default answers
// from the terminal layer, the pads, the current terrain and the pick editor; tests install
// their own (SetRtsCamServices).
class IRtsCamServices
{
public:
    virtual ~IRtsCamServices() = default;
    virtual bool IsKeyDown(int32_t nKey) = 0;
    virtual bool IsFocused() = 0;
    virtual bool IsMButtonDown() = 0;
    virtual Tamb::Point GetMousePos() = 0;   // client pixels
    virtual Tamb::Point GetClientSize() = 0; // 0 wide: unknown
    // The relative motion since last taken, in pixels, cleared.
    virtual Tamb::Point TakeRelativeMotion() = 0;
    virtual void SetRelativeMouseMode(bool bOn) = 0;
    virtual uint32_t GetPadCount() = 0;
    virtual bool IsPadButtonDown(uint32_t uPad, uint16_t uMask) = 0;
    // Sticks and the right trigger of a connected pad; false when not connected.
    virtual bool ReadPad(uint32_t uPad, Tamb::Point& left, Tamb::Point& right, int32_t& nRightTrigger) = 0;
    virtual int32_t GetTriggerThreshold() = 0;
    virtual bool IsEditorActive() = 0;
    // A game session is loaded.
    virtual bool HasSession() = 0;
    // The map's width and height in game units; false without a map with terrain.
    virtual bool GetMapSize(int32_t& nWidth, int32_t& nHeight) = 0;
    virtual int32_t GetTerrainZ(const Tamb::Point& p) = 0;
    virtual int32_t GetWalkableZ(const Tamb::Point& p) = 0;
    // The terrain point under the cursor as the camera's view now sees it.
    virtual Tamb::Point GetCursorTerrainPoint(const ViewRtsCam& cam) = 0;
};

// Null restores the default.
void SetRtsCamServices(IRtsCamServices* pServices);
IRtsCamServices& GetRtsCamServices();

class ViewRtsCam : public RtsCam, public Tamb::Terminal::Target
{
public:
    ViewRtsCam() = default;
    ~ViewRtsCam() override;

    void Activate() override;
    void Deactivate() override;
    void Update(float fDt) override;
    void GetVelocity(float* pOut) override;
    void Unlock() override;
    int32_t OnKey(const Tamb::Terminal::KeyboardEvent* pEvent) override;
    int32_t OnMouse(const Tamb::Terminal::MouseEvent* pEvent) override;

    // Game units (thousandths of them when precise); an unlocked camera keeps the look-at in
    // the map and moves the eye with it. Easing index outside 0..9: Linear.
    void SetPosLookAt(const Tamb::Point& eye, const Tamb::Point& lookAt, float fTime, bool bPrecise, int32_t nEasing);
    void StartMove(const Vec3& eye, const Vec3& lookAt, float fTime, int32_t nEasing);
    void PrepareUnlocking(float fTime);
    void UpdateMoves(float fDt);
    void Rotate(float fAngle, float fTime);
    // Eye and look-at rotated about the look-at, in game units; the camera is unchanged.
    void GetRotated(float fAngle, Tamb::Point& eye, Tamb::Point& lookAt) const;
    void RotatePoints(float fAngle, Vec3& p, Vec3& q) const;

    // The eye after zoom, clip and terrain.
    Vec3 GetEye() const;
    float GetBorder() const;
    void ClampToMap(Vec3& p) const;
    void ClampEyeLookAt();
    // Game units.
    void ClampInMapBoundaries(Tamb::Point& eye, Tamb::Point& lookAt) const;
    void ClampLookat(Tamb::Point& p) const;
    void Normalize(Vec3& eye, Vec3& lookAt) const;
    void GetFramePose(Vec3& eye, Vec3& lookAt) const;
    bool GetRightAndUp(Tamb::Point& right, Tamb::Point& up) const;
    void GetPosLookAtInts(Tamb::Point& eye, Tamb::Point& lookAt) const;

    void SetRotating(bool bOn);
    void SetYawRestore(bool bOn);
    void SetLookatDist(float f);
    // Game units in and out; false without a map (and no locked height).
    bool GetGroundZ(const Tamb::Point& p, int32_t& z) const;
    bool GetGroundHeight(const Vec3& p, float& z) const;

    bool Scroll(float fDt, float nx, float ny, const Tamb::Point& L, bool bFast, bool bPadLocked);
    void RotateByMouse(float fDt, float mx, float my);
    void ZoomByPad(float fDt, const Tamb::Point& R, int32_t nTrigger);
    bool RotateByPad(float fDt, const Tamb::Point& R);

    // The frame from GetEye and the look-at, z up.
    void BuildFrame();

    // Pending wheel and PageUp/PageDown steps of every strategy camera.
    static std::atomic<int32_t> s_nWheel;
};

} // namespace Vell
