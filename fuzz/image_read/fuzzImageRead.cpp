// The image readers fed any bytes: DDS, TGA (with packets), JPEG, PNG and BMP, whole or damaged.
// Each reader describes the bytes with their pixels, and every level it describes is copied row
// by row, so a level past the bytes (or past decoded memory) is caught. The bytes are then a
// cursor file and its own hotspot companion, read through the cursor loader from memory and
// made into a cursor through a window system that only copies the pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kesh/input/inCursor.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsTranslate.h"
#include "Vell/assets/vaImage.h"
#include "platform/window/plWindow.h"

namespace {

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

void CopyLevels(const Vell::ImageInfo& info)
{
    static std::vector<uint8_t> s_Row;
    const bool bCube = info.m_nDimension == Vell::imgDimCube;
    const int32_t nEntries = info.m_nDimension == Vell::imgDimVolume ? 0 : (bCube ? 6 : 1) * info.m_nMips;
    if (info.m_nMips > Vell::nMaxImageLevels || info.m_nMips < 0)
        __builtin_trap();
    for (int32_t e = 0; e < nEntries; ++e)
    {
        const Vell::ImageLevel& l = info.GetLevel(e);
        if (!l.m_pData)
            continue;
        const int32_t j = bCube ? e / 6 : e;
        const int64_t nSide = bCube ? info.m_nWidth : info.m_nHeight;
        int64_t nRows = std::max<int64_t>(1, nSide >> j);
        nRows = (nRows + info.m_nBlock - 1) / info.m_nBlock * info.m_nBlock;
        s_Row.resize(size_t(std::abs(int64_t(l.m_nPitch))));
        for (int64_t y = 0; y < nRows; ++y)
            std::memcpy(s_Row.data(), l.m_pData + y * l.m_nPitch, s_Row.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CopyingWindowSystem s_System;
    static const bool s_bInstalled = (Plat::SetWindowSystem(&s_System), true);
    (void)s_bInstalled;

    // An exact copy, so a read one byte past the input is caught.
    std::vector<uint8_t> bytes(data, data + size);
    Vell::ImageInfo info;
    for (auto pfnRead : {&Vell::ReadImageInfo, &Vell::GetDdsInfo, &Vell::GetTgaInfo, &Vell::GetImageInfo})
    {
        pfnRead(info, bytes.data(), bytes.size(), false);
        pfnRead(info, bytes.data(), bytes.size(), true);
        CopyLevels(info);
    }

    const Tamb::TResourceEntry aFiles[] = {{"c.tga", bytes.data(), bytes.size()},
                                           {"c.hotspot", bytes.data(), bytes.size()}};
    Tamb::TResourceModule module = {"fuzz", aFiles, 2, nullptr};
    Tamb::FileSystemPtr fs;
    Tamb::CreateResourceFS(fs, &module);
    FS::SetRoot(fs);
    Vell::LoadImageFile("c.tga");
    FS::SetRoot(nullptr);
    return 0;
}
