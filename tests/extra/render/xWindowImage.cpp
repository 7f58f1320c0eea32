/*
 * Turns one window's contents on the X server into a packed byte array: the window's attributes
 * give the size, a ZPixmap image gives the colours, and each pixel is split into bytes.
 */
#include "xWindowImage.h"

#include <X11/Xutil.h>

namespace kesh_test {

std::vector<uint8_t> ReadXWindow(Display* pDisplay, Window window, int32_t& nWidth, int32_t& nHeight)
{
    std::vector<uint8_t> pixels;
    XSync(pDisplay, False);
    XWindowAttributes attr;
    if (!XGetWindowAttributes(pDisplay, window, &attr))
        return pixels;
    XImage* pImage = XGetImage(pDisplay, window, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
    if (!pImage)
        return pixels;
    // The sizes are set only once the image is in hand, so a failed read leaves the caller's
    // values alone.
    nWidth = attr.width;
    nHeight = attr.height;
    pixels.resize(size_t(nWidth) * nHeight * 4);
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x)
        {
            const unsigned long u = XGetPixel(pImage, x, y);
            uint8_t* p = &pixels[(size_t(y) * nWidth + x) * 4];
            // The low byte goes first: 0x112233 is stored as 33 22 11 FF.
            p[0] = uint8_t(u);
            p[1] = uint8_t(u >> 8);
            p[2] = uint8_t(u >> 16);
            p[3] = 255;
        }
    XDestroyImage(pImage);
    return pixels;
}

} // namespace kesh_test
