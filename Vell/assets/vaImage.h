// Image files: readers of DDS (with cube maps and the DX10 extension), TGA (with run-length
// packets) and the generic formats (JPEG, PNG, BMP) into ImageInfo, the Radiance RGBE decoder,
// the JPEG encoder, and cursors made from image files with hotspots from companion images.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/image/imgCheck.h"
#include "platform/window/plWindow.h"

namespace Vell {

inline constexpr int32_t nMaxImageLevels = 16;

// The generic decoder refuses larger images: a damaged file may claim any size, and no texture
// is larger.
inline constexpr int32_t nMaxDecodedImageSide = 16384;
inline constexpr uint64_t uMaxDecodedImageBytes = uint64_t(256) << 20;
bool IsDecodableImageSize(int64_t nWidth, int64_t nHeight);
// Cursors: no cursor is larger, and the files read for them are bounded too.
inline constexpr int32_t nMaxCursorImageSide = 1024;
inline constexpr uint64_t uMaxCursorFileBytes = uint64_t(64) << 20;

enum EImageDimension : int32_t
{
    imgDim2D = 1,
    imgDimCube = 2,
    imgDimVolume = 3,
};

struct ImageLevel
{
    int32_t m_nPitch = 0;              // bytes from a row to the next; negative for bottom-up rows
    const uint8_t* m_pData = nullptr;  // the top row; null when the level has no data
};

// An image read from a file. Levels point into the caller's file bytes, or into memory the image
// owns (decoded pixels or an allocated level table), freed by Reset and the destructor.
struct ImageInfo
{
    ImageInfo();
    ~ImageInfo();
    ImageInfo(const ImageInfo&) = delete;
    ImageInfo& operator=(const ImageInfo&) = delete;

    // Frees what the image owns and describes nothing (0 x 0, format -1).
    void Reset();
    // Level i of a 2D image, or (mip, face) of a cube: entry mip * 6 + face, faces +X, -X, +Y,
    // -Y, +Z, -Z.
    const ImageLevel& GetLevel(int32_t nIndex) const { return m_pLevels[nIndex]; }

    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nDepth = 0;
    int32_t m_nFormat = -1;  // pixel-format id; -1 or 255 for none
    int32_t m_nDimension = 0;
    int32_t m_nBits = 0;     // bits per pixel; the average for block formats
    int32_t m_nBlock = 0;    // 4 for formats in 4 x 4 blocks, else 1
    int32_t m_nMips = 0;
    ImageLevel* m_pLevels;
    ImageLevel m_aLevels[nMaxImageLevels];
    void* m_pOwned = nullptr;
};

// Readers never fail: what they cannot read they describe as 0 x 0 or leave without data. With
// bPixels they also fill the level table; a level that does not fit in the bytes gets no data.
// ReadImageInfo chooses by the first bytes: "DDS ", a JPEG, BMP or PNG start, else TGA.
void ReadImageInfo(ImageInfo& info, const void* pBytes, uint64_t uSize, bool bPixels);
void GetDdsInfo(ImageInfo& info, const void* pBytes, uint64_t uSize, bool bPixels);
void GetTgaInfo(ImageInfo& info, const void* pBytes, uint64_t uSize, bool bPixels);
// JPEG (libjpeg-turbo), PNG, BMP and TGA (stb_image): 1 channel gives format 11 (8 bits), 3
// channels format 9, 2 and 4 channels format 3 (32 bits, B G R A). Decoded pixels are owned.
void GetImageInfo(ImageInfo& info, const void* pBytes, uint64_t uSize, bool bPixels);
// The starts that ReadImageInfo hands to the generic decoder: FF D8 FF E0/E1, "BM", 89 "PNG".
bool IsGenericImageStart(const void* pBytes, uint64_t uSize);

// The size check of Tamb/image/imgCheck.h: the readers run it before they decode anything.
using Tamb::CheckImageData;

// A file's mip count as readers take it: at least 1, at most the chain the size allows and at
// most 16 (the size of the level table).
int32_t ClampMipCount(int64_t nMips, int32_t nWidth, int32_t nHeight);

// Run-length RGBE scanlines (the data after a Radiance header) into w * h * 3 floats, rows in
// image order. "Failed" for data that does not make exactly the image.
Tamb::ErrorText DecodeRadiance(const uint8_t* pData, uint64_t uSize, float* pOut, int32_t nWidth, int32_t nHeight,
                               bool bRightToLeft, bool bTopDown);

// Baseline JPEG (4:2:0, optimized Huffman tables) of the source's rows of 4-byte B G R A pixels,
// nSourceRowBytes apart; the target ends with the file. "Failed" when the encoder fails,
// "Invalid Parameter" for sizes that make no image, else the block's error.
Tamb::ErrorText CompressJpeg(Tamb::BlockPtr source, Tamb::BlockPtr target, int32_t nWidth, int32_t nHeight,
                             int32_t nQuality, int32_t nSourceRowBytes);

// A cursor from an image file read through the root file system, with its hotspot; null when
// the file cannot be read or holds no image of a plain pixel format.
Plat::CursorHandle LoadCursorFromImageFile(const char* szPath);
// The hotspot of a cursor image: the average position of the pixels whose colour is not black
// in the companion image (the path with a final ".tga" or ".dds" replaced by ".hotspot"; any
// other path is its own companion); (0, 0) when there is none.
void ReadCursorHotspot(const char* szPath, int32_t& nX, int32_t& nY);

} // namespace Vell
