/*
 * Reads up to eight game controllers from a periodic task and hands their filtered state to
 * callers on other threads. Creation publishes the controller globally, opens the device layer and
 * registers the object as its own task; each poll then queries the pads, cuts small trigger and
 * stick values, and updates a current and an accumulated state per pad. GetState consumes the
 * accumulated state by clearing the pad's new-data flag, while the single-value getters copy the
 * current state and consume nothing. Both states are exchanged under g_InputControllerLock, which
 * also guards the global pointer. Shutdown has to stop the task before the device layer closes.
 */
#include "input/inXInput.h"

#include <cstring>
#include <new>

#include "Tamb/base/tbPeriodic.h"
#include "Tamb/input/padBridge.h"
#include "platform/gamepad/plGamepad.h"
#include "script/luaCallQueue.h"
#include "vars/varCatalogue.h"

namespace Tamb {

CriticalSection g_InputControllerLock;
RefPtr<CInputController> g_pInputController;

namespace {

// Milliseconds of poll periods since the last probing poll, shared by all controllers.
std::atomic<int32_t> g_nPollTime{0};

int32_t PlatformGetState(uint32_t uPad, XInputState* pState)
{
    // The memcpy below copies raw bytes, so the two structs must agree in field order too; the
    // assert checks only their size. On a nonzero result pState is left untouched.
    static_assert(sizeof(Plat::GamepadState) == sizeof(XInputState));
    Plat::GamepadState st{};
    const uint32_t uResult = Plat::GamepadGetState(uPad, &st);
    if (uResult == 0)
        std::memcpy(pState, &st, sizeof st);
    return static_cast<int32_t>(uResult);
}

int32_t PlatformSetState(uint32_t uPad, XInputVibration* pVibration)
{
    const Plat::GamepadVibration v{pVibration->wLeftMotorSpeed, pVibration->wRightMotorSpeed};
    return static_cast<int32_t>(Plat::GamepadSetState(uPad, &v));
}

bool InsideSquare(int16_t x, int16_t y, int32_t nZone)
{
    // Tests a square, not a circle, with both bounds exclusive. For a zone of 11849, (11848,
    // -11848) is inside and gets zeroed by the caller, while (11849, 5) is outside and keeps both
    // values, including the small 5.
    return x > -nZone && x < nZone && y > -nZone && y < nZone;
}

int64_t Length2(int16_t x, int16_t y)
{
    // Needs 64 bits: a stick at (-32768, -32768) gives 2147483648, one more than int32_t can hold.
    return int64_t(x) * x + int64_t(y) * y;
}

bool SameInput(const XInputState& a, const XInputState& b)
{
    // Leaves out dwPacketNumber on purpose, since a new packet can carry the same values once the
    // dead zones are applied.
    return a.wButtons == b.wButtons && a.bLeftTrigger == b.bLeftTrigger &&
           a.bRightTrigger == b.bRightTrigger && a.sThumbLX == b.sThumbLX && a.sThumbLY == b.sThumbLY &&
           a.sThumbRX == b.sThumbRX && a.sThumbRY == b.sThumbRY;
}

} // namespace

// ---- CInputController ----

CInputController::CInputController()
{
    for (uint32_t i = 0; i < nInputControllerPads; ++i)
    {
        // Pads start as connected so that the first poll queries all of them without waiting for a
        // probe. A pad that doesn't answer is then marked lost, which GetState reports once.
        m_abConnected[i].store(true, std::memory_order_relaxed);
        m_abNewData[i].store(false, std::memory_order_relaxed);
    }
}

CInputController::~CInputController() = default;

void CInputController::Shutdown()
{
    UnregisterPeriodicTask(this);
    WaitForTask(this);
}

uint32_t CInputController::GetMaxControllers()
{
    // Zero before initialisation makes every index range check built on this fail, so callers need
    // no separate test.
    return IsInitialised() ? nInputControllerPads : 0;
}

bool CInputController::IsControllerConnected(uint32_t uPad)
{
    if (!IsInitialised() || uPad >= GetMaxControllers())
        return false;
    return m_abConnected[uPad].load(std::memory_order_acquire);
}

// ---- CXInput ----

CXInput::CXInput()
{
    m_uLeftDeadZone = nLeftDeadZone;
    m_uRightDeadZone = nRightDeadZone;
    std::memset(m_aCurrent, 0, sizeof m_aCurrent);
    std::memset(m_aAccumulated, 0, sizeof m_aAccumulated);
    for (std::atomic<bool>& b : m_abEnabled)
        b.store(true, std::memory_order_relaxed);
}

CXInput::~CXInput()
{
    // Shutdown normally closed it; a controller dropped without one must not leave the layer
    // counted open.
    if (m_bDeviceLayerOpen)
        Plat::GamepadShutdown();
}

bool CXInput::OpenDevices()
{
    // GamepadShutdown is called only after a successful GamepadInit; m_bDeviceLayerOpen remembers
    // that it is owed.
    if (!Plat::GamepadInit())
    {
        m_pfnXInputGetState = nullptr;
        return false;
    }
    m_bDeviceLayerOpen = true;
    m_pfnXInputGetState = PlatformGetState;
    m_pfnXInputSetState = PlatformSetState;
    m_pfnPadLibGetState = PadLibraryGetState;
    m_pfnPadLibSetState = PadLibrarySetState;
    // Stored last with release order, so a thread that sees IsInitialised() true also sees the
    // function pointers set above.
    m_bInitialised.store(true, std::memory_order_release);
    return true;
}

void CXInput::Init()
{
    if (OpenDevices())
        RegisterPeriodicTask(this, Kesh::Vars::config_XInputRefreshTime.m_nValue);
}

void CXInput::Shutdown()
{
    // Waits for a running poll to end first; otherwise Poll could still be inside the platform
    // layer while it closes. Clearing m_bDeviceLayerOpen afterwards keeps a second Shutdown and
    // the destructor from closing it again.
    CInputController::Shutdown();
    if (m_bDeviceLayerOpen)
    {
        m_bDeviceLayerOpen = false;
        m_bInitialised.store(false, std::memory_order_release);
        Plat::GamepadShutdown();
    }
}

void CXInput::Poll()
{
    Kesh::LuaInt& period = Kesh::Vars::config_XInputRefreshTime;
    if (period.m_bChanged)
    {
        // Cleared before the value is read, so a change arriving in between raises the flag again
        // and is picked up by the next poll.
        period.m_bChanged = 0;
        RegisterPeriodicTask(this, period.m_nValue);
    }

    // Absent pads are queried only on a probing poll. The time is the sum of the configured
    // periods, not a clock: with a period of 10 the sum reaches 1010 after 101 polls, the next
    // poll probes and the sum restarts at 10.
    const int32_t nOld = g_nPollTime.load(std::memory_order_relaxed);
    const bool bProbe = nOld > 1000;
    g_nPollTime.store(bProbe ? period.m_nValue : nOld + period.m_nValue, std::memory_order_relaxed);

    if (IsInitialised())
    {
        // The system layer reads its devices once per round.
        Plat::GamepadUpdate();
        const uint32_t uMax = GetMaxControllers();
        for (uint32_t i = 0; i < uMax; ++i)
            if (m_abEnabled[i].load(std::memory_order_relaxed) &&
                (m_abConnected[i].load(std::memory_order_relaxed) || bProbe))
                PollPad(i);
    }

    // The exchange lets only the first poll of this object post the message, whether or not any
    // pad answered.
    if (!m_bInitedPosted.exchange(true, std::memory_order_acq_rel))
        Kesh::PostLuaCallWithString("Msg", "XInputInited");
}

void CXInput::PollPad(uint32_t uPad)
{
    if (uPad >= nInputControllerPads)
        return;
    XInputState st{};
    // Any nonzero result counts as no pad, and so does a device function that isn't set.
    int32_t nResult = 1;
    if (uPad < 4)
        nResult = m_pfnXInputGetState ? m_pfnXInputGetState(uPad, &st) : 1;
    else
        nResult = m_pfnPadLibGetState ? m_pfnPadLibGetState(uPad - 4, &st) : 1;

    const bool bConnected = m_abConnected[uPad].load(std::memory_order_relaxed);
    if (nResult != 0)
    {
        // Only the change from connected to lost raises new data, so later failed probes stay
        // silent. The last state is kept, but readers check the connected flag before copying it.
        if (bConnected)
        {
            CritSecLock lock(g_InputControllerLock);
            m_abNewData[uPad].store(true, std::memory_order_release);
            m_abConnected[uPad].store(false, std::memory_order_release);
        }
        return;
    }

    // An unchanged packet number ends the work early, but only for a pad already connected: after
    // a reconnect the stored number is from before the loss and proves nothing.
    XInputState& cur = m_aCurrent[uPad];
    // Only the poll writes the current state, so it reads it without the lock.
    if ((bConnected && st.dwPacketNumber == cur.dwPacketNumber) ||
        !m_abEnabled[uPad].load(std::memory_order_relaxed))
        return;

    if (st.bLeftTrigger < nTriggerThreshold)
        st.bLeftTrigger = 0;
    if (st.bRightTrigger < nTriggerThreshold)
        st.bRightTrigger = 0;
    if (InsideSquare(st.sThumbLX, st.sThumbLY, nLeftDeadZone))
        st.sThumbLX = st.sThumbLY = 0;
    if (InsideSquare(st.sThumbRX, st.sThumbRY, nRightDeadZone))
        st.sThumbRX = st.sThumbRY = 0;

    CritSecLock lock(g_InputControllerLock);
    // Compares after filtering, so a trigger moving from 5 to 12 becomes 0 both times and wakes no
    // reader.
    if (bConnected && SameInput(st, cur))
    {
        // Readers copy the current state under the lock, so even this store takes it.
        cur.dwPacketNumber = st.dwPacketNumber;
        return;
    }
    cur = st;
    m_abConnected[uPad].store(true, std::memory_order_release);
    XInputState& acc = m_aAccumulated[uPad];
    // The flag still being set means nobody has taken the last data, so this reading is merged:
    // buttons are or-ed, triggers keep their maximum, and each stick keeps its longest deflection
    // as an x/y pair, never mixing axes of two readings. Buttons 0x1 followed by 0 still
    // accumulate to 0x1.
    if (m_abNewData[uPad].load(std::memory_order_relaxed))
    {
        acc.dwPacketNumber = st.dwPacketNumber;
        acc.wButtons |= st.wButtons;
        if (st.bLeftTrigger > acc.bLeftTrigger)
            acc.bLeftTrigger = st.bLeftTrigger;
        if (st.bRightTrigger > acc.bRightTrigger)
            acc.bRightTrigger = st.bRightTrigger;
        if (Length2(st.sThumbLX, st.sThumbLY) > Length2(acc.sThumbLX, acc.sThumbLY))
        {
            acc.sThumbLX = st.sThumbLX;
            acc.sThumbLY = st.sThumbLY;
        }
        if (Length2(st.sThumbRX, st.sThumbRY) > Length2(acc.sThumbRX, acc.sThumbRY))
        {
            acc.sThumbRX = st.sThumbRX;
            acc.sThumbRY = st.sThumbRY;
        }
    }
    else
    {
        m_abNewData[uPad].store(true, std::memory_order_release);
        acc = st;
    }
}

int32_t CXInput::GetState(uint32_t uPad, XInputState* pAccumulated, XInputState* pCurrent)
{
    if (!IsInitialised())
        return nPadStateNotInitialised;
    if (uPad >= GetMaxControllers() || !m_abNewData[uPad].load(std::memory_order_acquire) ||
        !m_abEnabled[uPad].load(std::memory_order_relaxed))
        return nPadStateNothingNew;
    CritSecLock lock(g_InputControllerLock);
    // Clearing the flag and copying share one lock, so a poll can't merge data in between that
    // would then be missed. It also makes a loss show up once; in that case neither output is
    // written.
    m_abNewData[uPad].store(false, std::memory_order_relaxed);
    if (!m_abConnected[uPad].load(std::memory_order_relaxed))
        return nPadStateLost;
    if (pAccumulated)
        *pAccumulated = m_aAccumulated[uPad];
    if (pCurrent)
        *pCurrent = m_aCurrent[uPad];
    return nPadStateNew;
}

void CXInput::SetRumble(uint32_t uPad, uint16_t uLeft, uint16_t uRight)
{
    if (Kesh::Vars::config_Vibration.m_nValue == 0 || !IsInitialised() || uPad >= GetMaxControllers())
        return;
    XInputVibration v{uLeft, uRight};
    if (uPad < 4)
    {
        // Pads 4 to 7 go to the pad library as 0 to 3, the same split as in PollPad.
        if (m_pfnXInputSetState)
            m_pfnXInputSetState(uPad, &v);
    }
    else if (m_pfnPadLibSetState)
        m_pfnPadLibSetState(uPad - 4, &v);
}

bool CXInput::GetPadState(uint32_t uPad, XInputState& out)
{
    if (!IsInitialised() || uPad >= GetMaxControllers() || !m_abEnabled[uPad].load(std::memory_order_relaxed))
        return false;
    CritSecLock lock(g_InputControllerLock);
    if (!m_abConnected[uPad].load(std::memory_order_relaxed))
        return false;
    out = m_aCurrent[uPad];
    return true;
}

bool CXInput::IsButtonDown(uint32_t uPad, uint16_t uMask)
{
    XInputState st;
    // True when at least one button of uMask is down, not necessarily all. st is read only after
    // GetPadState has filled it.
    return GetPadState(uPad, st) && (st.wButtons & uMask) != 0;
}

uint8_t CXInput::GetLeftTrigger(uint32_t uPad)
{
    XInputState st;
    return GetPadState(uPad, st) ? st.bLeftTrigger : 0;
}

uint8_t CXInput::GetRightTrigger(uint32_t uPad)
{
    XInputState st;
    return GetPadState(uPad, st) ? st.bRightTrigger : 0;
}

Point CXInput::GetLeftThumb(uint32_t uPad)
{
    XInputState st;
    return GetPadState(uPad, st) ? Point(st.sThumbLX, st.sThumbLY) : Point(0, 0);
}

Point CXInput::GetRightThumb(uint32_t uPad)
{
    XInputState st;
    return GetPadState(uPad, st) ? Point(st.sThumbRX, st.sThumbRY) : Point(0, 0);
}

void CXInput::SetControllerEnabled(uint32_t uPad, bool bOn)
{
    // Has no effect before initialisation, when the pad count is 0. Disabling hides the pad from
    // readers and stops its polling, but its connected flag stays as it was.
    if (uPad < GetMaxControllers())
        m_abEnabled[uPad].store(bOn, std::memory_order_relaxed);
}

bool CXInput::IsControllerEnabled(uint32_t uPad)
{
    return uPad < GetMaxControllers() && m_abEnabled[uPad].load(std::memory_order_relaxed);
}

// ---- globals ----

RefPtr<CInputController> GetInputController()
{
    // The reference is taken under the lock, so a concurrent SetInputController can't release the
    // object between reading the pointer and counting it.
    CritSecLock lock(g_InputControllerLock);
    return g_pInputController;
}

void SetInputController(CInputController* p)
{
    RefPtr<CInputController> pNew(p);
    {
        CritSecLock lock(g_InputControllerLock);
        // Dropping the last reference can run the controller's destructor, which may close the
        // device layer; the swap keeps that work out of the lock.
        std::swap(pNew, g_pInputController);
    }
    // The old one (now in pNew) is released outside the lock.
}

void EnableController(uint32_t uPad, bool bOn)
{
    if (RefPtr<CInputController> p = GetInputController())
        p->SetControllerEnabled(uPad, bOn);
}

void EnableAllControllers(bool bOn)
{
    if (RefPtr<CInputController> p = GetInputController())
    {
        const uint32_t uMax = p->GetMaxControllers();
        for (uint32_t i = 0; i < uMax; ++i)
            p->SetControllerEnabled(i, bOn);
    }
}

} // namespace Tamb

namespace Kesh {

void CreateInputController()
{
    if (Vars::config_XInput.m_nValue == 0)
        return;
    Tamb::CXInput* p = new (std::nothrow) Tamb::CXInput;
    if (!p)
        return;
    // Published before Init, so the global reference already holds the object when its task is
    // registered. If the devices don't open, it stays global and gives its uninitialised answers.
    Tamb::SetInputController(p);
    p->Init();
}

} // namespace Kesh
