/*
 * Turns the caller's buttons into SDL's records and shows them in one error box that blocks until
 * it is answered. Having no display, no buttons, dialogs switched off or a failing SDL call gives
 * -1 in place of a button id.
 */
#include "platform/dialog/plMessageBox.h"

#include <SDL.h>

#include <cstdlib>
#include <vector>

namespace Plat {

bool HasDisplay()
{
    const char* pszX11 = getenv("DISPLAY");
    const char* pszWayland = getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return (pszX11 && *pszX11) || (pszWayland && *pszWayland);
}

int ShowMessageBox(const char* pszTitle, const char* pszText, const MessageBoxButton* pButtons, int nButtons)
{
    // Unattended runs (tests, scripted runs) set KESH_NO_DIALOGS: nobody could close the box.
    const char* pszNoDialogs = getenv("KESH_NO_DIALOGS");
    if (!HasDisplay() || nButtons <= 0 || (pszNoDialogs && *pszNoDialogs))
        return -1;
    std::vector<SDL_MessageBoxButtonData> buttons((size_t)nButtons);
    for (int i = 0; i < nButtons; ++i) {
        SDL_MessageBoxButtonData& b = buttons[(size_t)i];
        b.flags = 0;
        if (pButtons[i].bDefaultReturn)
            b.flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (pButtons[i].bDefaultEscape)
            b.flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        b.buttonid = pButtons[i].nId;
        b.text = pButtons[i].pszText;
    }
    SDL_MessageBoxData data = {};
    data.flags = SDL_MESSAGEBOX_ERROR;
    data.window = nullptr;
    data.title = pszTitle;
    data.message = pszText;
    data.numbuttons = nButtons;
    data.buttons = buttons.data();
    // Stays -1 unless SDL stores an id, so a button whose nId is -1 could not be told from a box
    // that was not answered.
    int nChosen = -1;
    if (SDL_ShowMessageBox(&data, &nChosen) != 0)
        return -1;
    return nChosen;
}

} // namespace Plat
