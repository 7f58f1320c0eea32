// The XInput-shaped controller layer over SDL2 game controllers.
#include "platform/gamepad/plGamepad.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Plat {
namespace {

// One controller position. Its index in g_aSlots is the user number callers pass, so a pad keeps
// its number until it is detached, whatever other pads come or go.
struct Slot
{
    SDL_GameController* pController = nullptr;
    SDL_JoystickID nInstance = -1;
    // Survives CloseSlot and goes back to 0 only in GamepadShutdown, so a pad that replaces
    // another continues the count.
    uint32_t uPacket = 0;
    // The input last reported through GamepadGetState, kept to tell whether the next reading is a
    // change. Its own uPacketNumber stays 0.
    GamepadState last{};
};

// Guarded by SDL_LockJoysticks.
Slot g_aSlots[nGamepadSlots];

// Guards g_nInitCount, so that only the first GamepadInit starts the subsystem and only the last
// GamepadShutdown stops it.
std::mutex g_InitMutex;
int g_nInitCount = 0;

struct ButtonBit
{
    SDL_GameControllerButton eButton;
    uint16_t wBit;
};

// Each pressed button ORs in its bit: A together with START gives 0x1010.
constexpr ButtonBit kButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
    {SDL_CONTROLLER_BUTTON_START, 0x0010},        {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
    {SDL_CONTROLLER_BUTTON_A, 0x1000},            {SDL_CONTROLLER_BUTTON_B, 0x2000},
    {SDL_CONTROLLER_BUTTON_X, 0x4000},            {SDL_CONTROLLER_BUTTON_Y, 0x8000},
};

// SDL's sticks grow downwards, XInput's upwards.
int16_t Negate(int16_t n)
{
    // Widened to 32 bits because -32768 has no positive 16-bit counterpart: it becomes 32768 and
    // is clamped to 32767. The other end, 32767, gives -32767.
    return static_cast<int16_t>(std::min(32767, -static_cast<int32_t>(n)));
}

uint8_t Trigger(SDL_GameController* p, SDL_GameControllerAxis eAxis)
{
    const int32_t n = SDL_GameControllerGetAxis(p, eAxis);
    // Scales SDL's 0 to 32767 down to 0 to 255: 32767 gives 255, 16384 gives 128, and anything
    // below 128 gives 0. Negative values are cut to 0 first, as they would otherwise wrap in the
    // cast.
    return static_cast<uint8_t>(std::max(0, n) >> 7);
}

void ReadController(SDL_GameController* p, GamepadState& st)
{
    st.wButtons = 0;
    for (const ButtonBit& b : kButtons)
        if (SDL_GameControllerGetButton(p, b.eButton))
            st.wButtons |= b.wBit;
    st.bLeftTrigger = Trigger(p, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    st.bRightTrigger = Trigger(p, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    st.sThumbLX = SDL_GameControllerGetAxis(p, SDL_CONTROLLER_AXIS_LEFTX);
    st.sThumbLY = Negate(SDL_GameControllerGetAxis(p, SDL_CONTROLLER_AXIS_LEFTY));
    st.sThumbRX = SDL_GameControllerGetAxis(p, SDL_CONTROLLER_AXIS_RIGHTX);
    st.sThumbRY = Negate(SDL_GameControllerGetAxis(p, SDL_CONTROLLER_AXIS_RIGHTY));
}

// Leaves out uPacketNumber, which is derived from this comparison.
bool SameInput(const GamepadState& a, const GamepadState& b)
{
    return a.wButtons == b.wButtons && a.bLeftTrigger == b.bLeftTrigger &&
           a.bRightTrigger == b.bRightTrigger && a.sThumbLX == b.sThumbLX && a.sThumbLY == b.sThumbLY &&
           a.sThumbRX == b.sThumbRX && a.sThumbRY == b.sThumbRY;
}

bool IsInSlot(SDL_JoystickID nInstance)
{
    for (const Slot& s : g_aSlots)
        if (s.pController && s.nInstance == nInstance)
            return true;
    return false;
}

// Joysticks locked.
void CloseSlot(Slot& s)
{
    if (s.pController)
        SDL_GameControllerClose(s.pController);
    s.pController = nullptr;
    s.nInstance = -1;
}

// Joysticks locked.
void RescanSlots()
{
    // Detached pads go first, so that their slots can be filled again in the same pass.
    for (Slot& s : g_aSlots)
        if (s.pController && !SDL_GameControllerGetAttached(s.pController))
            CloseSlot(s);

    const int nDevices = SDL_NumJoysticks();
    for (int i = 0; i < nDevices; ++i)
    {
        if (!SDL_IsGameController(i))
            continue;
        // Device indices shift as pads come and go, while the instance ID stays with a connection;
        // hence the ID is what a slot remembers. It is negative when the index is no longer valid.
        const SDL_JoystickID nInstance = SDL_JoystickGetDeviceInstanceID(i);
        if (nInstance < 0 || IsInSlot(nInstance))
            continue;
        if (IsPadLibraryDevice(SDL_JoystickGetDeviceVendor(i), SDL_JoystickGetDeviceProduct(i)))
            continue;
        // The lowest free slot wins. With none left the scan ends, and the remaining pads get
        // another chance at the next GamepadUpdate.
        Slot* pFree = nullptr;
        for (Slot& s : g_aSlots)
            if (!s.pController)
            {
                pFree = &s;
                break;
            }
        if (!pFree)
            return;
        // When opening fails the slot stays free and the device is tried again at the next scan.
        if (SDL_GameController* p = SDL_GameControllerOpen(i))
        {
            pFree->pController = p;
            pFree->nInstance = nInstance;
            // A new packet: the first reading of a controller is never taken for the old one.
            ++pFree->uPacket;
        }
    }
}

} // namespace

bool IsPadLibraryDevice(uint16_t uVendor, uint16_t uProduct)
{
    return uVendor == 0x054C && (uProduct == 0x05C4 || uProduct == 0x09CC || uProduct == 0x0BA0);
}

// Counted: each successful call needs one GamepadShutdown. A failed start leaves the count at 0,
// so a later call tries again. The hints are set before the subsystem starts because SDL consults
// them while it brings up its joystick drivers.
bool GamepadInit()
{
    std::lock_guard<std::mutex> lock(g_InitMutex);
    if (g_nInitCount > 0)
    {
        ++g_nInitCount;
        return true;
    }
    // The pad library drives these pads over HID itself.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS4, "0");
    // Pads are read whether or not the window has the focus, as XInput does.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        return false;
    // The reader updates the states itself; no events pile up for nobody.
    SDL_GameControllerEventState(SDL_IGNORE);
    SDL_JoystickEventState(SDL_IGNORE);
    g_nInitCount = 1;
    return true;
}

void GamepadShutdown()
{
    std::lock_guard<std::mutex> lock(g_InitMutex);
    // After two inits the first shutdown takes the count from 2 to 1 and returns, the second
    // reaches 0 and goes on. A call at 0 returns before the decrement, so the count never turns
    // negative.
    if (g_nInitCount == 0 || --g_nInitCount > 0)
        return;
    SDL_LockJoysticks();
    // The controllers are closed while the subsystem still runs; quitting first would leave the
    // slots holding dead pointers.
    for (Slot& s : g_aSlots)
    {
        CloseSlot(s);
        s.uPacket = 0;
        s.last = GamepadState{};
    }
    SDL_UnlockJoysticks();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// Must be called regularly: with SDL's events ignored, this is what refreshes the button and axis
// values GamepadGetState reads, and what finds new pads. The update comes before the rescan so
// that the slots follow the current set of devices.
void GamepadUpdate()
{
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER))
        return;
    SDL_LockJoysticks();
    SDL_GameControllerUpdate();
    RescanSlots();
    SDL_UnlockJoysticks();
}

// Returns 0 on success; otherwise *pState is left untouched. The packet number moves only when the
// input differs from the last call's, so a caller may skip its work when the number is unchanged.
uint32_t GamepadGetState(uint32_t uUser, GamepadState* pState)
{
    if (uUser >= nGamepadSlots || !pState || !SDL_WasInit(SDL_INIT_GAMECONTROLLER))
        return nGamepadNotConnected;
    uint32_t uResult = nGamepadNotConnected;
    // Held through the whole reading, so GamepadUpdate on another thread cannot close the
    // controller in the middle.
    SDL_LockJoysticks();
    Slot& s = g_aSlots[uUser];
    if (s.pController && SDL_GameControllerGetAttached(s.pController))
    {
        GamepadState st{};
        ReadController(s.pController, st);
        if (!SameInput(st, s.last))
        {
            ++s.uPacket;
            s.last = st;
        }
        // Set after the copy into s.last and on every successful call, changed input or not.
        st.uPacketNumber = s.uPacket;
        *pState = st;
        uResult = 0;
    }
    SDL_UnlockJoysticks();
    return uResult;
}

uint32_t GamepadSetState(uint32_t uUser, const GamepadVibration* pVibration)
{
    if (uUser >= nGamepadSlots || !pVibration || !SDL_WasInit(SDL_INIT_GAMECONTROLLER))
        return nGamepadNotConnected;
    uint32_t uResult = nGamepadNotConnected;
    SDL_LockJoysticks();
    Slot& s = g_aSlots[uUser];
    if (s.pController && SDL_GameControllerGetAttached(s.pController))
    {
        // XInput keeps a speed until the next set; SDL wants a duration, so give its longest.
        SDL_GameControllerRumble(s.pController, pVibration->wLeftMotorSpeed,
                                 pVibration->wRightMotorSpeed, 0xFFFF);
        // Reported for any attached pad, since the outcome of the rumble call is not looked at.
        uResult = 0;
    }
    SDL_UnlockJoysticks();
    return uResult;
}

} // namespace Plat
