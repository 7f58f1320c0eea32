// Any bytes as a brush file read through EDIT::BrushImage::Load from a file system in memory:
// the first byte puts one of the readers' magics in front ("DDS ", JPEG, "BM", PNG, or none for
// TGA) and picks the kind (image, raw, or now and then one that does not exist); the next 32
// bytes are eight samples (point, angle, scale). A loaded image must have a size the reader
// allows, and every sample must lie within the image's values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "edBrushImages.h"
#include "fuzz/fuzzMemoryFS.h"

namespace {

const std::string s_aMagic[] = {"DDS ", std::string("\xFF\xD8\xFF\xE0", 4), "BM", std::string("\x89PNG", 4), ""};

int32_t Int(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    constexpr size_t nHead = 1 + 8 * 4;
    if (nSize < nHead || nSize > (4u << 20))
        return 0;
    const uint8_t uPick = pData[0];
    const std::string& sMagic = s_aMagic[(uPick & 7) % 5];
    const int32_t nKind = (uPick & 0x38) == 0x38 ? 3 : (uPick & 8) ? EDIT::BrushImage::kRaw : EDIT::BrushImage::kImage;
    std::string sFile = sMagic;
    sFile.append(reinterpret_cast<const char*>(pData + nHead), nSize - nHead);

    FS::SetRoot(fuzzfs::NewPack());
    FS::CreateDirectory("Brushes");
    {
        Tamb::BlockPtr b;
        if (FS::Open(b, "Brushes/In.tga", FS::OpenFlagsWriteWhole) || b->SetSize(sFile.size()) ||
            (!sFile.empty() && b->Write(0, sFile.data(), sFile.size())))
            std::abort();
    }
    EDIT::BrushImage image(nKind);
    const Tamb::ErrorText err = image.Load("Brushes/In.tga", nKind);
    if (err)
    {
        if (image.m_pSamples || image.m_uWidth || image.m_uHeight)
            std::abort();
    }
    else
    {
        if (!image.m_pSamples || !image.m_uWidth || !image.m_uHeight)
            std::abort();
        if (nKind == EDIT::BrushImage::kRaw ? 2 * uint64_t(image.m_uWidth) * image.m_uHeight != sFile.size() ||
                                                  image.m_uWidth != image.m_uHeight
                                            : image.m_uWidth > EDIT::uMaxBrushImageSide ||
                                                  image.m_uHeight > EDIT::uMaxBrushImageSide)
            std::abort();
    }
    uint16_t uMax = 0;
    for (uint64_t i = 0; image.m_pSamples && i < uint64_t(image.m_uWidth) * image.m_uHeight; ++i)
    {
        uMax = std::max(uMax, image.m_pSamples[i]);
        if (nKind == EDIT::BrushImage::kImage && image.m_pSamples[i] > 255)
            std::abort();
    }
    for (int i = 0; i < 8; ++i)
    {
        const uint8_t* p = pData + 1 + 4 * i;
        const int32_t x = (p[0] & 0x80) ? Int(p) : int32_t(int8_t(p[0])) * 37;
        const int32_t y = (p[1] & 0x80) ? Int(p) >> 3 : int32_t(int8_t(p[1])) * 41;
        const float fAngle = (p[2] == 0xFF) ? std::nanf("") : float(int8_t(p[2])) * 7.5f;
        const float fScale = (p[3] == 0xFF) ? 0.0f : (p[3] == 0xFE) ? 1e-30f : float(int8_t(p[3])) / 16.0f;
        image.SetAngleScale(fAngle, fScale);
        const float f = image.Sample(x, y);
        // A blend of the image's own samples (and 0 without any).
        if (!(f >= -0.01f && f <= float(uMax) + 0.01f * (1.0f + float(uMax))))
            std::abort();
    }
    FS::SetRoot(nullptr);
    return 0;
}
