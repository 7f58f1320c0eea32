// Input, window and map services for the third-person, fly and orbit camera tests: held keys,
// pads with sticks, relative mouse motion, a map that can be taken away.
#pragma once

#include <map>
#include <set>

#include "Vell/cameras/camRtsCam.h"

namespace kesh_test {

// Tests write the public fields and the camera under test reads them through the interface. Only
// two calls write back: TakeRelativeMotion clears the motion and SetRelativeMouseMode records what
// the camera asked for.
class CamInput final : public Vell::IRtsCamServices
{
public:
    struct Pad
    {
        Tamb::Point left{0, 0}, right{0, 0};
    };
    bool IsKeyDown(int32_t nKey) override { return keys.count(nKey) != 0; }
    bool IsFocused() override { return bFocused; }
    bool IsMButtonDown() override { return bMButton; }
    // The centre of the default 1024 x 768 client area; it does not follow a test that changes
    // client.
    Tamb::Point GetMousePos() override { return Tamb::Point(512, 384); }
    Tamb::Point GetClientSize() override { return client; }
    // Hands the motion out once and zeroes it, so an update without a new assignment sees a still
    // mouse. The orbit camera's delayed jump is tested through this.
    Tamb::Point TakeRelativeMotion() override
    {
        const Tamb::Point m = motion;
        motion = Tamb::Point(0, 0);
        return m;
    }
    void SetRelativeMouseMode(bool bOn) override { bRelative = bOn; }
    uint32_t GetPadCount() override { return nPads; }
    bool IsPadButtonDown(uint32_t, uint16_t) override { return false; }
    // A pad needs both nPads raised and an entry in pads; without the entry the read fails and
    // leaves the outputs untouched.
    bool ReadPad(uint32_t uPad, Tamb::Point& left, Tamb::Point& right, int32_t& nTrigger) override
    {
        auto it = pads.find(uPad);
        if (it == pads.end())
            return false;
        left = it->second.left, right = it->second.right, nTrigger = 0;
        return true;
    }
    int32_t GetTriggerThreshold() override { return 30; }
    bool IsEditorActive() override { return false; }
    bool HasSession() override { return bMap; }
    // Fails together with HasSession when bMap is off, and then leaves w and h unwritten.
    bool GetMapSize(int32_t& w, int32_t& h) override
    {
        if (!bMap)
            return false;
        w = nWidth, h = nHeight;
        return true;
    }
    int32_t GetTerrainZ(const Tamb::Point&) override { return nGround; }
    int32_t GetWalkableZ(const Tamb::Point&) override { return 0; }
    Tamb::Point GetCursorTerrainPoint(const Vell::ViewRtsCam&) override { return Tamb::Point(0, 0, Tamb::nInvalidZ); }

    std::set<int32_t> keys;
    std::map<uint32_t, Pad> pads;
    uint32_t nPads = 0;
    bool bFocused = true, bMButton = false, bMap = true, bRelative = false;
    Tamb::Point client{1024, 768}, motion{0, 0};
    int32_t nWidth = 20000, nHeight = 20000, nGround = 0;
};

} // namespace kesh_test
