// The script table "XInput" over a controller whose polls the test drives, with SDL virtual
// game controllers as pads 0-3 and no pad library (pads 4-7 read as lost).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kesh/input/virtualPad.h"
#include "Kesh/luaStateFixture.h"
#include "input/inXInput.h"
#include "input/luaXInput.h"
#include "script/luaCallQueue.h"
#include "vars/varCatalogue.h"

namespace {

using kesh_test::VirtualPad;

// Sorted and joined by blanks, as the script's dump gives them.
std::string Join(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : " ") + x;
    return s;
}

class XInputLuaTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::RegisterXInputFunctions(L);
        ASSERT_EQ(Run("function Msg() end"), "");
    }
    void TearDown() override
    {
        pad.Detach();
        if (m_pCtrl)
        {
            Tamb::SetInputController(nullptr);
            m_pCtrl->Shutdown();
            m_pCtrl = nullptr;
        }
        Kesh::RunLuaCallbacks(L);
        LuaStateTest::TearDown();
    }
    // A controller with one virtual pad in slot 0, polled once: the pad at rest equals the
    // zero state the controller starts from, so nothing is new yet.
    void StartController()
    {
        m_pCtrl = Tamb::RefPtr<Tamb::CXInput>(new Tamb::CXInput);
        ASSERT_TRUE(m_pCtrl->OpenDevices());
        Tamb::SetInputController(m_pCtrl.Get());
        ASSERT_TRUE(pad.Attach());
        m_pCtrl->Poll();
    }
    // The stick pushed and read, then let go: the next read sees the pad at rest.
    void MoveAndRest()
    {
        pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
        m_pCtrl->Poll();
        ASSERT_EQ(Run("return select('#', XInput.__GetState(0))"), "2");
        pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 0);
        m_pCtrl->Poll();
    }

    // The sorted keys of a state table and their values as text.
    const char* m_szDump = R"(
        function dump(t)
            if type(t) ~= "table" then return tostring(t) end
            local keys = {}
            for k, v in pairs(t) do
                local s = type(v) == "userdata" and (v:x() .. ":" .. v:y()) or tostring(v)
                keys[#keys + 1] = k .. "=" .. s
            end
            table.sort(keys)
            return table.concat(keys, " ")
        end)";

    Tamb::RefPtr<Tamb::CXInput> m_pCtrl;
    VirtualPad pad;
};

TEST_F(XInputLuaTest, WithoutAControllerEverythingIsNeutral)
{
    EXPECT_EQ(Run("return XInput.IsEnabled(), XInput.MaxControllers(), XInput.IsControllerConnected(0)"),
              "false,0,false");
    EXPECT_EQ(Run("return select('#', XInput.ControllerEnable(0, true)), select('#', XInput.SetRumble(0, 1, 2)),"
                  " select('#', XInput.__GetState(0))"),
              "0,0,0");
}

TEST_F(XInputLuaTest, PadAtRestHasOnlyTriggersThumbsAndType)
{
    StartController();
    ASSERT_EQ(Run(m_szDump), "");
    EXPECT_EQ(Run("return XInput.IsEnabled(), XInput.MaxControllers(), XInput.IsControllerConnected(0)"),
              "true,8,true");
    EXPECT_EQ(Run("return select('#', XInput.__GetState(0))"), "0");
    MoveAndRest();
    EXPECT_EQ(Run("local a, c = XInput.__GetState(0) return dump(a), dump(c)"),
              "ControllerType=xbox LeftThumb=0:0 LeftTrigger=0 RightThumb=0:0 RightTrigger=0,"
              "ControllerType=xbox LeftThumb=0:0 LeftTrigger=0 RightThumb=0:0 RightTrigger=0");
    // Nothing new: no values at all, which scripts must not take for a lost pad.
    EXPECT_EQ(Run("return select('#', XInput.__GetState(0))"), "0");
}

TEST_F(XInputLuaTest, ButtonsAndAxesBecomeNamedFields)
{
    StartController();
    ASSERT_EQ(Run(m_szDump), "");
    const struct
    {
        SDL_GameControllerButton eButton;
        const char* szKey;
    } rows[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, "DPadLeft"},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, "DPadRight"},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, "DPadUp"},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, "DPadDown"},
        {SDL_CONTROLLER_BUTTON_A, "ButtonA"},
        {SDL_CONTROLLER_BUTTON_B, "ButtonB"},
        {SDL_CONTROLLER_BUTTON_X, "ButtonX"},
        {SDL_CONTROLLER_BUTTON_Y, "ButtonY"},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, "LeftThumbClick"},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, "RightThumbClick"},
        {SDL_CONTROLLER_BUTTON_START, "Start"},
        {SDL_CONTROLLER_BUTTON_BACK, "Back"},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "LeftShoulder"},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, "RightShoulder"},
    };
    Run("XInput.__GetState(0)");
    for (const auto& r : rows)
    {
        pad.SetButton(r.eButton, true);
        m_pCtrl->Poll();
        pad.SetButton(r.eButton, false);
        m_pCtrl->Poll();
        // Pressed and released since the last read: in the accumulated table only, as true.
        std::vector<std::string> items = {"ControllerType=xbox", "LeftThumb=0:0", "LeftTrigger=0",
                                          "RightThumb=0:0", "RightTrigger=0"};
        const std::string sRest = Join(items);
        items.push_back(std::string(r.szKey) + "=true");
        EXPECT_EQ(Run("local a, c = XInput.__GetState(0) return dump(a), dump(c)"), Join(items) + "," + sRest)
            << r.szKey;
    }
    pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -20000);
    pad.SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, -13000);
    pad.SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 77);
    m_pCtrl->Poll();
    EXPECT_EQ(Run("local a, c = XInput.__GetState(0) return dump(c)"),
              "ControllerType=xbox LeftThumb=0:20000 LeftTrigger=77 RightThumb=-13000:0 RightTrigger=0");
    EXPECT_EQ(Run("return select('#', XInput.__GetState(0))"), "0");
}

TEST_F(XInputLuaTest, SetRumbleTakesTheLowSixteenBitsAndChecksItsArguments)
{
    StartController();
    EXPECT_EQ(Run("return select('#', XInput.SetRumble(0, 65535, 70000))"), "0");
    EXPECT_EQ(pad.m_nRumbles, 1);
    EXPECT_EQ(pad.m_uLow, 65535);
    EXPECT_EQ(pad.m_uHigh, 4464);

    const char* aBadCalls[] = {
        "return select('#', XInput.SetRumble(0, 1000)), XInput.SetRumble(0, 1000)",
        "return select('#', XInput.SetRumble(0, 1, '2')), XInput.SetRumble(0, 1, '2')",
        "return select('#', XInput.SetRumble(0, 1, 2, 3)), XInput.SetRumble(0, 1, 2, 3)",
    };
    for (const char* szCall : aBadCalls)
    {
        EXPECT_EQ(Run(szCall), "1,nil") << szCall;
        const std::vector<std::string> errs = TakeLuaErrors();
        ASSERT_EQ(errs.size(), 2u) << szCall;
        EXPECT_NE(errs[0].find("Kesh::l_SetRumble"), std::string::npos) << errs[0];
    }
    EXPECT_EQ(pad.m_nRumbles, 1);
}

TEST_F(XInputLuaTest, OtherFunctionsCheckTheirArguments)
{
    StartController();
    const struct
    {
        const char* szCall;
        const char* szResult;
        const char* szName;
    } rows[] = {
        {"return XInput.IsControllerConnected()", "false", "Kesh::l_IsControllerConnected"},
        {"return XInput.IsControllerConnected('0')", "false", "Kesh::l_IsControllerConnected"},
        {"return XInput.IsControllerConnected(0, 1)", "false", "Kesh::l_IsControllerConnected"},
        {"return XInput.ControllerEnable(0)", "false", "Kesh::l_ControllerEnable"},
        {"return XInput.ControllerEnable(0, 1)", "false", "Kesh::l_ControllerEnable"},
        {"return XInput.ControllerEnable(true, 0)", "false", "Kesh::l_ControllerEnable"},
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ(Run(r.szCall), r.szResult) << r.szCall;
        const std::vector<std::string> errs = TakeLuaErrors();
        ASSERT_EQ(errs.size(), 1u) << r.szCall;
        EXPECT_NE(errs[0].find(r.szName), std::string::npos) << errs[0];
    }
    // Good calls: a pad switched off reports nothing new.
    pad.SetButton(SDL_CONTROLLER_BUTTON_A, true);
    m_pCtrl->Poll();
    EXPECT_EQ(Run("return select('#', XInput.ControllerEnable(0.9, false)), select('#', XInput.__GetState(0))"), "0,0");
    EXPECT_EQ(Run("XInput.ControllerEnable(0, true) local a = XInput.__GetState(0) return a.ButtonA"), "true");
    EXPECT_EQ(Run("return XInput.IsControllerConnected(8), select('#', XInput.__GetState(8))"), "false,0");
}

TEST_F(XInputLuaTest, UnpluggedPadSaysDisconnectedOnceThenNothing)
{
    StartController();
    // Pads 4-7 have no pad library behind them: the first poll lost them.
    EXPECT_EQ(Run("return XInput.__GetState(4)"), "disconnected,disconnected");
    EXPECT_EQ(Run("return select('#', XInput.__GetState(4))"), "0");
    // The same for an XInput-style pad pulled out; a non-number pad argument reads as pad 0.
    pad.Detach();
    m_pCtrl->Poll();
    EXPECT_EQ(Run("return XInput.__GetState('zero')"), "disconnected,disconnected");
    EXPECT_EQ(Run("return select('#', XInput.__GetState(0)), XInput.IsControllerConnected(0)"), "0,false");
}

} // namespace
