/*
 * Writes a window's title as X11 properties over a second connection to the display SDL uses.
 * WindowOf yields the window id and SDL's Display, Open turns that Display into an opaque
 * Connection, Set sends titles through it and Close ends it. The Connection travels as void*, so
 * callers need no Xlib types.
 */
#include "platform/window/plWindowTitleX11.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

namespace Plat::X11Title {

namespace {

struct Connection
{
    Display* pDisplay = nullptr;
    Atom aNetName = 0;
    Atom aUtf8 = 0;
};

} // namespace

unsigned long WindowOf(SDL_Window* pWindow, void** ppSdlDisplay)
{
    *ppSdlDisplay = nullptr;
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo reads the version field first and fails when it is not filled in.
    SDL_VERSION(&info.version);
    if (!pWindow || !SDL_GetWindowWMInfo(pWindow, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    // Another connection may name the window only once the server has created it; otherwise its
    // request ends in BadWindow.
    XSync(info.info.x11.display, False);
    *ppSdlDisplay = info.info.x11.display;
    return info.info.x11.window;
}

void* Open(void* pSdlDisplay)
{
    if (!pSdlDisplay)
        return nullptr;
    Display* pOwn = XOpenDisplay(DisplayString(static_cast<Display*>(pSdlDisplay)));
    if (!pOwn)
        return nullptr;
    auto* c = new Connection;
    c->pDisplay = pOwn;
    // False creates the atom if the server does not know it yet.
    c->aNetName = XInternAtom(pOwn, "_NET_WM_NAME", False);
    c->aUtf8 = XInternAtom(pOwn, "UTF8_STRING", False);
    return c;
}

void Close(void* pConnection)
{
    auto* c = static_cast<Connection*>(pConnection);
    if (!c)
        return;
    XCloseDisplay(c->pDisplay);
    delete c;
}

void Set(void* pConnection, unsigned long uWindow, const char* szUtf8)
{
    auto* c = static_cast<Connection*>(pConnection);
    const auto* p = reinterpret_cast<const unsigned char*>(szUtf8);
    // With format 8 the length counts bytes, without the terminating zero.
    const int n = int(std::strlen(szUtf8));
    XChangeProperty(c->pDisplay, uWindow, XA_WM_NAME, c->aUtf8, 8, PropModeReplace, p, n);
    XChangeProperty(c->pDisplay, uWindow, c->aNetName, c->aUtf8, 8, PropModeReplace, p, n);
    // Sends the buffered requests without waiting for the server; Sync is the call that waits.
    XFlush(c->pDisplay);
}

void Sync(void* pConnection)
{
    if (auto* c = static_cast<Connection*>(pConnection))
        XSync(c->pDisplay, False);
}

void SyncSdl(void* pSdlDisplay)
{
    if (pSdlDisplay)
        XSync(static_cast<Display*>(pSdlDisplay), False);
}

} // namespace Plat::X11Title
