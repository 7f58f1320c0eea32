// window_golden_check WINDOW GOLDEN: whether the X window (its id, decimal or 0x-hex) shows the
// golden image tests/golden/GOLDEN.png. Exit 0 when it does, 1 when it differs, 2 when the
// window cannot be read. End-to-end runs of the game use it on the game's own window.
#include <cstdio>
#include <cstdlib>

#include "Vell/goldenImage.h"
#include "xWindowImage.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s WINDOW GOLDEN\n", argv[0]);
        return 2;
    }
    Display* pDisplay = XOpenDisplay(nullptr);
    if (!pDisplay)
    {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    // A window that went away is "cannot be read", not Xlib's exit.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> shown = kesh_test::ReadXWindow(pDisplay, Window(std::strtoul(argv[1], nullptr, 0)), w, h);
    XCloseDisplay(pDisplay);
    if (shown.empty())
    {
        std::fprintf(stderr, "window %s cannot be read\n", argv[1]);
        return 2;
    }
    const ::testing::AssertionResult same = kesh_test::MatchesGoldenImage(argv[2], w, h, shown.data());
    if (!same)
    {
        std::fprintf(stderr, "%s\n", same.message());
        return 1;
    }
    return 0;
}
