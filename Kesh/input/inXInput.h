// Game controllers: one input controller polls eight pads on the periodic thread and keeps each
// state in the XInput layout. Pads 0 to 3 are the system's XInput-style pads (platform/gamepad),
// pads 4 to 7 the pad library's users 1 to 4 through its bridge. Per pad it keeps the latest
// filtered reading and an accumulated state, the envelope of everything read since the scripts
// last took it, so a press and release between two script reads still shows once.
#pragma once

#include <atomic>
#include <cstdint>

#include "Tamb/base/tbRefCounted.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/input/inPadState.h"
#include "Tamb/math/mathPoint.h"

namespace Tamb {

inline constexpr uint32_t nInputControllerPads = 8;

// GetState answers.
enum : int32_t
{
    nPadStateNotInitialised = 0,
    nPadStateNew = 1,
    nPadStateNothingNew = 2,
    nPadStateLost = 3,
};

class IInputController
{
public:
    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    virtual uint32_t GetMaxControllers() = 0;
    virtual bool IsControllerConnected(uint32_t uPad) = 0;
    virtual void SetRumble(uint32_t uPad, uint16_t uLeft, uint16_t uRight) = 0;
    virtual int32_t GetState(uint32_t uPad, XInputState* pAccumulated, XInputState* pCurrent) = 0;
    virtual bool IsButtonDown(uint32_t uPad, uint16_t uMask) = 0;
    virtual uint8_t GetLeftTrigger(uint32_t uPad) = 0;
    virtual uint8_t GetRightTrigger(uint32_t uPad) = 0;
    virtual Point GetLeftThumb(uint32_t uPad) = 0;
    virtual Point GetRightThumb(uint32_t uPad) = 0;
    virtual uint8_t GetTriggerThreshold() = 0;
    virtual uint16_t GetLeftThumbDeadZone() = 0;
    virtual uint16_t GetRightThumbDeadZone() = 0;
    virtual void SetControllerEnabled(uint32_t uPad, bool bOn) = 0;
    virtual bool IsControllerEnabled(uint32_t uPad) = 0;

protected:
    ~IInputController() = default;
};

// The object is its own polling task.
class CInputController : public RefCounted, public IInputController, public Task
{
public:
    CInputController();
    ~CInputController() override;

    // Removes the polling task from the periodic thread and waits until it is idle.
    void Shutdown() override;
    uint32_t GetMaxControllers() override;
    bool IsControllerConnected(uint32_t uPad) override;
    uint16_t GetLeftThumbDeadZone() override { return m_uLeftDeadZone; }
    uint16_t GetRightThumbDeadZone() override { return m_uRightDeadZone; }

    bool IsInitialised() const { return m_bInitialised.load(std::memory_order_acquire); }
    bool IsInitedMessagePosted() const { return m_bInitedPosted.load(std::memory_order_acquire); }

protected:
    std::atomic<bool> m_bInitedPosted{false};
    std::atomic<bool> m_bInitialised{false};
    // Written by the poll (under the state lock), read anywhere.
    std::atomic<bool> m_abConnected[nInputControllerPads];
    std::atomic<bool> m_abNewData[nInputControllerPads];
    uint16_t m_uLeftDeadZone = 0;
    uint16_t m_uRightDeadZone = 0;
};

using PadGetStateFn = int32_t (*)(uint32_t uPad, XInputState* pState);
using PadSetStateFn = int32_t (*)(uint32_t uPad, XInputVibration* pVibration);

class CXInput final : public CInputController
{
public:
    static constexpr uint8_t nTriggerThreshold = 30;
    static constexpr uint16_t nLeftDeadZone = 11849;
    static constexpr uint16_t nRightDeadZone = 12689;

    CXInput();
    ~CXInput() override;

    // Opens the device layers and starts polling; without the XInput-style layer the
    // controller stays uninitialised and nothing is polled.
    void Init() override;
    // Stops polling, then closes the device layer.
    void Shutdown() override;
    void SetRumble(uint32_t uPad, uint16_t uLeft, uint16_t uRight) override;
    int32_t GetState(uint32_t uPad, XInputState* pAccumulated, XInputState* pCurrent) override;
    bool IsButtonDown(uint32_t uPad, uint16_t uMask) override;
    uint8_t GetLeftTrigger(uint32_t uPad) override;
    uint8_t GetRightTrigger(uint32_t uPad) override;
    Point GetLeftThumb(uint32_t uPad) override;
    Point GetRightThumb(uint32_t uPad) override;
    uint8_t GetTriggerThreshold() override { return nTriggerThreshold; }
    void SetControllerEnabled(uint32_t uPad, bool bOn) override;
    bool IsControllerEnabled(uint32_t uPad) override;

    // A copy of the current state of a connected, enabled pad of an initialised controller;
    // false otherwise.
    bool GetPadState(uint32_t uPad, XInputState& out);

    // The polling task.
    void Run() override { Poll(); }
    void Poll();
    void PollPad(uint32_t uPad);

    // Init's first half: opens the device layers and links the get/set functions; true when
    // the controller is initialised. Init then registers the polling task.
    bool OpenDevices();

    // Device functions: pads 0-3 and pads 4-7 (pad - 4). Set by OpenDevices; tests may replace
    // them afterwards.
    PadGetStateFn m_pfnXInputGetState = nullptr;
    PadSetStateFn m_pfnXInputSetState = nullptr;
    PadGetStateFn m_pfnPadLibGetState = nullptr;
    PadSetStateFn m_pfnPadLibSetState = nullptr;

private:
    XInputState m_aCurrent[nInputControllerPads];
    XInputState m_aAccumulated[nInputControllerPads];
    std::atomic<bool> m_abEnabled[nInputControllerPads];
    bool m_bDeviceLayerOpen = false;
};

// Guards the current and accumulated states and the connected and new-data flags.
extern CriticalSection g_InputControllerLock;
// Null when controllers are switched off; released at process exit.
extern RefPtr<CInputController> g_pInputController;

// A new reference to the global controller, or null.
RefPtr<CInputController> GetInputController();
// Replaces the global controller (null clears it).
void SetInputController(CInputController* p);
void EnableController(uint32_t uPad, bool bOn);
void EnableAllControllers(bool bOn);

} // namespace Tamb

namespace Kesh {

// With config.XInput on: a new CXInput becomes the global controller and is initialised.
void CreateInputController();

} // namespace Kesh
