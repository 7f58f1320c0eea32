/*
 * Turns image bytes in memory into a size, a pixel-format id and level pointers, and handles
 * Radiance data, JPEG output and cursors. ReadImageInfo picks a reader by the first bytes. The
 * reader resets the ImageInfo and fills in what it can, so failure shows as a 0 x 0 size or a
 * level without data, not as an error. Levels may point into the caller's bytes, which must
 * therefore stay alive as long as the levels are used. Cursor loading goes through the same
 * readers twice, first for the size and then for the pixels. DecodeRadiance and CompressJpeg work
 * without an ImageInfo and return an error text, null on success.
 */
#include "Vell/assets/vaImage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include "Kesh/input/inCursor.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/image/imgCheck.h"
#include "Tamb/image/imgDds.h"
#include "Vell/assets/vaJpeg.h"
#include "Vell/device/rePixelFormats.h"

namespace Vell {

namespace {

using Tamb::IsJpegStart;
using Tamb::MulSat;

uint16_t LE16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t LE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Rounds up to a whole number of blocks: 5 with blocks of 4 gives (5 + 3) / 4 * 4 = 8. Plain
// formats have a block of 1 and keep their size.
uint64_t RoundUp(uint64_t v, int32_t nBlock)
{
    return nBlock > 1 ? (v + uint64_t(nBlock) - 1) / uint64_t(nBlock) * uint64_t(nBlock) : v;
}

// Maps the TGA pixel size to a format id. An unknown size keeps nPrevious, which is -1 when
// GetTgaInfo calls this right after Reset.
int32_t TgaPixelFormat(uint32_t uBits, uint8_t uDescriptor, int32_t nPrevious)
{
    switch (uBits)
    {
    case 8: return 11;
    // The low four descriptor bits count the alpha bits of a pixel, so a 16-bit pixel has alpha
    // only when they are not zero.
    case 16: return (uDescriptor & 0x0F) ? 5 : 6;
    case 24: return 10;
    case 32: return 3;
    default: return nPrevious;
    }
}

// Run-length packets into an owned image of uImage bytes; null when the packets of the file do
// not make the whole image, or the pixel size is none of 1 to 4 bytes.
uint8_t* DecodeTgaRle(ImageInfo& info, const uint8_t* pSrc, uint64_t uSrc, uint32_t uBits, uint64_t uImage)
{
    const uint64_t uPixel = uBits / 8;
    // The packets are walked once before anything is allocated, so a short file that claims a huge
    // image costs no memory.
    if (uBits % 8 || uPixel < 1 || uPixel > 4 || uImage == 0 || !Tamb::TgaRunsFill(pSrc, uSrc, uImage / uPixel, uPixel))
        return nullptr;
    uint8_t* pOut = static_cast<uint8_t*>(Tamb::MemAlloc(size_t(uImage)));
    if (!pOut)
        return nullptr;
    // A raw packet cut by the end of the data copies less than it claims; the bytes it misses stay
    // 0 instead of holding old memory.
    std::memset(pOut, 0, size_t(uImage));
    // The image owns the buffer from here on, so Reset or the destructor frees it whichever way
    // the loop ends.
    info.m_pOwned = pOut;
    uint64_t uIn = 0, uOut = 0;
    while (uOut < uImage && uIn < uSrc)
    {
        const uint8_t uPacket = pSrc[uIn++];
        // The low seven bits hold the pixel count minus one: packet 0x82 with 3-byte pixels makes
        // (2 + 1) * 3 = 9 bytes. The last packet is cut at the end of the image, so it cannot
        // write past the buffer.
        const uint64_t uBytes = std::min<uint64_t>(((uPacket & 0x7F) + 1) * uPixel, uImage - uOut);
        if (uPacket & 0x80)
        {
            if (uSrc - uIn < uPixel)
                break;
            // uImage is a whole number of pixels here, so uBytes is one too, even after the cut,
            // and the last memcpy stays inside the image.
            for (uint64_t i = 0; i < uBytes; i += uPixel)
                std::memcpy(pOut + uOut + i, pSrc + uIn, size_t(uPixel));
            uIn += uPixel;
        }
        else
        {
            const uint64_t uCopy = std::min(uBytes, uSrc - uIn);
            std::memcpy(pOut + uOut, pSrc + uIn, size_t(uCopy));
            uIn += uCopy;
        }
        uOut += uBytes;
    }
    return pOut;
}

// Stores decoded stb_image pixels of n components in the layout of the image's format.
void StoreStbPixels(const uint8_t* pSrc, int32_t n, int32_t w, int32_t h, uint8_t* pDst, int32_t nPitch)
{
    // One component stays one byte per pixel; the other counts become four bytes in the order B,
    // G, R, A. Grey with alpha spreads its grey over three bytes, and RGB gets an alpha of 255.
    // The destination pitch must match: w bytes for one component, w * 4 for the rest.
    for (int32_t y = 0; y < h; ++y)
    {
        uint8_t* d = pDst + ptrdiff_t(y) * nPitch;
        const uint8_t* s = pSrc + size_t(y) * size_t(w) * size_t(n);
        for (int32_t x = 0; x < w; ++x, s += n)
            switch (n)
            {
            case 1: *d++ = s[0]; break;
            case 2: d[0] = d[1] = d[2] = s[0], d[3] = s[1], d += 4; break;
            case 3: d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255, d += 4; break;
            default: d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3], d += 4; break;
            }
    }
}

// Repeats the top bits in the low ones, so that the full range is reached: 31 gives 248 | 7 = 255
// and 0 stays 0. A plain shift would stop at 248.
uint32_t Widen5(uint32_t v)
{
    return v << 3 | v >> 2;
}

// The same for 6 bits: 63 gives 252 | 3 = 255.
uint32_t Widen6(uint32_t v)
{
    return v << 2 | v >> 4;
}

// Level 0 of a 2D image of a plain pixel format as 32-bit pixels 0xAARRGGBB (B, G, R, A bytes),
// top row first; false for other formats, cubes and volumes, or a level without data.
bool LevelToBgra(const ImageInfo& info, std::vector<uint32_t>& out)
{
    const ImageLevel& l = info.GetLevel(0);
    if (!l.m_pData || info.m_nDimension != imgDim2D || info.m_nWidth <= 0 || info.m_nHeight <= 0 ||
        info.m_nBlock != 1)
        return false;
    int32_t nBytes;
    switch (info.m_nFormat)
    {
    case 3: case 9: case 13: case 14: nBytes = 4; break;
    case 10: nBytes = 3; break;
    case 4: case 5: case 6: nBytes = 2; break;
    case 11: nBytes = 1; break;
    default: return false;
    }
    // The DDS reader takes the bit count of an uncompressed file from its header, apart from the
    // format id. Both must agree, because the loop steps nBytes per pixel while the pitch and the
    // bounds were worked out from m_nBits.
    if (info.m_nBits != nBytes * 8)
        return false;
    out.resize(size_t(info.m_nWidth) * size_t(info.m_nHeight));
    uint32_t* pOut = out.data();
    for (int32_t y = 0; y < info.m_nHeight; ++y)
    {
        // The pitch is negative for bottom-up images, so the product has to be signed; m_pData is
        // the top row in both cases.
        const uint8_t* s = l.m_pData + ptrdiff_t(y) * l.m_nPitch;
        for (int32_t x = 0; x < info.m_nWidth; ++x, s += nBytes)
        {
            uint32_t r, g, b, a = 255;
            switch (info.m_nFormat)
            {
            case 3: b = s[0], g = s[1], r = s[2], a = s[3]; break;
            case 9: b = s[0], g = s[1], r = s[2]; break;
            case 10: b = s[0], g = s[1], r = s[2]; break;
            case 13: r = s[0], g = s[1], b = s[2]; break;
            case 14: r = s[0], g = s[1], b = s[2], a = s[3]; break;
            case 11: r = g = b = s[0]; break;
            case 4:
            {
                const uint32_t v = LE16(s);
                r = Widen5(v >> 11), g = Widen6(v >> 5 & 0x3F), b = Widen5(v & 0x1F);
                break;
            }
            default: // 5 and 6: 1-5-5-5 with or without alpha
            {
                const uint32_t v = LE16(s);
                r = Widen5(v >> 10 & 0x1F), g = Widen5(v >> 5 & 0x1F), b = Widen5(v & 0x1F);
                if (info.m_nFormat == 5)
                    a = (v & 0x8000) ? 255 : 0;
                break;
            }
            }
            *pOut++ = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return true;
}

bool ReadWholeFile(const char* szPath, std::vector<uint8_t>& bytes)
{
    Tamb::BlockPtr pFile;
    // Errors count as true here, so Open has failed when it returns one, and the final return
    // turns a Read without an error into true.
    if (FS::Open(pFile, szPath, FS::OpenFlagsRead) || !pFile)
        return false;
    const uint64_t uSize = pFile->GetSize();
    if (uSize == 0 || uSize > uMaxCursorFileBytes)
        return false;
    bytes.resize(size_t(uSize));
    return !pFile->Read(0, bytes.data(), uSize);
}

// A cursor-sized image of a plain format from a file, as 32-bit pixels.
bool ReadCursorPixels(const char* szPath, int32_t& w, int32_t& h, std::vector<uint32_t>& pixels)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(szPath, bytes))
        return false;
    ImageInfo info;
    // The first pass reads only the header, so an image too large for a cursor is refused before
    // any pixels are decoded. An image that cannot be read has size 0 here, passes this check and
    // is refused by LevelToBgra.
    ReadImageInfo(info, bytes.data(), bytes.size(), false);
    if (info.m_nWidth > nMaxCursorImageSide || info.m_nHeight > nMaxCursorImageSide)
        return false;
    ReadImageInfo(info, bytes.data(), bytes.size(), true);
    w = info.m_nWidth;
    h = info.m_nHeight;
    // The levels may point into bytes, which dies with this function, so the pixels are copied out
    // before it returns.
    return LevelToBgra(info, pixels);
}

} // namespace

// --- ImageInfo ---

ImageInfo::ImageInfo() : m_pLevels(m_aLevels) {}

ImageInfo::~ImageInfo()
{
    Tamb::MemFree(m_pOwned);
}

void ImageInfo::Reset()
{
    Tamb::MemFree(m_pOwned);
    m_pOwned = nullptr;
    m_nWidth = m_nHeight = m_nDepth = m_nDimension = m_nBits = m_nBlock = m_nMips = 0;
    m_nFormat = -1;
    // The level table of a cube may have been the block just freed, so the pointer goes back to
    // the table inside the object.
    m_pLevels = m_aLevels;
    std::fill(std::begin(m_aLevels), std::end(m_aLevels), ImageLevel());
}

// --- readers ---

bool IsDecodableImageSize(int64_t nWidth, int64_t nHeight)
{
    // The sides are checked first, which keeps the product at 2^30 or less, far from overflow.
    // 8192 x 8192 makes exactly 256 MiB and passes; 16384 x 8192 makes 512 MiB and fails.
    return nWidth > 0 && nHeight > 0 && nWidth <= nMaxDecodedImageSide && nHeight <= nMaxDecodedImageSide &&
           uint64_t(nWidth * nHeight * 4) <= uMaxDecodedImageBytes;
}

// The mip word fills a table of 16 levels, and later code shifts sizes by it.
int32_t ClampMipCount(int64_t nMips, int32_t nWidth, int32_t nHeight)
{
    const int64_t nChain = std::min(GetFullMipCount(nWidth, nHeight), nMaxImageLevels);
    // A file that states 0 mips is taken as having 1.
    return int32_t(std::clamp<int64_t>(nMips, 1, nChain));
}

bool IsGenericImageStart(const void* pBytes, uint64_t uSize)
{
    const uint8_t* p = static_cast<const uint8_t*>(pBytes);
    if (!p || uSize < 2)
        return false;
    // Two bytes are enough for a BMP; the other starts need four, hence the second size check. A
    // JPEG whose fourth byte is neither E0 nor E1 is not accepted here, so ReadImageInfo passes it
    // to the TGA reader.
    if (p[0] == 'B' && p[1] == 'M')
        return true;
    return uSize >= 4 && ((IsJpegStart(p, uSize) && (p[3] == 0xE0 || p[3] == 0xE1)) ||
                          (p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G'));
}

// TGA has to come last: it has no signature at its start, so its reader takes whatever the other
// two tests leave over.
void ReadImageInfo(ImageInfo& info, const void* pBytes, uint64_t uSize, bool bPixels)
{
    const uint8_t* p = static_cast<const uint8_t*>(pBytes);
    if (p && uSize >= 4 && LE32(p) == Tamb::uDdsMagic)
        GetDdsInfo(info, pBytes, uSize, bPixels);
    else if (IsGenericImageStart(pBytes, uSize))
        GetImageInfo(info, pBytes, uSize, bPixels);
    else
        GetTgaInfo(info, pBytes, uSize, bPixels);
}

void GetDdsInfo(ImageInfo& info, const void* pBytes, uint64_t uSize, bool bPixels)
{
    // Resetting before the checks means that a refused file leaves an empty description, not that
    // of the image read before.
    info.Reset();
    const uint8_t* p = static_cast<const uint8_t*>(pBytes);
    Tamb::TDdsHeader h;
    if (!p || uSize < 4 || LE32(p) != Tamb::uDdsMagic || !Tamb::ReadDdsHeader(p, uSize, h) ||
        h.m_uWidth > INT32_MAX || h.m_uHeight > INT32_MAX)
        return;
    const Tamb::TDdsPixelFormat& pf = h.m_PixelFormat;
    info.m_nWidth = int32_t(h.m_uWidth);
    info.m_nHeight = int32_t(h.m_uHeight);
    info.m_nDepth = 1;
    info.m_nFormat = Tamb::DdsPixelFormatToId(pf);
    const bool bFourCC = pf.m_uFlags & Tamb::uDdpfFourCC;
    const bool bDx10 = bFourCC && pf.m_uFourCC == Tamb::uDdsDx10;
    Tamb::TDx10Header x;
    const bool bExtension = bDx10 && Tamb::ReadDx10Header(p, uSize, x);
    if (bExtension)
    {
        const int32_t nFormat = Tamb::DxgiToPixelFormat(x.m_uDxgiFormat);
        // A DX10 format without an id becomes 255, while -1 remains the value of a description
        // that was reset.
        info.m_nFormat = nFormat < 0 ? 255 : nFormat;
    }
    info.m_nMips = (h.m_uFlags & Tamb::uDdsdMipMapCount) ? ClampMipCount(h.m_uMipCount, info.m_nWidth, info.m_nHeight) : 1;

    // Compressed files take their layout from the format table; only formats it lacks fall back
    // on the code's kind (four characters: 4 x 4 blocks).
    const TPixelFormatInfo* pFormat = bFourCC ? GetPixelFormatInfo(info.m_nFormat) : nullptr;
    if (pFormat && pFormat->nBits)
    {
        info.m_nBlock = pFormat->nBlock;
        info.m_nBits = pFormat->nBits;
    }
    else if (bFourCC && pf.m_uFourCC >= 256)
    {
        info.m_nBlock = 4;
        // 4 bits per pixel make 8 bytes per 4 x 4 block, 8 bits make 16.
        info.m_nBits = info.m_nFormat == 0 || info.m_nFormat == 41 ? 4 : 8;
    }
    else
    {
        info.m_nBlock = 1;
        info.m_nBits = int32_t(std::min<uint32_t>(pf.m_uBitCount, 255));
    }

    info.m_nDimension = (h.m_uCaps2 & Tamb::uDdsCaps2Cube)     ? imgDimCube
                        : (h.m_uCaps2 & Tamb::uDdsCaps2Volume) ? imgDimVolume
                                                               : imgDim2D;
    // The extension overrides the older caps bits. Its cube flag is tested first, because a DX10
    // cube is declared as a 2D texture with that flag set.
    if (bExtension)
    {
        if (x.m_uMiscFlags & Tamb::uDx10MiscCube)
            info.m_nDimension = imgDimCube;
        else if (x.m_uResourceDimension == Tamb::uDx10Texture2D)
            info.m_nDimension = imgDim2D;
        else if (x.m_uResourceDimension == Tamb::uDx10Texture3D)
            info.m_nDimension = imgDimVolume;
    }
    if (!bPixels || info.m_nDimension == imgDimVolume)
        return;

    // Levels follow each other from the data start; one that does not fit gets no data.
    uint64_t uOffset = bDx10 ? Tamb::uDdsDx10DataStart : Tamb::uDdsDataStart;
    // Places one level at uOffset and moves on. The sizes arrive rounded to blocks, and the pitch
    // counts one row of pixels even for block formats: 6 x 6 at 4 bits becomes 8 x 8, with a pitch
    // of 4 and 32 bytes, which is four blocks of 8. A level that does not fit still moves the
    // offset, so the next one is not read from its place.
    auto Place = [&](ImageLevel& level, uint64_t w, uint64_t hRows) {
        const uint64_t uPitch = uint64_t(info.m_nBits) * w / 8;
        const uint64_t uBytes = hRows * uPitch;
        if (uPitch <= INT32_MAX && uOffset <= uSize && uBytes <= uSize - uOffset)
            level = {int32_t(uPitch), p + uOffset};
        uOffset += uBytes;
    };
    const uint64_t w0 = uint64_t(info.m_nWidth), h0 = uint64_t(info.m_nHeight);
    if (info.m_nDimension == imgDim2D)
    {
        // ClampMipCount keeps the count within the 16 entries of m_aLevels. Sizes halve before
        // they are rounded: a width of 10 in blocks of 4 gives 10, 5, 2, 1 and then 12, 8, 4, 4.
        for (int32_t i = 0; i < info.m_nMips; ++i)
            Place(info.m_aLevels[i], RoundUp(std::max<uint64_t>(1, w0 >> i), info.m_nBlock),
                  RoundUp(std::max<uint64_t>(1, h0 >> i), info.m_nBlock));
        return;
    }
    const size_t nEntries = size_t(6) * size_t(info.m_nMips);
    // A cube with one mip needs 6 entries and uses the table in the object; with more mips it gets
    // a table of its own, for instance 60 entries for 10 mips.
    if (info.m_nMips > 1)
    {
        void* pTable = Tamb::MemAlloc(nEntries * sizeof(ImageLevel));
        if (!pTable)
            return;
        info.m_pLevels = static_cast<ImageLevel*>(pTable);
        info.m_pOwned = pTable;
        // The memory is raw, and faces that the file lacks are never placed below, so the entries
        // must start out empty.
        std::uninitialized_fill_n(info.m_pLevels, nEntries, ImageLevel());
    }
    // The file stores a face with all its mips before the next face, while the table is ordered by
    // mip, then face: mip 2 of face 1 goes to entry 13. A face whose caps bit is not set is
    // skipped and takes no bytes of the file. Faces are square, so the width serves for both
    // sides.
    for (int32_t nFace = 0; nFace < 6; ++nFace)
        if (h.m_uCaps2 & (Tamb::uDdsCaps2PosX << nFace))
            for (int32_t j = 0; j < info.m_nMips; ++j)
            {
                const uint64_t wj = RoundUp(std::max<uint64_t>(1, w0 >> j), info.m_nBlock);
                Place(info.m_pLevels[j * 6 + nFace], wj, wj);
            }
}

void GetTgaInfo(ImageInfo& info, const void* pBytes, uint64_t uSize, bool bPixels)
{
    info.Reset();
    const uint8_t* p = static_cast<const uint8_t*>(pBytes);
    // The fixed TGA header is 18 bytes long, and the fields below are read from it without further
    // checks.
    if (!p || uSize < 18)
        return;
    info.m_nWidth = LE16(p + 12);
    info.m_nHeight = LE16(p + 14);
    info.m_nDepth = 1;
    info.m_nBits = p[16];
    info.m_nBlock = 1;
    info.m_nMips = 1;
    info.m_nDimension = imgDim2D;
    info.m_nFormat = TgaPixelFormat(p[16], p[17], info.m_nFormat);
    if (!bPixels)
        return;
    const bool bTopDown = p[17] & 0x20;
    const uint64_t uRow = uint64_t(info.m_nWidth) * p[16] / 8;
    const uint64_t uImage = uRow * uint64_t(info.m_nHeight);
    // The first header byte is the length of an identification text that stands between the header
    // and the data.
    const uint64_t uStart = 18 + uint64_t(p[0]);
    const uint8_t* pData = nullptr;
    if (uImage == 0)
        ; // an empty image has no pixels to point at
    else if (p[2] == 2 || p[2] == 3)
    {
        if (uStart <= uSize && uImage <= uSize - uStart)
            pData = p + uStart;
    }
    else if (p[2] == 10 && uStart <= uSize)
        pData = DecodeTgaRle(info, p + uStart, uSize - uStart, p[16], uImage);
    // Without the top-down bit the last stored row is the top one. For 4 x 3 pixels of 24 bits a
    // row has 12 bytes, so the pointer moves on by 24 and the pitch is -12; row 2 is then the
    // first row in the file.
    if (pData && !bTopDown && info.m_nHeight > 0)
        pData += (uint64_t(info.m_nHeight) - 1) * uRow;
    info.m_aLevels[0] = {bTopDown ? int32_t(uRow) : -int32_t(uRow), pData};
}

void GetImageInfo(ImageInfo& info, const void* pBytes, uint64_t uSize, bool bPixels)
{
    info.Reset();
    // These are set before the checks, so an image that cannot be read still reports one mip and a
    // 2D shape, with size 0 x 0.
    info.m_nDepth = info.m_nBlock = info.m_nMips = 1;
    info.m_nDimension = imgDim2D;
    const uint8_t* p = static_cast<const uint8_t*>(pBytes);
    if (!p)
        return;
    const bool bJpeg = IsJpegStart(p, uSize);
    int w = 0, h = 0, n = 0;
    // stb_image takes its length as an int, so longer data is refused before the cast. The JPEG
    // reader applies the same size limit itself.
    const bool bOk = bJpeg ? Jpeg::ReadInfo(p, uSize, w, h, n)
                           : uSize <= uint64_t(INT_MAX) && stbi_info_from_memory(p, int(uSize), &w, &h, &n) &&
                                 IsDecodableImageSize(w, h) && n >= 1 && n <= 4;
    if (!bOk)
        return;
    info.m_nWidth = w;
    info.m_nHeight = h;
    info.m_nFormat = n == 1 ? 11 : n == 3 ? 9 : 3;
    info.m_nBits = n == 1 ? 8 : 32;
    // From here on a failure keeps the size and format but leaves level 0 without data, so callers
    // must check the data pointer and not just the width.
    if (!bPixels || (!bJpeg && CheckImageData(p, uSize)))
        return;
    const int32_t nPitch = info.m_nBits / 8 * w;
    uint8_t* pPixels = static_cast<uint8_t*>(Tamb::MemAlloc(size_t(nPitch) * size_t(h)));
    if (!pPixels)
        return;
    bool bDecoded;
    if (bJpeg)
        bDecoded = Jpeg::Decode(p, uSize, w, h, n, pPixels, nPitch);
    else
    {
        int w2 = 0, h2 = 0, n2 = 0;
        uint8_t* pStb = stbi_load_from_memory(p, int(uSize), &w2, &h2, &n2, 0);
        // The buffer was sized from the first look at the header. If the full decode came out with
        // another size or component count, StoreStbPixels would run past one of the buffers.
        bDecoded = pStb && w2 == w && h2 == h && n2 == n;
        if (bDecoded)
            StoreStbPixels(pStb, n, w, h, pPixels, nPitch);
        stbi_image_free(pStb);
    }
    if (!bDecoded)
    {
        Tamb::MemFree(pPixels);
        return;
    }
    // Ownership passes to the image only after a complete decode; until then each failure has to
    // free the buffer itself.
    info.m_pOwned = pPixels;
    info.m_aLevels[0] = {nPitch, pPixels};
}

// --- Radiance ---

Tamb::ErrorText DecodeRadiance(const uint8_t* pData, uint64_t uSize, float* pOut, int32_t nWidth, int32_t nHeight,
                               bool bRightToLeft, bool bTopDown)
{
    if (nWidth < 0 || nHeight < 0 || !pOut || (!pData && uSize))
        return Tamb::ReturnError(Tamb::errFailed, "%d x %d", nWidth, nHeight);
    const uint64_t w = uint64_t(nWidth), uPixels = w * uint64_t(nHeight);
    // The shortest scanline is a pixel and repeats of at most 255 pixels, 4 bytes each: larger
    // claims are refused before anything is allocated.
    if (uPixels && MulSat(uint64_t(nHeight), 4 + (w - 1 + 254) / 255 * 4) > uSize)
        return Tamb::ReturnError(Tamb::errFailed, "%d x %d from %llu bytes", nWidth, nHeight,
                                 static_cast<unsigned long long>(uSize));
    // An image without pixels is valid only when there is no data either.
    if (uPixels == 0)
        return uSize == 0 ? nullptr : Tamb::ReturnError(Tamb::errFailed, "bytes after an empty image");
    // The scanlines are first collected as RGBE, and pOut is written only once all the data has
    // proved good, so a failure leaves the caller's floats untouched.
    uint8_t* pRgbe = static_cast<uint8_t*>(Tamb::MemAlloc(size_t(uPixels) * 4));
    if (!pRgbe)
        return Tamb::ReturnError(Tamb::errFailed, "no memory");

    uint64_t uIn = 0;
    bool bOk = true;
    for (int32_t i = 0; i < nHeight && bOk; ++i)
    {
        // Scanlines are placed by their final position: without bTopDown the first one lands in
        // the last row. Column mirrors the pixels in the same way for bRightToLeft, so the
        // decoding below can count from 0 in both directions.
        uint8_t* pRow = pRgbe + uint64_t(bTopDown ? i : nHeight - 1 - i) * w * 4;
        auto Column = [&](uint64_t k) { return pRow + (bRightToLeft ? w - 1 - k : k) * 4; };
        // uIn advances only over bytes already checked to exist, so it never passes uSize and this
        // subtraction cannot wrap.
        if (uSize - uIn < 4)
        {
            bOk = false;
            break;
        }
        const uint8_t* s = pData + uIn;
        // This start marks a scanline that stores its four components one after another, each
        // run-length coded across the full width. Other scanlines hold whole 4-byte pixels.
        if (s[0] == 2 && s[1] == 2 && s[2] < 0x80)
        {
            uIn += 4;
            for (int c = 0; c < 4 && bOk; ++c)
                for (uint64_t k = 0; k < w && bOk;)
                {
                    if (uIn >= uSize)
                    {
                        bOk = false;
                        break;
                    }
                    const uint32_t n = pData[uIn++];
                    // Counts above 128 are runs: 131 followed by 7 writes 7 three times. Up to 128
                    // they are literal: 3 is followed by three separate values.
                    const bool bRun = n > 128;
                    const uint64_t uCount = bRun ? n - 128 : n;
                    // A count of 0 would make no progress.
                    if (uCount == 0 || uCount > w - k || uSize - uIn < (bRun ? 1 : uCount))
                    {
                        bOk = false;
                        break;
                    }
                    for (uint64_t m = 0; m < uCount; ++m)
                        Column(k + m)[c] = pData[uIn + (bRun ? 0 : m)];
                    uIn += bRun ? 1 : uCount;
                    k += uCount;
                }
            continue;
        }
        for (uint64_t k = 0; k < w;)
        {
            if (uSize - uIn < 4)
            {
                bOk = false;
                break;
            }
            const uint8_t* px = pData + uIn;
            uIn += 4;
            // (1, 1, 1, n) repeats the pixel before it n times; at a scanline's start there is
            // none, and it is read as the pixel it spells.
            if (px[0] == 1 && px[1] == 1 && px[2] == 1 && k > 0)
            {
                if (px[3] > w - k)
                {
                    bOk = false;
                    break;
                }
                // k moves along with m, so each step copies the pixel written just before it. With
                // k = 1, a repeat of 3 fills columns 1, 2 and 3 from column 0. A repeat of 0
                // writes nothing but has used its 4 bytes, so the loop still ends.
                for (uint32_t m = 0; m < px[3]; ++m, ++k)
                    std::memcpy(Column(k), Column(k - 1), 4);
            }
            else
                std::memcpy(Column(k++), px, 4);
        }
    }
    // Bytes left over after the last scanline count as damage too.
    if (!bOk || uIn != uSize)
    {
        Tamb::MemFree(pRgbe);
        return Tamb::ReturnError(Tamb::errFailed, "damaged RGBE data");
    }
    for (uint64_t i = 0; i < uPixels; ++i)
    {
        const uint8_t* px = pRgbe + i * 4;
        float* pRgb = pOut + i * 3;
        if (px[3] == 0)
            pRgb[0] = pRgb[1] = pRgb[2] = 0.0f;
        else
        {
            // All three colours share the exponent. For E = 128 the factor is 2^-8, so a mantissa
            // of 128 gives 128.5 / 256, about 0.502; the added half takes the middle of the step.
            // An exponent of 0 means black and is handled above.
            const float f = std::ldexp(1.0f, int(px[3]) - 136); // 2^(E - 128) / 256
            pRgb[0] = (float(px[0]) + 0.5f) * f;
            pRgb[1] = (float(px[1]) + 0.5f) * f;
            pRgb[2] = (float(px[2]) + 0.5f) * f;
        }
    }
    Tamb::MemFree(pRgbe);
    return nullptr;
}

// --- JPEG writer ---

Tamb::ErrorText CompressJpeg(Tamb::BlockPtr source, Tamb::BlockPtr target, int32_t nWidth, int32_t nHeight,
                             int32_t nQuality, int32_t nSourceRowBytes)
{
    // 65500 is the largest side libjpeg accepts, so larger images are reported as a bad parameter
    // instead of an encoder failure.
    if (!source || !target || nWidth <= 0 || nHeight <= 0 || nWidth > 65500 || nHeight > 65500 ||
        int64_t(nSourceRowBytes) < int64_t(nWidth) * 4)
        return Tamb::ReturnError(Tamb::errInvalidParameter, "%d x %d, rows of %d bytes", nWidth, nHeight,
                                 nSourceRowBytes);
    const uint64_t uNeed = uint64_t(nHeight) * uint64_t(nSourceRowBytes);
    const uint8_t* pRows = static_cast<const uint8_t*>(source->GetData());
    std::vector<uint8_t> copy;
    // The block's memory is used directly when it has some and is long enough. Otherwise the rows
    // are read into a copy, and a source that is too short is left to Read to report. The copy is
    // declared outside this branch because the encoder still reads from it.
    if (!pRows || source->GetSize() < uNeed)
    {
        copy.resize(size_t(uNeed));
        if (Tamb::ErrorText e = source->Read(0, copy.data(), uNeed))
            return e;
        pRows = copy.data();
    }
    uint8_t* pJpeg = nullptr;
    uint64_t uJpeg = 0;
    if (!Jpeg::Encode(pRows, nSourceRowBytes, nWidth, nHeight, nQuality, pJpeg, uJpeg))
        return Tamb::ReturnError(Tamb::errFailed, "JPEG encoder");
    // Setting the size first cuts off what a longer old file would leave behind the new JPEG.
    Tamb::ErrorText e = target->SetSize(uJpeg);
    if (!e)
        e = target->Write(0, pJpeg, uJpeg);
    // libjpeg allocated this buffer with malloc, so it goes back through free and not MemFree,
    // whether or not the write succeeded. When Encode fails, it has already released the buffer.
    std::free(pJpeg);
    return e;
}

// --- cursors ---

void ReadCursorHotspot(const char* szPath, int32_t& nX, int32_t& nY)
{
    // Set first, so that each early return below leaves the hotspot at (0, 0).
    nX = nY = 0;
    const size_t nLength = szPath ? std::strlen(szPath) : 0;
    if (nLength <= 4)
        return;
    std::string sPath(szPath, nLength);
    // The comparison is case-sensitive: "a/arrow.tga" becomes "a/arrow.hotspot", but "a/arrow.TGA"
    // is read as its own companion.
    if (sPath.ends_with(".tga") || sPath.ends_with(".dds"))
        sPath.replace(nLength - 4, 4, ".hotspot");
    int32_t w = 0, h = 0;
    std::vector<uint32_t> pixels;
    if (!ReadCursorPixels(sPath.c_str(), w, h, pixels))
        return;
    int64_t nSumX = 0, nSumY = 0, nCount = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (pixels[size_t(y) * size_t(w) + size_t(x)] & 0x00FFFFFFu)
            {
                nSumX += x;
                nSumY += y;
                ++nCount;
            }
    // The division rounds down: marked pixels at x = 2, 3 and 5 give 10 / 3 = 3. An all-black
    // image has no pixels to average and keeps (0, 0).
    if (nCount)
    {
        nX = int32_t(nSumX / nCount);
        nY = int32_t(nSumY / nCount);
    }
}

Plat::CursorHandle LoadCursorFromImageFile(const char* szPath)
{
    if (!szPath)
        return nullptr;
    int32_t nHotX = 0, nHotY = 0;
    // A missing or unreadable companion is no failure: the cursor is still made, with its hotspot
    // at (0, 0). Only the image itself decides whether null is returned.
    ReadCursorHotspot(szPath, nHotX, nHotY);
    int32_t w = 0, h = 0;
    std::vector<uint32_t> pixels;
    if (!ReadCursorPixels(szPath, w, h, pixels))
        return nullptr;
    return Tamb::CreateCursorFromPixels(nHotX, nHotY, w, h, w * 4, pixels.data());
}

} // namespace Vell
