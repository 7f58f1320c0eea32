// Image bytes through the texture tools. The first byte is the alpha threshold, the second the
// sheet layout (columns 1 + bits 0-2, rows 1 + bits 3-5); the rest is an image file. It is
// decoded to 32-bit pixels, typed, boxed, and every frame of the sheet outlined; then the same
// bytes are read as a file through the path functions. Boxes and outlines must stay inside the
// image and its texture space.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsTranslate.h"
#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaTextureTools.h"

namespace {

// Larger images only take longer through the same code.
constexpr int64_t nMaxPixels = int64_t(1) << 14;

void Check(bool b)
{
    if (!b)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t uThreshold = data[0];
    const int32_t nColumns = 1 + (data[1] & 7), nRows = 1 + ((data[1] >> 3) & 7);
    // An exact copy, so a read one byte past the file is caught.
    const std::vector<uint8_t> bytes(data + 2, data + size);
    Vell::ImageInfo info;
    Vell::ReadImageInfo(info, bytes.data(), bytes.size(), false);
    if (int64_t(info.m_nWidth) * info.m_nHeight > nMaxPixels)
        return 0;

    Vell::ToolPixels px;
    if (Vell::DecodeToolPixels(bytes.data(), bytes.size(), px))
    {
        const int32_t w = px.nWidth, h = px.nHeight;
        Check(w > 0 && h > 0 && px.buf.size() == size_t(w) * size_t(h) * 4);
        const int32_t nType = Vell::GetPixelsType(px);
        Check(nType >= 1 && nType <= 3);
        const Tamb::Box box = Vell::GetPixelsBoundingBox(px, uThreshold);
        Check(box.min.x >= 0 && box.min.y >= 0 && box.max.x <= w + 1 && box.max.y <= h && box.max.x > box.min.x);
        std::vector<Tamb::Point> outline;
        for (int32_t r = 0; r < nRows; ++r)
            for (int32_t c = 0; c < nColumns; ++c)
            {
                const float f = Vell::TrimParticleTexture(outline, px.pPixels, w, h, px.nPitch, c, nColumns, r, nRows,
                                                          uThreshold);
                Check(outline.size() == 4 && f >= 0.0f && f <= 1.0f + 1e-6f);
                for (const Tamb::Point& p : outline)
                    Check(p.x >= 0 && p.x <= 4096 && p.y >= 0 && p.y <= 4096 && !p.Is3D());
            }
    }

    const Tamb::TResourceEntry aFiles[] = {{"svnAssets/Source/f.tga", bytes.data(), bytes.size()}};
    Tamb::TResourceModule module = {"fuzz", aFiles, 1, nullptr};
    Tamb::FileSystemPtr fs;
    Tamb::CreateResourceFS(fs, &module);
    FS::SetRoot(fs);
    const int32_t nType = Vell::GetTextureType("svnAssets/Source/f.tga");
    const Tamb::Box box = Vell::GetTextureBoundingBox("svnAssets/Source/f.tga", uThreshold);
    Check(nType >= 0 && nType <= 3 && (nType != 0 || box == Tamb::Box(Tamb::Point(0, 0), Tamb::Point(-1, -1))));
    FS::SetRoot(nullptr);
    return 0;
}
