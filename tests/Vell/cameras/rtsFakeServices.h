// The strategy camera's services over a synthetic map, for the camera's and its table's tests.
#pragma once

#include <atomic>
#include <set>

#include "Vell/cameras/camRtsCam.h"

namespace kesh_test {

// A synthetic map: 200 x 300 world units, the ground a gentle slope up to the east.
class FakeServices final : public Vell::IRtsCamServices
{
public:
    bool IsKeyDown(int32_t nKey) override { return keys.count(nKey) != 0; }
    bool IsFocused() override { return bFocused; }
    bool IsMButtonDown() override { return bMButton; }
    Tamb::Point GetMousePos() override { return mouse; }
    Tamb::Point GetClientSize() override { return client; }
    Tamb::Point TakeRelativeMotion() override
    {
        const Tamb::Point m = motion;
        motion = Tamb::Point(0, 0);
        return m;
    }
    void SetRelativeMouseMode(bool bOn) override { bRelative = bOn; }
    uint32_t GetPadCount() override { return 0; }
    bool IsPadButtonDown(uint32_t, uint16_t) override { return false; }
    bool ReadPad(uint32_t, Tamb::Point&, Tamb::Point&, int32_t&) override { return false; }
    int32_t GetTriggerThreshold() override { return 30; }
    bool IsEditorActive() override { return false; }
    bool HasSession() override { return bMap; }
    bool GetMapSize(int32_t& w, int32_t& h) override
    {
        if (!bMap)
            return false;
        w = nWidth, h = nHeight;
        return true;
    }
    int32_t GetTerrainZ(const Tamb::Point& p) override { return 500 + p.x / 20; }
    int32_t GetWalkableZ(const Tamb::Point&) override { return 0; }
    Tamb::Point GetCursorTerrainPoint(const Vell::ViewRtsCam&) override { return Tamb::Point(0, 0, Tamb::nInvalidZ); }

    std::set<int32_t> keys;
    bool bFocused = true, bMButton = false, bMap = true;
    std::atomic<bool> bRelative{false}; // set from both threads in the threads test
    Tamb::Point mouse{512, 384}, client{1024, 768}, motion{0, 0};
    int32_t nWidth = 20000, nHeight = 30000;
};

} // namespace kesh_test
