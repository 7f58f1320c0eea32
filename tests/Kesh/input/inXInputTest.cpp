// The input controller over SDL virtual game controllers: the poll is driven by hand, so every
// step is deterministic; one test runs the real periodic polling beside readers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/input/virtualPad.h"
#include "Kesh/luaStateFixture.h"
#include "Tamb/base/tbPeriodic.h"
#include "Tamb/base/tbTask.h"
#include "input/inXInput.h"
#include "lua/lua.h"
#include "platform/gamepad/plGamepad.h"
#include "script/luaCallQueue.h"
#include "vars/varCatalogue.h"

namespace {

using kesh_test::VirtualPad;
using Tamb::CXInput;
using Tamb::XInputState;

// Drains the "XInputInited" calls every new controller posts, so none is left for later tests.
void DrainPostedCalls()
{
    lua_State* L = kesh_test::CreateEngineState();
    ASSERT_NE(L, nullptr);
    kesh_test::RunChunk(L, "function Msg() end");
    Kesh::RunLuaCallbacks(L);
    kesh_test::CloseEngineState();
}

class XInputPadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test's own hold on the controller subsystem: its virtual pads outlive the
        // controller's.
        ASSERT_TRUE(Plat::GamepadInit());
        m_pCtrl = Tamb::RefPtr<CXInput>(new CXInput);
        ASSERT_TRUE(m_pCtrl->OpenDevices());
        m_nVibration = Kesh::Vars::config_Vibration.m_nValue;
    }
    void TearDown() override
    {
        Kesh::Vars::config_Vibration.m_nValue = m_nVibration;
        for (VirtualPad& p : m_aPads)
            p.Detach();
        if (m_pCtrl)
            m_pCtrl->Shutdown();
        m_pCtrl = nullptr;
        Plat::GamepadShutdown();
        DrainPostedCalls();
    }

    // Attaches the first n virtual pads and polls once, so that they land in slots 0 .. n-1.
    void AttachPads(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(m_aPads[i].Attach());
        m_pCtrl->Poll();
    }

    int32_t Take(uint32_t uPad, XInputState& acc, XInputState& cur)
    {
        return m_pCtrl->GetState(uPad, &acc, &cur);
    }

    Tamb::RefPtr<CXInput> m_pCtrl;
    VirtualPad m_aPads[4];
    int32_t m_nVibration = 1;
};

TEST_F(XInputPadTest, AllPadsCountConnectedUntilTheFirstPollFindsThem)
{
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_TRUE(m_pCtrl->IsControllerConnected(i)) << i;
    AttachPads(1);
    XInputState acc, cur;
    // Pad 0 is there, at rest like the zero state it started from: nothing new. Pads 1-3 (no
    // controller) and 4-7 (no pad library) are lost once, then have nothing new.
    EXPECT_EQ(Take(0, acc, cur), Tamb::nPadStateNothingNew);
    for (uint32_t i = 1; i < 8; ++i)
    {
        EXPECT_FALSE(m_pCtrl->IsControllerConnected(i)) << i;
        EXPECT_EQ(Take(i, acc, cur), Tamb::nPadStateLost) << i;
        EXPECT_EQ(Take(i, acc, cur), Tamb::nPadStateNothingNew) << i;
    }
    EXPECT_TRUE(m_pCtrl->IsControllerConnected(0));
    EXPECT_FALSE(m_pCtrl->IsControllerConnected(8));
}

TEST_F(XInputPadTest, DeadZonesAreSquaresAndTriggersHaveAThreshold)
{
    AttachPads(1);
    struct Row
    {
        int16_t lx, ly, rx, ry; // as XInput reads them (up positive)
        uint8_t lt, rt;
        int16_t elx, ely, erx, ery;
        uint8_t elt, ert;
    };
    const Row rows[] = {
        {11000, 0, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 0, 0},
        {12000, 5000, 0, 0, 0, 0, /**/ 12000, 5000, 0, 0, 0, 0},
        {-11848, 11848, 0, 0, 29, 30, /**/ 0, 0, 0, 0, 0, 30},
        {-11849, 0, 12688, -12688, 30, 29, /**/ -11849, 0, 0, 0, 30, 0},
        {0, 0, 0, -12689, 255, 255, /**/ 0, 0, 0, -12689, 255, 255},
        {0, 32767, -32768, 0, 0, 0, /**/ 0, 32767, -32768, 0, 0, 0},
    };
    XInputState cur;
    for (const Row& r : rows)
    {
        VirtualPad& p = m_aPads[0];
        p.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, r.lx);
        p.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, int16_t(-r.ly));
        p.SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, r.rx);
        p.SetAxis(SDL_CONTROLLER_AXIS_RIGHTY, int16_t(-r.ry));
        p.SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, r.lt);
        p.SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, r.rt);
        m_pCtrl->Poll();
        ASSERT_TRUE(m_pCtrl->GetPadState(0, cur));
        const std::string sRow = std::to_string(r.lx) + "," + std::to_string(r.ly);
        EXPECT_EQ(cur.sThumbLX, r.elx) << sRow;
        EXPECT_EQ(cur.sThumbLY, r.ely) << sRow;
        EXPECT_EQ(cur.sThumbRX, r.erx) << sRow;
        EXPECT_EQ(cur.sThumbRY, r.ery) << sRow;
        EXPECT_EQ(cur.bLeftTrigger, r.elt) << sRow;
        EXPECT_EQ(cur.bRightTrigger, r.ert) << sRow;
        const Tamb::Point pt = m_pCtrl->GetLeftThumb(0);
        EXPECT_EQ(pt, Tamb::Point(r.elx, r.ely)) << sRow;
        EXPECT_EQ(m_pCtrl->GetRightTrigger(0), r.ert) << sRow;
    }
}

TEST_F(XInputPadTest, ButtonsReachTheirXInputBits)
{
    AttachPads(1);
    const struct
    {
        SDL_GameControllerButton eButton;
        uint16_t uBit;
    } rows[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
        {SDL_CONTROLLER_BUTTON_START, 0x0010},        {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
        {SDL_CONTROLLER_BUTTON_A, 0x1000},            {SDL_CONTROLLER_BUTTON_B, 0x2000},
        {SDL_CONTROLLER_BUTTON_X, 0x4000},            {SDL_CONTROLLER_BUTTON_Y, 0x8000},
        {SDL_CONTROLLER_BUTTON_GUIDE, 0x0000},
    };
    XInputState acc, cur;
    for (const auto& r : rows)
    {
        m_aPads[0].SetButton(r.eButton, true);
        m_pCtrl->Poll();
        Take(0, acc, cur);
        EXPECT_EQ(cur.wButtons, r.uBit) << int(r.eButton);
        EXPECT_EQ(m_pCtrl->IsButtonDown(0, 0xFFFF), r.uBit != 0) << int(r.eButton);
        m_aPads[0].SetButton(r.eButton, false);
        m_pCtrl->Poll();
        Take(0, acc, cur);
    }
}

TEST_F(XInputPadTest, AccumulatedStateKeepsWhatHappenedBetweenTwoReads)
{
    AttachPads(1);
    XInputState acc, cur;
    Take(0, acc, cur);
    VirtualPad& p = m_aPads[0];

    // A pressed and released, the stick pushed hard then a little, a trigger squeezed and let
    // go: all between two reads.
    p.SetButton(SDL_CONTROLLER_BUTTON_A, true);
    p.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
    p.SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 200);
    m_pCtrl->Poll();
    p.SetButton(SDL_CONTROLLER_BUTTON_A, false);
    p.SetButton(SDL_CONTROLLER_BUTTON_B, true);
    p.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
    p.SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 40);
    m_pCtrl->Poll();

    ASSERT_EQ(Take(0, acc, cur), Tamb::nPadStateNew);
    EXPECT_EQ(acc.wButtons, 0x1000 | 0x2000);
    EXPECT_EQ(cur.wButtons, 0x2000);
    EXPECT_EQ(acc.sThumbLX, 30000);
    EXPECT_EQ(cur.sThumbLX, 20000);
    EXPECT_EQ(acc.bRightTrigger, 200);
    EXPECT_EQ(cur.bRightTrigger, 40);
    EXPECT_EQ(acc.dwPacketNumber, cur.dwPacketNumber);

    // Nothing changed since: nothing new, and the outputs stay as they were.
    m_pCtrl->Poll();
    XInputState untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    XInputState acc2 = untouched, cur2 = untouched;
    EXPECT_EQ(Take(0, acc2, cur2), Tamb::nPadStateNothingNew);
    EXPECT_EQ(std::memcmp(&acc2, &untouched, sizeof untouched), 0);
    EXPECT_EQ(std::memcmp(&cur2, &untouched, sizeof untouched), 0);
}

TEST_F(XInputPadTest, UnpluggedPadIsLostOnceAndComesBackOnAProbe)
{
    AttachPads(2);
    XInputState acc, cur;
    m_aPads[1].SetButton(SDL_CONTROLLER_BUTTON_X, true);
    m_pCtrl->Poll();
    EXPECT_EQ(Take(1, acc, cur), Tamb::nPadStateNew);
    m_aPads[1].Detach();
    m_pCtrl->Poll();
    EXPECT_FALSE(m_pCtrl->IsControllerConnected(1));
    EXPECT_EQ(Take(1, acc, cur), Tamb::nPadStateLost);
    EXPECT_EQ(Take(1, acc, cur), Tamb::nPadStateNothingNew);
    EXPECT_FALSE(m_pCtrl->GetPadState(1, cur));
    EXPECT_EQ(m_pCtrl->GetLeftThumb(1), Tamb::Point(0, 0));

    // Plugged in again: found by a probing poll (about once a second of poll periods), and its
    // first reading is new even though it equals the last one.
    ASSERT_TRUE(m_aPads[1].Attach());
    int nPolls = 0;
    while (!m_pCtrl->IsControllerConnected(1) && nPolls < 1000)
    {
        m_pCtrl->Poll();
        ++nPolls;
    }
    EXPECT_TRUE(m_pCtrl->IsControllerConnected(1));
    EXPECT_GT(nPolls, 1);
    EXPECT_EQ(Take(1, acc, cur), Tamb::nPadStateNew);
    EXPECT_EQ(Take(0, acc, cur), Tamb::nPadStateNothingNew);
}

TEST_F(XInputPadTest, RumbleFollowsTheVibrationSetting)
{
    AttachPads(2);
    Kesh::Vars::config_Vibration.m_nValue = 0;
    m_pCtrl->SetRumble(0, 1000, 2000);
    EXPECT_EQ(m_aPads[0].m_nRumbles, 0);

    Kesh::Vars::config_Vibration.m_nValue = 1;
    m_pCtrl->SetRumble(1, 1000, 65535);
    EXPECT_EQ(m_aPads[0].m_nRumbles, 0);
    EXPECT_EQ(m_aPads[1].m_nRumbles, 1);
    EXPECT_EQ(m_aPads[1].m_uLow, 1000);
    EXPECT_EQ(m_aPads[1].m_uHigh, 65535);
    // Pads past the count are absent.
    m_pCtrl->SetRumble(9, 1, 1);
    EXPECT_EQ(m_aPads[0].m_nRumbles + m_aPads[1].m_nRumbles, 1);
}

TEST_F(XInputPadTest, OutOfRangeAndDisabledPadsGiveNeutralAnswers)
{
    AttachPads(1);
    XInputState untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    XInputState acc = untouched, cur = untouched;
    EXPECT_EQ(m_pCtrl->GetState(9, &acc, &cur), Tamb::nPadStateNothingNew);
    EXPECT_EQ(std::memcmp(&acc, &untouched, sizeof untouched), 0);
    EXPECT_EQ(std::memcmp(&cur, &untouched, sizeof untouched), 0);
    EXPECT_FALSE(m_pCtrl->IsControllerEnabled(9));

    m_aPads[0].SetButton(SDL_CONTROLLER_BUTTON_A, true);
    m_pCtrl->Poll();
    m_pCtrl->SetControllerEnabled(0, false);
    EXPECT_EQ(m_pCtrl->GetState(0, &acc, &cur), Tamb::nPadStateNothingNew);
    EXPECT_FALSE(m_pCtrl->IsButtonDown(0, 0x1000));
    m_pCtrl->SetControllerEnabled(0, true);
    EXPECT_TRUE(m_pCtrl->IsButtonDown(0, 0x1000));
    EXPECT_EQ(m_pCtrl->GetState(0, &acc, &cur), Tamb::nPadStateNew);
}

TEST_F(XInputPadTest, ShutDownControllerNoLongerTouchesDevices)
{
    AttachPads(1);
    m_aPads[0].SetButton(SDL_CONTROLLER_BUTTON_A, true);
    m_pCtrl->Poll();
    m_pCtrl->Shutdown();
    XInputState acc, cur;
    EXPECT_EQ(m_pCtrl->GetMaxControllers(), 0u);
    EXPECT_EQ(Take(0, acc, cur), Tamb::nPadStateNotInitialised);
    EXPECT_FALSE(m_pCtrl->IsButtonDown(0, 0x1000));
    m_pCtrl->SetRumble(0, 100, 100);
    EXPECT_EQ(m_aPads[0].m_nRumbles, 0);
}

TEST(XInputController, UninitialisedControllerServesNothing)
{
    Tamb::RefPtr<CXInput> p(new CXInput);
    XInputState acc{}, cur{};
    EXPECT_EQ(p->GetMaxControllers(), 0u);
    EXPECT_EQ(p->GetState(0, &acc, &cur), Tamb::nPadStateNotInitialised);
    EXPECT_FALSE(p->IsControllerConnected(0));
    EXPECT_FALSE(p->IsControllerEnabled(0));
    EXPECT_EQ(p->GetLeftThumbDeadZone(), 11849);
    EXPECT_EQ(p->GetRightThumbDeadZone(), 12689);
    EXPECT_EQ(p->GetTriggerThreshold(), 30);
    p->Shutdown();
}

TEST(XInputController, PadLibraryPadsAreNotServedTwice)
{
    EXPECT_TRUE(Plat::IsPadLibraryDevice(0x054C, 0x05C4));
    EXPECT_TRUE(Plat::IsPadLibraryDevice(0x054C, 0x09CC));
    EXPECT_TRUE(Plat::IsPadLibraryDevice(0x054C, 0x0BA0));
    EXPECT_FALSE(Plat::IsPadLibraryDevice(0x045E, 0x028E));

    Tamb::RefPtr<CXInput> p(new CXInput);
    ASSERT_TRUE(p->OpenDevices());
    VirtualPad ps4, other;
    ASSERT_TRUE(ps4.Attach(0x054C, 0x09CC));
    ASSERT_TRUE(other.Attach(0x045E, 0x028E));
    p->Poll();
    // The pad library's pad is skipped: the other one takes slot 0, slot 1 stays empty.
    EXPECT_TRUE(p->IsControllerConnected(0));
    EXPECT_FALSE(p->IsControllerConnected(1));
    ps4.Detach();
    other.Detach();
    p->Shutdown();
    DrainPostedCalls();
}

TEST(XInputController, GlobalControllerFollowsTheSwitch)
{
    const int32_t nBefore = Kesh::Vars::config_XInput.m_nValue;
    Kesh::Vars::config_XInput.m_nValue = 0;
    Kesh::CreateInputController();
    EXPECT_EQ(Tamb::GetInputController(), nullptr);
    Tamb::EnableAllControllers(false); // no controller: nothing happens

    Tamb::RefPtr<CXInput> p(new CXInput);
    ASSERT_TRUE(p->OpenDevices());
    Tamb::SetInputController(p.Get());
    EXPECT_EQ(Tamb::GetInputController().Get(), p.Get());
    Tamb::EnableAllControllers(false);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_FALSE(p->IsControllerEnabled(i)) << i;
    Tamb::EnableController(3, true);
    EXPECT_TRUE(p->IsControllerEnabled(3));
    Tamb::SetInputController(nullptr);
    EXPECT_EQ(p->GetRefCount(), 1u);
    p->Shutdown();
    Kesh::Vars::config_XInput.m_nValue = nBefore;
}

// Script calls posted by the poll reach the global "Msg".
class XInputMessageTest : public LuaStateTest
{
};

TEST_F(XInputMessageTest, InitedMessageIsPostedOncePerController)
{
    ASSERT_EQ(Run("msgs = {} function Msg(s) msgs[#msgs + 1] = s end"), "");
    Tamb::RefPtr<CXInput> p(new CXInput);
    ASSERT_TRUE(p->OpenDevices());
    EXPECT_FALSE(p->IsInitedMessagePosted());
    p->Poll();
    p->Poll();
    Kesh::RunLuaCallbacks(L);
    EXPECT_EQ(Run("return table.concat(msgs, ' ')"), "XInputInited");
    p->Shutdown();
}

// The real polling: the periodic thread queues the poll on the workers while this thread reads
// states, changes the inputs and toggles pads, as the game thread and the cameras do.
TEST(XInputThreads, PeriodicPollingBesideReaders)
{
    const int nThreadsBefore = Tamb::g_CPUTaskQueue.GetThreadCount();
    if (nThreadsBefore == 0)
        Tamb::g_CPUTaskQueue.StartThreads(2, 256 * 1024);

    ASSERT_TRUE(Plat::GamepadInit()); // keeps the subsystem up for the virtual pad
    VirtualPad pad;
    ASSERT_TRUE(pad.Attach());
    Tamb::RefPtr<CXInput> p(new CXInput);
    p->Init();
    ASSERT_TRUE(p->IsInitialised());

    int nNew = 0;
    XInputState acc{}, cur{};
    // Until the poll has run often enough, however late a busy machine runs it (ctest's time-out
    // ends a hang).
    for (int i = 0; nNew < 20 || !p->IsInitedMessagePosted(); ++i)
    {
        pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, int16_t(i % 2 ? 30000 : -30000));
        if (p->GetState(0, &acc, &cur) == Tamb::nPadStateNew)
            ++nNew;
        (void)p->IsButtonDown(0, 0x1000);
        (void)p->GetLeftThumb(0);
        p->SetControllerEnabled(1, i % 2 == 0);
        std::this_thread::yield();
    }
    p->Shutdown();
    EXPECT_FALSE(Tamb::IsPeriodicTaskRegistered(p.Get()));
    EXPECT_TRUE(p->IsIdle());
    pad.Detach();
    Plat::GamepadShutdown();

    if (nThreadsBefore == 0)
    {
        Tamb::g_CPUTaskQueue.StartThreads(0, 0);
        Tamb::g_CPUTaskQueue.JoinRetiredThreads();
    }
    DrainPostedCalls();
}

} // namespace
