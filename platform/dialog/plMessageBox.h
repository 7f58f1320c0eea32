#pragma once
// Modal message boxes through SDL2, for the few dialogs the engine shows outside its own UI.

namespace Plat {

struct MessageBoxButton {
    int nId;
    const char* pszText;
    bool bDefaultReturn; // answers the Return key
    bool bDefaultEscape; // answers the Escape key
};

// True when a display can be reached (an X11 or Wayland display is named in the environment).
bool HasDisplay();

// Shows an error message box with the buttons, on top of everything, without an owner window.
// Returns the chosen button's id, or -1 when no box could be shown.
int ShowMessageBox(const char* pszTitle, const char* pszText, const MessageBoxButton* pButtons, int nButtons);

} // namespace Plat
