// The cursor image reader fed any bytes: DDS, JPEG, BMP, PNG and TGA files, whole or damaged.
// What decodes is made into a cursor (through a window system that only copies the pixels) with
// its hot spot, as a cursor file and its companion would be.
#include "Kesh/input/inCursor.h"
#include "Vell/assets/vaCursorImage.h"
#include "platform/window/plWindow.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class CopyingWindowSystem : public Plat::IWindowSystem
{
public:
    Plat::CursorHandle CreateCursor(int32_t nHotX, int32_t nHotY, int32_t w, int32_t h, const uint32_t* p) override
    {
        if (nHotX < 0 || nHotY < 0 || nHotX >= w || nHotY >= h)
            __builtin_trap(); // the hot spot lies inside the image
        m_Pixels.assign(p, p + size_t(w) * size_t(h));
        return &m_Pixels;
    }
    std::vector<uint32_t> m_Pixels;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CopyingWindowSystem s_System;
    static const bool s_bInstalled = (Plat::SetWindowSystem(&s_System), true);
    (void)s_bInstalled;

    Vell::CursorImage image;
    if (!Vell::DecodeCursorImage(data, size, image))
        return 0;
    if (image.nWidth <= 0 || image.nHeight <= 0 || image.nWidth > Vell::nMaxCursorImageSide ||
        image.nHeight > Vell::nMaxCursorImageSide || image.aPixels.size() != size_t(image.nWidth) * size_t(image.nHeight))
        __builtin_trap();
    int32_t x = 0, y = 0;
    Vell::FindHotSpot(image, x, y);
    Tamb::CreateCursorFromPixels(x, y, image.nWidth, image.nHeight, image.nWidth * 4, image.aPixels.data());
    return 0;
}
