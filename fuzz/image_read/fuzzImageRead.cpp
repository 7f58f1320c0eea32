// The image readers fed any bytes: DDS, TGA (with packets), JPEG, PNG and BMP, whole or damaged.
// Each reader describes the bytes, then reads them with their pixels, and every level it describes is copied row
// by row, so a level past the bytes (or past decoded memory) is caught. The bytes are then a
// cursor file and its own hotspot companion, read through the cursor loader from memory and
// made into a cursor through a window system that only copies the pixels. Files too short for
// the pixels they claim are read with their pixels at any size: nothing may be decoded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kesh/input/inCursor.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsTranslate.h"
#include "Vell/assets/vaImage.h"
#include "platform/window/plWindow.h"
#include "tests/Vell/assets/imageFiles.h"

namespace {

// Decoding a few bytes into a large image runs the same code as into a small one, only longer:
// larger images are described but not decoded here.
constexpr int64_t nMaxDecodedPixels = int64_t(1) << 16;

class CopyingWindowSystem : public Plat::IWindowSystem
{
public:
    Plat::CursorHandle CreateCursor(int32_t nHotX, int32_t nHotY, int32_t w, int32_t h, const uint32_t* p) override
    {
        // The companion is the image itself here: its hotspot lies inside it.
        if (nHotX < 0 || nHotY < 0 || nHotX >= w || nHotY >= h || w > Vell::nMaxCursorImageSide ||
            h > Vell::nMaxCursorImageSide)
            __builtin_trap();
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

    // An exact copy, so a read one byte past the input is caught.
    std::vector<uint8_t> bytes(data, data + size);
    Vell::ImageInfo info;
    // Data too short for its image is refused before decoding, whatever size the header claims.
    const bool bShort = Vell::CheckImageData(bytes.data(), bytes.size()) != nullptr;
    for (auto pfnRead : {&Vell::ReadImageInfo, &Vell::GetDdsInfo, &Vell::GetTgaInfo, &Vell::GetImageInfo})
    {
        pfnRead(info, bytes.data(), bytes.size(), false);
        if (!bShort && int64_t(info.m_nWidth) * info.m_nHeight > nMaxDecodedPixels)
            continue;
        pfnRead(info, bytes.data(), bytes.size(), true);
        if (info.m_nMips < 0 || info.m_nMips > Vell::nMaxImageLevels)
            __builtin_trap();
        if (bShort && (pfnRead == &Vell::ReadImageInfo || pfnRead == &Vell::GetImageInfo) && info.GetLevel(0).m_pData)
            __builtin_trap();
        image_test::CopyLevels(info);
    }

    Vell::ReadImageInfo(info, bytes.data(), bytes.size(), false);
    if (int64_t(info.m_nWidth) * info.m_nHeight > nMaxDecodedPixels)
        return 0;
    const Tamb::TResourceEntry aFiles[] = {{"c.tga", bytes.data(), bytes.size()},
                                           {"c.hotspot", bytes.data(), bytes.size()}};
    Tamb::TResourceModule module = {"fuzz", aFiles, 2, nullptr};
    Tamb::FileSystemPtr fs;
    Tamb::CreateResourceFS(fs, &module);
    FS::SetRoot(fs);
    Vell::LoadCursorFromImageFile("c.tga");
    FS::SetRoot(nullptr);
    return 0;
}
