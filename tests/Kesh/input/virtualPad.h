// SDL virtual game controllers for the gamepad tests: a pad with the standard buttons and axes
// whose inputs the test sets, and which records the rumble it is sent.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>

namespace kesh_test {

class VirtualPad
{
public:
    VirtualPad() = default;
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;
    ~VirtualPad() { Detach(); }

    // Needs the controller subsystem started.
    bool Attach(uint16_t uVendor = 0, uint16_t uProduct = 0)
    {
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = 15; // A .. d-pad right
        d.button_mask = (1u << 15) - 1;
        d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        d.vendor_id = uVendor;
        d.product_id = uProduct;
        d.name = "virtual pad";
        d.userdata = this;
        d.Rumble = &OnRumble;
        const int nIndex = SDL_JoystickAttachVirtualEx(&d);
        if (nIndex < 0)
            return false;
        m_nInstance = SDL_JoystickGetDeviceInstanceID(nIndex);
        m_pJoystick = SDL_JoystickOpen(nIndex);
        // Triggers rest at their lowest input.
        SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
        SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
        return m_pJoystick != nullptr;
    }

    void Detach()
    {
        if (!m_pJoystick)
            return;
        SDL_JoystickClose(m_pJoystick);
        m_pJoystick = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == m_nInstance)
                SDL_JoystickDetachVirtual(i);
    }

    void SetButton(SDL_GameControllerButton eButton, bool bDown)
    {
        SDL_JoystickSetVirtualButton(m_pJoystick, eButton, bDown ? 1 : 0);
    }
    // Sticks as SDL sees them: y grows downwards.
    void SetAxis(SDL_GameControllerAxis eAxis, int16_t nValue)
    {
        SDL_JoystickSetVirtualAxis(m_pJoystick, eAxis, nValue);
    }
    // A trigger input that the XInput-style layer reads as the byte (SDL maps the whole input
    // range onto 0 .. 32767).
    void SetTrigger(SDL_GameControllerAxis eAxis, uint8_t uByte)
    {
        SDL_JoystickSetVirtualAxis(m_pJoystick, eAxis, int16_t(2 * (uByte * 128 + 64) - 32768));
    }

    int m_nRumbles = 0;
    uint16_t m_uLow = 0;
    uint16_t m_uHigh = 0;

private:
    static int SDLCALL OnRumble(void* pUser, Uint16 uLow, Uint16 uHigh)
    {
        VirtualPad* p = static_cast<VirtualPad*>(pUser);
        ++p->m_nRumbles;
        p->m_uLow = uLow;
        p->m_uHigh = uHigh;
        return 0;
    }

    SDL_Joystick* m_pJoystick = nullptr;
    SDL_JoystickID m_nInstance = -1;
};

} // namespace kesh_test
